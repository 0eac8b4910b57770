// tavlo-align end to end on synthetic doubles of a guide at 48 kHz (32-bit
// float WAV files, read and written each time): one 30 s take, one 10-minute
// take, and 32 takes of 30 s with one and two take threads; and the program
// itself, started for one 30 s take. Run like the program, with the same
// memory settings (HugePages.h).

#include "AlignTool.h"
#include "AudioFile.h"
#include "HugePages.h"
#include "SyntheticVoice.h"

#include <benchmark/benchmark.h>
#include <sndfile.h>

#include <fcntl.h>
#include <filesystem>
#include <map>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace
{
namespace fs = std::filesystem;
constexpr double kRate = 48000.0;

// A guide of `seconds` and `takes` doubles of it, each with its own timing,
// written once per process into a folder of their own.
struct Files
{
    fs::path dir, guide;
    std::vector<fs::path> takes;
};

const Files& files (int seconds, int takes)
{
    static std::map<std::pair<int, int>, Files> made;
    auto& f = made[{ seconds, takes }];
    if (! f.takes.empty())
        return f;
    f.dir = fs::temp_directory_path() / ("tavlo-align-bench-" + std::to_string (::getpid()) + "-" + std::to_string (seconds)
                                         + "x" + std::to_string (takes));
    fs::create_directories (f.dir);
    const auto guide = synthetic::sing (kRate, seconds, 40);
    f.guide = f.dir / "guide.wav";
    align::writeAudio (f.guide, { guide }, kRate, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    for (int i = 0; i < takes; ++i)
    {
        f.takes.push_back (f.dir / ("take" + std::to_string (i) + ".wav"));
        align::writeAudio (f.takes.back(), { synthetic::shiftTiming (guide, kRate, 40.0 + 2.0 * i) }, kRate,
                           SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }
    return f;
}

std::vector<std::string> arguments (const Files& f, int jobs)
{
    std::vector<std::string> args { "--guide", f.guide.string(), "--out", (f.dir / "out").string(), "-q",
                                    "-j", std::to_string (jobs) };
    for (const auto& t : f.takes)
        args.push_back (t.string());
    return args;
}

void runTool (benchmark::State& state, int seconds, int takes, int jobs)
{
    const auto& f = files (seconds, takes);
    align::Options options;
    if (! align::parseArguments (arguments (f, jobs), options).empty())
        state.SkipWithError ("bad arguments");
    for (auto _ : state)
    {
        const auto batch = align::run (options);
        if (batch.exitCode() != 0)
            state.SkipWithError ("a take failed");
    }
    // A rate counter prints "/s" itself: seconds of audio aligned per second.
    state.counters["audio_s_aligned"] = benchmark::Counter ((double) seconds * takes, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_OneTake30s (benchmark::State& state)
{
    runTool (state, 30, 1, 2);
}
BENCHMARK (BM_OneTake30s)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);

void BM_OneTake10min (benchmark::State& state)
{
    runTool (state, 600, 1, 2);
}
BENCHMARK (BM_OneTake10min)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (3);

// The ratio of the two is the speed-up of -j 2 over -j 1.
void BM_Takes32x30s (benchmark::State& state)
{
    runTool (state, 30, 32, (int) state.range (0));
}
BENCHMARK (BM_Takes32x30s)->ArgName ("jobs")->Arg (1)->Arg (2)->Unit (benchmark::kMillisecond)->UseRealTime()->Iterations (2);

// The program as a user runs it: start, restart with its memory settings, align, write, exit.
void BM_Program30s (benchmark::State& state)
{
    const auto& f = files (30, 1);
    std::vector<std::string> args { TAVLO_ALIGN_PROGRAM };
    for (const auto& a : arguments (f, 2))
        args.push_back (a);
    std::vector<char*> argv;
    for (auto& a : args)
        argv.push_back (a.data());
    argv.push_back (nullptr);

    // Without this process's own GLIBC_TUNABLES, so the program sets them as it does for a user.
    std::vector<char*> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (std::string (*e).rfind ("GLIBC_TUNABLES=", 0) != 0)
            env.push_back (*e);
    env.push_back (nullptr);

    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init (&quiet);
    posix_spawn_file_actions_addopen (&quiet, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    for (auto _ : state)
    {
        pid_t pid = 0;
        int status = 0;
        if (posix_spawn (&pid, argv[0], &quiet, nullptr, argv.data(), env.data()) != 0 || waitpid (pid, &status, 0) != pid
            || ! WIFEXITED (status) || WEXITSTATUS (status) != 0)
            state.SkipWithError ("tavlo-align failed");
    }
    posix_spawn_file_actions_destroy (&quiet);
}
BENCHMARK (BM_Program30s)->Unit (benchmark::kMillisecond)->UseRealTime()->MinTime (2.0);

} // namespace

int main (int argc, char** argv)
{
    align::restartWithHugePages (argv);
    benchmark::Initialize (&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    for (int seconds : { 30, 600 })
        for (int takes : { 1, 32 })
            fs::remove_all (fs::temp_directory_path() / ("tavlo-align-bench-" + std::to_string (::getpid()) + "-"
                                                         + std::to_string (seconds) + "x" + std::to_string (takes)));
    return 0;
}
