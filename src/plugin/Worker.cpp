#include "plugin/Worker.h"

#include "plugin/PluginProcessor.h"
#include "plugin/TavloSession.h"

#include "engine/Alignment.h"

#include <algorithm>

namespace tavlo
{
namespace
{
constexpr juce::uint32 kGraceMs = 300;
constexpr juce::uint32 kRetireMs = 3000;
} // namespace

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
    juce::File reloadFrom;
    bool reloadFailed = false;
    int statusBeforeReload = 0;
    juce::File takeFile;
    bool analyse = false;

    bool freshTake = false;          // `take` and its analyses are new: publish them
    bool realign = false;

    // The alignment.
    Job* guide = nullptr;
    tvl::AlignedTake aligned;
    Display picture;
};

Worker::Worker (TavloSession& owner)
    : juce::Thread ("ORVIK Tavlo worker"), session (owner)
{
}

Worker::~Worker()
{
    stopThread (4000);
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
            j.generation = s.generation.load();
            j.takeGeneration = s.takeGeneration.load();
            j.take = s.take;
            j.analysis = s.analysis;
            j.precise = s.precise;
            j.takeStart = s.takeStart.load();
            j.takeFile = p->store.fileFor (j.uuid);

            if (settled)
            {
                const double rate = p->hostSampleRate.load();
                j.capture = p->capture.collect();
                if (j.capture.captured && j.capture.length > (int) (rate * 0.5))
                {
                    j.useCapture = true;
                    j.captureRate = rate > 0.0 ? rate : 48000.0;
                    j.takeStart = j.capture.start;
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

            j.realign = s.realignPending.exchange (false);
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
            const float* first = j.capture.storage.get();
            fresh->samples.assign (first, first + j.capture.length);
            fresh->sampleRate = j.captureRate;
            j.take = std::move (fresh);
            j.analyse = true;
            j.freshTake = true;
        }
        j.capture.storage.reset();

        // A file read back replaces even the take just captured, as it
        // comes from a restore that asked for it after the capture began.
        if (j.reloadFrom != juce::File())
        {
            auto fresh = std::make_shared<Take>();
            if (TakeStore::read (j.reloadFrom, fresh->samples, fresh->sampleRate))
            {
                j.take = std::move (fresh);
                j.analyse = true;
                j.freshTake = true;
            }
            else
                j.reloadFailed = true;
        }

        if (j.analyse && j.take != nullptr && ! j.take->samples.empty())
        {
            j.analysis = std::make_shared<tvl::Analysis> (tvl::analyseTake (j.take->samples, j.take->sampleRate));
            // Made for every take, whatever its own method: it may be the
            // guide of an instance that aligns precisely.
            j.precise = std::make_shared<tvl::PreciseAnalysis> (tvl::analysePrecise (j.take->samples, j.take->sampleRate));
            j.freshTake = true;
            TakeStore::write (j.takeFile, j.take->samples, j.take->sampleRate);
            analysedAny.store (true);
        }
    });

    if (exitRequested())
        return;

    //==========================================================================
    // Without the lock: the guide of each instance from the copied values,
    // then every alignment. Any new analysis may be someone's guide.
    const auto valid = [] (const Job& j) { return j.analysis != nullptr && j.analysis->valid; };
    for (auto& j : jobs)
    {
        j.realign = (j.realign || analysedAny.load()) && valid (j);
        if (! j.realign || ! j.alignOn || j.role == 0)
            continue;

        if (! j.groupGuide)
            for (auto& q : jobs)
                if (&q != &j && q.role == j.role && q.groupGuide && valid (q))
                {
                    j.guide = &q;
                    break;
                }

        if (j.guide == nullptr)
            for (auto& q : jobs)
                if (q.role == 0)
                {
                    j.guide = (&q != &j && valid (q)) ? &q : nullptr;
                    break;
                }
    }

    pool.parallelFor ((int) jobs.size(), [&] (int i)
    {
        auto& j = jobs[(size_t) i];
        if (! j.realign || exitRequested())
            return;

        const tvl::TakeView take { &j.take->samples, j.take->sampleRate, j.takeStart, j.analysis.get(), j.precise.get() };
        tvl::TakeView guide;
        if (j.guide != nullptr)
            guide = { &j.guide->take->samples, j.guide->take->sampleRate, j.guide->takeStart,
                      j.guide->analysis.get(), j.guide->precise.get() };

        j.aligned = tvl::alignTake (take, j.guide != nullptr ? &guide : nullptr, j.tightness, j.method);

        tvl::PictureInputs in;
        in.take = &j.take->samples;
        in.takeStart = j.takeStart;
        in.sampleRate = j.take->sampleRate;
        in.hop = j.aligned.hop;   // the map's own step: a precise map may be finer than the analysis
        in.aligned = j.aligned.rendered ? &j.aligned.samples : nullptr;
        in.guideTake = j.guide != nullptr ? &j.guide->take->samples : nullptr;
        in.guideStart = j.guide != nullptr ? j.guide->takeStart : 0;
        in.timeMap = &j.aligned.timeMap;
        in.hasGuide = j.guide != nullptr;
        j.picture = tvl::buildPicture (in);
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

            if (j.freshTake && sameTake)
            {
                s.take = j.take;
                s.analysis = j.analysis;
                s.precise = j.precise;
                s.takeStart.store (j.takeStart);
                s.takeSampleRate.store (j.take->sampleRate);
                s.hasTake.store (! j.take->samples.empty());
            }

            if (! j.realign)
                continue;

            if (! sameTake || ! sessionCurrent || s.generation.load() != j.generation)
            {
                s.realignPending.store (true);   // computed from what has changed since: again
                continue;
            }

            std::unique_ptr<Rendered> fresh;
            if (j.aligned.rendered)
            {
                fresh = std::make_unique<Rendered>();
                fresh->samples = std::move (j.aligned.samples);
                fresh->startSample = j.takeStart;
            }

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

            if (auto* old = s.rendered.exchange (fresh.release()))
                s.retiredRenderings.emplace_back (juce::Time::getMillisecondCounter(), std::unique_ptr<Rendered> (old));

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
