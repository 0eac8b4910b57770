/*
 * Drives whole plugin instances through an offline host and checks what the session's background
 * worker does with their captures: collecting, analysing, aligning, writing, reloading and
 * freeing. The first tests let the worker thread run, so they poll with time limits and take the
 * session lock when they look into a slot. The WorkerPass tests stop that thread and call passes
 * themselves, which lets them place a change in the middle of a computation. Both kinds compare
 * samples exactly, because the synthetic takes are deterministic and the take files hold 32-bit
 * floats.
 */
#include "Lag.h"
#include "OfflineHost.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <csignal>
#include <functional>
#include <future>
#include <thread>
#include <sys/resource.h>

using offline::Host;
using offline::Track;

namespace
{
// Arms, plays `x` from `start` on every given track, stops, and waits for the worker.
void captureAll (Host& host, const std::vector<Track*>& tracks, const std::vector<std::vector<float>>& takes, std::int64_t start)
{
    // The session must be disarmed on entry, since this is a toggle. All tracks play before any of
    // them stops, so that one stop cannot end the capture for tracks still to come. A failed
    // ASSERT below leaves this helper but not the calling test, which is why callers go on to wait
    // for a status of their own.
    host.session().toggleCapture();
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i]->play (takes[i], start);
    for (auto* t : tracks)
        t->stop();
    ASSERT_FALSE (host.session().armed.load());
    ASSERT_TRUE (host.waitForCollection());
}

// Returns the first channel only. If the file cannot be opened as a WAV the result is empty and
// the four output arguments keep the values the caller gave them.
std::vector<float> readWav (const juce::File& file, double& rate, int& channels, int& bits, bool& isFloat)
{
    // The reader takes ownership of the raw stream, and the final true has the stream deleted as
    // well when no reader can be made.
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (file), true));
    if (reader == nullptr)
        return {};
    rate = reader->sampleRate;
    channels = (int) reader->numChannels;
    bits = (int) reader->bitsPerSample;
    isFloat = reader->usesFloatingPointData;
    juce::AudioBuffer<float> b (1, (int) reader->lengthInSamples);
    // The two flags ask for the left channel and not the right, so a stereo file is not mixed down
    // into the mono buffer.
    reader->read (&b, 0, b.getNumSamples(), 0, true, false);
    return { b.getReadPointer (0), b.getReadPointer (0) + b.getNumSamples() };
}

// Every channel must hold at least as many samples as the first, whose length is used for all.
// With the default 32 bits the samples are stored as floats and come back unchanged.
void writeWav (const juce::File& file, const std::vector<std::vector<float>>& channels, double rate, int bits = 32)
{
    file.getParentDirectory().createDirectory();
    // A FileOutputStream on an existing file starts at its end, so without this the new WAV would
    // be appended to the old one.
    file.deleteFile();
    auto* stream = new juce::FileOutputStream (file);
    // The writer owns the stream from here. Its destruction at the end of the function completes
    // the header and closes the file, so the file is ready once this returns.
    std::unique_ptr<juce::AudioFormatWriter> writer (juce::WavAudioFormat().createWriterFor (stream, rate, (unsigned) channels.size(), bits, {}, 0));
    ASSERT_NE (writer, nullptr);
    std::vector<const float*> ptrs;
    for (auto& c : channels)
        ptrs.push_back (c.data());
    writer->writeFromFloatArrays (ptrs.data(), (int) ptrs.size(), (int) channels[0].size());
}

// A sine under a slow swell between silence and full level. At 48 kHz the sine is about 382 Hz
// (0.05 * 48000 / 2 pi) and the swell repeats roughly every 9000 samples, so a shifted or cut take
// does not compare equal.
std::vector<float> tone (size_t n, float level = 0.3f)
{
    std::vector<float> v (n);
    for (size_t i = 0; i < n; ++i)
        v[i] = level * std::sin (0.05f * (float) i) * (0.5f + 0.5f * std::sin (0.0007f * (float) i));
    return v;
}

// The take the saved state records: whether it has one, and where it starts.
std::pair<bool, juce::int64> savedTake (TavloProcessor& p)
{
    juce::MemoryBlock block;
    p.getStateInformation (block);
    // Skips 8 bytes before the XML text and drops 1 after it, 9 in all. This matches the layout of
    // JUCE's copyXmlToBinary: a magic number and a length, 4 bytes each, then the text and a
    // closing zero.
    const auto xml = juce::parseXML (juce::String::fromUTF8 (static_cast<const char*> (block.getData()) + 8,
                                                             (int) block.getSize() - 9));
    if (xml == nullptr)
        return { false, -1 };
    // The start is read as text and converted to 64 bits, because an int attribute would cut off
    // positions beyond the 32-bit range.
    return { xml->getBoolAttribute ("hasTake"), (juce::int64) xml->getStringAttribute ("takeStart").getLargeIntValue() };
}

// Asks the worker to load the instance's take file. Both fields are set under the session lock, so
// a pass that takes the lock cannot find the request with the previous start.
void requestReload (Host& host, TavloProcessor& p, std::int64_t start)
{
    const juce::ScopedLock sl (host.session().lock);
    TavloProcessor::TestAccess::slot (p).takeStart = start;
    TavloProcessor::TestAccess::slot (p).reloadPending = true;
}
} // namespace

