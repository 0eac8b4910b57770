#pragma once

// One take aligned to one guide: the path search, the tightness blend and the
// rendering, as the plug-in's worker and the offline aligner both run them.
// Plain C++ over vectors; the same inputs give the same bits.

#include "engine/Analysis.h"

#include <cstdint>
#include <vector>

namespace tvl
{

struct TakeView
{
    const std::vector<float>* samples = nullptr;   // mono
    double sampleRate = 48000.0;
    std::int64_t start = 0;                        // timeline sample of the first sample
    const Analysis* analysis = nullptr;
};

struct AlignedTake
{
    bool searched = false;          // a usable guide was matched
    std::vector<float> timeMap;     // one take position per take frame
    bool rendered = false;          // a rendering was made (a match at a tightness above 0)
    std::vector<float> samples;     // the rendering: as many samples as the take, starting where it does
};

// Whether a guide can be matched to a take: same rate and frame hop.
bool canMatch (const TakeView& take, const TakeView& guide);

// `guide` may be null (nothing to follow): the map is then the identity and
// nothing is rendered.
AlignedTake alignTake (const TakeView& take, const TakeView* guide, float tightnessPercent);

} // namespace tvl
