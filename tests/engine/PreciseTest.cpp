// The precise method's pieces: onset features, the noise floor of a band,
// sub-frame refinement and the path through silence, on small signals whose
// answers are known.

#include "engine/Alignment.h"
#include "engine/AlignmentPath.h"
#include "engine/PreciseAnalysis.h"

#include "Signals.h"
#include "Warp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;
constexpr double kPi = 3.14159265358979323846;

// A sung syllable: harmonics of a gliding pitch under a short attack and release.
void addSyllable (std::vector<float>& x, double onset, double length, double f0, double level, int harmonics = 10)
{
    const auto first = (std::int64_t) (onset * kRate);
    const auto count = (std::int64_t) (length * kRate);
    double phase = 0.0;
    for (std::int64_t i = 0; i < count && first + i < (std::int64_t) x.size(); ++i)
    {
        const double t = (double) i / kRate;
        const double env = std::min ({ 1.0, t / 0.01, (length - t) / 0.03 });
        phase += 2.0 * kPi * f0 * (1.0 + 0.1 * t / length) / kRate;
        double v = 0.0;
        for (int h = 1; h <= harmonics; ++h)
            v += std::sin (h * phase) / h;
        x[(size_t) (first + i)] += (float) (level * env * v);
    }
}

std::vector<float> phrase (double seconds, double lead, double shift, unsigned seed)
{
    std::vector<float> x ((size_t) (seconds * kRate), 0.0f);
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> len (0.15, 0.4), gap (0.05, 0.2), pitch (150.0, 350.0);
    for (double t = lead; t < seconds - 0.5; )
    {
        const double l = len (rng);
        addSyllable (x, t + shift, l, pitch (rng), 0.2);
        t += l + gap (rng);
    }
    return x;
}

void addNoise (std::vector<float>& x, float level, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> n (0.0f, level);
    for (auto& v : x)
        v += n (rng);
}

// The precise path of `guide` against a take that sings it `delay` samples
// late: how far each voiced guide frame's match lies from where it belongs,
// in frames.
std::vector<float> missesAgainstLateTake (const std::vector<float>& guide, const std::vector<float>& take, int delay)
{
    const auto g = tvl::analysePrecise (guide, kRate);
    const auto path = tvl::searchPrecisePath (g, tvl::analysePrecise (take, kRate), 0.0f);
    const float late = (float) delay / (float) g.hop;
    std::vector<float> misses;
    for (int i = 0; i < (int) path.size(); ++i)
        if (g.active[(size_t) i] != 0)
            misses.push_back (std::fabs (path[(size_t) i] - ((float) i + late)));
    return misses;
}

// The same against the guide itself `delay` samples late.
std::vector<float> missesAgainstDelayedCopy (const std::vector<float>& guide, int delay)
{
    std::vector<float> take (guide.size(), 0.0f);
    std::copy (guide.begin(), guide.end() - delay, take.begin() + delay);
    return missesAgainstLateTake (guide, take, delay);
}

float onsetAt (const tvl::PreciseAnalysis& a, int frame)
{
    const int bands = a.numFeatures / 2;
    float total = 0.0f;
    for (int b = 0; b < bands; ++b)
        total += a.features[(size_t) frame * (size_t) a.numFeatures + (size_t) (bands + b)];
    return total;
}
} // namespace

TEST (PreciseAnalysis, OnsetFeaturesPeakAtTheOnsetOnly)
{
    std::vector<float> x ((size_t) kRate, 0.0f);
    addSyllable (x, 0.5, 0.4, 220.0, 0.3);
    addNoise (x, 1e-4f, 1);
    const auto a = tvl::analysePrecise (x, kRate);
    ASSERT_TRUE (a.valid);
    ASSERT_EQ (a.hop, 240);

    const int onsetFrame = (int) (0.5 * kRate) / a.hop;
    int peak = 0;
    for (int f = 1; f < a.numFrames; ++f)
        if (onsetAt (a, f) > onsetAt (a, peak))
            peak = f;
    EXPECT_NEAR (peak, onsetFrame, 2) << "the onset of the syllable";

    // In the held part and in silence the onsets stay near zero.
    for (int f : { onsetFrame + 20, onsetFrame + 50, onsetFrame - 30, onsetFrame + 90 })
        EXPECT_LT (onsetAt (a, f), 0.1f * onsetAt (a, peak)) << "frame " << f;

    EXPECT_EQ (a.active[(size_t) onsetFrame + 20], 1);
    EXPECT_EQ (a.active[(size_t) onsetFrame - 30], 0);
}

