#include "Options.h"

#include <charconv>
#include <cmath>

namespace align
{

const char* const usage =
    "usage: tavlo-align --guide GUIDE[@SECONDS] --out DIR [options] TAKE[@SECONDS]...\n"
    "\n"
    "Aligns the timing of each take to the guide, as the ORVIK Tavlo plug-in does, and\n"
    "writes DIR/<take name>.<ext> (the take's length, rate, channels, format and bit\n"
    "depth) and DIR/report.json.\n"
    "\n"
    "Files are read with libsndfile: WAV (also RF64, W64), AIFF, FLAC, Ogg/Vorbis, MP3\n"
    "and the other formats it knows. The guide and the takes may have different sample\n"
    "rates and any number of channels; a multichannel take keeps its channels, all\n"
    "moved along one time map. A file argument may end in @SECONDS, its start on the\n"
    "timeline (default 0; negative and fractional values allowed, e.g. take.wav@-0.25).\n"
    "\n"
    "options:\n"
    "  --guide FILE[@SECONDS]   the guide vocal (required); mixed to mono for analysis\n"
    "  --out DIR                the folder for the aligned takes and report.json (required;\n"
    "                           made if missing); an input is never overwritten\n"
    "  --method precise|classic the alignment method, as the plug-in's Method control\n"
    "                           (default precise)\n"
    "  --tightness PCT          how far to move the take towards the guide, 0 to 100\n"
    "                           (default 100)\n"
    "  --pitch PCT              how far to move the take's pitch onto the guide's where it\n"
    "                           sings the guide's note, 0 to 100 (default 0: timing only)\n"
    "  --pitch-follow notes|vibrato\n"
    "                           follow the guide's notes and keep the take's own vibrato,\n"
    "                           or follow the guide's vibrato too (default notes)\n"
    "  --format wav|aiff|flac   the output format (default: the take's own; an Ogg/Vorbis\n"
    "                           or MP3 take is written as 32-bit float WAV)\n"
    "  --bit-depth 8|16|24|32|float\n"
    "                           the output's samples (default: the take's own, or the\n"
    "                           nearest the format holds; FLAC holds 8, 16 or 24 bits)\n"
    "  --map DIR                also write each take's time map as DIR/<take name>.csv:\n"
    "                           take time and guide time in seconds, every 10 ms, and\n"
    "                           the pitch correction there in cents\n"
    "  -j, --jobs N             align N takes at a time (default: one per hardware thread)\n"
    "  -q, --quiet              no progress on stderr\n"
    "  -h, --help               this text\n"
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

namespace
{

// A plain decimal number: an optional sign, digits with an optional
// fraction. No exponents, hex, infinities or spaces.
bool parseSeconds (const std::string& text, double& value)
{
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
    if (digits == 0)
        return false;
    const char* first = text.data() + (text[0] == '+' ? 1 : 0);
    const auto [end, error] = std::from_chars (first, text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() && std::isfinite (value);
}

bool parsePercent (const std::string& text, float& value)
{
    double v = 0.0;
    if (! parseSeconds (text, v) || v < 0.0 || v > 100.0)
        return false;
    value = (float) v;
    return true;
}

} // namespace

std::string parseInput (const std::string& arg, Input& input)
{
    namespace fs = std::filesystem;
    input = {};
    if (arg.empty())
        return "an empty file name";

    const auto at = arg.rfind ('@');
    if (at != std::string::npos && at > 0)
    {
        const auto path = arg.substr (0, at), tail = arg.substr (at + 1);
        double seconds = 0.0;
        if (parseSeconds (tail, seconds))
        {
            input.file = path;
            input.startSeconds = seconds;
            return {};
        }
        std::error_code ignored;
        if (! fs::exists (arg, ignored) && fs::exists (path, ignored))
            return "malformed position '@" + tail + "' in '" + arg
                   + "': give the start in seconds, e.g. " + path + "@1.5 or " + path + "@-0.25";
    }
    input.file = arg;
    return {};
}

std::string parseArguments (const std::vector<std::string>& args, Options& options)
{
    bool haveGuide = false, haveOut = false;
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        std::string v;
        auto value = [&] {
            if (i + 1 >= args.size())
                return false;
            v = args[++i];
            return true;
        };
        const auto needsValue = a + " needs a value";

        if (a == "-h" || a == "--help")
        {
            options.help = true;
            return {};
        }
        if (a == "--guide")
        {
            if (! value())
                return needsValue;
            if (auto e = parseInput (v, options.guide); ! e.empty())
                return e;
            haveGuide = true;
        }
        else if (a == "--out")
        {
            if (! value() || v.empty())
                return needsValue;
            options.outDir = v;
            haveOut = true;
        }
        else if (a == "--map")
        {
            if (! value() || v.empty())
                return needsValue;
            options.mapDir = v;
        }
        else if (a == "--tightness")
        {
            if (! value())
                return needsValue;
            if (! parsePercent (v, options.tightness))
                return "--tightness takes a percentage from 0 to 100, not '" + v + "'";
        }
        else if (a == "--pitch")
        {
            if (! value())
                return needsValue;
            if (! parsePercent (v, options.pitch.percent))
                return "--pitch takes a percentage from 0 to 100, not '" + v + "'";
        }
        else if (a == "--pitch-follow")
        {
            if (! value())
                return needsValue;
            if (v != "notes" && v != "vibrato")
                return "--pitch-follow is notes or vibrato, not '" + v + "'";
            options.pitch.follow = v == "vibrato" ? tvl::PitchFollow::vibrato : tvl::PitchFollow::notes;
        }
        else if (a == "--method")
        {
            if (! value())
                return needsValue;
            if (v != "classic" && v != "precise")
                return "--method is classic or precise, not '" + v + "'";
            options.method = v == "classic" ? tvl::Method::classic : tvl::Method::precise;
        }
        else if (a == "--format")
        {
            if (! value())
                return needsValue;
            if (v != "wav" && v != "aiff" && v != "flac")
                return "--format is wav, aiff or flac, not '" + v + "'";
            options.format = v;
        }
        else if (a == "--bit-depth")
        {
            if (! value())
                return needsValue;
            if (v != "8" && v != "16" && v != "24" && v != "32" && v != "float")
                return "--bit-depth is 8, 16, 24, 32 or float, not '" + v + "'";
            options.bitDepth = v;
        }
        else if (a == "-j" || a == "--jobs" || (a.size() > 2 && a.rfind ("-j", 0) == 0))
        {
            if (a.size() > 2 && a[1] == 'j')
                v = a.substr (2);
            else if (! value())
                return needsValue;
            int n = 0;
            const auto [end, error] = std::from_chars (v.data(), v.data() + v.size(), n);
            if (error != std::errc() || end != v.data() + v.size() || n < 1 || n > 1024)
                return "-j takes a number of takes at a time from 1 to 1024, not '" + v + "'";
            options.jobs = n;
        }
        else if (a == "-q" || a == "--quiet")
        {
            options.quiet = true;
        }
        else if (a.size() > 1 && a[0] == '-')
        {
            return "unknown option " + a;
        }
        else
        {
            Input take;
            if (auto e = parseInput (a, take); ! e.empty())
                return e;
            options.takes.push_back (take);
        }
    }
    if (! haveGuide)
        return "--guide is required";
    if (! haveOut)
        return "--out is required";
    if (options.takes.empty())
        return "no take to align";
    if (options.format == "flac" && (options.bitDepth == "32" || options.bitDepth == "float"))
        return "a FLAC file holds 8, 16 or 24 bits, not '" + options.bitDepth + "'";
    return {};
}

} // namespace align
