#pragma once

// Four floats side by side, for loops that the compiler would not vectorise
// on its own. Element-wise operations on them are the same IEEE float
// operations as scalar code, so code written with them keeps its bits.

#include <cstring>

namespace tvl
{

typedef float Quad __attribute__ ((vector_size (16)));

inline Quad loadQuad (const float* p)
{
    Quad q;
    std::memcpy (&q, p, sizeof q);
    return q;
}

inline void storeQuad (float* p, Quad q)
{
    std::memcpy (p, &q, sizeof q);
}

} // namespace tvl
