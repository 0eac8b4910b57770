#include "plugin/Worker.h"

#include "plugin/CaptureFile.h"
#include "plugin/GuideRule.h"
#include "plugin/PluginProcessor.h"
#include "plugin/TavloSession.h"

#include "engine/Resampling.h"
#include "engine/TakeAlignment.h"

#include <algorithm>
#include <cmath>
#include <deque>

namespace tavlo
{
namespace
{
constexpr juce::uint32 kGraceMs = 300;
constexpr juce::uint32 kRetireMs = 3000;
constexpr juce::uint32 kRetryWriteMs = 2000;   // a full disk is not hammered every pass

// A capture must last over half a second to be a take; one whose peak stays
// under tvl::kSilentPeak heard nothing (a track that was not sung on in a
// pass meant for others). The same rules hold for a capture a crash cut short.
bool longEnough (std::int64_t length, double rate)
{
    return (double) length > rate * 0.5;
}

// The newest capture file of `uuid` that no process is writing (none holds
// its lock) and that is newer than the take file, left by a crash: repaired,
// read, and given a take file of its own. A newer capture supersedes an
// older one, as it would have had both finished, so the older ones go; so
// does one that is silent or under half a second, as such a capture would
// have. One that cannot be read is left alone, and so is every file another
// process holds: it is still being written.
juce::File recoverCapture (CaptureWriter& writer, const TakeStore& store, const juce::String& uuid, const juce::File& takeFile,
                           std::vector<float>& samples, double& rate, std::int64_t& start)
{
    const auto takeWritten = takeFile.existsAsFile() ? takeFile.getLastModificationTime() : juce::Time();
    juce::File recovered;
    for (const auto& file : store.capturesOf (uuid))
    {
        FileLock lock;
        if (writer.isWriting (file) || ! lock.tryLock (file))
            continue;
        if (recovered != juce::File() || file.getLastModificationTime() < takeWritten)
        {
            file.deleteFile();
            continue;
        }
        if (! CaptureFile::repair (file) || ! CaptureFile::timelineStart (file, start) || ! TakeStore::read (file, samples, rate))
            continue;
        if (! longEnough ((std::int64_t) samples.size(), rate) || tvl::peakOf (samples.data(), samples.size()) < tvl::kSilentPeak)
        {
            file.deleteFile();
            continue;
        }
        recovered = store.install (file, uuid);
        if (recovered == juce::File())
            return {};
    }
    return recovered;
}

// Swaps in what the audio thread plays; the one it replaces waits out the
// blocks that may still be reading it.
void handOver (TakeSlot& s, std::shared_ptr<const Rendered> next)
{
    const auto* raw = next.get();
    auto old = std::exchange (s.handedOver, std::move (next));
    s.rendered.store (raw);
    if (old != nullptr)
        s.retiredRenderings.emplace_back (juce::Time::getMillisecondCounter(), std::move (old));
}
} // namespace

// A guide brought to the rate of the takes that follow it, with its analyses
// at that rate: made once per pass for each guide and rate that needs it.
struct Worker::GuideAtRate
{
    const Job* guide = nullptr;
    double rate = 0.0;
    tvl::GuideAtRate converted;
};

// One instance's share of a pass: what was copied under the lock, and what
// the pass made of it. Only the pass's own threads touch it; `instance` is
// dereferenced only under the session lock, after `serial` shows it is still
// the instance the job was made for.
struct Worker::Job
{
    TavloProcessor* instance = nullptr;
    std::uint64_t serial = 0;
    juce::String uuid;
    juce::String trackName;
    int role = 0;
    bool groupGuide = false;
    bool alignOn = false;
    float tightness = 0.0f;
    tvl::Method method = tvl::Method::classic;
    tvl::PitchSettings pitch;
    std::uint64_t generation = 0;
    std::uint64_t takeGeneration = 0;

