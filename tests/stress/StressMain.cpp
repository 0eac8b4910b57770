// Stress harness: up to 16 instances in one process, each with its own audio
// thread, created and destroyed at random while the worker runs its passes;
// automation from the audio threads and the message thread; awkward blocks
// (empty, one sample, odd sizes, longer than announced; mono, stereo and four
// channels; no play head, no position, no time in samples); sample-rate
// changes between prepareToPlay calls; editors opened, refreshed, painted and
// closed; states saved and restored (duplicates included) during worker
// passes; CAPTURE pressed again and again while the transport runs; and, while
// a pass is computing without the session lock, an instance removed, a state
// restored and CAPTURE pressed.
//
// Meant for AddressSanitizer, UndefinedBehaviorSanitizer and ThreadSanitizer:
// they report the faults. The harness itself checks that every output sample
// is finite, that the run really got takes through the worker, and that the
// session still works when it is over: in a last pass every instance sings
// one line, each up to 80 ms late, and every one that follows a guide must
// then play that line on its guide's timing.
//
//   tavlo_stress [--seconds=S] [--seed=N]
// The seed fixes every random choice of every thread; thread timing does not repeat.

#include "OfflineHost.h"
#include "SyntheticVoice.h"
#include "plugin/Lag.h"
#include "editor/PluginEditor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iterator>
#include <random>
#include <string>
#include <thread>

namespace juce
{
// JUCE's own step of its dispatch loop (juce_events on Linux). The harness's
// message thread runs its own loop and delivers messages with it, so the
// editors' timers and the parameter attachments' updates happen.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
} // namespace juce

namespace
{
constexpr int kSlots = 16;
constexpr std::array<double, 4> kRates { 8000.0, 11025.0, 16000.0, 22050.0 };
const char* const kParams[] = { "role", "group_guide", "align_on", "tightness", "mix", "output", "gain_match", "compare", "method" };
constexpr unsigned kNumParams = (unsigned) std::size (kParams);

std::atomic<bool> failed { false };

void fail (const char* what)
{
    std::fprintf (stderr, "stress: %s\n", what);
    failed = true;
}

// One shared transport, as in a host: the message thread starts and stops
// it; every audio thread follows it at its own rate.
struct Transport
{
    std::atomic<bool> playing { false };
    std::atomic<int> section { 0 };   // bumped at every start: tracks jump to the section's start
};

struct Slot
{
    std::unique_ptr<TavloProcessor> proc;
    offline::TestPlayHead head;
    std::unique_ptr<juce::AudioProcessorEditor> editor;
    std::thread audio;
    std::atomic<bool> quit { false };
    double rate = 16000.0;
    int announced = 256;
    unsigned seed = 0;
    int headKind = 3;   // 0 no play head, 1 no position, 2 no time in samples, else a full position
};

void audioThread (Slot& slot, Transport& transport)
{
    std::mt19937 rng (slot.seed);
    auto& proc = *slot.proc;
    juce::MidiBuffer midi;
    juce::AudioBuffer<float> buffer;
    std::int64_t position = 0;
    int section = -1;
    double phase = 0.0;
    std::size_t lane = slot.seed;   // which parameter the continuous automation moves next

    while (! slot.quit.load())
    {
        const int pick = (int) (rng() % 20);
        int n = slot.announced;
        if (pick == 0)
            n = 0;
        else if (pick == 1)
            n = 1;
        else if (pick < 5)
            n = 1 + 2 * (int) (rng() % (unsigned) slot.announced);   // odd
        else if (pick == 5)
            n = slot.announced * 2 + 3;                              // longer than announced
        const int channels = (rng() % 8 == 0) ? 4 : ((rng() % 2 == 0) ? 2 : 1);

        // The play head: mostly a real one; some tracks have none or an
        // incomplete one for their whole life (a block without a position
        // reads as a stopped transport and would end every capture at once).
        const int headPick = slot.headKind;
        proc.setPlayHead (headPick == 0 ? nullptr : &slot.head);
        slot.head.mode = headPick == 1 ? offline::TestPlayHead::Mode::NoPosition
                       : headPick == 2 ? offline::TestPlayHead::Mode::NoSamples
                                       : offline::TestPlayHead::Mode::Position;

        const bool playing = transport.playing.load();
        if (playing && transport.section.load() != section)
        {
            // Every track of one section starts at the same place, as a host's
            // tracks do; a restarted audio thread starts the section again.
            section = transport.section.load();
            position = (std::int64_t) (section % 4) * (std::int64_t) slot.rate;
        }
        slot.head.playing = playing;
        slot.head.samples = position;

        buffer.setSize (channels, n, false, false, true);
        for (int i = 0; i < n; ++i)
        {
            phase += 2.0 * juce::MathConstants<double>::pi * (150.0 + 100.0 * std::sin (0.0003 * (double) (position + i))) / slot.rate;
            const float v = (float) (0.3 * std::sin (phase) * (((position + i) / 2000) % 3 != 0 ? 1.0 : 0.05));
            for (int ch = 0; ch < channels; ++ch)
                buffer.setSample (ch, i, ch == 1 ? -v : v);
        }
        if (n > 0 && rng() % 32 == 0)
            buffer.clear();   // a host flagging the input silent

        proc.processBlock (buffer, midi);

        for (int ch = 0; ch < channels; ++ch)
            for (int i = 0; i < n; ++i)
                if (! std::isfinite (buffer.getSample (ch, i)))
                {
                    fail ("an output sample is not finite");
                    slot.quit = true;
                }

        if (playing)
            position += n;

        // Every parameter automated continuously, one step of a slow ramp per
        // block in turn, as a host plays its automation lanes while the
        // worker's passes run: no pass may be starved by it.
        if (n > 0)
            if (auto* param = proc.parameters.getParameter (kParams[lane % kNumParams]))
            {
                const float ramp = (float) ((lane / kNumParams) % 200) / 199.0f;
                param->setValueNotifyingHost (ramp);
                ++lane;
            }

        // Jumps of any parameter on the audio thread, as hosts do.
        if (rng() % 64 == 0)
            if (auto* param = proc.parameters.getParameter (kParams[rng() % kNumParams]))
                param->setValueNotifyingHost ((float) (rng() % 1001) / 1000.0f);

        std::this_thread::sleep_for (std::chrono::microseconds (300 + rng() % 700));
    }
}

class Harness
{
public:
    Harness (unsigned seed, double seconds) : rng (seed), baseSeed (seed), runSeconds (seconds) {}

