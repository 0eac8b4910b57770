#include "engine/AlignmentPath.h"
#include "engine/Rendering.h"

#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{

using tvl::kNumFeatures;

// A feature record built row by row; the search only reads frames and values.
tvl::Analysis features (int frames, const std::function<float (int frame, int column)>& value)
{
    tvl::Analysis a;
    a.numFrames = frames;
    a.valid = true;
    a.features.resize (static_cast<std::size_t> (frames) * kNumFeatures);
    for (int f = 0; f < frames; ++f)
        for (int c = 0; c < kNumFeatures; ++c)
            a.features[static_cast<std::size_t> (f) * kNumFeatures + static_cast<std::size_t> (c)] = value (f, c);
    return a;
}

// Distinct pseudo-random values per (seed, frame, column).
float randomValue (unsigned seed, int frame, int column)
{
    std::uint32_t h = seed * 2654435761u ^ static_cast<std::uint32_t> (frame) * 40503u ^ static_cast<std::uint32_t> (column) * 977u;
    h ^= h >> 15;
    h *= 2246822519u;
    h ^= h >> 13;
    h *= 3266489917u;
    h ^= h >> 16;
    return static_cast<float> (h % 20001) / 10000.0f - 1.0f;
}

// A guide of random frames and a take whose frame j is guide frame j - delay.
struct ShiftedPair
{
    tvl::Analysis guide, take;
};

ShiftedPair shiftedPair (int guideFrames, int takeFrames, int delay)
{
    ShiftedPair p;
    p.guide = features (guideFrames, [] (int f, int c) { return randomValue (1, f, c); });
    p.take = features (takeFrames, [delay, guideFrames] (int j, int c) {
        const int i = j - delay;
        return i >= 0 && i < guideFrames ? randomValue (1, i, c) : randomValue (2, j, c);
    });
    return p;
}

TEST (AlignmentPath, StartOffsetInFrames)
{
    EXPECT_EQ (tvl::startOffsetFrames (0, 96000, 480), -200.0f);
    EXPECT_EQ (tvl::startOffsetFrames (96000, 0, 480), 200.0f);
    EXPECT_EQ (tvl::startOffsetFrames (100, 0, 441), 100.0f / 441.0f);
}

TEST (AlignmentPath, SingleFrameGuideOrTakeKeepsTheTimelinePosition)
{
    struct Case
    {
        int guideFrames, takeFrames;
        float offset;
    };
    const Case cases[] = { { 1, 50, 3.5f }, { 40, 1, 2.5f }, { 1, 1, -7.0f }, { 30, 0, 1.0f }, { 0, 30, 1.0f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << c.guideFrames << " x " << c.takeFrames);
        const auto guide = features (c.guideFrames, [] (int f, int col) { return randomValue (3, f, col); });
        const auto take = features (c.takeFrames, [] (int f, int col) { return randomValue (4, f, col); });
        const auto path = tvl::searchGuidePath (guide, take, c.offset);
        ASSERT_EQ (path.size(), static_cast<std::size_t> (c.guideFrames));
        // No smoothing: the shortened windows at the ends would move these.
        for (int i = 0; i < c.guideFrames; ++i)
            EXPECT_EQ (path[static_cast<std::size_t> (i)], static_cast<float> (i) + c.offset);
    }
}

TEST (AlignmentPath, FindsADelayedTakeWithinTheBand)
{
    struct Case
    {
        int delay;
        float offset;
    };
    // Delays relative to the band centre from -55 to +60 frames.
    const Case cases[] = { { 0, 0.0f }, { 12, 0.0f }, { 60, 0.0f }, { 45, 100.0f }, { -25, -10.0f }, { 30, 30.4f } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "delay " << c.delay << " offset " << c.offset);
        const auto pair = shiftedPair (300, 420, c.delay);
        const auto raw = tvl::matchGuideFrames (pair.guide, pair.take, c.offset);
        ASSERT_EQ (raw.size(), 300u);
        const int first = std::max (0, -c.delay) + 2;
        for (int i = first; i < 300; ++i)
            ASSERT_EQ (raw[static_cast<std::size_t> (i)], static_cast<float> (i + c.delay)) << "row " << i;

        // Rows before the take's start are held to a slope of 0.25 and catch
        // up with the match within a few dozen rows.
        const auto path = tvl::searchGuidePath (pair.guide, pair.take, c.offset);
        for (int i = first + 3 + (c.delay < 0 ? 40 : 0); i < 297; ++i)
            ASSERT_FLOAT_EQ (path[static_cast<std::size_t> (i)], static_cast<float> (i + c.delay)) << "row " << i;
    }
}

