#pragma once

// The host's own name in the editor's texts, so a user is told to play the
// section in the program they are using. Message thread.

#include <juce_core/juce_core.h>

namespace hostname
{

// The running host's name as JUCE knows it ("Ardour", "REAPER", "Bitwig
// Studio" ...), or empty when it does not.
juce::String current();

// "in Ardour"; "in your host" for a host without a name.
juce::String inHost (const juce::String& name);

} // namespace hostname