    void run()
    {
        const auto start = juce::Time::getMillisecondCounterHiRes();
        auto elapsed = [start] { return (juce::Time::getMillisecondCounterHiRes() - start) * 0.001; };

        // Half the slots at once, so sessions start busy.
        for (int i = 0; i < kSlots / 2; ++i)
            create (i);

        double nextTransport = 0.3;
        // A loaded machine (sanitizers, other tests) can slow the harness so
        // much that no capture finishes in the planned time: then it goes on,
        // within a bound, until one has reached the worker.
        while ((elapsed() < runSeconds || seenTakes == 0) && elapsed() < runSeconds * 4.0 && ! failed.load())
        {
            step();
            if (elapsed() > nextTransport)
            {
                transport.playing = ! transport.playing.load();
                if (transport.playing.load())
                    transport.section.fetch_add (1);
                nextTransport = elapsed() + (transport.playing.load() ? 0.6 + 0.2 * (rng() % 6) : 0.1 + 0.1 * (rng() % 6));
                ++transportChanges;
            }
            deliverMessages();
            observe();
            std::this_thread::sleep_for (std::chrono::milliseconds (2));
        }

        if (! failed.load())
            lastPass();
        else
            std::printf ("stress: no last pass after a failure\n");

        for (int i = 0; i < kSlots; ++i)
            destroy (i);
        deliverMessages();

        std::printf ("stress: %.1f s, %d created, %d destroyed, %d editors, %d refreshes, %d paints, "
                     "%d saves, %d restores, %d rate changes, %d captures pressed, %d transport changes; "
                     "during a pass: %d removed, %d restored, %d captures pressed; "
                     "seen: %d takes, %d ready, %d renderings\n",
                     elapsed(), created, destroyed, editorsOpened, refreshes, paints, saves, restores,
                     rateChanges, capturesPressed, transportChanges, removedDuringPass, restoredDuringPass,
                     capturedDuringPass, seenTakes, seenReady, seenRendered);
        if (seenTakes == 0)
            fail ("no take ever reached the worker: the run proved nothing about it");
    }

private:
    void create (int i)
    {
        auto& s = slots[(size_t) i];
        s.proc = std::make_unique<TavloProcessor> (takes.store());
        s.seed = baseSeed * 7919u + (unsigned) ++created;
        s.headKind = (int) (rng() % 12);
        s.quit = false;
        if (rng() % 8 != 0 && ! saved.empty())
            restore (*s.proc);
        prepare (s);
        s.audio = std::thread ([&s, this] { audioThread (s, transport); });
    }

