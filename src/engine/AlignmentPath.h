#pragma once

#include "engine/Analysis.h"

#include <cstdint>
#include <vector>

namespace tvl
{

constexpr int kBandRadius = 60;                    // take frames searched either side
constexpr int kBandCells = 2 * kBandRadius + 1;    // 121 cells per guide frame

// Start offset in frames between guide and take: take frame j and guide frame
// j - o sit at the same timeline position.
float startOffsetFrames (std::int64_t guideStart, std::int64_t takeStart, int hop);

// Banded DTW of the take against the guide: for every guide frame the matched
// take position, smoothed and slope-limited. M values (M = guide.numFrames;
// a record whose features hold fewer rows counts only the rows it holds).
std::vector<float> searchGuidePath (const Analysis& guide, const Analysis& take, float offsetFrames);

// The two halves of searchGuidePath for guides and takes of more than one
// frame: the take position the cheapest path matches to every guide frame,
// then the smoothing and slope limit applied to it in place.
std::vector<float> matchGuideFrames (const Analysis& guide, const Analysis& take, float offsetFrames);
void smoothGuidePath (std::vector<float>& guidePath);

// Blends the guide path with the untouched timing: the take position to play
// at every take frame (takeFrames values).
std::vector<float> applyTightness (const std::vector<float>& guidePath, int takeFrames,
                                   float offsetFrames, float tightnessPercent);

// Identity time map of n frames.
std::vector<float> identityTimeMap (int takeFrames);

} // namespace tvl
