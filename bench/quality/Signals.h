#pragma once

// The signal pieces the quality pairs are made of: a seeded random source,
// a small FFT, pink noise, slow gain ramps and the choir. Everything here is the benchmark's own, so that nothing the
// engine does is used to build the material it is graded on.

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace tq
{

// Seeded and the same on every platform: std::mt19937_64 is fully defined,
// the standard distributions are not.
class Rng
{
public:
    explicit Rng (std::uint64_t seed) : engine (seed) {}
    double uniform() { return static_cast<double> (engine() >> 11) * 0x1.0p-53; }
    double uniform (double lo, double hi) { return lo + (hi - lo) * uniform(); }
    double gaussian();
    bool chance (double p) { return uniform() < p; }
    double sign() { return chance (0.5) ? 1.0 : -1.0; }

private:
    std::mt19937_64 engine;
};

// A seed for one named use of a parent seed.
std::uint64_t deriveSeed (std::uint64_t seed, const char* purpose);

// In-place radix-2 FFT, n a power of two; inverse without the 1/n.
void fft (std::complex<double>* data, int n, bool inverse = false);
int nextPowerOfTwo (int n);

// Pink noise of unit RMS.
std::vector<float> pinkNoise (std::size_t n, std::uint64_t seed);

double rms (const float* x, std::size_t n);

// RMS over the samples within `belowPeakDb` of the loudest 20 ms: the level of
// the voice, not of its pauses.
double activeRms (const std::vector<float>& x, double rate, double belowPeakDb = 30.0);

// Adds noise scaled to `snrDb` below the active level of x.
void addNoise (std::vector<float>& x, double rate, double snrDb, std::uint64_t seed);

// Audible breaths added to x in the pauses of `voice` (x's voice at the same
// timing), `belowDb` under the voice's active level: the breath fills most of
// each pause of a quarter second or more and ends 40 - 90 ms before the voice
// comes back.
void addBreaths (std::vector<float>& x, const std::vector<float>& voice, double rate, double belowDb,
                 std::uint64_t seed);

// A slow random gain curve within +-rangeDb, changing over seconds.
void applyGainRamps (std::vector<float>& x, double rate, double rangeDb, std::uint64_t seed);

// A sustained choral part: several detuned harmonic voices holding chords
// with slow onsets. The score (chords, their times, each singer's onset
// spread) comes from `scoreSeed`; the singers (detune, vibrato, vowel
// colour) from `voicingSeed`, so two voicings of one score share its timing.
std::vector<float> renderChoir (double seconds, double rate, std::uint64_t scoreSeed,
                                std::uint64_t voicingSeed, int vowel);

// Every moment of that score where something audible happens to all its
// voices at once, in seconds, ascending: each phrase's start and the end of
// its attack, each chord change, each phrase's end and the end of its release.
// Between two of them the voices hold what they sing, so that is all a take
// of the score can tell about its timing against another voicing.
std::vector<double> choirEdges (double seconds, std::uint64_t scoreSeed);

} // namespace tq
