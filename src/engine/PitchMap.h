#pragma once

// How far the aligned take's pitch is moved at each moment, in cents: the
// guide's pitch at the moment the alignment matched against the take's own,
// where both are voiced and the take sings the guide's note. Built along the
// time map, so it describes the take as it plays aligned. Plain C++ over
// vectors, no threads; worker and aligner.

#include "engine/PitchAnalysis.h"

#include <cstdint>
#include <vector>

namespace tvl
{

// What the take's pitch follows. `notes`: the guide's note, each held where
// the guide holds it; the take keeps its own vibrato and expression.
// `vibrato`: the guide's pitch line as sung, its vibrato too.
enum class PitchFollow : int
{
    notes = 0,
    vibrato = 1
};

struct PitchSettings
{
    float percent = 0.0f;   // share of the difference corrected; 0 leaves pitch exactly as it was
    PitchFollow follow = PitchFollow::notes;

    bool active() const noexcept { return percent * 0.01f > 0.0f; }
};

// A difference larger than this is another note (a harmony, an ad-lib, a
// wrong note), never pulled onto the guide's.
constexpr float kSameNoteCents = 100.0f;

struct PitchMap
{
    int hop = 480;                  // samples per step, from the take's first sample
    std::vector<float> cents;       // the correction applied at each step (0 where none)
    std::vector<float> weight;      // 0 ... 1: how far the correction is let in there (notes' edges, other notes)
    std::vector<float> takeHz;      // the aligned take's own pitch there (0: not voiced)
    std::vector<float> guideHz;     // the guide's at the matched moment (0: not voiced or not matched)

    // Compared there: both voiced and the take on the guide's note.
    bool sameNote (std::size_t k) const noexcept;
};

// `timeMap` and `guidePath` as the alignment made them, both at `mapHop`
// samples per step: the take position played at each step, and the take
// position matched to each guide step. `takeTrack` and `guideTrack` are at
// the same rate and hop. With the settings inactive the map is all zeros.
PitchMap buildPitchMap (const PitchTrack& takeTrack, const PitchTrack& guideTrack, const std::vector<float>& timeMap,
                        const std::vector<float>& guidePath, int mapHop, const PitchSettings& settings);

// The correction at a take sample, interpolated between steps.
float centsAt (const PitchMap& map, double sample) noexcept;

// The difference to the guide, in cents, over the steps compared.
struct PitchFigures
{
    int frames = 0;            // steps voiced in both, on the guide's note
    float medianCents = 0.0f;  // of the absolute difference
    float p90Cents = 0.0f;
};

// Before: the take as sung against the guide, on the steps the map compared.
PitchFigures pitchBefore (const PitchMap& map);
// After: `rendered` (the aligned, pitch-moved take, tracked afresh) against
// the guide, on the same steps.
PitchFigures pitchAfter (const PitchMap& map, const PitchTrack& rendered);

} // namespace tvl