    void stopAudio (Slot& s)
    {
        if (s.audio.joinable())
        {
            s.quit = true;
            s.audio.join();
        }
    }

    void destroy (int i)
    {
        auto& s = slots[(size_t) i];
        if (s.proc == nullptr)
            return;
        stopAudio (s);
        s.editor.reset();
        s.proc.reset();
        ++destroyed;
    }

    // A host stops the audio of a track before it prepares it again.
    void prepare (Slot& s)
    {
        s.rate = kRates[rng() % kRates.size()];
        s.announced = (int) (32 + rng() % 480);
        const auto set = rng() % 2 == 0 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        s.proc->setBusesLayout (layout);
        s.proc->setRateAndBufferSizeDetails (s.rate, s.announced);
        s.proc->prepareToPlay (s.rate, s.announced);
    }

    void restore (TavloProcessor& p)
    {
        const auto& blob = saved[rng() % saved.size()];
        p.setStateInformation (blob.getData(), (int) blob.getSize());
        ++restores;
    }

    Slot* randomLive()
    {
        for (int tries = 0; tries < kSlots; ++tries)
        {
            auto& s = slots[rng() % kSlots];
            if (s.proc != nullptr)
                return &s;
        }
        return nullptr;
    }

    void step()
    {
        const int action = (int) (rng() % 100);
        const int i = (int) (rng() % kSlots);
        auto& s = slots[(size_t) i];

        if (action < 4)
        {
            if (s.proc == nullptr)
                create (i);
            else
                destroy (i);
        }
        else if (action < 8)
        {
            if (auto* live = randomLive())
            {
                if (live->editor == nullptr)
                {
                    live->editor.reset (live->proc->createEditor());
                    ++editorsOpened;
                }
                else
                    live->editor.reset();
            }
        }
        else if (action < 30)
        {
            for (auto& e : slots)
                if (e.editor != nullptr)
                {
                    if (auto* ed = dynamic_cast<TavloEditor*> (e.editor.get()))
                        ed->timerCallback();
                    ++refreshes;
                }
        }
        else if (action < 31)
        {
            if (auto* live = randomLive())
                if (live->editor != nullptr)
                {
                    (void) live->editor->createComponentSnapshot (live->editor->getLocalBounds());
                    ++paints;
                }
        }
        else if (action < 40)
        {
            if (auto* live = randomLive())
            {
                juce::MemoryBlock blob;
                live->proc->getStateInformation (blob);
                if (saved.size() < 24)
                    saved.push_back (std::move (blob));
                else
                    saved[rng() % saved.size()] = std::move (blob);
                ++saves;
            }
        }
        else if (action < 43)
        {
            if (auto* live = randomLive())
                if (! saved.empty())
                    restore (*live->proc);
        }
        else if (action < 45)
        {
            if (auto* live = randomLive())
            {
                stopAudio (*live);
                prepare (*live);
                live->quit = false;
                live->audio = std::thread ([live, this] { audioThread (*live, transport); });
                ++rateChanges;
            }
        }
        else if (action < 48)
        {
            // Pressed often enough to hit every transport state, but not so
            // often that no capture ever outlives the worker's grace time.
            const auto now = juce::Time::getMillisecondCounterHiRes();
            if (auto* live = randomLive(); live != nullptr && now - lastCapturePress > 2000.0)
            {
                live->proc->getSession().toggleCapture();
                lastCapturePress = now;
                ++capturesPressed;
            }
        }
        else if (action < 60)
        {
            if (auto* live = randomLive())
            {
                const char* id = kParams[rng() % kNumParams];
                auto* param = live->proc->parameters.getParameter (id);
                live->proc->setParam (id, param->convertFrom0to1 ((float) (rng() % 1001) / 1000.0f));
            }
        }
        else if (action < 62)
        {
            if (auto* live = randomLive())
            {
                juce::AudioProcessor::TrackProperties props;
                props.name = rng() % 4 == 0 ? juce::String ("  ") : "Track " + juce::String ((int) (rng() % 100));
                live->proc->updateTrackProperties (props);
            }
        }
        else if (action < 65)
        {
            racePass();
        }
    }

