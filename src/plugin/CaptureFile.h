#pragma once

// The file a capture streams into: a mono 32-bit float WAV (libsndfile)
// beside the take file, named by the instance's identity, whose broadcast
// time reference records the timeline position of its first sample. The
// capture writer thread creates and writes it and keeps its header valid
// after every drain, so a process killed mid-capture leaves a readable file;
// the worker finishes it into the take file, or repairs and recovers one left
// behind by a crash.

#include "plugin/TakeStore.h"

#include <juce_core/juce_core.h>

#include <cstdint>
#include <utility>

struct sf_private_tag;

namespace tavlo
{

// An advisory lock (flock) on an open file, held for as long as this lives.
// Every process that writes a capture holds one on it, and recovery takes one
// before it touches a file: a file held elsewhere is still being written.
class FileLock
{
public:
    FileLock() = default;
    ~FileLock() { release(); }
    FileLock (FileLock&& other) noexcept : fd (std::exchange (other.fd, -1)) {}
    FileLock& operator= (FileLock&& other) noexcept
    {
        if (this != &other)
        {
            release();
            fd = std::exchange (other.fd, -1);
        }
        return *this;
    }
    FileLock (const FileLock&) = delete;
    FileLock& operator= (const FileLock&) = delete;

    // Opens `file` (made new, when `create`) and locks it without
    // waiting. False when it cannot be opened or another holder has it.
    bool tryLock (const juce::File& file, bool create = false);
    bool held() const noexcept { return fd >= 0; }
    void release();

private:
    int fd = -1;
};

class CaptureFile
{
public:
    // A RIFF WAV holds at most 4 GB: this many samples of mono float, with
    // room for the header (over 6 hours at 48 kHz, 93 minutes at 192 kHz).
    static constexpr std::int64_t kMaxFrames = (std::int64_t (0xFFFFFFFF) - 4096) / 4;

    CaptureFile() = default;
    ~CaptureFile() { close(); }
    CaptureFile (const CaptureFile&) = delete;
    CaptureFile& operator= (const CaptureFile&) = delete;

    // Makes the folder if needed and creates `file` empty (replacing any file
    // of that name), locked until it is closed or its lock is handed on.
    WriteFailure create (const juce::File& file, double rate, std::int64_t timelineStart);
    bool isOpen() const noexcept { return handle != nullptr; }

    // `n` samples at frame `at` (zeros when `samples` is null); a gap between
    // the end of the file and `at` becomes zeros. False when the disk refused.
    bool write (std::int64_t at, const float* samples, std::int64_t n);

    // Makes the header tell the length written so far.
    bool updateHeader();

    std::int64_t frames() const noexcept { return length; }
    void close();

    // The lock, for whoever finishes the file after it is closed.
    FileLock takeLock() { return std::move (lock); }

    //==========================================================================
    // A new name for a capture of `uuid` in `folder` (the take store's).
    static juce::File newFileFor (const juce::File& folder, const juce::String& uuid);

    // The capture files of `uuid` left in `folder`, the newest first.
    static juce::Array<juce::File> leftoversOf (const juce::File& folder, const juce::String& uuid);

    // Makes the header of a file whose writer died agree with the file's
    // length: the data chunk is the last one, so every whole sample after its
    // start counts. False when the file is not a WAV with a data chunk.
    static bool repair (const juce::File& file);

    // The timeline position of a capture file's first sample.
    static bool timelineStart (const juce::File& file, std::int64_t& start);

private:
    bool seekTo (std::int64_t at);

    sf_private_tag* handle = nullptr;
    FileLock lock;
    std::int64_t length = 0;      // frames in the file
    std::int64_t position = 0;    // where the next write lands
};

} // namespace tavlo
