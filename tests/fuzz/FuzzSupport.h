#pragma once

// Set-up shared by the fuzz targets: a private HOME (take files go under the
// user's Music folder, which must never be a real one) made before JUCE reads
// any environment, and JUCE's message thread on the fuzzing thread.

#include <juce_events/juce_events.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace fuzzsupport
{

inline std::string& homeFolder()
{
    static std::string path;
    return path;
}

// Called first thing from LLVMFuzzerInitialize.
inline void makePrivateHome()
{
    char pattern[] = "/tmp/tavlo-fuzz-home-XXXXXX";
    if (mkdtemp (pattern) == nullptr)
    {
        std::perror ("mkdtemp");
        std::abort();
    }
    homeFolder() = pattern;
    setenv ("HOME", pattern, 1);
    unsetenv ("XDG_MUSIC_DIR");
    unsetenv ("XDG_CONFIG_HOME");
}

inline void removePrivateHome()
{
    if (! homeFolder().empty())
        juce::File (homeFolder()).deleteRecursively();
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
