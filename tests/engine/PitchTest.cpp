/*
 * Builds signals whose pitch is known by construction and checks what the tvl engine makes of
 * them. One group measures pitch tracking on synthetic tones, noise and silence. Another renders a
 * guide and a double from the same syllables, aligns them and re-analyses the rendered audio, so
 * that results are judged by what is heard as well as by the pitch map. The last checks shift a
 * vowel through a hand-built map and replay one grain list and pitch plan on further channels.
 * Many comparisons are exact to the bit, so the synthetic material has to be the same for the same
 * seed.
 */
#include "engine/PitchAnalysis.h"

#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{

// A tone whose fundamental follows `f0` (Hz at a time in seconds), with
// `harmonics` partials rolling off as 1/k and white noise `snrDb` under it.
struct Tone
{
    std::vector<float> samples;
    std::function<double (double)> f0;
};

// Adds the harmonics up sample by sample and keeps f0 in the result, so that trackError can ask
// for the true pitch at any frame's time. Noise goes in only after the whole tone is built, since
// its level depends on the tone's measured power. An snrDb of 100 or more means no noise at all;
// the cases pass 200 for that.
Tone makeTone (double rate, double seconds, std::function<double (double)> f0, int harmonics, double snrDb)
{
    Tone t;
    t.f0 = f0;
    const auto n = (std::size_t) (rate * seconds);
    t.samples.resize (n);
    double phase = 0.0;
    double power = 0.0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double hz = f0 ((double) i / rate);
        double v = 0.0;
        // Partials from 45 % of the sample rate upwards are left out (21600 Hz at 48 kHz), since
        // above half the rate they would fold back as tones unrelated to the pitch.
        for (int k = 1; k <= harmonics && k * hz < rate * 0.45; ++k)
            v += std::sin (k * phase) / k;
        t.samples[i] = (float) (0.3 * v);
        power += t.samples[i] * t.samples[i];
        // The phase is accumulated rather than computed as f0 times time, so a gliding or
        // vibrating f0 really gives f0 (t) as the momentary pitch, without jumps.
        phase += 2.0 * M_PI * hz / rate;
    }
    if (snrDb < 100.0)
    {
        const auto hiss = synthetic::noise (n, 7, 1.0f);
        // Mean tone power over the wanted ratio gives the noise power, and 1/3 is the mean square
        // of noise spread evenly over -1 to 1. For a lone sine of amplitude 0.3 at 20 dB: 0.045 /
        // 100 * 3 = 0.00135, so a gain of about 0.037.
        const double gain = std::sqrt (power / n / std::pow (10.0, snrDb / 10.0) / (1.0 / 3.0));
        for (std::size_t i = 0; i < n; ++i)
            t.samples[i] += (float) (gain * hiss[i]);
    }
    return t;
}

struct TrackError
{
    double medianCents = 0.0;
    double worstCents = 0.0;
    double voicedShare = 0.0;
};

// Against the tone's own pitch, on the frames that lie wholly inside it.
TrackError trackError (const Tone& tone, double rate)
{
    const auto track = tvl::analysePitch (tone.samples, rate);
    std::vector<double> errors;
    int inside = 0;
    for (int f = 0; f < track.numFrames; ++f)
    {
        const double t = (double) f * track.hop / rate;
        // Frame f stands at f * hop samples. The first and last 50 ms are skipped because an
        // analysis window there may reach past the tone; a 1.5 s tone is judged from 0.05 to 1.45
        // s.
        if (t < 0.05 || t > (double) tone.samples.size() / rate - 0.05)
            continue;
        ++inside;
        if (! track.voiced (f))
            continue;
        errors.push_back (std::abs (tvl::centsBetween ((float) tone.f0 (t), track.f0[(std::size_t) f])));
    }
    TrackError e;
    // Unvoiced frames count in `inside` but add no error, so the share drops with each frame the
    // tracker gives up on.
    e.voicedShare = inside > 0 ? (double) errors.size() / inside : 0.0;
    // With no voiced frame the errors stay at 0 and would pass any accuracy limit; only the
    // voicedShare of 0 tells the caller that nothing was found.
    if (errors.empty())
        return e;
    std::sort (errors.begin(), errors.end());
    e.medianCents = errors[errors.size() / 2];
    e.worstCents = errors.back();
    return e;
}