TEST (PreciseAnalysis, BandHoldingOnlyNoiseCountsForLittle)
{
    // A voice with nothing above 2 kHz (its harmonics stop there), over
    // steady noise in every band.
    std::vector<float> x ((size_t) (3 * kRate), 0.0f);
    for (double t = 0.2; t < 2.6; t += 0.5)
        addSyllable (x, t, 0.35, 150.0, 0.3);
    addNoise (x, 0.003f, 2);
    const auto a = tvl::analysePrecise (x, kRate);

    // Band edges run from 100 Hz up by a factor of 80 over 24 bands: band 0
    // holds the fundamental's region, band 22 lies near 6 kHz.
    ASSERT_EQ (a.bandWeight.size(), 24u);
    EXPECT_GT (a.bandWeight[4], 0.9f) << "a band the voice fills";
    EXPECT_LT (a.bandWeight[22], 0.3f) << "a band with only noise in it";
}

TEST (PreciseAnalysis, VoiceInHeavyNoiseStillCountsAsVoice)
{
    // The same phrase clean and over noise 10, 5 and 0 dB below its mean
    // level (pauses included): the words stand only a few dB above the quiet
    // frames, yet they are still voice. Were they taken for silence, the path
    // would match the guide's words to the few loud peaks that still count.
    const auto clean = phrase (4.0, 0.3, 0.0, 12);
    const auto voiced = tvl::analysePrecise (clean, kRate).active;
    double power = 0.0;
    for (float v : clean)
        power += (double) v * v;
    const float rms = (float) std::sqrt (power / (double) clean.size());
    for (float snr : { 10.0f, 5.0f, 0.0f })
    {
        auto noisy = clean;
        addNoise (noisy, rms * std::pow (10.0f, -snr / 20.0f), 13);
        const auto active = tvl::analysePrecise (noisy, kRate).active;
        int words = 0, heard = 0;
        for (std::size_t f = 0; f < voiced.size(); ++f)
            if (voiced[f] != 0)
            {
                ++words;
                heard += active[f];
            }
        EXPECT_GT (heard, words * 8 / 10) << snr << " dB: voiced frames of " << words;
    }
}

TEST (PrecisePath, RefinementRecoversAHalfFrameShift)
{
    // The take is the guide 2.5 ms late: half a precise frame.
    auto errors = missesAgainstDelayedCopy (phrase (4.0, 0.3, 0.0, 3), 120);
    ASSERT_GT (errors.size(), 200u);
    std::sort (errors.begin(), errors.end());
    // Whole frames alone would leave half a frame everywhere.
    EXPECT_LT (errors[errors.size() / 2], 0.2f) << "median, in frames (1 ms)";
    EXPECT_LT (errors[errors.size() * 9 / 10], 1.0f) << "90th percentile, within a frame";
}

TEST (PrecisePath, LowVoiceIsNotMatchedAPitchPeriodOff)
{
    // A low, buzzy voice (85 - 110 Hz, forty harmonics: a sharp pulse every
    // period) and the same line 1 ms late. A window holds only two periods,
    // so a frame's levels depend on where the pulses fall in it, and a frame
    // a whole period (two frames) away can look as alike as the right one.
    std::vector<float> guide ((size_t) (4.0 * kRate), 0.0f);
    std::mt19937 rng (11);
    std::uniform_real_distribution<double> len (0.25, 0.6), gap (0.05, 0.15), pitch (85.0, 110.0);
    for (double t = 0.3; t < 3.4;)
    {
        const double l = len (rng);
        addSyllable (guide, t, l, pitch (rng), 0.1, 40);
        t += l + gap (rng);
    }
    const auto misses = missesAgainstDelayedCopy (guide, 48);
    ASSERT_FALSE (misses.empty());
    const float worst = *std::max_element (misses.begin(), misses.end());
    // Held syllables leave the path some room; a whole period (about two
    // frames) off is the fault. Matching frame levels alone went four frames off.
    EXPECT_LT (worst, 2.0f) << "frames (5 ms)";
}