TEST (AlignmentPath, GuideRunningPastTheTakeEndsOnItsTimelinePosition)
{
    // Rows 260 and later have no take frame in their band: the walk starts at
    // the middle cell of the last row and moves diagonally until it meets
    // reachable cells.
    const auto pair = shiftedPair (300, 200, 5);
    const auto raw = tvl::matchGuideFrames (pair.guide, pair.take, 0.0f);
    ASSERT_EQ (raw.size(), 300u);
    for (int i = 200; i < 300; ++i)
        EXPECT_EQ (raw[static_cast<std::size_t> (i)], static_cast<float> (i)) << "row " << i;
    for (int i = 2; i < 190; ++i)
        EXPECT_EQ (raw[static_cast<std::size_t> (i)], static_cast<float> (i + 5)) << "row " << i;
}

TEST (AlignmentPath, TakeStartingFarAfterItsGuideReachesNoCell)
{
    // o = -200: row i centres on take frame i - 200, so the first row holds no
    // take frame and no cell of any row can be reached from it. Every row
    // keeps its rounded timeline position, even for a take that is 3 frames
    // late against the guide.
    const int late = 3;
    const auto guide = features (500, [] (int f, int c) { return randomValue (5, f, c); });
    const auto take = features (250, [late] (int j, int c) { return randomValue (5, j + 200 - late, c); });
    const auto raw = tvl::matchGuideFrames (guide, take, -200.0f);
    ASSERT_EQ (raw.size(), 500u);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ (raw[static_cast<std::size_t> (i)], static_cast<float> (i - 200)) << "row " << i;

    const auto map = tvl::applyTightness (tvl::searchGuidePath (guide, take, -200.0f), 250, -200.0f, 100.0f);
    ASSERT_EQ (map.size(), 250u);
    for (int j = 0; j < 250; ++j)
        EXPECT_NEAR (map[static_cast<std::size_t> (j)], static_cast<float> (j), 0.1f) << "frame " << j;
}

TEST (AlignmentPath, TiesKeepTheDiagonalAndTheLowestEndCell)
{
    // Equal features make every cell cost 0, so only the start penalty and
    // the tie rules shape the path. Row i is free from cell 60 - i on, so the
    // end cell is the lowest such cell; below row 61 the diagonal and the
    // guide step tie and the diagonal is kept; above it the path climbs by
    // guide steps along take frame 100.
    const auto flat = [] (int, int) { return 0.25f; };
    const auto take = features (300, flat);

    const auto three = tvl::matchGuideFrames (features (3, flat), take, 100.0f);
    EXPECT_EQ (three, (std::vector<float> { 100.0f, 100.0f, 100.0f }));

    const auto raw = tvl::matchGuideFrames (features (80, flat), take, 100.0f);
    ASSERT_EQ (raw.size(), 80u);
    for (int i = 0; i < 80; ++i)
        EXPECT_EQ (raw[static_cast<std::size_t> (i)], static_cast<float> (i <= 60 ? 100 : 100 + i - 60)) << "row " << i;
}

TEST (AlignmentPath, ATakeFrameSungTwiceIsAveragedIntoItsGuideRow)
{
    // Take frames 50 and 51 both hold guide frame 50: the path crosses row
    // 50 by a take step and the row gets the mean of the two.
    const auto guide = features (120, [] (int f, int c) { return randomValue (9, f, c); });
    const auto take = features (121, [] (int j, int c) { return randomValue (9, j <= 50 ? j : j - 1, c); });
    const auto raw = tvl::matchGuideFrames (guide, take, 0.0f);
    EXPECT_EQ (raw[49], 49.0f);
    EXPECT_EQ (raw[50], 50.5f);
    EXPECT_EQ (raw[51], 52.0f);
}

