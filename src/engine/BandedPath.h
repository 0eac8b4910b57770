#pragma once

// The banded dynamic time warping that both alignment methods run: for every
// guide row, the take frames within a radius of a centre are costed (by the
// caller), the cheapest path through them is found with diagonal, guide and
// take steps, and walked back. Plain C++; the same costs give the same bits.

#include "engine/LargeMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

namespace tvl::banded
{

// The cost of a cell that is never reached: the largest float below 2^126,
// far enough from the float maximum that adding a cell cost cannot overflow.
constexpr float kUnreached = 8.5070586659632215e+37f;
static_assert (kUnreached == 0x1.fffffep+125f, "the float just below 2^126");

struct Settings
{
    int radius;             // take frames searched either side of the centre
    float startPenalty;     // per cell away from the centre in the first row
    float straightWeight;   // a guide or take step costs this much more than a diagonal one
    float straightCost = 0.0f;  // and this much on top, which holds even where the frames cost nothing
};

// `centre[i]` is the take frame at the middle of guide row i's band (m rows,
// n take frames). `rowCost (i, first, kLo, kHi, cells)` fills cells[k] for
// kLo <= k < kHi with the cost of take frame first + k. Returns for every
// row the mean take frame the path visits there, or `fallback[i]` where it
// visits none.
template <typename RowCost>
std::vector<float> cheapestPath (int m, int n, const std::vector<long long>& centre, const Settings& s,
                                 RowCost&& rowCost, std::vector<float> fallback)
{
    constexpr std::uint8_t kStepDiagonal = 0, kStepGuide = 1, kStepTake = 2, kStepStart = 3;
    const int radius = s.radius;
    const int cells = 2 * radius + 1;
    const auto rows = static_cast<std::size_t> (m);

    // Only the previous row of costs is needed going forward; the steps are
    // kept for every row for the walk back.
    std::vector<float> prevCost (static_cast<std::size_t> (cells), kUnreached);
    std::vector<float> cost (static_cast<std::size_t> (cells), kUnreached);
    std::vector<float> cellCost (static_cast<std::size_t> (cells));
    std::vector<std::uint8_t> steps;
    reserveLarge (steps, rows * static_cast<std::size_t> (cells));
    steps.assign (rows * static_cast<std::size_t> (cells), kStepDiagonal);

    for (int i = 0; i < m; ++i)
    {
        const long long first = centre[static_cast<std::size_t> (i)] - radius;
        // Cells whose take frame lies inside the take.
        const int kLo = static_cast<int> (std::clamp<long long> (-first, 0, cells));
        const int kHi = static_cast<int> (std::clamp<long long> (n - first, 0, cells));

        rowCost (i, first, kLo, kHi, cellCost.data());

        std::uint8_t* rowSteps = steps.data() + static_cast<std::size_t> (i) * static_cast<std::size_t> (cells);
        std::fill (cost.begin(), cost.end(), kUnreached);

        if (i == 0)
        {
            for (int k = kLo; k < kHi; ++k)
            {
                cost[static_cast<std::size_t> (k)] = cellCost[static_cast<std::size_t> (k)]
                                                     + s.startPenalty * static_cast<float> (std::abs (k - radius));
                rowSteps[k] = kStepStart;
            }
        }
        else
        {
            const long long shift = centre[static_cast<std::size_t> (i)] - centre[static_cast<std::size_t> (i - 1)];
            for (int k = kLo; k < kHi; ++k)
            {
                const float d = cellCost[static_cast<std::size_t> (k)];
                float best = kUnreached;
                std::uint8_t step = kStepDiagonal;

                const long long diag = k + shift - 1;
                if (diag >= 0 && diag < cells)
                    best = std::min (prevCost[static_cast<std::size_t> (diag)] + d, kUnreached);

                const long long same = k + shift;
                if (same >= 0 && same < cells)
                {
                    const float candidate = prevCost[static_cast<std::size_t> (same)] + s.straightWeight * d + s.straightCost;
                    if (best > candidate)
                    {
                        best = candidate;
                        step = kStepGuide;
                    }
                }

                if (k > 0)
                {
                    const float candidate = cost[static_cast<std::size_t> (k - 1)] + s.straightWeight * d + s.straightCost;
                    if (best > candidate)
                    {
                        best = candidate;
                        step = kStepTake;
                    }
                }

                cost[static_cast<std::size_t> (k)] = best;
                rowSteps[k] = step;
            }
        }
        std::swap (cost, prevCost);
    }

    // prevCost now holds the last row.
    int endCell = radius;
    float endCost = kUnreached;
    for (int k = 0; k < cells; ++k)
    {
        if (prevCost[static_cast<std::size_t> (k)] < endCost)
        {
            endCost = prevCost[static_cast<std::size_t> (k)];
            endCell = k;
        }
    }

    std::vector<float> sum (rows, 0.0f);
    std::vector<float> count (rows, 0.0f);
    {
        int i = m - 1;
        long long k = endCell;
        while (i >= 0 && k >= 0 && k < cells)
        {
            const long long j = centre[static_cast<std::size_t> (i)] - radius + k;
            sum[static_cast<std::size_t> (i)] += static_cast<float> (j);
            count[static_cast<std::size_t> (i)] += 1.0f;

            const std::uint8_t step = steps[static_cast<std::size_t> (i) * static_cast<std::size_t> (cells) + static_cast<std::size_t> (k)];
            if (step == kStepStart)
                break;
            if (step == kStepTake)
            {
                --k;
                continue;
            }
            const long long next = (step == kStepDiagonal) ? j - 1 : j;
            --i;
            if (i >= 0)
                k = next - (centre[static_cast<std::size_t> (i)] - radius);
        }
    }

    for (std::size_t i = 0; i < rows; ++i)
        if (count[i] > 0.0f)
            fallback[i] = sum[i] / count[i];
    return fallback;
}

} // namespace tvl::banded
