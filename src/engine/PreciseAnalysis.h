#pragma once

// The frames the precise method matches: a finer hop than the classic
// analysis, band levels beside their onsets (positive spectral change), each
// band normalised with a floor, and which frames hold any voice at all.
// Plain C++ over vectors; the same input gives the same bits.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tvl
{

struct PreciseAnalysis
{
    int hop = 240;
    int numFrames = 0;
    int numFeatures = 0;
    std::vector<float> features;       // numFrames rows of numFeatures
    std::vector<std::uint8_t> active;  // 1 where the frame holds voice, 0 in silence
    std::vector<float> bandWeight;     // per band, 0 for a band that only ever holds noise, up to 1
    std::vector<float> bandRange;      // per band, how far its loud frames stand above its quiet ones (log10 of power)
    std::vector<float> bandFloor;      // per band, the level of its quiet frames as the features read it (0 beyond their depth)
    std::vector<float> bandPowers;     // numFrames rows of the bands' powers, as measured
    float fastestFall = 0.0f;          // how fast its band levels fall at the sharpest ends of sounds (per two frames, negative)
    bool valid = false;
};

// Frame distance of the precise analysis: 5 ms, never below 32 samples.
int preciseHop (double sampleRate);

// How many frames at each end of a take, at this hop, have more than an
// eighth of their analysis window outside it (2 at 48 and 44.1 kHz).
int preciseEdgeFrames (int hop);

PreciseAnalysis analysePrecise (const float* samples, std::size_t numSamples, double sampleRate);

inline PreciseAnalysis analysePrecise (const std::vector<float>& take, double sampleRate)
{
    return analysePrecise (take.data(), take.size(), sampleRate);
}

// The same sound as a room would carry it: each band's power heard at once
// by `direct` of it, the rest reaching the microphone from the room, where it
// builds up and dies away by `decay` per frame (the room's energy, the
// reverberation of a single frame falling exponentially). Which frames hold
// voice stays as it was.
PreciseAnalysis heardInRoom (const PreciseAnalysis& dry, double decay, double direct);

// The precise method's match: for every guide frame, the take position it
// lands on (fractional), refined, held through silence, smoothed and slope-limited.
std::vector<float> searchPrecisePath (const PreciseAnalysis& guide, const PreciseAnalysis& take, float offsetFrames);

// The precise method's time map: the tightness blend over the whole guide,
// with no fade toward the unaligned timing inside it (a fade there moves the
// first and last words off the guide); where the take reaches past the
// guide's ends it keeps the correction the path has at the nearer end, so the
// map never jumps. One value per take frame, within -reach ... takeFrames - 1 + reach
// (the balanced rendering reads silence up to a grain beyond the take's ends).
// A correction under `untouched` frames is not made, and one up to twice that
// is made in part: a passage already on the guide plays exactly as it was
// sung, where moving it would cost more in grain splices than it gains.
// Where the map at the take's last frame has not yet played take frame
// `playTo` (its last words, moved later), it goes on past the take until it
// has, and `reach` beyond, at most as far again as the take is long: the
// rendering then ends later than the take. A negative `playTo` keeps the map
// to the take's frames.
std::vector<float> applyPreciseTightness (const std::vector<float>& guidePath, int takeFrames,
                                          float offsetFrames, float tightnessPercent, float reach = 0.0f,
                                          float untouched = 0.0f, float playTo = -1.0f);

} // namespace tvl
