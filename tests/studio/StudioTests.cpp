// The app's workings without its window: exports against tavlo-align's own
// files, the files it refuses to write over, time references, the session
// document, undo, and the messages for files it cannot use.

#include "StudioTestSupport.h"

#include "AlignTool.h"
#include "Player.h"

#include <fstream>
#include <limits>
#include <sstream>

namespace
{
namespace fs = std::filesystem;
using namespace sttest;

// Returns the raw bytes: binary mode keeps line endings as they are, so two files can be compared
// exactly. A file that cannot be opened reads as an empty string.
std::string readText (const fs::path& p)
{
    std::ifstream in (p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// What tavlo-align writes for one take with these settings.
align::TakeResult toolOutput (const fs::path& guide, const fs::path& take, double takeStart, float tightness,
                              tvl::Method method, const fs::path& out, bool maps)
{
    align::Options o;
    o.guide.file = guide;
    o.takes.push_back ({ take, takeStart });
    o.tightness = tightness;
    o.method = method;
    o.outDir = out;
    if (maps)
        o.mapDir = out / "maps";
    // One job is enough, as each call hands over a single take.
    o.jobs = 1;
    auto batch = align::run (o);
    // EXPECT and not ASSERT: gtest's ASSERT macros return without a value, which a function
    // returning a result cannot do. If the run gave no takes at all, `at (0)` below throws and
    // gtest reports that.
    EXPECT_EQ (batch.fatal, "");
    return batch.takes.at (0);
}

// One row of the export comparison: how the take is written to disk, then the settings that both
// the app and the tool get.
struct ExportCase
{
    // Becomes the take's file name, its two output folders and the stem of its map, so it has to
    // be unique among the cases and valid in a path.
    const char* name;
    double rate;
    int channels;
    // A libsndfile format: the container ORed with the sample type. The test masks the container
    // out again to choose the extension and to know whether it is a WAV.
    int format;
    tvl::Method method;
    float tightness;
    double startSeconds;   // written into the take as its broadcast time reference
};

// Each take goes through a Project and then through align::run with the same guide, start,
// tightness and method. Audio, format and map must come out identical, so a setting that is lost
// on the way to the export shows up here.
TEST (StudioExport, EveryTakeEqualsWhatTavloAlignWritesForTheSameSettings)
{
    const ExportCase cases[] {
        { "mono16", 48000.0, 1, SF_FORMAT_WAV | SF_FORMAT_PCM_16, tvl::Method::precise, 100.0f, 0.0 },
        { "stereo-flac-44k", 44100.0, 2, SF_FORMAT_FLAC | SF_FORMAT_PCM_24, tvl::Method::classic, 60.0f, 0.0 },
        { "float-placed", 48000.0, 1, SF_FORMAT_WAV | SF_FORMAT_FLOAT, tvl::Method::precise, 35.0f, 0.5 },
    };
    const auto dir = freshFolder ("export");
    // One 48 kHz guide serves all cases, so the 44.1 kHz FLAC case also covers a take whose rate
    // differs from its guide's.
    const auto guide = writeFile (dir / "guide.wav", { phrase (48000.0, 6.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24);

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto ext = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? ".flac" : ".wav";
        std::vector<std::vector<float>> channels;
        // Seed 7 is also the guide's, so it is the same phrase. The channels wander differently,
        // by up to 70 ms in the first and 90 ms in the second, which makes a swapped or duplicated
        // channel visible.
        for (int ch = 0; ch < c.channels; ++ch)
            channels.push_back (phrase (c.rate, 6.0, 70.0 + 20.0 * ch, 7));
        const auto take = writeFile (dir / (std::string (c.name) + ext), channels, c.rate, c.format);
        // The reference counts samples, not seconds: 0.5 s at 48000 Hz is 24000. It has to be in
        // the file before the project opens it, because the lane's start is read from there.
        if (c.startSeconds > 0.0)
            ASSERT_EQ (studio::addTimeReference (take, (std::uint64_t) std::llround (c.startSeconds * c.rate)), "");

        studio::Project project (2);
        project.open ({ guide, take });
        ASSERT_TRUE (pumpUntil ([&] { return settled (project); }));
        const auto& lane = project.lanes()[1];
        EXPECT_DOUBLE_EQ (lane.controls.startSeconds, c.startSeconds) << "the start comes from the time reference";
        // Changes a copy of the lane's controls, so the start that came from the file stays as it
        // is while method and tightness are replaced.
        auto controls = lane.controls;
        controls.method = c.method;
        controls.tightness = c.tightness;
        project.setControls (lane.id, controls, false);

        project.exportSettings.folder = dir / "app" / c.name;
        project.exportSettings.maps = true;
        std::string message;
        bool ok = false, done = false;
        // The export starts right after the settings change, with no wait for a new alignment: it
        // has to deliver the new settings, not the result that was ready before. The callback
        // arrives through the message loop, so the locals it fills must outlive the wait below.
        project.exportTakes ({}, [&] (const std::string& m, bool success) { message = m; ok = success; done = true; });
        ASSERT_TRUE (pumpUntil ([&] { return done; }));
        ASSERT_TRUE (ok) << message;

        // The tool writes to a folder of its own, so neither result can replace the other. It is
        // given the start directly, where the app took it from the time reference.
        const auto tool = toolOutput (guide, take, c.startSeconds, c.tightness, c.method, dir / "tool" / c.name, true);
        ASSERT_TRUE (tool.ok()) << tool.error;
        // Uses the tool's file name on the app's folder, so reading fails if the two name their
        // output differently.
        const auto exported = project.exportSettings.folder / tool.output.filename();
        align::AudioData mine, theirs;
        ASSERT_EQ (align::readAudio (exported, mine), "");
        ASSERT_EQ (align::readAudio (tool.output, theirs), "");
        EXPECT_EQ (mine.format, theirs.format);
        EXPECT_EQ (mine.sampleRate, theirs.sampleRate);
        // Exact equality with no tolerance: both routes have to do the same arithmetic, not just
        // sound alike.
        EXPECT_TRUE (mine.channels == theirs.channels) << "the samples differ from tavlo-align's";
        EXPECT_EQ (readText (project.exportSettings.folder / (std::string (c.name) + ".csv")), readText (tool.map));

        const bool wav = (c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
        // For the cases above this is 0 for mono16, -1 for the FLAC and 24000 for float-placed. A
        // WAV that starts at zero still carries a reference, so 0 and -1 mean different things.
        EXPECT_EQ (studio::readTimeReference (exported), wav ? std::llround (c.startSeconds * c.rate) : -1)
            << "every WAV carries where the take sits";
    }
}

TEST (StudioExport, ATakeThatDoesNotMatchItsGuideIsShownSoAndNotExported)
{
    const auto dir = freshFolder ("mismatch");
    // Seed 21 is shared by the guide and double.wav, which makes them the same phrase. The third
    // file is noise of the guide's sample count, so its length does not give it away.
    const auto g = phrase (48000.0, 6.0, 0.0, 21);
    const auto guide = writeFile (dir / "guide.wav", { g }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto double_ = writeFile (dir / "double.wav", { phrase (48000.0, 6.0, 60.0, 21) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto other = writeFile (dir / "other-song.wav", { synthetic::noise (g.size(), 3, 0.05f) }, 48000.0,
                                  SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    studio::Project project (2);
    project.open ({ guide, double_, other });
    ASSERT_TRUE (pumpUntil ([&] { return settled (project); }));
    EXPECT_EQ (project.statusOf (project.lanes()[1]), studio::LaneStatus::aligned);
    // A mismatch counts as settled; otherwise the wait above would run into its time limit.
    EXPECT_EQ (project.statusOf (project.lanes()[2]), studio::LaneStatus::doesNotMatch);

    // As tavlo-align: the take that matches is written, the other is not, and the user is told.
    const auto tool = toolOutput (guide, other, 0.0, 100.0f, tvl::Method::precise, dir / "tool", false);
    EXPECT_TRUE (tool.mismatched());
    project.exportSettings.folder = dir / "out";
    std::string message;
    // Starts as true, so the check for false below can only pass if the callback really reported a
    // failure.
    bool ok = true, done = false;
    project.exportTakes ({}, [&] (const std::string& m, bool success) { message = m; ok = success; done = true; });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    // One take left out is enough to report failure, even though the other was written.
    EXPECT_FALSE (ok);
    EXPECT_NE (message.find ("\u201cother-song.wav\u201d does not match its guide"), std::string::npos) << message;
    EXPECT_TRUE (fs::exists (dir / "out" / "double.wav"));
    EXPECT_FALSE (fs::exists (dir / "out" / "other-song.wav"));
}

TEST (StudioExport, NeverWritesOverAFileItOpened)
{
    const auto dir = freshFolder ("overwrite");
    const auto guide = writeFile (dir / "guide.wav", { phrase (48000.0, 4.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto take = writeFile (dir / "take.wav", { phrase (48000.0, 4.0, 60.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Taken before the project opens the file. Comparing bytes instead of samples also catches a
    // rewrite that keeps the sound but changes the header.
    const auto before = readText (take);

    studio::Project project (2);
    project.open ({ guide, take });
    // Exports keep the take's file name, so in this folder the target would be take.wav itself.
    project.exportSettings.folder = dir;   // the inputs' own folder
    std::string message;
    bool ok = true, done = false;
    project.exportTakes ({}, [&] (const std::string& m, bool success) { message = m; ok = success; done = true; });
    ASSERT_TRUE (pumpUntil ([&] { return done; }));
    EXPECT_FALSE (ok);
    EXPECT_NE (message.find ("take.wav"), std::string::npos) << message;
    EXPECT_EQ (readText (take), before);
}

TEST (StudioFiles, FilesThatCannotBeUsedSayWhyAndNameTheFile)
{
    const auto dir = freshFolder ("unusable");
    const auto guide = writeFile (dir / "guide.wav", { phrase (48000.0, 4.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    std::ofstream (dir / "notes.wav") << "not audio";
    const auto silent = writeFile (dir / "silent.wav", { std::vector<float> (48000 * 3, 0.0f) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    auto damaged = phrase (48000.0, 3.0, 40.0);
    // A single NaN, so the message must count exactly 1. The file is written as float because PCM
    // samples cannot hold a NaN.
    damaged[1000] = std::numeric_limits<float>::quiet_NaN();
    writeFile (dir / "damaged.wav", { damaged }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);

    studio::Project project (2);
    // The order matters: files that cannot be used still get a lane, and the table below finds
    // them by position. Nothing creates gone.wav, and the fifth entry is the folder itself.
    project.open ({ guide, dir / "notes.wav", silent, dir / "gone.wav", dir, dir / "damaged.wav" });
    ASSERT_TRUE (pumpUntil ([&] { return settled (project); }));
    const struct { std::size_t lane; const char* words; } expected[] {
        { 1, "\u201cnotes.wav\u201d: it is not an audio file" },
        { 2, "\u201csilent.wav\u201d is silent" },
        { 3, "Can't find \u201cgone.wav\u201d" },
        { 4, "is a folder, not an audio file" },
        { 5, "\u201cdamaged.wav\u201d holds 1 sample that is not a number" },
    };
    for (const auto& e : expected)
    {
        const auto& lane = project.lanes()[e.lane];
        EXPECT_EQ (project.statusOf (lane), studio::LaneStatus::failed) << lane.file;
        EXPECT_NE (lane.error.find (e.words), std::string::npos) << lane.error;
    }
}

TEST (StudioFiles, AGuideThatCannotBeUsedStopsNothingAndSaysSo)
{
    const auto dir = freshFolder ("noguide");
    std::ofstream (dir / "guide.wav") << "not audio";
    const auto take = writeFile (dir / "take.wav", { phrase (48000.0, 4.0, 60.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    studio::Project project (2);
    project.open ({ dir / "guide.wav", take });
    ASSERT_TRUE (pumpUntil ([&] { return settled (project); })) << "nothing waits for a guide that cannot come";
    // The take's own file is fine, so it is not marked as failed: its status points at the guide.
    EXPECT_EQ (project.statusOf (project.lanes()[1]), studio::LaneStatus::noGuide);

    project.exportSettings.folder = dir / "out";
    std::string message;
    bool ok = true, done = false;
    project.exportTakes ({}, [&] (const std::string& m, bool success) { message = m; ok = success; done = true; });
    // The short limit is part of the test: the export has to answer at once instead of waiting for
    // an alignment that will not happen.
    ASSERT_TRUE (pumpUntil ([&] { return done; }, 5.0));
    EXPECT_FALSE (ok);
    EXPECT_NE (message.find ("\u201cguide.wav\u201d"), std::string::npos) << message;

    // The take made the guide: nothing left to align, and nothing failed.
    project.makeGuide (project.lanes()[1].id);
    // makeGuide moves the chosen lane to the front, so lane 0 is now the take and no longer the
    // unreadable file.
    EXPECT_EQ (project.statusOf (project.lanes()[0]), studio::LaneStatus::guide);
}

TEST (StudioSession, SavedAndReopenedWithPathsRelativeToTheDocument)
{
    const auto dir = freshFolder ("session");
    fs::create_directories (dir / "audio");
    const auto guide = writeFile (dir / "audio" / "guide.wav", { phrase (48000.0, 4.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto take = writeFile (dir / "audio" / "take.wav", { phrase (48000.0, 4.0, 60.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    studio::LaneControls set;
    {
        studio::Project project (1);
        // Nothing in this test looks at an alignment, so it is held back, and the waits are for
        // the take's audio instead of settled().
        project.holdAlignment (true);
        project.open ({ guide, take });
        ASSERT_TRUE (pumpUntil ([&] { return project.lanes()[1].audio != nullptr; }));
        // Read only once the audio is there, since opening a file can set the lane's start. Each
        // value set below is then compared as a whole after reopening.
        set = project.lanes()[1].controls;
        set.tightness = 42.0f;
        set.method = tvl::Method::classic;
        set.startSeconds = 0.25;
        set.levelDb = -6.0f;
        set.mute = true;
        project.setControls (project.lanes()[1].id, set, false);
        project.exportSettings.folder = dir / "out";
        project.exportSettings.maps = true;
        EXPECT_TRUE (project.dirty());
        // The docs folder does not exist yet, so save has to create it.
        ASSERT_EQ (project.save (dir / "docs" / "song.tavlo"), "");
        EXPECT_FALSE (project.dirty());
        EXPECT_EQ (project.sessionName(), "song");
    }
    const auto text = readText (dir / "docs" / "song.tavlo");
    EXPECT_NE (text.find ("\"version\": 1"), std::string::npos) << text;
    EXPECT_NE (text.find ("../audio/take.wav"), std::string::npos) << "paths are kept relative to the document";

    // The whole folder moves: the session still finds its files.
    const fs::path moved = dir.string() + "-moved";
    // A rename onto a folder with content fails, so leftovers go first. The new name no longer
    // ends in the process id, which the clean-up in main looks for, so the test removes this
    // folder itself at the end.
    fs::remove_all (moved);
    fs::rename (dir, moved);
    studio::Project reopened (1);
    reopened.holdAlignment (true);
    ASSERT_EQ (reopened.load (moved / "docs" / "song.tavlo"), "");
    ASSERT_TRUE (pumpUntil ([&] { return reopened.lanes().size() == 2 && reopened.lanes()[1].audio != nullptr; }));
    // Both sides are normalised because a path resolved from the document may still contain "..".
    // The weak form also accepts paths that do not exist, such as the export folder below, which
    // was never written.
    EXPECT_EQ (fs::weakly_canonical (reopened.lanes()[0].file), fs::weakly_canonical (moved / "audio" / "guide.wav"));
    EXPECT_TRUE (reopened.lanes()[1].controls == set);
    EXPECT_DOUBLE_EQ (reopened.lanes()[1].controls.startSeconds, 0.25) << "not replaced by the file's own start";
    EXPECT_EQ (fs::weakly_canonical (reopened.exportSettings.folder), fs::weakly_canonical (moved / "out"));
    EXPECT_TRUE (reopened.exportSettings.maps);
    EXPECT_FALSE (reopened.dirty());

    // Version 99 is above the 1 that save writes. The second document has no kind at all, so it
    // must be refused as foreign, not as too new.
    std::ofstream (moved / "newer.tavlo") << R"({"kind": "ORVIK Tavlo Studio session", "version": 99, "lanes": []})";
    std::ofstream (moved / "other.tavlo") << "{\"lanes\": 3}";
    EXPECT_NE (reopened.load (moved / "newer.tavlo").find ("newer version"), std::string::npos);
    EXPECT_NE (reopened.load (moved / "other.tavlo").find ("\u201cother.tavlo\u201d is not a Tavlo Studio session"), std::string::npos);
    // load therefore has to judge a document before it touches the lanes.
    EXPECT_EQ (reopened.lanes().size(), 2u) << "a session that cannot be opened leaves the open one alone";
    fs::remove_all (moved);
}

TEST (StudioSettings, AChangeRealignsThatTakeOnlyAndUndoes)
{
    const auto dir = freshFolder ("undo");
    const auto guide = writeFile (dir / "guide.wav", { phrase (48000.0, 4.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto a = writeFile (dir / "a.wav", { phrase (48000.0, 4.0, 60.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const auto b = writeFile (dir / "b.wav", { phrase (48000.0, 4.0, 90.0, 7) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    studio::Project project (2);
    project.open ({ guide, a, b });
    ASSERT_TRUE (pumpUntil ([&] { return settled (project); }));
    const auto idA = project.lanes()[1].id;
    // Kept for later: comparing the pointer shows whether a take was aligned again, comparing the
    // samples shows whether the result is the same.
    const auto firstB = project.lanes()[2].aligned;
    const auto firstA = project.lanes()[1].aligned;
    ASSERT_NE (firstB, nullptr);

    // A knob turned step by step is one undo step.
    for (float t : { 90.0f, 80.0f, 70.0f })
    {
        // Passing true merges these calls into one undo step; the other tests pass false.
        auto c = project.lanes()[1].controls;
        c.tightness = t;
        project.setControls (idA, c, true);
    }
    // Checked without running the message loop in between, so the status has to change within
    // setControls itself.
    EXPECT_EQ (project.statusOf (project.lanes()[1]), studio::LaneStatus::aligning);
    EXPECT_EQ (project.statusOf (project.lanes()[2]), studio::LaneStatus::aligned);
    ASSERT_TRUE (pumpUntil ([&] { return settled (project); }));
    EXPECT_EQ (project.lanes()[2].aligned, firstB) << "the other take was not aligned again";
    EXPECT_NE (project.lanes()[1].aligned, firstA);
    // A result records the settings it was made with: 70 is the last step, not one of those passed
    // on the way.
    EXPECT_EQ (project.lanes()[1].aligned->settings.tightness, 70.0f);

    ASSERT_TRUE (project.undo().undo());
    // Back to 100, the value before the first of the three steps, and not to 80.
    EXPECT_EQ (project.lanes()[1].controls.tightness, 100.0f);
    ASSERT_TRUE (pumpUntil ([&] { return settled (project); }));
    // Compares samples, not pointers, so undo may either reuse the earlier result or compute it
    // again.
    EXPECT_TRUE (project.lanes()[1].aligned->channels == firstA->channels) << "undo gives back the same alignment";
    ASSERT_TRUE (project.undo().redo());
    EXPECT_EQ (project.lanes()[1].controls.tightness, 70.0f);
    EXPECT_FALSE (project.undo().canRedo());

    // Another guide: every take follows it.
    project.makeGuide (project.lanes()[2].id);
    // File b moves from lane 2 to the front. The former guide is now a take, so both remaining
    // lanes have to be aligned to b.
    EXPECT_EQ (project.lanes()[0].file, b);
    EXPECT_EQ (project.statusOf (project.lanes()[1]), studio::LaneStatus::aligning);
    EXPECT_EQ (project.statusOf (project.lanes()[2]), studio::LaneStatus::aligning);
    ASSERT_TRUE (pumpUntil ([&] { return settled (project); }));
    EXPECT_EQ (project.statusOf (project.lanes()[1]), studio::LaneStatus::aligned);
}

} // namespace

namespace
{
using namespace sttest;

// Plays `seconds` of the mix at 48 kHz from `from`, in 512-sample blocks as a device would.
std::vector<float> play (studio::Mix& mix, double from, double seconds)
{
    mix.prepareToPlay (512, 48000.0);
    mix.setNextReadPosition ((juce::int64) std::llround (from * 48000.0));
    juce::AudioBuffer<float> block (2, 512);
    std::vector<float> left;
    // Only whole blocks are added, so the result can be longer than asked: 0.05 s is 2400 samples
    // and gives 5 blocks, 2560 samples.
    while ((double) left.size() < seconds * 48000.0)
    {
        mix.getNextAudioBlock (juce::AudioSourceChannelInfo (&block, 0, 512));
        left.insert (left.end(), block.getReadPointer (0), block.getReadPointer (0) + 512);
    }
    return left;
}

TEST (StudioListening, TheMixFollowsSoloMuteCompareLevelAndLoop)
{
    const auto dir = freshFolder ("listen");
    const auto guide = writeFile (dir / "guide.wav", { phrase (48000.0, 4.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const auto take = writeFile (dir / "take.wav", { phrase (48000.0, 4.0, 80.0) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    studio::Project project (2);
    project.open ({ guide, take });
    ASSERT_TRUE (pumpUntil ([&] { return settled (project); }));
    const auto& g = project.lanes()[0];
    const auto& t = project.lanes()[1];
    const auto& gs = g.audio->audio.channels[0];
    // These references are used through all the changes below, which touch only compare, level,
    // solo and mute. A change of tightness would produce a new alignment and they would no longer
    // describe the lane.
    const auto& aligned = t.aligned->channels[0];
    const auto& original = t.audio->audio.channels[0];

    // Called again for every mix, since the sources reflect the controls at that moment. `end`
    // receives the length of the whole project in seconds.
    auto sources = [&] {
        double end = 0.0;
        auto s = studio::Mix::sourcesOf (project, end);
        EXPECT_DOUBLE_EQ (end, 4.0);
        return s;
    };
    // Playing starts at 1.0 s, so output sample i is sample 48000 + i of the files. A new Mix each
    // time carries nothing over from the previous settings, and counting wrong samples gives one
    // failure instead of thousands.
    auto expectMix = [&] (const char* what, const std::function<float (std::size_t)>& expected) {
        studio::Mix mix;
        mix.update (sources(), 4.0);
        const auto out = play (mix, 1.0, 0.05);
        int wrong = 0;
        for (std::size_t i = 0; i < out.size(); ++i)
            wrong += std::abs (out[i] - expected (48000 + i)) > 1e-6f ? 1 : 0;
        EXPECT_EQ (wrong, 0) << what;
    };

    expectMix ("the guide with the aligned take", [&] (std::size_t k) { return gs[k] + aligned[k]; });
    project.setCompare (t.id, true);
    expectMix ("compare: the take as recorded", [&] (std::size_t k) { return gs[k] + original[k]; });
    project.setCompare (t.id, false);

    auto c = t.controls;
    c.levelDb = -6.0f;
    project.setControls (t.id, c, false);
    // About 0.501. The level stays at -6 dB for the solo check too, which shows that solo removes
    // the guide without resetting the take's level.
    const auto gain = juce::Decibels::decibelsToGain (-6.0f);
    expectMix ("the take's level", [&] (std::size_t k) { return gs[k] + gain * aligned[k]; });
    c.solo = true;
    project.setControls (t.id, c, false);
    expectMix ("solo", [&] (std::size_t k) { return gain * aligned[k]; });
    // Solo is cleared first, so the next check shows mute on its own.
    c.solo = false;
    c.mute = true;
    project.setControls (t.id, c, false);
    expectMix ("mute", [&] (std::size_t k) { return gs[k]; });

    // A loop from 1.0 to 1.2 s comes back to its start.
    studio::Mix mix;
    mix.update (sources(), 4.0);
    mix.setLoop (1.0, 1.2, true);
    const auto out = play (mix, 1.0, 0.5);
    // The loop is 0.2 s, or 9600 samples, so these three outputs all fall on its first sample.
    // 9600 is not a multiple of 512, so the jump back happens inside a block. The take is still
    // muted, which leaves the guide alone and allows an exact comparison.
    for (std::size_t i : { (std::size_t) 0, (std::size_t) 9600, (std::size_t) 19200 })
        EXPECT_EQ (out[i], gs[48000]) << "sample " << i << " of the loop";
    // 24064 samples were played from 48000; without the loop the position would be 72064, well
    // past the loop's end at 57600.
    EXPECT_LT (mix.getNextReadPosition(), (juce::int64) (1.2 * 48000.0));
}

} // namespace
