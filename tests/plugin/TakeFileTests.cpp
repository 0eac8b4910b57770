// Takes that cannot be lost or spoiled, each on the path a host takes: the
// file a saved state names never changes under it, a copy of a project
// captures into files of its own, automation never starves the worker, a
// capture another process writes is left alone, and samples that are not
// numbers go no further than the capture or the file that held them.

#include "OfflineHost.h"
#include "SyntheticVoice.h"
#include "CaptureSignal.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <set>
#include <thread>

using offline::Host;
using offline::Track;
using TA = TavloProcessor::TestAccess;

namespace
{
std::vector<float> tone (size_t n, float level, float step)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = level * std::sin (step * (float) i) * (0.5f + 0.5f * std::sin (0.0007f * (float) i));
    return v;
}

void captureOne (Host& host, Track& t, const std::vector<float>& x, std::int64_t start)
{
    host.session().toggleCapture();
    t.play (x, start);
    t.stop();
}

juce::MemoryBlock save (TavloProcessor& p)
{
    juce::MemoryBlock b;
    p.getStateInformation (b);
    return b;
}

void restore (TavloProcessor& p, const juce::MemoryBlock& b)
{
    p.setStateInformation (b.getData(), (int) b.getSize());
}

void writeFloatWav (const juce::File& file, const std::vector<float>& x, double rate)
{
    file.deleteFile();
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (
        new juce::FileOutputStream (file), rate, 1, 32, {}, 0));
    ASSERT_NE (writer, nullptr);
    const float* ch[] = { x.data() };
    writer->writeFromFloatArrays (ch, 1, (int) x.size());
}

// The worker stopped, so that each pass runs when the test says.
struct StoppedWorker
{
    explicit StoppedWorker (Host& h) : host (h) { host.session().worker().stopThread (10000); }
    ~StoppedWorker() { host.session().worker().startThread (juce::Thread::Priority::low); }
    void afterGrace() { juce::Thread::sleep (330); }
    void pass() { host.session().worker().pass(); }
    Host& host;
};
} // namespace

TEST (TakeFiles, ASaveAtAnyMomentOfAPassReopensATakeAtItsOwnPlace)
{
    // A second take is captured at another place; while the pass that takes
    // it in runs, another thread saves again and again. Every state saved
    // reopens one of the two takes, each at its own place.
    Host host;
    auto& t = host.add();
    StoppedWorker w (host);
    const auto first = tone (36000, 0.3f, 0.05f), second = tone (60000, 0.3f, 0.031f);
    captureOne (host, t, first, 0);
    w.afterGrace();
    w.pass();
    ASSERT_TRUE (t.proc->hasTake());

    captureOne (host, t, second, 48000);
    w.afterGrace();
    std::atomic<bool> done { false };
    std::atomic<int> saves { 0 };
    std::vector<juce::MemoryBlock> saved;
    std::thread saver ([&] {
        while (! done.load())
        {
            saved.push_back (save (*t.proc));
            saves.fetch_add (1);
        }
    });
    ASSERT_TRUE (Host::waitUntil ([&] { return saves.load() > 0; }));
    w.pass();
    w.pass();
    const int afterPasses = saves.load();
    ASSERT_TRUE (Host::waitUntil ([&] { return saves.load() > afterPasses + 1; }));
    done = true;
    saver.join();
    ASSERT_EQ (TA::take (*t.proc), second);

    std::set<juce::String> distinct;
    for (const auto& b : saved)
        distinct.insert (b.toBase64Encoding());
    ASSERT_GE (distinct.size(), 2u) << "saves before and after the take changed";
    for (const auto& text : distinct)
    {
        juce::MemoryBlock b;
        b.fromBase64Encoding (text);
        auto& fresh = host.add();
        restore (*fresh.proc, b);
        w.pass();
        const auto take = TA::take (*fresh.proc);
        SCOPED_TRACE (fresh.proc->getTakeStart());
        ASSERT_TRUE (take == first || take == second) << "a take file was read";
        EXPECT_EQ (fresh.proc->getTakeStart(), take == first ? 0 : 48000) << "the take at its own place";
        host.remove (fresh);
    }
}

