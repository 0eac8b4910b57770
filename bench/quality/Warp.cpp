/*
 * Makes random timing curves and plays a voice through them, so that the result is sung early or
 * late by a known amount. The shared convention is that moment t of the take holds moment t -
 * lateness(t) of the source, both in seconds. makeWarp draws a curve and uses slope and lateness
 * to hold it within the tempo and lateness bounds; warpTake then follows it sample by sample,
 * reading the source between samples through SincInterpolator. takeTimeHolding goes the other way,
 * from a source moment to the take moment that holds it, and the functions after it grade playback
 * times against the curve.
 */
#include "Warp.h"

#include "Signals.h"

#include <algorithm>
#include <cmath>

namespace tq
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// Power series of the modified Bessel function I0, each term made from the last by a factor (x /
// 2k) squared. Terms grow until k passes x / 2, then fall fast: for x = 9, the largest value used
// here, the last factor is about 0.013, so 39 terms are ample.
double besselI0 (double x)
{
    double sum = 1.0, term = 1.0;
    for (int k = 1; k < 40; ++k)
    {
        term *= (x / (2.0 * k)) * (x / (2.0 * k));
        sum += term;
    }
    return sum;
}
} // namespace

// shapeScale acts on drift and bumps only, not on offset or pace. At pace 0.85 the last term alone
// makes the take 1.5 s late 10 s after paceFrom, where it holds source second 8.5. Bumps are
// dropped beyond 8 widths, where the Gaussian is down to about 1e-14.
double TimingWarp::lateness (double t) const
{
    double v = driftAmount * std::sin (2.0 * kPi * t / driftPeriod + driftPhase);
    for (const auto& b : bumps)
    {
        const double d = (t - b.centre) / b.width;
        if (std::abs (d) < 8.0)
            v += b.amount * std::exp (-0.5 * d * d);
    }
    return offset + shapeScale * v + (1.0 - pace) * (t - paceFrom);
}

// The exact derivative of lateness, in seconds per second; offset drops out. A change to the curve
// in one must be made in the other, or makeWarp would limit the wrong slope.
double TimingWarp::slope (double t) const
{
    double v = driftAmount * 2.0 * kPi / driftPeriod * std::cos (2.0 * kPi * t / driftPeriod + driftPhase);
    for (const auto& b : bumps)
    {
        const double d = (t - b.centre) / b.width;
        if (std::abs (d) < 8.0)
            v += -b.amount * d / b.width * std::exp (-0.5 * d * d);
    }
    return shapeScale * v + (1.0 - pace);
}

// Solves t = u + lateness(t) by repeated substitution, which needs a slope below 1 in size. With
// pace 0.85 alone, paceFrom 0 and u = 10, t goes 10, 11.5, 11.725 and on towards 11.765, the error
// shrinking by 0.15 each round.
double takeTimeHolding (const TimingWarp& warp, double u)
{
    // A contraction: the lateness changes by at most the tempo bound per second.
    double t = u;
    for (int it = 0; it < 20; ++it)
        t = u + warp.lateness (t);
    return t;
}

// Source time wanted minus source time heard. With a constant lateness of 0.1 s, u = 5 played at
// 5.0 gives 0.1, and played at 5.1 gives 0.
double missOfPlayed (const TimingWarp& warp, double u, double played)
{
    return u - (played - warp.lateness (played));
}

// Only the edges are placed by the curve; a moment between two is interpolated, and one outside
// them keeps the shift of the nearest edge. Edges at 2 and 4 s held at 2.1 and 4.3 s put u = 3 at
// 3.2. Edges must be ascending and not empty; the two early returns ensure that edges[k + 1]
// exists.
double playedBetweenEdges (const TimingWarp& warp, const std::vector<double>& edges, double u)
{
    if (u <= edges.front())
        return u + takeTimeHolding (warp, edges.front()) - edges.front();
    if (u >= edges.back())
        return u + takeTimeHolding (warp, edges.back()) - edges.back();
    const auto k = static_cast<std::size_t> (std::upper_bound (edges.begin(), edges.end(), u) - edges.begin()) - 1;
    const double a = edges[k], b = edges[k + 1];
    const double w = b > a ? (u - a) / (b - a) : 0.0;
    const double pa = takeTimeHolding (warp, a), pb = takeTimeHolding (warp, b);
    return pa + (pb - pa) * w;
}