// Follows one capture on two tracks from arming to the file on disk. Only the Lead is stopped, yet
// both takes must arrive: one track's stop is enough to disarm the session.
TEST (Worker, CollectsAfterGraceAnalysesWritesAndAligns)
{
    Host host;
    auto& lead = host.add (48000.0, 512);
    auto& dbl = host.add (48000.0, 512);
    const auto x = tone (48000);
    host.session().toggleCapture();
    lead.play (x, 4800);
    dbl.play (x, 4800);
    lead.stop();
    const auto disarmedAt = host.session().disarmTime.load();

    juce::uint32 seenAt = 0;
    ASSERT_TRUE (Host::waitUntil ([&] {
        if (! lead.proc->hasTake())
            return false;
        // Noted inside the poll, at the first check that finds the take. Polling can only notice
        // the take late, never early, so the measured delay is not shorter than the real one.
        seenAt = juce::Time::getMillisecondCounter();
        return true;
    }));
    EXPECT_GT (seenAt - disarmedAt, 300u) << "nothing is collected inside the grace time";
    ASSERT_TRUE (Host::waitUntil ([&] { return lead.proc->getStatus() == TavloProcessor::Ready
                                                && dbl.proc->getStatus() == TavloProcessor::Ready; }));

    // Held through all the checks below, so the worker cannot change a slot between two of them.
    const juce::ScopedLock sl (host.session().lock);
    for (auto* t : { &lead, &dbl })
    {
        auto& p = *t->proc;
        EXPECT_EQ (TavloProcessor::TestAccess::take (p), x);
        EXPECT_EQ (p.getTakeStart(), 4800);
        EXPECT_EQ (p.getTakeSampleRate(), 48000.0);
        EXPECT_TRUE (TavloProcessor::TestAccess::hasValidAnalysis (p));
        EXPECT_EQ (TavloProcessor::TestAccess::slot (p).analysis->hop, 480);
        // 48000 samples at a hop of 480 give 100 steps, plus the frame at sample 0: 101 frames.
        EXPECT_EQ (TavloProcessor::TestAccess::slot (p).analysis->numFrames, 48000 / 480 + 1);
        const auto precise = TavloProcessor::TestAccess::slot (p).precise;
        ASSERT_NE (precise, nullptr) << "a take is analysed for either method";
        EXPECT_TRUE (precise->valid);
        EXPECT_EQ (precise->hop, tvl::preciseHop (48000.0));
        // Once the take is collected the capture keeps neither its ring storage nor its buffer.
        EXPECT_EQ (TavloProcessor::TestAccess::capture (p).ringStorage(), nullptr);
        EXPECT_FALSE (TavloProcessor::TestAccess::capture (p).hasBuffer());

        double rate = 0;
        int channels = 0, bits = 0;
        bool isFloat = false;
        // Exact comparison is possible because the take is stored as 32-bit float. A 16 or 24-bit
        // file would round the samples.
        const auto onDisk = readWav (p.takeFile(), rate, channels, bits, isFloat);
        EXPECT_EQ (onDisk, x);
        EXPECT_EQ (rate, 48000.0);
        EXPECT_EQ (channels, 1);
        EXPECT_EQ (bits, 32);
        EXPECT_TRUE (isFloat);
    }
    EXPECT_EQ (lead.proc->getGuideLabel(), "guide");
    // A Double is labelled with the track name of the Lead it follows, while a Lead, which follows
    // nobody, shows the plain word.
    EXPECT_EQ (dbl.proc->getGuideLabel(), lead.proc->getTrackName());

    // No temporary file is left behind.
    EXPECT_EQ (lead.proc->takeFile().getParentDirectory().findChildFiles (juce::File::findFiles, false, "*temp*").size(), 0);
}

TEST (Worker, CollectionThresholdAndStatus)
{
    // A capture of exactly half a second is dropped; one sample more is a take.
    Host host;
    auto& shortTake = host.add (44100.0, 441);
    auto& longTake = host.add (44100.0, 441);
    auto& silent = host.add (44100.0, 441);
    // 44100 * 0.5 is 22050 samples. The short take has exactly that many and is dropped, the long
    // one has 22051 and is kept, so the comparison in the worker has to be a strict one.
    const int half = (int) (44100.0 * 0.5);
    host.session().toggleCapture();

    auto a = tone ((size_t) half), b = tone ((size_t) half + 1);
    shortTake.play (a, 0);
    longTake.play (b, 0);
    for (auto* t : { &shortTake, &longTake })
        t->stop();
    ASSERT_TRUE (host.waitForCollection());
    ASSERT_TRUE (Host::waitUntil ([&] { return longTake.proc->getStatus() == TavloProcessor::Ready; }));

    EXPECT_FALSE (shortTake.proc->hasTake());
    EXPECT_EQ (shortTake.proc->getStatus(), TavloProcessor::Idle);
    EXPECT_EQ (silent.proc->getStatus(), TavloProcessor::Idle) << "an armed instance that recorded nothing";
    EXPECT_TRUE (longTake.proc->hasTake());
    EXPECT_EQ (TavloProcessor::TestAccess::take (*longTake.proc).size(), (size_t) half + 1);

    // A later capture too short to use keeps the old take and goes back to Ready
    // when it is realigned.
    const auto oldTake = TavloProcessor::TestAccess::take (*longTake.proc);
    host.session().toggleCapture();
    longTake.play (a, 0);
    longTake.stop();
    // After this the dropped capture has been dealt with, but nothing has asked for a new
    // alignment yet, so the status checked below is still Analysing.
    ASSERT_TRUE (host.waitForCollection());
    EXPECT_EQ (TavloProcessor::TestAccess::take (*longTake.proc), oldTake);
    EXPECT_EQ (longTake.proc->getStatus(), TavloProcessor::Analysing);
    // Any change to an input of the alignment would do here: it requests the realignment that
    // brings the status back to Ready.
    longTake.proc->setParam ("tightness", 50.0f);
    ASSERT_TRUE (Host::waitUntil ([&] { return longTake.proc->getStatus() == TavloProcessor::Ready; }));
}