TEST (PrecisePath, FirstWordAfterOneSecondOfSilenceLandsOnTheGuide)
{
    // Both start with a second of silence over a little noise; the take's
    // words come 60 ms later, and its noise differs.
    auto guide = phrase (4.0, 1.0, 0.0, 5);
    auto take = phrase (4.0, 1.0, 0.06, 5);
    addNoise (guide, 3e-4f, 6);
    addNoise (take, 6e-4f, 7);

    const auto g = tvl::analysePrecise (guide, kRate);
    const auto t = tvl::analysePrecise (take, kRate);
    const auto path = tvl::searchPrecisePath (g, t, 0.0f);

    const int firstWord = (int) (1.0 * kRate) / g.hop;
    const float expected = (float) firstWord + 0.06f * (float) kRate / (float) g.hop;
    EXPECT_NEAR (path[(size_t) firstWord + 2], expected + 2.0f, 0.5f) << "the first word, within 2.5 ms";

    // Through the leading silence the take keeps its own pace up to there.
    for (int i = 1; i < firstWord - 4; i += 20)
        EXPECT_NEAR (path[(size_t) i] - path[(size_t) i - 1], 1.0f, 1e-3f) << "frame " << i;
}

// A word, a note held for `held` seconds from 0.55 s, two words. The note
// may carry a vibrato of its own (a singer's: its rate, depth and phase).
std::vector<float> heldNoteLine (double held, unsigned seed, double vibratoHz = 0.0, double vibratoCents = 0.0,
                                 double vibratoPhase = 0.0)
{
    std::vector<float> x ((size_t) ((held + 2.6) * kRate), 0.0f);
    addSyllable (x, 0.3, 0.2, 180.0, 0.2);
    const auto first = (std::int64_t) (0.55 * kRate), count = (std::int64_t) (held * kRate);
    double phase = 0.0;
    for (std::int64_t i = 0; i < count; ++i)
    {
        const double t = (double) i / kRate;
        const double env = std::min ({ 1.0, t / 0.01, (held - t) / 0.03 });
        const double cents = vibratoCents * std::sin (2.0 * kPi * vibratoHz * t + vibratoPhase);
        phase += 2.0 * kPi * 220.0 * std::pow (2.0, cents / 1200.0) / kRate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin (h * phase) / h;
        x[(size_t) (first + i)] += (float) (0.2 * env * v);
    }
    addSyllable (x, 0.6 + held, 0.25, 160.0, 0.2);
    addSyllable (x, 0.95 + held, 0.3, 200.0, 0.2);
    addNoise (x, 2e-3f, seed);
    return x;
}

// How far the path lies from a tempo change spread evenly over the held
// note, a quarter, half and three quarters of the way through it, in frames.
std::vector<float> missesThroughHeldNote (const std::vector<float>& guide, const std::vector<float>& take,
                                          double held, double longer)
{
    const auto g = tvl::analysePrecise (guide, kRate);
    const auto path = tvl::searchPrecisePath (g, tvl::analysePrecise (take, kRate), 0.0f);
    const float framesPerSecond = (float) kRate / (float) g.hop;
    const float noteStart = 0.55f * framesPerSecond, noteLength = (float) held * framesPerSecond;
    std::vector<float> misses;
    for (float part : { 0.25f, 0.5f, 0.75f })
    {
        const int i = (int) (noteStart + part * noteLength);
        const float even = (float) i + part * (float) longer * framesPerSecond;
        misses.push_back (std::fabs (path[(size_t) i] - even));
    }
    return misses;
}

