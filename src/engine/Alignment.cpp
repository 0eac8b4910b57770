#include "engine/Alignment.h"

#include "engine/AlignmentPath.h"
#include "engine/Rendering.h"

#include <cmath>

namespace tvl
{

AlignedTake alignPrecise (const TakeView& take, const TakeView& guide, float tightnessPercent);

bool canMatch (const TakeView& take, const TakeView& guide, Method method)
{
    const bool classicMatches = take.analysis != nullptr && guide.analysis != nullptr
                                && std::abs (guide.sampleRate - take.sampleRate) < 1.0
                                && guide.analysis->hop == take.analysis->hop;
    if (method == Method::classic)
        return classicMatches;
    return classicMatches && take.precise != nullptr && guide.precise != nullptr && take.precise->valid
           && guide.precise->valid && take.precise->hop == guide.precise->hop;
}

AlignedTake alignTake (const TakeView& take, const TakeView* guide, float tightnessPercent, Method method)
{
    AlignedTake result;
    const auto& analysis = *take.analysis;
    result.hop = analysis.hop;

    result.searched = guide != nullptr && canMatch (take, *guide, method);
    if (! result.searched)
    {
        result.timeMap = identityTimeMap (analysis.numFrames);
        return result;
    }

    if (method == Method::precise)
        return alignPrecise (take, *guide, tightnessPercent);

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