TEST (Worker, UnknownSampleRateFallsBackToFortyEightKilohertz)
{
    Host host;
    auto& t = host.add (48000.0, 512, 2, false);  // never prepared
    host.session().toggleCapture();
    // 30000 samples are 0.625 s at the fallback rate of 48000, safely over the half second below
    // which a capture is dropped.
    t.play (tone (30000), 0);
    t.stop();
    ASSERT_TRUE (host.waitForCollection());
    ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->hasTake(); }));
    EXPECT_EQ (t.proc->getTakeSampleRate(), 48000.0);
}

TEST (Worker, SilentCaptureKeepsThePreviousTakeAndItsFile)
{
    // CAPTURE arms every track: a pass meant for the doubles reaches the
    // Lead's track too, which plays nothing (or next to nothing) this time.
    struct Case
    {
        const char* what;
        float peak;
        bool kept;
    };
    const Case cases[] = {
        { "digital silence", 0.0f, true },
        { "a peak just under -60 dBFS", 0.000999f, true },
        { "a peak at -60 dBFS", 0.001f, false },
        { "a real take", 0.3f, false },
    };
    for (const auto& c : cases)
    {
        // Names the case in every failure message below, since all cases share the same checks.
        SCOPED_TRACE (c.what);
        Host host;
        auto& t = host.add();
        auto& p = *t.proc;
        const auto first = tone (30000);
        captureAll (host, { &t }, { first }, 0);
        ASSERT_TRUE (Host::waitUntil ([&] { return p.getStatus() == TavloProcessor::Ready; }));

        std::vector<float> second (30000);
        // The sine reaches only half the case's peak, so the single sample set below decides the
        // peak alone. That sample is negative, which means the level must be measured on absolute
        // values.
        for (size_t i = 0; i < second.size(); ++i)
            second[i] = 0.5f * c.peak * std::sin (0.05f * (float) i);
        second[15000] = -c.peak;
        // The second pass starts at 4800 instead of 0, so the start shows which of the two takes
        // the instance holds, besides the samples.
        captureAll (host, { &t }, { second }, 4800);
        ASSERT_TRUE (Host::waitUntil ([&] { return p.getStatus() == TavloProcessor::Ready; }));

        const auto& expected = c.kept ? first : second;
        EXPECT_EQ (TavloProcessor::TestAccess::take (p), expected);
        EXPECT_EQ (p.getTakeStart(), c.kept ? 0 : 4800);
        double rate = 0;
        int channels = 0, bits = 0;
        bool isFloat = false;
        // The file must agree with memory: a kept take must not have been overwritten by the
        // silence, and an accepted one must have replaced it.
        EXPECT_EQ (readWav (p.takeFile(), rate, channels, bits, isFloat), expected);
        EXPECT_EQ (p.getTakeNotes().capture, c.kept ? CaptureNote::silentKeptTake : CaptureNote::none);
    }

    // With no take before it, a silent capture leaves the instance empty, and says why.
    Host host;
    auto& t = host.add();
    captureAll (host, { &t }, { std::vector<float> (30000, 0.0f) }, 0);
    // The status of an empty instance is Idle before and after the capture, so the note is the one
    // change that can be waited for.
    ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->getTakeNotes().capture == CaptureNote::silentNoTake; }));
    EXPECT_FALSE (t.proc->hasTake());
    EXPECT_EQ (t.proc->getStatus(), TavloProcessor::Idle);
    EXPECT_FALSE (t.proc->takeFile().exists());
}

