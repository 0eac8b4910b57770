// A capture on its way to disk: a writer that falls behind, a process killed
// mid-capture, and an hour-long take.

#include "OfflineHost.h"
#include "CaptureSignal.h"
#include "Lag.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstring>

using offline::Host;
using offline::Track;
using Access = TavloProcessor::TestAccess;

namespace
{
// Never exactly zero, so a lost block's zeros stand out.
float level (std::int64_t i)
{
    return 0.2f + 0.1f * std::sin (0.01f * (float) (i % 100000));
}

void playFrom (Track& t, std::int64_t from, std::int64_t count, std::int64_t position)
{
    std::vector<float> block ((size_t) t.blockSize);
    t.head.playing = true;
    for (std::int64_t done = 0; done < count; done += t.blockSize)
    {
        for (int i = 0; i < t.blockSize; ++i)
            block[(size_t) i] = level (from + done + i);
        t.head.samples = position + from + done;
        t.block (block.data(), block.data(), t.blockSize);
    }
}

// Where a WAV file's data chunk starts (its first sample), or -1.
long dataStartOf (const juce::File& file)
{
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes) || bytes.getSize() < 12)
        return -1;
    const auto* b = static_cast<const unsigned char*> (bytes.getData());
    for (size_t pos = 12; pos + 8 <= bytes.getSize();)
    {
        const auto size = (size_t) b[pos + 4] | ((size_t) b[pos + 5] << 8) | ((size_t) b[pos + 6] << 16) | ((size_t) b[pos + 7] << 24);
        if (std::memcmp (b + pos, "data", 4) == 0)
            return (long) pos + 8;
        pos += 8 + size + (size & 1);
    }
    return -1;
}

juce::int64 samplesInFile (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (file), true));
    return reader != nullptr ? reader->lengthInSamples : -1;
}
} // namespace

TEST (CaptureDisk, StalledWriterCostsACountedPlacedGapNeverAStall)
{
    Host host;
    auto& t = host.add (48000.0, 512);
    auto& p = *t.proc;
    auto& writer = Access::captureWriter (p);
    const std::int64_t start = 48000;
    host.session().toggleCapture();

    playFrom (t, 0, 512 * 200, start);

    // The disk stalls for twice what the ring holds; the audio thread goes on.
    writer.holdForTests (true);
    t.paceCapture = false;
    playFrom (t, 512 * 200, 512 * 750, start);
    const auto lost = Access::capture (p).lostSamples();
    writer.holdForTests (false);
    t.paceCapture = true;
    playFrom (t, 512 * 950, 512 * 200, start);
    t.stop();

    const std::int64_t total = 512 * 1150;
    EXPECT_GT (lost, 48000 * 3);
    EXPECT_EQ (lost % 512, 0) << "whole blocks";

    ASSERT_TRUE (host.waitForCollection());
    ASSERT_TRUE (Host::waitUntil ([&] { return p.getStatus() == TavloProcessor::Ready; }));
    const auto take = Access::take (p);
    ASSERT_EQ ((std::int64_t) take.size(), total) << "the rest stays in place";
    EXPECT_EQ (p.getTakeStart(), start);

    // Everything is there but one run of zeros, as long as the loss, that
    // ends where the stall ended.
    std::int64_t firstZero = -1;
    for (std::int64_t i = 0; i < total && firstZero < 0; ++i)
        if (take[(size_t) i] != level (i))
            firstZero = i;
    ASSERT_GE (firstZero, 512 * 200);
    EXPECT_EQ (firstZero + lost, 512 * 950);
    for (std::int64_t i = 0; i < total; ++i)
    {
        const bool inGap = i >= firstZero && i < firstZero + lost;
        ASSERT_EQ (take[(size_t) i], inGap ? 0.0f : level (i)) << "sample " << i;
    }

    const auto notes = p.getTakeNotes();
    EXPECT_EQ (notes.capture, CaptureNote::lostAudio);
    EXPECT_NEAR (notes.lostSeconds, (float) lost / 48000.0f, 1e-3f);
}

