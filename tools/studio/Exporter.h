#pragma once

// Writing the aligned takes: the file tavlo-align would write for the same
// take and settings (its names, its format and bit depth rules, its sample
// rounding), with a broadcast time reference in every WAV so that a DAW
// places the file where the take sits, and the time map as CSV on request.
// Any thread, one take per call; nothing an input file holds is ever replaced.

#include "LaneAudio.h"

#include <filesystem>
#include <string>
#include <vector>

namespace studio
{

struct ExportSettings
{
    std::filesystem::path folder;
    std::string container;   // "wav", "aiff", "flac"; empty: the take's own
    std::string depth;       // "16", "24", "32", "float"; empty: the take's own
    bool maps = false;       // the time map beside each take as <take>.csv
};

struct ExportedTake
{
    std::filesystem::path audio, map;
    std::string error;   // empty when written
};

// `inputs` are every file the session has open: none of them is written over.
ExportedTake exportTake (const LaneAudio& take, const AlignedLane& aligned, double guideStartSeconds,
                         const ExportSettings& settings, const std::vector<std::filesystem::path>& inputs);

// A WAV (RIFF) file given a broadcast extension chunk whose time reference
// is `timeReference` samples; other files are left as they are. Empty on
// success, else why not.
std::string addTimeReference (const std::filesystem::path& file, std::uint64_t timeReference);

// The broadcast time reference of a file in samples, or -1 without one.
std::int64_t readTimeReference (const std::filesystem::path& file);

} // namespace studio