TEST (PrecisePath, TakeThatStartsInsideItsFirstWordKeepsItsWordsOnTheGuide)
{
    // Spoken-like words from the very first sample: each vowel's resonance
    // moves into place before it holds. Once in full, and once with nothing
    // above 1.5 kHz (a dark microphone, a phone band), where the take's
    // sudden start stands out most in the bands above the voice.
    struct Voice
    {
        const char* name;
        double highest;    // Hz, the voice's harmonics stop here
        float tolerance;   // frames
    };
    for (const Voice& voice : { Voice { "full", 6000.0, 1.0f }, Voice { "dark", 1500.0, 2.0f } })
    {
        std::vector<float> guide ((size_t) (3.0 * kRate), 0.0f);
        std::mt19937 rng (23);
        std::uniform_real_distribution<double> u (0.0, 1.0);
        for (double t = 0.0; t < 2.5;)
        {
            const double length = 0.15 + 0.25 * u (rng), f0 = 110.0 + 150.0 * u (rng);
            const double from = 300.0 + 600.0 * u (rng), to = 900.0 + 1600.0 * u (rng);
            double phase = 0.0;
            const auto first = (size_t) (t * kRate), count = (size_t) (length * kRate);
            for (size_t i = 0; i < count && first + i < guide.size(); ++i)
            {
                const double v = (double) i / (double) count;
                const double formant = from + (to - from) * std::min (1.0, v / 0.3);
                phase += 2.0 * kPi * f0 / kRate;
                double x = 0.0;
                for (int h = 1; h * f0 < voice.highest; ++h)
                {
                    const double d = (h * f0 - formant) / 250.0;
                    x += std::sin (h * phase) / (1.0 + d * d) / std::sqrt ((double) h);
                }
                guide[first + i] += (float) (0.2 * std::min ({ 1.0, v * length / 0.015, (1.0 - v) * length / 0.04 }) * x);
            }
            t += length + 0.04 + 0.2 * u (rng);
        }
        addNoise (guide, 3e-4f, 24);
        const auto g = tvl::analysePrecise (guide, kRate);

        // The take's capture began this late after the singer did: it is the
        // guide without its first milliseconds, all of it that much early. At
        // 0 the take starts on the word's onset itself.
        for (const double cutMs : { 0.0, 40.0, 80.0, 160.0 })
        {
            const auto cut = (std::ptrdiff_t) (cutMs * 0.001 * kRate);
            const std::vector<float> take (guide.begin() + cut, guide.end());
            const auto path = tvl::searchPrecisePath (g, tvl::analysePrecise (take, kRate), 0.0f);
            const float early = (float) cut / (float) g.hop;

            // From where the take begins, over its first half second.
            float worst = 0.0f;
            for (int i = (int) early; i < (int) early + 100; ++i)
                if (g.active[(size_t) i] != 0)
                    worst = std::max (worst, std::fabs (path[(size_t) i] - ((float) i - early)));
            EXPECT_LT (worst, voice.tolerance) << "frames, the " << voice.name << " voice's take cut " << cutMs
                                               << " ms into its first word";
        }
    }
}

TEST (PrecisePath, HeldNoteSungLongerStretchesEvenly)
{
    // The take holds the note 120 ms longer, so its last words come that
    // much later. Nothing inside a held note tells where in it the singer
    // is, so the path should spread the difference over the note as a
    // singer's slowing tempo does, not keep the note's start and catch up at
    // the next word.
    const double longer = 0.12;
    const float framesPerSecond = (float) kRate / 240.0f;
    for (float miss : missesThroughHeldNote (heldNoteLine (1.0, 8), heldNoteLine (1.0 + longer, 9), 1.0, longer))
        EXPECT_LT (miss, 0.15f * (float) longer * framesPerSecond);
}

TEST (PrecisePath, HeldNoteWithVibratoSungLongerFollowsTheWordsAround)
{
    // A note held for two seconds with a steady vibrato, which the take holds
    // 200 ms longer with the same vibrato. Matched cycle by cycle, the
    // vibrato keeps the path at the guide's tempo for much of the note; the
    // singer's tempo through it is the one of the words around it.
    const double held = 2.0, longer = 0.2;
    const float framesPerSecond = (float) kRate / 240.0f;
    const auto guide = heldNoteLine (held, 8, 5.5, 20.0);
    const auto take = heldNoteLine (held + longer, 9, 5.5, 20.0);
    for (float miss : missesThroughHeldNote (guide, take, held, longer))
        EXPECT_LT (miss, 0.2f * (float) longer * framesPerSecond);
}