TEST (PitchAnalysis, FollowsTonesWithinTwoCentsAndNeverSlipsAnOctave)
{
    struct Case
    {
        const char* name;
        double rate;
        std::function<double (double)> f0;
        int harmonics;
        double snrDb;
    };
    // The vibrato swings 50 cents each way, 5.5 times a second. The glide rises a semitone per
    // second, from 260 to about 283.5 Hz over the 1.5 s.
    const Case cases[] = {
        { "sine 220 Hz", 48000.0, [] (double) { return 220.0; }, 1, 200.0 },
        { "sine 90 Hz at 44.1 kHz", 44100.0, [] (double) { return 90.0; }, 1, 200.0 },
        { "harmonic tone with vibrato", 48000.0,
          [] (double t) { return 180.0 * std::pow (2.0, 0.5 / 12.0 * std::sin (2.0 * M_PI * 5.5 * t)); }, 12, 200.0 },
        { "high harmonic tone", 48000.0, [] (double) { return 740.0; }, 6, 200.0 },
        { "noisy sung glide, 15 dB", 48000.0, [] (double t) { return 260.0 * std::pow (2.0, t / 12.0); }, 20, 15.0 },
        { "weak fundamental", 48000.0, [] (double) { return 150.0; }, 20, 30.0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto tone = makeTone (c.rate, 1.5, c.f0, c.harmonics, c.snrDb);
        const auto e = trackError (tone, c.rate);
        EXPECT_LE (e.medianCents, 2.0);
        EXPECT_LT (e.worstCents, 100.0);   // no octave (or any other) slip
        EXPECT_GE (e.voicedShare, 0.95);
    }
}

TEST (PitchAnalysis, IgnoresLevelAndFindsNoPitchInNoiseOrSilence)
{
    const double rate = 48000.0;
    auto tone = makeTone (rate, 1.0, [] (double) { return 200.0; }, 10, 200.0);
    const auto loud = tvl::analysePitch (tone.samples, rate);
    for (auto& v : tone.samples)
        v *= 0.01f;   // 40 dB down
    const auto quiet = tvl::analysePitch (tone.samples, rate);
    // The loop below indexes both tracks with the same f, so a different frame count has to end
    // the test here.
    ASSERT_EQ (loud.numFrames, quiet.numFrames);
    int differ = 0;
    // A frame differs when its voicing flips or when its two pitches lie over 0.1 cents apart. The
    // voicing is compared first, so pitches are only compared where both tracks are voiced.
    for (int f = 0; f < loud.numFrames; ++f)
        if (loud.voiced (f) != quiet.voiced (f)
            || (loud.voiced (f) && std::abs (tvl::centsBetween (loud.f0[(std::size_t) f], quiet.f0[(std::size_t) f])) > 0.1f))
            ++differ;
    EXPECT_EQ (differ, 0);

    const auto hiss = tvl::analysePitch (synthetic::noise ((std::size_t) rate, 3), rate);
    int voiced = 0;
    for (int f = 0; f < hiss.numFrames; ++f)
        voiced += hiss.voiced (f) ? 1 : 0;
    EXPECT_LE (voiced, hiss.numFrames / 50);

    const auto silence = tvl::analysePitch (std::vector<float> (4800, 0.0f), rate);
    // 11 is 4800 / 480 + 1, the same count rule the hand-built pitch map further down uses: one
    // frame every 480 samples, with one at each end.
    EXPECT_EQ (silence.numFrames, 11);
    for (int f = 0; f < silence.numFrames; ++f)
        EXPECT_FALSE (silence.voiced (f));
}

} // namespace

#include "engine/Alignment.h"

