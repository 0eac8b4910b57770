// The quality benchmark's instruments: the timing scorer against signals
// whose timing is known, and the warps whose bounds the scorer relies on.

#include "Scorer.h"
#include "Signals.h"
#include "Warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

struct Voice
{
    double lowHz = 110.0, highHz = 260.0;  // where its syllables' pitch lies
    double longest = 0.4;                  // seconds of its longest syllable
};

// A phrase-like line: voiced syllables (harmonics under a resonance that
// moves into place and holds, gliding pitch) and noise bursts, separated by
// short pauses.
std::vector<float> phrase (double seconds, double lead, std::uint64_t seed, Voice voice = {})
{
    tq::Rng rng (seed);
    std::vector<float> out ((std::size_t) (seconds * kRate), 0.0f);
    double t = lead;
    while (t < seconds - 0.5)
    {
        const bool voiced = rng.chance (0.75);
        const double length = voiced ? rng.uniform (0.12, voice.longest) : rng.uniform (0.05, 0.1);
        const double f0a = rng.uniform (voice.lowHz, voice.highHz), f0b = f0a * rng.uniform (0.9, 1.1);
        const double fa = rng.uniform (300.0, 900.0), fb = rng.uniform (900.0, 2500.0);
        const double level = rng.uniform (0.1, 0.3);
        double phase = 0.0, lowpass = 0.0;
        const auto first = (std::size_t) (t * kRate);
        const auto count = (std::size_t) (length * kRate);
        for (std::size_t i = 0; i < count && first + i < out.size(); ++i)
        {
            const double u = (double) i / (double) count;
            const double envelope = std::min ({ 1.0, u * length / 0.015, (1.0 - u) * length / 0.04 });
            double v = 0.0;
            if (voiced)
            {
                const double f0 = f0a + (f0b - f0a) * u;
                const double formant = fa + (fb - fa) * std::min (1.0, u / 0.3);
                phase += 2.0 * kPi * f0 / kRate;
                for (int h = 1; h * f0 < 6000.0; ++h)
                {
                    const double d = (h * f0 - formant) / 250.0;
                    v += std::sin (h * phase) / (1.0 + d * d) / std::sqrt ((double) h);
                }
            }
            else
            {
                lowpass = 0.6 * lowpass + 0.4 * rng.gaussian();
                v = rng.gaussian() - lowpass;
            }
            out[first + i] += (float) (level * envelope * v);
        }
        t += length + rng.uniform (0.04, 0.25);
    }
    return out;
}

// A small Schroeder room, about 0.5 s, mixed with the dry sound.
std::vector<float> reverberate (const std::vector<float>& x)
{
    const double rt60 = 0.5;
    const double combMs[] = { 29.7, 37.1, 41.1, 43.7 };
    std::vector<double> wet (x.size(), 0.0);
    for (double ms : combMs)
    {
        const auto d = (std::size_t) (ms * 0.001 * kRate);
        const double g = std::pow (10.0, -3.0 * ms * 0.001 / rt60);
        std::vector<double> y (x.size(), 0.0);
        for (std::size_t i = 0; i < x.size(); ++i)
            y[i] = x[i] + (i >= d ? g * y[i - d] : 0.0);
        for (std::size_t i = 0; i < x.size(); ++i)
            wet[i] += 0.25 * y[i];
    }
    for (const double ms : { 5.0, 1.7 })
    {
        const auto d = (std::size_t) (ms * 0.001 * kRate);
        std::vector<double> y (x.size(), 0.0);
        for (std::size_t i = 0; i < x.size(); ++i)
            y[i] = -0.7 * wet[i] + (i >= d ? wet[i - d] + 0.7 * y[i - d] : 0.0);
        wet = y;
    }
    std::vector<float> out (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = (float) (x[i] + 0.5 * wet[i]);
    return out;
}

// x read `ms` later: the output is late by ms.
std::vector<float> delayed (const std::vector<float>& x, double ms)
{
    const tq::SincInterpolator interpolator;
    std::vector<float> out (x.size());
    for (std::size_t i = 0; i < x.size(); ++i)
        out[i] = (float) interpolator.at (x, (double) i - ms * 0.001 * kRate);
    return out;
}

struct Errors
{
    std::vector<double> deviation;  // |measured - expected| per measured, matched frame
    int measured = 0;
    int lost = 0;
};

template <typename Expected>
Errors compare (const std::vector<tq::FrameScore>& frames, Expected expectedMs)
{
    Errors e;
    for (const auto& f : frames)
    {
        if (! f.measured)
            continue;
        ++e.measured;
        if (f.lost)
            ++e.lost;
        else
            e.deviation.push_back (std::abs (f.errorMs - expectedMs (f.time)));
    }
    return e;
}

// `lowSung`: a bass voice (60 - 90 Hz) holding its vowels up to 0.8 s.
enum class Material { clean, reverberant, noisy, choir, lowSung };

std::vector<float> material (Material m, std::vector<float>& clean)
{
    if (m == Material::choir)
    {
        clean = tq::renderChoir (6.0, kRate, 11, 12, 0);
        return clean;
    }
    clean = m == Material::lowSung ? phrase (6.0, 0.3, 7, Voice { 60.0, 90.0, 0.8 }) : phrase (5.0, 0.3, 7);
    if (m == Material::reverberant)
        return reverberate (clean);
    auto x = clean;
    if (m == Material::noisy)
        tq::addNoise (x, kRate, 10.0, 99);
    return x;
}

const char* materialName (Material m)
{
    switch (m)
    {
        case Material::clean: return "clean";
        case Material::reverberant: return "reverberant";
        case Material::noisy: return "noisy";
        case Material::choir: return "choir";
        case Material::lowSung: return "low sung";
    }
    return "";
}
} // namespace

