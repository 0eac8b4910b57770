#pragma once

// What became of the last capture and of the last take-file write, beside the
// status. Written by the worker (the capture note is cleared by CAPTURE), read
// by the editor, which chooses the wording.

#include "engine/MatchConfidence.h"
#include "plugin/TakeStore.h"

#include <cstdint>

enum class CaptureNote : int
{
    none,
    silentKeptTake,   // nothing above the silence threshold: the take before it stays
    silentNoTake,     // the same, with no take before it
    cutAtLimit,       // the pass ran past what a take file holds: the take ends there
    lostAudio,        // the disk fell behind: some blocks are silence in the take
    recovered,        // the take is a capture that a crash cut short, found at the next start
    nonFinite         // samples that were not numbers (NaN, infinities) were taken as silence
};

struct TakeNotes
{
    CaptureNote capture = CaptureNote::none;
    tavlo::WriteFailure unsaved = tavlo::WriteFailure::none;   // why the take in use is not in its file
    float lostSeconds = 0.0f;                                   // with `lostAudio`: how much
    std::int64_t nonFiniteSamples = 0;                          // with `nonFinite`: how many
    // Whether the last alignment's take sings what its guide does, and with
    // `matchesInPart` the longest part that does (seconds of the take).
    tvl::MatchVerdict match = tvl::MatchVerdict::notJudged;
    float matchFrom = 0.0f, matchTo = 0.0f;
};
