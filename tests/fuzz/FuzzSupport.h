#pragma once

// Set-up shared by the fuzz targets: a private folder for take files, and
// JUCE's message thread on the fuzzing thread.

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzsupport
{

inline std::string& takeFolder()
{
    static std::string path;
    return path;
}

// Called first thing from LLVMFuzzerInitialize.
inline void makeTakeFolder()
{
    char pattern[] = "/tmp/tavlo-fuzz-takes-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
    {
        std::perror ("mkdtemp");
        std::abort();
    }
    takeFolder() = pattern;
}

inline void removeTakeFolder()
{
    if (! takeFolder().empty())
        juce::File (takeFolder()).deleteRecursively();
}

} // namespace fuzzsupport

namespace juce
{
// JUCE's own step of its dispatch loop (defined in juce_events for Linux):
// the fuzzers run no loop, so they deliver pending messages themselves.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace fuzzsupport
{
// Delivers what the message queue holds now (a bounded number of messages).
inline void deliverPendingMessages()
{
    for (int i = 0; i < 64 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
    {
    }
}
} // namespace fuzzsupport
