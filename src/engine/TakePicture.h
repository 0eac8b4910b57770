#pragma once

#include "engine/PitchMap.h"

#include <cstdint>
#include <vector>

namespace tvl
{

// The take picture for the editor: envelopes of take, aligned take and guide,
// and the timing and pitch corrections per column.
struct TakePicture
{
    int numPoints = 0;
    double takeSeconds = 0.0;
    std::vector<float> takeEnv;
    std::vector<float> alignedEnv;
    std::vector<float> guideEnv;
    std::vector<float> offsetMs;
    std::vector<float> pitchCents;   // the pitch correction: positive where the take was moved up
    bool hasGuide = false;
};

constexpr int kPictureColumns = 900;

struct PictureInputs
{
    const std::vector<float>* take = nullptr;       // the original take
    std::int64_t takeStart = 0;
    double sampleRate = 48000.0;
    int hop = 480;
    const std::vector<float>* aligned = nullptr;    // the rendering, or null when none was made
    const std::vector<float>* guideTake = nullptr;  // the guide's take, or null without a guide
    std::int64_t guideStart = 0;
    const std::vector<float>* timeMap = nullptr;    // N values
    const PitchMap* pitchMap = nullptr;             // null or empty: no pitch correction
    bool hasGuide = false;
};

TakePicture buildPicture (const PictureInputs& in);

} // namespace tvl