    std::shared_ptr<const Take> take;
    std::shared_ptr<const tvl::Analysis> analysis;
    std::shared_ptr<const tvl::PreciseAnalysis> precise;
    std::int64_t takeStart = 0;

    // A new take, from the capture or from a file.
    CaptureBuffer::Collected capture;
    bool useCapture = false;
    double captureRate = 48000.0;
    juce::File takeFolder;
    bool recover = false;            // look for a capture of ours that a crash left behind
    bool recovered = false;
    bool takeInFile = false;         // the take file already holds the new take
    juce::File newFile;              // the take file this pass gave the new take
    bool captureUnreadable = false;
    juce::File reloadFrom;
    bool reloadFailed = false;
    int statusBeforeReload = 0;
    std::int64_t nonFinite = 0;      // samples of the file read back that were not numbers
    juce::File takeFile;
    bool analyse = false;
    bool silentCapture = false;      // captured, but nothing above the silence threshold
    bool retryWrite = false;         // the take in use is not in its file yet: try again
    bool wrote = false;
    WriteFailure writeFailure = WriteFailure::none;

    bool freshTake = false;          // `take` and its analyses are new: publish them
    bool realign = false;

    // The alignment.
    Job* guide = nullptr;
    const GuideAtRate* guideAtRate = nullptr;   // the guide at this take's rate, when its own differs
    tvl::AlignedTake aligned;
    tvl::MatchConfidence match;
    Display picture;

