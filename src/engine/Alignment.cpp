#include "engine/Alignment.h"

#include "engine/AlignmentPath.h"
#include "engine/Rendering.h"

#include <cmath>

namespace tvl
{

bool canMatch (const TakeView& take, const TakeView& guide)
{
    return take.analysis != nullptr && guide.analysis != nullptr
           && std::abs (guide.sampleRate - take.sampleRate) < 1.0
           && guide.analysis->hop == take.analysis->hop;
}

AlignedTake alignTake (const TakeView& take, const TakeView* guide, float tightnessPercent)
{
    AlignedTake result;
    const auto& analysis = *take.analysis;

    result.searched = guide != nullptr && canMatch (take, *guide);
    if (! result.searched)
    {
        result.timeMap = identityTimeMap (analysis.numFrames);
        return result;
    }

    const float o = startOffsetFrames (guide->start, take.start, analysis.hop);
    const auto guidePath = searchGuidePath (*guide->analysis, analysis, o);
    result.timeMap = applyTightness (guidePath, analysis.numFrames, o, tightnessPercent);

    if (tightnessPercent * 0.01f > 0.0f)
    {
        result.rendered = true;
        result.samples = renderAligned (*take.samples, take.sampleRate, analysis.hop, result.timeMap);
    }
    return result;
}

} // namespace tvl
