#pragma once

// The engine benchmarks' material: one sung line of a given length with
// pauses before and after it, as around a captured take, and the double that
// sings it with timing of its own. Every engine benchmark measures the same
// pair, so their figures can be set side by side.

#include "SyntheticVoice.h"

#include <vector>

namespace benchline
{
struct Line
{
    std::vector<synthetic::Syllable> syllables;
    synthetic::Performance dbl;   // the double's timing and noise
};

inline Line make (int seconds)
{
    synthetic::Style style;
    style.lead = 0.3;
    style.tail = 0.4;
    Line line;
    line.syllables = synthetic::phrase (seconds, 31, style);
    line.dbl.shifts = synthetic::jitter (line.syllables.size(), 0.09, 32);
    line.dbl.noiseSeed = 2;
    return line;
}
} // namespace benchline
