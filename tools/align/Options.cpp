/*
 * Turns the command line into an Options struct and builds the help text, both from a single table
 * of option rows. parseArguments lets CLI11 split the arguments into raw strings, then hands each
 * given option's string to its row's setter, which checks it and stores it in Options. Takes and
 * the guide go through parseInput, which separates a trailing start position from the file name.
 * Errors travel as strings all the way up: an empty string means success, anything else is the
 * message for the user.
 */
#include "Options.h"

#include <CLI/CLI.hpp>

#include <charconv>
#include <cmath>
#include <functional>

namespace align
{
namespace
{

// A plain decimal number: an optional sign, digits with an optional
// fraction. No exponents, hex, infinities or spaces.
bool parseSeconds (const std::string& text, double& value)
{
    // This scan only checks the shape; from_chars below does the conversion. It is needed because
    // from_chars by itself would also accept forms such as "1e3", "inf" and "nan".
    std::size_t i = 0;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        ++i;
    int digits = 0, dots = 0;
    for (std::size_t k = i; k < text.size(); ++k)
    {
        if (text[k] >= '0' && text[k] <= '9')
            ++digits;
        else if (text[k] == '.' && dots == 0)
            ++dots;
        else
            return false;
    }
    // Turns away "", "-" and ".", which pass the scan without holding a digit. "5." and ".5" both
    // pass.
    if (digits == 0)
        return false;
    // from_chars accepts a leading '-' but not a leading '+', so the plus is stepped over here:
    // "+1.5" is converted from "1.5", while "-0.25" is passed whole.
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars (first, text.data() + text.size(), value);
    // A digit string too large for a double comes back from from_chars as an error, so it is
    // refused rather than turned into infinity.
    return error == std::errc() && end == text.data() + text.size() && std::isfinite (value);
}

// Both ends of 0 to 100 are allowed. "50%" fails because '%' is not part of a plain number, and
// "100.5" fails on the range. On failure `value` keeps what it held, so an option's default
// survives.
bool parsePercent (const std::string& text, float& value)
{
    double v = 0.0;
    if (! parseSeconds (text, v) || v < 0.0 || v > 100.0)
        return false;
    value = (float) v;
    return true;
}

// Every option in one row: how it is written, what it takes, its help text
// (continuation lines after '\n') and what it does to Options. A flag has no
// value name and is handed an empty value. The parser, the help text and the
// man page all follow this table.
struct OptionRow
{
    // Where there is a short form it comes first, with one comma and no space: longName takes
    // everything after the comma as the long form, and shownNames adds the space for display.
    const char* names;   // CLI11's form: "-j,--jobs"
    // Also decides how parseArguments registers the row (option or flag) and in which of its two
    // passes the setter runs.
    const char* value;   // nullptr for a flag
    const char* help;
    // Returns an empty string on success, else the complete message for the user.
    std::function<std::string (const std::string& value, Options&)> set;
};

// The table is a function-local static, built on the first call. `usage` is initialised from it
// before main runs, so it has to be ready whenever it is first asked for. Row order is the order
// of the help text, and also the order in which values are checked, so with two bad values the
// earlier row's message is the one shown.
const std::vector<OptionRow>& optionTable()
{
    static const std::vector<OptionRow> table {
        { "-g,--guide", "FILE[@SECONDS]", "the guide vocal (required); mixed to mono for analysis",
          [] (const std::string& v, Options& o) { return parseInput (v, o.guide); } },
        { "-o,--out", "DIR",
          "the folder for the aligned takes and report.json (required;\n"
          "made if missing); an input is never overwritten",
          [] (const std::string& v, Options& o) {
              // `--out ""` reaches this point as a given but empty value; caught here, it gets a
              // more exact message than the later "--out is required".
              if (v.empty())
                  return std::string ("--out needs a value");
              o.outDir = v;
              return std::string();
          } },
        { "--method", "precise|classic",
          "the alignment method, as the plug-in's Method control\n"
          "(default precise)",
          [] (const std::string& v, Options& o) {
              if (v != "classic" && v != "precise")
                  return "--method is classic or precise, not '" + v + "'";
              o.method = v == "classic" ? tvl::Method::classic : tvl::Method::precise;
              return std::string();
          } },
        { "--tightness", "PCT",
          "how far to move the take towards the guide, 0 to 100\n"
          "(default 100)",
          [] (const std::string& v, Options& o) {
              if (! parsePercent (v, o.tightness))
                  return "--tightness takes a percentage from 0 to 100, not '" + v + "'";
              return std::string();
          } },
        { "--pitch", "PCT",
          "how far to move the take's pitch onto the guide's where it\n"
          "sings the guide's note, 0 to 100 (default 0: timing only)",
          [] (const std::string& v, Options& o) {
              if (! parsePercent (v, o.pitch.percent))
                  return "--pitch takes a percentage from 0 to 100, not '" + v + "'";
              return std::string();
          } },
        { "--pitch-follow", "notes|vibrato",
          "follow the guide's notes and keep the take's own vibrato,\n"
          "or follow the guide's vibrato too (default notes)",
          [] (const std::string& v, Options& o) {
              if (v != "notes" && v != "vibrato")
                  return "--pitch-follow is notes or vibrato, not '" + v + "'";
              o.pitch.follow = v == "vibrato" ? tvl::PitchFollow::vibrato : tvl::PitchFollow::notes;
              return std::string();
          } },
        { "--format", "wav|aiff|flac",
          "the output format (default: the take's own; an Ogg/Vorbis\n"
          "or MP3 take is written as 32-bit float WAV)",
          [] (const std::string& v, Options& o) {
              if (v != "wav" && v != "aiff" && v != "flac")
                  return "--format is wav, aiff or flac, not '" + v + "'";
              o.format = v;
              return std::string();
          } },
        { "--bit-depth", "8|16|24|32|float",
          "the output's samples (default: the take's own, or the\n"
          "nearest the format holds; FLAC holds 8, 16 or 24 bits)",
          [] (const std::string& v, Options& o) {
              if (v != "8" && v != "16" && v != "24" && v != "32" && v != "float")
                  return "--bit-depth is 8, 16, 24, 32 or float, not '" + v + "'";
              o.bitDepth = v;
              return std::string();
          } },
        { "--map", "DIR",
          "also write each take's time map as DIR/<take name>.csv:\n"
          "take time and guide time in seconds, every 10 ms, and\n"
          "the pitch correction there in cents",
          [] (const std::string& v, Options& o) {
              // An empty mapDir means no maps, so without this check `--map ""` would silently
              // turn the option off.
              if (v.empty())
                  return std::string ("--map needs a value");
              o.mapDir = v;
              return std::string();
          } },
        { "-j,--jobs", "N", "align N takes at a time (default: one per hardware thread)",
          [] (const std::string& v, Options& o) {
              int n = 0;
              const auto [end, error] = std::from_chars (v.data(), v.data() + v.size(), n);
              // The whole value must be consumed, so "4x" fails on `end`, and a number too large
              // for an int fails on `error`. 0 is refused although Options uses it: there it
              // stands for one job per hardware thread, which is asked for by leaving -j out.
              if (v.empty() || error != std::errc() || end != v.data() + v.size() || n < 1 || n > 1024)
                  return "-j takes a number of takes at a time from 1 to 1024, not '" + v + "'";
              o.jobs = n;
              return std::string();
          } },
        { "--non-finite-as-zero", nullptr,
          "read samples that are not numbers (NaN, infinities) as 0,\n"
          "and say how many; without it such a file is refused",
          [] (const std::string&, Options& o) {
              o.nonFiniteAsZero = true;
              return std::string();
          } },
        { "-q,--quiet", nullptr, "no progress on stderr",
          [] (const std::string&, Options& o) {
              o.quiet = true;
              return std::string();
          } },
        { "--version", nullptr, "the version, then nothing else",
          [] (const std::string&, Options& o) {
              o.version = true;
              return std::string();
          } },
        { "-h,--help", nullptr, "this text",
          [] (const std::string&, Options& o) {
              o.help = true;
              return std::string();
          } },
    };
    return table;
}

// "-j,--jobs" as the help text shows it: "-j, --jobs".
std::string shownNames (const OptionRow& row)
{
    std::string names = row.names;
    // The step of 2 passes the ", " just put in; a smaller step would find the same comma again
    // and never finish.
    for (std::size_t at = 0; (at = names.find (',', at)) != std::string::npos; at += 2)
        names.replace (at, 1, ", ");
    return names;
}

std::string optionsText()
{
    // The column at which help text starts, counted from 0.
    constexpr std::size_t kColumn = 27;
    std::string text;
    for (const auto& row : optionTable())
    {
        std::string left = "  " + shownNames (row);
        if (row.value != nullptr)
            left += std::string (" ") + row.value;
        // Names that leave no room for at least one space push the help to the next line. "  -o,
        // --out DIR" is 15 characters and gets 12 spaces; "  -g, --guide FILE[@SECONDS]" is 28, so
        // its help starts on a new line, indented by 27.
        left += left.size() < kColumn ? std::string (kColumn - left.size(), ' ') : "\n" + std::string (kColumn, ' ');
        std::string help = row.help;
        // Indents the continuation lines to the same column. Each step skips the newline and the
        // 27 spaces just inserted, so the search resumes at the first character of that line's
        // text.
        for (std::size_t at = 0; (at = help.find ('\n', at)) != std::string::npos; at += kColumn + 1)
            help.insert (at + 1, std::string (kColumn, ' '));
        text += left + help + "\n";
    }
    return text;
}

// The long name of an option as CLI11 names it in its errors.
std::string longName (const std::string& cliName)
{
    // Either form matches, so "-o" and "--out" both give "--out". A name that is in no row comes
    // back unchanged.
    for (const auto& row : optionTable())
    {
        const std::string names = row.names;
        const auto comma = names.find (',');
        const auto longForm = names.substr (comma == std::string::npos ? 0 : comma + 1);
        if (cliName == longForm || (comma != std::string::npos && cliName == names.substr (0, comma)))
            return longForm;
    }
    return cliName;
}

} // namespace

// Initialised at run time because it calls optionsText, so code that runs before main in another
// source file must not rely on it.
const std::string usage =
    "usage: tavlo-align --guide GUIDE[@SECONDS] --out DIR [options] [--] TAKE[@SECONDS]...\n"
    "\n"
    "Aligns the timing of each take to the guide, as the ORVIK Tavlo plug-in does, and\n"
    "writes DIR/<take name>.<ext> (the take's length, rate, channels, format and bit\n"
    "depth) and DIR/report.json (or the first free DIR/report-N.json beside one that\n"
    "is there already: no file is replaced by the report).\n"
    "\n"
    "Files are read with libsndfile: WAV (also RF64, W64), AIFF, FLAC, Ogg/Vorbis, MP3\n"
    "and the other formats it knows. The guide and the takes may have different sample\n"
    "rates and any number of channels; a multichannel take keeps its channels, all\n"
    "moved along one time map. A file argument may end in @SECONDS, its start on the\n"
    "timeline (negative and fractional values allowed, e.g. take.wav@-0.25); without\n"
    "it, a WAV's broadcast time reference (BWF), else 0. Each WAV output carries its\n"
    "take's start as its time reference.\n"
    "\n"
    "Options take their value as --opt VALUE or --opt=VALUE; after --, every argument\n"
    "is a take, even one that starts with -.\n"
    "\n"
    "options:\n"
    + optionsText() +
    "\n"
    "Progress goes to stderr: a bar on a terminal, else one line per finished take.\n"
    "Each written file's path goes to stdout, one a line.\n"
    "\n"
    "exit codes:\n"
    "  0  every take was aligned and written\n"
    "  1  one or more takes failed (their reasons on stderr and in report.json);\n"
    "     the others were written\n"
    "  2  the command line is wrong; nothing was done\n"
    "  3  the guide or the output folder could not be used; nothing was aligned\n";

std::string parseInput (const std::string& arg, Input& input)
{
    namespace fs = std::filesystem;
    // Clears whatever the caller passed in, so no start position from an earlier parse is left
    // behind.
    input = {};
    if (arg.empty())
        return "an empty file name";

    const auto at = arg.rfind ('@');
    if (at != std::string::npos && at > 0)
    {
        const auto path = arg.substr (0, at), tail = arg.substr (at + 1);
        double seconds = 0.0;
        // A numeric tail is read as a position without looking at the disk. A file really named
        // "take@2" is therefore reached by writing "take@2@0".
        if (parseSeconds (tail, seconds))
        {
            input.file = path;
            input.startSeconds = seconds;
            input.startGiven = true;
            return {};
        }
        std::error_code ignored;
        // Reports a bad position only when the disk backs that reading: the whole argument names
        // no file but the part before '@' does. Otherwise the argument is kept as a plain file
        // name. With the error_code overload a failed lookup counts as "does not exist" instead of
        // throwing.
        if (! fs::exists (arg, ignored) && fs::exists (path, ignored))
            return "malformed position '@" + tail + "' in '" + arg
                   + "': give the start in seconds, e.g. " + path + "@1.5 or " + path + "@-0.25";
    }
    input.file = arg;
    return {};
}

// On an error `options` may already be partly filled, so its contents count only when the result
// is empty.
std::string parseArguments (const std::vector<std::string>& args, Options& options)
{
    CLI::App app;
    // CLI11 brings its own -h,--help, and adding the table's row beside it would be refused as a
    // duplicate name.
    app.set_help_flag();   // the table's own -h, so that the help text is ours
    app.allow_extras();    // unknown options are reported in our words below

    const auto& table = optionTable();
    // Sized once and never grown, because CLI11 keeps a reference to each element until parsing is
    // done. `values` and `added` run parallel to the table by index. With TakeLast a repeated
    // option is no error: "-j 2 -j 4" gives 4.
    std::vector<std::string> values (table.size());
    std::vector<CLI::Option*> added (table.size());
    for (std::size_t i = 0; i < table.size(); ++i)
        added[i] = table[i].value != nullptr
                       ? app.add_option (table[i].names, values[i])->multi_option_policy (CLI::MultiOptionPolicy::TakeLast)
                       : app.add_flag (table[i].names);
    std::vector<std::string> takes;
    app.add_option ("takes", takes);

    // CLI11 would take "--opt=" as "--opt" and read the next argument as its value.
    for (const auto& a : args)
    {
        // What follows "--" is a take, so a name such as "--x=" is allowed there.
        if (a == "--")
            break;
        if (a.size() > 3 && a.compare (0, 2, "--") == 0 && a.back() == '=')
            return a.substr (0, a.size() - 1) + " needs a value";
    }

    // CLI11 takes its arguments last first.
    std::vector<std::string> reversed (args.rbegin(), args.rend());
    try
    {
        app.parse (reversed);
    }
    catch (const CLI::ArgumentMismatch& e)
    {
        // The part of CLI11's message before the first colon is taken as the option's name. This
        // handler must stay ahead of the next one: ArgumentMismatch derives from ParseError and
        // would be caught there with CLI11's own wording.
        const std::string what = e.what();
        return longName (what.substr (0, what.find (':'))) + " needs a value";
    }
    catch (const CLI::ParseError& e)
    {
        return e.what();
    }

    // --help and --version answer whatever else the line holds.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].value == nullptr && added[i]->count() > 0)
            table[i].set ({}, options);
    // Returns success before any value or required option is checked, so the caller has to look at
    // help and version before using the guide, the takes or the output folder.
    if (options.help || options.version)
        return {};

    // The "--" separator can itself turn up among the leftovers, and it is not an unknown option.
    for (const auto& extra : app.remaining())
        if (extra != "--")
            return "unknown option " + extra;
    // Setters run only for options that were given, so the others keep their defaults from
    // Options. count() tells an option given with an empty value from one left out, which the
    // string alone cannot.
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i].value != nullptr && added[i]->count() > 0)
            if (auto e = table[i].set (values[i], options); ! e.empty())
                return e;
    for (const auto& a : takes)
    {
        Input take;
        if (auto e = parseInput (a, take); ! e.empty())
            return e;
        options.takes.push_back (take);
    }

    if (options.guide.file.empty())
        return "--guide is required";
    if (options.outDir.empty())
        return "--out is required";
    if (options.takes.empty())
        return "no take to align";
    // Checked last because it needs two options together, whichever was written first. It covers
    // only an explicit --format flac; a format taken over from the take is not known at this
    // point, as no audio has been read.
    if (options.format == "flac" && (options.bitDepth == "32" || options.bitDepth == "float"))
        return "a FLAC file holds 8, 16 or 24 bits, not '" + options.bitDepth + "'";
    return {};
}

} // namespace align