TEST (PrecisePath, HeldLastNoteKeepsItsOwnTempoAfterTheWords)
{
    // The take slows through its words and catches up again on the held
    // note that ends the line. The note's vibrato is the guide's own (the
    // take is the guide retimed), so its matches are right, but they are
    // less sure than the words' onsets: past the last sure match, the line
    // through the sure matches alone only carries the words' slowing on, two
    // seconds on, and the second search must not follow it there.
    std::vector<float> guide ((size_t) (5.0 * kRate), 0.0f);
    std::mt19937 rng (41);
    std::uniform_real_distribution<double> u (0.0, 1.0);
    for (double t = 0.3; t < 1.5;)
    {
        const double length = 0.12 + 0.15 * u (rng);
        addSyllable (guide, t, length, 150.0 + 150.0 * u (rng), 0.2);
        t += length + 0.04 + 0.08 * u (rng);
    }
    const double noteStart = 1.6, held = 2.8;
    double phase = 0.0;
    for (std::int64_t i = 0; i < (std::int64_t) (held * kRate); ++i)
    {
        const double t = (double) i / kRate;
        const double env = std::min ({ 1.0, t / 0.02, (held - t) / 0.2 });
        // A singer's vibrato moves the level with the pitch, and its upper
        // harmonics sweep across the bands.
        const double swing = std::sin (2.0 * kPi * 5.5 * t);
        phase += 2.0 * kPi * 220.0 * std::pow (2.0, 40.0 * swing / 1200.0) / kRate;
        double v = 0.0;
        for (int h = 1; h * 220.0 < 8000.0; ++h)
            v += std::sin (h * phase) / std::sqrt ((double) h);
        guide[(size_t) ((std::int64_t) (noteStart * kRate) + i)] += (float) (0.05 * env * (1.0 + 0.25 * swing) * v);
    }
    addNoise (guide, 2e-3f, 42);

    tq::TimingWarp warp;  // later and later through the words, back in time by the note's end
    warp.bumps.push_back ({ 2.0, 0.4, 0.06 });
    const auto take = tq::warpTake (guide, kRate, warp, 0.0, guide.size());
    const auto g = tvl::analysePrecise (guide, kRate);
    const auto path = tvl::searchPrecisePath (g, tvl::analysePrecise (take, kRate), 0.0f);
    const double framesPerSecond = kRate / g.hop;
    float worst = 0.0f;
    for (int i = (int) (noteStart * framesPerSecond); i < (int) ((noteStart + held - 0.1) * framesPerSecond); ++i)
    {
        const double truth = tq::takeTimeHolding (warp, i / framesPerSecond) * framesPerSecond;
        worst = std::max (worst, (float) std::fabs (path[(size_t) i] - truth));
    }
    // Carried on, the line took the path 33 frames (165 ms) off by the note's end.
    EXPECT_LT (worst, 6.0f) << "frames (5 ms), through the held note";
}

TEST (PrecisePath, TakeInAReverberantRoomStaysOnItsWords)
{
    // The guide dry; the take the same line 30 ms late, recorded in a room
    // that rings for 0.8 s and reaches the microphone louder than the voice
    // itself. Its sounds ring on past their ends, which the match must not
    // take for the guide's sounds lasting longer.
    const auto guide = phrase (5.0, 0.3, 0.0, 21);
    auto dry = phrase (5.0, 0.3, 0.03, 21);
    std::vector<float> take (dry);
    std::mt19937 rng (22);
    std::normal_distribution<float> tap (0.0f, 1.0f);
    const double rt60 = 0.8, wet = 3.0;
    for (int k = 48; k < (int) (1.2 * kRate); k += 48)   // a reflection every millisecond
    {
        const float g = (float) (wet * 0.08 * std::pow (10.0, -3.0 * k / (rt60 * kRate))) * tap (rng);
        for (std::size_t i = (std::size_t) k; i < take.size(); ++i)
            take[i] += g * dry[i - (std::size_t) k];
    }
    auto misses = missesAgainstLateTake (guide, take, (int) (0.03 * kRate));
    std::sort (misses.begin(), misses.end());
    // Matching the levels both ways alike went 14 ms off at the 90th
    // percentile and 140 ms at worst.
    EXPECT_LT (misses[misses.size() * 9 / 10], 1.5f) << "90th percentile, frames (5 ms)";
    EXPECT_LT (misses.back(), 10.0f) << "worst, frames";
}

