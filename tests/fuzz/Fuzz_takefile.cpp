// Fuzzes the take file decoder with arbitrary bytes: a take file on disk is
// outside our control (a crash, a copy from another machine, a hand edit).
// Whatever the bytes, the decoder must either refuse them or return a take
// of a sane size at a usable rate.

#include "FuzzSupport.h"
#include "plugin/TakeStore.h"

#include <cmath>
#include <cstdint>

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    fuzzsupport::makeTakeFolder();
    std::atexit (fuzzsupport::removeTakeFolder);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    std::vector<float> samples;
    double rate = 0.0;
    const bool ok = tavlo::TakeStore::readTake (std::make_unique<juce::MemoryInputStream> (data, size, false),
                                              samples, rate);
    if (ok)
    {
        // Never more samples than the bytes could hold: a header alone must not
        // make us allocate for audio that is not there.
        if (! (rate > 0.0) || ! std::isfinite (rate) || samples.size() > size)
            std::abort();
    }
    return 0;
}
