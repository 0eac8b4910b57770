#include "engine/AlignmentPath.h"
#include "engine/Rendering.h"
#include "engine/TakePicture.h"

#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
using synthetic::noise;

using tvl::GrainChoice;
using tvl::GrainPlacement;

float hann (int i, int w)
{
    return 0.5f - 0.5f * std::cos (6.2831855f * static_cast<float> (i) / static_cast<float> (w));
}

bool sameBits (const std::vector<float>& a, const std::vector<float>& b)
{
    return a.size() == b.size() && std::memcmp (a.data(), b.data(), a.size() * sizeof (float)) == 0;
}

TEST (GrainGeometry, FollowsTheRate)
{
    struct Case
    {
        double rate;
        int grain, hop, radius, tolerance;
    };
    const Case cases[] = {
        { 48000.0, 1200, 600, 240, 48 },
        { 44100.0, 1104, 552, 221, 44 },  // 1102.5 rounds up to an odd 1103, made even
        { 96000.0, 2400, 1200, 480, 96 },
        { 22050.0, 552, 276, 110, 22 },
        { 10.0, 2, 1, 1, 0 },             // never a grain or radius of nothing
        { 0.0, 2, 1, 1, 0 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.rate);
        const auto g = tvl::grainGeometry (c.rate);
        EXPECT_EQ (g.grain, c.grain);
        EXPECT_EQ (g.outputHop, c.hop);
        EXPECT_EQ (g.radius, c.radius);
        EXPECT_EQ (g.tolerance, c.tolerance);
    }
}

TEST (Rendering, IdentityMapReproducesTheBodyOfTheTake)
{
    const auto take = noise (10000, 1);
    std::vector<GrainPlacement> grains;
    const auto out = tvl::renderAligned (take, 48000.0, 480, tvl::identityTimeMap (10000 / 480 + 1), &grains);
    ASSERT_EQ (out.size(), take.size());

    // Every grain continues the previous one; those that would start beyond
    // L - W = 8800 read from 8800.
    ASSERT_EQ (grains.size(), 17u);
    for (const auto& g : grains)
        EXPECT_EQ (g.start, std::min<std::int64_t> (g.outPos, 8800)) << "grain at " << g.outPos;
    EXPECT_EQ (grains[15].outPos, 9000);
    EXPECT_EQ (grains[16].outPos, 9600);
    EXPECT_EQ (grains[16].start, 8800);

    // The first samples are covered by one grain only; where its window is at
    // most 0.001 they keep the window's attenuation, sample 0 becoming 0.
    EXPECT_EQ (out[0], 0.0f);
    int attenuated = 0;
    for (int s = 1; s < 600; ++s)
    {
        const float w = hann (s, 1200);
        if (w <= 0.001f)
        {
            EXPECT_EQ (out[static_cast<std::size_t> (s)], w * take[static_cast<std::size_t> (s)]) << s;
            ++attenuated;
        }
        else
        {
            EXPECT_NEAR (out[static_cast<std::size_t> (s)], take[static_cast<std::size_t> (s)], 1e-6f) << s;
        }
    }
    EXPECT_GT (attenuated, 5);
    for (std::size_t s = 600; s < 9000; ++s)
        ASSERT_NEAR (out[s], take[s], 1e-6f) << s;
}

TEST (Rendering, TakeShorterThanAGrain)
{
    // maxStart is 0: every grain reads from sample 0 whatever the map asks,
    // and overlap-add stops at the end of the take.
    const auto take = noise (700, 2);
    const std::vector<float> farAhead { 5.0f, 6.0f };
    std::vector<GrainPlacement> grains;
    const auto out = tvl::renderAligned (take, 48000.0, 480, farAhead, &grains);
    ASSERT_EQ (out.size(), 700u);
    ASSERT_EQ (grains.size(), 2u);
    EXPECT_EQ (grains[0].start, 0);
    EXPECT_EQ (grains[1].start, 0);
    EXPECT_EQ (grains[1].choice, GrainChoice::continuation);

    const float w650 = hann (650, 1200), w50 = hann (50, 1200);
    EXPECT_EQ (out[650], (w650 * take[650] + w50 * take[50]) / (w650 + w50));
    EXPECT_NEAR (out[300], take[300], 1e-6f);

    EXPECT_TRUE (tvl::renderAligned ({}, 48000.0, 480, {}).empty());
    const std::vector<float> one { 0.5f };
    EXPECT_EQ (tvl::renderAligned (one, 48000.0, 480, { 0.0f }), (std::vector<float> { 0.0f }));
}