// `dry` as a microphone far from its singer hears it in a room that rings
// for `rt60` seconds: a diffuse sound that builds up over its first 20 ms
// and dies away, `drrDb` below or above the direct sound in energy.
std::vector<float> inDistantRoom (const std::vector<float>& dry, double rt60, double drrDb, unsigned seed)
{
    std::mt19937 rng (seed);
    std::normal_distribution<float> tap (0.0f, 1.0f);
    const int step = 24;   // a reflection every half millisecond
    std::vector<std::pair<int, float>> taps;
    double energy = 0.0;
    for (int k = 2 * step; k < (int) (1.5 * rt60 * kRate); k += step)
    {
        const double t = k / kRate;
        const double envelope = (1.0 - std::exp (-t / 0.02)) * std::pow (10.0, -3.0 * t / rt60);
        const float g = (float) envelope * tap (rng);
        taps.emplace_back (k, g);
        energy += (double) g * g;
    }
    const auto scale = (float) std::sqrt (std::pow (10.0, -drrDb / 10.0) / energy);
    std::vector<float> heard (dry);
    for (const auto& [k, g] : taps)
        for (std::size_t i = (std::size_t) k; i < heard.size(); ++i)
            heard[i] += scale * g * dry[i - (std::size_t) k];
    return heard;
}

TEST (PreciseAnalysis, HeardInRoomRingsOnAtTheRoomsDecay)
{
    // A burst of a tone in silence: as the room carries it, each band's
    // level falls after its end no faster than the room lets it, and read
    // without a room it is the analysis itself, to the bit.
    std::vector<float> x ((size_t) (2.0 * kRate), 0.0f);
    addSyllable (x, 1.0, 0.1, 300.0, 0.3, 20);
    const auto dry = tvl::analysePrecise (x, kRate);
    const auto same = tvl::heardInRoom (dry, 0.0, 1.0);
    EXPECT_EQ (same.features, dry.features);
    EXPECT_EQ (same.bandWeight, dry.bandWeight);
    EXPECT_EQ (same.fastestFall, dry.fastestFall);

    const double decay = std::exp (-13.8 * 0.005 / 0.5);   // 0.5 s
    const auto heard = tvl::heardInRoom (dry, decay, 0.5);
    EXPECT_EQ (heard.active, dry.active);
    const int end = (int) (1.1 * kRate) / dry.hop;
    const auto level = [&] (const tvl::PreciseAnalysis& a, int f, int b) { return a.features[(size_t) f * (size_t) a.numFeatures + (size_t) b]; };
    const float fall = (float) (std::log10 (decay) / 3.0) * 20.0f;   // 20 frames, in the levels' units (30 dB)
    for (int b = 2; b < 6; ++b)   // the bands the tone's low harmonics fill
    {
        SCOPED_TRACE (b);
        EXPECT_LT (level (dry, end + 30, b), 0.05f) << "the dry burst has ended";
        EXPECT_NEAR (level (heard, end + 30, b) - level (heard, end + 10, b), fall, 0.02f);
        EXPECT_GT (level (heard, end + 30, b), 0.1f) << "still ringing";
    }
    EXPECT_GT (heard.fastestFall, dry.fastestFall) << "its sharpest falls are the room's";
}

TEST (PrecisePath, TakeFromADistantMicrophoneStaysOnItsWords)
{
    // The guide dry; the take the same line 30 ms late from a microphone far
    // from the singer, where the room is as loud as the voice or louder:
    // its levels rise and fall with the room's sound, tens of ms after the
    // voice's, and matched against the dry guide they put the take 40 -
    // 60 ms late throughout.
    const auto guide = phrase (6.0, 0.3, 0.0, 31);
    const auto dry = phrase (6.0, 0.3, 0.03, 31);
    for (const double drr : { 0.0, -6.0 })
    {
        SCOPED_TRACE (drr);
        auto misses = missesAgainstLateTake (guide, inDistantRoom (dry, 0.5, drr, 32), (int) (0.03 * kRate));
        std::sort (misses.begin(), misses.end());
        EXPECT_LT (misses[misses.size() / 2], 1.0f) << "median, frames (5 ms)";
        EXPECT_LT (misses[misses.size() * 9 / 10], 2.0f) << "90th percentile, frames";
    }
}