namespace
{

// A sung phrase and a double of it, later and earlier syllable by syllable
// and sung `cents` away from it, with its own vibrato when given.
struct Pair
{
    std::vector<float> guide, take;
    tvl::Analysis guideAnalysis, takeAnalysis;
    tvl::PreciseAnalysis guidePrecise, takePrecise;
};

// Both sides are rendered from one syllable list, so they differ only in how it is performed. The
// double's pitch ratio is 2^(cents / 1200), about 0.983 for -30 cents. The shifts need one entry
// per syllable, and jitter and noise take seeds next to the phrase's so that a pair can be
// repeated exactly.
Pair makePair (double rate, double cents, double vibrato, unsigned seed)
{
    Pair p;
    const double seconds = 8.0;
    synthetic::Style style;
    style.unvoiced = 0.1;
    const auto syllables = synthetic::phrase (seconds, seed, style);
    synthetic::Performance lead;
    lead.vibrato = 0.004;
    p.guide = synthetic::render (syllables, lead, seconds, rate);
    synthetic::Performance dbl;
    dbl.pitchRatio = std::pow (2.0, cents / 1200.0);
    dbl.vibrato = vibrato;
    dbl.vibratoRate = 4.8;
    dbl.shifts = synthetic::jitter (syllables.size(), 0.03, seed + 1);
    dbl.noiseSeed = seed + 2;
    p.take = synthetic::render (syllables, dbl, seconds, rate);
    for (auto* side : { &p.guide, &p.take })
    {
        auto& a = side == &p.guide ? p.guideAnalysis : p.takeAnalysis;
        auto& pr = side == &p.guide ? p.guidePrecise : p.takePrecise;
        a = tvl::analyseTake (*side, rate);
        pr = tvl::analysePrecise (*side, rate);
    }
    return p;
}

// The views hold pointers into `p`, which therefore has to live through the call. Timing
// correction stays at 100 for every caller; only the pitch settings vary, so two results from one
// pair can be compared directly.
tvl::AlignedTake alignPair (const Pair& p, double rate, const tvl::PitchSettings& pitch)
{
    const tvl::TakeView take { &p.take, rate, 0, &p.takeAnalysis, &p.takePrecise };
    const tvl::TakeView guide { &p.guide, rate, 0, &p.guideAnalysis, &p.guidePrecise };
    return tvl::alignTake (take, &guide, 100.0f, tvl::Method::precise, nullptr, pitch);
}

TEST (PitchAlignment, MovesADoubleOntoTheGuideAndLeavesAHarmonyAlone)
{
    const double rate = 48000.0;
    struct Case
    {
        const char* name;
        double cents, vibrato;
        tvl::PitchFollow follow;
        bool moved;
    };
    const Case cases[] = {
        { "30 cents flat", -30.0, 0.0, tvl::PitchFollow::notes, true },
        { "25 cents sharp with its own vibrato, following the guide's", 25.0, 0.012, tvl::PitchFollow::vibrato, true },
        { "a major third up", 400.0, 0.0, tvl::PitchFollow::notes, false },
        { "a minor third down", -300.0, 0.0, tvl::PitchFollow::vibrato, false },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto pair = makePair (rate, c.cents, c.vibrato, 21);
        const auto timingOnly = alignPair (pair, rate, {});
        const auto aligned = alignPair (pair, rate, { 100.0f, c.follow });
        ASSERT_TRUE (aligned.rendered);
        ASSERT_EQ (aligned.samples.size(), timingOnly.samples.size());
        // The rendered audio is analysed afresh, so the remaining error is measured on the sound
        // itself and not read off the plan.
        const auto after = tvl::pitchAfter (aligned.pitchMap, tvl::analysePitch (aligned.samples, rate));
        if (! c.moved)
        {
            // Never moved (a glide may cross the guide's note for a frame or
            // two): the timing-only rendering, bit for bit.
            EXPECT_LT (tvl::pitchBefore (aligned.pitchMap).frames, 10);
            EXPECT_TRUE (aligned.pitchPlan.empty());
            EXPECT_EQ (aligned.samples, timingOnly.samples);
            continue;
        }
        // The limits on `before` make sure there was an error to correct; a pair already in tune
        // would otherwise pass the checks on `after`.
        const auto before = tvl::pitchBefore (aligned.pitchMap);
        EXPECT_GT (before.frames, 300);
        EXPECT_GT (before.medianCents, 15.0f);
        // Keeps the low median from coming from a few good frames: with 400 frames before, more
        // than 360 have to be measured after.
        EXPECT_GT (after.frames, before.frames * 9 / 10);
        EXPECT_LE (after.medianCents, 5.0f);
        EXPECT_LE (after.p90Cents, 15.0f);
    }
}

TEST (PitchAlignment, PitchZeroIsTheTimingOnlyRenderingBitForBit)
{
    const double rate = 44100.0;
    const auto pair = makePair (rate, -30.0, 0.0, 5);
    const auto timingOnly = alignPair (pair, rate, {});
    for (auto follow : { tvl::PitchFollow::notes, tvl::PitchFollow::vibrato })
    {
        const auto zero = alignPair (pair, rate, { 0.0f, follow });
        EXPECT_EQ (zero.samples, timingOnly.samples);
        EXPECT_EQ (zero.timeMap, timingOnly.timeMap);
        EXPECT_TRUE (zero.pitchPlan.empty());
    }
    const auto half = alignPair (pair, rate, { 50.0f, tvl::PitchFollow::notes });
    const auto full = alignPair (pair, rate, { 100.0f, tvl::PitchFollow::notes });
    // The timing is the same whatever the pitch does.
    EXPECT_EQ (half.timeMap, timingOnly.timeMap);
    const auto halfAfter = tvl::pitchAfter (half.pitchMap, tvl::analysePitch (half.samples, rate));
    const auto fullAfter = tvl::pitchAfter (full.pitchMap, tvl::analysePitch (full.samples, rate));
    // Half of a 30 cent correction leaves about 15 cents.
    EXPECT_NEAR (halfAfter.medianCents, 15.0f, 5.0f);
    EXPECT_LT (fullAfter.medianCents, halfAfter.medianCents);
}

} // namespace