TEST (CaptureDisk, KilledMidCaptureIsRecoveredAtTheNextStart)
{
    const auto folder = juce::File::createTempFile ("tavlo-crash");
    ASSERT_TRUE (folder.createDirectory());

    juce::ChildProcess child;
    ASSERT_TRUE (child.start (juce::StringArray { TAVLO_CAPTURE_CHILD, folder.getFullPathName() }, juce::ChildProcess::wantStdOut));

    // The child's saved state, then its progress, line by line.
    juce::String output, state;
    std::int64_t played = 0;
    const auto until = juce::Time::getMillisecondCounter() + 60000;
    while (played < 5 * 48000 && juce::Time::getMillisecondCounter() < until)
    {
        // A byte at a time: the pipe is read with fread, which waits to fill what it is given.
        char buffer[1];
        const int n = child.readProcessOutput (buffer, 1);
        if (n <= 0)
            break;
        output += juce::String::fromUTF8 (buffer, n);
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
    ASSERT_GE (played, 5 * 48000) << "the child did not capture";

    // Whatever was played half a second ago is on disk; then the host dies.
    juce::Thread::sleep (500);
    ASSERT_TRUE (child.kill());
    child.waitForProcessToFinish (5000);

    // What the kill left: the capture file, its header current as of the
    // writer's last drain. The kill may land anywhere; make sure the file
    // also holds what a kill between writing samples and updating the header
    // leaves (whole samples the header does not count), and what one in the
    // middle of a write leaves (a torn last sample).
    juce::MemoryBlock restored;
    ASSERT_TRUE (restored.fromBase64Encoding (state));
    const auto uuid = juce::AudioProcessor::getXmlFromBinary (restored.getData(), (int) restored.getSize())->getStringAttribute ("uuid");
    const auto leftovers = tavlo::CaptureFile::leftoversOf (folder, uuid);
    ASSERT_EQ (leftovers.size(), 1);
    const auto capture = leftovers[0];
    const long dataStart = dataStartOf (capture);
    ASSERT_GT (dataStart, 0);
    const auto headerFrames = samplesInFile (capture);
    std::int64_t wholeSamples = (capture.getSize() - dataStart) / 4;
    ASSERT_GE (wholeSamples, played - 4 * 48000) << "at most the ring's four seconds are lost";
    ASSERT_LE (headerFrames, wholeSamples);
    {
        juce::FileOutputStream out (capture);   // at the end, leaving the header as it was
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (out.setPosition (dataStart + wholeSamples * 4));   // a sample the kill tore, if any, goes
        ASSERT_TRUE (out.truncate().wasOk());
        for (int i = 0; i < 3 * capturesignal::kBlock; ++i)
            out.writeFloat (capturesignal::at (capturesignal::kStart + wholeSamples + i));
        wholeSamples += 3 * capturesignal::kBlock;
        out.writeShort (0x3f80);   // and half of the next one
    }
    ASSERT_LT (samplesInFile (capture), wholeSamples) << "the header is stale";

    // The next start: the project reopens the instance, which finds its capture.
    Host host { folder };
    auto& t = host.add (48000.0, capturesignal::kBlock);
    auto& p = *t.proc;
    p.setStateInformation (restored.getData(), (int) restored.getSize());

    ASSERT_TRUE (Host::waitUntil ([&] { return p.getTakeNotes().capture == CaptureNote::recovered
                                                && p.getStatus() == TavloProcessor::Ready; }));
    EXPECT_EQ (p.getTakeStart(), capturesignal::kStart);
    const auto take = Access::take (p);
    EXPECT_EQ ((std::int64_t) take.size(), wholeSamples) << "every whole sample in the file, " << headerFrames
                                                         << " of them counted by its header";
    for (size_t i = 0; i < take.size(); ++i)
        ASSERT_EQ (take[i], capturesignal::at (capturesignal::kStart + (std::int64_t) i)) << "sample " << i;

    // It is the take file now, and the project records it.
    EXPECT_EQ (samplesInFile (p.takeFile()), (juce::int64) take.size());
    juce::Array<juce::File> left;
    folder.findChildFiles (left, juce::File::findFiles, false, ".*capture*");
    EXPECT_TRUE (left.isEmpty());
    juce::MemoryBlock saved;
    p.getStateInformation (saved);
    const auto xml = juce::AudioProcessor::getXmlFromBinary (saved.getData(), (int) saved.getSize());
    ASSERT_NE (xml, nullptr);
    EXPECT_TRUE (xml->getBoolAttribute ("hasTake"));
    EXPECT_EQ (xml->getStringAttribute ("takeStart").getLargeIntValue(), capturesignal::kStart);

    // Once only: a later restore has nothing left to recover.
    p.setStateInformation (saved.getData(), (int) saved.getSize());
    ASSERT_TRUE (Host::waitUntil ([&] { return p.getStatus() == TavloProcessor::Ready; }));
    EXPECT_EQ (Access::take (p).size(), take.size());
}

TEST (CaptureDisk, AnHourLongCaptureIsAlignedWithItsExactLengthAndPlace)
{
    // Two tracks sing a phrase once a minute for an hour, the Double 40 ms
    // late; big blocks keep the run short. About 1.4 GB of take files, in
    // the test's own folder, removed with it.
    constexpr double rate = 48000.0;
    constexpr int blockSize = 16384;
    constexpr std::int64_t hour = 60 * 60 * 48000;
    constexpr std::int64_t start = 10 * 48000;
    constexpr std::int64_t every = 60 * 48000;
    constexpr std::int64_t lateBy = 1920;

    Host host;
    auto& lead = host.add (rate, blockSize);
    auto& dbl = host.add (rate, blockSize);
    const auto phrase = synthetic::sing (rate, 4.0, 7);
    const auto sample = [&] (std::int64_t i, std::int64_t delay) {
        const auto within = (i - delay) % every;
        return i >= delay && within < (std::int64_t) phrase.size() ? phrase[(size_t) within] : 0.0f;
    };

    host.session().toggleCapture();
    std::vector<float> a ((size_t) blockSize), b ((size_t) blockSize);
    lead.head.playing = dbl.head.playing = true;
    for (std::int64_t done = 0; done < hour; done += blockSize)
    {
        for (int i = 0; i < blockSize; ++i)
        {
            a[(size_t) i] = sample (done + i, 0);
            b[(size_t) i] = sample (done + i, lateBy);
        }
        lead.head.samples = dbl.head.samples = start + done;
        lead.block (a.data(), a.data(), blockSize);
        dbl.block (b.data(), b.data(), blockSize);
    }
    lead.stop();
    dbl.stop();
    const std::int64_t captured = (hour + blockSize - 1) / blockSize * blockSize;

    // One pass takes both hours in, analyses and aligns them: longer than the host's usual wait.
    ASSERT_TRUE (Host::waitUntil ([&] { return lead.proc->getStatus() == TavloProcessor::Ready
                                                && dbl.proc->getStatus() == TavloProcessor::Ready; },
                                  std::chrono::minutes (20)));

    for (auto* t : { &lead, &dbl })
    {
        EXPECT_EQ (samplesInFile (t->proc->takeFile()), captured);
        EXPECT_EQ (t->proc->getTakeStart(), start);
        EXPECT_EQ (t->proc->getTakeNotes().capture, CaptureNote::none);
    }

    // The phrase sits where it was sung, in the first, a middle and the last minute.
    {
        const juce::ScopedLock sl (host.session().lock);
        const auto& take = Access::slot (*dbl.proc).take->samples;
        for (const std::int64_t minute : { 0, 30, 59 })
            for (std::int64_t i = 0; i < (std::int64_t) phrase.size(); i += 97)
                ASSERT_EQ (take[(size_t) (minute * every + lateBy + i)], phrase[(size_t) i]) << minute << " min, sample " << i;
    }

    // The Double follows the Lead, and its rendering covers the whole hour in place.
    EXPECT_EQ (dbl.proc->getGuideState(), GuideState::following);
    const auto* rendered = Access::rendered (*dbl.proc);
    ASSERT_NE (rendered, nullptr);
    EXPECT_EQ (rendered->startSample, start);
    EXPECT_EQ ((std::int64_t) rendered->samples.size(), captured);

    // And it is aligned: the Double's phrase, 40 ms late as sung, plays on the
    // Lead's in the first, a middle and the last minute.
    for (const std::int64_t minute : { 0, 30, 59 })
    {
        SCOPED_TRACE (std::to_string (minute) + " min");
        const auto from = minute * every;
        const auto n = phrase.size() + 24000;
        std::vector<float> leadSung (n), doubleSung (n);
        for (size_t i = 0; i < n; ++i)
        {
            leadSung[i] = sample (from + (std::int64_t) i, 0);
            doubleSung[i] = sample (from + (std::int64_t) i, lateBy);
        }
        ASSERT_EQ (lag::lateByMs (leadSung, doubleSung, rate), 40.0) << "as sung";
        const std::vector<float> played (rendered->samples.begin() + (long) from, rendered->samples.begin() + (long) (from + (std::int64_t) n));
        EXPECT_LE (std::abs (lag::lateByMs (leadSung, played, rate)), 3.0) << "as played";
    }
}

TEST (CaptureDisk, LeftoverCapturesFollowTheRulesOfACapture)
{
    // Capture files found at a restore, oldest first, each a second long at
    // one level; the take file (if any) written between them. What becomes
    // the take, and which files remain.
    struct Case
    {
        const char* what;
        std::vector<float> leftovers;
        int takeFileAfter;     // how many leftovers are older than the take file (-1: no take file)
        float expectedTake;    // 0: no take recovered
    };
    const Case cases[] = {
        { "the newest of two, the older removed", { 0.1f, 0.3f }, -1, 0.3f },
        { "a silent one is removed", { 0.0f }, -1, 0.0f },
        { "one older than the take file is superseded", { 0.3f }, 1, 0.0f },
        { "one newer than the take file wins", { 0.3f }, 0, 0.3f },
    };

    for (const auto& c : cases)
    {
        Host host;
        auto& t = host.add();
        auto& p = *t.proc;
        const auto now = juce::Time::getCurrentTime();
        for (size_t i = 0; i < c.leftovers.size(); ++i)
        {
            if ((int) i == c.takeFileAfter)
            {
                ASSERT_EQ (tavlo::TakeStore::write (p.takeFile(), std::vector<float> (48000, 0.2f), 48000.0), tavlo::WriteFailure::none);
                p.takeFile().setLastModificationTime (now - juce::RelativeTime::minutes (10.5 - (double) i));
            }
            const auto file = tavlo::CaptureFile::newFileFor (host.takeFolder(), p.getUuid());
            tavlo::CaptureFile f;
            ASSERT_EQ (f.create (file, 48000.0, 4800), tavlo::WriteFailure::none);
            const std::vector<float> samples (48000, c.leftovers[i]);
            ASSERT_TRUE (f.write (0, samples.data(), (std::int64_t) samples.size()));
            f.close();
            file.setLastModificationTime (now - juce::RelativeTime::minutes (10.0 - (double) i));
        }
        if (c.takeFileAfter == (int) c.leftovers.size())
            ASSERT_EQ (tavlo::TakeStore::write (p.takeFile(), std::vector<float> (48000, 0.2f), 48000.0), tavlo::WriteFailure::none);

        juce::MemoryBlock state;
        p.getStateInformation (state);
        p.setStateInformation (state.getData(), (int) state.getSize());
        ASSERT_TRUE (host.waitForPasses (3)) << c.what;

        if (c.expectedTake > 0.0f)
        {
            ASSERT_TRUE (p.hasTake()) << c.what;
            EXPECT_EQ (Access::take (p), std::vector<float> (48000, c.expectedTake)) << c.what;
            EXPECT_EQ (p.getTakeStart(), 4800) << c.what;
            EXPECT_EQ (p.getTakeNotes().capture, CaptureNote::recovered) << c.what;
        }
        else
        {
            EXPECT_FALSE (p.hasTake()) << c.what;
            EXPECT_NE (p.getTakeNotes().capture, CaptureNote::recovered) << c.what;
        }
        EXPECT_TRUE (tavlo::CaptureFile::leftoversOf (host.takeFolder(), p.getUuid()).isEmpty()) << c.what;
    }
}
