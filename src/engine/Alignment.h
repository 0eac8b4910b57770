#pragma once

// One take aligned to one guide: the path search, the tightness blend and the
// rendering, as the plug-in's worker and the offline aligner both run them.
// Plain C++ over vectors; the same inputs give the same bits.

#include "engine/Analysis.h"
#include "engine/PitchAnalysis.h"
#include "engine/PitchMap.h"
#include "engine/PitchShift.h"
#include "engine/PreciseAnalysis.h"
#include "engine/Rendering.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvl
{

// How a take is matched to its guide. `classic` is the method every saved
// project was made with, kept bit for bit; `precise` follows onsets at a finer
// hop and holds still through silence.
enum class Method : int
{
    classic = 0,
    precise = 1
};

struct TakeView
{
    const std::vector<float>* samples = nullptr;   // mono
    double sampleRate = 48000.0;
    std::int64_t start = 0;                        // timeline sample of the first sample
    const Analysis* analysis = nullptr;         // always: the classic frames (validity, picture)
    const PreciseAnalysis* precise = nullptr;   // for the precise method
    const PitchTrack* pitch = nullptr;          // for pitch alignment; made on the spot when null
};

// How the rendering reads the take at its end. Where the precise map plays
// past it, the take's end lands inside the rendering: its own noise floor,
// or a word it cut into, fades there instead of stopping dead against the
// silence after the take. The rendering may go on after the take. (Its start
// is left as it was recorded: a fade there moves the first word's onset.)
struct RenderingEnds
{
    std::size_t length = 0;   // samples read: the take's, or more (0: the take as it is)
    bool fadeOut = false;
};

struct AlignedTake
{
    bool searched = false;          // a usable guide was matched
    int hop = 480;                  // samples per map step
    std::vector<float> timeMap;     // one take position per map step
    bool rendered = false;          // a rendering was made (a match at a tightness above 0)
    std::vector<float> samples;     // the rendering, starting where the take does: as long as `ends` says
    RenderingEnds ends;             // how the rendering read the take (for its other channels)
    std::vector<float> guidePath;   // the search's take position for every guide frame (at `hop`), when searched
    PitchMap pitchMap;              // the pitch correction along the aligned take (empty at Pitch 0)
    PitchShiftPlan pitchPlan;       // how the rendering's pitch was moved, for the take's other channels
};

// Whether a guide can be matched to a take by a method: same rate and frame
// hop, and the method's analyses present.
bool canMatch (const TakeView& take, const TakeView& guide, Method method);

// `guide` may be null (nothing to follow): the map is then the identity at
// the classic hop and nothing is rendered.
// `grains`, when given, receives where the rendering read each grain from
// (for the other channels of a multichannel take, which then take
// `pitchPlan` too). With `pitch` active the rendering's pitch is moved onto
// the guide's in the same pass, also at a tightness of 0; inactive, the
// rendering is exactly the timing-only one.
AlignedTake alignTake (const TakeView& take, const TakeView* guide, float tightnessPercent,
                       Method method = Method::classic, std::vector<GrainPlacement>* grains = nullptr,
                       const PitchSettings& pitch = {});

// A channel of a take as the rendering reads it (every channel of a
// multichannel take is rendered from this): silence after the take up to
// `ends`' length, and its end faded out over 10 ms where `ends` says so.
std::vector<float> renderingSource (const std::vector<float>& channel, double sampleRate, const RenderingEnds& ends);

// Another channel of a multichannel take, rendered along the grains placed on
// the channel the alignment was made on, read with the same ends and moved by
// the same pitch plan, so every channel moves together and stays in phase.
std::vector<float> renderChannelAlong (const std::vector<float>& channel, double sampleRate,
                                       const std::vector<GrainPlacement>& grains, const AlignedTake& aligned);

} // namespace tvl
