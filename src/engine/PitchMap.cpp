#include "engine/PitchMap.h"

#include <algorithm>
#include <cmath>

namespace tvl
{
namespace
{

// Half-widths, in 10 ms steps, of the triangular smoothing of the
// difference: wide enough in `notes` to hold still through a 4 Hz vibrato,
// narrow enough in `vibrato` to follow a 7 Hz one.
constexpr int kNoteReach = 15;
constexpr int kVibratoReach = 2;
// The correction fades in over the 10 ms before a note's first voiced frame
// (which lies about 10 ms into the sound) and out over the 10 ms after its
// last, and is nil outside: onsets, consonants and breaths are left as sung.
// A longer fade leaves the note's first and last frames audibly off the
// guide's pitch.
constexpr float kEdgeSteps = 1.0f;
// Around a stretch not on the guide's note the correction fades over 30 ms.
constexpr int kCoverReach = 3;
// Differences within a few cents are the singer's own, not an error: the
// correction grows from nothing at 3 cents to the whole difference at 9, so
// a take already within 5 cents moves by at most 3.
constexpr float kDeadCents = 3.0f;
constexpr float kFullCents = 9.0f;

float pitchAtSample (const PitchTrack& t, double sample, float* confidence)
{
    *confidence = 0.0f;
    if (t.numFrames == 0 || ! (sample >= 0.0))
        return 0.0f;
    const double pos = sample / t.hop;
    const int f0 = (int) std::floor (pos);
    const int f1 = f0 + 1;
    const double frac = pos - f0;
    const bool v0 = t.voiced (f0), v1 = t.voiced (f1);
    if (v0 && v1)
    {
        *confidence = (float) ((1.0 - frac) * t.confidence[(std::size_t) f0] + frac * t.confidence[(std::size_t) f1]);
        // In log frequency, so a glide between frames is followed as sung.
        return (float) std::exp ((1.0 - frac) * std::log (t.f0[(std::size_t) f0]) + frac * std::log (t.f0[(std::size_t) f1]));
    }
    const int nearest = frac < 0.5 ? f0 : f1;
    if (! t.voiced (nearest))
        return 0.0f;
    *confidence = t.confidence[(std::size_t) nearest];
    return t.f0[(std::size_t) nearest];
}

float interpolate (const std::vector<float>& v, double pos)
{
    if (v.empty())
        return (float) pos;
    const double last = (double) v.size() - 1.0;
    pos = std::clamp (pos, 0.0, last);
    const auto i0 = (std::size_t) pos;
    const auto i1 = std::min (i0 + 1, v.size() - 1);
    return (float) (v[i0] + (pos - (double) i0) * (v[i1] - v[i0]));
}

// The guide step matched to take position `s` (both in map steps), from the
// guide's path read backwards; -1 outside the path.
double guideStepAt (const std::vector<float>& rising, double s)
{
    if (rising.size() < 2 || s < rising.front() || s > rising.back())
        return -1.0;
    const auto it = std::upper_bound (rising.begin(), rising.end(), (float) s);
    const auto i1 = (std::size_t) std::min<std::ptrdiff_t> (it - rising.begin(), (std::ptrdiff_t) rising.size() - 1);
    const auto i0 = i1 == 0 ? 0 : i1 - 1;
    const double span = (double) rising[i1] - rising[i0];
    return (double) i0 + (span > 0.0 ? (s - rising[i0]) / span : 0.0);
}

float deadBand (float c)
{
    const float a = std::abs (c);
    if (a <= kDeadCents)
        return 0.0f;
    if (a >= kFullCents)
        return c;
    const float grown = (a - kDeadCents) * kFullCents / (kFullCents - kDeadCents);
    return std::copysign (grown, c);
}

PitchFigures figuresOf (std::vector<float>& diffs)
{
    PitchFigures f;
    f.frames = (int) diffs.size();
    if (diffs.empty())
        return f;
    std::sort (diffs.begin(), diffs.end());
    f.medianCents = diffs[diffs.size() / 2];
    f.p90Cents = diffs[std::min (diffs.size() - 1, (std::size_t) std::ceil (0.9 * (double) diffs.size()) - 1)];
    return f;
}

} // namespace

bool PitchMap::sameNote (std::size_t k) const noexcept
{
    return k < takeHz.size() && takeHz[k] > 0.0f && guideHz[k] > 0.0f
           && std::abs (centsBetween (takeHz[k], guideHz[k])) <= kSameNoteCents;
}

PitchMap buildPitchMap (const PitchTrack& takeTrack, const PitchTrack& guideTrack, const std::vector<float>& timeMap,
                        const std::vector<float>& guidePath, int mapHop, const PitchSettings& settings)
{
    PitchMap map;
    map.hop = takeTrack.hop;
    const auto steps = (std::size_t) takeTrack.numFrames;
    map.cents.assign (steps, 0.0f);
    map.weight.assign (steps, 0.0f);
    map.takeHz.assign (steps, 0.0f);
    map.guideHz.assign (steps, 0.0f);
    if (steps == 0 || mapHop <= 0)
        return map;

    // The path may stand still for a step or two; read backwards it must rise.
    std::vector<float> rising = guidePath;
    for (std::size_t i = 1; i < rising.size(); ++i)
        rising[i] = std::max (rising[i], rising[i - 1]);

    std::vector<float> diff (steps, 0.0f), trust (steps, 0.0f);
    for (std::size_t k = 0; k < steps; ++k)
    {
        const double out = (double) k * map.hop;
        const double source = (double) interpolate (timeMap, out / mapHop);
        float takeSure = 0.0f, guideSure = 0.0f;
        map.takeHz[k] = pitchAtSample (takeTrack, source * mapHop, &takeSure);
        const double g = guideStepAt (rising, source);
        if (g >= 0.0)
            map.guideHz[k] = pitchAtSample (guideTrack, g * mapHop, &guideSure);
        if (map.sameNote (k))
        {
            diff[k] = centsBetween (map.takeHz[k], map.guideHz[k]);
            trust[k] = takeSure * guideSure;
        }
    }
    if (! settings.active())
        return map;

    const int reach = settings.follow == PitchFollow::vibrato ? kVibratoReach : kNoteReach;
    const float share = std::min (settings.percent, 100.0f) * 0.01f;
    // Each note (a run of voiced steps of the aligned take) on its own: its
    // correction never reaches across into the next.
    std::size_t k = 0;
    while (k < steps)
    {
        if (map.takeHz[k] <= 0.0f)
        {
            ++k;
            continue;
        }
        const std::size_t a = k;
        while (k < steps && map.takeHz[k] > 0.0f)
            ++k;
        const std::size_t b = k;   // the note is [a, b)
        // A note sung mostly on another note than the guide's is left whole,
        // whatever a glide happens to cross on the way.
        int compared = 0, onNote = 0;
        for (std::size_t i = a; i < b; ++i)
        {
            compared += map.guideHz[i] > 0.0f ? 1 : 0;
            onNote += trust[i] > 0.0f ? 1 : 0;
        }
        if (2 * onNote < compared || onNote == 0)
            continue;
        for (std::size_t i = a; i < b; ++i)
        {
            double sum = 0.0, weights = 0.0;
            const std::size_t lo = i >= a + (std::size_t) reach ? i - (std::size_t) reach : a;
            const std::size_t hi = std::min (b - 1, i + (std::size_t) reach);
            for (std::size_t j = lo; j <= hi; ++j)
            {
                const double w = (double) trust[j] * (double) (reach + 1 - (int) (j > i ? j - i : i - j));
                sum += w * diff[j];
                weights += w;
            }
            if (! (weights > 0.0))
                continue;
            int covered = 0, near = 0;
            for (std::size_t j = i >= a + kCoverReach ? i - kCoverReach : a; j <= std::min (b - 1, i + kCoverReach); ++j)
            {
                ++near;
                covered += trust[j] > 0.0f ? 1 : 0;
            }
            const float edge = std::min ({ 1.0f, (float) (i - a + 1) / kEdgeSteps, (float) (b - i) / kEdgeSteps });
            // Full where the frames around are all on the guide's note, none
            // where only half of them are.
            const float cover = std::clamp (2.0f * (float) covered / (float) near - 1.0f, 0.0f, 1.0f);
            map.weight[i] = edge * cover;
            map.cents[i] = deadBand ((float) (sum / weights)) * map.weight[i] * share;
        }
    }
    return map;
}

float centsAt (const PitchMap& map, double sample) noexcept
{
    if (map.cents.empty() || ! (sample >= 0.0))
        return 0.0f;
    return interpolate (map.cents, sample / map.hop);
}

PitchFigures pitchBefore (const PitchMap& map)
{
    std::vector<float> diffs;
    for (std::size_t k = 0; k < map.takeHz.size(); ++k)
        if (map.sameNote (k))
            diffs.push_back (std::abs (centsBetween (map.takeHz[k], map.guideHz[k])));
    return figuresOf (diffs);
}

PitchFigures pitchAfter (const PitchMap& map, const PitchTrack& rendered)
{
    std::vector<float> diffs;
    for (std::size_t k = 0; k < map.takeHz.size(); ++k)
    {
        float sure = 0.0f;
        const float hz = pitchAtSample (rendered, (double) k * map.hop, &sure);
        if (map.sameNote (k) && hz > 0.0f)
            diffs.push_back (std::abs (centsBetween (hz, map.guideHz[k])));
    }
    return figuresOf (diffs);
}

} // namespace tvl