TimingWarp makeWarp (WarpStyle style, double from, double to, std::uint64_t seed)
{
    Rng rng (seed);
    TimingWarp w;
    if (style == WarpStyle::tight)
    {
        for (double t = from - 0.3; t < to + 0.3; t += rng.uniform (0.15, 0.4))
            w.bumps.push_back ({ t, rng.uniform (0.04, 0.1), rng.sign() * rng.uniform (0.0005, 0.002) });
        return w;
    }

    w.offset = rng.uniform (-0.025, 0.025);
    w.driftAmount = rng.uniform (0.01, 0.035);
    w.driftPeriod = rng.uniform (5.0, 12.0);
    w.driftPhase = rng.uniform (0.0, 2.0 * kPi);
    for (double t = from - 0.5; t < to + 0.5; t += rng.uniform (0.35, 0.9))
    {
        // About one bump in seven is a large one. An amount of 0.1 s needs a width of at least
        // 0.55 s to stay within a slope of 0.11, so the large bumps are wider than the drawn
        // range.
        const double amount = rng.chance (0.15) ? rng.uniform (0.08, 0.12) : rng.uniform (0.012, 0.06);
        // A Gaussian's steepest slope is 0.61 amount / width: keep each bump
        // alone within the tempo bound, then the sum below.
        const double width = std::max (rng.uniform (0.1, 0.25), amount * 0.61 / 0.11);
        w.bumps.push_back ({ t, width, rng.sign() * amount });
    }

    double maxSlope = 0.0, maxLate = 0.0;
    for (double t = from - 0.2; t <= to + 0.2; t += 0.002)
        maxSlope = std::max (maxSlope, std::abs (w.slope (t)));
    // aim a hair inside the bound: the slope peaks between grid points too
    if (maxSlope > 0.99 * kMaxTempoChange)
        w.shapeScale = 0.99 * kMaxTempoChange / maxSlope;
    maxLate = 0.0;
    for (double t = from - 0.2; t <= to + 0.2; t += 0.002)
        maxLate = std::max (maxLate, std::abs (w.lateness (t)));
    if (maxLate > 0.99 * kMaxLateness)
    {
        // Shrinking shape and offset by the same factor keeps the curve's form, and since it can
        // only lower the slope, the tempo bound set above still holds.
        const double k = 0.99 * kMaxLateness / maxLate;
        w.shapeScale *= k;
        w.offset *= k;
    }
    return w;
}

SincInterpolator::SincInterpolator()
{
    // Cut off at 85 % of Nyquist: a take read up to 15 % faster folds nothing
    // back into the band.
    const double cutoff = 0.85;
    const double beta = 9.0;
    // One row per tap, with a column more than there are phases so that at() can read p + 1 from
    // the last phase.
    table.resize ((std::size_t) (2 * kHalfTaps) * (kPhases + 1));
    for (int tap = 0; tap < 2 * kHalfTaps; ++tap)
        for (int p = 0; p <= kPhases; ++p)
        {
            // distance from the read position to this tap's sample
            const double d = (tap - kHalfTaps + 1) - static_cast<double> (p) / kPhases;
            const double x = cutoff * d;
            const double sinc = std::abs (x) < 1e-12 ? 1.0 : std::sin (kPi * x) / (kPi * x);
            const double r = d / kHalfTaps;
            const double window = std::abs (r) >= 1.0 ? 0.0 : besselI0 (beta * std::sqrt (1.0 - r * r)) / besselI0 (beta);
            table[(std::size_t) tap * (kPhases + 1) + (std::size_t) p] = static_cast<float> (cutoff * sinc * window);
        }
}

double SincInterpolator::at (const std::vector<float>& x, double position) const
{
    const double base = std::floor (position);
    const double frac = position - base;
    const double phase = frac * kPhases;
    // For a position a hair below a whole number, frac can round to 1; the clamp then keeps p + 1
    // inside the row and f becomes 1.
    const auto p = std::min (kPhases - 1, static_cast<int> (phase));
    const double f = phase - p;
    const auto first = static_cast<std::int64_t> (base) - kHalfTaps + 1;
    const auto size = static_cast<std::int64_t> (x.size());
    double sum = 0.0;
    for (int tap = 0; tap < 2 * kHalfTaps; ++tap)
    {
        const std::int64_t s = first + tap;
        // Samples outside the signal count as silence, so reading past either end fades out.
        if (s < 0 || s >= size)
            continue;
        const float* row = &table[(std::size_t) tap * (kPhases + 1)];
        sum += x[(std::size_t) s] * (row[p] + (row[p + 1] - row[p]) * f);
    }
    return sum;
}

std::vector<float> warpTake (const std::vector<float>& y, double rate, const TimingWarp& warp,
                             double takeStart, std::size_t length)
{
    const SincInterpolator interpolator;
    std::vector<float> take (length);
    for (std::size_t i = 0; i < length; ++i)
    {
        // With takeStart 2 s, 48 kHz and a lateness of 0.05 s, the first sample is read at 1.95 s,
        // position 93600.
        const double t = takeStart + static_cast<double> (i) / rate;
        take[i] = static_cast<float> (interpolator.at (y, (t - warp.lateness (t)) * rate));
    }
    return take;
}

std::vector<float> withVibrato (const std::vector<float>& voice, double rate, double cents, std::uint64_t seed)
{
    Rng rng (seed);
    TimingWarp vibrato;
    const double hz = rng.uniform (5.0, 6.0);
    vibrato.driftPeriod = 1.0 / hz;
    // The peak slope of a sine is amount times 2 pi hz, so dividing by that makes the reading
    // speed swing by the wanted pitch ratio. 50 cents at 5.5 Hz is a ratio of 1.029 and a shift of
    // only 0.85 ms, which leaves the timing practically in place.
    vibrato.driftAmount = (std::pow (2.0, cents / 1200.0) - 1.0) / (2.0 * kPi * hz);
    vibrato.driftPhase = rng.uniform (0.0, 2.0 * kPi);
    return warpTake (voice, rate, vibrato, 0.0, voice.size());
}

} // namespace tq
