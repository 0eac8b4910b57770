// tavlo-align's entry: the command line, progress on stderr (a bar on a
// terminal, else a line per finished take), each written file on stdout.

#include "AlignTool.h"
#include "HugePages.h"
#include "TavloVersion.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>
#include <unistd.h>

namespace
{

// One take's result, as the line kept on the screen or in a log.
std::string resultLine (const align::TakeResult& r, std::size_t done, std::size_t total)
{
    // Two 20-digit counts with the brackets, slash and space come to 44 characters, so 64 bytes
    // hold any size_t pair.
    char head[64];
    std::snprintf (head, sizeof head, "[%zu/%zu] ", done, total);
    char figures[200];
    // Filled only when the take is ok, so figures may be read only in the ok branch below; for any
    // other take it stays uninitialised.
    if (r.ok() && r.timingMeasured)
        std::snprintf (figures, sizeof figures, ": aligned, up to %.0f ms moved, %.1f -> %.1f ms off the guide (median)",
                       r.maxCorrectionMs, r.errorBeforeMs, r.errorAfterMs);
    else if (r.ok())
        std::snprintf (figures, sizeof figures, ": aligned, up to %.0f ms moved", r.maxCorrectionMs);
    std::string line = head + r.name;
    // Tested first, so a mismatched take shows its error without the FAILED mark.
    if (r.mismatched())
        line += ": " + r.error;
    else if (r.ok())
        line += figures + align::partText (r);
    else
        line += ": FAILED: " + r.error;
    if (! r.warning.empty())
        line += "\n  warning: " + r.warning;
    return line;
}

// The terminal's bar: done out of total and the takes being worked on, one
// line redrawn in place under the result lines.
class Bar
{
public:
    // Takes the finished name off the working list, prints its result over the bar, then draws the
    // bar again underneath. The name has to equal the one given to started(), or it stays on
    // display.
    void finish (const align::TakeResult& r, std::size_t done, std::size_t total)
    {
        for (auto it = working.begin(); it != working.end(); ++it)
            if (*it == r.name)
            {
                // One entry goes per call, so of two takes with the same name the other stays
                // listed. The erase invalidates the iterator, hence the break.
                working.erase (it);
                break;
            }
        // The carriage return and the erase-to-end-of-line code wipe the bar; the newline then
        // keeps this result on the screen.
        std::fprintf (stderr, "\r\033[K%s\n", resultLine (r, done, total).c_str());
        this->done = done;
        this->total = total;
        draw();
    }

    void draw() const
    {
        constexpr std::size_t kWidth = 30;
        // Multiplying before dividing keeps the integer fraction: 2 of 7 gives 60 / 7 = 8 marks
        // and 22 spaces. done must not exceed total, or the padding's unsigned subtraction wraps.
        const std::size_t filled = total > 0 ? kWidth * done / total : 0;
        std::string names;
        for (const auto& w : working)
            names += (names.empty() ? "" : ", ") + w;
        std::fprintf (stderr, "\r\033[K[%s%s] %zu/%zu  %s%s", std::string (filled, '#').c_str(),
                      std::string (kWidth - filled, ' ').c_str(), done, total, names.empty() ? "" : "aligning ", names.c_str());
        std::fflush (stderr);
    }

    void started (const std::string& name, std::size_t total)
    {
        // Pushed at the end, so names show in starting order.
        working.push_back (name);
        this->total = total;
        draw();
    }

private:
    std::vector<std::string> working;
    std::size_t done = 0, total = 0;
};

} // namespace

int main (int argc, char** argv)
{
    align::restartWithHugePages (argv);

    std::vector<std::string> args (argv + 1, argv + argc);
    align::Options options;
    // An empty string means the arguments were accepted. This precedes help and version, so a
    // parse error wins over both.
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

    // Looks at stderr, not stdout, so piping the list of written files elsewhere keeps the bar.
    const bool terminal = ::isatty (STDERR_FILENO) != 0;
    const bool show = ! options.quiet;
    const auto total = options.takes.size();
    Bar bar;
    align::Progress progress;
    align::Started started;
    if (show && terminal)
    {
        // Holds the bar by reference, so bar must outlive the run.
        progress = [&bar] (const align::TakeResult& r, std::size_t done, std::size_t all) { bar.finish (r, done, all); };
        started = [&bar, total] (std::size_t, const std::string& name) { bar.started (name, total); };
    }
    else if (show)
    {
        progress = [] (const align::TakeResult& r, std::size_t done, std::size_t all) {
            std::fprintf (stderr, "%s\n", resultLine (r, done, all).c_str());
            std::fflush (stderr);
        };
    }

    const auto batch = align::run (options, progress, started);
    // The last bar ended without a newline; wipe it so that later messages start on an empty line.
    if (show && terminal && ! batch.takes.empty())
        std::fputs ("\r\033[K", stderr);
    if (! batch.guide.warning.empty())
        std::cerr << "tavlo-align: warning: " << batch.guide.warning << "\n";

    // A fatal error ends here, before any output path or failure count is printed.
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
            // Only the paths of takes that are ok go to stdout here; messages use stderr, so a
            // script can read the list as it is.
            std::cout << r.output.string() << "\n";
            continue;
        }
        ++failed;
        if (! show)   // shown as it happened otherwise
            std::cerr << "tavlo-align: " << (r.mismatched() ? r.name + ": " : std::string()) << r.error << "\n";
    }
    // resultLine() carries the warnings when progress is shown; a quiet run prints them here,
    // after all paths and errors.
    if (! show)
        for (const auto& r : batch.takes)
            if (! r.warning.empty())
                std::cerr << "tavlo-align: warning: " << r.warning << "\n";
    if (! batch.report.empty() && batch.report.filename() != "report.json")
        std::cerr << "tavlo-align: " << (batch.report.parent_path() / "report.json").string()
                  << " was there already and is kept; this run's report is " << batch.report.string() << "\n";
    if (! batch.reportError.empty())
        std::cerr << "tavlo-align: " << batch.reportError << "\n";
    if (failed > 0)
        std::cerr << "tavlo-align: " << failed << " of " << batch.takes.size() << " takes failed\n";
    // The batch decides the exit code; failed only feeds the summary above.
    return batch.exitCode();
}
