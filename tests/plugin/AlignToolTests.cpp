// tavlo-align: its command line, its files (formats, rates, channels,
// positions), its failures, its batch at any -j, and that what it writes is
// what the plug-in plays.

#include "AlignTool.h"
#include "AudioFile.h"
#include "OfflineHost.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <fcntl.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace
{
// Float samples come back from a file bit for bit, so the tests can compare whole channels with ==
// instead of a tolerance. The tests that need rounding, headers or other containers pass a format
// of their own.
constexpr int kFloatWav = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

// Runs the tool's functions inside the test process instead of starting the program, so a test can
// inspect options, errors and figures as values. googletest builds a new fixture object for each
// test, which gives each one its own folder.
class AlignToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The process id and the test's name together keep apart two tests that run at the same
        // time in separate processes, and two runs of the whole suite.
        dir = fs::temp_directory_path() / ("tavlo-align-test-" + std::to_string (::getpid()) + "-"
                                           + ::testing::UnitTest::GetInstance()->current_test_info()->name());
        // A run that died before TearDown may have left a folder of the same name, once process
        // ids come round again. remove_all takes a path that does not exist as nothing to do, so
        // the usual first run passes here too.
        fs::remove_all (dir);
        fs::create_directories (dir);
    }
    void TearDown() override { fs::remove_all (dir); }

    // Takes one vector of samples per channel. An error is recorded with EXPECT because
    // googletest's ASSERT macros return without a value and do not compile in a function that
    // returns one; the path is therefore returned even when the write failed.
    fs::path write (const std::string& name, const std::vector<std::vector<float>>& channels, double rate,
                    int format = kFloatWav)
    {
        const auto file = dir / name;
        const auto error = align::writeAudio (file, channels, rate, format);
        EXPECT_EQ (error, "") << name;
        return file;
    }
    fs::path write (const std::string& name, const std::vector<float>& mono, double rate, int format = kFloatWav)
    {
        // The type is spelled out to reach the overload above: a bare { mono } could also be read
        // as a vector<float> copied from mono, which is this overload again.
        return write (name, std::vector<std::vector<float>> { mono }, rate, format);
    }

    // A failed read marks the test as failed but still returns, with whatever readAudio left in
    // the result. Callers that index channels afterwards first check the exit code or the channel
    // count where it matters.
    static align::AudioData read (const fs::path& file)
    {
        align::AudioData a;
        const auto error = align::readAudio (file, a);
        EXPECT_EQ (error, "") << file;
        return a;
    }

    // For command lines that are meant to parse. A parse error fails the test but the batch is run
    // all the same with the options as far as they were filled in, so tests of wrong command lines
    // use parseError instead.
    align::Batch run (std::vector<std::string> args)
    {
        align::Options options;
        const auto error = align::parseArguments (args, options);
        EXPECT_EQ (error, "");
        return align::run (options);
    }

    // Reads the bytes unchanged, which lets it compare audio files as well as reports. A file that
    // is missing or empty gives an empty string, not an error.
    static std::string text (const fs::path& file)
    {
        std::ifstream in (file, std::ios::binary);
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }

    fs::path dir;
};

// Gives the parser's message alone, empty when the arguments were accepted. Nothing is run, so the
// output folders named in the arguments are not made.
std::string parseError (std::vector<std::string> args)
{
    align::Options options;
    return align::parseArguments (args, options);
}
} // namespace

// Only the parser is exercised here. The two files are real because the meaning of an @ depends on
// what exists: take.wav exists, so take.wav@abc is a malformed position, while gone@abc, with no
// file under either name, is passed on whole.
TEST_F (AlignToolTest, CommandLineErrorsAndPositions)
{
    const auto take = write ("take.wav", synthetic::sing (48000.0, 1.0, 2), 48000.0);
    const auto odd = write ("odd@name.wav", synthetic::sing (48000.0, 1.0, 2), 48000.0);
    const auto t = take.string(), out = (dir / "out").string();

    // The expected text is a part of the message, not the whole, so wording around it may change
    // without touching the table.
    struct Case { std::vector<std::string> args; const char* expected; };
    // A row that gives --tightness no value also names no take, and the option's message is the
    // one expected. Numbers are plain decimals: 1e2 would be 100 and within range, yet it is
    // refused like 150, and @1e3 is refused as a position.
    const Case cases[] = {
        { { "--guide", t, "--out", out }, "no take" },
        { { "--out", out, t }, "--guide is required" },
        { { "--guide", t, t }, "--out is required" },
        { { "--guide", t, "--out", out, "--tightness", "150", t }, "--tightness takes a percentage" },
        { { "--guide", t, "--out", out, "--tightness", "1e2", t }, "--tightness takes a percentage" },
        { { "--guide", t, "--out", out, "--tightness" }, "--tightness needs a value" },
        { { "--guide", t, "--out", out, "--method", "fast", t }, "--method is classic or precise" },
        { { "--guide", t, "--out", out, "--format", "mp3", t }, "--format is wav, aiff or flac" },
        { { "--guide", t, "--out", out, "--bit-depth", "12", t }, "--bit-depth is 8, 16, 24, 32 or float" },
        { { "--guide", t, "--out", out, "--format", "flac", "--bit-depth", "float", t }, "FLAC file holds 8, 16 or 24 bits" },
        { { "--guide", t, "--out", out, "-j", "0", t }, "-j takes a number" },
        { { "--guide", t, "--out", out, "-jx", t }, "-j takes a number" },
        { { "--guide", t, "--out", out, "--fast", t }, "unknown option --fast" },
        { { "--guide", t, "--out", out, t + "@abc" }, "malformed position '@abc'" },
        { { "--guide", t + "@1.5s", "--out", out, t }, "malformed position '@1.5s'" },
        { { "--guide", t, "--out", out, t + "@1e3" }, "malformed position '@1e3'" },
        { { "--guide", t, "--out", out, t + "@" }, "malformed position '@'" },
        { { "--guide", t, "--out", out, t + "@--1" }, "malformed position" },
    };
    for (const auto& c : cases)
    {
        const auto e = parseError (c.args);
        EXPECT_NE (e.find (c.expected), std::string::npos) << "got: " << e;
    }

    struct Position { std::string arg; fs::path file; double seconds; };
    const Position positions[] = {
        { t, take, 0.0 },
        { t + "@-0.2", take, -0.2 },
        { t + "@.5", take, 0.5 },
        { t + "@+1.25", take, 1.25 },
        { t + "@12", take, 12.0 },
        { odd.string(), odd, 0.0 },                  // an @ of the file's own
        { odd.string() + "@0.75", odd, 0.75 },
        { (dir / "gone@abc").string(), dir / "gone@abc", 0.0 },   // no such file either way: the reader says so
    };
    for (const auto& p : positions)
    {
        align::Input input;
        EXPECT_EQ (align::parseInput (p.arg, input), "") << p.arg;
        EXPECT_EQ (input.file, p.file) << p.arg;
        // Compared exactly. 0.5, 0.75, 1.25 and 12 have exact binary values; -0.2 does not, so the
        // parser has to round it to the same double as the compiler does for the literal.
        EXPECT_EQ (input.startSeconds, p.seconds) << p.arg;
    }

    align::Options options;
    // Help is asked for without a guide, a take or an output folder, and must not be answered with
    // a complaint about those.
    EXPECT_EQ (align::parseArguments ({ "--help" }, options), "");
    EXPECT_TRUE (options.help);
    // The exit codes are looked for with the spaces around them, as entries of a table, so that a
    // digit elsewhere in the text, such as the one in a bit depth, does not pass for them.
    for (const char* documented : { "--guide", "--out", "--method", "--tightness", "--format", "--bit-depth", "--map",
                                    "--jobs", "--quiet", "--help", "exit codes", "  0 ", "  1 ", "  2 ", "  3 " })
        EXPECT_NE (std::string (align::usage).find (documented), std::string::npos) << documented;
}

