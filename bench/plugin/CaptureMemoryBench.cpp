// Resident memory of a capture: 24 instances at 96 kHz, measured after
// CAPTURE is pressed and after a pass of some seconds has played into it
// (before the transport stops and the worker takes the captures). Reported
// per instance, as the growth over the same instances before CAPTURE, with
// the address space committed beside it. The second benchmark locks the
// process's memory first, as some hosts do (Ardour, for one): then whatever
// is committed is resident. Uses only the offline host's
// public calls, so the same file measures any version of the capture.

#include "OfflineHost.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <fstream>
#include <sys/mman.h>
#include <unistd.h>

namespace
{
// Resident and virtual size of this process, in bytes.
std::pair<double, double> memoryNow()
{
    std::ifstream statm ("/proc/self/statm");
    double pagesVirtual = 0, pagesResident = 0;
    statm >> pagesVirtual >> pagesResident;
    const auto page = (double) sysconf (_SC_PAGESIZE);
    return { pagesResident * page, pagesVirtual * page };
}

constexpr int kTracks = 24;
constexpr double kRate = 96000.0;
constexpr int kBlock = 512;
constexpr double kMB = 1024.0 * 1024.0;
} // namespace

static void captureMemory (benchmark::State& state, bool locked)
{
    const int seconds = (int) state.range (0);
    if (locked && mlockall (MCL_CURRENT | MCL_FUTURE) != 0)
    {
        state.SkipWithError ("memory cannot be locked here (RLIMIT_MEMLOCK)");
        return;
    }
    for (auto _ : state)
    {
        offline::Host host;
        for (int i = 0; i < kTracks; ++i)
            host.add (kRate, kBlock);
        std::vector<float> block ((size_t) kBlock);

        const auto before = memoryNow();
        host.session().toggleCapture();
        const auto armed = memoryNow();

        std::int64_t position = 0;
        for (; position < (std::int64_t) (seconds * kRate); position += kBlock)
        {
            for (int i = 0; i < kBlock; ++i)
                block[(size_t) i] = 0.3f * std::sin (0.02f * (float) ((position + i) % 100000));
            for (auto& t : host.tracks)
            {
                t->head.playing = true;
                t->head.samples = position;
                t->block (block.data(), block.data(), kBlock);
            }
        }
        const auto played = memoryNow();

        state.counters["armed_MB_per_instance"] = (armed.first - before.first) / kMB / kTracks;
        state.counters["played_MB_per_instance"] = (played.first - before.first) / kMB / kTracks;
        state.counters["committed_MB_per_instance"] = (played.second - before.second) / kMB / kTracks;
        state.counters["resident_MB_total"] = played.first / kMB;

        for (auto& t : host.tracks)
            t->stop();
    }
    if (locked)
        munlockall();
}

static void CaptureMemoryTwentyFourTracksAt96k (benchmark::State& state) { captureMemory (state, false); }
static void CaptureMemoryTwentyFourTracksAt96kLocked (benchmark::State& state) { captureMemory (state, true); }
BENCHMARK (CaptureMemoryTwentyFourTracksAt96k)->Arg (5)->Arg (60)->Iterations (1)->Unit (benchmark::kMillisecond);
BENCHMARK (CaptureMemoryTwentyFourTracksAt96kLocked)->Arg (5)->Iterations (1)->Unit (benchmark::kMillisecond);

BENCHMARK_MAIN();
