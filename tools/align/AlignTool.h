#pragma once

// tavlo-align's batch: every take aligned to the guide on the engine, through
// the very call the plug-in's worker makes (tvl::alignForPlayback) and the
// playback edges its output stage applies, so each file holds what an
// instance plays at full mix. Takes are independent: a few std::threads take
// them from a queue, and the files come out the same at any -j. The caller's
// thread runs `run`; the progress callback is called from the take threads,
// one call at a time.

#include "Options.h"

#include "engine/MatchConfidence.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace align
{

struct TakeResult
{
    std::string name;                  // the take's file name without its extension
    std::filesystem::path input;
    std::filesystem::path output;      // empty when it failed
    std::filesystem::path map;         // the CSV time map, when asked for
    std::string error;                 // empty when aligned and written
    std::string warning;               // aligned, but the user should know (e.g. the file was cut short)
    std::string note;                  // what the user is told beside the result (samples read as 0)

    double sampleRate = 0.0;
    int channels = 0;
    std::int64_t samples = 0;          // per channel
    std::int64_t outputSamples = 0;    // per channel of the aligned file: longer where its last words moved past the take's end
    double startSeconds = 0.0;

    // From the time map: one step every `mapStepMs`, each the take position
    // read at that point of the output.
    int mapSteps = 0;
    double mapStepMs = 0.0;
    double maxCorrectionMs = 0.0;
    double meanCorrectionMs = 0.0;
    std::vector<float> timeMap;        // in steps (kept for the CSV and the tests)
    int hop = 0;                       // samples per step at the take's rate

    // How far the take's voice lies from the guide's on the timeline, as the
    // match reads it (tvl::MatchConfidence::timing): the take as it came, and as the
    // output plays it. Medians and 90th percentiles; `timingMeasured` false
    // when nothing voiced was matched to the guide's voice.
    bool timingMeasured = false;
    double errorBeforeMs = 0.0, errorBeforeP90Ms = 0.0;
    double errorAfterMs = 0.0, errorAfterP90Ms = 0.0;

    // Whether the take sings what the guide does. A take that does not (or
    // only in part) is not written: `error` says so.
    tvl::MatchConfidence match;

    // Against the guide's pitch, on the frames where both are voiced and the
    // take sings the guide's note: the take as it came and the output.
    tvl::PitchFigures pitchBefore, pitchAfter;
    std::vector<float> pitchCents;     // the correction applied, one value every `pitchHop` samples
    int pitchHop = 0;

    bool ok() const { return error.empty(); }
    bool mismatched() const { return match.refused(); }
};

struct GuideInfo
{
    std::string name;
    std::filesystem::path input;
    double sampleRate = 0.0;
    int channels = 0;
    double startSeconds = 0.0;
    std::string warning;
};

struct Batch
{
    GuideInfo guide;
    std::vector<TakeResult> takes;     // in the order they were given
    std::string fatal;                 // why nothing was aligned, when nothing was
    std::string reportError;           // why report.json could not be written
    std::filesystem::path report;      // where the report went: report.json, or report-N.json
                                       // beside one that was there already
    std::string guideNote;             // what the user is told about the guide (samples read as 0)

    int exitCode() const;
};

using Progress = std::function<void (const TakeResult& finished, std::size_t done, std::size_t total)>;
// A take's work begins: its index in the options' takes and its name.
using Started = std::function<void (std::size_t take, const std::string& name)>;

Batch run (const Options& options, const Progress& progress = {}, const Started& started = {});

// The report written to DIR/report.json.
std::string reportJson (const Options& options, const Batch& batch);

// "does not match its guide", with the parts of the take that do match.
std::string mismatchText (const TakeResult& take);

// For a take aligned although a stretch of it does not match: ", matches its
// guide only at ... s"; else empty.
std::string partText (const TakeResult& take);

// A take's time map as CSV: take time and guide time in seconds, every 10 ms
// of the output (the take's own clock, the guide's own clock), and the pitch
// correction applied there in cents.
std::string mapCsv (const TakeResult& take, double guideStartSeconds);

} // namespace align