TEST_F (AlignToolTest, CommandLineConventions)
{
    const auto take = write ("take.wav", synthetic::sing (48000.0, 1.0, 2), 48000.0);
    const auto dashed = write ("-take.wav", synthetic::sing (48000.0, 1.0, 2), 48000.0);
    const auto t = take.string(), out = (dir / "out").string();

    // The same request written in the long, the --opt=value and the short forms.
    const std::vector<std::string> forms[] = {
        { "--guide", t, "--out", out, "--tightness", "50", "--jobs", "2", "--quiet", t + "@0.5" },
        { "--guide=" + t, "--out=" + out, "--tightness=50", "--jobs=2", "--quiet", t + "@0.5" },
        { "-g", t, "-o", out, "--tightness", "50", "-j2", "-q", t + "@0.5" },
        { "-q", "-j", "2", t + "@0.5", "-g" + t, "-o" + out, "--tightness=50" },
    };
    for (const auto& args : forms)
    {
        // A fresh Options for each form: a value left from the form before would hide an option
        // that this one failed to set.
        align::Options o;
        ASSERT_EQ (align::parseArguments (args, o), "") << args[0];
        EXPECT_EQ (o.guide.file, take);
        EXPECT_EQ (o.outDir, out);
        EXPECT_EQ (o.tightness, 50.0f);
        EXPECT_EQ (o.jobs, 2);
        EXPECT_TRUE (o.quiet);
        // An ASSERT, since the next line indexes the first take and would read past the end of an
        // empty list.
        ASSERT_EQ (o.takes.size(), 1u);
        EXPECT_EQ (o.takes[0].startSeconds, 0.5);
    }

    // After --, a name that starts with a dash is a take; before it, an unknown option.
    align::Options o;
    // The bare file name is passed because the full path starts with a slash and would not look
    // like an option. The parser hands the name back as given, without looking for it in the
    // test's folder. --quiet after the -- is likewise a file name, so the flag stays off.
    ASSERT_EQ (align::parseArguments ({ "-g", t, "-o", out, "--", dashed.filename().string(), "--quiet" }, o), "");
    ASSERT_EQ (o.takes.size(), 2u);
    EXPECT_EQ (o.takes[0].file, "-take.wav");
    EXPECT_EQ (o.takes[1].file, "--quiet");
    EXPECT_FALSE (o.quiet);
    EXPECT_EQ (parseError ({ "-g", t, "-o", out, "-take.wav" }), "unknown option -take.wav");
    // An = with nothing after it is a missing value. The argument that follows, here the take,
    // must not be swallowed as the percentage.
    EXPECT_EQ (parseError ({ "-g", t, "-o", out, "--tightness=", t }), "--tightness needs a value");
    // The message uses the long name although the short form was typed.
    EXPECT_EQ (parseError ({ "-g", t, "-o", out, t, "-j" }), "--jobs needs a value");

    // --version and --help answer whatever else is on the line.
    for (const auto& args : { std::vector<std::string> { "--version" }, { "--fast", "--version", "-j", "0" } })
    {
        // In the second line --fast is unknown and -j 0 is out of range, each an error on its own
        // in the test above. --version must win even though --fast stands before it.
        align::Options v;
        EXPECT_EQ (align::parseArguments (args, v), "");
        EXPECT_TRUE (v.version);
    }
}

TEST_F (AlignToolTest, FailedTakesAreReportedAndTheOthersWritten)
{
    const auto g = synthetic::sing (48000.0, 3.0, 4);
    const auto guide = write ("guide.wav", g, 48000.0);
    const auto good = write ("good.wav", synthetic::shiftTiming (g, 48000.0, 40.0), 48000.0);
    fs::create_directories (dir / "other");
    // The folder differs but the stem is the same, so this take and good.wav would both be written
    // to out/good.wav. The first one named on the command line keeps the name and the later one is
    // refused.
    const auto sameName = write ("other/good.wav", g, 48000.0);
    const auto empty = write ("empty.wav", std::vector<float>(), 48000.0);
    // A constant 0.0005 is 20 * log10 (0.0005), about -66 dBFS, which lies below the -60 dBFS
    // limit named in the message. The file has samples, unlike empty.wav, so it reaches a
    // different check.
    const auto silence = write ("silence.wav", std::vector<float> (48000, 0.0005f), 48000.0);
    std::ofstream (dir / "text.wav") << "not audio at all";
    const auto out = dir / "out";

    // The order of the takes matters: results come back in command line order, also with two jobs,
    // and the table of expected messages below is indexed by the same positions.
    const auto batch = run ({ "--guide", guide.string(), "--out", out.string(), "-j", "2", good.string(),
                              (dir / "missing.wav").string(), (dir / "text.wav").string(), empty.string(),
                              sameName.string(), silence.string(), guide.string() });
    ASSERT_EQ (batch.fatal, "");
    ASSERT_EQ (batch.takes.size(), 7u);
    EXPECT_TRUE (batch.takes[0].ok()) << batch.takes[0].error;
    // The entry at index 0 is a placeholder, so that expected[i] belongs to takes[i]. The loop
    // covers 1 to 5; takes 0 and 6 succeed and are checked on their own.
    const char* expected[] = { "", "no such file", "not a sound file tavlo-align knows", "holds no audio", "two takes are named good",
                               "is silent (under -60 dBFS)" };
    for (size_t i = 1; i < 6; ++i)
        EXPECT_NE (batch.takes[i].error.find (expected[i]), std::string::npos) << batch.takes[i].error;
    EXPECT_TRUE (batch.takes[6].ok()) << "the guide aligned to itself is a take like any other";
    // Two takes were aligned and five failed: a single failure is enough for this code, and the
    // successes do not turn it into 0.
    EXPECT_EQ (batch.exitCode(), align::kExitTakeFailed);
    EXPECT_TRUE (fs::exists (out / "good.wav"));

    const auto report = text (out / "report.json");
    EXPECT_NE (report.find ("\"error\": \"cannot read " + (dir / "text.wav").string()), std::string::npos) << report;

    // An output in the inputs' own folder would replace the input: refused, input intact.
    const auto before = text (good);
    // The output folder is the one good.wav lies in, so its output path is the input itself. The
    // refusal belongs to the take, not to the batch, and the bytes are compared before and after.
    const auto inPlace = run ({ "--guide", guide.string(), "--out", dir.string(), good.string() });
    EXPECT_NE (inPlace.takes[0].error.find ("would overwrite an input file"), std::string::npos) << inPlace.takes[0].error;
    EXPECT_EQ (text (good), before);

    // Without a usable guide nothing is aligned.
    const auto noGuide = run ({ "--guide", (dir / "text.wav").string(), "--out", out.string(), good.string() });
    EXPECT_NE (noGuide.fatal.find ("cannot read the guide"), std::string::npos) << noGuide.fatal;
    EXPECT_NE (noGuide.fatal.find ("not a sound file tavlo-align knows"), std::string::npos) << noGuide.fatal;
    EXPECT_EQ (noGuide.exitCode(), align::kExitNothing);
    // Silence in a take is that take's own error, as above, but silence in the guide leaves
    // nothing to align to and is fatal for the batch.
    const auto silentGuide = run ({ "--guide", silence.string(), "--out", out.string(), good.string() });
    EXPECT_NE (silentGuide.fatal.find ("is silent"), std::string::npos) << silentGuide.fatal;
}

