#pragma once

// The signal the crash test's child captures: a pure function of the
// timeline position, exact in float, so the test can check every sample of
// the take it recovers.

#include <cstdint>

namespace capturesignal
{
constexpr int kBlock = 480;
constexpr std::int64_t kStart = 96000;

inline float at (std::int64_t position)
{
    return (float) (position % 1000 + 1) / 2048.0f;
}
} // namespace capturesignal