TEST (Rendering, MissingMapFramesHoldTheLastOne)
{
    // A map shorter than the take's frame count is read as if its last value
    // went on; an empty map moves nothing.
    const auto take = noise (24000, 3);
    std::vector<float> full (51), shortMap (20);
    for (std::size_t j = 0; j < full.size(); ++j)
        full[j] = j < shortMap.size() ? static_cast<float> (j) * 0.9f : 19 * 0.9f;
    for (std::size_t j = 0; j < shortMap.size(); ++j)
        shortMap[j] = full[j];
    EXPECT_TRUE (sameBits (tvl::renderAligned (take, 48000.0, 480, shortMap), tvl::renderAligned (take, 48000.0, 480, full)));
    EXPECT_TRUE (sameBits (tvl::renderAligned (take, 48000.0, 480, {}), tvl::renderAligned (take, 48000.0, 480, tvl::identityTimeMap (51))));
    EXPECT_EQ (tvl::renderAligned (take, 48000.0, 0, {}).size(), take.size());
}

TEST (Rendering, SilentContinuationJumpsToTheTarget)
{
    // Tone, half a second of silence, tone. The map jumps 100 ms ahead in the
    // middle of the silence: there the continuation is silent and the grain
    // goes straight to its target without a search.
    constexpr int rate = 48000;
    std::vector<float> take (rate * 3 / 2, 0.0f);
    for (std::size_t i = 0; i < take.size(); ++i)
        if (i < 24000 || i >= 48000)
            take[i] = 0.4f * std::sin (0.031f * static_cast<float> (i));

    std::vector<float> map (take.size() / 480 + 1);
    for (std::size_t j = 0; j < map.size(); ++j)
        map[j] = static_cast<float> (j) + (j >= 75 ? 10.0f : 0.0f);

    std::vector<GrainPlacement> grains;
    tvl::renderAligned (take, rate, 480, map, &grains);
    int jumps = 0;
    for (std::size_t k = 1; k < grains.size(); ++k)
    {
        if (grains[k].choice != GrainChoice::silence)
            continue;
        ++jumps;
        EXPECT_EQ (grains[k].start, grains[k].target);
        const std::int64_t natural = grains[k - 1].start + 600;
        EXPECT_GE (natural, 24000);
        EXPECT_LE (natural + 1200, 48000);
    }
    EXPECT_GE (jumps, 1);
    for (const auto& g : grains)
        EXPECT_NE (g.choice, GrainChoice::search) << "grain at " << g.outPos;
}

// The similarity search written out plainly, one candidate at a time.
std::int64_t plainSearch (const std::vector<float>& x, std::int64_t natural, std::int64_t target, const tvl::GrainGeometry& g)
{
    const auto maxStart = std::max<std::int64_t> (static_cast<std::int64_t> (x.size()) - g.grain, 0);
    auto clampStart = [maxStart] (std::int64_t c) { return std::min (std::max<std::int64_t> (c, 0), maxStart); };
    auto score = [&] (std::int64_t c, int stride) {
        double ab = 0.0, aa = 0.0, bb = 0.0;
        for (int i = 0; i < g.grain; i += stride)
        {
            const double a = x[static_cast<std::size_t> (natural + i)];
            const double b = x[static_cast<std::size_t> (c + i)];
            ab += a * b;
            aa += a * a;
            bb += b * b;
        }
        return ab / std::sqrt (aa * bb + 1e-12) - 0.3 * static_cast<double> (std::llabs (c - target)) / g.radius;
    };
    double best = -1e9;
    std::int64_t pos = target;
    for (std::int64_t c = target - g.radius; c <= target + g.radius; c += 4)
    {
        const double s = score (clampStart (c), 2);
        if (s > best)
            pos = clampStart (c);
        best = std::max (best, s);
    }
    const std::int64_t centre = pos;
    for (std::int64_t c = centre - 3; c <= centre + 3; ++c)
    {
        const double s = score (clampStart (c), 1);
        if (s > best)
            pos = clampStart (c);
        best = std::max (best, s);
    }
    return pos;
}

