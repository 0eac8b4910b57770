#pragma once

// One instance's take and what the worker made of it. The worker writes it
// under the session lock when it publishes a pass's results; the audio thread
// reads `rendered`; the message thread reads the atomics and, through
// `displayLock`, the picture; state restore (under the session lock) asks for
// a reload. Takes and analyses are immutable once made, so a pass can hold
// them without the lock while the instance moves on.

#include "engine/Analysis.h"
#include "engine/PreciseAnalysis.h"
#include "engine/TakeAlignment.h"
#include "engine/TakePicture.h"
#include "plugin/GuideState.h"
#include "plugin/TakeNotes.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

namespace tavlo
{

class Worker;

// A take as captured or read back: mono samples at the rate they were made at.
struct Take
{
    std::vector<float> samples;
    double sampleRate = 48000.0;
};

// An aligned rendering placed on the timeline: its start and its samples are
// at `sampleRate`, the take's own rate as the worker makes it, the host's
// rate once it is handed over to the audio thread.
using Rendered = tvl::Rendering;

using Display = tvl::TakePicture;

struct TakeSlot
{
    // Under the session lock.
    std::shared_ptr<const Take> take;
    std::shared_ptr<const tvl::Analysis> analysis;
    std::shared_ptr<const tvl::PreciseAnalysis> precise;   // made with `analysis`, from the same take
    juce::File reloadSource;             // a take file to read instead of our own

    std::atomic<std::int64_t> takeStart { 0 };
    std::atomic<double> takeSampleRate { 48000.0 };
    std::atomic<bool> hasTake { false };

    // One-shot requests, consumed by the worker with an exchange.
    std::atomic<bool> takePending { false };
    std::atomic<bool> realignPending { false };
    std::atomic<bool> reloadPending { false };
    std::atomic<bool> recoverPending { false };   // look for a capture of ours that a crash left behind

    // A pass's result is published only if nothing it was computed from has
    // changed since: `generation` counts realignment requests (parameters,
    // takes, restores), `takeGeneration` the restores that replace the take.
    std::atomic<std::uint64_t> generation { 0 };
    std::atomic<std::uint64_t> takeGeneration { 0 };

    std::atomic<int> status { 0 };
    std::atomic<GuideState> guideState { GuideState::none };
    std::atomic<CaptureNote> captureNote { CaptureNote::none };
    std::atomic<float> lostSeconds { 0.0f };
    std::atomic<std::int64_t> nonFiniteSamples { 0 };   // with `CaptureNote::nonFinite`: how many
    std::atomic<tvl::MatchVerdict> match { tvl::MatchVerdict::notJudged };
    std::atomic<float> matchFrom { 0.0f }, matchTo { 0.0f };

    // The take file: which file of the take store it is (empty: the one
    // named by the identity alone), whether it holds a take of ours and where
    // that take starts (what the saved state records), and why the take in
    // use is not in it yet. A failed write is tried again every few seconds.
    // The three change together under `fileRecordLock`, so a save never
    // pairs one take's file with another's place.
    mutable juce::SpinLock fileRecordLock;
    juce::String fileName;
    std::atomic<bool> fileHoldsTake { false };
    std::atomic<std::int64_t> fileTakeStart { 0 };
    std::atomic<tavlo::WriteFailure> saveFailure { tavlo::WriteFailure::none };
    juce::uint32 lastWriteAttempt = 0;   // under the session lock

    // Under the session lock: the rendering at its take's rate, kept so that
    // a new host rate needs only a conversion, and the one handed over at the
    // host's rate (the same object when the rates agree), which owns what
    // `rendered` points to.
    std::shared_ptr<const Rendered> native;
    std::shared_ptr<const Rendered> handedOver;

    // The audio thread plays `rendered`; a replaced one is retired with the
    // millisecond counter and let go by the worker when no block can hold it.
    std::atomic<const Rendered*> rendered { nullptr };
    std::vector<std::pair<juce::uint32, std::shared_ptr<const Rendered>>> retiredRenderings;   // worker only

    mutable juce::CriticalSection displayLock;
    Display display;

    mutable juce::SpinLock labelLock;
    juce::String guideLabel;

    struct FileRecord
    {
        juce::String name;
        bool holdsTake = false;
        std::int64_t takeStart = 0;
    };

    void recordTakeFile (const juce::String& name, std::int64_t start, bool holds = true)
    {
        juce::String copy (name);
        const juce::SpinLock::ScopedLockType sl (fileRecordLock);
        std::swap (fileName, copy);
        fileTakeStart.store (start);
        fileHoldsTake.store (holds);
    }

    FileRecord fileRecord() const
    {
        const juce::SpinLock::ScopedLockType sl (fileRecordLock);
        return { fileName, fileHoldsTake.load(), fileTakeStart.load() };
    }

    void setGuideLabel (const juce::String& label)
    {
        juce::String copy (label);
        const juce::SpinLock::ScopedLockType sl (labelLock);
        std::swap (guideLabel, copy);
    }

    juce::String getGuideLabel() const
    {
        const juce::SpinLock::ScopedLockType sl (labelLock);
        return guideLabel;
    }
};

} // namespace tavlo
