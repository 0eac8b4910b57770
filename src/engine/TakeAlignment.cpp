/*
 * Carries one take from matching to what is played. A guide at another rate is first resampled and
 * analysed afresh at the take's rate, so matching happens at a single rate. A rendering, if one
 * was made, is moved out of the alignment result into a shared object and then given at the
 * playback rate.
 */
#include "engine/TakeAlignment.h"

#include "engine/Resampling.h"

namespace tvl
{

GuideAtRate convertGuide (const TakeView& guide, double rate, bool withPrecise)
{
    GuideAtRate g;
    g.rate = rate;
    g.samples = resample (*guide.samples, guide.sampleRate, rate);
    g.start = convertPosition (guide.start, guide.sampleRate, rate);
    g.analysis = analyseTake (g.samples, rate);
    if (withPrecise)
        g.precise = analysePrecise (g.samples, rate);
    return g;
}

TakeAlignment alignForPlayback (const TakeView& take, const TakeView* guide, float tightnessPercent, Method method,
                                double playbackRate, std::vector<GrainPlacement>* grains, const PitchSettings& pitch)
{
    // Must outlive the alignment and the match judgement, since the view in `compared` points into
    // its vectors.
    GuideAtRate converted;
    TakeView compared;
    if (guide != nullptr)
    {
        compared = *guide;
        if (! sameRate (guide->sampleRate, take.sampleRate))
        {
            converted = convertGuide (*guide, take.sampleRate, method == Method::precise);
            // Has to come before view(), which hands out a null pitch pointer until the track is
            // valid.
            if (pitch.active())
                converted.pitch = analysePitch (converted.samples, take.sampleRate);
            compared = converted.view();
        }
    }

    TakeAlignment result;
    result.aligned = alignTake (take, guide != nullptr ? &compared : nullptr, tightnessPercent, method, grains, pitch);
    if (result.aligned.searched)
        result.match = judgeMatch (result.aligned, compared, take);
    if (result.aligned.rendered)
    {
        auto native = std::make_shared<Rendering>();
        native->samples = std::move (result.aligned.samples);
        native->startSample = take.start;
        native->sampleRate = take.sampleRate;
        result.native = std::move (native);
    }
    result.played = renderingAtRate (result.native, playbackRate);
    return result;
}

template <typename R>
std::shared_ptr<R> renderingAtRate (const std::shared_ptr<R>& native, double rate)
{
    // A null rendering stays null, and a rate of 0, below 0 or NaN counts as unknown, so the
    // caller shares the native object.
    if (native == nullptr || ! (rate > 0.0) || sameRate (native->sampleRate, rate))
        return native;
    auto converted = std::make_shared<Rendering>();
    converted->samples = resample (native->samples, native->sampleRate, rate);
    converted->startSample = convertPosition (native->startSample, native->sampleRate, rate);
    converted->sampleRate = rate;
    return converted;
}

// The template's body is visible only here, so other sources can link only against these two
// instantiations.
template std::shared_ptr<Rendering> renderingAtRate (const std::shared_ptr<Rendering>&, double);
template std::shared_ptr<const Rendering> renderingAtRate (const std::shared_ptr<const Rendering>&, double);

} // namespace tvl