TEST (Rendering, SimilaritySearchMatchesThePlainSearch)
{
    // Continuations and targets all over a take of tone and noise, many of
    // them so close to the take's ends that candidates are limited.
    for (double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto g = tvl::grainGeometry (rate);
        auto take = noise (12000, 14, 0.2f);
        for (std::size_t i = 0; i < take.size(); ++i)
            take[i] += 0.4f * std::sin (0.03f * static_cast<float> (i) + 3.0f * std::sin (0.001f * static_cast<float> (i)));
        const auto maxStart = static_cast<std::int64_t> (take.size()) - g.grain;

        std::mt19937 rng (15);
        std::uniform_int_distribution<std::int64_t> anywhere (0, maxStart), edge (0, g.radius + 4);
        for (int n = 0; n < 300; ++n)
        {
            std::int64_t natural = anywhere (rng);
            std::int64_t target = anywhere (rng);
            if (n % 3 == 1)
                target = edge (rng);
            if (n % 3 == 2)
                target = maxStart - edge (rng);
            ASSERT_EQ (tvl::mostSimilarStart (take, rate, natural, target), plainSearch (take, natural, target, g))
                << "natural " << natural << " target " << target;
        }
    }
}

// The test above guards the search's exact arithmetic against a copy of it;
// this one checks what the search is for, whatever its arithmetic. On a tone
// every period holds the same waveform, so the best start is the one in phase
// with the natural continuation (it joins without a seam) that lies nearest
// the target: never more than half a period from it.
TEST (Rendering, SimilaritySearchJoinsInPhaseNearestTheTarget)
{
    for (double rate : { 48000.0, 44100.0 })
    {
        SCOPED_TRACE (rate);
        const auto g = tvl::grainGeometry (rate);
        constexpr int period = 97;   // not a multiple of the coarse search's step
        std::vector<float> take (24000);
        for (std::size_t i = 0; i < take.size(); ++i)
            take[i] = 0.5f * std::sin (6.2831853f * static_cast<float> (i % period) / period);

        std::mt19937 rng (4);
        const std::int64_t margin = g.radius + 8, maxStart = static_cast<std::int64_t> (take.size()) - g.grain;
        std::uniform_int_distribution<std::int64_t> inside (margin, maxStart - margin);
        for (int n = 0; n < 200; ++n)
        {
            const std::int64_t natural = inside (rng), target = inside (rng);
            const auto start = tvl::mostSimilarStart (take, rate, natural, target);
            const auto phase = ((start - natural) % period + period) % period;
            EXPECT_TRUE (phase <= 1 || phase >= period - 1) << "natural " << natural << " target " << target << " start " << start;
            EXPECT_LE (std::llabs (start - target), period / 2 + 1) << "natural " << natural << " target " << target;
        }
    }
}

