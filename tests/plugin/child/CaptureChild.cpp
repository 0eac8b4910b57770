// The process the crash test kills: one instance in the offline host, on the
// take folder it is given, captures a known signal until it is killed. It
// prints the instance's saved state first, then how much it has played.

#include "OfflineHost.h"
#include "CaptureSignal.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc < 2)
        return 2;
    juce::ScopedJuceInitialiser_GUI juce;

    offline::Host host { juce::File (juce::String (argv[1])) };
    auto& t = host.add (48000.0, capturesignal::kBlock);

    juce::MemoryBlock state;
    t.proc->getStateInformation (state);
    std::printf ("STATE %s\n", state.toBase64Encoding().toRawUTF8());
    std::fflush (stdout);

    host.session().toggleCapture();
    t.head.playing = true;
    std::vector<float> block ((size_t) capturesignal::kBlock);
    for (std::int64_t played = 0;; played += capturesignal::kBlock)
    {
        const auto position = capturesignal::kStart + played;
        for (int i = 0; i < capturesignal::kBlock; ++i)
            block[(size_t) i] = capturesignal::at (position + i);
        t.head.samples = position;
        t.block (block.data(), block.data(), capturesignal::kBlock);

        // Ten times real time: the writer drains as it would in a host.
        if (played % 4800 == 0)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        if (played % 48000 == 0)
        {
            std::printf ("PLAYED %lld\n", (long long) played);
            std::fflush (stdout);
        }
    }
}
