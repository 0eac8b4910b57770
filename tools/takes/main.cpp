// tavlo-takes: lists the take files in the plug-in's take folder (or the one
// given), with their size and date, and marks those older than a date, so a
// user can free room knowing what each file is. It never deletes anything:
// whether a project still names a take is only known to that project.

#include "plugin/TakeStore.h"

#include <cstdio>
#include <string>

namespace
{
const char* const usage =
    "usage: tavlo-takes [--folder DIR] [--older-than YYYY-MM-DD]\n"
    "\n"
    "Lists the take files of ORVIK Tavlo, oldest first: date, size and name. Each take\n"
    "is a file of its own, <identity>-<capture number>.wav, and the projects that used\n"
    "it name it; files starting with a dot are captures under way or left by a crash.\n"
    "Nothing is deleted: remove only files that no project you keep still uses.\n"
    "\n"
    "options:\n"
    "  --folder DIR             the take folder (default: the plug-in's,\n"
    "                           ~/Music/ORVIK Tavlo/Takes)\n"
    "  --older-than YYYY-MM-DD  mark the files last written before that day, and total them\n"
    "  -h, --help               this text\n"
    "\n"
    "exit codes: 0 listed (a missing folder holds no takes); 2 a wrong command line\n";

// Succeeds only for a real calendar day. It may write to day before returning false, so callers
// must check the result before using it.
bool parseDate (const std::string& text, juce::Time& day)
{
    int y = 0, m = 0, d = 0;
    char tail = 0;
    // The trailing %c catches leftovers: "2024-05-01x" converts four items, not three, and is
    // refused. Single digits such as 2024-5-1 pass.
    if (std::sscanf (text.c_str(), "%4d-%2d-%2d%c", &y, &m, &d, &tail) != 3 || y < 1970 || m < 1 || m > 12 || d < 1 || d > 31)
        return false;
    // juce::Time counts months from zero, and the last argument makes this midnight in local time.
    day = juce::Time (y, m - 1, d, 0, 0, 0, 0, true);
    // An impossible day rolls over into the next month: 2023-02-31 becomes 3 March, so getMonth()
    // gives 2 where m - 1 is 1.
    return day.getMonth() == m - 1;   // not 31 February
}

// One megabyte is 1024 * 1024 bytes here, so 1572864 bytes read "1.5 MB" and a file of a few
// kilobytes reads "0.0 MB".
juce::String megabytes (juce::int64 bytes)
{
    return juce::String ((double) bytes / (1024.0 * 1024.0), 1) + " MB";
}
} // namespace

int main (int argc, char** argv)
{
    juce::File folder = tavlo::TakeStore::defaultRoot();
    juce::Time olderThan;
    // Kept apart from olderThan, which holds a valid time even when no date was given.
    bool haveDate = false;
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        if (a == "-h" || a == "--help")
        {
            std::fputs (usage, stdout);
            return 0;
        }
        // Both options read argv[++i] below, so the value must be known to exist first.
        if ((a == "--folder" || a == "--older-than") && i + 1 >= argc)
        {
            std::fprintf (stderr, "tavlo-takes: %s needs a value\n", a.c_str());
            return 2;
        }
        // A relative DIR resolves against the working directory, while an absolute one replaces
        // it.
        if (a == "--folder")
            folder = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[++i]));
        else if (a == "--older-than")
        {
            const std::string v = argv[++i];
            if (! parseDate (v, olderThan))
            {
                std::fprintf (stderr, "tavlo-takes: --older-than takes a day as YYYY-MM-DD, not '%s'\n", v.c_str());
                return 2;
            }
            haveDate = true;
        }
        else
        {
            std::fprintf (stderr, "tavlo-takes: unknown argument '%s'\n(tavlo-takes --help lists the options)\n", a.c_str());
            return 2;
        }
    }
    if (! folder.isDirectory())
    {
        // Nothing captured yet: an empty listing, not an error.
        std::printf ("%s\nno take folder yet: 0 files\n", folder.getFullPathName().toRawUTF8());
        return 0;
    }

    // Nothing here sorts, so the oldest-first order the usage text promises has to come from
    // list().
    const auto listed = tavlo::TakeStore (folder).list();
    juce::int64 total = 0, older = 0;
    int olderCount = 0;
    std::printf ("%s\n", folder.getFullPathName().toRawUTF8());
    for (const auto& l : listed)
    {
        // The comparison is strict: with 2024-05-01, a file from 30 April 23:59 is marked and one
        // from 1 May 00:00 is not.
        const bool isOlder = haveDate && l.modified < olderThan;
        total += l.bytes;
        if (isOlder)
        {
            older += l.bytes;
            ++olderCount;
        }
        // The toRawUTF8() pointers belong to temporary strings that last only until this statement
        // ends, so they can't be stored beforehand without keeping the strings too.
        std::printf ("%s  %10s  %s%s%s\n", l.modified.formatted ("%Y-%m-%d %H:%M").toRawUTF8(), megabytes (l.bytes).toRawUTF8(),
                     l.file.getFileName().toRawUTF8(), l.capture ? "  (capture under way or left by a crash)" : "",
                     isOlder ? "  OLDER" : "");
    }
    std::printf ("%d files, %s", (int) listed.size(), megabytes (total).toRawUTF8());
    // Continues the summary line, which stays open until the newline in the last printf.
    if (haveDate)
        std::printf ("; %d older than %s, %s", olderCount, olderThan.formatted ("%Y-%m-%d").toRawUTF8(), megabytes (older).toRawUTF8());
    std::printf ("\nNothing was deleted.\n");
    return 0;
}