TEST (Rendering, GrainsFollowTheRulesOnAWarpedVocal)
{
    // A take read along a map that drifts ahead and back: many continuations
    // miss their target and are searched for, some of them next to the
    // take's ends where candidates are limited to the take. Each grain must
    // be placed as the rules say, and the output must be exactly the
    // normalised overlap-add of those grains.
    struct Case
    {
        double rate;
        bool vocal;  // a phrase with gaps, else 100 ms of tone where most candidates meet the take's ends
    };
    for (const Case c : { Case { 48000.0, true }, Case { 44100.0, true }, Case { 48000.0, false } })
    {
        SCOPED_TRACE (testing::Message() << c.rate << (c.vocal ? " vocal" : " tone"));
        const int hop = tvl::analysisHop (c.rate);
        const auto g = tvl::grainGeometry (c.rate);
        std::vector<float> take;
        std::vector<float> map;
        if (c.vocal)
        {
            // Pauses before and after the phrase, as around a captured take.
            synthetic::Style style;
            style.lead = 0.3;
            style.tail = 0.4;
            synthetic::Performance sung;
            sung.noiseSeed = 3;
            take = synthetic::render (synthetic::phrase (6.0, 21, style), sung, 6.0, c.rate);
            map.resize (take.size() / static_cast<std::size_t> (hop) + 1);
            for (std::size_t j = 0; j < map.size(); ++j)
                map[j] = std::max (0.0f, static_cast<float> (j) + 8.0f * std::sin (static_cast<float> (j) * 0.02f));
        }
        else
        {
            take.resize (static_cast<std::size_t> (c.rate / 10));
            for (std::size_t i = 0; i < take.size(); ++i)
                take[i] = 0.3f * std::sin (0.02f * static_cast<float> (i) + 2.0f * std::sin (0.0005f * static_cast<float> (i)));
            // Held back at the start, rushed at the end.
            map = { 0.0f, 0.0f, 0.2f, 0.9f, 3.0f, 5.0f, 7.5f, 8.0f, 9.2f, 10.0f, 10.0f };
        }
        const double rate = c.rate;

        std::vector<GrainPlacement> grains;
        const auto out = tvl::renderAligned (take, rate, hop, map, &grains);

        const auto length = static_cast<std::int64_t> (take.size());
        const std::int64_t maxStart = length - g.grain;
        int searched = 0, nearEnds = 0;
        for (std::size_t k = 0; k < grains.size(); ++k)
        {
            const auto& gr = grains[k];
            ASSERT_EQ (gr.outPos, static_cast<std::int64_t> (k) * g.outputHop);
            if (k == 0)
            {
                ASSERT_EQ (gr.start, gr.target);
                continue;
            }
            const std::int64_t natural = std::min (grains[k - 1].start + g.outputHop, maxStart);
            if (std::llabs (natural - gr.target) <= g.tolerance)
            {
                ASSERT_EQ (gr.choice, GrainChoice::continuation);
                ASSERT_EQ (gr.start, natural);
            }
            else if (gr.choice == GrainChoice::silence)
            {
                ASSERT_EQ (gr.start, gr.target);
            }
            else
            {
                ASSERT_EQ (gr.choice, GrainChoice::search) << "grain " << k;
                ASSERT_EQ (gr.start, plainSearch (take, natural, gr.target, g)) << "grain " << k;
                ASSERT_LE (std::llabs (gr.start - gr.target), g.radius + 3);
                ++searched;
                nearEnds += gr.target - g.radius - 3 < 0 || gr.target + g.radius + 3 > maxStart ? 1 : 0;
            }
        }
        EXPECT_GE (searched, c.vocal ? 50 : 4);
        if (! c.vocal)
            EXPECT_GE (nearEnds, 2);

        std::vector<float> sum (take.size(), 0.0f), weight (take.size(), 0.0f);
        for (const auto& gr : grains)
            for (std::int64_t i = 0; i < g.grain && gr.outPos + i < length; ++i)
            {
                sum[static_cast<std::size_t> (gr.outPos + i)] += hann (static_cast<int> (i), g.grain) * take[static_cast<std::size_t> (gr.start + i)];
                weight[static_cast<std::size_t> (gr.outPos + i)] += hann (static_cast<int> (i), g.grain);
            }
        for (std::size_t s = 0; s < sum.size(); ++s)
            if (weight[s] > 0.001)
                sum[s] /= weight[s];
        EXPECT_TRUE (sameBits (out, sum));
    }
}

TEST (Rendering, BalancedAimMakesMissesUpOverAFewGrains)
{
    // A voice at 180 Hz (5.6 ms pitch periods, so a search misses its target
    // by up to 2.8 ms) in syllables, read along a map that runs slow, then fast.
    const double rate = 48000.0;
    std::vector<float> take ((size_t) (6.0 * rate), 0.0f);
    for (size_t i = 0; i < take.size(); ++i)
    {
        const double t = (double) i / rate, inSyllable = std::fmod (t, 0.4);
        if (t < 0.2 || t > 5.8 || inSyllable > 0.32)
            continue;
        const double env = std::min ({ 1.0, inSyllable / 0.01, (0.32 - inSyllable) / 0.03 });
        double v = 0.0;
        for (int h = 1; h <= 12; ++h)
            v += std::sin (6.283185307 * 180.0 * h * t + 0.7 * h) / h;
        take[i] = (float) (0.2 * env * v);
    }
    const int hop = 480;
    std::vector<float> map (take.size() / hop + 1);
    for (size_t j = 0; j < map.size(); ++j)
        map[j] = std::max (0.0f, (float) j + 30.0f * std::sin ((float) j * 6.2831855f / (float) map.size()));
    const auto g = tvl::grainGeometry (rate);

    // The miss of each searched stretch, averaged over six grains (75 ms):
    // what is heard as early or late.
    const auto heardMiss = [&] (tvl::GrainAim aim)
    {
        std::vector<GrainPlacement> grains;
        tvl::renderAligned (take, rate, hop, map, &grains, aim);
        double total = 0.0;
        int count = 0;
        for (size_t k = 6; k < grains.size(); ++k)
        {
            double sum = 0.0;
            bool voiced = true;
            for (size_t r = k - 6; r < k; ++r)
            {
                voiced = voiced && grains[r].choice != GrainChoice::silence;
                sum += (double) (grains[r].start - grains[r].target);
                // Every grain stays within the search's reach of its target.
                EXPECT_LE (std::llabs (grains[r].start - grains[r].target), g.radius + 3 + g.radius / 2);
            }
            if (voiced)
            {
                total += std::fabs (sum / 6.0);
                ++count;
            }
        }
        return total / std::max (count, 1);
    };
    const double plain = heardMiss (tvl::GrainAim::target);
    const double balanced = heardMiss (tvl::GrainAim::balanced);
    EXPECT_GT (plain, 15.0) << "the plain aim misses by more than 0.3 ms over 75 ms";
    // A steady tone leaves the search few places to choose from (real voices,
    // whose waveform changes, leave more: the quality benchmark's renderings
    // of the true maps miss by a third less); still the misses must shrink.
    EXPECT_LT (balanced, 0.85 * plain);
}

