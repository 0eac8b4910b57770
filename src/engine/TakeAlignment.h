#pragma once

// "Align this take to this guide", carried as far as what is played: the
// guide brought to the take's rate when its own differs, the alignment, the
// rendering placed where the take sits on the timeline, and a copy at the
// rate it is played at. The plug-in's worker and tavlo-align both call it, so
// the aligner writes what an instance plays. Plain C++ over vectors, no
// threads; the worker's pool and the aligner's threads call it, one take each.

#include "engine/Alignment.h"
#include "engine/MatchConfidence.h"
#include "engine/Rendering.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace tvl
{

// Audio whose peak stays under -60 dBFS holds no voice to follow or to move:
// a capture that heard only this keeps the take it had, and the aligner
// refuses it.
constexpr float kSilentPeak = 0.001f;

inline float peakOf (const float* x, std::size_t n)
{
    float peak = 0.0f;
    for (std::size_t i = 0; i < n; ++i)
        peak = std::max (peak, std::abs (x[i]));
    return peak;
}

// An aligned rendering on the timeline: its start and its samples are at
// `sampleRate`.
struct Rendering
{
    std::vector<float> samples;
    std::int64_t startSample = 0;
    double sampleRate = 48000.0;
};

// A guide converted to another rate (libsoxr), with its analyses made at
// that rate, so a take is compared with it at the take's own rate and the
// take itself is never converted before it is rendered.
struct GuideAtRate
{
    std::vector<float> samples;
    double rate = 0.0;
    std::int64_t start = 0;
    Analysis analysis;
    PreciseAnalysis precise;   // made only when asked for
    PitchTrack pitch;          // made only when asked for

    TakeView view() const { return { &samples, rate, start, &analysis, &precise, pitch.valid ? &pitch : nullptr }; }
};

// `guide` at `rate`. The precise analysis is made when `withPrecise`.
GuideAtRate convertGuide (const TakeView& guide, double rate, bool withPrecise = true);

struct TakeAlignment
{
    AlignedTake aligned;                 // the match and the time map (its samples now in `native`)
    std::shared_ptr<Rendering> native;   // at the take's rate; null when nothing was rendered
    std::shared_ptr<Rendering> played;   // at the playback rate (the same object when it is the take's)
    MatchConfidence match;               // whether the take sings what the guide does (judged when searched)
};

// Aligns `take` to `guide` (null: nothing to follow). A guide at another
// rate is converted here; callers that align many takes to one guide
// convert it once with convertGuide and pass its view. `playbackRate` 0
// means not known yet: `played` is then the rendering at the take's rate.
// `grains` and `pitch` as for alignTake.
TakeAlignment alignForPlayback (const TakeView& take, const TakeView* guide, float tightnessPercent, Method method,
                                double playbackRate, std::vector<GrainPlacement>* grains = nullptr,
                                const PitchSettings& pitch = {});

// A rendering as it plays at `rate`: the same object when the rates agree
// (or `rate` is not known), else a converted copy with its start converted.
template <typename R>
std::shared_ptr<R> renderingAtRate (const std::shared_ptr<R>& native, double rate);

} // namespace tvl
