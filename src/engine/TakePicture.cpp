/*
 * Reduces a take of any length to a fixed number of columns for drawing. One pass over the columns
 * takes envelope peaks from the take, the rendering and the guide, and reads the timing and pitch
 * moves from their maps. Absent inputs leave zeros, except that a missing rendering is drawn as
 * the take itself.
 */
#include "engine/TakePicture.h"

#include <algorithm>
#include <cmath>

namespace tvl
{

TakePicture buildPicture (const PictureInputs& in)
{
    static const std::vector<float> none;
    const std::vector<float>& take = in.take != nullptr ? *in.take : none;
    const std::vector<float>& src = in.aligned != nullptr ? *in.aligned : take;
    const std::vector<float>& map = in.timeMap != nullptr ? *in.timeMap : none;

    const auto length = static_cast<std::int64_t> (take.size());
    const auto srcLength = static_cast<std::int64_t> (src.size());
    const int hop = std::max (in.hop, 1);

    TakePicture pic;
    pic.numPoints = kPictureColumns;
    pic.takeSeconds = in.sampleRate > 0.0 ? static_cast<double> (length) / in.sampleRate : 0.0;
    pic.takeEnv.assign (kPictureColumns, 0.0f);
    pic.alignedEnv.assign (kPictureColumns, 0.0f);
    pic.guideEnv.assign (kPictureColumns, 0.0f);
    pic.offsetMs.assign (kPictureColumns, 0.0f);
    pic.pitchCents.assign (kPictureColumns, 0.0f);
    pic.hasGuide = in.hasGuide;

    const std::vector<float>* guide = in.guideTake;
    // Take sample s lies at takeStart + s on the timeline. With the take at 48000 and the guide at
    // 24000, take sample 0 meets guide sample 24000.
    const std::int64_t guideShift = in.takeStart - in.guideStart;
    const auto guideLength = guide != nullptr ? static_cast<std::int64_t> (guide->size()) : 0;

    for (int c = 0; c < kPictureColumns; ++c)
    {
        // Multiplying before dividing makes the columns tile the take without gaps or overlap:
        // with 1000 samples, column 8 covers samples 8 and 9. A take shorter than the column count
        // leaves some columns empty, with zero envelopes.
        const std::int64_t s0 = length * c / kPictureColumns;
        const std::int64_t s1 = length * (c + 1) / kPictureColumns;
        const auto col = static_cast<std::size_t> (c);

        // Reads every fourth sample to save time, so a peak between them can be missed.
        for (std::int64_t s = s0; s < s1; s += 4)
        {
            pic.takeEnv[col] = std::max (pic.takeEnv[col], std::fabs (take[static_cast<std::size_t> (s)]));
            if (s < srcLength)
                pic.alignedEnv[col] = std::max (pic.alignedEnv[col], std::fabs (src[static_cast<std::size_t> (s)]));
            if (guide != nullptr)
            {
                const std::int64_t g = s + guideShift;
                if (g >= 0 && g < guideLength)
                    pic.guideEnv[col] = std::max (pic.guideEnv[col], std::fabs ((*guide)[static_cast<std::size_t> (g)]));
            }
        }

        if (! map.empty())
        {
            // The frame at the column's centre, held at the last one when the map is shorter than
            // the take.
            const std::int64_t f = std::min<std::int64_t> ((s0 + s1) / 2 / hop, static_cast<std::int64_t> (map.size()) - 1);
            // Map values are source positions in frames: 102 at frame 100 with a hop of 480 is 960
            // samples, or 20 ms at 48000.
            const float moved = (map[static_cast<std::size_t> (f)] - static_cast<float> (f)) * static_cast<float> (hop);
            pic.offsetMs[col] = in.sampleRate > 0.0 ? static_cast<float> (moved / in.sampleRate * 1000.0) : 0.0f;
        }
        // The largest move within the column, so a short note still shows.
        if (in.pitchMap != nullptr && ! in.pitchMap->cents.empty() && s1 > s0)
        {
            const auto& cents = in.pitchMap->cents;
            const auto hopP = std::max (in.pitchMap->hop, 1);
            const auto k0 = static_cast<std::size_t> (s0 / hopP);
            // s1 - 1 is the column's last sample, and s1 > s0 keeps it from going negative. If k0
            // is already past the track, the loop does not run and the column stays 0.
            const auto k1 = std::min (static_cast<std::size_t> ((s1 - 1) / hopP), cents.size() - 1);
            // Compared by size but stored with its sign, so -80 wins over +50.
            float widest = 0.0f;
            for (auto k = k0; k <= k1 && k < cents.size(); ++k)
                if (std::abs (cents[k]) > std::abs (widest))
                    widest = cents[k];
            pic.pitchCents[col] = widest;
        }
    }
    return pic;
}

} // namespace tvl