// Each way a file or a folder can be unusable, in the tool's own words.
TEST_F (AlignToolTest, UnusableFilesAndFoldersSaidPlainly)
{
    constexpr double rate = 48000.0;
    const auto g = synthetic::sing (rate, 3.0, 4);
    const auto guide = write ("guide.wav", g, rate);
    const auto take = synthetic::shiftTiming (g, rate, 40.0);
    const auto good = write ("good.wav", take, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::ofstream (dir / "empty.wav").close();
    // Unlike empty.wav, which has no bytes, this is a well-formed WAV with zero frames. The two
    // get different messages, so both are kept.
    const auto headerOnly = write ("header.wav", std::vector<float>(), rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::ofstream (dir / "text.wav") << "not audio at all";
    fs::create_directories (dir / "b");
    const auto twin = write ("b/good.wav", take, rate);
    // A recorder that stopped mid-file: the header promises 3 s, the file holds about 1.8.
    const auto cut = write ("cut.wav", take, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Reckoned as a 44-byte header and 2 bytes a frame: 1.8 s at 48000 Hz is 86400 frames, so the
    // file is cut to 172844 bytes. The header is left alone and still claims the 144000 frames of
    // 3 s.
    fs::resize_file (cut, 44 + 2 * (std::uintmax_t) (1.8 * rate));
    const auto d = [this] (const char* name) { return (dir / name).string(); };

    const auto out = dir / "out";
    // good.wav is named twice and b/good.wav once in between, which tells two cases apart: another
    // file with the same stem is a clash of names, while the same file again is a repeat. Both
    // still get an entry in the results, so the indexes match the command line.
    const auto batch = run ({ "-g", guide.string(), "-o", out.string(), good.string(), d ("empty.wav"), headerOnly.string(),
                              d ("text.wav"), twin.string(), good.string(), cut.string() });
    ASSERT_EQ (batch.fatal, "");
    ASSERT_EQ (batch.takes.size(), 7u);
    // Compared as whole strings, since this wording is what the user reads. The last entry is
    // empty because a shortened file is a warning and not an error: it is still aligned and
    // written.
    const std::string errors[] = {
        "",
        "cannot read " + d ("empty.wav") + ": the file is empty",
        "cannot read " + headerOnly.string() + ": it holds no audio, only a header",
        "cannot read " + d ("text.wav") + ": not a sound file tavlo-align knows",
        "two takes are named good: " + good.string() + " and " + twin.string() + " would both be written to "
            + (out / "good.wav").string() + "; rename one, or align them into different folders",
        good.string() + " is given twice: it is aligned once",
        "",
    };
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ (batch.takes[i].error, errors[i]) << i;
    const auto& shortened = batch.takes[6];
    EXPECT_EQ (shortened.warning, cut.string() + ": the file is cut short (its header promises more audio than it holds): "
                                                 "aligned as far as it goes");
    // All the file holds, and where its last sound moved later, that played out past it.
    EXPECT_GE (read (shortened.output).frames(), (size_t) (1.8 * rate));
    // At least the 86400 frames that are there, and below 96000: the output must not be filled up
    // with silence to the 144000 frames the header claims.
    EXPECT_LT (read (shortened.output).frames(), (size_t) (2.0 * rate));
    EXPECT_NE (text (batch.report).find ("\"warning\": \"" + shortened.warning + "\""), std::string::npos);

    // A WAV streamed through a pipe (sox's placeholder length in its header) is whole, not cut short.
    const auto streamed = write ("streamed.wav", take, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    {
        // Opened for both reading and writing so that the existing file is not truncated. Offset
        // 40 is where a plain 44-byte WAV header keeps the length of its audio data; the samples
        // after it stay as they are.
        std::fstream f (streamed, std::ios::in | std::ios::out | std::ios::binary);
        const unsigned char placeholder[4] = { 0x00, 0xf0, 0xff, 0x7f };
        f.seekp (40);
        f.write ((const char*) placeholder, 4);
    }
    const auto piped = run ({ "-g", guide.string(), "-o", (dir / "piped").string(), streamed.string() });
    ASSERT_EQ (piped.exitCode(), 0) << piped.takes[0].error;
    EXPECT_EQ (piped.takes[0].warning, "");
    // With no usable length in the header, the frame count has to come from the end of the file,
    // and it must be exact.
    EXPECT_EQ (read (piped.takes[0].output).frames(), take.size());

    // A folder that cannot be made or written stops the batch before the guide is even read.
    const auto missingGuide = d ("no-guide.wav");
    const auto locked = dir / "locked";
    fs::create_directories (locked);
    fs::permissions (locked, fs::perms::owner_read | fs::perms::owner_exec);
    // Permissions do not hold back root; a file system that takes no files does.
    const auto unwritable = ::geteuid() == 0 ? fs::path ("/sys") : locked;
    errno = 0;
    // Asks the system itself why a file cannot be made there. The reason differs between a folder
    // without write permission and /sys, so the expected message is built from this errno and not
    // from a fixed one.
    ASSERT_LT (::open ((unwritable / ".probe").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600), 0);
    // Saved at once, because later library calls may overwrite errno.
    const int why = errno;
    struct Folder { std::vector<std::string> args; std::string fatal; };
    // The first two rows fail when the output folder is created, on a file in its place and on a
    // file in the middle of the path. In the third the output folder is fine and the map folder is
    // the one that cannot be written, so both folders have to be checked up front.
    const Folder folders[] = {
        { { "-o", good.string() }, "cannot create the output folder " + good.string() + ": a file of that name is in the way" },
        { { "-o", (good / "x").string() }, "cannot create the output folder " + (good / "x").string() + ": not a directory" },
        { { "-o", out.string(), "--map", unwritable.string() },
          "cannot write in the map folder " + unwritable.string() + ": " + align::systemReason (why) },
    };
    for (const auto& f : folders)
    {
        // The guide named here does not exist. Had the tool looked at it first, the fatal message
        // would be about the guide and not about the folder.
        std::vector<std::string> args { "-g", missingGuide, good.string() };
        args.insert (args.end(), f.args.begin(), f.args.end());
        const auto b = run (args);
        EXPECT_EQ (b.fatal, f.fatal);
        EXPECT_EQ (b.exitCode(), align::kExitNothing);
    }
    EXPECT_EQ (align::systemReason (EACCES), "no permission to write there");
    fs::permissions (locked, fs::perms::owner_all);

    // libsndfile counts the pad byte of an odd-length 8-bit AIFF as a sample; the tool's files keep their length.
    std::vector<float> odd (take.begin(), take.begin() + 48001);
    // 48001 samples of one byte each make a chunk of odd length, which AIFF pads to an even one. A
    // count that includes the pad would be 48002.
    const auto pcm8 = write ("odd.aiff", odd, rate, SF_FORMAT_AIFF | SF_FORMAT_PCM_S8);
    EXPECT_EQ (read (pcm8).frames(), odd.size());
    const auto aligned = run ({ "-g", guide.string(), "-o", (dir / "out8").string(), pcm8.string() });
    ASSERT_EQ (aligned.exitCode(), 0) << aligned.takes[0].error;
    // The length has to hold for the file the tool writes as well, which is read back here with
    // the same reader.
    EXPECT_EQ (read (aligned.takes[0].output).frames(), odd.size());
}

// A report.json the tool did not write in this run is kept: the new one takes the next free name.
TEST_F (AlignToolTest, ReportNeverReplacesAFile)
{
    const auto g = synthetic::sing (48000.0, 2.0, 3);
    const auto guide = write ("guide.wav", g, 48000.0);
    const auto take = write ("take.wav", synthetic::shiftTiming (g, 48000.0, 30.0), 48000.0);
    const auto out = dir / "out";
    fs::create_directories (out);
    std::ofstream (out / "report.json") << "my own notes";
    // Two runs into the same folder: the first finds report.json taken, the second finds
    // report-2.json taken too. The take itself is aligned again both times without an error.
    for (const char* expected : { "report-2.json", "report-3.json" })
    {
        const auto batch = run ({ "-g", guide.string(), "-o", out.string(), take.string() });
        ASSERT_EQ (batch.exitCode(), 0);
        EXPECT_EQ (batch.report, out / expected);
        EXPECT_NE (text (batch.report).find ("\"take\": \"take\""), std::string::npos);
    }
    EXPECT_EQ (text (out / "report.json"), "my own notes");
    // Names with a leading dot are the ones looked for here; the outputs and reports start with a
    // letter.
    for (const auto& entry : fs::directory_iterator (out))
        EXPECT_NE (entry.path().filename().string()[0], '.') << "no temporary file left: " << entry.path();

    // A file name that is not UTF-8 (Latin-1 from an old archive) still gets its report.
    const auto latin1 = dir / "sm\xf6rg\xe5s.wav";
    fs::copy_file (take, latin1);
    const auto batch = run ({ "-g", guide.string(), "-o", (dir / "latin1").string(), latin1.string() });
    ASSERT_EQ (batch.exitCode(), 0) << batch.reportError;
    // Each byte that is not valid UTF-8 becomes U+FFFD, the replacement character, whose UTF-8
    // form is the three bytes ef bf bd. The report stays valid text while the file on disk keeps
    // its own name.
    EXPECT_NE (text (batch.report).find ("\"take\": \"sm\xef\xbf\xbdrg\xef\xbf\xbds\""), std::string::npos) << text (batch.report);
}

// The BWF time reference is the default start of a take and of the guide, an
// explicit @SECONDS wins, and every WAV output carries its take's start.
TEST_F (AlignToolTest, BroadcastTimeReference)
{
    constexpr double rate = 48000.0;
    const auto g = synthetic::sing (rate, 3.0, 8);
    const auto guide = write ("guide.wav", g, rate, kFloatWav);
    const auto placedGuide = dir / "placed-guide.wav";
    // The time reference is counted in samples at the file's rate and not in seconds: 10 s at
    // 48000 Hz is 480000, and the take's 10.25 s below is 492000.
    ASSERT_EQ (align::writeAudio (placedGuide, { g }, rate, kFloatWav, (std::int64_t) (10.0 * rate)), "");
    const auto take = synthetic::shiftTiming (g, rate, 40.0);
    const auto placed = dir / "placed.wav";
    ASSERT_EQ (align::writeAudio (placed, { take }, rate, SF_FORMAT_WAV | SF_FORMAT_PCM_24, (std::int64_t) (10.25 * rate)), "");
    EXPECT_EQ (align::readTimeReference (placed), (std::int64_t) (10.25 * rate));
    const auto plain = write ("plain.wav", take, rate);
    const auto flac = write ("placed.flac", take, rate, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);

    // The last field is the time reference expected in the output, in samples, with -1 for a file
    // that carries none.
    struct Case { std::vector<std::string> args; double guideStart, takeStart; std::int64_t written; };
    // In the second row the explicit @1.25 replaces the stored 10.25 s, so 60000 is written. A
    // start of 0 is written as 0. The last two rows give -1: a WAV time reference is unsigned and
    // cannot hold -0.25 s, and the FLAC take's output is FLAC, which has no such field.
    const Case cases[] = {
        { { "-g", placedGuide.string(), placed.string() }, 10.0, 10.25, (std::int64_t) (10.25 * rate) },
        { { "-g", placedGuide.string() + "@1", placed.string() + "@1.25" }, 1.0, 1.25, (std::int64_t) (1.25 * rate) },
        { { "-g", guide.string(), plain.string() }, 0.0, 0.0, 0 },
        { { "-g", guide.string(), plain.string() + "@-0.25" }, 0.0, -0.25, -1 },
        { { "-g", guide.string(), flac.string() + "@0.25" }, 0.0, 0.25, -1 },
    };
    int n = 0;
    for (const auto& c : cases)
    {
        auto args = c.args;
        // A folder for each case, since three of them would otherwise write the same file name one
        // after the other.
        args.insert (args.end(), { "-o", (dir / ("out" + std::to_string (n++))).string() });
        SCOPED_TRACE (args[1]);
        const auto batch = run (args);
        ASSERT_EQ (batch.exitCode(), 0) << batch.fatal << (batch.takes.empty() ? "" : batch.takes[0].error);
        EXPECT_EQ (batch.guide.startSeconds, c.guideStart);
        EXPECT_EQ (batch.takes[0].startSeconds, c.takeStart);
        EXPECT_EQ (align::readTimeReference (batch.takes[0].output), c.written);
    }
}

TEST_F (AlignToolTest, FormatsAndBitDepths)
{
    constexpr double rate = 44100.0;
    const auto g = synthetic::sing (rate, 3.0, 6);
    const auto guide = write ("guide.wav", g, rate);
    const auto take = synthetic::shiftTiming (g, rate, 50.0);

    struct Case
    {
        const char* name;
        int format;
        std::vector<std::string> extra;
        int expected;
    };
    // Without options a lossless take keeps its container and bit depth, while the lossy OGG and
    // MP3 come out as float WAV. --format alone keeps the depth where the new container can hold
    // it: 16-bit FLAC becomes 16-bit AIFF, but float becomes 24 bits in FLAC.
    const Case cases[] = {
        { "pcm16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, {}, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "pcm24.aif", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, {}, SF_FORMAT_AIFF | SF_FORMAT_PCM_24 },
        { "pcm16.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
        { "pcm24.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, {}, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "vorbis.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "layer3.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, {}, SF_FORMAT_WAV | SF_FORMAT_FLOAT },
        { "float-to-flac.wav", kFloatWav, { "--format", "flac" }, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 },
        { "flac-to-aiff.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16, { "--format", "aiff" }, SF_FORMAT_AIFF | SF_FORMAT_PCM_16 },
        { "pcm24-to-16.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, { "--bit-depth", "16" }, SF_FORMAT_WAV | SF_FORMAT_PCM_16 },
        { "mp3-to-flac16.mp3", SF_FORMAT_MPEG | SF_FORMAT_MPEG_LAYER_III, { "--format", "flac", "--bit-depth", "16" },
          SF_FORMAT_FLAC | SF_FORMAT_PCM_16 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto input = write (c.name, take, rate, c.format);
        const auto out = dir / ("out-" + std::string (c.name));
        std::vector<std::string> args { "--guide", guide.string(), "--out", out.string(), input.string() };
        args.insert (args.end(), c.extra.begin(), c.extra.end());
        const auto batch = run (args);
        ASSERT_EQ (batch.exitCode(), 0) << (batch.takes.empty() ? batch.fatal : batch.takes[0].error);

        const auto& r = batch.takes[0];
        // The output is opened with libsndfile directly, so that its header is judged apart from
        // the tool's own reader. sf_open expects a zeroed SF_INFO when it reads these formats.
        SF_INFO info {};
        SNDFILE* f = sf_open (r.output.c_str(), SFM_READ, &info);
        ASSERT_NE (f, nullptr) << r.output;
        sf_close (f);
        // The masks keep the container and the sample type and drop the byte order bits, which the
        // table does not list.
        EXPECT_EQ (info.format & (SF_FORMAT_TYPEMASK | SF_FORMAT_SUBMASK), c.expected) << r.output;
        EXPECT_EQ (info.samplerate, (int) rate);
        EXPECT_EQ (info.channels, 1);
        // Compared with the input as read back and not with take.size(), because a lossy encoder
        // may pad the audio and decode to more frames than were put in.
        EXPECT_EQ ((std::size_t) info.frames, read (input).frames()) << "as long as the take as decoded";
        EXPECT_LT (r.errorAfterMs, r.errorBeforeMs);
    }

    // Untouched (tightness 0), integer samples come back with the very bits they had.
    for (int format : { SF_FORMAT_WAV | SF_FORMAT_PCM_16, SF_FORMAT_AIFF | SF_FORMAT_PCM_24, SF_FORMAT_FLAC | SF_FORMAT_PCM_24 })
    {
        // The name ends in .wav even for the AIFF and FLAC data, so the format has to be found
        // from the content. The format number in the name keeps the three inputs, and the outputs
        // in their common folder, apart.
        const auto input = write ("untouched" + std::to_string (format) + ".wav", take, rate, format);
        const auto out = dir / "untouched";
        const auto batch = run ({ "--guide", guide.string(), "--out", out.string(), "--tightness", "0", input.string() });
        ASSERT_EQ (batch.exitCode(), 0);
        EXPECT_EQ (read (batch.takes[0].output).channels, read (input).channels) << std::hex << format;
    }
}

TEST_F (AlignToolTest, RatesAndChannels)
{
    const auto g48 = synthetic::sing (48000.0, 4.0, 8);
    const auto g44 = synthetic::sing (44100.0, 4.0, 8);
    const auto t48 = synthetic::shiftTiming (g48, 48000.0, 60.0);
    const auto t44 = synthetic::shiftTiming (g44, 44100.0, 60.0);
    std::vector<float> inverted (t48.size());
    // Halving a float and turning its sign is exact, barring values too small to matter here. If
    // both channels go through the same linear processing, the relation still holds to the bit,
    // which is what the == further down depends on.
    for (size_t i = 0; i < t48.size(); ++i)
        inverted[i] = -0.5f * t48[i];

    const auto guide = write ("guide.wav", g48, 48000.0);
    const auto guideStereo = write ("guide-stereo.wav", { g48, g48 }, 48000.0);
    const auto mono = write ("mono.wav", t48, 48000.0);
    const auto twin = write ("twin.wav", { t48, t48 }, 48000.0);
    const auto opposed = write ("opposed.wav", { t48, inverted }, 48000.0);
    // The fourth channel is silent and must come out silent: sound leaking from a neighbour would
    // show there. The first two channels repeat the opposed take, so the outputs of the two files
    // can be compared.
    const auto surround = write ("four.wav", { t48, inverted, t48, std::vector<float> (t48.size(), 0.0f) }, 48000.0);
    const auto at44 = write ("at44.wav", t44, 44100.0);

    const auto batch = run ({ "--guide", guide.string(), "--out", (dir / "out").string(), mono.string(), twin.string(),
                              opposed.string(), surround.string(), at44.string() });
    ASSERT_EQ (batch.exitCode(), 0);
    for (const auto& r : batch.takes)
        EXPECT_LT (r.errorAfterMs, r.errorBeforeMs * 0.5) << r.name;

    const auto m = read (batch.takes[0].output);
    const auto tw = read (batch.takes[1].output);
    const auto op = read (batch.takes[2].output);
    const auto four = read (batch.takes[3].output);
    const auto r44 = read (batch.takes[4].output);
    // These counts are ASSERTs because the lines after them index the channels.
    ASSERT_EQ (m.channels.size(), 1u);
    ASSERT_EQ (tw.channels.size(), 2u);
    ASSERT_EQ (op.channels.size(), 2u);
    ASSERT_EQ (four.channels.size(), 4u);
    EXPECT_NE (m.channels[0], t48) << "moved";

    // Along one map: a stereo take of two equal channels is the mono take
    // twice, and a quieter channel in opposite phase stays exactly that.
    EXPECT_EQ (tw.channels[0], m.channels[0]);
    EXPECT_EQ (tw.channels[1], m.channels[0]);
    // The result is gathered in one flag, so a mismatch is reported once and not for each of some
    // 192000 frames. It also ties the four-channel file to the stereo one: more channels must not
    // change the time map.
    bool opposite = true;
    for (size_t i = 0; i < op.frames(); ++i)
        opposite = opposite && op.channels[1][i] == -0.5f * op.channels[0][i] && four.channels[1][i] == op.channels[1][i];
    EXPECT_TRUE (opposite);
    EXPECT_EQ (four.channels[3], std::vector<float> (t48.size(), 0.0f));

    // A take at its own rate: analysed with the guide at 44.1 kHz, written at 44.1 kHz.
    EXPECT_EQ (r44.sampleRate, 44100.0);
    EXPECT_EQ (r44.frames(), t44.size());

    // A stereo guide is its mono mix.
    const auto fromStereo = run ({ "--guide", guideStereo.string(), "--out", (dir / "stereo-guide").string(), mono.string() });
    ASSERT_EQ (fromStereo.exitCode(), 0);
    // Both guide channels are equal, and the mean of x and x is x exactly in float. The guide is
    // therefore the same as the mono one, and the outputs can be compared sample for sample.
    EXPECT_EQ (read (fromStereo.takes[0].output).channels, m.channels);
}

TEST_F (AlignToolTest, MapAndReportFromTheTimeMap)
{
    constexpr double rate = 48000.0;
    const auto g = synthetic::sing (rate, 5.0, 12);
    // The take sits 0.25 s earlier on the timeline and sings 80 ms late within it.
    std::vector<float> late (g.size(), 0.0f);
    // 0.08 s at 48000 Hz is 3840 samples. The copy starts that far in and drops as many from the
    // end, so the take begins with silence and keeps the guide's length.
    const size_t delay = (size_t) (0.08 * rate);
    std::copy (g.begin(), g.end() - (long) delay, late.begin() + (long) delay);
    const auto guide = write ("guide.wav", g, rate);
    const auto take = write ("late.wav", late, rate);

    // The positions place the take's first sample 0.25 s before the guide's. The times in the map
    // are not timeline times: they count from the start of each file, so the guide column begins
    // at -0.25.
    const auto batch = run ({ "--guide", guide.string() + "@1", "--out", (dir / "out").string(), "--map", (dir / "maps").string(),
                              take.string() + "@0.75" });
    ASSERT_EQ (batch.exitCode(), 0) << batch.takes[0].error;
    const auto& r = batch.takes[0];
    EXPECT_NEAR (r.maxCorrectionMs, 170.0, 15.0);   // 250 ms early in place, 80 ms late within
    EXPECT_NEAR (r.meanCorrectionMs, 160.0, 25.0);   // less at the ends, where the guide is not
    EXPECT_EQ (r.map, dir / "maps" / "late.csv");

    std::ifstream csv (r.map);
    std::string line;
    std::getline (csv, line);
    EXPECT_EQ (line, "take_seconds,guide_seconds,pitch_cents");
    int rows = 0, inMiddle = 0;
    double lastGuide = -1.0;
    while (std::getline (csv, line))
    {
        double takeTime = 0.0, guideTime = 0.0, cents = -1.0;
        ASSERT_EQ (std::sscanf (line.c_str(), "%lf,%lf,%lf", &takeTime, &guideTime, &cents), 3) << line;
        EXPECT_EQ (cents, 0.0) << "no pitch correction at Pitch 0";
        if (rows > 0)
            EXPECT_NEAR (guideTime - lastGuide, 0.01, 1e-6);
        lastGuide = guideTime;
        // Rows step evenly along the output, and the take column is what varies. Row 0 is the
        // take's first sample, at guide time -0.25 s; row 25 is the start of the guide; row 225 is
        // guide time 2.0 s.
        EXPECT_NEAR (guideTime, rows * 0.01 - 0.25, 1e-6);
        // In the middle, what the guide sings at guide time s, the take sings at s + 80 ms.
        if (guideTime > 1.0 && guideTime < 4.0)
        {
            // At row 225 the guide is at 2.0 s, and the same sound lies at about 2.08 s in the
            // take. The ends are left out, because there the guide is absent or close to its edge
            // and the map has less to follow.
            EXPECT_NEAR (takeTime - guideTime, 0.08, 0.015) << line;
            ++inMiddle;
        }
        ++rows;
    }
    // 5 s in steps of 0.01 s are 500 rows, numbered 0 to 499.
    EXPECT_EQ (rows, (int) std::ceil (5.0 / 0.01));
    // Guide times strictly between 1 and 4 s cover about 299 rows. This makes sure that the
    // comparison inside the loop was in fact made, and not skipped for want of matching rows.
    EXPECT_GT (inMiddle, 250);
}

TEST_F (AlignToolTest, TenMinuteTake)
{
    constexpr double rate = 48000.0, seconds = 600.0;
    // A minute sung ten times over (singing ten minutes afresh takes longer than aligning them).
    const auto minute = synthetic::sing (rate, 60.0, 31);
    std::vector<float> g;
    for (int i = 0; i < 10; ++i)
        g.insert (g.end(), minute.begin(), minute.end());
    std::vector<float> late (g.size(), 0.0f);   // 60 ms late throughout
    // 2880 samples are 60 ms at 48000 Hz. As in the map test, the start is left silent and the end
    // is cut, so the lengths agree.
    std::copy (g.begin(), g.end() - 2880, late.begin() + 2880);
    const auto guide = write ("guide.wav", g, rate);
    const auto take = write ("take.flac", late, rate, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const auto batch = run ({ "--guide", guide.string(), "--out", (dir / "out").string(), take.string() });
    ASSERT_EQ (batch.exitCode(), 0) << batch.takes[0].error;
    const auto& r = batch.takes[0];
    // 600 s at 48000 Hz are 28800000 samples: the whole length has to come through, not just the
    // part up to some internal limit.
    EXPECT_EQ (r.samples, (std::int64_t) (seconds * rate));
    EXPECT_LT (r.errorAfterMs, r.errorBeforeMs * 0.5);
    EXPECT_EQ (read (r.output).frames(), g.size());
}

TEST_F (AlignToolTest, ParallelOutputEqualsSerial)
{
    const auto g = synthetic::sing (48000.0, 4.0, 14);
    const auto guide = write ("guide.wav", g, 48000.0);
    std::vector<std::string> takes;
    for (int i = 0; i < 6; ++i)
    {
        // A different amount for each take, 20, 35, 50 and so on up to 95, so that outputs swapped
        // between jobs would be noticed.
        const auto t = synthetic::shiftTiming (g, 48000.0, 20.0 + 15.0 * i);
        const auto name = "take" + std::to_string (i) + ".wav";
        // One take is stereo and the last one, below, is 44.1 kHz FLAC, so that jobs with
        // different channel counts and rates run side by side.
        takes.push_back ((i == 3 ? write (name, { t, synthetic::shiftTiming (g, 48000.0, 5.0) }, 48000.0)
                                 : write (name, t, 48000.0)).string());
    }
    takes.push_back (write ("take44.flac", synthetic::shiftTiming (synthetic::sing (44100.0, 4.0, 14), 44100.0, 30.0), 44100.0,
                            SF_FORMAT_FLAC | SF_FORMAT_PCM_16).string());

    std::string reports[2];
    for (int pass = 0; pass < 2; ++pass)
    {
        const auto out = dir / (pass == 0 ? "serial" : "parallel");
        // The maps go into the same folder as the audio, which brings them into the file by file
        // comparison at the end.
        std::vector<std::string> args { "--guide", guide.string(), "--out", out.string(), "--map", out.string(),
                                        "-j", pass == 0 ? "1" : "4" };
        args.insert (args.end(), takes.begin(), takes.end());
        ASSERT_EQ (run (args).exitCode(), 0);
        reports[pass] = text (out / "report.json");
        // The reports name their output folder, the one thing that must differ between the passes.
        // Each mention is replaced until none is left; the loop ends because OUT does not contain
        // the path.
        for (size_t at; (at = reports[pass].find (out.string())) != std::string::npos;)
            reports[pass].replace (at, out.string().size(), "OUT");
    }
    EXPECT_EQ (reports[0], reports[1]);
    // The report is skipped because it was compared above with its paths evened out. A file
    // missing from the parallel folder reads as empty and so differs. The comparison is made
    // inside EXPECT_TRUE, which keeps a mismatch from printing whole audio files.
    for (const auto& entry : fs::directory_iterator (dir / "serial"))
        if (entry.path().filename() != "report.json")
            EXPECT_TRUE (text (entry.path()) == text (dir / "parallel" / entry.path().filename())) << entry.path();
}

//==============================================================================
// The tool's file against the plug-in's output over the same take, played at
// full mix from before the take's start: equal to the sample.
TEST_F (AlignToolTest, WritesWhatThePluginPlays)
{
    using TA = TavloProcessor::TestAccess;
    struct Case
    {
        tvl::Method method;
        float tightness;
        double guideRate;
        double guideStartSeconds, takeStartSeconds;
        float pitch = 0.0f;   // the take is sung 30 cents flat when above 0
    };
    const Case cases[] = {
        { tvl::Method::precise, 100.0f, 48000.0, 1.0, 1.0 },
        { tvl::Method::precise, 100.0f, 48000.0, 1.0, 1.25, 100.0f },
        { tvl::Method::precise, 0.0f, 44100.0, 1.0, 1.0, 100.0f },     // pitch alone, the guide at another rate
        { tvl::Method::classic, 100.0f, 48000.0, 1.0, 1.5 },
        { tvl::Method::precise, 60.0f, 48000.0, 2.0, 1.75 },   // the take placed before its guide, within reach
        { tvl::Method::precise, 100.0f, 44100.0, 1.0, 1.0 },   // the guide at another rate
        { tvl::Method::classic, 0.0f, 48000.0, 1.0, 1.0 },     // nothing rendered: the take as it is
    };
    constexpr double rate = 48000.0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.method == tvl::Method::precise ? "precise" : "classic") + " tightness "
                      + std::to_string (c.tightness) + " guide at " + std::to_string (c.guideRate));
        // The guide is sung at its own rate, and the take below with the same last argument at 48
        // kHz, so that both are the same performance even where the rates differ.
        const auto g = synthetic::sing (c.guideRate, 5.0, 21);
        // A wandering delay bends the pitch as it goes: the flat take is
        // late and early syllable by syllable instead.
        synthetic::Performance flat;
        // 1200 cents are an octave, so -30 cents is a ratio of 2^(-0.025), about 0.983: a note at
        // 220 Hz is sung at about 216.2 Hz.
        flat.pitchRatio = std::pow (2.0, -30.0 / 1200.0);
        flat.shifts = synthetic::jitter (64, 0.05, 22);
        const auto t = c.pitch > 0.0f ? synthetic::sing (rate, 5.0, 21, {}, flat)
                                      : synthetic::shiftTiming (synthetic::sing (rate, 5.0, 21), rate, 70.0);
        // Each start is counted in samples of its own file's rate: 1.0 s is 44100 for a 44.1 kHz
        // guide, while 1.25 s is 60000 for the take. Rounding keeps a product just below a whole
        // number from losing a sample.
        const auto guideStart = (std::int64_t) std::llround (c.guideStartSeconds * c.guideRate);
        const auto takeStart = (std::int64_t) std::llround (c.takeStartSeconds * rate);

        offline::Host host;
        auto& lead = host.add (c.guideRate, 512, 1);
        auto& dbl = host.add (rate, 512, 1);
        lead.setParam ("role", 0.0f);
        dbl.setParam ("role", 1.0f);
        dbl.setParam ("tightness", c.tightness);
        dbl.setParam ("method", (float) c.method);
        dbl.setParam ("pitch", c.pitch);
        auto& worker = host.session().worker();
        // The background worker is stopped so that this thread can plant both takes and then run
        // one pass itself. The rendering is then finished when pass() returns, and no second pass
        // can run in between.
        worker.stopThread (10000);
        TA::plantTake (*lead.proc, g, c.guideRate, guideStart);
        TA::plantTake (*dbl.proc, t, rate, takeStart);
        worker.pass();
        // Without a guide to follow, the track would pass through unaligned and the comparison
        // below would say nothing about the rendering.
        ASSERT_EQ (dbl.proc->getGuideState(), GuideState::following);

        constexpr std::int64_t leadIn = 2048;
        // The track is silent after the take, where a rendering whose last
        // words moved later goes on.
        constexpr std::int64_t tail = 48000;
        // The track as the host plays it: 2048 samples of silence, which are four blocks of 512,
        // then the take, then a second of silence.
        std::vector<float> input ((size_t) leadIn, 0.0f);
        input.insert (input.end(), t.begin(), t.end());
        input.resize (input.size() + (size_t) tail, 0.0f);
        const auto played = dbl.play (input, takeStart - leadIn);
        // Dropping the lead-in puts the take's first sample at index 0, where the tool's file has
        // it.
        std::vector<float> plugin (played.begin() + leadIn, played.end());

        const auto out = dir / "out";
        const auto guideFile = write ("guide.wav", g, c.guideRate);
        const auto takeFile = write ("take.wav", t, rate);
        char tightness[32];
        std::snprintf (tightness, sizeof tightness, "%g", c.tightness);
        // The command line repeats the settings given to the plug-in above, guide and take
        // positions included. A parameter added to one side has to be added to the other, or the
        // two renderings no longer answer the same request.
        const auto batch = run ({ "--guide", guideFile.string() + "@" + std::to_string (c.guideStartSeconds), "--out", out.string(),
                                  "--method", c.method == tvl::Method::precise ? "precise" : "classic",
                                  "--tightness", tightness, "--pitch", std::to_string (c.pitch), "--map", (dir / "maps").string(),
                                  takeFile.string() + "@" + std::to_string (c.takeStartSeconds) });
        ASSERT_EQ (batch.exitCode(), 0) << batch.takes[0].error;
        const auto tool = read (batch.takes[0].output);
        // The tool's file may run past the take, but not past the silent second that was played.
        // This also means that the resize below only shortens the plug-in's output and adds no
        // zeros of its own.
        ASSERT_GE (tool.frames(), t.size());
        ASSERT_LT (tool.frames(), plugin.size());
        EXPECT_TRUE (std::all_of (plugin.begin() + (std::ptrdiff_t) tool.frames(), plugin.end(), [] (float v) { return v == 0.0f; }))
            << "past the tool's file the plug-in plays the silent track";
        plugin.resize (tool.frames());
        {
            // The map covers every 10 ms of the file, also where it goes on past the take.
            std::ifstream csv (batch.takes[0].map);
            // Starts at -1 to leave the header line out of the count.
            int rows = -1;
            for (std::string line; std::getline (csv, line);)
                ++rows;
            // For 240000 frames this is 5 s, hence 500 rows. The small subtraction keeps a
            // quotient that lands a hair above 500 from being rounded up to 501.
            EXPECT_EQ (rows, (int) std::ceil ((double) tool.frames() / rate / 0.01 - 1e-9));
        }

        // Differences are counted and reported once, with the position of the first, which tells
        // an offset from the start apart from a drift that sets in later.
        size_t differing = 0, first = plugin.size();
        for (size_t i = 0; i < plugin.size(); ++i)
            if (tool.channels[0][i] != plugin[i])
            {
                ++differing;
                first = std::min (first, i);
            }
        EXPECT_EQ (differing, 0u) << "first at sample " << first;
        // Guards against an empty success in which both sides merely copied the take. The case
        // with tightness and pitch both at 0 is left out, because there the take as it is is the
        // right result.
        if (c.tightness > 0.0f || c.pitch > 0.0f)
            EXPECT_NE (plugin, t) << "the plug-in played a rendering";
        const auto& r = batch.takes[0];
        if (c.pitch > 0.0f)
        {
            // The report's figures: 30 cents off before, near the guide after.
            EXPECT_GT (r.pitchBefore.frames, 100);
            EXPECT_NEAR (r.pitchBefore.medianCents, 30.0f, 8.0f);
            EXPECT_LE (r.pitchAfter.medianCents, 6.0f);
        }
        // Stopped by hand above, the worker is started again before the host goes out of scope at
        // the end of this pass of the loop.
        worker.startThread (juce::Thread::Priority::low);
    }
}

TEST_F (AlignToolTest, SamplesThatAreNotNumbersAreRefusedOrReadAsZero)
{
    // A float take or guide with a few NaN or infinite samples: refused with
    // how many and where the first lies, or with the option read as 0 and
    // said so. Never a spoiled output with success.
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    const auto g = synthetic::sing (48000.0, 4.0, 12);
    const auto t = synthetic::shiftTiming (g, 48000.0, 50.0);
    // Takes its argument by value, so the clean samples stay intact. The three places are 0.5, 2
    // and 3.125 s into a 4 s signal and cover NaN and both infinities.
    auto spoil = [&] (std::vector<float> x) {
        x[24000] = nan;
        x[96000] = inf;
        x[150000] = -inf;
        return x;
    };
    const auto cleanGuide = write ("guide.wav", g, 48000.0);
    // Only the second channel is spoiled. The message must count channels from 1 and name channel
    // 2, which shows that the search does not stop at the first channel.
    const auto badGuide = write ("bad-guide.wav", { g, spoil (g) }, 48000.0);
    const auto cleanTake = write ("take.wav", t, 48000.0);
    const auto badTake = write ("bad-take.wav", spoil (t), 48000.0);
    const auto out = dir / "out";

    struct Case
    {
        const char* what;
        fs::path guide, take;
        bool asZero;
        int exit;
        std::string message;
    };
    // The message gives frame 24000 as 0.500000 s, which is 24000 / 48000. The exit code depends
    // on where the samples lie: a refused take leaves the batch running, while a refused guide
    // leaves nothing to align.
    const Case cases[] = {
        { "a take, refused", cleanGuide, badTake, false, align::kExitTakeFailed,
          "holds 3 samples that are not a number (NaN or infinite), the first at 0.500000 s (frame 24000, channel 1): refused" },
        { "a guide, refused", badGuide, cleanTake, false, align::kExitNothing,
          "holds 3 samples that are not a number (NaN or infinite), the first at 0.500000 s (frame 24000, channel 2): refused" },
        { "a take, read as 0", cleanGuide, badTake, true, align::kExitAligned, "read as 0" },
        { "a guide, read as 0", badGuide, cleanTake, true, align::kExitAligned, "read as 0" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // The cases share one output folder. Clearing it keeps the file of an earlier case from
        // being read as the result of a later one.
        fs::remove_all (out);
        std::vector<std::string> args { "--guide", c.guide.string(), "--out", out.string() };
        if (c.asZero)
            args.push_back ("--non-finite-as-zero");
        args.push_back (c.take.string());
        const auto batch = run (args);
        EXPECT_EQ (batch.exitCode(), c.exit);
        // A refusal is told in the error of the take or of the batch, and a replacement in a note
        // of the take or the guide. They are joined so that one table serves the four cases. The
        // list of takes may be empty when the batch is fatal, hence the test before it is indexed.
        const auto told = batch.fatal + (batch.takes.empty() ? "" : batch.takes[0].error + batch.takes[0].note) + batch.guideNote;
        EXPECT_NE (told.find (c.message), std::string::npos) << told;
        if (c.exit != align::kExitAligned)
            continue;

        // The output holds the voice, aligned, and nothing that is not a number.
        const auto aligned = read (out / (c.take.stem().string() + ".wav"));
        float peak = 0.0f;
        for (auto v : aligned.channels[0])
        {
            // An ASSERT, so that a spoiled output stops at its first bad sample. Silence would
            // pass this check, which is why the peak is looked at afterwards.
            ASSERT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_GT (peak, 0.2f) << "the voice is there";
        EXPECT_LT (batch.takes[0].errorAfterMs, batch.takes[0].errorBeforeMs * 0.5);
    }
}

//==============================================================================
// A take that sings none of the guide is said not to match it, in its line,
// report.json and the exit code, and is not written; the others still are.
TEST_F (AlignToolTest, ATakeThatDoesNotMatchItsGuideIsReportedAndLeftOut)
{
    constexpr double rate = 48000.0;
    const auto g = synthetic::sing (rate, 6.0, 21);
    const auto guide = write ("guide.wav", g, rate);
    const auto dbl = write ("double.wav", synthetic::shiftTiming (g, rate, 60.0), rate);
    // A different last argument gives another song of the same length, so neither length nor
    // loudness gives it away. The noise below has no tune at all; both must be refused for not
    // matching, and not as silent.
    const auto song = write ("song.wav", synthetic::sing (rate, 6.0, 52), rate);
    const auto hiss = write ("hiss.wav", synthetic::noise (g.size(), 3, 0.05f), rate);
    for (const char* method : { "classic", "precise" })
    {
        SCOPED_TRACE (method);
        const auto out = dir / method;
        const auto batch = run ({ "--guide", guide.string(), "--out", out.string(), "--method", method, dbl.string(),
                                  song.string(), hiss.string() });
        EXPECT_EQ (batch.exitCode(), align::kExitTakeFailed);
        ASSERT_EQ (batch.takes.size(), 3u);
        EXPECT_TRUE (batch.takes[0].ok()) << batch.takes[0].error;
        // The good take is checked under the same settings as the other two, so that a test for
        // mismatch that has become too strict fails here.
        EXPECT_EQ (batch.takes[0].match.verdict, tvl::MatchVerdict::matches);
        EXPECT_TRUE (fs::exists (out / "double.wav"));
        // The song and the noise, in command line order; take 0 is the double.
        for (std::size_t i : { 1u, 2u })
        {
            const auto& r = batch.takes[i];
            EXPECT_TRUE (r.mismatched()) << r.name;
            // rfind with position 0 can match only at the very start, so this asks whether the
            // error begins with these words.
            EXPECT_EQ (r.error.rfind ("does not match its guide", 0), 0u) << r.error;
            EXPECT_FALSE (fs::exists (out / (r.name + ".wav"))) << r.name;
        }
        const auto report = text (out / "report.json");
        EXPECT_NE (report.find ("\"verdict\": \"does not match its guide\""), std::string::npos);
        EXPECT_NE (report.find ("\"verdict\": \"matches its guide\""), std::string::npos);
    }
}

// A stereo guide whose channels are in opposite phase would sum to silence:
// it is followed as loudly as either channel, to the same output as the
// mono guide.
TEST_F (AlignToolTest, APhaseInvertedStereoGuideIsFollowed)
{
    constexpr double rate = 48000.0;
    const auto g = synthetic::sing (rate, 4.0, 8);
    std::vector<float> inverted (g.size());
    for (std::size_t i = 0; i < g.size(); ++i)
        inverted[i] = -g[i];
    const auto take = write ("take.wav", synthetic::shiftTiming (g, rate, 60.0), rate);
    const auto mono = write ("guide.wav", g, rate);
    // The sum g + (-g) is 0 at every sample, so a plain mix of these two channels would be refused
    // as a silent guide.
    const auto opposed = write ("guide-opposed.wav", { g, inverted }, rate);
    for (const char* method : { "classic", "precise" })
    {
        SCOPED_TRACE (method);
        const auto fromMono = run ({ "--guide", mono.string(), "--out", (dir / "mono" / method).string(), "--method", method, take.string() });
        const auto fromOpposed = run ({ "--guide", opposed.string(), "--out", (dir / "opposed" / method).string(), "--method", method,
                                        take.string() });
        ASSERT_EQ (fromMono.exitCode(), 0) << fromMono.takes[0].error;
        ASSERT_EQ (fromOpposed.exitCode(), 0) << fromOpposed.fatal;
        // Equality to the sample, not just a small error: the opposed guide has to lead to the
        // same time map as the mono one, by either method.
        EXPECT_EQ (read (fromOpposed.takes[0].output).channels, read (fromMono.takes[0].output).channels);
    }
}
