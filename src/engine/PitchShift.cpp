#include "engine/PitchShift.h"

#include <algorithm>
#include <cmath>

namespace tvl
{
namespace
{

constexpr double kUnweighted = 0.001;   // below this total window weight a sample is left as it was
constexpr float kFallbackHz = 200.0f;
// A stretch ends where its note does, and its last grains no longer sit
// where they were cut (the moved periods add up to a fraction of one):
// drawing them back would bend the note's end by up to a semitone, so the
// stretch hands over to the take as sung over 10 ms of what follows the
// note instead, where it is quiet or unvoiced.
constexpr double kHandOverSeconds = 0.01;

struct Reader
{
    const PitchMap& map;
    double rate;

    double step (double sample) const { return std::clamp (sample / map.hop, 0.0, (double) map.cents.size() - 1.0); }

    double lerp (const std::vector<float>& v, double sample) const
    {
        const double pos = step (sample);
        const auto i0 = (std::size_t) pos;
        const auto i1 = std::min (i0 + 1, v.size() - 1);
        return v[i0] + (pos - (double) i0) * (v[i1] - v[i0]);
    }

    // The take's period there, in samples; through an unvoiced step the
    // nearest voiced one's.
    double period (double sample, float near) const
    {
        const double pos = step (sample);
        const auto i0 = (std::size_t) pos;
        const auto i1 = std::min (i0 + 1, map.takeHz.size() - 1);
        double hz;
        if (map.takeHz[i0] > 0.0f && map.takeHz[i1] > 0.0f)
            hz = std::exp ((1.0 - (pos - (double) i0)) * std::log (map.takeHz[i0]) + (pos - (double) i0) * std::log (map.takeHz[i1]));
        else if (map.takeHz[i0] > 0.0f)
            hz = map.takeHz[i0];
        else if (map.takeHz[i1] > 0.0f)
            hz = map.takeHz[i1];
        else
            hz = near;
        return rate / hz;
    }
};

float voicedNear (const PitchMap& map, std::size_t a, std::size_t b)
{
    for (std::size_t k = a; k <= b && k < map.takeHz.size(); ++k)
        if (map.takeHz[k] > 0.0f)
            return map.takeHz[k];
    return kFallbackHz;
}

} // namespace

PitchShiftPlan planPitchShift (const PitchMap& map, std::int64_t length, double sampleRate)
{
    PitchShiftPlan plan;
    const auto steps = map.cents.size();
    if (steps == 0 || length <= 0)
        return plan;
    const Reader read { map, sampleRate };

    std::size_t k = 0;
    while (k < steps)
    {
        if (! (map.weight[k] > 0.0f))
        {
            ++k;
            continue;
        }
        const std::size_t a = k;
        bool moves = false;
        for (; k < steps && map.weight[k] > 0.0f; ++k)
            moves = moves || map.cents[k] != 0.0f;
        if (! moves)
            continue;
        // From the step before the correction is let in to the step after it
        // is gone: there the grains sit on their own places.
        // Never before the previous stretch has handed over: its fade would
        // be cut into. A stretch starts on the grains' own places wherever it
        // starts, so starting later is seamless.
        const auto begin = std::max ((std::int64_t) (a > 0 ? a - 1 : 0) * map.hop,
                                     plan.spans.empty() ? std::int64_t (0) : plan.spans.back().handedOver);
        const auto end = std::min<std::int64_t> ((std::int64_t) k * map.hop + 1, length);
        const auto handedOver = std::min<std::int64_t> (end + (std::int64_t) std::lround (kHandOverSeconds * sampleRate), length);
        if (end <= begin)
            continue;
        const float near = voicedNear (map, a, k);

        std::vector<double> marks;
        const double reachPast = (double) handedOver + read.period ((double) end, near);
        for (double m = (double) begin; m < reachPast; m += std::max (2.0, read.period (m, near)))
            marks.push_back (m);

        const std::size_t firstGrain = plan.grains.size();
        std::size_t i = 0;
        auto nearestMark = [&] (double t)
        {
            while (i + 1 < marks.size() && std::abs (marks[i + 1] - t) <= std::abs (marks[i] - t))
                ++i;
            return i;
        };
        for (double t = (double) begin; t < reachPast;)
        {
            const auto mark = nearestMark (t);
            const int half = std::max (1, (int) std::lround (read.period (marks[mark], near)));
            plan.grains.push_back ({ std::llround (marks[mark]), std::llround (t), half });

            const double ratio = std::exp2 (read.lerp (map.cents, t) / 1200.0);
            const double nominal = t + std::max (2.0, read.period (t, near) / ratio);
            // The stretch starts on the grains' own places, where none of the
            // correction is let in; within it they go where the pitch takes them.
            const double next = nominal;
            t = std::max (next, t + 1.0);
        }
        plan.spans.push_back ({ begin, end, handedOver, firstGrain, plan.grains.size() });
    }
    return plan;
}

void applyPitchShift (std::vector<float>& audio, const PitchShiftPlan& plan)
{
    if (plan.empty() || audio.empty())
        return;
    const std::vector<float> original = audio;
    const auto length = (std::int64_t) audio.size();
    std::vector<double> sum, weights;
    // One window per grain length, made once: grains of a note share a few.
    std::vector<std::vector<double>> windows;
    auto windowFor = [&] (int half) -> const std::vector<double>&
    {
        if ((std::size_t) half >= windows.size())
            windows.resize ((std::size_t) half + 1);
        auto& w = windows[(std::size_t) half];
        if (w.empty())
        {
            w.resize ((std::size_t) (2 * half));
            for (int j = 1 - half; j < half; ++j)
                w[(std::size_t) (j + half)] = 0.5 + 0.5 * std::cos (M_PI * j / half);
        }
        return w;
    };
    for (const auto& span : plan.spans)
    {
        const auto begin = std::max<std::int64_t> (span.begin, 0);
        const auto end = std::min (span.handedOver, length);
        const auto whole = std::min (span.end, end);
        sum.assign ((std::size_t) std::max<std::int64_t> (end - begin, 0), 0.0);
        weights.assign (sum.size(), 0.0);
        for (auto g = span.firstGrain; g < span.endGrain && g < plan.grains.size(); ++g)
        {
            const auto& grain = plan.grains[g];
            const auto& window = windowFor (grain.half);
            const int first = (int) std::max<std::int64_t> (1 - grain.half, begin - grain.out);
            const int last = (int) std::min<std::int64_t> (grain.half - 1, end - 1 - grain.out);
            for (int j = first; j <= last; ++j)
            {
                const auto o = grain.out + j;
                const auto s = grain.source + j;
                const double w = window[(std::size_t) (j + grain.half)];
                if (s >= 0 && s < length)
                    sum[(std::size_t) (o - begin)] += w * original[(std::size_t) s];
                weights[(std::size_t) (o - begin)] += w;
            }
        }
        for (std::int64_t o = begin; o < end; ++o)
        {
            const auto i = (std::size_t) (o - begin);
            if (! (weights[i] > kUnweighted))
                continue;
            const double moved = sum[i] / weights[i];
            if (o < whole)
                audio[(std::size_t) o] = (float) moved;
            else
            {
                const double gone = (double) (o - whole) / (double) (end - whole);
                audio[(std::size_t) o] = (float) ((1.0 - gone) * moved + gone * original[(std::size_t) o]);
            }
        }
    }
}

} // namespace tvl
