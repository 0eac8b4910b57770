// The audio callback while a rendering plays, against a plain copy-and-meter
// loop, and one worker pass that aligns eight three-minute takes.

#include "PluginProcessor.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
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

std::vector<float> voice (double seconds, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> noise (-0.02f, 0.02f);
    std::vector<float> x ((size_t) (seconds * kRate));
    for (size_t i = 0; i < x.size(); ++i)
    {
        const double t = (double) i / kRate;
        const double env = std::max (0.0, std::sin (2.0 * M_PI * t * 2.3 + seed));
        x[i] = (float) (0.3 * env * (std::sin (2.0 * M_PI * 180.0 * t) + 0.5 * std::sin (2.0 * M_PI * 360.0 * t + seed))) + noise (rng);
    }
    return x;
}

struct Instances
{
    Instances (int count, int blockSize)
    {
        const auto take = voice (10.0, 3);
        for (int i = 0; i < count; ++i)
        {
            auto p = std::make_unique<TavloProcessor>();
            auto h = std::make_unique<Head>();
            p->setPlayHead (h.get());
            p->setRateAndBufferSizeDetails (kRate, blockSize);
            p->prepareToPlay (kRate, blockSize);
            p->setParam ("gain_match", 1.0f);
            delete p->rendered.exchange (new TavloProcessor::Rendered { take, 0 });
            procs.push_back (std::move (p));
            heads.push_back (std::move (h));
        }
        buffer.setSize (2, blockSize);
        input = voice (1.0, 9);
    }

    std::vector<std::unique_ptr<TavloProcessor>> procs;
    std::vector<std::unique_ptr<Head>> heads;
    juce::AudioBuffer<float> buffer;
    juce::MidiBuffer midi;
    std::vector<float> input;
};

// Per iteration: one block through every instance.
void ProcessBlockWhileRenderingPlays (benchmark::State& state)
{
    const int blockSize = (int) state.range (0), count = (int) state.range (1);
    juce::ScopedJuceInitialiser_GUI juce;
    Instances inst (count, blockSize);
    std::int64_t pos = 0;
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
    const double blockSeconds = blockSize / kRate;
    state.counters["realtime_pct_per_instance"] = benchmark::Counter (
        blockSeconds * count / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (ProcessBlockWhileRenderingPlays)->Args ({ 64, 1 })->Args ({ 512, 1 })->Args ({ 64, 16 })->Args ({ 512, 16 });

// The floor: copy the input and meter it, what any pass-through effect does.
void CopyAndMeterBaseline (benchmark::State& state)
{
    const int blockSize = (int) state.range (0), count = (int) state.range (1);
    juce::AudioBuffer<float> buffer (2, blockSize), copy (2, blockSize);
    const auto input = voice (1.0, 9);
    std::int64_t pos = 0;
    float level = 0.0f;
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
    const double blockSeconds = blockSize / kRate;
    state.counters["realtime_pct_per_instance"] = benchmark::Counter (
        blockSeconds * count / 100.0, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK (CopyAndMeterBaseline)->Args ({ 64, 1 })->Args ({ 512, 1 })->Args ({ 64, 16 })->Args ({ 512, 16 });

// One pass of the worker that analyses and aligns eight takes of three minutes
// (a Lead and seven Doubles), take files included.
void WorkerPassEightThreeMinuteTakes (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<std::unique_ptr<TavloProcessor>> procs;
    std::vector<std::vector<float>> takes;
    for (int i = 0; i < 8; ++i)
    {
        procs.push_back (std::make_unique<TavloProcessor>());
        procs.back()->prepareToPlay (kRate, 512);
        takes.push_back (voice (180.0, (unsigned) i + 1));
    }
    auto& session = *procs[0]->session;
    for (auto _ : state)
    {
        // Holding the lock from the set-up through the pass keeps the session's
        // own worker thread from taking the work first.
        const juce::ScopedLock sl (session.lock);
        state.PauseTiming();
        for (size_t i = 0; i < procs.size(); ++i)
        {
            procs[i]->replaceTake (takes[i]);
            procs[i]->takePending = true;
        }
        state.ResumeTiming();
        session.workerPass();
    }
    for (auto& p : procs)
        p->takeFile().deleteFile();
}
BENCHMARK (WorkerPassEightThreeMinuteTakes)->Unit (benchmark::kMillisecond)->Iterations (2);
} // namespace

int main (int argc, char** argv)
{
    // Take files of the worker benchmark go to a throw-away Music folder.
    auto home = juce::File::createTempFile ("tavlo-bench-home");
    home.createDirectory();
    setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    home.deleteRecursively();
    return 0;
}
