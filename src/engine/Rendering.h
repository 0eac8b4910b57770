#pragma once

#include <cstdint>
#include <vector>

namespace tvl
{

// Grain geometry of the overlap-add rendering at one sample rate.
struct GrainGeometry
{
    int grain;      // W: 25 ms, even
    int outputHop;  // H = W / 2
    int radius;     // S: 5 ms similarity search radius
    int tolerance;  // T: 1 ms, a continuation this close to the target is kept
};

GrainGeometry grainGeometry (double sampleRate);

// Rebuilds the take along the time map by waveform-similarity overlap-add.
// Returns as many samples as the take. The map has one value per analysis
// frame; frames past the end of a shorter map read its last value, and an
// empty map moves nothing.
std::vector<float> renderAligned (const std::vector<float>& take, double sampleRate, int hop,
                                  const std::vector<float>& timeMap);

// How the source of one grain was chosen.
enum class GrainChoice
{
    first,         // the first grain reads at its target
    continuation,  // the previous grain's continuation lies within the tolerance of the target
    silence,       // the continuation is near silent: jump to the target
    search         // the most similar position near the target
};

struct GrainPlacement
{
    std::int64_t outPos;  // output sample of the grain's first sample
    std::int64_t target;  // source start the time map asks for
    std::int64_t start;   // source start used
    GrainChoice choice;
};

// Where a grain that cannot sit exactly on its target is aimed.
enum class GrainAim
{
    // At its own target: every miss (up to half a pitch period, where the
    // waveform search moves it) stands on its own, and a run of misses the
    // same way is heard as a late or early stretch.
    target,
    // At its target less a share of the recent misses, so that misses on one
    // side are made up by the next grains and the timing holds over a few
    // grains to well under a pitch period. Where the map asks for the take
    // as it was, grains sit exactly on it. The take reads as silence for a
    // grain's length beyond either end, so a grain's start may lie before 0
    // or past the last full grain, and a map may reach there.
    balanced
};

// As above, also reporting where every grain was read from.
std::vector<float> renderAligned (const std::vector<float>& take, double sampleRate, int hop,
                                  const std::vector<float>& timeMap, std::vector<GrainPlacement>* grains,
                                  GrainAim aim = GrainAim::target);

// Another channel of the same take (as long as the one `grains` were placed
// on) read from the very same source positions, so that all channels of a
// take move together and keep their image and phase. A placement list that
// ends early leaves the remaining grains to the identity map.
std::vector<float> renderAlongGrains (const std::vector<float>& channel, double sampleRate,
                                      const std::vector<GrainPlacement>& grains);

// The source start the similarity search picks for a grain whose natural
// continuation (the previous start plus H) misses its target: both are
// source starts, limited to 0 ... L - W.
std::int64_t mostSimilarStart (const std::vector<float>& take, double sampleRate,
                               std::int64_t natural, std::int64_t target);

} // namespace tvl