TEST (TakeFiles, ACopiedProjectCapturesIntoFilesOfItsOwn)
{
    // The original records a take; the project is saved under a new name
    // (every identity kept) and the copy captures again. The original
    // reopens with its own take, sample for sample, and the copy with its.
    Host host;
    const auto original = tone (40000, 0.3f, 0.05f), copied = tone (50000, 0.3f, 0.02f);
    juce::MemoryBlock originalState, copyState;
    {
        auto& t = host.add();
        captureOne (host, t, original, 4800);
        ASSERT_TRUE (host.waitForCollection());
        ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->getStatus() == TavloProcessor::Ready; }));
        originalState = save (*t.proc);
        host.remove (t);
    }
    {
        auto& copy = host.add();
        restore (*copy.proc, originalState);
        ASSERT_TRUE (Host::waitUntil ([&] { return copy.proc->getStatus() == TavloProcessor::Ready; }));
        ASSERT_EQ (TA::take (*copy.proc), original);
        captureOne (host, copy, copied, 9600);
        ASSERT_TRUE (host.waitForCollection());
        ASSERT_TRUE (Host::waitUntil ([&] { return TA::take (*copy.proc) == copied
                                                    && copy.proc->getStatus() == TavloProcessor::Ready; }));
        copyState = save (*copy.proc);
        host.remove (copy);
    }
    for (const auto* c : { &originalState, &copyState })
    {
        const bool isOriginal = c == &originalState;
        SCOPED_TRACE (isOriginal ? "the original" : "the copy");
        auto& reopened = host.add();
        restore (*reopened.proc, *c);
        ASSERT_TRUE (Host::waitUntil ([&] { return reopened.proc->hasTake() && reopened.proc->getStatus() == TavloProcessor::Ready; }));
        EXPECT_EQ (TA::take (*reopened.proc), isOriginal ? original : copied);
        EXPECT_EQ (reopened.proc->getTakeStart(), isOriginal ? 4800 : 9600);
        host.remove (reopened);
    }

    // The folder holds both takes, one file each, and the listing names them.
    const auto listed = tavlo::TakeStore (host.takeFolder()).list();
    ASSERT_EQ (listed.size(), 2u);
    EXPECT_NE (listed[0].file, listed[1].file);
    EXPECT_EQ (listed[0].uuid, listed[1].uuid);
}

TEST (TakeFiles, AStateWithoutARecordedFileReadsTheIdentitysFile)
{
    // Projects saved before takes had files of their own name `<uuid>.wav`.
    // Reopened, they play it; a capture then goes to a new file, and the old
    // state still reads the old one. A recorded name that is not one of the
    // identity's (another's, or a path) is never followed.
    Host host;
    auto& t = host.add();
    const auto uuid = t.proc->getUuid();
    const auto old = tone (30000, 0.3f, 0.05f);
    writeFloatWav (host.takeFolder().getChildFile (uuid + ".wav"), old, 48000.0);
    const auto legacy = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVIKTavloState uuid=\"") + uuid
                        + "\" trackName=\"Old\" hasTake=\"1\" takeStart=\"480\"";
    const auto frame = [] (const juce::String& xml) {
        juce::MemoryBlock b;
        juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (xml), b);
        return b;
    };
    const juce::String hostile[] = { "", " takeFile=\"../" + uuid + ".wav\"", " takeFile=\"0123456789abcdef0123456789abcdef-1.wav\"",
                                     " takeFile=\"" + uuid + "-x.wav\"" };
    for (const auto& extra : hostile)
    {
        SCOPED_TRACE (extra.toStdString());
        restore (*t.proc, frame (legacy + extra + "/>"));
        ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->getStatus() == TavloProcessor::Ready && TA::take (*t.proc) == old; }));
        EXPECT_EQ (t.proc->takeFile(), host.takeFolder().getChildFile (uuid + ".wav"));
    }

    // An identity that is not one keeps the instance's, and its name is not followed either.
    restore (*t.proc, frame ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVIKTavloState uuid=\"../x\" hasTake=\"1\""
                             " takeStart=\"0\" takeFile=\"../x.wav\"/>"));
    EXPECT_EQ (t.proc->getUuid(), uuid);
    EXPECT_EQ (t.proc->takeFile(), host.takeFolder().getChildFile (uuid + ".wav"));

    captureOne (host, t, tone (40000, 0.3f, 0.02f), 0);
    ASSERT_TRUE (host.waitForCollection());
    ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->getStatus() == TavloProcessor::Ready && TA::take (*t.proc) != old; }));
    EXPECT_EQ (t.proc->takeFile().getFileName(), uuid + "-1.wav");
    const auto xml = juce::AudioProcessor::getXmlFromBinary (save (*t.proc).getData(), (int) save (*t.proc).getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getStringAttribute ("takeFile"), uuid + "-1.wav");

    restore (*t.proc, frame (legacy + "/>"));
    ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->getStatus() == TavloProcessor::Ready && TA::take (*t.proc) == old; }));
}