namespace
{

// A vowel: harmonics of `hz` shaped by three formants.
double vowelEnvelope (double f)
{
    // Each formant is a centre and a half width in Hz: its term is 1 at the centre and 0.5 one
    // width away, so the first gives 0.5 at 570 and 830 Hz.
    const double formants[][2] = { { 700.0, 130.0 }, { 1220.0, 150.0 }, { 2600.0, 250.0 } };
    // The floor keeps some level between and above the formants, and the logarithm in
    // envelopeDistanceDb well away from zero.
    double e = 0.03;
    for (const auto& fm : formants)
        e += 1.0 / (1.0 + std::pow ((f - fm[0]) / fm[1], 2.0));
    return e;
}

std::vector<float> vowel (double rate, double seconds, double hz)
{
    std::vector<float> x ((std::size_t) (rate * seconds));
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        double v = 0.0;
        for (int k = 1; k * hz < 5000.0; ++k)
            v += vowelEnvelope (k * hz) * std::sin (2.0 * M_PI * k * hz * (double) i / rate);
        x[i] = (float) (0.1 * v);
    }
    return x;
}

// How far, in dB on average, the harmonics of `hz` in the middle of `x`
// lie from the vowel's envelope (after the best overall gain).
double envelopeDistanceDb (const std::vector<float>& x, double rate, double hz)
{
    // Only the middle half is measured, samples 12000 to 35999 of a second at 48 kHz, clear of the
    // unshifted ends the vowel test leaves.
    const auto a = x.size() / 4, n = x.size() / 2;
    std::vector<double> diffs;
    // Stopping at 4000 Hz stays below the 5000 Hz where vowel() ends, so each harmonic measured
    // was really put in.
    for (int k = 1; k * hz < 4000.0; ++k)
    {
        double re = 0.0, im = 0.0;
        for (std::size_t i = 0; i < n; ++i)
        {
            // The Hann window keeps neighbouring harmonics from leaking into this one. Sine and
            // cosine sums together give the level whatever the phase, but `hz` must be the audio's
            // actual pitch, or the higher harmonics are missed.
            const double w = 0.5 - 0.5 * std::cos (2.0 * M_PI * (double) i / (double) n);
            const double ph = 2.0 * M_PI * k * hz * (double) (a + i) / rate;
            re += w * x[a + i] * std::cos (ph);
            im += w * x[a + i] * std::sin (ph);
        }
        diffs.push_back (20.0 * std::log10 (std::hypot (re, im) + 1e-12) - 20.0 * std::log10 (vowelEnvelope (k * hz)));
    }
    // Taking the mean off removes overall loudness, leaving only the shape: differences of 3, 5
    // and 7 dB have a mean of 5 and a distance of 1.33 dB.
    double mean = 0.0;
    for (double d : diffs)
        mean += d / (double) diffs.size();
    double dist = 0.0;
    for (double d : diffs)
        dist += std::abs (d - mean) / (double) diffs.size();
    return dist;
}

