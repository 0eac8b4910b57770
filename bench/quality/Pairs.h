#pragma once

// Guide/take pairs with a known timing error. A pair is three signals at the
// guide's timing (the guide, the take's voice clean, the take's voice with
// its degradations = the truth) and the take: the truth played along a known
// smooth warp, starting at its own place on the timeline. A perfect
// alignment of the take to the guide outputs the truth.
//
// Spoken and sung lines come from espeak-ng. Its stock voices do not keep a
// line's timing from one to another (pitch ranges and stress lengths move
// syllables by up to 100 ms over a line), so every line is spoken by voices
// of our own, in a private voice folder, on its Klatt synthesiser, whose
// timing does not depend on pitch; they differ in voicing source, formants,
// breath, roughness and pitch. A take voice's rendering is checked to be as
// long as the guide's to the sample.

#include "Warp.h"

#include <cstdint>
#include <string>
#include <vector>

namespace tq
{

struct Recipe
{
    std::string name;
    std::string description;
    std::string line;            // a spoken or sung line, or "choir"
    bool choirCopy = false;      // the choir's take is the guide's own recording instead of other singers'
    bool choirHeldOut = false;   // the choir's score, singers and vowels are others than the standard set's
    std::string guideVoice = "plain";  // one of our espeak-ng voices
    std::string takeVoice = "plain";
    std::string takeLine;              // the take sings this line instead: the same words to another melody
    double pitchCents = 0.0;           // the take's voice moved from its own pitch
    double vibratoCents = 0.0;         // the take's singer adds a vibrato of +- this, which the guide's lacks
    // A group on the line instead of one voice: each voice with its pitch
    // move, in guide and take alike (other singers in the take).
    std::vector<std::pair<std::string, double>> guideGroup, takeGroup;
    double gainRangeDb = 0.0;    // slow level ramps within +- this
    std::string reverb;          // sox reverb arguments
    std::string eq;              // sox filter effects
    double snrDb = 0.0;          // pink noise this far below the voice; 0 = none
    double breathDb = 0.0;       // the take's singer breathes in its pauses, this far below the voice; 0 = none
    double bleedDb = 0.0;        // the guide heard in the take at the timeline's time, this far below the voice; 0 = none
    double leadSilence = 0.0;    // seconds before the line, in guide and take alike
    double takeOffset = 0.0;     // seconds: the take's timeline start minus the guide's
    WarpStyle warp = WarpStyle::loose;
    double rate = 48000.0;
    // A take far from its guide (see reachPairs): its singer late or early
    // throughout by seconds (the take runs on as far), at another pace, or
    // cut shorter than the song, or a guide cut shorter than its take.
    double takeLate = 0.0;       // seconds, negative: early
    double pace = 1.0;           // the take sung at this share of the guide's pace
    double trimStart = 0.0;      // seconds cut off the take's start; it stays where it was sung
    double trimEnd = 0.0;        // seconds cut off the take's end
    double guideTrimEnd = 0.0;   // seconds cut off the guide's end

    std::string key (std::uint64_t seed) const;  // everything the generated audio depends on
};

// The standard set, about 30 pairs of 5 - 15 s.
std::vector<Recipe> standardPairs();

// The same pairs on other material: other lines (also in Spanish, German and
// Italian), voices, rooms and microphones, kept out of the engine's tuning.
std::vector<Recipe> heldOutPairs();

// Takes trimmed, placed seconds off, sung at another pace, in halls to 2 s
// and under noise to 15 dB, on standard or held-out material; both sets end
// with them.
std::vector<Recipe> reachPairs (bool heldOut);

struct Pair
{
    Recipe recipe;
    double rate = 48000.0;
    std::int64_t takeOffsetSamples = 0;
    std::vector<float> guide;   // starts at guide time 0
    std::vector<float> truth;   // guide time 0: what the aligned take should be
    std::vector<float> clean;   // guide time 0: the take's voice before degradation
    std::vector<float> take;    // starts at guide time takeOffsetSamples / rate
    TimingWarp warp;            // take(t) = truth(t - warp.lateness(t)), t in guide seconds
    // The choir's edges (see choirEdges), in guide seconds, where its take is
    // sung by other singers. Empty for a line, whose every syllable is an
    // edge, and for the choir's copy, whose held chords keep the guide's vibrato.
    std::vector<double> edges;

    double takeStartSeconds() const { return static_cast<double> (takeOffsetSamples) / rate; }
};

// Loads the pair from `folder`/<name> if it was made from the same recipe and
// seed, else makes it there (espeak-ng and sox are run for the lines and
// effects). Returns false with a reason on failure.
bool loadOrMakePair (const Recipe& recipe, const std::string& folder, std::uint64_t seed, Pair& pair,
                     std::string& error, bool& made);

} // namespace tq
