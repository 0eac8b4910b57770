#include "engine/AlignmentPath.h"

#include "engine/BandedPath.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace tvl
{
namespace
{

constexpr float kStartPenalty = 0.02f;  // per cell away from the timeline position in the first row
constexpr float kStraightWeight = 1.2f; // a guide or take step costs more than a diagonal one
constexpr int kSmoothRadius = 3;
constexpr float kMinSlope = 0.25f;
constexpr float kMaxSlope = 4.0f;
constexpr float kFadeFrames = 25.0f;

// Rows that the features actually hold; a record whose vector is shorter
// than its frame count is searched only where it has values.
int usableFrames (const Analysis& a)
{
    const auto rows = static_cast<long long> (a.features.size() / kNumFeatures);
    return static_cast<int> (std::max (0LL, std::min<long long> (a.numFrames, rows)));
}

std::vector<float> timelinePath (int rows, float offsetFrames)
{
    std::vector<float> path (static_cast<std::size_t> (rows));
    for (int i = 0; i < rows; ++i)
        path[static_cast<std::size_t> (i)] = static_cast<float> (i) + offsetFrames;
    return path;
}

} // namespace

float startOffsetFrames (std::int64_t guideStart, std::int64_t takeStart, int hop)
{
    return static_cast<float> (guideStart - takeStart) / static_cast<float> (hop);
}

std::vector<float> identityTimeMap (int takeFrames)
{
    std::vector<float> map (static_cast<std::size_t> (std::max (takeFrames, 0)));
    for (std::size_t j = 0; j < map.size(); ++j)
        map[j] = static_cast<float> (j);
    return map;
}

std::vector<float> searchGuidePath (const Analysis& guide, const Analysis& take, float offsetFrames)
{
    if (usableFrames (guide) <= 1 || usableFrames (take) <= 1)
        return timelinePath (usableFrames (guide), offsetFrames);

    std::vector<float> path = matchGuideFrames (guide, take, offsetFrames);
    smoothGuidePath (path);
    return path;
}

std::vector<float> matchGuideFrames (const Analysis& guide, const Analysis& take, float offsetFrames)
{
    const int m = usableFrames (guide);
    const int n = usableFrames (take);
    if (m <= 1 || n <= 1)
        return timelinePath (m, offsetFrames);

    // Beyond this the band centres would not fit an integer; such a take lies
    // nowhere near its guide anyway, so it keeps its timeline position.
    if (! (std::fabs (offsetFrames) < 1.0e18f))
        return timelinePath (m, offsetFrames);

    const auto rows = static_cast<std::size_t> (m);

    // Band centre of every guide row: the take frame at the same timeline position.
    std::vector<long long> centre (rows);
    for (int i = 0; i < m; ++i)
        centre[static_cast<std::size_t> (i)] = std::lroundf (static_cast<float> (i) + offsetFrames);

    // The take's features by column, so the cells of one row read consecutive
    // take frames and their costs can be computed side by side.
    std::vector<float> takeByColumn (static_cast<std::size_t> (n) * kNumFeatures);
    for (int j = 0; j < n; ++j)
        for (int f = 0; f < kNumFeatures; ++f)
            takeByColumn[static_cast<std::size_t> (f) * static_cast<std::size_t> (n) + static_cast<std::size_t> (j)]
                = take.features[static_cast<std::size_t> (j) * kNumFeatures + static_cast<std::size_t> (f)];

    const auto costRow = [&] (int i, long long first, int kLo, int kHi, float* cellCost)
    {
        const float* g = guide.features.data() + static_cast<std::size_t> (i) * kNumFeatures;
        std::fill (cellCost, cellCost + kBandCells, 0.0f);
        for (int f = 0; f < kNumFeatures; ++f)
        {
            const float gf = g[f];
            const float* t = takeByColumn.data() + static_cast<std::size_t> (f) * static_cast<std::size_t> (n);
            for (int k = kLo; k < kHi; ++k)
            {
                const float diff = gf - t[first + k];
                cellCost[k] += diff * diff;
            }
        }
        for (int k = kLo; k < kHi; ++k)
            cellCost[k] = std::sqrt (cellCost[k]);
    };

    return banded::cheapestPath (m, n, centre, { kBandRadius, kStartPenalty, kStraightWeight }, costRow,
                                 timelinePath (m, offsetFrames));
}

void smoothGuidePath (std::vector<float>& guidePath)
{
    const std::vector<float> raw = guidePath;
    const int m = static_cast<int> (raw.size());
    const std::size_t rows = raw.size();
    std::vector<float>& path = guidePath;
    for (int i = 0; i < m; ++i)
    {
        const int lo = std::max (i - kSmoothRadius, 0);
        const int hi = std::min (i + kSmoothRadius, m - 1);
        double total = 0.0;
        for (int r = lo; r <= hi; ++r)
            total += raw[static_cast<std::size_t> (r)];
        path[static_cast<std::size_t> (i)] = static_cast<float> (total / (hi - lo + 1));
    }

    for (std::size_t i = 1; i < rows; ++i)
    {
        const float prev = path[i - 1];
        if (prev + kMinSlope > path[i])
            path[i] = prev + kMinSlope;
        else if (path[i] > prev + kMaxSlope)
            path[i] = prev + kMaxSlope;
    }
}

std::vector<float> applyTightness (const std::vector<float>& guidePath, int takeFrames,
                                   float offsetFrames, float tightnessPercent)
{
    std::vector<float> map = identityTimeMap (takeFrames);
    const auto m = static_cast<long long> (guidePath.size());
    if (m == 0 || takeFrames <= 0)
        return map;

    const float t = tightnessPercent * 0.01f;
    const float lastRow = static_cast<float> (m - 1);
    const float lastFrame = static_cast<float> (takeFrames - 1);

    for (int j = 0; j < takeFrames; ++j)
    {
        const float fj = static_cast<float> (j);
        const float u = fj - offsetFrames;
        if (! (u >= 0.0f && u <= lastRow))  // outside the guide, or an offset that is not a number
            continue;

        const auto i0 = static_cast<long long> (u);
        const long long i1 = std::min (i0 + 1, m - 1);
        const float p0 = guidePath[static_cast<std::size_t> (i0)];
        const float p1 = guidePath[static_cast<std::size_t> (i1)];
        const float v = p0 + (u - static_cast<float> (i0)) * (p1 - p0);

        // Full correction only 25 frames inside the guide's ends.
        const float w = std::min (std::min (u, lastRow - u) / kFadeFrames, 1.0f) * t;

        const float moved = fj + (v - fj) * w;
        map[static_cast<std::size_t> (j)] = moved < 0.0f ? 0.0f : std::min (moved, lastFrame);
    }
    return map;
}

} // namespace tvl
