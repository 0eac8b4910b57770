#pragma once

// The engine's own FFT: a radix-2 transform with its tables prepared once per
// size, bit-identical to the plain interleaved form for finite input. Plain
// C++; one plan belongs to one caller at a time.

#include "engine/Quad.h"

#include <complex>
#include <limits>
#include <utility>
#include <vector>
#include <cmath>

namespace tvl
{
namespace fftdetail
{
constexpr float kTwoPi = 6.2831855f;

// Above this magnitude an input could overflow somewhere inside a 1024+ point
// transform; below it, and finite, no part of any butterfly can become
// infinite or NaN.
constexpr float kFastPathLimit = 1.0e30f;

// |z|^2 with the C99 convention that an infinite part makes it infinite even
// when the other part is NaN.
inline float power (float re, float im)
{
    if (std::isinf (re) || std::isinf (im))
        return std::numeric_limits<float>::infinity();
    return re * re + im * im;
}

// Calls visit (i, j) for every pair i < j that the bit-reversal permutation of
// n points exchanges, in the order the permutation makes its swaps.
template <typename Visit>
void forEachBitReversedPair (int n, Visit&& visit)
{
    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j &= ~bit;
        j |= bit;
        if (i < j)
            visit (i, j);
    }
}

// The transform as written: interleaved complex values and the compiler's
// complex multiply, which carries the C99 recovery rules for infinite and NaN
// parts. Used for input that could produce non-finite values.
inline void fftReference (std::complex<float>* x, int n)
{
    forEachBitReversedPair (n, [x] (int i, int j) { std::swap (x[i], x[j]); });

    for (int len = 2; len <= n; len <<= 1)
    {
        const float angle = -kTwoPi / static_cast<float> (len);
        const std::complex<float> wl (std::cos (angle), std::sin (angle));
        const int half = len / 2;
        for (int i = 0; i < n; i += len)
        {
            std::complex<float> w (1.0f, 0.0f);
            for (int k = 0; k < half; ++k)
            {
                const std::complex<float> u = x[i + k];
                const std::complex<float> t = w * x[i + k + half];
                x[i + k] = u + t;
                x[i + k + half] = u - t;
                w = w * wl;
            }
        }
    }
}

// A transform of one size with its tables prepared once. The butterflies run
// on split real and imaginary arrays so that they vectorise; every element
// sees exactly the float operations of the interleaved form, so the result is
// bit-identical to it for finite input that cannot overflow.
class FftPlan
{
public:
    explicit FftPlan (int size) : n (size), re (static_cast<std::size_t> (size)), im (static_cast<std::size_t> (size))
    {
        swaps.reserve (static_cast<std::size_t> (size));
        forEachBitReversedPair (n, [this] (int i, int j) { swaps.emplace_back (i, j); });

        // Twiddles of every stage, produced by the same running product as the
        // reference loop so they carry the same rounding.
        for (int len = 2; len <= n; len <<= 1)
        {
            const float angle = -kTwoPi / static_cast<float> (len);
            const std::complex<float> wl (std::cos (angle), std::sin (angle));
            std::complex<float> w (1.0f, 0.0f);
            for (int k = 0; k < len / 2; ++k)
            {
                twRe.push_back (w.real());
                twIm.push_back (w.imag());
                w = w * wl;
            }
        }
    }

    int size() const { return n; }

    float* real() { return re.data(); }
    float* imag() { return im.data(); }

