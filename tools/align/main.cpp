#include "AlignTool.h"

#include <juce_events/juce_events.h>

#include <iostream>

int main (int argc, char** argv)
{
    juce::ScopedJuceInitialiser_GUI juce;

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    align::Options options;
    if (auto error = align::parseArguments (args, options); error.isNotEmpty())
    {
        std::cerr << "tavlo-align: " << error << "\n" << align::usage;
        return 2;
    }

    std::vector<align::TakeResult> results;
    const auto error = align::run (options, results, [] (const juce::String& line) { std::cerr << line << std::endl; });
    if (error.isNotEmpty())
    {
        std::cerr << "tavlo-align: " << error << "\n";
        return 1;
    }

    for (const auto& r : results)
        std::cout << r.name << ": aligned to " << r.guideLabel << ", " << r.output.getFullPathName() << "\n";
    return 0;
}