TEST (PrecisePath, TakeUnderNoiseFollowsNotesFadingIntoIt)
{
    // Held notes whose vowel darkens as they go (the resonance slides down
    // and the upper bands fade), the take 30 ms late under pink noise 5 dB
    // below the voice, which the fading bands sink into. The take's levels
    // cannot fall below its noise, so a guide frame late in a note looks most
    // like take frames later still, and the path drifts off through the note.
    const double late = 0.03;
    const auto line = [] (double shift)
    {
        std::vector<float> x ((size_t) (6.0 * kRate), 0.0f);
        std::mt19937 rng (31);
        std::uniform_real_distribution<double> pitch (150.0, 300.0), length (0.7, 1.1);
        for (double t = 0.3; t < 5.0;)
        {
            const double held = length (rng), f0 = pitch (rng);
            const auto first = (std::int64_t) ((t + shift) * kRate), count = (std::int64_t) (held * kRate);
            double phase = 0.0;
            for (std::int64_t i = 0; i < count; ++i)
            {
                const double u = (double) i / (double) count;
                const double env = std::min ({ 1.0, u * held / 0.01, (1.0 - u) * held / 0.03 });
                const double formant = 2500.0 - 2000.0 * u;
                phase += 2.0 * kPi * f0 / kRate;
                double v = 0.0;
                for (int h = 1; h * f0 < 8000.0; ++h)
                {
                    const double d = (h * f0 - formant) / 300.0;
                    v += std::sin (h * phase) * (0.3 + 1.0 / (1.0 + d * d)) / std::sqrt ((double) h);
                }
                x[(size_t) (first + i)] += (float) (0.1 * env * v);
            }
            t += held + 0.25;
        }
        return x;
    };
    const auto guide = line (0.0);
    auto take = line (late);
    tq::addNoise (take, kRate, 5.0, 33);
    auto misses = missesAgainstLateTake (guide, take, (int) (late * kRate));
    std::sort (misses.begin(), misses.end());
    // Matched as they stand, the worst frame was 5.4 frames off.
    EXPECT_LT (misses[misses.size() / 2], 0.4f) << "median, frames (5 ms)";
    EXPECT_LT (misses.back(), 1.8f) << "worst, frames";
}

TEST (PreciseAlignment, SameInputSameBits)
{
    const auto guide = phrase (3.0, 0.3, 0.0, 8);
    const auto takeSamples = phrase (3.0, 0.3, 0.03, 8);
    const auto ga = tvl::analyseTake (guide, kRate), ta = tvl::analyseTake (takeSamples, kRate);
    const auto gp = tvl::analysePrecise (guide, kRate), tp = tvl::analysePrecise (takeSamples, kRate);
    const tvl::TakeView g { &guide, kRate, 0, &ga, &gp }, t { &takeSamples, kRate, 0, &ta, &tp };

    const auto a = tvl::alignTake (t, &g, 100.0f, tvl::Method::precise);
    const auto b = tvl::alignTake (t, &g, 100.0f, tvl::Method::precise);
    ASSERT_TRUE (a.searched && a.rendered);
    EXPECT_EQ (a.hop, tp.hop);
    EXPECT_EQ (a.timeMap.size(), (size_t) tp.numFrames);
    EXPECT_EQ (a.samples.size(), takeSamples.size());
    EXPECT_EQ (a.samples, b.samples);

    // Without its analyses the precise method matches nothing.
    const tvl::TakeView bare { &takeSamples, kRate, 0, &ta, nullptr };
    EXPECT_FALSE (tvl::canMatch (bare, g, tvl::Method::precise));
    EXPECT_TRUE (tvl::canMatch (bare, g, tvl::Method::classic));
}

