#pragma once

// A guide's copies at the other rates its takes bring, for tavlo-align and
// the desktop app alike: each converted (with its analyses) once, when the
// first take at that rate asks, by whichever thread asks first; the others
// wait for it. Any thread.

#include "engine/Resampling.h"
#include "engine/TakeAlignment.h"

#include <memory>
#include <mutex>
#include <vector>

namespace align
{
class GuideRates
{
public:
    // `own` at `rate`: itself at its own rate, else its converted copy, with
    // the precise analysis when `withPrecise` and its pitch track when
    // `withPitch` (made once per rate for every take at it).
    tvl::TakeView at (const tvl::TakeView& own, double rate, bool withPrecise, bool withPitch)
    {
        if (tvl::sameRate (rate, own.sampleRate))
            return own;
        Converted* entry = nullptr;
        {
            const std::lock_guard<std::mutex> lock (mutex);
            for (auto& c : converted)
                if (tvl::sameRate (c->rate, rate))
                    entry = c.get();
            if (entry == nullptr)
            {
                converted.push_back (std::make_unique<Converted>());
                entry = converted.back().get();
                entry->rate = rate;
            }
        }
        std::call_once (entry->once, [&] {
            entry->guide = tvl::convertGuide (own, rate, withPrecise);
            if (withPitch)
                entry->guide.pitch = tvl::analysePitch (entry->guide.samples, rate);
        });
        return entry->guide.view();
    }

private:
    struct Converted
    {
        double rate = 0.0;
        std::once_flag once;
        tvl::GuideAtRate guide;
    };
    std::mutex mutex;
    std::vector<std::unique_ptr<Converted>> converted;
};
} // namespace align
