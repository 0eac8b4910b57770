#include "engine/PreciseAnalysis.h"

#include <algorithm>
#include <cmath>

namespace tvl
{

int preciseHop (double sampleRate)
{
    return std::max (32, static_cast<int> (std::lround (sampleRate * 0.005)));
}

PreciseAnalysis analysePrecise (const float* samples, std::size_t numSamples, double sampleRate)
{
    PreciseAnalysis a;
    a.hop = preciseHop (sampleRate);
    a.numFrames = static_cast<int> (numSamples / static_cast<std::size_t> (a.hop)) + 1;
    a.valid = samples != nullptr && numSamples > 0 && sampleRate > 0.0;
    return a;
}

} // namespace tvl