    // Transforms the split buffers in place.
    void run()
    {
        int inRange = 1;
        for (int i = 0; i < n; ++i)
            inRange &= static_cast<int> (std::fabs (re[static_cast<std::size_t> (i)]) <= kFastPathLimit)
                       & static_cast<int> (std::fabs (im[static_cast<std::size_t> (i)]) <= kFastPathLimit);
        if (inRange == 0)
        {
            runReference();
            return;
        }

        float* __restrict xr = re.data();
        float* __restrict xi = im.data();

        for (const auto& s : swaps)
        {
            std::swap (xr[s.first], xr[s.second]);
            std::swap (xi[s.first], xi[s.second]);
        }

        std::size_t twOffset = 0;
        for (int len = 2; len <= n; len <<= 1)
        {
            const int half = len / 2;
            const float* __restrict wr = twRe.data() + twOffset;
            const float* __restrict wi = twIm.data() + twOffset;
            twOffset += static_cast<std::size_t> (half);

            if (half == 1 && n >= 8)
                smallStage<1> (xr, xi, wr, wi);
            else if (half == 2 && n >= 8)
                smallStage<2> (xr, xi, wr, wi);
            else if (half < 4)
            {
                for (int i = 0; i < n; i += len)
                    for (int k = 0; k < half; ++k)
                        butterfly (xr, xi, i + k, i + k + half, wr[k], wi[k]);
            }
            else
            {
                for (int i = 0; i < n; i += len)
                {
                    float* ar = xr + i;
                    float* ai = xi + i;
                    float* br = xr + i + half;
                    float* bi = xi + i + half;
                    for (int k = 0; k < half; k += 4)
                    {
                        const Quad twr = loadQuad (wr + k), twi = loadQuad (wi + k);
                        const Quad vr = loadQuad (br + k), vi = loadQuad (bi + k);
                        const Quad tr = twr * vr - twi * vi;
                        const Quad ti = twr * vi + twi * vr;
                        const Quad ur = loadQuad (ar + k), ui = loadQuad (ai + k);
                        storeQuad (ar + k, ur + tr);
                        storeQuad (ai + k, ui + ti);
                        storeQuad (br + k, ur - tr);
                        storeQuad (bi + k, ui - ti);
                    }
                }
            }
        }
    }

private:
    // The stages of one and two butterflies per group, four butterflies at a
    // time: the groups' halves are gathered into vectors, put through the
    // same operations as `butterfly`, and scattered back.
    template <int Half>
    void smallStage (float* __restrict xr, float* __restrict xi, const float* wr, const float* wi) const
    {
        const Quad twr = Half == 1 ? Quad { wr[0], wr[0], wr[0], wr[0] } : Quad { wr[0], wr[1], wr[0], wr[1] };
        const Quad twi = Half == 1 ? Quad { wi[0], wi[0], wi[0], wi[0] } : Quad { wi[0], wi[1], wi[0], wi[1] };
        for (int i = 0; i < n; i += 8)
        {
            Quad ur, vr, ui, vi;
            gather<Half> (loadQuad (xr + i), loadQuad (xr + i + 4), ur, vr);
            gather<Half> (loadQuad (xi + i), loadQuad (xi + i + 4), ui, vi);
            const Quad tr = twr * vr - twi * vi;
            const Quad ti = twr * vi + twi * vr;
            scatter<Half> (ur + tr, ur - tr, xr + i);
            scatter<Half> (ui + ti, ui - ti, xi + i);
        }
    }

    // Eight points as the a and b sides of four butterflies, and back.
    template <int Half>
    static inline void gather (Quad lo, Quad hi, Quad& a, Quad& b)
    {
        if constexpr (Half == 1)
        {
            a = __builtin_shufflevector (lo, hi, 0, 2, 4, 6);
            b = __builtin_shufflevector (lo, hi, 1, 3, 5, 7);
        }
        else
        {
            a = __builtin_shufflevector (lo, hi, 0, 1, 4, 5);
            b = __builtin_shufflevector (lo, hi, 2, 3, 6, 7);
        }
    }

    template <int Half>
    static inline void scatter (Quad a, Quad b, float* p)
    {
        if constexpr (Half == 1)
        {
            storeQuad (p, __builtin_shufflevector (a, b, 0, 4, 1, 5));
            storeQuad (p + 4, __builtin_shufflevector (a, b, 2, 6, 3, 7));
        }
        else
        {
            storeQuad (p, __builtin_shufflevector (a, b, 0, 1, 4, 5));
            storeQuad (p + 4, __builtin_shufflevector (a, b, 2, 3, 6, 7));
        }
    }

    static inline void butterfly (float* xr, float* xi, int a, int b, float wr, float wi)
    {
        const float tr = wr * xr[b] - wi * xi[b];
        const float ti = wr * xi[b] + wi * xr[b];
        const float ur = xr[a];
        const float ui = xi[a];
        xr[a] = ur + tr;
        xi[a] = ui + ti;
        xr[b] = ur - tr;
        xi[b] = ui - ti;
    }

    void runReference()
    {
        std::vector<std::complex<float>> tmp (static_cast<std::size_t> (n));
        for (std::size_t i = 0; i < tmp.size(); ++i)
            tmp[i] = { re[i], im[i] };
        fftReference (tmp.data(), n);
        for (std::size_t i = 0; i < tmp.size(); ++i)
        {
            re[i] = tmp[i].real();
            im[i] = tmp[i].imag();
        }
    }

    int n;
    std::vector<float> re, im;
    std::vector<std::pair<int, int>> swaps;
    std::vector<float> twRe, twIm;
};

} // namespace fftdetail

using FftPlan = fftdetail::FftPlan;
using fftdetail::power;

} // namespace tvl