TEST (TakeFiles, AutomationNeverHoldsBackTheAlignment)
{
    // Tightness automated every 10 ms for 4 s from the stop, and output on
    // every block: the Double is heard aligned within two passes of taking
    // its new take, and follows the automation at the pass rate.
    Host host;
    auto& lead = host.add();
    auto& dbl = host.add();
    const auto guide = synthetic::sing (48000.0, 10.0, 41);
    const auto late = synthetic::shiftTiming (guide, 48000.0, 60.0);
    host.session().toggleCapture();
    lead.play (guide, 0);
    dbl.play (late, 0);
    lead.stop();
    dbl.stop();

    std::uint64_t passesAtTake = 0, passesAtRendering = 0;
    std::set<const TavloProcessor::Rendered*> renderings;
    const std::vector<float> silence ((size_t) dbl.blockSize, 0.0f);
    bool heard = false;
    dbl.head.playing = true;
    const auto until = juce::Time::getMillisecondCounter() + 4000;
    for (int step = 0; juce::Time::getMillisecondCounter() < until; ++step)
    {
        dbl.setParam ("tightness", 50.0f + (float) (step % 50));
        dbl.setParam ("output", -6.0f + (float) (step % 7));
        dbl.head.samples = 48000 + (std::int64_t) ((step * dbl.blockSize) % 240000);
        const auto out = dbl.block (silence.data(), silence.data(), dbl.blockSize);
        if (passesAtTake == 0 && dbl.proc->hasTake())
            passesAtTake = host.session().completedPasses();
        if (const auto* r = TA::rendered (*dbl.proc))
        {
            renderings.insert (r);
            if (passesAtRendering == 0)
                passesAtRendering = host.session().completedPasses();
            heard = heard || out.getMagnitude (0, 0, dbl.blockSize) > 0.0f;
        }
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    }
    dbl.head.playing = false;

    ASSERT_GT (passesAtTake, 0u) << "the take was collected";
    ASSERT_GT (passesAtRendering, 0u) << "no rendering was published under automation";
    EXPECT_LE (passesAtRendering, passesAtTake + 2);
    EXPECT_TRUE (heard);
    EXPECT_GE (renderings.size(), 3u) << "the rendering follows the automation";
    ASSERT_TRUE (Host::waitUntil ([&] { return dbl.proc->getStatus() == TavloProcessor::Ready; }));
    EXPECT_EQ (dbl.proc->getGuideState(), GuideState::following);
}

