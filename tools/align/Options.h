#pragma once

// tavlo-align's command line: what it asks for, read from the arguments, and
// the help text that documents every option and exit code. Main thread.

#include "engine/Alignment.h"

#include <filesystem>
#include <string>
#include <vector>

namespace align
{

struct Input
{
    std::filesystem::path file;
    double startSeconds = 0.0;   // where the file sits on the timeline
    bool startGiven = false;     // @SECONDS was written, so it wins over the file's own time reference
};

struct Options
{
    Input guide;
    std::vector<Input> takes;
    float tightness = 100.0f;
    tvl::Method method = tvl::Method::precise;
    tvl::PitchSettings pitch;       // Pitch 0: timing only
    std::filesystem::path outDir;
    std::filesystem::path mapDir;   // empty: no maps
    std::string format;             // wav, aiff, flac; empty: each take's own
    std::string bitDepth;           // 8, 16, 24, 32, float; empty: each take's own
    int jobs = 0;                   // 0: one per hardware thread
    bool quiet = false;
    bool nonFiniteAsZero = false;   // read samples that are not numbers as 0 instead of refusing the file
    bool help = false;
    bool version = false;
};

// The exit codes, as the help text lists them.
enum ExitCode
{
    kExitAligned = 0,      // every take aligned and written
    kExitTakeFailed = 1,   // one or more takes failed; the others were written
    kExitUsage = 2,        // the command line is wrong: nothing was done
    kExitNothing = 3       // the guide or the output folder is unusable: nothing was aligned
};

// Empty on success, else the message for the user.
std::string parseArguments (const std::vector<std::string>& args, Options& options);

// "FILE@SECONDS" (negative and fractional seconds; the position is optional).
// A trailing @ that is not a number is a malformed position, unless the whole
// argument names an existing file. Empty on success, else the message.
std::string parseInput (const std::string& arg, Input& input);

// The help text, options from the one table that the parser reads.
extern const std::string usage;

} // namespace align