TEST (PitchShift, MovesAVowelsPitchAndKeepsItsFormants)
{
    const double rate = 48000.0, hz = 180.0, cents = 150.0;
    auto audio = vowel (rate, 1.0, hz);
    // applyPitchShift works in place, so the original is kept for the comparisons below.
    const auto sung = audio;

    tvl::PitchMap map;
    map.hop = 480;
    const auto steps = audio.size() / 480 + 1;
    map.takeHz.assign (steps, (float) hz);
    map.guideHz.assign (steps, (float) hz);
    map.weight.assign (steps, 1.0f);
    map.cents.assign (steps, (float) cents);
    for (std::size_t k = 0; k < 10; ++k)
    {
        // Of the 101 steps, 0 to 9 and 91 to 100 ask for no shift, which leaves audio at both ends
        // that must come through unchanged.
        map.weight[k] = map.weight[steps - 1 - k] = 0.0f;
        map.cents[k] = map.cents[steps - 1 - k] = 0.0f;
    }
    const auto plan = tvl::planPitchShift (map, (std::int64_t) audio.size(), rate);
    ASSERT_FALSE (plan.empty());
    tvl::applyPitchShift (audio, plan);

    const double moved = hz * std::pow (2.0, cents / 1200.0);
    const auto track = tvl::analysePitch (audio, rate);
    std::vector<float> errors;
    // Stays well inside the shifted part. An unvoiced frame counts as 1000 cents off, so lost
    // pitch raises the median instead of dropping out of it.
    for (int f = 30; f < track.numFrames - 30; ++f)
        errors.push_back (track.voiced (f) ? std::abs (tvl::centsBetween ((float) moved, track.f0[(std::size_t) f])) : 1e3f);
    std::nth_element (errors.begin(), errors.begin() + (std::ptrdiff_t) errors.size() / 2, errors.end());
    EXPECT_LE (errors[errors.size() / 2], 2.0f);

    // A plain resampling to the same pitch carries the formants with it.
    std::vector<float> resampled (sung.size());
    const double ratio = moved / hz;
    for (std::size_t i = 0; i < resampled.size(); ++i)
    {
        const double s = (double) i * ratio;
        // The clamp keeps i0 + 1 inside the vector once the faster reading runs out of audio. The
        // distance is taken from the middle half, which reads no further than about sample 39257,
        // so that tail has no effect on it.
        const auto i0 = std::min ((std::size_t) s, sung.size() - 2);
        resampled[i] = (float) (sung[i0] + (s - (double) i0) * (sung[i0 + 1] - sung[i0]));
    }
    const double kept = envelopeDistanceDb (audio, rate, moved);
    const double carried = envelopeDistanceDb (resampled, rate, moved);
    EXPECT_LE (kept, envelopeDistanceDb (sung, rate, hz) + 1.0);
    // The resampled copy has to score clearly worse, which shows that the distance does notice
    // formants that moved.
    EXPECT_GT (carried, kept + 1.5);

    // Outside the stretches the plan rebuilds, the audio is untouched.
    for (std::size_t i = 0; i < (std::size_t) plan.spans.front().begin; ++i)
        ASSERT_EQ (audio[i], sung[i]);
    for (auto i = (std::size_t) plan.spans.back().handedOver; i < audio.size(); ++i)
        ASSERT_EQ (audio[i], sung[i]);
}

} // namespace

namespace
{

TEST (PitchAlignment, EveryChannelMovesAlongTheSameGrains)
{
    // Another channel rebuilt from the mono rendering's grains and pitch
    // plan is that rendering, bit for bit, when it holds the same audio, and
    // its exact opposite when it holds the opposite: one map for all.
    const double rate = 48000.0;
    const auto pair = makePair (rate, -30.0, 0.0, 9);
    const tvl::TakeView take { &pair.take, rate, 0, &pair.takeAnalysis, &pair.takePrecise };
    const tvl::TakeView guide { &pair.guide, rate, 0, &pair.guideAnalysis, &pair.guidePrecise };
    // Filled by alignTake with the placements it rendered from; they are reused as they are, never
    // searched again for another channel.
    std::vector<tvl::GrainPlacement> grains;
    const auto aligned = tvl::alignTake (take, &guide, 100.0f, tvl::Method::precise, &grains, { 100.0f, tvl::PitchFollow::notes });
    ASSERT_FALSE (aligned.pitchPlan.empty());
    // Each stretch starts after the one before has handed over.
    const auto& spans = aligned.pitchPlan.spans;
    for (std::size_t i = 1; i < spans.size(); ++i)
        EXPECT_GE (spans[i].begin, spans[i - 1].handedOver) << "stretch " << i;

    // The order is that of the rendering: grains first, then the pitch shift, whose spans are
    // positions in the retimed audio.
    auto same = tvl::renderAlongGrains (pair.take, rate, grains);
    tvl::applyPitchShift (same, aligned.pitchPlan);
    EXPECT_EQ (same, aligned.samples);

    auto opposite = pair.take;
    for (auto& v : opposite)
        v = -v;
    auto other = tvl::renderAlongGrains (opposite, rate, grains);
    tvl::applyPitchShift (other, aligned.pitchPlan);
    ASSERT_EQ (other.size(), aligned.samples.size());
    std::size_t differing = 0;
    // Exact comparison is meant here. Zero and minus zero compare equal, so silent samples do not
    // count as differing.
    for (std::size_t i = 0; i < other.size(); ++i)
        differing += other[i] != -aligned.samples[i] ? 1 : 0;
    EXPECT_EQ (differing, 0u);
}

} // namespace
