// tavlo-align's entry: the command line, progress on stderr (a bar on a
// terminal, else a line per finished take), each written file on stdout.

#include "AlignTool.h"
#include "HugePages.h"
#include "TavloVersion.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <unistd.h>

namespace
{

// One line that is redrawn in place: done out of total, and the last take.
void drawBar (std::size_t done, std::size_t total, const std::string& last)
{
    constexpr int kWidth = 30;
    const int filled = total > 0 ? (int) (kWidth * done / total) : kWidth;
    std::string bar (kWidth, ' ');
    for (int i = 0; i < filled; ++i)
        bar[(std::size_t) i] = '#';
    std::fprintf (stderr, "\r\033[K[%s] %zu/%zu  %s", bar.c_str(), done, total, last.c_str());
    std::fflush (stderr);
}

} // namespace

int main (int argc, char** argv)
{
    align::restartWithHugePages (argv);

    std::vector<std::string> args (argv + 1, argv + argc);
    align::Options options;
    if (auto error = align::parseArguments (args, options); ! error.empty())
    {
        std::cerr << "tavlo-align: " << error << "\n(tavlo-align --help lists the options)\n";
        return align::kExitUsage;
    }
    if (options.help)
    {
        std::cout << align::usage;
        return align::kExitAligned;
    }
    if (options.version)
    {
        std::cout << "tavlo-align " TAVLO_VERSION "\n";
        return align::kExitAligned;
    }

    const bool terminal = ::isatty (STDERR_FILENO) != 0;
    const bool show = ! options.quiet;
    align::Progress progress;
    if (show)
        progress = [terminal] (const align::TakeResult& r, std::size_t done, std::size_t total) {
            if (terminal)
            {
                if (r.mismatched())
                    std::fprintf (stderr, "\r\033[Ktavlo-align: %s: %s\n", r.name.c_str(), r.error.c_str());
                else if (! r.ok())
                    std::fprintf (stderr, "\r\033[Ktavlo-align: %s\n", r.error.c_str());
                drawBar (done, total, r.name);
                return;
            }
            if (r.mismatched())
                std::fprintf (stderr, "[%zu/%zu] %s: %s\n", done, total, r.name.c_str(), r.error.c_str());
            else if (r.ok() && r.timingMeasured)
                std::fprintf (stderr, "[%zu/%zu] %s: aligned, up to %.0f ms moved, %.1f -> %.1f ms off the guide (median)%s\n",
                              done, total, r.name.c_str(), r.maxCorrectionMs, r.errorBeforeMs, r.errorAfterMs,
                              align::partText (r).c_str());
            else if (r.ok())
                std::fprintf (stderr, "[%zu/%zu] %s: aligned, up to %.0f ms moved\n", done, total, r.name.c_str(),
                              r.maxCorrectionMs);
            else
                std::fprintf (stderr, "[%zu/%zu] %s: FAILED: %s\n", done, total, r.name.c_str(), r.error.c_str());
            std::fflush (stderr);
        };

    const auto batch = align::run (options, progress);
    if (show && terminal && ! batch.takes.empty() && batch.fatal.empty())
        std::fputc ('\n', stderr);

    if (! batch.fatal.empty())
    {
        std::cerr << "tavlo-align: " << batch.fatal << "\n";
        return batch.exitCode();
    }

    if (! batch.guideNote.empty())
        std::cerr << "tavlo-align: " << batch.guideNote << "\n";
    int failed = 0;
    for (const auto& r : batch.takes)
    {
        if (! r.note.empty())
            std::cerr << "tavlo-align: " << r.note << "\n";
        if (r.ok())
        {
            std::cout << r.output.string() << "\n";
            continue;
        }
        ++failed;
        if (! show)   // shown as it happened otherwise
            std::cerr << "tavlo-align: " << (r.mismatched() ? r.name + ": " : std::string()) << r.error << "\n";
    }
    if (! batch.reportError.empty())
        std::cerr << "tavlo-align: " << batch.reportError << "\n";
    if (failed > 0)
        std::cerr << "tavlo-align: " << failed << " of " << batch.takes.size() << " takes failed\n";
    return batch.exitCode();
}
