#pragma once

// Take files: one mono 32-bit float WAV per instance, named by its identity,
// in a folder given at construction (the user's Music folder in a host; a
// folder of their own in tests and tools). Read and written by the worker;
// the decoder is also the take-file fuzzer's target.

#include <juce_core/juce_core.h>

#include <memory>
#include <vector>

namespace tavlo
{

// Why a take file was not written, for the instance to tell the user.
enum class WriteFailure : int
{
    none,         // written
    folder,       // the folder could not be made (a file in its place, no permission)
    create,       // the folder holds no new file (not writable)
    incomplete,   // the file could not be written to the end (disk full, size limit)
    replace       // the finished file could not take the old one's place
};

class TakeStore
{
public:
    explicit TakeStore (juce::File rootFolder) : root (std::move (rootFolder)) {}

    // Music / "ORVIK Tavlo" / "Takes", as JUCE resolves the Music folder.
    static juce::File defaultRoot();

    const juce::File& folder() const noexcept { return root; }
    juce::File fileFor (const juce::String& uuid) const { return root.getChildFile (uuid + ".wav"); }

    // The first channel and rate of a take file. False for a missing file or
    // anything that is not a usable take.
    static bool read (const juce::File& file, std::vector<float>& samples, double& rate);

    // Decodes a take file's bytes: its first channel and its rate. False for
    // anything that is not a usable take (not WAV, no rate, absurd length).
    static bool readTake (std::unique_ptr<juce::InputStream> stream, std::vector<float>& samples, double& rate);

    // Writes beside the file and replaces it only when the new one is
    // complete, so a failed write never costs what was already on disk.
    static WriteFailure write (const juce::File& file, const std::vector<float>& samples, double rate);

private:
    juce::File root;
};

} // namespace tavlo
