// The desktop app opening a guide with eight takes of three minutes and
// aligning them until every lane shows ALIGNED, against the same work in
// tavlo-align on all hardware threads; and, while the app works, the longest
// the message thread spent on any one message (the app's own result
// handling, its timers and, on a display, its paints): the longest the
// window could have stalled.

#include "AlignTool.h"
#include "AudioFile.h"
#include "HugePages.h"
#include "StudioComponent.h"
#include "SyntheticVoice.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace juce
{
// JUCE's own step of its message loop (juce_linux_Messaging.cpp); the modal
// loops that would wrap it are off in this build.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

// Xlib's error handler, declared here rather than through Xlib's header,
// whose macros clash with JUCE's names. Outside a JUCEApplication nothing
// installs one, and Xlib's default ends the process on the first error, such
// as a window-manager property set on a display without a window manager.
extern "C" {
using XErrorHandlerFunction = int (*) (void*, void*);
XErrorHandlerFunction XSetErrorHandler (XErrorHandlerFunction);
}

namespace
{
namespace fs = std::filesystem;
int ignoreXError (void*, void*) { return 0; }

// The message thread's own processor time: what a message cost it, without
// the time the scheduler gave its core to others (on a busy machine, most of
// a long wall-clock message).
double threadCpuMs()
{
    timespec t {};
    clock_gettime (CLOCK_THREAD_CPUTIME_ID, &t);
    return (double) t.tv_sec * 1000.0 + (double) t.tv_nsec / 1.0e6;
}
constexpr double kRate = 48000.0;
constexpr int kSeconds = 180, kTakes = 8;

struct Files
{
    fs::path dir, guide;
    std::vector<fs::path> takes;
};

const Files& files()
{
    static Files f;
    if (! f.takes.empty())
        return f;
    f.dir = fs::temp_directory_path() / ("tavlo-studio-bench-" + std::to_string (::getpid()));
    fs::create_directories (f.dir);
    const auto guide = synthetic::sing (kRate, kSeconds, 40);
    f.guide = f.dir / "guide.wav";
    align::writeAudio (f.guide, { guide }, kRate, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    for (int i = 0; i < kTakes; ++i)
    {
        f.takes.push_back (f.dir / ("take" + std::to_string (i) + ".wav"));
        align::writeAudio (f.takes.back(), { synthetic::shiftTiming (guide, kRate, 40.0 + 2.0 * i) }, kRate,
                           SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    }
    return f;
}

void BM_StudioOpenAndAlign (benchmark::State& state)
{
    const auto& f = files();
    double longest = 0.0, longestCpu = 0.0;
    const bool onScreen = juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty();
    for (auto _ : state)
    {
        state.PauseTiming();
        studio::StudioComponent studio (false);
        if (onScreen)
        {
            XSetErrorHandler (&ignoreXError);
            studio.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
            studio.setVisible (true);
        }
        // The window's first paint (the plate drawn once for its size) is
        // part of starting the app, before any file is read: not timed here.
        const auto shown = std::chrono::steady_clock::now() + std::chrono::milliseconds (300);
        while (std::chrono::steady_clock::now() < shown)
            if (! juce::dispatchNextMessageOnSystemQueue (true))
                std::this_thread::sleep_for (std::chrono::milliseconds (1));
        state.ResumeTiming();
        std::vector<fs::path> all { f.guide };
        all.insert (all.end(), f.takes.begin(), f.takes.end());
        studio.openFiles (all);
        auto aligned = [&] {
            const auto& lanes = studio.project.lanes();
            for (std::size_t i = 1; i < lanes.size(); ++i)
                if (studio.project.statusOf (lanes[i]) != studio::LaneStatus::aligned)
                    return false;
            return lanes.size() == all.size();
        };
        while (! aligned())
        {
            const auto start = std::chrono::steady_clock::now();
            const auto cpuStart = threadCpuMs();
            const bool dispatched = juce::dispatchNextMessageOnSystemQueue (true);
            const auto took = std::chrono::duration<double, std::milli> (std::chrono::steady_clock::now() - start).count();
            longest = std::max (longest, took);
            longestCpu = std::max (longestCpu, threadCpuMs() - cpuStart);
            if (took > 5.0 && std::getenv ("TAVLO_BENCH_TRACE") != nullptr)
                std::fprintf (stderr, "a message took %.1f ms\n", took);
            if (! dispatched)
                std::this_thread::sleep_for (std::chrono::microseconds (200));
        }
    }
    state.counters["longest_message_ms"] = longest;
    state.counters["longest_message_cpu_ms"] = longestCpu;
    state.counters["pool_threads"] = std::max (1, juce::SystemStats::getNumCpus() - 1);
}
BENCHMARK (BM_StudioOpenAndAlign)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

void BM_TavloAlignSameWork (benchmark::State& state)
{
    const auto& f = files();
    align::Options options;
    options.guide.file = f.guide;
    for (const auto& t : f.takes)
        options.takes.push_back ({ t, 0.0 });
    options.outDir = f.dir / "out";
    options.jobs = 0;   // -j: every hardware thread
    options.quiet = true;
    for (auto _ : state)
        if (align::run (options).exitCode() != 0)
            state.SkipWithError ("tavlo-align failed");
}
BENCHMARK (BM_TavloAlignSameWork)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

} // namespace

int main (int argc, char** argv)
{
    align::restartWithHugePages (argv);
    juce::ScopedJuceInitialiser_GUI juce;
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all (files().dir);
    return 0;
}
