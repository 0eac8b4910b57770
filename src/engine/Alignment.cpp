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
constexpr double kEndFadeSeconds = 0.01;
// A sound reads as voice until it fades into the take's quiet; its last
// part, a release or the room's ring, goes on about this much longer.
constexpr double kReleaseSeconds = 0.05;
constexpr double kPi = 3.14159265358979323846;
} // namespace

std::vector<float> renderingSource (const std::vector<float>& channel, double sampleRate, const RenderingEnds& ends)
{
    std::vector<float> source (std::max (ends.length, channel.size()), 0.0f);
    std::copy (channel.begin(), channel.end(), source.begin());
    const auto fade = std::min<std::size_t> (static_cast<std::size_t> (std::lround (kEndFadeSeconds * sampleRate)), channel.size() / 2);
    for (std::size_t i = 0; i < fade; ++i)
    {
        const auto g = static_cast<float> (0.5 - 0.5 * std::cos (kPi * (static_cast<double> (i) + 0.5) / static_cast<double> (fade)));
        if (ends.fadeOut)
            source[channel.size() - 1 - i] *= g;
    }
    return source;
}

std::vector<float> renderChannelAlong (const std::vector<float>& channel, double sampleRate,
                                       const std::vector<GrainPlacement>& grains, const AlignedTake& aligned)
{
    const auto& ends = aligned.ends;
    const bool asItIs = ends.length <= channel.size() && ! ends.fadeOut;
    auto rendering = asItIs ? renderAlongGrains (channel, sampleRate, grains)
                            : renderAlongGrains (renderingSource (channel, sampleRate, ends), sampleRate, grains);
    applyPitchShift (rendering, aligned.pitchPlan);
    return rendering;
}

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
    // The precise map goes on past the take's end where its last sound
    // would not have played by then (moved later), so its last words play out
    // where the guide has them instead of being cut off; a take that only
    // holds its noise there ends with the take.
    float playTo = -1.0f;
    if (precise)
        for (int j = std::min (frames, static_cast<int> (take.precise->active.size())); j-- > 0;)
            if (take.precise->active[static_cast<std::size_t> (j)] != 0)
            {
                playTo = static_cast<float> (j) + static_cast<float> (kReleaseSeconds * take.sampleRate) / static_cast<float> (hop);
                break;
            }
    result.timeMap = precise ? applyPreciseTightness (guidePath, frames, o, tightnessPercent, reach, untouched, playTo)
                             : applyTightness (guidePath, frames, o, tightnessPercent);

    if (tightnessPercent * 0.01f > 0.0f || pitch.active())
    {
        result.rendered = true;
        // Precise timing would be lost again to grains that each miss by up to
        // half a pitch period; the balanced aim makes those misses up.
        if (precise)
        {
            const auto past = result.timeMap.size() - static_cast<std::size_t> (frames);
            result.ends.length = take.samples->size() + past * static_cast<std::size_t> (hop);
            result.ends.fadeOut = result.timeMap.back() > static_cast<float> (frames - 1) + 0.5f;
            // A take whose ends stay as they are is read where it lies: a long
            // one is not copied for nothing.
            const bool asItIs = result.ends.length == take.samples->size() && ! result.ends.fadeOut;
            if (asItIs)
                result.samples = renderAligned (*take.samples, take.sampleRate, hop, result.timeMap, grains, GrainAim::balanced);
            else
                result.samples = renderAligned (renderingSource (*take.samples, take.sampleRate, result.ends), take.sampleRate,
                                                hop, result.timeMap, grains, GrainAim::balanced);
        }
        else
            result.samples = renderAligned (*take.samples, take.sampleRate, hop, result.timeMap, grains, GrainAim::target);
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