// The truth against itself and against copies of itself played late or
// early by a known amount, on the materials the pairs are made of. Both
// signals carry the same room or noise, as an aligned take and its truth do.
TEST (QualityScorer, MeasuresAConstantDelayOnEveryMaterial)
{
    for (const auto m : { Material::clean, Material::reverberant, Material::noisy, Material::choir })
    {
        std::vector<float> clean;
        const auto truth = material (m, clean);
        const tq::TimingScorer scorer (truth, clean, kRate);
        for (const double ms : { 0.0, 7.3, -23.6, 48.2, -120.0 })
        {
            SCOPED_TRACE (std::string (materialName (m)) + " delayed by " + std::to_string (ms) + " ms");
            const auto frames = scorer.score (delayed (truth, ms));
            // The first frames of a late copy have nothing to match yet.
            auto e = compare (frames, [&] (double) { return ms; });
            ASSERT_GT (e.measured, 150);
            EXPECT_LE (e.lost, e.measured / 50);
            EXPECT_LT (tq::quantile (e.deviation, 0.5), 0.15);
            EXPECT_LT (tq::quantile (e.deviation, 0.9), 0.75);
        }
    }
}

// A take made along a smooth warp, as the pairs are: the scorer must read
// the warp back, frame by frame, through the tempo changes that come with it.
// The bare synthetic phrase is read less closely under tempo changes than
// the pairs' own voices (about 1 ms median, 7 ms at the 90th percentile
// against 0.2 and 1.4); its limits say how much less, so that a regression
// still shows. A low voice's pitch moves with the tempo too, and its glottal
// pulses drift against the truth's: they must not pass for the timing.
TEST (QualityScorer, ReadsBackAKnownWarp)
{
    struct Case
    {
        Material material;
        double medianMs, p90Ms;
        int lostPerFrame;  // at most one lost frame in this many measured
    };
    // The bare bass still loses a few frames where a held, gliding vowel is
    // all its window holds (17 of 300; 107 when its pulses were read).
    for (const auto& c : { Case { Material::clean, 1.5, 9.0, 50 }, Case { Material::reverberant, 0.5, 3.0, 50 },
                           Case { Material::choir, 0.3, 1.0, 50 }, Case { Material::lowSung, 2.5, 13.0, 10 } })
    {
        SCOPED_TRACE (materialName (c.material));
        std::vector<float> clean;
        const auto truth = material (c.material, clean);
        const double seconds = (double) truth.size() / kRate;
        const auto warp = tq::makeWarp (tq::WarpStyle::loose, 0.0, seconds, 5);
        const tq::TimingScorer scorer (truth, clean, kRate);
        const auto frames = scorer.score (tq::warpTake (truth, kRate, warp, 0.0, truth.size()));
        auto e = compare (frames, [&] (double t) { return warp.lateness (t) * 1000.0; });
        EXPECT_LE (e.lost, e.measured / c.lostPerFrame);
        EXPECT_LT (tq::quantile (e.deviation, 0.5), c.medianMs);
        EXPECT_LT (tq::quantile (e.deviation, 0.9), c.p90Ms);
    }
}

// What does not match is a failure, never left out: silence where the voice
// should be, and the voice further off than the search.
TEST (QualityScorer, CountsUnmatchedFramesAsOff)
{
    std::vector<float> clean;
    const auto truth = material (Material::clean, clean);
    const tq::TimingScorer scorer (truth, clean, kRate);
    const int first = scorer.firstWordFrame();
    const int count = scorer.firstWordFrames();

    const auto silent = tq::summarise (scorer.score (std::vector<float> (truth.size(), 0.0f)), first, count);
    EXPECT_GT (silent.measured, 150);
    EXPECT_EQ (silent.lost, silent.measured);
    EXPECT_DOUBLE_EQ (silent.over50, 1.0);

    // Beyond the search some windows find a look-alike syllable, but none
    // may pass for a frame in time.
    const auto farOff = scorer.score (delayed (truth, 400.0));
    const auto s = tq::summarise (farOff, first, count);
    EXPECT_GT (s.over50, 0.6);
    int nearlyRight = 0;
    for (const auto& f : farOff)
        nearlyRight += f.measured && std::abs (f.errorMs) < 20.0 ? 1 : 0;
    EXPECT_LT (nearlyRight, s.measured / 20);
}

