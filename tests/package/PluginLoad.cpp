// tavlo_plugin_load BUNDLE.vst3: loads a VST3 bundle the way a host does
// (JUCE's VST3 hosting, nothing of the product's own code linked in),
// instantiates the plug-in, plays silence through it and says what it found.
// The package test runs it inside the clean root against /usr/lib/vst3, so it
// needs no more than the libraries the package itself depends on.

#include <juce_audio_processors/juce_audio_processors.h>

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tavlo_plugin_load BUNDLE.vst3\n");
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI juce;
    juce::VST3PluginFormat format;
    juce::OwnedArray<juce::PluginDescription> found;
    format.findAllTypesForFile (found, juce::String::fromUTF8 (argv[1]));
    if (found.isEmpty())
    {
        std::fprintf (stderr, "tavlo_plugin_load: no plug-in in %s\n", argv[1]);
        return 1;
    }

    constexpr double rate = 48000.0;
    constexpr int block = 512;
    juce::String error;
    auto instance = format.createInstanceFromDescription (*found[0], rate, block, error);
    if (instance == nullptr)
    {
        std::fprintf (stderr, "tavlo_plugin_load: cannot instantiate %s: %s\n", argv[1], error.toRawUTF8());
        return 1;
    }
    instance->setPlayConfigDetails (2, 2, rate, block);
    instance->prepareToPlay (rate, block);
    juce::AudioBuffer<float> buffer (2, block);
    juce::MidiBuffer midi;
    for (int i = 0; i < 20; ++i)
    {
        buffer.clear();
        instance->processBlock (buffer, midi);
    }
    instance->releaseResources();
    std::printf ("%s %s by %s, %d in, %d out\n", found[0]->name.toRawUTF8(), found[0]->version.toRawUTF8(),
                 found[0]->manufacturerName.toRawUTF8(), instance->getTotalNumInputChannels(),
                 instance->getTotalNumOutputChannels());
    return 0;
}