TEST (TakeFiles, ACaptureAnotherProcessWritesSurvivesARestoreOfItsIdentity)
{
    // The same project open twice: the child process captures; this one
    // restores the same identity, whose recovery finds the child's file. The
    // file is locked by its writer, so it is left whole, where it is.
    const auto folder = juce::File::createTempFile ("tavlo-twice");
    ASSERT_TRUE (folder.createDirectory());
    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { TAVLO_CAPTURE_CHILD, folder.getFullPathName() }, juce::ChildProcess::wantStdOut));
    juce::String output, state;
    std::int64_t played = 0;
    const auto until = juce::Time::getMillisecondCounter() + 60000;
    while (played < 2 * 48000 && juce::Time::getMillisecondCounter() < until)
    {
        char buffer[1];
        if (child.readProcessOutput (buffer, 1) <= 0)
            break;
        output += juce::String::fromUTF8 (buffer, 1);
        while (output.containsChar ('\n'))
        {
            const auto line = output.upToFirstOccurrenceOf ("\n", false, false);
            output = output.fromFirstOccurrenceOf ("\n", false, false);
            if (line.startsWith ("STATE "))
                state = line.fromFirstOccurrenceOf (" ", false, false);
            else if (line.startsWith ("PLAYED "))
                played = line.fromFirstOccurrenceOf (" ", false, false).getLargeIntValue();
        }
    }
    ASSERT_GE (played, 2 * 48000) << "the child did not capture";
    juce::Array<juce::File> captures;
    folder.findChildFiles (captures, juce::File::findFiles, false, ".*capture*");
    ASSERT_EQ (captures.size(), 1);
    const auto file = captures[0];

    Host host { folder };   // removes the folder when it goes
    auto& t = host.add (48000.0, capturesignal::kBlock);
    juce::MemoryBlock block;
    ASSERT_TRUE (block.fromBase64Encoding (state));
    restore (*t.proc, block);
    ASSERT_TRUE (host.waitForPasses (3));
    EXPECT_FALSE (t.proc->hasTake()) << "the capture under way was taken";
    EXPECT_NE (t.proc->getTakeNotes().capture, CaptureNote::recovered);
    ASSERT_TRUE (child.kill());
    child.waitForProcessToFinish (5000);

    ASSERT_TRUE (file.existsAsFile()) << "moved or removed while its writer held it";
    std::vector<float> samples;
    double rate = 0.0;
    ASSERT_TRUE (tavlo::TakeStore::read (file, samples, rate));
    EXPECT_GE ((std::int64_t) samples.size(), played - 48000);
    for (size_t i = 0; i < samples.size(); ++i)
        ASSERT_EQ (samples[i], capturesignal::at (capturesignal::kStart + (std::int64_t) i)) << "sample " << i;
}

TEST (TakeFiles, SmallFaultsOfTakeFiles)
{
    // A take file that holds no sample is no take: the status stays where it
    // was, with or without a take before it.
    for (const bool takeBefore : { false, true })
    {
        SCOPED_TRACE (takeBefore ? "a take before" : "no take before");
        Host host;
        auto& t = host.add();
        const auto x = tone (30000, 0.3f, 0.05f);
        if (takeBefore)
        {
            captureOne (host, t, x, 0);
            ASSERT_TRUE (host.waitForCollection());
            ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->getStatus() == TavloProcessor::Ready; }));
        }
        const auto statusBefore = t.proc->getStatus();
        const auto empty = host.takeFolder().getChildFile (t.proc->getUuid() + "-77.wav");
        writeFloatWav (empty, {}, 48000.0);
        {
            const juce::ScopedLock sl (host.session().lock);
            TA::slot (*t.proc).reloadSource = empty;
            TA::slot (*t.proc).reloadPending = true;
        }
        ASSERT_TRUE (host.waitForPasses (2));
        EXPECT_EQ (t.proc->getStatus(), statusBefore);
        EXPECT_EQ (TA::take (*t.proc), takeBefore ? x : std::vector<float>());
    }

    // A take file written through the capture carries no PEAK chunk.
    Host host;
    auto& t = host.add();
    captureOne (host, t, tone (30000, 0.3f, 0.05f), 0);
    ASSERT_TRUE (host.waitForCollection());
    ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->getStatus() == TavloProcessor::Ready; }));
    juce::MemoryBlock bytes;
    ASSERT_TRUE (t.proc->takeFile().loadFileAsData (bytes));
    ASSERT_GT (bytes.getSize(), 30000u * 4);
    EXPECT_EQ (bytes.toString().indexOf ("PEAK"), -1);
    EXPECT_EQ (juce::String (static_cast<const char*> (bytes.getData()), 120).indexOf ("PEAK"), -1);
}

