#pragma once

// Take files: mono 32-bit float WAVs in a folder given at construction (the
// user's Music folder in a host; a folder of their own in tests and tools).
// Every take gets a file of its own, `<identity>-<capture number>.wav`, and is
// never written over afterwards: a saved project (or a copy of it) that names
// a file keeps finding its take there. Projects saved before that read
// `<identity>.wav`. This is the one place that builds take file names, checks
// the names a saved state records and lists the folder for clean-up. Read and
// written by the worker; the decoder is also the take-file fuzzer's target.

#include <juce_core/juce_core.h>

#include <cstdint>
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

    // The file a state without a recorded file name reads: `<uuid>.wav`.
    juce::File fileFor (const juce::String& uuid) const { return root.getChildFile (uuid + ".wav"); }

    // Whether `name` is a take file name of `uuid` (`<uuid>.wav` or
    // `<uuid>-<number>.wav`), the only names a saved state may make us read.
    static bool isTakeFileName (const juce::String& name, const juce::String& uuid);

    // The file a saved state's record names, or `fileFor (uuid)` when the
    // name is empty or not one of `uuid`'s.
    juce::File recordedFile (const juce::String& name, const juce::String& uuid) const;

    // Moves the finished file `finished` into a take file name of `uuid` that
    // no file has yet (the next capture number), never replacing a file.
    // Returns the new take file, or an empty File when it could not be moved.
    juce::File install (const juce::File& finished, const juce::String& uuid) const;

    // The first channel and rate of a take file. False for a missing file or
    // anything that is not a usable take. Samples that are not numbers (NaN,
    // infinities) are read as 0 and counted in `nonFinite`.
    static bool read (const juce::File& file, std::vector<float>& samples, double& rate,
                      std::int64_t* nonFinite = nullptr);

    // Decodes a take file's bytes: its first channel and its rate. False for
    // anything that is not a usable take (not WAV, no rate, absurd length).
    static bool readTake (std::unique_ptr<juce::InputStream> stream, std::vector<float>& samples, double& rate,
                          std::int64_t* nonFinite = nullptr);

    // Writes beside `file` and replaces it only when the new one is
    // complete, so a failed write never costs what was already on disk.
    static WriteFailure write (const juce::File& file, const std::vector<float>& samples, double rate);

    // Writes a new take file of `uuid` (never over an existing one); `written`
    // is the file when it succeeds.
    WriteFailure writeNew (const juce::String& uuid, const std::vector<float>& samples, double rate, juce::File& written) const;

    // A new name for a capture of `uuid` under way (hidden, never a take's name).
    juce::File newCaptureFile (const juce::String& uuid) const;

    // The capture files of `uuid` left in the folder, the newest first.
    juce::Array<juce::File> capturesOf (const juce::String& uuid) const;

    // Every take file and left-over capture file in the folder, oldest first,
    // for the clean-up listing. Nothing here ever deletes a take.
    struct Listed
    {
        juce::File file;
        juce::String uuid;
        bool capture = false;   // a capture under way, or one a crash left
        juce::int64 bytes = 0;
        juce::Time modified;
    };
    std::vector<Listed> list() const;

private:
    juce::File root;
};

} // namespace tavlo
