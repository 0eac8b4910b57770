#pragma once

// Shared by the app's tests: a message loop to wait in (the project's jobs
// report back through the message queue), sung fixture files, and a folder
// of the test's own.

#include "Project.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <thread>
#include <unistd.h>

namespace juce
{
// JUCE's own step of its message loop (juce_linux_Messaging.cpp): the modal
// loops that would wrap it are off in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace sttest
{
namespace fs = std::filesystem;

// Runs the message loop until `done` holds; false after `seconds`.
inline bool pumpUntil (const std::function<bool()>& done, double seconds = 60.0)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double> (seconds);
    while (! done())
    {
        if (std::chrono::steady_clock::now() > until)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }
    return true;
}

// One per test and process: the Release and ThreadSanitizer builds of these
// tests run at the same time.
inline fs::path freshFolder (const std::string& name)
{
    const auto dir = fs::temp_directory_path() / ("tavlo-studio-test-" + name + "-" + std::to_string (::getpid()));
    fs::remove_all (dir);
    fs::create_directories (dir);
    return dir;
}

// A sung phrase; a take is the same phrase with its syllables wandering by up to `shiftMs`.
inline std::vector<float> phrase (double rate, double seconds, double shiftMs = 0.0, unsigned seed = 7)
{
    auto voice = synthetic::sing (rate, seconds, seed);
    return shiftMs > 0.0 ? synthetic::shiftTiming (voice, rate, shiftMs) : voice;
}

inline fs::path writeFile (const fs::path& file, std::vector<std::vector<float>> channels, double rate, int format)
{
    const auto e = align::writeAudio (file, channels, rate, format);
    EXPECT_EQ (e, "") << file;
    return file;
}

inline bool settled (const studio::Project& p)
{
    return ! p.lanes().empty() && p.allSettled();
}

} // namespace sttest