    // The rendering at the take's rate, and what the audio thread gets.
    double hostRate = 0.0;                      // 0: the host has not told its rate yet
    std::shared_ptr<const Rendered> native;     // as published, or as this pass made it
    bool convertOnly = false;                   // the host's rate changed: convert `native` again
    std::shared_ptr<const Rendered> handed;
};

Worker::Worker (TavloSession& owner)
    : juce::Thread ("ORVIK Tavlo worker"), session (owner)
{
}

Worker::~Worker()
{
    stopThread (-1);  // never by force: see ~TavloSession
}

void Worker::setHelpers (int helpers)
{
    const juce::ScopedLock pl (passLock);
    pool.setHelpers (helpers);
}

bool Worker::exitRequested() const
{
    // A pass run by hand while the thread is stopped still runs to its end.
    return threadShouldExit() && isThreadRunning();
}

void Worker::run()
{
    for (;;)
    {
        if (threadShouldExit())
            return;

        wait (100);
        pass();
    }
}

void Worker::pass()
{
    const juce::ScopedLock pl (passLock);
    std::vector<Job> jobs;
    juce::uint32 now = 0;
    std::uint64_t sessionGeneration = 0;

    //==========================================================================
    // Under the lock: copy.
    {
        const juce::ScopedLock sl (session.lock);
        now = juce::Time::getMillisecondCounter();
        sessionGeneration = session.generation.load();

        if (session.realignAllPending.exchange (false))
            for (auto* p : session.instances)
                p->slot.realignPending.store (true);

        const bool settled = ! session.armed.load() && session.arming.load() == 0
                             && (juce::uint32) (now - session.disarmTime.load()) > kGraceMs;

        jobs.resize ((size_t) session.instances.size());
        for (int i = 0; i < session.instances.size(); ++i)
        {
            auto* p = session.instances.getUnchecked (i);
            auto& s = p->slot;
            auto& j = jobs[(size_t) i];

            j.instance = p;
            j.serial = p->serial;
            j.uuid = p->getUuid();
            j.trackName = p->getTrackName();
            j.role = p->roleIndex();
            j.groupGuide = p->isGroupGuide();
            j.alignOn = p->isAlignOn();
            j.tightness = p->tightnessPercent();
            j.method = p->values().method();
            j.pitch = p->values().pitchSettings();
            j.generation = s.generation.load();
            j.takeGeneration = s.takeGeneration.load();
            j.take = s.take;
            j.analysis = s.analysis;
            j.precise = s.precise;
            j.takeStart = s.takeStart.load();
            j.takeFile = p->takeFile();
            j.takeFolder = p->store.folder();
            j.recover = s.recoverPending.exchange (false);
            j.hostRate = p->hostSampleRate.load();
            j.native = s.native;

            if (settled)
            {
                j.capture = p->capture.collect();
                if (j.capture.captured && longEnough (j.capture.length, j.capture.rate))
                {
                    if (j.capture.peak < tvl::kSilentPeak)
                    {
                        // Keep the take and its file: CAPTURE arms every track,
                        // and this one was not sung on in this pass.
                        j.silentCapture = true;
                        s.captureNote.store (s.take != nullptr ? CaptureNote::silentKeptTake : CaptureNote::silentNoTake);
                    }
                    else
                    {
                        j.useCapture = true;
                        j.captureRate = j.capture.rate;
                        j.takeStart = j.capture.start;
                        s.lostSeconds.store ((float) ((double) j.capture.lost / j.captureRate));
                        s.nonFiniteSamples.store (j.capture.nonFinite);
                        s.captureNote.store (j.capture.cut ? CaptureNote::cutAtLimit
                                             : j.capture.lost > 0 ? CaptureNote::lostAudio
                                             : j.capture.nonFinite > 0 ? CaptureNote::nonFinite : CaptureNote::none);
                    }
                }

                if (j.capture.hadBuffer)
                {
                    const int st = s.status.load();
                    if (st == TavloProcessor::Armed || st == TavloProcessor::Capturing)
                        s.status.store ((j.analysis != nullptr && j.analysis->valid) || j.useCapture || s.takePending.load()
                                            ? TavloProcessor::Analysing
                                            : TavloProcessor::Idle);
                }
            }

            if (s.reloadPending.exchange (false))
            {
                j.reloadFrom = s.reloadSource != juce::File() ? s.reloadSource : j.takeFile;
                s.reloadSource = juce::File();
                j.statusBeforeReload = s.status.load();
                if (j.reloadFrom.existsAsFile())
                    s.status.store (TavloProcessor::Analysing);
            }

            j.analyse = s.takePending.exchange (false);
            if (j.useCapture || (j.analyse && j.take != nullptr && ! j.take->samples.empty()))
                s.status.store (TavloProcessor::Analysing);

            // A silent capture left the take alone: realigned, it is Ready again.
            j.realign = s.realignPending.exchange (false) || j.silentCapture;

            j.retryWrite = s.saveFailure.load() != WriteFailure::none && s.take != nullptr && ! s.take->samples.empty()
                           && ! j.useCapture && j.reloadFrom == juce::File() && ! j.analyse
                           && (juce::uint32) (now - s.lastWriteAttempt) > kRetryWriteMs;

            const double wanted = j.hostRate > 0.0 ? j.hostRate : (j.native != nullptr ? j.native->sampleRate : 0.0);
            j.convertOnly = j.native != nullptr
                            && (s.handedOver == nullptr || ! tvl::sameRate (s.handedOver->sampleRate, wanted));
        }
    }

    //==========================================================================
    // Without the lock: new takes, their analyses and their files.
    struct Computing
    {
        explicit Computing (std::atomic<bool>& f) : flag (f) { flag.store (true); }
        ~Computing() { flag.store (false); }
        std::atomic<bool>& flag;
    } computingNow (computing);

    std::atomic<bool> analysedAny { false };
    pool.parallelFor ((int) jobs.size(), [&] (int i)
    {
        auto& j = jobs[(size_t) i];
        if (exitRequested())
            return;

        if (j.useCapture)
        {
            auto fresh = std::make_shared<Take>();
            fresh->sampleRate = j.captureRate;
            bool have = true;
            if (j.capture.file != juce::File())
            {
                have = TakeStore::read (j.capture.file, fresh->samples, fresh->sampleRate);
                if (have)
                {
                    // The finished capture becomes a take file of its own in
                    // one rename; the file the state records is left as it
                    // is until the new take is published. A failure keeps it
                    // beside the take file and writes the take again later.
                    j.newFile = TakeStore (j.takeFolder).install (j.capture.file, j.uuid);
                    j.writeFailure = j.newFile != juce::File() ? WriteFailure::none : WriteFailure::replace;
                    j.wrote = true;
                    j.takeInFile = j.writeFailure == WriteFailure::none;
                }
            }
            else
                fresh->samples = std::move (j.capture.memory);   // its file failed: written below, or noted

            if (have)
            {
                j.take = std::move (fresh);
                j.analyse = true;
                j.freshTake = true;
            }
            else
            {
                j.captureUnreadable = true;
                j.realign = true;   // the file went (removed by hand): the take before it stays
            }
        }
        else if (j.capture.file != juce::File())
            j.capture.file.deleteFile();   // silent or too short: the take before it stays
        j.capture.memory = {};
        j.capture.lock.release();

        // A capture of ours that a crash cut short replaces the take the
        // project knew, and the file it came from becomes the take file.
        if (j.recover)
        {
            auto fresh = std::make_shared<Take>();
            std::int64_t start = 0;
            const auto recovered = recoverCapture (session.captureWriter(), TakeStore (j.takeFolder), j.uuid, j.takeFile,
                                                   fresh->samples, fresh->sampleRate, start);
            if (recovered != juce::File())
            {
                j.newFile = recovered;
                j.take = std::move (fresh);
                j.takeStart = start;
                j.analyse = true;
                j.freshTake = true;
                j.recovered = true;
                j.takeInFile = true;
                j.wrote = true;
                j.writeFailure = WriteFailure::none;
                j.reloadFrom = juce::File();
            }
        }

        // A file read back replaces even the take just captured, as it
        // comes from a restore that asked for it after the capture began.
        if (j.reloadFrom != juce::File())
        {
            auto fresh = std::make_shared<Take>();
            // A file that holds no sample is no take: the one in use stays.
            if (TakeStore::read (j.reloadFrom, fresh->samples, fresh->sampleRate, &j.nonFinite) && ! fresh->samples.empty())
            {
                j.take = std::move (fresh);
                j.analyse = true;
                j.freshTake = true;
                // Our own file holds it already; another instance's file is
                // copied into one of ours below.
                j.takeInFile = j.reloadFrom == j.takeFile;
            }
            else
            {
                j.reloadFailed = true;
                j.nonFinite = 0;
            }
        }

        if (j.analyse && j.take != nullptr && ! j.take->samples.empty())
        {
            j.analysis = std::make_shared<tvl::Analysis> (tvl::analyseTake (j.take->samples, j.take->sampleRate));
            // Made for every take, whatever its own method: it may be the
            // guide of an instance that aligns precisely.
            j.precise = std::make_shared<tvl::PreciseAnalysis> (tvl::analysePrecise (j.take->samples, j.take->sampleRate));
            j.freshTake = true;
            if (! j.takeInFile)
            {
                j.writeFailure = TakeStore (j.takeFolder).writeNew (j.uuid, j.take->samples, j.take->sampleRate, j.newFile);
                j.wrote = true;
            }
            analysedAny.store (true);
        }
        else if (j.retryWrite)
        {
            j.writeFailure = TakeStore (j.takeFolder).writeNew (j.uuid, j.take->samples, j.take->sampleRate, j.newFile);
            j.wrote = true;
        }
    });

    if (exitRequested())
        return;

    //==========================================================================
    // Without the lock: the guide of each instance from the copied values,
    // then every alignment. Any new analysis may be someone's guide.
    const auto valid = [] (const Job& j) { return j.analysis != nullptr && j.analysis->valid; };
    std::vector<GuideCandidate> candidates;
    for (const auto& j : jobs)
        candidates.push_back ({ j.role, j.groupGuide, j.alignOn, valid (j) });
    for (size_t i = 0; i < jobs.size(); ++i)
    {
        auto& j = jobs[i];
        j.realign = (j.realign || analysedAny.load()) && valid (j);
        const int guide = j.realign ? chooseGuide (candidates, (int) i) : -1;
        j.guide = guide >= 0 ? &jobs[(size_t) guide] : nullptr;
    }

    // A guide captured at another rate than its take (a project reopened at
    // another rate, then captured again) is compared with it at the take's
    // rate: the take itself is never converted before it is rendered.
    std::deque<GuideAtRate> guidesAtRate;
    for (auto& j : jobs)
    {
        if (j.guide == nullptr || tvl::sameRate (j.guide->take->sampleRate, j.take->sampleRate))
            continue;
        for (const auto& g : guidesAtRate)
            if (g.guide == j.guide && tvl::sameRate (g.rate, j.take->sampleRate))
                j.guideAtRate = &g;
        if (j.guideAtRate != nullptr)
            continue;
        auto& g = guidesAtRate.emplace_back();
        g.guide = j.guide;
        g.rate = j.take->sampleRate;
        j.guideAtRate = &g;
    }

    pool.parallelFor ((int) guidesAtRate.size(), [&] (int i)
    {
        if (exitRequested())
            return;
        auto& g = guidesAtRate[(size_t) i];
        const auto& guide = *g.guide;
        const tvl::TakeView own { &guide.take->samples, guide.take->sampleRate, guide.takeStart,
                                  guide.analysis.get(), guide.precise.get() };
        g.converted = tvl::convertGuide (own, g.rate);
    });

    if (exitRequested())
        return;

    pool.parallelFor ((int) jobs.size(), [&] (int i)
    {
        auto& j = jobs[(size_t) i];
        if (exitRequested())
            return;

        if (! j.realign)
        {
            if (j.convertOnly)
                j.handed = tvl::renderingAtRate (j.native, j.hostRate);
            return;
        }

        const tvl::TakeView take { &j.take->samples, j.take->sampleRate, j.takeStart, j.analysis.get(), j.precise.get() };
        tvl::TakeView guide;
        if (j.guideAtRate != nullptr)
            guide = j.guideAtRate->converted.view();
        else if (j.guide != nullptr)
            guide = { &j.guide->take->samples, j.guide->take->sampleRate, j.guide->takeStart,
                      j.guide->analysis.get(), j.guide->precise.get() };

        // The one call tavlo-align makes too: what it writes is what this plays.
        auto result = tvl::alignForPlayback (take, j.guide != nullptr ? &guide : nullptr, j.tightness, j.method, j.hostRate,
                                              nullptr, j.pitch);
        j.aligned = std::move (result.aligned);
        j.match = std::move (result.match);

        tvl::PictureInputs in;
        in.take = &j.take->samples;
        in.takeStart = j.takeStart;
        in.sampleRate = j.take->sampleRate;
        in.hop = j.aligned.hop;   // the map's own step: a precise map may be finer than the analysis
        in.aligned = result.native != nullptr ? &result.native->samples : nullptr;
        in.guideTake = j.guide != nullptr ? guide.samples : nullptr;
        in.guideStart = j.guide != nullptr ? guide.start : 0;
        in.timeMap = &j.aligned.timeMap;
        in.pitchMap = &j.aligned.pitchMap;
        in.hasGuide = j.guide != nullptr;
        j.picture = tvl::buildPicture (in);

        j.native = std::move (result.native);
        j.handed = std::move (result.played);
    });

    if (exitRequested())
        return;

    //==========================================================================
    // Under the lock: publish what is still current.
    {
        const juce::ScopedLock sl (session.lock);
        const bool sessionCurrent = session.generation.load() == sessionGeneration;

        for (auto& j : jobs)
        {
            if (! session.instances.contains (j.instance) || j.instance->serial != j.serial)
                continue;   // left (or another instance now lives at its address)

            auto* p = j.instance;
            auto& s = p->slot;
            const bool sameTake = s.takeGeneration.load() == j.takeGeneration;

            // A file that turned out unreadable leaves the instance as it was.
            if (j.reloadFailed && ! j.freshTake && sameTake && s.status.load() == TavloProcessor::Analysing)
                s.status.store (j.statusBeforeReload);
            if (j.captureUnreadable && ! j.freshTake && sameTake && s.status.load() == TavloProcessor::Analysing
                && ! (s.analysis != nullptr && s.analysis->valid))
                s.status.store (TavloProcessor::Idle);

            if (j.freshTake && sameTake)
            {
                s.take = j.take;
                s.analysis = j.analysis;
                s.precise = j.precise;
                s.takeStart.store (j.takeStart);
                s.takeSampleRate.store (j.take->sampleRate);
                s.hasTake.store (! j.take->samples.empty());
                if (j.recovered)
                    s.captureNote.store (CaptureNote::recovered);
                else if (j.nonFinite > 0)
                {
                    s.nonFiniteSamples.store (j.nonFinite);
                    s.captureNote.store (CaptureNote::nonFinite);
                }
            }

            // The take file the state records, and where its take starts, in
            // one step a save cannot see halfway. Until now the record named
            // the file before, which still holds the take before; a failed
            // write left every file as it was.
            if (j.wrote && sameTake && s.take == j.take)
            {
                s.lastWriteAttempt = now;
                s.saveFailure.store (j.writeFailure);
                if (j.writeFailure == WriteFailure::none)
                    s.recordTakeFile (j.newFile.getFileName(), j.takeStart);
            }

            if (! j.realign)
            {
                // Converted from the rendering still published: hand it over.
                if (j.convertOnly && s.native == j.native)
                    handOver (s, std::move (j.handed));
                continue;
            }

            // A result for a take that is no longer the instance's is of no
            // use. One for its take whose alignment inputs changed meanwhile
            // (automation, a role elsewhere) is published all the same: one
            // pass behind beats nothing under continuous automation, and the
            // instance is aligned again from what it has now.
            if (! sameTake || s.take != j.take)
            {
                s.realignPending.store (true);
                continue;
            }
            if (! sessionCurrent || s.generation.load() != j.generation)
                s.realignPending.store (true);

            // The longest part that matches, for a take that matches only in part.
            tvl::TakeSpan part;
            for (const auto& m : j.match.matching)
                if (m.to - m.from > part.to - part.from)
                    part = m;
            s.matchFrom.store ((float) part.from);
            s.matchTo.store ((float) part.to);
            s.match.store (j.aligned.searched ? j.match.verdict : tvl::MatchVerdict::notJudged);
            if (j.aligned.searched)
            {
                s.setGuideLabel (j.guide->trackName);
                s.guideState.store (GuideState::following);
            }
            else
            {
                const auto state = j.role == 0 ? GuideState::isGuide
                                               : (j.alignOn ? GuideState::waitingForLead : GuideState::alignOff);
                s.setGuideLabel (state == GuideState::isGuide ? "guide"
                                 : state == GuideState::waitingForLead ? "waiting for a Lead" : "align off");
                s.guideState.store (state);
            }

            {
                const juce::ScopedLock dl (s.displayLock);
                s.display = std::move (j.picture);
            }

            s.native = std::move (j.native);
            handOver (s, std::move (j.handed));

            s.status.store (TavloProcessor::Ready);
        }

        for (auto* p : session.instances)
        {
            // Old enough, and no audio block under way that could still be
            // reading one (otherwise the next pass frees them).
            auto& retired = p->slot.retiredRenderings;
            if (retired.empty() || ! p->fence.idle())
                continue;
            retired.erase (std::remove_if (retired.begin(), retired.end(),
                                           [now] (const auto& entry) { return (juce::uint32) (now - entry.first) > kRetireMs; }),
                           retired.end());
        }
    }

    passCount.fetch_add (1);
}

} // namespace tavlo
