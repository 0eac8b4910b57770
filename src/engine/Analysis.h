#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

namespace tvl
{

constexpr int kNumBands = 24;
constexpr int kNumFeatures = 25;  // 24 band levels and one energy value per frame

// The feature frames of one take: numFrames rows of kNumFeatures values,
// row-major, every column normalised over the take.
struct Analysis
{
    int hop = 480;
    int numFrames = 0;
    std::vector<float> features;
    bool valid = false;
};

// Frame distance in samples for a sample rate: 10 ms, never below 64.
int analysisHop (double sampleRate);

// Smallest power of two not below twice the hop.
int fftSizeForHop (int hop);

// The 25 band edges in FFT bins for this rate and FFT size.
std::array<int, kNumFeatures> bandBins (double sampleRate, int fftSize);

// In-place radix-2 FFT of a power-of-two size n.
void fft (std::complex<float>* data, int n);

Analysis analyseTake (const float* samples, std::size_t numSamples, double sampleRate);

// The two halves of analyseTake: the frames as measured (band levels
// log10(P + 1e-9) and the level in dB times 0.1), and the normalisation of
// every column to zero mean and unit spread over the take.
Analysis measureFrames (const float* samples, std::size_t numSamples, double sampleRate);
void normaliseColumns (Analysis& analysis);

inline Analysis analyseTake (const std::vector<float>& take, double sampleRate)
{
    return analyseTake (take.data(), take.size(), sampleRate);
}

} // namespace tvl