TEST (Worker, ReloadReadsTakeFile)
{
    Host host;
    auto& t = host.add();
    auto& p = *t.proc;
    const auto x = tone (30000);

    // A stereo file at another rate is read as its left channel at the file's rate.
    std::vector<float> right (x.size(), 0.9f);
    // The right channel is a constant 0.9, so reading the wrong channel or mixing the two would
    // show at once. The file's 44100 differs from the host's rate, so a take labelled with the
    // host's rate would show too.
    writeWav (p.takeFile(), { x, right }, 44100.0);
    requestReload (host, p, 12345);
    ASSERT_TRUE (Host::waitUntil ([&] { return p.getStatus() == TavloProcessor::Ready; }));
    {
        const juce::ScopedLock sl (host.session().lock);
        EXPECT_EQ (TavloProcessor::TestAccess::take (p), x);
        EXPECT_EQ (p.getTakeSampleRate(), 44100.0);
        EXPECT_EQ (p.getTakeStart(), 12345);
    }

    // The file is the take a saved project may name: it is left as it is.
    double rate = 0;
    int channels = 0, bits = 0;
    bool isFloat = false;
    EXPECT_EQ (readWav (p.takeFile(), rate, channels, bits, isFloat), x);
    // Two channels are still there. Had the worker written the loaded take back, the file would
    // now be mono, although its left channel would look the same.
    EXPECT_EQ (channels, 2);
}

TEST (Worker, ReloadWhileArmedStillReads)
{
    Host host;
    auto& t = host.add();
    auto& p = *t.proc;
    const auto x = tone (30000);
    writeWav (p.takeFile(), { x }, 48000.0);
    // Armed but never played, so no capture can supply the take: whatever the instance ends up
    // with came from the file.
    host.session().toggleCapture();
    requestReload (host, p, 0);
    ASSERT_TRUE (Host::waitUntil ([&] { return p.hasTake() && p.getStatus() == TavloProcessor::Ready; }));
    EXPECT_TRUE (host.session().armed.load());
}

TEST (Worker, UnreadableTakeFilesLoadNothing)
{
    struct Case
    {
        const char* what;
        std::function<void (const juce::File&)> make;
    };
    const Case cases[] = {
        { "missing", [] (const juce::File& f) { f.deleteFile(); } },
        { "not a wav", [] (const juce::File& f) { f.getParentDirectory().createDirectory(); f.replaceWithText ("RIFF but not really a wave file"); } },
        { "a directory", [] (const juce::File& f) { f.deleteFile(); f.createDirectory(); } },
        { "no rate", [] (const juce::File& f) {
              // A take of any length is a take now; a take without a rate is not.
              writeWav (f, { tone (48000) }, 48000.0);
              juce::MemoryBlock data;
              f.loadFileAsData (data);
              auto* bytes = static_cast<unsigned char*> (data.getData());
              const char tag[] = "fmt ";
              // Finds the format chunk by its tag instead of assuming an offset, since a writer
              // may put other chunks ahead of it. Four characters are searched for, without the
              // array's closing zero.
              const auto fmt = (size_t) (std::search (bytes, bytes + data.getSize(), tag, tag + 4) - bytes);
              const juce::uint32 rate = 0;
              // The sample rate lies 12 bytes after the start of the tag: 4 for the tag, 4 for the
              // chunk size, 2 for the format and 2 for the channel count. It is stored with the
              // low byte first.
              for (int i = 0; i < 4; ++i)
                  bytes[fmt + 12 + (size_t) i] = (unsigned char) (rate >> (8 * i));
              f.replaceWithData (data.getData(), data.getSize());
          } },
    };

    for (const auto& c : cases)
    {
        Host host;
        auto& t = host.add();
        auto& p = *t.proc;
        c.make (p.takeFile());
        const auto before = p.getStatus();
        requestReload (host, p, 0);
        // A load that fails changes no status that could be polled, so the test counts worker
        // passes before it looks.
        ASSERT_TRUE (host.waitForPasses (2));
        EXPECT_FALSE (p.hasTake()) << c.what;
        EXPECT_EQ (p.getStatus(), before) << c.what;
        // A failed load must also withdraw its pending mark, or the instance would go on waiting
        // for a take that never comes.
        EXPECT_FALSE (TavloProcessor::TestAccess::slot (p).takePending.load()) << c.what;
        // Recursive because one of the cases leaves a directory where the file belongs.
        p.takeFile().deleteRecursively();
    }
}

TEST (Worker, TruncatedTakeFileLoadsWhatIsThere)
{
    Host host;
    auto& t = host.add();
    auto& p = *t.proc;
    const auto x = tone (48000);
    writeWav (p.takeFile(), { x }, 48000.0);
    juce::MemoryBlock data;
    p.takeFile().loadFileAsData (data);
    // One mono float sample takes 4 bytes, so this removes the last 8000 samples and leaves 40000.
    data.setSize (data.getSize() - 4 * 8000);  // the header still claims 48000 samples
    p.takeFile().replaceWithData (data.getData(), data.getSize());

    requestReload (host, p, 0);
    ASSERT_TRUE (Host::waitUntil ([&] { return p.getStatus() == TavloProcessor::Ready; }));
    const juce::ScopedLock sl (host.session().lock);
    // What the file holds, give or take the header's worth of trailing silence.
    const auto take = TavloProcessor::TestAccess::take (p);
    // The bounds allow at most 64 samples beyond the 40000 that are left. A take of the 48000
    // samples the header names would fail here.
    ASSERT_GE (take.size(), 40000u);
    ASSERT_LE (take.size(), 40000u + 64u);
    EXPECT_TRUE (std::equal (take.begin(), take.begin() + 40000, x.begin()));
}