TEST (Rendering, BalancedAimPlaysAnUntouchedPassageAsSung)
{
    // A held 120 Hz voice (8.3 ms periods) moved 3.25 ms, then left as it
    // was. The grains arrive at the unmoved passage a fraction of a period
    // off, where no splice both matches and sits on the target: from there
    // on the take must come back unchanged, not with whole periods dropped
    // and repeated around the target.
    const double rate = 48000.0;
    std::vector<float> take ((size_t) (3.0 * rate));
    for (size_t i = 0; i < take.size(); ++i)
    {
        const double t = (double) i / rate;
        double v = 0.0;
        for (int h = 1; h <= 10; ++h)
            v += std::sin (6.283185307 * 120.0 * h * t + 0.5 * h) / h;
        take[i] = (float) (0.2 * v);
    }
    const int hop = 240;
    const int moved = 200;  // frames: the first second
    std::vector<float> map (take.size() / hop + 1);
    for (size_t j = 0; j < map.size(); ++j)
        map[j] = (float) j + (j < (size_t) moved ? 0.65f : 0.0f);

    std::vector<GrainPlacement> grains;
    const auto out = tvl::renderAligned (take, rate, hop, map, &grains, tvl::GrainAim::balanced);
    const auto g = tvl::grainGeometry (rate);
    const auto home = std::find_if (grains.begin(), grains.end(),
                                    [&] (const GrainPlacement& gr) { return gr.outPos >= (std::int64_t) moved * hop; });
    ASSERT_NE (home, grains.end());
    for (auto gr = home; gr != grains.end(); ++gr)
        if (gr->outPos + g.grain <= (std::int64_t) take.size())
        {
            ASSERT_EQ (gr->start, gr->target) << "grain at " << gr->outPos;
            if (gr != home)
                ASSERT_EQ (gr->choice, GrainChoice::continuation) << "grain at " << gr->outPos;
        }
    for (size_t s = (size_t) (home->outPos + g.grain); s + (size_t) g.grain < out.size(); ++s)
        ASSERT_NEAR (out[s], take[s], 1e-6f) << s;
}

TEST (Rendering, BalancedAimReadsSilenceBeforeTheTake)
{
    // The voice sounds from the take's first sample; the map plays it 50 ms
    // later, so the first 50 ms of the output lie before the take. They must
    // be silent, and the voice must start 50 ms in, not repeat its first grain.
    const double rate = 48000.0;
    std::vector<float> take ((size_t) rate, 0.0f);
    for (size_t i = 0; i < take.size(); ++i)
        take[i] = 0.3f * std::sin (0.03f * (float) i) * std::sin (0.0011f * (float) i + 0.3f);
    const int hop = 240;
    std::vector<float> map (take.size() / hop + 1);
    for (size_t j = 0; j < map.size(); ++j)
        map[j] = (float) j - 10.0f;

    std::vector<GrainPlacement> grains;
    const auto out = tvl::renderAligned (take, rate, hop, map, &grains, tvl::GrainAim::balanced);
    ASSERT_EQ (out.size(), take.size());
    const auto rms = [&] (size_t from, size_t to)
    {
        double sum = 0.0;
        for (size_t i = from; i < to; ++i)
            sum += (double) out[i] * out[i];
        return std::sqrt (sum / (double) (to - from));
    };
    EXPECT_LT (rms (0, 1800), 0.01) << "before the take: silence (a grain the search moved may reach in a little)";
    EXPECT_GT (rms (3000, 6000), 0.05) << "the voice, from 50 ms on";
    EXPECT_LT (grains.front().start, 0) << "placements report positions on the take, before it here";

    // Aimed at the target alone, the first grain plays where the take is not.
    std::vector<float> clamped (map.size());
    for (size_t j = 0; j < map.size(); ++j)
        clamped[j] = std::max (map[j], 0.0f);
    const auto plain = tvl::renderAligned (take, rate, hop, clamped);
    double early = 0.0;
    for (size_t i = 0; i < 1800; ++i)
        early += (double) plain[i] * plain[i];
    EXPECT_GT (std::sqrt (early / 1800.0), 0.05);
}

