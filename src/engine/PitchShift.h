#pragma once

// The aligned take's pitch moved along a pitch map by pitch-synchronous
// overlap-add: two-period grains, cut one period apart where the take is
// voiced, laid down one corrected period apart. A grain is never resampled,
// so the vowel's spectral envelope (its formants) stays where it was sung.
// Where the map lets no correction in, the grains lock back onto their own
// places and the take plays exactly as it was. Plain C++ over vectors, no
// threads; worker and aligner.

#include "engine/PitchMap.h"

#include <cstdint>
#include <vector>

namespace tvl
{

struct PitchGrain
{
    std::int64_t source;   // centre of the grain in the unshifted audio
    std::int64_t out;      // where its centre is laid down
    int half;              // samples either side of the centre (one period)
};

// The stretches that are rebuilt and the grains they are rebuilt from: the
// same for every channel of a take, so all of them move together.
struct PitchShiftPlan
{
    struct Span
    {
        std::int64_t begin, end;             // output samples [begin, end) rebuilt
        std::int64_t handedOver;             // [end, handedOver): faded over to the audio as it was
        std::size_t firstGrain, endGrain;    // its grains, [firstGrain, endGrain)
    };
    std::vector<Span> spans;
    std::vector<PitchGrain> grains;

    bool empty() const noexcept { return spans.empty(); }
};

// The plan for audio of `length` samples at `sampleRate` that the map
// describes (its steps counted from the audio's first sample).
PitchShiftPlan planPitchShift (const PitchMap& map, std::int64_t length, double sampleRate);

// `audio` (one channel) with the plan's stretches rebuilt; the rest is left
// bit for bit as it was.
void applyPitchShift (std::vector<float>& audio, const PitchShiftPlan& plan);

} // namespace tvl