TEST (Worker, FailedWriteIsToldKeepsTheOldFileAndIsRetriedUntilItSucceeds)
{
    Host host;
    auto& t = host.add();
    auto& p = *t.proc;
    const auto old = tone (30000, 0.1f);
    captureAll (host, { &t }, { old }, 0);
    ASSERT_TRUE (Host::waitUntil ([&] { return p.getStatus() == TavloProcessor::Ready; }));
    EXPECT_EQ (savedTake (p), std::make_pair (true, (juce::int64) 0));

    // A file size limit makes the new, larger take fail halfway through its
    // write, as a full disk would (permissions would not stop root).
    struct rlimit saved {};
    getrlimit (RLIMIT_FSIZE, &saved);
    // The default action of SIGXFSZ ends the process. Ignored, it lets the oversized write return
    // an error, which is the case under test.
    auto oldHandler = signal (SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // The new take needs 40000 * 4 = 160000 bytes, so its write breaks off at 100000. The old
    // file, at 120000, is over the limit too but is left alone, since the limit applies to
    // writing. Only the soft limit is lowered, because an ordinary user could not raise a lowered
    // hard limit again.
    limited.rlim_cur = 100000;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &limited), 0);

    const auto fresh = tone (40000);
    captureAll (host, { &t }, { fresh }, 4800);
    // Everything is gathered into locals while the limit is in force and judged after it is
    // lifted. An ASSERT that returned early here would leave the whole process, later tests
    // included, unable to write larger files.
    const bool ready = Host::waitUntil ([&] { return p.getStatus() == TavloProcessor::Ready; });
    const auto notes = p.getTakeNotes();
    const auto stateWhileUnsaved = savedTake (p);
    double rate = 0;
    int channels = 0, bits = 0;
    bool isFloat = false;
    const auto fileWhileUnsaved = readWav (p.takeFile(), rate, channels, bits, isFloat);
    // Passes go on meanwhile, and their writes fail too.
    EXPECT_TRUE (host.waitForPasses (25));
    const auto notesLater = p.getTakeNotes();
    setrlimit (RLIMIT_FSIZE, &saved);
    signal (SIGXFSZ, oldHandler);
    ASSERT_TRUE (ready);

    EXPECT_EQ (TavloProcessor::TestAccess::take (p), fresh) << "the take plays from memory";
    EXPECT_EQ (notes.unsaved, tavlo::WriteFailure::incomplete);
    EXPECT_EQ (notesLater.unsaved, tavlo::WriteFailure::incomplete);
    EXPECT_EQ (fileWhileUnsaved, old) << "the safe copy on disk survives";
    EXPECT_EQ (stateWhileUnsaved, std::make_pair (true, (juce::int64) 0)) << "the state records the take its file holds";

    // The fault cleared, a later pass writes the take.
    ASSERT_TRUE (Host::waitUntil ([&] { return p.getTakeNotes().unsaved == tavlo::WriteFailure::none; }));
    EXPECT_EQ (readWav (p.takeFile(), rate, channels, bits, isFloat), fresh);
    // The recorded start moves from 0 to 4800 only now that the file holds the new take. A project
    // saved earlier would have named the old start, which matched the old file.
    EXPECT_EQ (savedTake (p), std::make_pair (true, (juce::int64) 4800));
    EXPECT_EQ (p.getStatus(), TavloProcessor::Ready);
}

TEST (Worker, RetiredRenderingsFreedAfterThreeSeconds)
{
    Host host;
    auto& t = host.add();
    auto& p = *t.proc;
    {
        const juce::ScopedLock sl (host.session().lock);
        // One rendering was retired 2.5 s ago and one 3.5 s ago, so with a limit of 3 s the first
        // pass frees just the second. The younger one stands first in the list, so a cleanup that
        // looked at the front alone would free nothing.
        TavloProcessor::TestAccess::slot (p).retiredRenderings.emplace_back (juce::Time::getMillisecondCounter() - 2500, std::make_unique<TavloProcessor::Rendered>());
        TavloProcessor::TestAccess::slot (p).retiredRenderings.emplace_back (juce::Time::getMillisecondCounter() - 3500, std::make_unique<TavloProcessor::Rendered>());
    }
    ASSERT_TRUE (host.waitForPasses (1));
    {
        const juce::ScopedLock sl (host.session().lock);
        EXPECT_EQ (TavloProcessor::TestAccess::slot (p).retiredRenderings.size(), 1u);
    }
    // The remaining rendering needs about another half second to pass the limit. The lock is taken
    // anew for each look, so the worker can get in between.
    ASSERT_TRUE (Host::waitUntil ([&] {
        const juce::ScopedLock sl (host.session().lock);
        return TavloProcessor::TestAccess::slot (p).retiredRenderings.empty();
    }));
}

