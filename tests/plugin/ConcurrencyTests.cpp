// Several instances, each with its own audio thread, capturing while the
// worker runs and the message thread arms, saves and automates. Meant to be
// run under ThreadSanitizer as well as in the normal build.

#include "OfflineHost.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <thread>

using offline::Host;
using offline::Track;

namespace
{
// Drives one track's audio thread: the transport plays through `x` in blocks
// from `start` while `rolling` is set; like one host transport, it stops for
// every track only once all of them have played the last block, and then
// keeps sending stopped blocks.
struct AudioThread
{
    AudioThread (Track& t, const std::vector<float>& x, std::int64_t start, std::atomic<int>& doneCount, int numTracks)
        : track (t), input (x), startPos (start), done (doneCount), total (numTracks), thread ([this] { run(); })
    {
    }

    ~AudioThread()
    {
        quit = true;
        thread.join();
    }

    void run()
    {
        std::vector<float> silence ((size_t) track.blockSize, 0.0f);
        std::int64_t pos = 0;
        while (! quit.load())
        {
            const bool play = rolling.load() && pos + track.blockSize <= (std::int64_t) input.size();
            if (! play && rolling.load() && ! finished.load())
            {
                finished = true;
                done.fetch_add (1);
            }
            if (! play && rolling.load() && done.load() < total)
            {
                std::this_thread::yield();  // the others are still playing the section
                continue;
            }
            track.head.playing = play;
            track.head.samples = startPos + pos;
            const float* src = play ? input.data() + pos : silence.data();
            track.block (src, src, track.blockSize);
            if (play)
                pos += track.blockSize;
            std::this_thread::yield();
        }
    }

    Track& track;
    const std::vector<float>& input;
    std::int64_t startPos;
    std::atomic<int>& done;
    int total;
    std::atomic<bool> rolling { false }, finished { false }, quit { false };
    std::thread thread;
};
} // namespace

TEST (Concurrency, InstancesCaptureOnTheirOwnAudioThreads)
{
    Host host;
    std::vector<Track*> tracks;
    for (int i = 0; i < 4; ++i)
        tracks.push_back (&host.add (48000.0, 256, i % 2 == 0 ? 2 : 1));

    const auto x = synthetic::sing (48000.0, 1.5, 7);
    std::atomic<int> doneCount { 0 };
    std::vector<std::unique_ptr<AudioThread>> threads;
    for (auto* t : tracks)
        threads.push_back (std::make_unique<AudioThread> (*t, x, 48000, doneCount, (int) tracks.size()));

    auto& s = host.session();

    // Arm and disarm a few times while the audio threads run stopped blocks:
    // the buffers change hands under their feet.
    for (int i = 0; i < 6; ++i)
        s.toggleCapture();
    ASSERT_FALSE (s.armed.load());
    s.toggleCapture();
    ASSERT_TRUE (s.armed.load());

    for (auto& th : threads)
        th->rolling = true;

    // Meanwhile the message thread saves, automates and reads what the editor reads.
    juce::MemoryBlock state;
    for (int i = 0; i < 50; ++i)
    {
        for (auto* t : tracks)
        {
            t->proc->getStateInformation (state);
            (void) t->proc->getGuideLabel();
            (void) t->proc->hasTake();
            (void) t->proc->getStatus();
        }
        tracks[1]->proc->setParam ("tightness", (float) (i % 100));
        std::this_thread::sleep_for (std::chrono::milliseconds (2));
    }

    ASSERT_TRUE (Host::waitUntil ([&] {
        for (auto& th : threads)
            if (! th->finished.load())
                return false;
        return true;
    }));
    // A thread marks itself finished just before its first stopped block, so
    // the disarm may still be a block away.
    EXPECT_TRUE (Host::waitUntil ([&] { return ! s.armed.load(); })) << "the first audio thread to see the stop disarms";

    ASSERT_TRUE (Host::waitUntil ([&] {
        for (auto* t : tracks)
            if (t->proc->getStatus() != TavloProcessor::Ready)
                return false;
        return true;
    }));

    // Keep playing over the renderings while the host saves and the tightness moves.
    for (auto& th : threads)
        th->rolling = false;
    for (int i = 0; i < 20; ++i)
    {
        tracks[2]->proc->setParam ("tightness", 50.0f + (float) i);
        tracks[3]->proc->getStateInformation (state);
        std::this_thread::sleep_for (std::chrono::milliseconds (5));
    }
    threads.clear();

    const juce::ScopedLock sl (s.lock);
    const auto expectedLength = (x.size() / 256) * 256;
    for (auto* t : tracks)
    {
        const auto take = TavloProcessor::TestAccess::take (*t->proc);
        EXPECT_EQ (take.size(), expectedLength);
        EXPECT_EQ (t->proc->getTakeStart(), 48000);
        EXPECT_TRUE (std::equal (take.begin(), take.end(), x.begin()));
    }
}

TEST (Concurrency, InstancesComeAndGoWhileWorkerRuns)
{
    Host host;
    auto& lead = host.add();
    const auto x = synthetic::sing (48000.0, 1.0, 3);
    host.session().toggleCapture();
    lead.play (x, 0);
    lead.stop();

    // Create and destroy instances while the worker collects and aligns.
    for (int i = 0; i < 12; ++i)
    {
        auto& t = host.add();
        if (i % 3 == 0)
            host.remove (t);
        std::this_thread::sleep_for (std::chrono::milliseconds (40));
    }
    ASSERT_TRUE (Host::waitUntil ([&] { return lead.proc->getStatus() == TavloProcessor::Ready; }));
}
