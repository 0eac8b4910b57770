#pragma once

// Rate conversion for whole takes and renderings, by libsoxr. Takes keep the
// rate they were captured at; guides are compared with takes at the take's
// rate, and a rendering is brought to the host's rate when it is handed to
// the audio thread. Plain C++ over vectors, no threads; worker only.

#include <cstdint>
#include <vector>

namespace tvl
{

// Rates closer than this are the same rate: nothing is converted.
bool sameRate (double a, double b) noexcept;

// `samples` at `fromRate`, converted to `toRate` with a linear-phase filter
// whose delay is compensated, so sample 0 stays at time 0. The result holds
// round (size * toRate / fromRate) samples (none if the library fails);
// with equal rates it is a copy.
std::vector<float> resample (const std::vector<float>& samples, double fromRate, double toRate);

// A timeline position in samples at `fromRate`, in samples at `toRate`.
std::int64_t convertPosition (std::int64_t position, double fromRate, double toRate) noexcept;

} // namespace tvl