TEST (AlignmentPath, SmoothingAndSlopeLimit)
{
    // A standing path is made to advance by 0.25 per row.
    std::vector<float> standing (20, 10.0f);
    tvl::smoothGuidePath (standing);
    for (std::size_t i = 0; i < standing.size(); ++i)
        EXPECT_EQ (standing[i], 10.0f + 0.25f * static_cast<float> (i));

    // A step of 100 is spread over seven rows, then held to 4 per row.
    std::vector<float> jump (30, 0.0f);
    std::fill (jump.begin() + 15, jump.end(), 100.0f);
    auto smoothed = jump;
    tvl::smoothGuidePath (smoothed);
    EXPECT_FLOAT_EQ (smoothed[11], 2.75f);                // still standing, pushed on by 0.25 per row
    EXPECT_FLOAT_EQ (smoothed[12], smoothed[11] + 4.0f);  // window 9..15 holds one row at 100
    EXPECT_FLOAT_EQ (smoothed[13], smoothed[12] + 4.0f);
    EXPECT_FLOAT_EQ (smoothed[29], 2.75f + 18 * 4.0f);  // has not caught up yet

    // Unrelated guide and take: whatever the path, every step lies in [0.25, 4].
    const auto guide = features (400, [] (int f, int c) { return randomValue (7, f, c); });
    const auto take = features (400, [] (int f, int c) { return randomValue (8, f, c); });
    const auto path = tvl::searchGuidePath (guide, take, 0.0f);
    for (std::size_t i = 1; i < path.size(); ++i)
    {
        EXPECT_GE (path[i] - path[i - 1], 0.25f - 1e-4f) << "row " << i;
        EXPECT_LE (path[i] - path[i - 1], 4.0f + 1e-4f) << "row " << i;
    }
}

TEST (AlignmentPath, ShortFeatureVectorsAreReadOnlyWhereTheyHoldValues)
{
    auto pair = shiftedPair (100, 100, 4);
    pair.take.features.resize (50 * kNumFeatures);
    pair.guide.features.resize (1 * kNumFeatures + 3);
    EXPECT_EQ (tvl::searchGuidePath (pair.guide, pair.take, 0.0f).size(), 1u);
    pair.guide.features.resize (100 * kNumFeatures);
    EXPECT_EQ (tvl::searchGuidePath (pair.guide, pair.take, 0.0f).size(), 100u);
}

TEST (Tightness, BlendsThePathWithTheTimeline)
{
    std::vector<float> ahead (200);  // take position = guide frame + 10
    for (std::size_t i = 0; i < ahead.size(); ++i)
        ahead[i] = static_cast<float> (i) + 10.0f;

    struct Case
    {
        float tightness, offset;
        int frame;
        float expected;
    };
    const Case cases[] = {
        { 100.0f, 0.0f, 100, 110.0f },          // full correction inside the guide
        { 50.0f, 0.0f, 100, 105.0f },
        { 0.0f, 0.0f, 100, 100.0f },
        { 100.0f, 0.0f, 0, 0.0f },              // fades in over the first 25 guide frames
        { 100.0f, 0.0f, 5, 7.0f },
        { 100.0f, 0.0f, 25, 35.0f },
        { 100.0f, 0.0f, 190, 193.6f },          // and out over the last 25
        { 100.0f, 0.0f, 199, 199.0f },
        { 100.0f, 0.0f, 250, 250.0f },          // beyond the guide: no correction
        { 100.0f, 20.0f, 10, 10.0f },           // before the guide's first frame
        { 100.0f, 20.0f, 120, 110.0f },
        { 100.0f, 20.5f, 120, 109.5f },         // between guide frames: interpolated
        { 100.0f, 0.0f, 295, 295.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "tightness " << c.tightness << " offset " << c.offset << " frame " << c.frame);
        const auto map = tvl::applyTightness (ahead, 300, c.offset, c.tightness);
        ASSERT_EQ (map.size(), 300u);
        EXPECT_NEAR (map[static_cast<std::size_t> (c.frame)], c.expected, 1e-4f);
    }

    const auto none = tvl::applyTightness (ahead, 300, 0.0f, 0.0f);
    EXPECT_EQ (none, tvl::identityTimeMap (300));
}

