#include "engine/Alignment.h"

#include "engine/AlignmentPath.h"
#include "engine/Rendering.h"

#include <algorithm>
#include <cmath>

namespace tvl
{
namespace
{
constexpr double kUntouchedSeconds = 0.0015;
} // namespace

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

AlignedTake alignTake (const TakeView& take, const TakeView* guide, float tightnessPercent, Method method,
                       std::vector<GrainPlacement>* grains, const PitchSettings& pitch)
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

    // Each method matches on its own frames; the blend and the rendering are shared.
    const bool precise = method == Method::precise;
    const int hop = precise ? take.precise->hop : analysis.hop;
    const int frames = precise ? take.precise->numFrames : analysis.numFrames;
    const float o = startOffsetFrames (guide->start, take.start, hop);
    const auto guidePath = precise ? searchPrecisePath (*guide->precise, *take.precise, o)
                                   : searchGuidePath (*guide->analysis, analysis, o);
    result.hop = hop;
    // The precise rendering may read up to a grain of silence beyond the
    // take's ends; the map it returns stays on the take. Corrections within
    // the rendering's own error are left unmade: it could only make them by
    // splicing elsewhere, which costs more than it gains. Along a perfect map
    // the balanced rendering plays 0.8 - 1.4 ms off (median), so a take
    // already within 1.5 ms plays as it was sung; with 1 ms, the continuation
    // tolerance, a tight take's 1 - 2 ms of jitter was spliced into 0.25 ms
    // more at the 90th percentile.
    const auto geometry = grainGeometry (take.sampleRate);
    const float reach = precise ? std::ceil (static_cast<float> (geometry.grain) / static_cast<float> (hop)) : 0.0f;
    const float untouched = static_cast<float> (kUntouchedSeconds * take.sampleRate) / static_cast<float> (hop);
    result.timeMap = precise ? applyPreciseTightness (guidePath, frames, o, tightnessPercent, reach, untouched)
                             : applyTightness (guidePath, frames, o, tightnessPercent);

    if (tightnessPercent * 0.01f > 0.0f || pitch.active())
    {
        result.rendered = true;
        // Precise timing would be lost again to grains that each miss by up to
        // half a pitch period; the balanced aim makes those misses up.
        result.samples = renderAligned (*take.samples, take.sampleRate, hop, result.timeMap, grains,
                                        precise ? GrainAim::balanced : GrainAim::target);
    }
    if (pitch.active())
    {
        PitchTrack takeTrack, guideTrack;
        const auto& takePitch = take.pitch != nullptr ? *take.pitch : (takeTrack = analysePitch (*take.samples, take.sampleRate));
        const auto& guidePitch = guide->pitch != nullptr ? *guide->pitch : (guideTrack = analysePitch (*guide->samples, take.sampleRate));
        result.pitchMap = buildPitchMap (takePitch, guidePitch, result.timeMap, guidePath, hop, pitch);
        result.pitchPlan = planPitchShift (result.pitchMap, (std::int64_t) result.samples.size(), take.sampleRate);
        applyPitchShift (result.samples, result.pitchPlan);
    }
    result.guidePath = guidePath;
    if (precise)
        for (auto& v : result.timeMap)
            v = std::clamp (v, 0.0f, static_cast<float> (std::max (frames - 1, 0)));
    return result;
}

} // namespace tvl