    // Waits (briefly) for a pass to be computing without the session lock,
    // then does what the message thread must be able to do at that moment.
    void racePass()
    {
        auto* live = randomLive();
        if (live == nullptr)
            return;
        auto& worker = live->proc->getSession().worker();
        const auto until = juce::Time::getMillisecondCounterHiRes() + 50.0;
        while (! worker.isComputing() && juce::Time::getMillisecondCounterHiRes() < until)
            std::this_thread::yield();
        if (! worker.isComputing())
            return;

        const int what = (int) (rng() % 3);
        if (what == 0)
        {
            for (int i = 0; i < kSlots; ++i)
                if (&slots[(size_t) i] == live)
                    destroy (i);
            ++removedDuringPass;
        }
        else if (what == 1 && ! saved.empty())
        {
            restore (*live->proc);
            ++restoredDuringPass;
        }
        else if (what == 2)
        {
            live->proc->getSession().toggleCapture();
            lastCapturePress = juce::Time::getMillisecondCounterHiRes();
            ++capturesPressed;
            ++capturedDuringPass;
        }
    }

    // After the run: the audio threads stop and the session settles; then the
    // harness plays every track itself, as a host's offline render would. One
    // capture of the same sung line, each track at its own rate and 0, 40 or
    // 80 ms late; then every track that follows a guide plays it back, and
    // its output must land on the guide's take within a few ms.
    void lastPass()
    {
        // Enough tracks for some to follow a guide, however the run ended.
        int count = 0;
        for (auto& s : slots)
            count += s.proc != nullptr ? 1 : 0;
        for (int i = 0; i < kSlots && count < 3; ++i)
            if (slots[(size_t) i].proc == nullptr)
            {
                create (i);
                ++count;
            }
        for (auto& s : slots)
            stopAudio (s);
        std::vector<Slot*> live;
        for (auto& s : slots)
            if (s.proc != nullptr)
                live.push_back (&s);
        std::printf ("stress: last pass with %zu tracks\n", live.size());
        std::fflush (stdout);
        if (live.empty())
        {
            fail ("no track for the last pass");
            return;
        }
        auto& session = live.front()->proc->getSession();
        const auto settled = [&] (double seconds)
        {
            const auto until = juce::Time::getMillisecondCounterHiRes() + 1000.0 * seconds;
            const auto passes = session.completedPasses();
            while (juce::Time::getMillisecondCounterHiRes() < until)
            {
                deliverMessages();
                bool busy = session.completedPasses() < passes + 2;
                for (auto* s : live)
                {
                    auto& slot = TavloProcessor::TestAccess::slot (*s->proc);
                    busy = busy || slot.takePending.load() || slot.realignPending.load() || slot.reloadPending.load();
                }
                if (! busy)
                    return true;
                std::this_thread::sleep_for (std::chrono::milliseconds (20));
            }
            for (auto* s : live)
            {
                auto& slot = TavloProcessor::TestAccess::slot (*s->proc);
                std::fprintf (stderr, "stress: a track still busy: take %d, realign %d, reload %d, status %d\n",
                              (int) slot.takePending.load(), (int) slot.realignPending.load(),
                              (int) slot.reloadPending.load(), (int) s->proc->getStatus());
            }
            return false;
        };

        // Whatever the run left armed or captured is finished first.
        for (auto* s : live)
        {
            s->proc->setPlayHead (&s->head);
            s->head.mode = offline::TestPlayHead::Mode::Position;
            s->head.playing = false;
            s->proc->setParam ("align_on", 1.0f);
            s->proc->setParam ("tightness", 100.0f);
            s->proc->setParam ("mix", 100.0f);
            s->proc->setParam ("compare", 0.0f);
            s->proc->setParam ("output", 0.0f);
            s->proc->setParam ("gain_match", 0.0f);
        }
        live.front()->proc->setParam ("role", 0.0f);   // a Lead, for the others to follow
        if (session.isArmed())
            session.toggleCapture();
        juce::MidiBuffer midi;
        const auto runBlocks = [&] (Slot& s, const std::vector<float>& input, std::int64_t from, bool playing)
        {
            std::vector<float> out (input.size());
            juce::AudioBuffer<float> buffer;
            s.head.playing = playing;
            for (std::size_t at = 0; at < input.size(); at += (std::size_t) s.announced)
            {
                const int n = (int) std::min<std::size_t> ((std::size_t) s.announced, input.size() - at);
                const int channels = s.proc->getTotalNumInputChannels() >= 2 ? 2 : 1;
                buffer.setSize (channels, n, false, false, true);
                for (int ch = 0; ch < channels; ++ch)
                    buffer.copyFrom (ch, 0, input.data() + at, n);
                s.head.samples = from + (std::int64_t) at;
                offline::waitForCaptureRoom (*s.proc, n);
                s.proc->processBlock (buffer, midi);
                std::copy (buffer.getReadPointer (0), buffer.getReadPointer (0) + n, out.begin() + (long) at);
            }
            return out;
        };
        for (auto* s : live)
            runBlocks (*s, std::vector<float> ((std::size_t) s->announced, 0.0f), 0, false);
        if (! settled (60.0))
        {
            fail ("the session did not settle after the run");
            return;
        }

        // The line, sung by everyone from the timeline's second 1.
        session.toggleCapture();
        if (! session.isArmed())
        {
            fail ("CAPTURE did not arm the session after the run");
            return;
        }
        std::vector<std::vector<float>> sung (live.size());
        for (std::size_t k = 0; k < live.size(); ++k)
        {
            auto& s = *live[k];
            const auto late = (std::size_t) std::lround (0.04 * (double) (k % 3) * s.rate);
            sung[k].assign (late, 0.0f);
            const auto line = synthetic::sing (s.rate, 3.5, 5);
            sung[k].insert (sung[k].end(), line.begin(), line.end());
        }
        std::vector<const TavloProcessor::Rendered*> renderedBefore;
        for (auto* s : live)
            renderedBefore.push_back (TavloProcessor::TestAccess::rendered (*s->proc));
        // One transport: every track plays the same stretch of time, block by block.
        std::vector<std::size_t> done (live.size(), 0);
        for (bool more = true; more;)
        {
            more = false;
            for (std::size_t k = 0; k < live.size(); ++k)
                if (done[k] < sung[k].size())
                {
                    auto& s = *live[k];
                    const auto n = std::min<std::size_t> ((std::size_t) s.announced, sung[k].size() - done[k]);
                    runBlocks (s, std::vector<float> (sung[k].begin() + (long) done[k], sung[k].begin() + (long) (done[k] + n)),
                               (std::int64_t) s.rate + (std::int64_t) done[k], true);
                    done[k] += n;
                    more = true;
                }
        }
        for (auto* s : live)
            runBlocks (*s, std::vector<float> ((std::size_t) s->announced, 0.0f), 0, false);
        // Settled is not enough: a pass may not have taken the captures in yet.
        // Each track's take must be this capture (its samples, at second 1),
        // and each that follows a guide must have a new rendering of it.
        const auto caughtUp = [&]
        {
            for (std::size_t k = 0; k < live.size(); ++k)
            {
                auto& p = *live[k]->proc;
                const auto take = TavloProcessor::TestAccess::take (p);
                const auto probe = sung[k].size() / 2;
                if (p.getTakeStart() != (std::int64_t) live[k]->rate || take.size() <= probe || take[probe] != sung[k][probe])
                    return false;
                const auto* r = TavloProcessor::TestAccess::rendered (p);
                if (p.getGuideState() == GuideState::following
                    && (r == nullptr || r == renderedBefore[k] || r->startSample != p.getTakeStart()))
                    return false;
            }
            return true;
        };
        const auto until = juce::Time::getMillisecondCounterHiRes() + 120000.0;
        while (! caughtUp() && juce::Time::getMillisecondCounterHiRes() < until)
        {
            deliverMessages();
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        if (! caughtUp() || ! settled (120.0))
        {
            fail ("the last capture was not taken in and aligned");
            return;
        }

        int checked = 0;
        for (std::size_t k = 0; k < live.size(); ++k)
        {
            auto& s = *live[k];
            if (s.proc->getGuideState() != GuideState::following)
            {
                std::printf ("stress: track %zu (role %d) follows nobody (guide state %d)\n", k,
                             (int) s.proc->parameters.getRawParameterValue ("role")->load(), (int) s.proc->getGuideState());
                continue;
            }
            std::vector<float> guideTake;
            double guideRate = 0.0;
            std::int64_t guideStart = 0;
            {
                const juce::ScopedLock sl (session.lock);
                auto* guide = session.findGuide (*s.proc);
                if (guide == nullptr || TavloProcessor::TestAccess::slot (*guide).take == nullptr)
                    continue;
                guideTake = TavloProcessor::TestAccess::slot (*guide).take->samples;
                guideRate = TavloProcessor::TestAccess::slot (*guide).take->sampleRate;
                guideStart = guide->getTakeStart();
            }
            char what[160];
            std::snprintf (what, sizeof what, "track %zu (%.0f Hz, %d ms late, role %d, %s) against its guide (%.0f Hz)", k,
                           s.rate, 40 * (int) (k % 3), (int) s.proc->parameters.getRawParameterValue ("role")->load(),
                           s.proc->values().method() == tvl::Method::classic ? "classic" : "precise", guideRate);
            if (! s.proc->hasTake() || s.proc->getTakeStart() != (std::int64_t) s.rate)
            {
                std::fprintf (stderr, "stress: %s: the last capture is not its take\n", what);
                fail ("a track lost the last capture");
                continue;
            }
            // Both from the timeline's second 1 on, as envelopes in milliseconds.
            const auto played = runBlocks (s, sung[k], (std::int64_t) s.rate, true);
            if (guideStart > (std::int64_t) guideRate)
                continue;
            const auto skip = (std::size_t) ((std::int64_t) guideRate - guideStart);
            if (skip >= guideTake.size())
                continue;
            const auto guideEnvelope = lag::envelope (guideTake.data() + skip, guideTake.size() - skip, guideRate);
            const auto sungLate = lag::lateByMs (guideEnvelope, lag::envelope (sung[k].data(), sung[k].size(), s.rate), 200);
            const auto playedLate = lag::lateByMs (guideEnvelope, lag::envelope (played.data(), played.size(), s.rate), 200);
            std::printf ("stress: %s: sung %+.0f ms, played %+.0f ms\n", what, sungLate, playedLate);
            // Within a third of the least lateness sung: the classic method at
            // these low rates can be some 7 ms off over a whole line.
            if (std::abs (playedLate) > 12.0)
                fail ("a track that follows a guide does not play on its guide's timing");
            ++checked;
        }
        std::printf ("stress: last pass: %zu tracks, %d checked against their guides\n", live.size(), checked);
        if (live.size() >= 2 && checked == 0)
            fail ("no track followed a guide in the last pass: it proved nothing");
    }

    void observe()
    {
        for (auto& s : slots)
            if (s.proc != nullptr)
            {
                seenTakes += s.proc->hasTake() ? 1 : 0;
                seenReady += s.proc->getStatus() == TavloProcessor::Ready ? 1 : 0;
                seenRendered += TavloProcessor::TestAccess::rendered (*s.proc) != nullptr ? 1 : 0;
            }
    }

    static void deliverMessages()
    {
        for (int i = 0; i < 256 && juce::dispatchNextMessageOnSystemQueue (true); ++i)
        {
        }
    }

    offline::TakeFolder takes;   // outlives the instances whose files it holds
    std::array<Slot, kSlots> slots;
    Transport transport;
    double lastCapturePress = 0.0;
    std::vector<juce::MemoryBlock> saved;
    std::mt19937 rng;
    unsigned baseSeed;
    double runSeconds;
    int created = 0, destroyed = 0, editorsOpened = 0, refreshes = 0, paints = 0, saves = 0, restores = 0,
        rateChanges = 0, capturesPressed = 0, transportChanges = 0, seenTakes = 0, seenReady = 0, seenRendered = 0,
        removedDuringPass = 0, restoredDuringPass = 0, capturedDuringPass = 0;
};

double argument (int argc, char** argv, const std::string& name, double fallback)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a (argv[i]);
        if (a.rfind ("--" + name + "=", 0) == 0)
            return std::atof (a.c_str() + name.size() + 3);
    }
    return fallback;
}
} // namespace

int main (int argc, char** argv)
{
    const auto seed = (unsigned) argument (argc, argv, "seed", 1);
    const double seconds = argument (argc, argv, "seconds", 20.0);
    {
        juce::ScopedJuceInitialiser_GUI juce;
        Harness (seed, seconds).run();
    }
    return failed.load() ? 1 : 0;
}