// Only the first word is late: the first-word figure shows it, the median
// over the line does not move.
TEST (QualityScorer, FirstWordErrorLooksAtTheFirstWordAfterLeadingSilence)
{
    const auto truth = phrase (5.0, 1.2, 21);
    const tq::TimingScorer scorer (truth, truth, kRate);
    ASSERT_NEAR (scorer.firstWordFrame() * 0.01, 1.2, 0.02);

    tq::TimingWarp firstWordLate;
    firstWordLate.bumps.push_back ({ 1.3, 0.25, 0.035 });
    const auto frames = scorer.score (tq::warpTake (truth, kRate, firstWordLate, 0.0, truth.size()));
    const auto s = tq::summarise (frames, scorer.firstWordFrame(), scorer.firstWordFrames());
    EXPECT_NEAR (s.firstWordMs, 35.0, 3.0);
    EXPECT_LT (s.medianMs, 1.0);
}

// The warps stay inside the tempo and size bounds the scorer relies on,
// yet give a loose take something to correct.
TEST (QualitySignals, WarpsStayWithinTheirBounds)
{
    for (std::uint64_t seed = 1; seed <= 20; ++seed)
    {
        SCOPED_TRACE (seed);
        const auto loose = tq::makeWarp (tq::WarpStyle::loose, -1.0, 14.0, seed);
        const auto tight = tq::makeWarp (tq::WarpStyle::tight, -1.0, 14.0, seed);
        std::vector<double> late;
        for (double t = -1.0; t <= 14.0; t += 0.005)
        {
            EXPECT_LE (std::abs (loose.slope (t)), tq::kMaxTempoChange + 1e-6);
            EXPECT_LE (std::abs (loose.lateness (t)), tq::kMaxLateness + 1e-6);
            EXPECT_LE (std::abs (tight.lateness (t)), 0.0025);
            late.push_back (std::abs (loose.lateness (t)));
        }
        EXPECT_GT (tq::quantile (late, 0.5), 0.008);
    }
}

// The choir's edges frame its sound: silent before the first (less each
// singer's spread) and after the last, sounding between them, so a map
// exact at them is what the choir's audio can place.
TEST (QualitySignals, ChoirEdgesFrameItsSound)
{
    constexpr double rate = 16000.0, seconds = 12.0;
    for (std::uint64_t seed = 1; seed <= 3; ++seed)
    {
        SCOPED_TRACE (seed);
        const auto edges = tq::choirEdges (seconds, seed);
        const auto choir = tq::renderChoir (seconds, rate, seed, seed + 100, 0);
        ASSERT_GE (edges.size(), 5u);
        ASSERT_TRUE (std::is_sorted (edges.begin(), edges.end()));
        const auto rms = [&] (double from, double to)
        {
            double sum = 0.0;
            const auto a = (std::size_t) std::max (0.0, from * rate), b = std::min (choir.size(), (std::size_t) (to * rate));
            for (std::size_t i = a; i < b; ++i)
                sum += (double) choir[i] * choir[i];
            return b > a ? std::sqrt (sum / (double) (b - a)) : 0.0;
        };
        const double level = rms (edges.front(), edges.back());
        EXPECT_GT (level, 0.01);
        EXPECT_LT (rms (0.0, edges.front() - 0.02), 1e-3 * level);
        EXPECT_LT (rms (edges.back() + 0.02, seconds), 1e-3 * level);
    }
}

// A map exact at the edges and straight between them misses exactly what
// the warp does between them, and nothing a steady offset does.
TEST (QualitySignals, EdgesKnownMapMissesOnlyWhatMovesBetweenEdges)
{
    const std::vector<double> edges { 1.0, 3.0 };
    const auto miss = [&] (const tq::TimingWarp& w, double u)
    {
        return tq::missOfPlayed (w, u, tq::playedBetweenEdges (w, edges, u));
    };
    tq::TimingWarp steady;
    steady.offset = 0.02;
    for (const double u : { 0.2, 1.0, 1.7, 3.0, 4.5 })
        EXPECT_NEAR (miss (steady, u), 0.0, 1e-9) << u;

    tq::TimingWarp bump = steady;
    bump.bumps.push_back ({ 2.0, 0.15, 0.03 });
    EXPECT_NEAR (miss (bump, 1.0), 0.0, 1e-6);
    EXPECT_NEAR (miss (bump, 3.0), 0.0, 1e-6);
    EXPECT_NEAR (miss (bump, 2.0), 0.03, 1e-3);
    // The take time found holds the truth's moment.
    const double t = tq::takeTimeHolding (bump, 2.0);
    EXPECT_NEAR (t - bump.lateness (t), 2.0, 1e-9);
}
