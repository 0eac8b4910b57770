#pragma once

// Offline alignment through the plug-in itself: one processor per file in one
// session, the guide as Lead, a capture pass and a playback pass through
// processBlock, exactly as a host would drive them.

#include "engine/Alignment.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <vector>

namespace align
{

struct Input
{
    juce::File file;
    double startSeconds = 0.0;  // where the file sits on the timeline
};

struct Options
{
    Input guide;
    std::vector<Input> takes;
    float tightness = 100.0f;
    tvl::Method method = tvl::Method::precise;
    juce::File outDir;
};

struct TakeResult
{
    juce::String name;
    juce::File output;
    juce::String guideLabel;
    int frames = 0;
    double maxCorrectionMs = 0.0;
    double meanCorrectionMs = 0.0;
    double errorBeforeMs = 0.0;  // onset distance to the guide, input take
    double errorAfterMs = 0.0;   // the same for the aligned output
};

// Empty on success, else the message for the user.
juce::String parseArguments (const juce::StringArray& args, Options& options);

juce::String run (const Options& options, std::vector<TakeResult>& results,
                  const std::function<void (const juce::String&)>& progress);

juce::String reportJson (const std::vector<TakeResult>& results);

extern const char* const usage;

} // namespace align
