// The audio callback while a rendering plays, against a plain copy-and-meter
// loop; one worker pass that aligns eight three-minute takes, serial and in
// parallel; and how long the message thread waits while such a pass runs.

#include "OfflineHost.h"
#include "SyntheticVoice.h"

#include "plugin/CaptureRing.h"

#include <algorithm>
#include <chrono>
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <vector>

namespace
{
constexpr double kRate = 48000.0;

class Head : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (true);
        info.setTimeInSamples (position);
        return info;
    }
    std::int64_t position = 0;
};

// The takes and the input, sung at the benchmark's rate. Every fixture asks
// for the same three-minute takes: each is sung once, not once per fixture.
const std::vector<float>& voice (double seconds, unsigned seed)
{
    static std::map<std::pair<double, unsigned>, std::vector<float>> sung;
    auto& take = sung[{ seconds, seed }];
    if (take.empty())
        take = synthetic::sing (kRate, seconds, seed);
    return take;
}

struct Instances
{
    Instances (int count, int blockSize)
    {
        const auto take = voice (10.0, 3);
        for (int i = 0; i < count; ++i)
        {
            auto p = std::make_unique<TavloProcessor> (folder.store());
            auto h = std::make_unique<Head>();
            p->setPlayHead (h.get());
            p->setRateAndBufferSizeDetails (kRate, blockSize);
            p->prepareToPlay (kRate, blockSize);
            p->setParam ("gain_match", 1.0f);
            TavloProcessor::TestAccess::setRendered (*p, std::make_unique<TavloProcessor::Rendered> (TavloProcessor::Rendered { take, 0, kRate }));
            procs.push_back (std::move (p));
            heads.push_back (std::move (h));
        }
        buffer.setSize (2, blockSize);
        input = voice (1.0, 9);
    }

    offline::TakeFolder folder;
    std::vector<std::unique_ptr<TavloProcessor>> procs;
    std::vector<std::unique_ptr<Head>> heads;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> input;
};

// The share of a block's real time that one instance's callback takes, in
// percent: a plain number (a rate counter inverted would print it as seconds).
void reportRealtimeShare (benchmark::State& state, std::chrono::steady_clock::time_point started, int blockSize, int count)
{
    const double elapsed = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();
    const double perBlock = state.iterations() > 0 ? elapsed / (double) state.iterations() : 0.0;
    const double blockSeconds = blockSize / kRate;
    state.counters["realtime_pct_per_instance"] = benchmark::Counter (100.0 * perBlock / (blockSeconds * count));
}

// Per iteration: one block through every instance.
void ProcessBlockWhileRenderingPlays (benchmark::State& state)
{
    const int blockSize = (int) state.range (0), count = (int) state.range (1);
    juce::ScopedJuceInitialiser_GUI juce;
    Instances inst (count, blockSize);
    std::int64_t pos = 0;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto offset = (size_t) (pos % (std::int64_t) (inst.input.size() - (size_t) blockSize));
            inst.buffer.copyFrom (0, 0, inst.input.data() + offset, blockSize);
            inst.buffer.copyFrom (1, 0, inst.input.data() + offset, blockSize);
            inst.heads[(size_t) i]->position = pos;
            inst.procs[(size_t) i]->processBlock (inst.buffer, inst.midi);
        }
        pos = (pos + blockSize) % (std::int64_t) (9 * kRate);
        benchmark::DoNotOptimize (inst.buffer.getReadPointer (0));
    }
    reportRealtimeShare (state, started, blockSize, count);
}
BENCHMARK (ProcessBlockWhileRenderingPlays)->Args ({ 64, 1 })->Args ({ 512, 1 })->Args ({ 64, 16 })->Args ({ 512, 16 });

// The audio thread's share of a capture: one block's mono mix into the ring
// (samples that are not numbers written as 0, and counted), and the writer's
// pop that makes room again.
void CaptureBlockIntoRing (benchmark::State& state)
{
    const int blockSize = (int) state.range (0);
    tavlo::CaptureRing ring;
    ring.allocate ((size_t) (8 * (blockSize + tavlo::CaptureRing::kHeaderFloats)));
    const auto input = voice (1.0, 9);
    std::vector<float> out ((size_t) blockSize);
    std::int64_t pos = 0;
    for (auto _ : state)
    {
        const auto offset = (size_t) (pos % (std::int64_t) (input.size() - (size_t) blockSize));
        float peak = 0.0f;
        int nonFinite = 0;
        ring.pushMix (pos, input.data() + offset, input.data() + offset, blockSize, peak, nonFinite);
        tavlo::CaptureRing::Header h;
        ring.pop (h, out.data());
        pos += blockSize;
        benchmark::DoNotOptimize (peak);
        benchmark::DoNotOptimize (nonFinite);
        benchmark::DoNotOptimize (out.data());
    }
    state.SetItemsProcessed (state.iterations() * blockSize);
}
BENCHMARK (CaptureBlockIntoRing)->Arg (64)->Arg (512);