TEST (Worker, UnusableTakesFolderStillAligns)
{
    // Where the Takes folder should be there is a plain file: nothing can be
    // written, yet the capture is analysed, aligned and played from memory.
    Host host;
    auto& lead = host.add();
    auto& dbl = host.add();
    const auto folder = host.takeFolder();
    // The folder has to go first, as a plain file cannot take the place of an existing directory.
    ASSERT_TRUE (folder.deleteRecursively());
    ASSERT_TRUE (folder.replaceWithText ("not a folder"));

    const auto guide = synthetic::sing (48000.0, 3.0, 21);
    captureAll (host, { &lead, &dbl }, { guide, synthetic::shiftTiming (guide, 48000.0, 50.0) }, 96000);
    ASSERT_TRUE (Host::waitUntil ([&] { return dbl.proc->getStatus() == TavloProcessor::Ready; }));
    EXPECT_TRUE (dbl.proc->hasTake());
    EXPECT_NE (TavloProcessor::TestAccess::rendered (*dbl.proc), nullptr);
    EXPECT_FALSE (dbl.proc->takeFile().existsAsFile());
    for (auto* t : { &lead, &dbl })
    {
        EXPECT_EQ (t->proc->getTakeNotes().unsaved, tavlo::WriteFailure::folder);
        EXPECT_FALSE (savedTake (*t->proc).first) << "no file holds a take: the state must not claim one";
    }

    // Once the folder can be made, the takes are written.
    ASSERT_TRUE (folder.deleteFile());
    for (auto* t : { &lead, &dbl })
    {
        ASSERT_TRUE (Host::waitUntil ([&] { return t->proc->getTakeNotes().unsaved == tavlo::WriteFailure::none; }));
        EXPECT_TRUE (t->proc->takeFile().existsAsFile());
        EXPECT_EQ (savedTake (*t->proc), std::make_pair (true, (juce::int64) 96000));
    }
}

TEST (Worker, RoleChangeDuringBusyLockIsNotLost)
{
    // Automation may change a role on the audio thread while a worker pass
    // holds the session lock: the change must not wait for the pass, and
    // everybody is still realigned afterwards.
    Host host;
    auto& lead = host.add();
    auto& dbl = host.add();
    const auto guide = synthetic::sing (48000.0, 2.0, 8);
    captureAll (host, { &lead, &dbl }, { guide, guide }, 0);
    ASSERT_TRUE (Host::waitUntil ([&] { return dbl.proc->getStatus() == TavloProcessor::Ready; }));
    ASSERT_EQ (dbl.proc->getGuideLabel(), lead.proc->getTrackName());

    std::atomic<bool> locked { false }, release { false };
    // Stands in for a long worker pass: the thread keeps the session lock until it is told to let
    // go.
    std::thread holder ([&] {
        const juce::ScopedLock sl (host.session().lock);
        locked = true;
        while (! release.load())
            std::this_thread::yield();
    });
    // Without this wait the role could change before the lock is taken, and the test would pass
    // without any contention.
    ASSERT_TRUE (Host::waitUntil ([&] { return locked.load(); }));

    auto change = std::async (std::launch::async, [&] { dbl.proc->setParam ("role", 0.0f); });
    // A change that blocks shows up as a timeout here and not as a hang.
    const bool returned = change.wait_for (std::chrono::seconds (10)) == std::future_status::ready;
    // The lock is released and the thread joined before the result is asserted. Returning earlier
    // would destroy a joinable thread, which ends the process, and the future's destructor would
    // wait for a change that could not finish.
    release = true;
    holder.join();
    ASSERT_TRUE (returned) << "the role change waited for the lock";

    // The second Lead has no guide: once realigned it says so.
    ASSERT_TRUE (Host::waitUntil ([&] { return dbl.proc->getGuideLabel() == "guide"; }));
}

//==============================================================================
// The pass computes without the session lock, on a pool. These drive passes
// by hand (the worker thread stopped) so the order of events is the test's.
namespace
{
using TA = TavloProcessor::TestAccess;

// A host with the worker thread stopped, and one synthetic take for each track. Track 0 has the
// guide and the others the same singing with shifted timing, by 30 ms for track 1, 40 for track 2
// and so on.
struct ManualPasses
{
    explicit ManualPasses (int tracks, double seconds)
    {
        for (int i = 0; i < tracks; ++i)
        {
            host.add();
            takes.push_back (i == 0 ? synthetic::sing (48000.0, seconds, 31)
                                    : synthetic::shiftTiming (synthetic::sing (48000.0, seconds, 31), 48000.0, 20.0 + 10.0 * i));
        }
        worker().stopThread (10000);
    }

    // Restarts the thread before the members are destroyed, so the host is torn down with its
    // worker running, as in the other tests.
    ~ManualPasses() { worker().startThread (juce::Thread::Priority::low); }

    tavlo::Worker& worker() { return host.session().worker(); }

    // Gives every track its take directly, without a capture, each 4800 samples (100 ms at 48 kHz)
    // after the one before. The tracks are indexed by the number of takes, so a test that removed
    // one must not call this again unless it added another.
    void plantAll()
    {
        for (size_t i = 0; i < takes.size(); ++i)
            TA::plantTake (*host.tracks[i]->proc, takes[i], 48000.0, 4800 * (std::int64_t) i);
    }

