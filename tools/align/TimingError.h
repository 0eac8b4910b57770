#pragma once

// An aligner-independent measure of how far a take's timing is from a guide:
// onsets (a rise of the 10 ms level out of a pause) are found in both, and
// every guide onset is paired with the nearest take onset.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace timing
{

// Onset times in seconds.
inline std::vector<double> findOnsets (const std::vector<float>& x, double rate)
{
    const auto hop = std::max<std::size_t> (1, (std::size_t) std::lround (rate * 0.01));
    std::vector<double> levelDb;
    for (std::size_t s = 0; s + hop <= x.size(); s += hop)
    {
        double e = 0.0;
        for (std::size_t i = 0; i < hop; ++i)
            e += (double) x[s + i] * (double) x[s + i];
        levelDb.push_back (10.0 * std::log10 (e / (double) hop + 1e-12));
    }
    if (levelDb.empty())
        return {};

    const double threshold = *std::max_element (levelDb.begin(), levelDb.end()) - 30.0;
    std::vector<double> onsets;
    int quietFrames = 3;  // the start of the file counts as a pause
    for (std::size_t f = 0; f < levelDb.size(); ++f)
    {
        if (levelDb[f] < threshold)
        {
            ++quietFrames;
            continue;
        }
        if (quietFrames >= 3)
            onsets.push_back ((double) (f * hop) / rate);
        quietFrames = 0;
    }
    return onsets;
}

struct Error
{
    double meanMs = 0.0;  // mean distance from each guide onset to the nearest take onset
    int pairs = 0;
};

// Onsets further apart than `maxMs` are not paired (a syllable with no partner).
inline Error onsetError (const std::vector<double>& guide, const std::vector<double>& take, double maxMs = 250.0)
{
    Error e;
    double sum = 0.0;
    for (double g : guide)
    {
        double best = 1e9;
        for (double t : take)
            best = std::min (best, std::abs (t - g) * 1000.0);
        if (best <= maxMs)
        {
            sum += best;
            ++e.pairs;
        }
    }
    e.meanMs = e.pairs > 0 ? sum / e.pairs : 0.0;
    return e;
}

} // namespace timing