TEST (TakeFiles, SamplesThatAreNotNumbersGoNoFurther)
{
    const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();

    // In a capture's input: captured as 0, counted, and told.
    {
        Host host;
        auto& t = host.add();
        auto x = tone (48000, 0.3f, 0.05f);
        auto expected = x;
        for (const auto at : { 100, 20000, 20001, 47000 })
        {
            x[(size_t) at] = at % 2 == 0 ? nan : (at > 30000 ? -inf : inf);
            expected[(size_t) at] = 0.0f;
        }
        captureOne (host, t, x, 0);
        ASSERT_TRUE (host.waitForCollection());
        ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->getStatus() == TavloProcessor::Ready; }));
        EXPECT_EQ (TA::take (*t.proc), expected);
        EXPECT_EQ (t.proc->getTakeNotes().capture, CaptureNote::nonFinite);
        EXPECT_EQ (t.proc->getTakeNotes().nonFiniteSamples, 4);
        std::vector<float> onDisk;
        double rate = 0.0;
        ASSERT_TRUE (tavlo::TakeStore::read (t.proc->takeFile(), onDisk, rate));
        EXPECT_EQ (onDisk, expected);
    }

    // In a take file: read as 0, counted, and told; the Double aligned to it is sound.
    {
        Host host;
        auto& lead = host.add();
        auto& dbl = host.add();
        auto guide = synthetic::sing (48000.0, 4.0, 3);
        const auto late = synthetic::shiftTiming (guide, 48000.0, 40.0);
        guide[1000] = nan;
        guide[50000] = inf;
        guide[90000] = -inf;
        writeFloatWav (lead.proc->takeFile(), guide, 48000.0);
        {
            const juce::ScopedLock sl (host.session().lock);
            TA::slot (*lead.proc).reloadPending = true;
        }
        TA::plantTake (*dbl.proc, late, 48000.0, 0);
        ASSERT_TRUE (Host::waitUntil ([&] { return lead.proc->hasTake() && dbl.proc->getStatus() == TavloProcessor::Ready
                                                    && dbl.proc->getGuideState() == GuideState::following; }));
        EXPECT_EQ (lead.proc->getTakeNotes().capture, CaptureNote::nonFinite);
        EXPECT_EQ (lead.proc->getTakeNotes().nonFiniteSamples, 3);
        const auto* r = TA::rendered (*dbl.proc);
        ASSERT_NE (r, nullptr);
        float peak = 0.0f;
        for (auto v : r->samples)
        {
            ASSERT_TRUE (std::isfinite (v));
            peak = std::max (peak, std::abs (v));
        }
        EXPECT_GT (peak, 0.1f) << "the voice is there";
    }
}

TEST (TakeFiles, TheListingNamesEveryTakeMarksTheOldOnesAndDeletesNothing)
{
    offline::TakeFolder folder;
    const juce::String id ("0123456789abcdef0123456789abcdef");
    const auto legacy = folder.get().getChildFile (id + ".wav");
    const auto numbered = folder.get().getChildFile (id + "-3.wav");
    const auto capture = folder.get().getChildFile ("." + id + ".capture-1f.wav");
    const auto foreign = folder.get().getChildFile ("notes.wav");
    for (const auto& f : { legacy, numbered, capture, foreign })
        writeFloatWav (f, tone (4800, 0.3f, 0.05f), 48000.0);
    legacy.setLastModificationTime (juce::Time (2024, 5, 1, 12, 0));

    const auto runTool = [&] (const juce::StringArray& args, juce::String& out) {
        juce::ChildProcess child;
        juce::StringArray command { TAVLO_TAKES_TOOL, "--folder", folder.get().getFullPathName() };
        command.addArray (args);
        if (! child.start (command))
            return -1;
        out = child.readAllProcessOutput();
        child.waitForProcessToFinish (10000);
        return (int) child.getExitCode();
    };
    juce::String out;
    ASSERT_EQ (runTool ({ "--older-than", "2025-01-01" }, out), 0) << out;
    juce::StringArray lines;
    lines.addLines (out);
    const auto lineOf = [&] (const juce::File& f) {
        for (const auto& l : lines)
            if (l.contains (f.getFileName()))
                return l;
        return juce::String();
    };
    EXPECT_TRUE (lineOf (legacy).contains ("OLDER")) << out;
    EXPECT_TRUE (lineOf (numbered).isNotEmpty() && ! lineOf (numbered).contains ("OLDER")) << out;
    EXPECT_TRUE (lineOf (capture).contains ("crash")) << out;
    EXPECT_TRUE (lineOf (foreign).isEmpty()) << "not a take";
    EXPECT_TRUE (out.contains ("3 files")) << out;
    EXPECT_TRUE (out.contains ("1 older than 2025-01-01")) << out;
    for (const auto& f : { legacy, numbered, capture, foreign })
        EXPECT_TRUE (f.existsAsFile());

    EXPECT_EQ (runTool ({ "--older-than", "2025-02-30" }, out), 2) << out;
}