TEST (Rendering, OtherChannelsFollowTheMixsGrains)
{
    // The channels of a take are read from the grains placed on its mix:
    // the mix itself comes back bit for bit, and a channel that is the mix
    // at half level in opposite phase comes back exactly that, wherever the
    // search moved a grain.
    const double rate = 44100.0;
    const auto take = synthetic::shiftTiming (synthetic::sing (rate, 4.0, 9), rate, 60.0);
    const int hop = tvl::analysisHop (rate);
    std::vector<float> map ((size_t) ((int) take.size() / hop + 1));
    for (size_t j = 0; j < map.size(); ++j)
        map[j] = (float) j + 6.0f * std::sin ((float) j * 0.02f);

    std::vector<GrainPlacement> grains;
    const auto mix = tvl::renderAligned (take, rate, hop, map, &grains);
    ASSERT_TRUE (std::any_of (grains.begin(), grains.end(), [] (const auto& g) { return g.choice == GrainChoice::search; }));
    EXPECT_TRUE (sameBits (tvl::renderAlongGrains (take, rate, grains), mix));

    std::vector<float> opposite (take.size());
    for (size_t i = 0; i < take.size(); ++i)
        opposite[i] = -0.5f * take[i];
    const auto other = tvl::renderAlongGrains (opposite, rate, grains);
    ASSERT_EQ (other.size(), mix.size());
    for (size_t i = 0; i < mix.size(); ++i)
        ASSERT_EQ (other[i], -0.5f * mix[i]) << i;

    // So do the balanced aim's, including grains in the silence before the take.
    std::vector<float> late (map.size());
    for (size_t j = 0; j < map.size(); ++j)
        late[j] = map[j] - 8.0f;
    std::vector<GrainPlacement> balancedGrains;
    const auto balanced = tvl::renderAligned (take, rate, hop, late, &balancedGrains, tvl::GrainAim::balanced);
    ASSERT_LT (balancedGrains.front().start, 0);
    EXPECT_TRUE (sameBits (tvl::renderAlongGrains (take, rate, balancedGrains), balanced));
}

TEST (Rendering, NearSilenceThreshold)
{
    // Continuations whose every-fourth-sample energy is at most (W/4)·1e-6,
    // i.e. an rms of 0.001, count as silent; slightly louder ones are searched.
    for (float level : { 0.00099f, 0.00101f })
    {
        SCOPED_TRACE (level);
        std::vector<float> take (48000, level);
        for (std::size_t i = 0; i < take.size(); i += 2)
            take[i] = -level;
        std::vector<float> map (101);
        for (std::size_t j = 0; j < map.size(); ++j)
            map[j] = static_cast<float> (j) + (j >= 40 ? 5.0f : 0.0f);
        std::vector<GrainPlacement> grains;
        tvl::renderAligned (take, 48000.0, 480, map, &grains);
        const auto jump = std::find_if (grains.begin() + 1, grains.end(), [] (const GrainPlacement& g) { return g.choice != GrainChoice::continuation; });
        ASSERT_NE (jump, grains.end());
        EXPECT_EQ (jump->choice, level < 0.001f ? GrainChoice::silence : GrainChoice::search);
    }
}

struct PictureFixture
{
    std::vector<float> take, guide, map;
    tvl::PictureInputs in;

    PictureFixture (std::size_t length, unsigned seed)
        : take (noise (length, seed)), map (tvl::identityTimeMap (static_cast<int> (length / 480 + 1)))
    {
        in.take = &take;
        in.takeStart = 1000;
        in.sampleRate = 48000.0;
        in.hop = 480;
        in.timeMap = &map;
    }
};