    // Runs one pass on another thread and calls `during` once it computes.
    void passWhile (const std::function<void()>& during)
    {
        // The pass has to compute long enough for the poll to catch it, which is why the callers
        // use takes of 20 seconds. If the wait fails, the future's destructor still waits for the
        // pass to end.
        auto pass = std::async (std::launch::async, [this] { worker().pass(); });
        ASSERT_TRUE (Host::waitUntil ([&] { return worker().isComputing(); }));
        during();
        pass.wait();
    }

    Host host;
    std::vector<std::vector<float>> takes;
};
} // namespace

TEST (WorkerPass, ParallelPassIsBitIdenticalToSerial)
{
    std::vector<std::vector<float>> renderings[2];
    for (int helpers : { 0, 2 })
    {
        ManualPasses s (4, 4.0);
        // With 0 helpers the pass computes serially, with 2 it shares the work. Each round builds
        // a new host, so nothing carries over from one to the other.
        s.worker().setHelpers (helpers);
        s.plantAll();
        s.worker().pass();
        for (auto& t : s.host.tracks)
        {
            ASSERT_EQ (t->proc->getStatus(), TavloProcessor::Ready);
            auto* r = TA::rendered (*t->proc);
            // A track without a rendering adds an empty vector, which keeps the indices of the two
            // rounds in step.
            renderings[helpers == 0 ? 0 : 1].push_back (r != nullptr ? r->samples : std::vector<float>());
        }
    }
    // Guards the comparison below: two sets of empty renderings would be equal as well.
    ASSERT_FALSE (renderings[0][1].empty()) << "the Doubles are rendered";
    EXPECT_EQ (renderings[0], renderings[1]);
}

TEST (WorkerPass, ChangeDuringAPassPublishesForTheSameTakeAndRealigns)
{
    // Each change lands while a pass realigns everybody. A result for the
    // instance's take is published even when its alignment inputs changed
    // meanwhile (one pass behind beats nothing under automation), and the
    // instance is aligned again; what leaves the alignment alone asks for
    // nothing more. A restore replaces the take: its result is dropped.
    enum class After { realigned, published, dropped };
    struct Case
    {
        const char* what;
        std::function<void (ManualPasses&, const juce::MemoryBlock&)> change;
        After after;
    };
    const auto param = [] (int track, const char* id, float value)
    {
        // Captures by value, because the returned function runs long after the arguments of this
        // call are gone.
        return [=] (ManualPasses& s, const juce::MemoryBlock&) { s.host.tracks[(size_t) track]->setParam (id, value); };
    };
    const Case cases[] = {
        { "tightness", param (1, "tightness", 40.0f), After::realigned },
        { "the method", param (1, "method", 0.0f), After::realigned },
        { "the pitch", param (1, "pitch", 80.0f), After::realigned },
        { "what the pitch follows", param (1, "pitch_follow", 1.0f), After::realigned },
        { "align", param (1, "align_on", 0.0f), After::realigned },
        { "group guide", param (1, "group_guide", 1.0f), After::realigned },
        { "a role elsewhere", param (2, "role", 2.0f), After::realigned },
        { "mix", param (1, "mix", 30.0f), After::published },
        { "output", param (1, "output", -6.0f), After::published },
        { "compare", param (1, "compare", 1.0f), After::published },
        { "gain match", param (1, "gain_match", 1.0f), After::published },
        { "a restore", [] (ManualPasses& s, const juce::MemoryBlock& state) {
              s.host.tracks[1]->proc->setStateInformation (state.getData(), (int) state.getSize()); }, After::dropped },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        ManualPasses s (3, 20.0);
        auto& dbl = *s.host.tracks[1]->proc;
        s.plantAll();
        s.worker().pass();
        const auto* first = TA::rendered (dbl);
        ASSERT_NE (first, nullptr);
        juce::MemoryBlock state;
        dbl.getStateInformation (state);

        // Planting the takes again gives the next pass work to do, while the earlier rendering
        // stays in place until that pass publishes. A changed address therefore means a published
        // result.
        s.plantAll();
        s.passWhile ([&] { c.change (s, state); });
        const auto* during = TA::rendered (dbl);
        if (c.after == After::dropped)
        {
            EXPECT_EQ (during, first) << "a result for a take no longer the instance's was published";
            EXPECT_TRUE (TA::slot (dbl).reloadPending.load());
        }
        else
        {
            EXPECT_NE (during, first) << "the pass's result was held back";
            EXPECT_EQ (dbl.getStatus(), TavloProcessor::Ready);
            // Separates the two published outcomes: a change to an alignment input leaves a new
            // request behind, and a change to the mix or output does not.
            EXPECT_EQ (TA::slot (dbl).realignPending.load(), c.after == After::realigned);
        }

        // In the published cases the rendering's address must survive both passes, which shows
        // that neither of them rendered again.
        s.worker().pass();
        s.worker().pass();
        EXPECT_EQ (dbl.getStatus(), TavloProcessor::Ready);
        if (c.after == After::published)
            EXPECT_EQ (TA::rendered (dbl), during) << "nothing the alignment uses changed";
        else
            EXPECT_NE (TA::rendered (dbl), during) << "realigned after the change";
    }
}