// The floor: copy the input and meter it, what any pass-through effect does.
void CopyAndMeterBaseline (benchmark::State& state)
{
    const int blockSize = (int) state.range (0), count = (int) state.range (1);
    juce::AudioBuffer<float> buffer (2, blockSize), copy (2, blockSize);
    const auto input = voice (1.0, 9);
    std::int64_t pos = 0;
    float level = 0.0f;
    const auto started = std::chrono::steady_clock::now();
    for (auto _ : state)
    {
        for (int i = 0; i < count; ++i)
        {
            const auto offset = (size_t) (pos % (std::int64_t) (input.size() - (size_t) blockSize));
            buffer.copyFrom (0, 0, input.data() + offset, blockSize);
            buffer.copyFrom (1, 0, input.data() + offset, blockSize);
            copy.makeCopyOf (buffer, true);
            level = std::max (copy.getMagnitude (0, blockSize), buffer.getMagnitude (0, 0, blockSize));
        }
        pos += blockSize;
        benchmark::DoNotOptimize (level);
    }
    reportRealtimeShare (state, started, blockSize, count);
}
BENCHMARK (CopyAndMeterBaseline)->Args ({ 64, 1 })->Args ({ 512, 1 })->Args ({ 64, 16 })->Args ({ 512, 16 });

// Eight instances, a Lead and seven Doubles, with three-minute takes.
struct EightTakes
{
    EightTakes()
    {
        for (int i = 0; i < 8; ++i)
        {
            host.add (kRate, 512);
            takes.push_back (voice (180.0, (unsigned) i + 1));
        }
    }

    // Every take analysed, written and aligned again on the next pass.
    void plantAll()
    {
        for (size_t i = 0; i < takes.size(); ++i)
            TavloProcessor::TestAccess::plantTake (*host.tracks[i]->proc, takes[i], kRate);
    }

    tavlo::Worker& worker() { return host.session().worker(); }

    offline::Host host;
    std::vector<std::vector<float>> takes;
};

// One worker pass that analyses, writes and aligns the eight takes; the
// argument is the number of helper threads beside the worker (0: serial).
void WorkerPassEightThreeMinuteTakes (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    EightTakes session;
    auto& worker = session.worker();
    worker.stopThread (10000);   // the benchmark runs the passes itself
    worker.setHelpers ((int) state.range (0));
    for (auto _ : state)
    {
        state.PauseTiming();
        session.plantAll();
        state.ResumeTiming();
        worker.pass();
    }
    state.counters["threads"] = 1 + worker.helpers();
    worker.startThread (juce::Thread::Priority::low);
}
BENCHMARK (WorkerPassEightThreeMinuteTakes)->Arg (0)->Arg (tavlo::WorkPool::defaultHelpers())
    ->Unit (benchmark::kMillisecond)->Iterations (3)->UseRealTime();

// How long the message thread waits on the session while the worker thread is
// in the middle of a pass over the eight takes. Each iteration waits (untimed)
// for a pass to be computing, then times one call. Reported: the median, the
// 99th percentile and the longest wait, in milliseconds.
enum class MessageCall { newInstance, destroyInstance, stateRestore, capture, sessionListClick };

void MessageThreadWaitDuringPass (benchmark::State& state)
{
    const auto call = (MessageCall) state.range (0);
    juce::ScopedJuceInitialiser_GUI juce;
    EightTakes session;
    auto& worker = session.worker();

    juce::MemoryBlock savedState;
    session.host.tracks[1]->proc->getStateInformation (savedState);
    std::unique_ptr<TavloProcessor> spare;
    bool alignOn = true;
    std::vector<double> waits;

    const auto passUnderWay = [&]
    {
        if (! worker.isComputing())
        {
            session.plantAll();
            offline::Host::waitUntil ([&] { return worker.isComputing(); }, std::chrono::milliseconds (5000));
        }
    };

    for (auto _ : state)
    {
        state.PauseTiming();
        if (call == MessageCall::destroyInstance && spare == nullptr)
            spare = std::make_unique<TavloProcessor> (session.host.takes.store());
        passUnderWay();
        if (! worker.isComputing())
            state.SkipWithError ("no pass was under way");
        state.ResumeTiming();

        const auto start = std::chrono::steady_clock::now();
        switch (call)
        {
            case MessageCall::newInstance:
                spare = std::make_unique<TavloProcessor> (session.host.takes.store());
                break;
            case MessageCall::destroyInstance:
                spare.reset();
                break;
            case MessageCall::stateRestore:
                session.host.tracks[1]->proc->setStateInformation (savedState.getData(), (int) savedState.getSize());
                break;
            case MessageCall::capture:
                session.host.session().toggleCapture();
                break;
            case MessageCall::sessionListClick:
                // What a click on a group's ALIGN switch does.
                alignOn = ! alignOn;
                session.host.session().withInstances ([&] (const juce::Array<TavloProcessor*>& instances)
                {
                    for (auto* p : instances)
                        if (p->roleIndex() == 1)
                            p->setParam ("align_on", alignOn ? 1.0f : 0.0f);
                });
                break;
        }
        waits.push_back (std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count());

        state.PauseTiming();
        if (call == MessageCall::newInstance)
            spare.reset();
        if (call == MessageCall::capture)
            session.host.session().toggleCapture();   // and stop again, before anything plays
        state.ResumeTiming();
    }

    std::sort (waits.begin(), waits.end());
    const auto at = [&] (double q) { return waits.empty() ? 0.0 : waits[(size_t) std::min ((double) waits.size() - 1, q * (double) waits.size())]; };
    state.counters["p50_ms"] = at (0.5);
    state.counters["p99_ms"] = at (0.99);
    state.counters["max_ms"] = waits.empty() ? 0.0 : waits.back();
    spare.reset();
}
BENCHMARK (MessageThreadWaitDuringPass)
    ->ArgName ("call")->DenseRange (0, 4)->Iterations (200)->Unit (benchmark::kMillisecond);
} // namespace

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