TEST (PreciseAlignment, MapKeepsTheFullCorrectionUpToTheGuideEnds)
{
    // A path that moves the take 10 frames later at the guide's start and 4
    // earlier at its end; the guide starts 30 frames into the take and ends
    // 40 frames before the take does.
    const int takeFrames = 300;
    const float offset = 30.0f;
    std::vector<float> path (230);
    for (size_t i = 0; i < path.size(); ++i)
        path[i] = (float) i + offset + 10.0f - 14.0f * (float) i / (float) (path.size() - 1);

    struct Case
    {
        float tightness;
        int frame;
        float expected;
    };
    for (const Case c : { Case { 100.0f, 30, 40.0f },       // the guide's first row: all of it, no fade in
                          Case { 100.0f, 31, 41.0f - 14.0f / 229.0f },
                          Case { 100.0f, 0, 10.0f },         // before the guide: the start's correction held
                          Case { 100.0f, 259, 255.0f },      // the guide's last row
                          Case { 100.0f, 280, 276.0f },      // after it: the end's correction held
                          Case { 50.0f, 30, 35.0f },         // half the correction
                          Case { 50.0f, 290, 288.0f } })
    {
        const auto map = tvl::applyPreciseTightness (path, takeFrames, offset, c.tightness);
        ASSERT_EQ (map.size(), (size_t) takeFrames);
        EXPECT_NEAR (map[(size_t) c.frame], c.expected, 1e-3f) << c.tightness << " % at frame " << c.frame;
    }

    // Never before the take's start or past its end, and nothing without a path.
    std::vector<float> early (50, -20.0f), late (50, 400.0f);
    EXPECT_EQ (tvl::applyPreciseTightness (early, 60, 0.0f, 100.0f)[5], 0.0f);
    EXPECT_EQ (tvl::applyPreciseTightness (late, 60, 0.0f, 100.0f)[55], 59.0f);
    EXPECT_EQ (tvl::applyPreciseTightness ({}, 5, 0.0f, 100.0f), tvl::identityTimeMap (5));
}

TEST (PreciseAlignment, TakeAlreadyOnTheGuideComesBackAsSung)
{
    // The guide's own line, and the same line in noise: every correction the
    // match finds is a fraction of a millisecond, which the rendering could
    // only make by splicing grains somewhere else.
    const auto guide = phrase (3.0, 0.3, 0.0, 21);
    auto noisy = guide;
    addNoise (noisy, 0.002f, 5);
    const auto ga = tvl::analyseTake (guide, kRate);
    const auto gp = tvl::analysePrecise (guide, kRate);
    const tvl::TakeView g { &guide, kRate, 0, &ga, &gp };
    const std::vector<float>* const takes[] = { &guide, &noisy };
    for (const auto* take : takes)
    {
        const auto ta = tvl::analyseTake (*take, kRate);
        const auto tp = tvl::analysePrecise (*take, kRate);
        const tvl::TakeView t { take, kRate, 0, &ta, &tp };
        const auto aligned = tvl::alignTake (t, &g, 100.0f, tvl::Method::precise);
        ASSERT_TRUE (aligned.rendered);
        // As sung, up to the overlap-add's rounding; the first grain fades in.
        ASSERT_EQ (aligned.samples.size(), take->size());
        float worst = 0.0f;
        for (size_t i = (size_t) (0.001 * kRate); i < take->size(); ++i)
            worst = std::max (worst, std::fabs (aligned.samples[i] - (*take)[i]));
        EXPECT_LT (worst, 1e-6f) << (take == &guide ? "the guide itself" : "in noise");
    }
}

TEST (PreciseAlignment, SmallCorrectionsAreLeftUnmade)
{
    // The take 0.1, 0.3 and 0.5 frames late against the guide, which leaves
    // nothing under 0.2 frames, fades in up to 0.4 and is made in full beyond.
    struct Case
    {
        float late, moved;
    };
    for (const Case c : { Case { 0.1f, 0.0f }, Case { 0.3f, 0.15f }, Case { 0.5f, 0.5f }, Case { -0.5f, -0.5f } })
    {
        std::vector<float> path (100);
        for (size_t i = 0; i < path.size(); ++i)
            path[i] = (float) i + c.late;
        const auto map = tvl::applyPreciseTightness (path, 100, 0.0f, 100.0f, 0.0f, 0.2f);
        EXPECT_NEAR (map[50], 50.0f + c.moved, 1e-4f) << c.late << " frames late";
    }
}