namespace
{
// The Double's rendering plays on the Lead's timing where it covers the
// timeline, in each of three stretches of 1.5 s; its take was placed 100 ms
// late against the Lead's and sung up to 30 ms early or late besides.
void expectOnTheLead (ManualPasses& s, const TavloProcessor::Rendered& r)
{
    // The Double's take was planted at 4800 and the Lead's at 0, so sample n of the rendering, and
    // of the take as sung, sounds together with sample 4800 + n of the Lead.
    ASSERT_EQ (r.startSample, 4800);
    const auto& lead = s.takes[0];
    const auto& sung = s.takes[1];
    const size_t stretch = 72000;
    // The last stretch ends where the rendering or the Lead ends, whichever comes first. With 4 s
    // takes the Lead allows 192000 - 4800 = 187200 samples, so the stretch starts at 115200 at the
    // latest. Takes much shorter than this would make the unsigned subtraction wrap or the
    // stretches run past the end.
    for (const size_t at : { (size_t) 0, (size_t) 60000, std::min (r.samples.size(), lead.size() - 4800) - stretch })
    {
        SCOPED_TRACE ("from " + std::to_string (at) + " into the rendering");
        const auto leadThere = lead.data() + 4800 + at;
        // First shows that there was something to correct: 100 ms late, less at most 30 ms of
        // early singing, leaves about 70, well above 40.
        EXPECT_GT (lag::lateByMs (leadThere, sung.data() + at, stretch, 48000.0), 40.0) << "as sung";
        EXPECT_LE (std::abs (lag::lateByMs (leadThere, r.samples.data() + at, stretch, 48000.0)), 5.0) << "as played";
    }
}
} // namespace

TEST (WorkerPass, EachMethodFollowsTheGuideAndAChangeRealigns)
{
    // The precise method matches only with the precise analyses of take and
    // guide: without them the Double would be left unaligned, waiting.
    ManualPasses s (2, 4.0);
    auto& dbl = *s.host.tracks[1]->proc;
    s.plantAll();
    s.worker().pass();
    ASSERT_EQ (dbl.values().method(), tvl::Method::precise);
    EXPECT_EQ (dbl.getGuideState(), GuideState::following);
    const auto* previous = TA::rendered (dbl);
    ASSERT_NE (previous, nullptr);

    // Classic comes first because the instance starts on precise, so each round is a real change
    // of method and must request a realignment.
    for (const auto method : { tvl::Method::classic, tvl::Method::precise })
    {
        SCOPED_TRACE ((int) method);
        dbl.setParam ("method", (float) method);
        EXPECT_TRUE (TA::slot (dbl).realignPending.load());
        s.worker().pass();
        EXPECT_EQ (dbl.getStatus(), TavloProcessor::Ready);
        EXPECT_EQ (dbl.getGuideState(), GuideState::following);
        EXPECT_NE (TA::rendered (dbl), nullptr);
        EXPECT_NE (TA::rendered (dbl), previous) << "the method change replaced the rendering";
        previous = TA::rendered (dbl);
        // The checks above do not stop the test, so a missing rendering can reach this line.
        if (previous != nullptr)
            expectOnTheLead (s, *previous);
    }
}

TEST (WorkerPass, MessageThreadNeverWaitsForThePass)
{
    // Each call returns while the pass it raced is still computing.
    ManualPasses s (3, 20.0);
    juce::MemoryBlock state;
    s.host.tracks[1]->proc->getStateInformation (state);
    // The second call undoes the first, so there are again as many tracks as takes when the next
    // round plants them. Capture is toggled twice for the same reason, to leave the session
    // disarmed.
    const std::function<void()> calls[] = {
        [&] { s.host.add(); },
        [&] { s.host.remove (*s.host.tracks.back()); },
        [&] { s.host.tracks[1]->proc->setStateInformation (state.getData(), (int) state.getSize()); },
        [&] { s.host.session().toggleCapture(); s.host.session().toggleCapture(); },
        [&] { s.host.session().withInstances ([] (const juce::Array<TavloProcessor*>& all) {
                  for (auto* p : all) p->setParam ("align_on", 0.0f); }); },
    };
    int i = 0;
    for (const auto& call : calls)
    {
        SCOPED_TRACE (i++);
        s.plantAll();
        s.passWhile ([&] {
            call();
            // Checked on the calling thread straight after the call. Had the call waited for the
            // pass, the computation would be over by now.
            EXPECT_TRUE (s.worker().isComputing()) << "the call waited for the pass";
        });
    }
}

TEST (WorkerPass, InstanceRemovedWhileItsTakeRenders)
{
    ManualPasses s (3, 20.0);
    s.plantAll();
    // The instance goes away while its own result is being computed, so the pass must find out
    // before publishing that it no longer has a receiver.
    s.passWhile ([&] { s.host.remove (*s.host.tracks[1]); });
    s.worker().pass();
    // After the removal, index 1 is the track that was third.
    EXPECT_EQ (s.host.tracks[1]->proc->getStatus(), TavloProcessor::Ready) << "the others are still published";
    EXPECT_NE (TA::rendered (*s.host.tracks[1]->proc), nullptr);
}
