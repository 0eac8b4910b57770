/*
 * Turns the host JUCE detects into wording for the editor's texts; an unknown host gives an empty
 * name, which becomes "in your host".
 */
#include "editor/HostName.h"

#include <juce_audio_processors/juce_audio_processors.h>

namespace hostname
{

juce::String current()
{
    const juce::PluginHostType host;
    return host.type == juce::PluginHostType::UnknownHost ? juce::String() : juce::String (host.getHostDescription());
}

juce::String inHost (const juce::String& name)
{
    const auto trimmed = name.trim();
    return trimmed.isEmpty() ? juce::String ("in your host") : "in " + trimmed;
}

} // namespace hostname