float peakEveryFourth (const std::vector<float>& x, std::int64_t from, std::int64_t to)
{
    float peak = 0.0f;
    for (std::int64_t s = from; s < to; s += 4)
        if (s >= 0 && s < static_cast<std::int64_t> (x.size()))
            peak = std::max (peak, std::fabs (x[static_cast<std::size_t> (s)]));
    return peak;
}

TEST (TakePicture, WithoutAPathShowsTheTakeTwice)
{
    PictureFixture f (96000, 4);
    const auto pic = tvl::buildPicture (f.in);
    EXPECT_EQ (pic.numPoints, 900);
    EXPECT_DOUBLE_EQ (pic.takeSeconds, 2.0);
    EXPECT_FALSE (pic.hasGuide);
    ASSERT_EQ (pic.takeEnv.size(), 900u);
    EXPECT_EQ (pic.alignedEnv, pic.takeEnv);
    EXPECT_EQ (pic.guideEnv, std::vector<float> (900, 0.0f));
    EXPECT_EQ (pic.offsetMs, std::vector<float> (900, 0.0f));
    // Column 7 spans samples 746 to 852.
    EXPECT_EQ (pic.takeEnv[7], peakEveryFourth (f.take, 746, 853));
}

TEST (TakePicture, AlignedTakeGuideAndCorrection)
{
    PictureFixture f (144000, 5);
    const auto aligned = noise (144000, 6, 0.25f);
    f.guide = noise (200000, 7);
    f.in.guideTake = &f.guide;
    f.in.guideStart = f.in.takeStart + 48000;  // the guide starts a second into the take
    f.in.aligned = &aligned;
    f.in.hasGuide = true;
    for (std::size_t j = 0; j < f.map.size(); ++j)
        f.map[j] = static_cast<float> (j) + (j < 150 ? 10.0f : -5.0f);

    const auto pic = tvl::buildPicture (f.in);
    EXPECT_TRUE (pic.hasGuide);
    for (int c = 0; c < 300; ++c)
        ASSERT_EQ (pic.guideEnv[static_cast<std::size_t> (c)], 0.0f) << c;
    EXPECT_EQ (pic.guideEnv[300], peakEveryFourth (f.guide, 0, 160));
    EXPECT_EQ (pic.guideEnv[899], peakEveryFourth (f.guide, 143840 - 48000, 144000 - 48000));
    EXPECT_EQ (pic.alignedEnv[10], peakEveryFourth (aligned, 1600, 1760));
    EXPECT_EQ (pic.takeEnv[10], peakEveryFourth (f.take, 1600, 1760));

    // Moved earlier by 10 frames = +100 ms at the start, later by 5 = -50 ms at the end.
    EXPECT_FLOAT_EQ (pic.offsetMs[0], 100.0f);
    EXPECT_FLOAT_EQ (pic.offsetMs[899], -50.0f);
}

TEST (TakePicture, ShortTakesAndMissingInputs)
{
    // 450 samples over 900 columns: every even column is empty and keeps
    // zero envelopes, yet its correction is still read from the map.
    PictureFixture f (450, 8);
    f.map = { 3.0f };
    const auto pic = tvl::buildPicture (f.in);
    for (int c = 0; c < 900; c += 2)
        ASSERT_EQ (pic.takeEnv[static_cast<std::size_t> (c)], 0.0f) << c;
    EXPECT_EQ (pic.takeEnv[1], std::fabs (f.take[0]));
    EXPECT_FLOAT_EQ (pic.offsetMs[0], 30.0f);
    EXPECT_FLOAT_EQ (pic.offsetMs[898], 30.0f);

    // A rendering, guide or map that is shorter than the take, or none at all.
    PictureFixture g (96000, 9);
    const std::vector<float> shortAligned (100, 1.0f), shortMap { 0.0f, 2.0f };
    g.in.aligned = &shortAligned;
    g.in.timeMap = &shortMap;
    const auto partial = tvl::buildPicture (g.in);
    EXPECT_EQ (partial.alignedEnv[0], 1.0f);
    EXPECT_EQ (partial.alignedEnv[1], 0.0f);
    EXPECT_FLOAT_EQ (partial.offsetMs[899], 10.0f);  // frame 199 reads the map's last frame, 1

    const auto empty = tvl::buildPicture (tvl::PictureInputs {});
    EXPECT_EQ (empty.numPoints, 900);
    EXPECT_EQ (empty.takeSeconds, 0.0);
    EXPECT_EQ (empty.offsetMs.size(), 900u);
}

} // namespace
