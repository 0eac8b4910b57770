#pragma once

// The saved instance state: JUCE's binary XML framing around the parameters
// and the attributes "uuid", "trackName", "hasTake", "takeStart" and
// "takeFile" (the take file's name; a state without it reads `<uuid>.wav`), and the
// checks a state from outside must pass before any of it is used. Message
// thread (the host's save and restore calls); plain functions of their inputs.

#include <juce_audio_processors/juce_audio_processors.h>

namespace tavlo::state
{

inline const juce::String kStateType ("ORVIKTavloState");

struct Identity
{
    juce::String uuid;
    juce::String trackName;
    bool hasTake = false;
    juce::int64 takeStart = 0;
    juce::String takeFile;   // empty: the identity's own file name
};

// A fresh identity: 32 lower-case hexadecimal digits.
juce::String newUuid();
bool isValidUuid (const juce::String& text);

// The parameters and the identity, framed as JUCE frames a plug-in's state.
void encode (juce::AudioProcessorValueTreeState& parameters, const Identity& identity, juce::MemoryBlock& destData);

// The state tree to restore, or an invalid tree when the data is not a state
// we could have written. Every parameter it does not name is filled in with
// its current value, so the restore keeps it; a parameter added after the
// state was saved (kLaterParameters) takes the value the state meant.
juce::ValueTree decode (const void* data, int sizeInBytes,
                        const juce::Array<juce::AudioProcessorParameter*>& parameters);

} // namespace tavlo::state
