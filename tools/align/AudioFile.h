#pragma once

// Audio files for tavlo-align, through libsndfile: whatever it reads (WAV,
// AIFF, FLAC, Ogg/Vorbis, MP3 and more) comes in as float channels; WAV,
// AIFF and FLAC (and the other formats it writes) go out in the format and
// bit depth asked for. Integer samples are read as value / 2^(bits-1) and
// written back rounded from the same scale, so an untouched sample keeps its
// bits. Any thread; one file per call.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace align
{

struct AudioData
{
    std::vector<std::vector<float>> channels;   // at least one, all of one length
    double sampleRate = 0.0;
    int format = 0;                             // libsndfile's SF_FORMAT_* (major | subtype) as read
    std::int64_t timeReference = -1;            // the BWF time reference in samples, -1 where there is none
    std::string warning;                        // what the caller should pass on, e.g. a file cut short

    std::size_t frames() const { return channels.empty() ? 0 : channels[0].size(); }
};

// The file's format without reading its samples. Empty on success, else the reader's reason.
std::string probeAudio (const std::filesystem::path& file, int& format, double& sampleRate, int& channels);

// Empty on success, else the reason in a user's words. A file cut short is
// read as far as it goes, and says so in `audio.warning`.
std::string readAudio (const std::filesystem::path& file, AudioData& audio);

// The broadcast (BWF bext) time reference of a WAV-like file, in samples at
// its own rate since midnight, or -1 where it has none or cannot be read.
std::int64_t readTimeReference (const std::filesystem::path& file);

// Writes `channels` (all of one length) as `format` at `sampleRate`, through a
// temporary file beside `file` that replaces it only once complete. Empty on
// success, else the reason in a user's words. A WAV-like file also carries
// `timeReference` (samples since midnight) in its bext chunk, where it is 0 or more.
std::string writeAudio (const std::filesystem::path& file, const std::vector<std::vector<float>>& channels,
                        double sampleRate, int format, std::int64_t timeReference = -1);

// What a failed system call's errno means to the user, in the tool's own words.
std::string systemReason (int error);

// Samples that are not numbers (NaN, infinities): how many, and where the
// first lies (its frame and channel).
struct NonFinite
{
    std::int64_t count = 0;
    std::int64_t firstFrame = -1;
    int firstChannel = -1;
};
NonFinite findNonFinite (const AudioData& audio);

// Makes every sample that is not a number 0.
void zeroNonFinite (AudioData& audio);

// What the user is told about them: "FILE holds 3 samples that are not
// numbers (NaN or infinite), the first at 1.234567 s (frame 59259, channel 1)".
std::string describeNonFinite (const std::string& file, const NonFinite& found, double sampleRate);

// The mono mix: the channel itself, two channels as the plug-in's capture
// mixes them, more as their mean.
std::vector<float> monoMix (const std::vector<std::vector<float>>& channels);

// The mix a guide is followed by: the mono mix, with every channel that runs
// in opposite phase to the loudest turned over first, so that channels cannot
// cancel (a phase-inverted pair is as loud as either channel). Channels in
// phase mix exactly as monoMix mixes them.
std::vector<float> guideMix (const std::vector<std::vector<float>>& channels);

// How an output's format is chosen: the take's own where it can be written
// (a lossy take becomes 32-bit float WAV), unless `container` ("wav",
// "aiff", "flac"; empty: the take's) or `depth` ("16", "24", "32", "float";
// empty: the take's, or the nearest the container holds) say otherwise.
struct OutputFormat
{
    int format = 0;          // SF_FORMAT_*
    std::string extension;   // with its dot
};
std::string chooseOutputFormat (int takeFormat, const std::string& takeExtension, const std::string& container,
                                const std::string& depth, OutputFormat& out);

} // namespace align
