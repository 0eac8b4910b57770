#pragma once

// The known timing error of a take: a smooth lateness curve over guide time
// and the resampling that plays a guide-timed signal along it. The take is
// made by interpolating the signal at warped times, so its timing is exact by
// construction (a grain-based stretch would add its own jitter to the truth);
// the price is a pitch change in proportion to the local tempo, a few percent
// at most places and never more than the tempo bound.

#include <cstdint>
#include <vector>

namespace tq
{

struct TimingBump
{
    double centre;  // seconds of guide time
    double width;   // Gaussian sigma, seconds
    double amount;  // seconds, positive = late
};

// take(t) = y(t - lateness(t)) for guide time t in seconds.
struct TimingWarp
{
    double offset = 0.0;
    double driftAmount = 0.0;
    double driftPeriod = 8.0;
    double driftPhase = 0.0;
    std::vector<TimingBump> bumps;
    double shapeScale = 1.0;  // on the drift and the bumps
    // A take sung at `pace` of the guide's pace from `paceFrom` (seconds) on:
    // it falls behind by 1 - pace of every second.
    double pace = 1.0;
    double paceFrom = 0.0;

    double lateness (double t) const;
    double slope (double t) const;  // d lateness / dt: the local tempo change
};

enum class WarpStyle
{
    loose,  // drift plus word-scale bumps, local tempo within +-15 %
    tight   // a take already in time: 0.5 - 2 ms of jitter
};

constexpr double kMaxTempoChange = 0.14;
constexpr double kMaxLateness = 0.13;  // seconds; inside the scorer's search

// The take's time that holds the truth's guide time u: the t where
// t - lateness(t) = u, which is what a perfect alignment plays at u.
double takeTimeHolding (const TimingWarp& warp, double u);

// How far a map is off that plays the take at `played` (seconds on the
// take's timeline) at guide time u: u less the guide time that take time
// holds, positive when the output is late.
double missOfPlayed (const TimingWarp& warp, double u, double played);

// What a map that knows the warp exactly at `edges` (guide seconds,
// ascending, at least one) and goes straight between them plays at guide
// time u, as a take time; before the first edge and after the last it keeps
// their correction.
double playedBetweenEdges (const TimingWarp& warp, const std::vector<double>& edges, double u);

// A warp for guide times in [from, to], the same for a seed.
TimingWarp makeWarp (WarpStyle style, double from, double to, std::uint64_t seed);

// Band-limited interpolation of x at fractional sample positions.
class SincInterpolator
{
public:
    SincInterpolator();
    double at (const std::vector<float>& x, double position) const;

private:
    static constexpr int kHalfTaps = 24;
    static constexpr int kPhases = 512;
    std::vector<float> table;  // (2 kHalfTaps) x (kPhases + 1)
};

// The take: `length` samples from guide time `takeStart` (seconds), reading y
// (which starts at guide time 0) along the warp.
std::vector<float> warpTake (const std::vector<float>& y, double rate, const TimingWarp& warp,
                             double takeStart, std::size_t length);

// The voice read along a sine that moves it by under a millisecond: its pitch
// then swings by +- `cents` five to six times a second, a singer's vibrato,
// while its timing stays well inside what the scorer resolves.
std::vector<float> withVibrato (const std::vector<float>& voice, double rate, double cents, std::uint64_t seed);

} // namespace tq
