#pragma once

// Synthetic sung takes for the tests, the benchmarks and the demo session.
// One model of a phrase: syllables laid out in time, each voiced (harmonics
// under a gliding pitch, with a changing roll-off) or unvoiced (a burst of
// bright noise), over a faint noise floor. What is sung (the Style, drawn from
// a seed) is kept apart from how it is sung this time (the Performance), so a
// double of a guide is the same phrase with its syllables moved, and a
// harmony is the same phrase at another pitch.
//
// Plain C++ without JUCE, so the engine's own tests use it too. The same
// arguments give the same samples, bit for bit, wherever the maths library
// is the same.

#include <cstddef>
#include <vector>

namespace synthetic
{

// Values drawn evenly from `low` up to `low + width`. A start and a width
// rather than two ends, so a draw is `low + width * u` exactly as written.
struct Range
{
    double low;
    double width;
};

// What is sung: the ranges a phrase's syllables are drawn from.
struct Style
{
    double lead = 0.05;                  // seconds before the first syllable
    double tail = 0.1;                   // seconds left clear at the end
    double unvoiced = 0.25;              // chance that a syllable is a noise burst
    double consonants = 0.0;             // chance that a voiced syllable opens with a short burst
    Range voicedLength { 0.15, 0.35 };   // seconds
    Range unvoicedLength { 0.05, 0.07 }; // seconds
    Range gap { 0.04, 0.25 };            // seconds of pause after a syllable
    Range pitch { 140.0, 260.0 };        // Hz where a voiced syllable starts
    std::vector<double> notes;           // when given, the starting pitches are these instead
    Range glide { 0.7, 0.6 };            // end pitch over start pitch
    Range tilt { 0.5, 1.5 };             // harmonic roll-off exponent, drawn for each end
    Range level { 0.15, 0.35 };
};

struct Syllable
{
    double onset;     // seconds
    double duration;  // seconds
    double f0Start;   // Hz; 0 for an unvoiced syllable
    double f0End;
    double tiltStart;
    double tiltEnd;
    float level;
    bool consonant;   // a burst of noise leads into it
};

// The syllables of a phrase `seconds` long; the same for a seed and style.
std::vector<Syllable> phrase (double seconds, unsigned seed, const Style& style = {});

// How the phrase is sung this time.
struct Performance
{
    std::vector<double> shifts;     // seconds syllable k starts late (0 past the end of the list)
    std::vector<double> stretches;  // syllable k lasts (1 + stretches[k]) times as long
    double pitchRatio = 1.0;
    double brightness = 1.0;        // divides the roll-off exponent: above 1 is brighter
    double vibrato = 0.0;           // depth as a fraction of the pitch; 0 for none
    double vibratoRate = 5.5;       // Hz
    double formant = 0.0;           // Hz of a vowel-like hump in the harmonics; 0 for none
    double formantWidth = 600.0;    // Hz
    double attack = 0.01;           // seconds, both above 0
    double release = 0.03;
    double consonantLength = 0.035; // seconds before the onset
    float consonantLevel = 0.5f;    // relative to the syllable's level
    float noiseFloor = 1e-4f;       // amplitude of the hiss under everything
    unsigned noiseSeed = 1;         // of the hiss and of every noise burst
};

// The syllables sung into `seconds` of audio at `rate`. Whatever a shift
// moves past either end is cut off.
std::vector<float> render (const std::vector<Syllable>& syllables, const Performance& performance,
                           double seconds, double rate);

// A phrase drawn from `seed` and rendered in one call.
std::vector<float> sing (double rate, double seconds, unsigned seed, const Style& style = {},
                         const Performance& performance = {});

// `count` values drawn evenly within +-most, the same for a seed: the shifts
// or stretches of a performance that wanders around the phrase.
std::vector<double> jitter (std::size_t count, double most, unsigned seed);

// White noise within +-amplitude, the same for a seed.
std::vector<float> noise (std::size_t count, unsigned seed, float amplitude = 0.5f);

// The signal read with a smoothly wandering delay: none at the start, then
// swinging between +-shiftMs with a 3 s period (reached after the first
// second), so every syllable lands a different amount early or late.
std::vector<float> shiftTiming (const std::vector<float>& x, double rate, double shiftMs);

} // namespace synthetic