TEST (Tightness, KeepsTheMapInsideTheTake)
{
    std::vector<float> far (200), behind (200);
    for (std::size_t i = 0; i < far.size(); ++i)
    {
        far[i] = static_cast<float> (i) + 200.0f;
        behind[i] = static_cast<float> (i) - 50.0f;
    }
    const auto high = tvl::applyTightness (far, 210, 0.0f, 100.0f);
    EXPECT_EQ (high[100], 209.0f);
    const auto low = tvl::applyTightness (behind, 210, 0.0f, 100.0f);
    EXPECT_EQ (low[30], 0.0f);

    EXPECT_EQ (tvl::applyTightness ({}, 5, 0.0f, 100.0f), tvl::identityTimeMap (5));
    EXPECT_TRUE (tvl::applyTightness (far, 0, 0.0f, 100.0f).empty());
    EXPECT_EQ (tvl::applyTightness (far, 5, std::nanf (""), 100.0f), tvl::identityTimeMap (5));
}

// A double that sings the guide's phrase with each syllable moved in time
// gets a map that moves it back: at the guide's syllable the map plays the
// take's copy of it.
TEST (AlignmentEndToEnd, UndoesTheShiftOfASyntheticVocal)
{
    constexpr double rate = 48000.0;
    constexpr double seconds = 12.0;
    // The phrase keeps clear of the first and last quarter second, where the
    // check below does not look.
    synthetic::Style style;
    style.lead = 0.3;
    style.tail = 0.4;
    const auto syllables = synthetic::phrase (seconds, 11, style);
    ASSERT_GT (syllables.size(), 15u);

    const struct
    {
        const char* name;
        std::vector<double> shifts;
    } cases[] = { { "120 ms late throughout", std::vector<double> (syllables.size(), 0.12) },
                  { "each syllable off by up to 90 ms", synthetic::jitter (syllables.size(), 0.09, 12) } };

    const auto guideAudio = synthetic::render (syllables, {}, seconds, rate);
    const auto guide = tvl::analyseTake (guideAudio, rate);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        synthetic::Performance dbl;  // its own breath noise under the moved syllables
        dbl.shifts = c.shifts;
        dbl.noiseSeed = 2;
        const auto takeAudio = synthetic::render (syllables, dbl, seconds, rate);
        const auto take = tvl::analyseTake (takeAudio, rate);
        const auto path = tvl::searchGuidePath (guide, take, 0.0f);
        const auto map = tvl::applyTightness (path, take.numFrames, 0.0f, 100.0f);

        // Inside every syllable, away from its edges, the map should read the
        // take where the syllable landed.
        int checked = 0, close = 0;
        double residual = 0.0, before = 0.0;
        for (std::size_t k = 0; k < syllables.size(); ++k)
        {
            const auto& s = syllables[k];
            const int from = static_cast<int> (std::ceil ((s.onset + 0.03) * 100.0));
            const int to = static_cast<int> ((s.onset + s.duration - 0.03) * 100.0);
            for (int j = from; j <= to; ++j)
            {
                if (j < 25 || j > take.numFrames - 26)
                    continue;
                const double wanted = j + c.shifts[k] * 100.0;
                const double error = std::fabs (map[static_cast<std::size_t> (j)] - wanted);
                ++checked;
                close += error <= 2.0 ? 1 : 0;
                residual += error;
                before += std::fabs (c.shifts[k] * 100.0);
            }
        }
        ASSERT_GT (checked, 300);
        EXPECT_GE (static_cast<double> (close) / checked, 0.9) << close << " of " << checked;
        EXPECT_LT (residual, 0.2 * before) << "mean error " << residual / checked << " frames";

        // The rendering follows the guide's loudness far better than the take did.
        const auto rendered = tvl::renderAligned (takeAudio, rate, take.hop, map);
        auto envelopeMatch = [&guideAudio] (const std::vector<float>& x) {
            double num = 0.0, ga = 0.0, xa = 0.0;
            for (std::size_t f = 0; f + 480 <= x.size(); f += 480)
            {
                double eg = 0.0, ex = 0.0;
                for (std::size_t i = f; i < f + 480; ++i)
                {
                    eg += static_cast<double> (guideAudio[i]) * guideAudio[i];
                    ex += static_cast<double> (x[i]) * x[i];
                }
                num += std::sqrt (eg * ex);
                ga += eg;
                xa += ex;
            }
            return num / std::sqrt (ga * xa);
        };
        const double original = envelopeMatch (takeAudio);
        const double aligned = envelopeMatch (rendered);
        EXPECT_GT (aligned, 0.95);
        EXPECT_GT (aligned - original, 0.1) << "original " << original << ", aligned " << aligned;
    }
}

} // namespace
