#pragma once

// The fundamental frequency of a take every 10 ms, with how sure each frame
// is of it: YIN (de Cheveigné and Kawahara, 2002) searched at a reduced rate
// over the whole range of the voice and refined at the take's own rate near
// the period found. Plain C++ over vectors, no threads; worker and aligner.

#include <vector>

namespace tvl
{

struct PitchTrack
{
    int hop = 480;                   // samples between frame centres (10 ms)
    double sampleRate = 48000.0;
    int numFrames = 0;               // frame f is centred on sample f * hop
    std::vector<float> f0;           // Hz; 0 where the frame is not voiced
    std::vector<float> confidence;   // 0 ... 1: how periodic the frame is (1 - YIN's aperiodicity)
    bool valid = false;

    bool voiced (int f) const noexcept { return f >= 0 && f < numFrames && f0[(std::size_t) f] > 0.0f; }
};

// The range a voice is looked for in, sung or spoken, bass to soprano.
constexpr float kLowestPitchHz = 60.0f;
constexpr float kHighestPitchHz = 1000.0f;

PitchTrack analysePitch (const std::vector<float>& samples, double sampleRate);

// Cents from `fromHz` to `toHz`.
float centsBetween (float fromHz, float toHz) noexcept;

} // namespace tvl
