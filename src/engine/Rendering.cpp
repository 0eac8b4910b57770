#include "engine/Rendering.h"

#include "engine/LargeMemory.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace tvl
{
namespace
{

constexpr float kTwoPi = 6.2831855f;
constexpr double kSilenceLevel = 1e-6;  // mean square, on every fourth sample
constexpr double kDistancePull = 0.3;   // score lost at the edge of the search radius
constexpr double kUnweighted = 0.001;   // below this total window weight a sample is left as summed

// Two doubles side by side; the element-wise operations are the same IEEE
// double operations as scalar code, so per-lane results are bit-identical.
typedef double Pair __attribute__ ((vector_size (16)));

constexpr int kLanes = 8;  // candidates scored together: four pairs keep enough sums in flight

// Balanced aim: each grain is aimed against this share of the misses so far,
// which fade by this much per grain (over about ten grains, 125 ms), so a
// miss is made up within a word's length and an old one is forgotten.
constexpr double kBalanceGain = 0.3;
constexpr double kBalanceMemory = 0.9;
// The balanced aim also pulls its search harder toward the aim: it searches
// far more often, and each search that settles a period off costs timing the
// following grains must make up. The price: overlapping halves a few
// thousandths less alike.
constexpr double kBalancedPull = 0.6;

int roundToInt (double v, int lowest, int highest)
{
    const double r = std::round (v);
    if (! (r >= lowest))
        return lowest;
    if (r > highest)
        return highest;
    return static_cast<int> (r);
}

std::int64_t clampStart (std::int64_t v, std::int64_t maxStart)
{
    return std::min (std::max (v, std::int64_t { 0 }), maxStart);
}

class GrainRenderer
{
public:
    GrainRenderer (const std::vector<float>& takeIn, double sampleRate, int hopIn, const std::vector<float>& mapIn,
                   GrainAim aimIn = GrainAim::target, bool silenceAround = false)
        : aim (aimIn),
          x (takeIn.data()),
          length (static_cast<std::int64_t> (takeIn.size())),
          geometry (grainGeometry (sampleRate)),
          hop (std::max (hopIn, 1)),
          map (mapIn)
    {
        const int w = geometry.grain;
        outLength = length;
        // The balanced aim reads silence beyond the take's ends, a grain's
        // length either side, so that a map reaching past them (a take whose
        // first word was cut short at its start) plays nothing there rather
        // than the take's first grain over and over.
        // Positions count from the start of that silence; a grain that
        // reaches into it is read through a scratch copy (see source()).
        if ((aim == GrainAim::balanced || silenceAround) && length > 0)
            pad = w;
        takeLength = length;
        length += 2 * pad;
        edgeA.resize (static_cast<std::size_t> (w));
        edgeB.resize (static_cast<std::size_t> (w));
        maxStart = std::max<std::int64_t> (length - w, 0);

        window.resize (static_cast<std::size_t> (w));
        for (int i = 0; i < w; ++i)
            window[static_cast<std::size_t> (i)] = 0.5f - 0.5f * std::cos (kTwoPi * static_cast<float> (i) / static_cast<float> (w));

        // Without a map nothing moves.
        if (map.empty())
        {
            ownMap.resize (static_cast<std::size_t> (outLength / hop + 1));
            for (std::size_t j = 0; j < ownMap.size(); ++j)
                ownMap[j] = static_cast<float> (j);
        }

        reference.resize (static_cast<std::size_t> (w));
        // Room for the samples of every candidate plus the unused lanes of a
        // last, partly filled block.
        const auto regionSize = static_cast<std::size_t> (2 * geometry.radius + 6 + w + 4 * kLanes + 8);
        region.assign (regionSize, 0.0);
        fourApart.assign (regionSize, Pair {});
        const std::size_t maxCandidates = static_cast<std::size_t> (2 * geometry.radius / 4 + 1 + kLanes);
        candidates.resize (maxCandidates);
        crossSums.resize (maxCandidates);
        candidateSums.resize (maxCandidates);
    }

    // Grains overlap by half: output hop k·H is covered by the second half of
    // grain k - 1 and the first half of grain k, and every source sample they
    // read lies inside the take, or in the silence the balanced aim reads
    // around it (start is at most the last full grain, or 0 with i < L).
    // So each stretch of H output samples is finished as soon as grain k is
    // placed, and its total window weight depends only on the position in
    // the hop. The sums are formed in the order the grains are added, from
    // zero, so the result is that of accumulating whole grains into a
    // zeroed buffer and dividing by the summed weights.
    //
    // With `placed`, every grain reads where the placement says instead of
    // choosing: another channel of a take then moves exactly as its mix did.
    std::vector<float> render (std::vector<GrainPlacement>* grains, const std::vector<GrainPlacement>* placed = nullptr)
    {
        std::vector<float> out;
        if (outLength == 0)
            return out;
        reserveLarge (out, static_cast<std::size_t> (outLength));

        const int h = geometry.outputHop;
        if (grains != nullptr)
            grains->reserve (grains->size() + static_cast<std::size_t> (outLength / h + 1));

        std::vector<float> firstWeight (static_cast<std::size_t> (h)), pairWeight (static_cast<std::size_t> (h));
        for (std::size_t i = 0; i < firstWeight.size(); ++i)
        {
            firstWeight[i] = 0.0f + window[i];
            pairWeight[i] = (0.0f + window[i + static_cast<std::size_t> (h)]) + window[i];
        }
        std::vector<float> stretch (static_cast<std::size_t> (h));

        std::int64_t prev = -1;
        double misses = 0.0;  // balanced aim: the recent misses, fading
        std::size_t grainIndex = 0;
        for (std::int64_t outPos = 0; outPos < outLength; outPos += h, ++grainIndex)
        {
            std::int64_t target = 0;
            std::int64_t start;
            GrainChoice choice;
            bool asSung = false;  // the map asks for the take as it was sung here

            if (placed != nullptr && grainIndex < placed->size())
            {
                // Placements count on the take; positions here count from the
                // silence before it.
                const auto& given = (*placed)[grainIndex];
                target = given.target + pad;
                start = clampStart (given.start + pad, maxStart);
                choice = given.choice;
            }
            else
            {
                target = targetStart (outPos);
                if (prev < 0)
                {
                    start = target;
                    choice = GrainChoice::first;
                }
                else
                {
                    // The correction never takes a grain further from its
                    // target than half the search's reach.
                    const double reach = 0.5 * geometry.radius;
                    const std::int64_t aimed = aim == GrainAim::balanced
                                                   ? clampStart (target - std::llround (std::clamp (kBalanceGain * misses, -reach, reach)), maxStart)
                                                   : target;
                    const std::int64_t natural = clampStart (prev + h, maxStart);
                    asSung = aim == GrainAim::balanced && target == outPos + pad;
                    if (asSung)
                    {
                        // Arriving here a fraction of a pitch period off, the
                        // aim would otherwise trade whole periods back and
                        // forth around the target for as long as the passage
                        // lasts; one splice puts it back, and it then plays
                        // unchanged.
                        start = target;
                        choice = natural == target ? GrainChoice::continuation : GrainChoice::search;
                    }
                    else if (std::llabs (natural - aimed) <= geometry.tolerance)
                    {
                        start = natural;
                        choice = GrainChoice::continuation;
                    }
                    else if (nearSilent (natural))
                    {
                        start = target;
                        choice = GrainChoice::silence;
                    }
                    else
                    {
                        start = mostSimilar (natural, aimed);
                        choice = GrainChoice::search;
                    }
                }
            }
            // A jump on silence, the first grain and a grain back on the take
            // as sung sit on their targets and start afresh.
            misses = (choice == GrainChoice::first || choice == GrainChoice::silence || asSung)
                         ? 0.0
                         : kBalanceMemory * misses + static_cast<double> (start - target);

            const auto count = static_cast<std::size_t> (std::min<std::int64_t> (h, outLength - outPos));
            const float* win = window.data();
            const float* now = source (start, edgeA);
            if (prev < 0)
            {
                for (std::size_t i = 0; i < count; ++i)
                {
                    const float sum = 0.0f + win[i] * now[i];
                    stretch[i] = firstWeight[i] > kUnweighted ? sum / firstWeight[i] : sum;
                }
            }
            else
            {
                const float* before = source (prev + h, edgeB);
                const float* tail = win + h;
                for (std::size_t i = 0; i < count; ++i)
                {
                    const float sum = (0.0f + tail[i] * before[i]) + win[i] * now[i];
                    stretch[i] = pairWeight[i] > kUnweighted ? sum / pairWeight[i] : sum;
                }
            }
            out.insert (out.end(), stretch.begin(), stretch.begin() + static_cast<std::ptrdiff_t> (count));

            if (grains != nullptr)
                grains->push_back ({ outPos, target - pad, start - pad, choice });
            prev = start;
        }
        return out;
    }

    std::int64_t searchFrom (std::int64_t natural, std::int64_t target)
    {
        return mostSimilar (clampStart (natural, maxStart), clampStart (target, maxStart));
    }

private:
    float mapAt (std::size_t i) const { return map.empty() ? ownMap[i] : map[i]; }
    std::size_t mapSize() const { return map.empty() ? ownMap.size() : map.size(); }

    // The source start the time map asks for at the grain's centre.
    std::int64_t targetStart (std::int64_t outPos) const
    {
        const int half = geometry.grain / 2;
        const auto last = static_cast<std::int64_t> (mapSize()) - 1;
        const double fpos = static_cast<double> (outPos + half) / hop;
        const auto i0 = std::min (std::max (static_cast<std::int64_t> (std::floor (fpos)), std::int64_t { 0 }), last);
        const std::int64_t i1 = std::min (i0 + 1, last);
        const double frac = std::min (std::max (fpos - static_cast<double> (i0), 0.0), 1.0);

        const double m0 = mapAt (static_cast<std::size_t> (i0));
        const double m1 = mapAt (static_cast<std::size_t> (i1));
        const double v = (m0 + (m1 - m0) * frac) * hop - half + static_cast<double> (pad);

        // Same as rounding and then limiting, without converting values that
        // do not fit (or are not numbers).
        if (! (v > -0.5))
            return 0;
        if (v >= static_cast<double> (maxStart))
            return maxStart;
        return std::llround (v);
    }

    bool nearSilent (std::int64_t from) const
    {
        const int w = geometry.grain;
        const std::int64_t count = std::min<std::int64_t> (w, length - from);
        double energy = 0.0;
        for (std::int64_t i = 0; i < count; i += 4)
        {
            const double v = sampleAt (from + i);
            energy += v * v;
        }
        return energy <= (w / 4) * kSilenceLevel;
    }

    // Cross and candidate sums of up to kLanes candidates over every
    // Stride-th sample, two candidates per vector, each lane summed in sample
    // order exactly as a scalar loop would. pairAt (p, i) gives sample i of
    // the candidates of lanes 2p and 2p + 1.
    template <int Stride, typename PairAt>
    void correlate (PairAt pairAt, int count, double* cross, double* own) const
    {
        const int w = geometry.grain;
        Pair ab[kLanes / 2] = {};
        Pair bb[kLanes / 2] = {};
        const double* a = reference.data();
        for (int i = 0; i < w; i += Stride)
        {
            const Pair ai = { a[i], a[i] };
            for (int p = 0; p < kLanes / 2; ++p)
            {
                const Pair v = pairAt (p, i);
                ab[p] += ai * v;
                bb[p] += v * v;
            }
        }
        for (int l = 0; l < count; ++l)
        {
            cross[l] = ab[l / 2][l % 2];
            own[l] = bb[l / 2][l % 2];
        }
    }

    // Candidates at arbitrary region offsets (those limited at the take's ends).
    template <int Stride>
    void correlateListed (const std::int64_t* offsets, int count, double* cross, double* own) const
    {
        const double* lane[kLanes];
        for (int l = 0; l < kLanes; ++l)
            lane[l] = region.data() + offsets[std::min (l, count - 1)];
        correlate<Stride> ([&lane] (int p, int i) { return Pair { lane[2 * p][i], lane[2 * p + 1][i] }; }, count, cross, own);
    }

    // Candidates every fourth sample from region offset first: lanes 2p and
    // 2p + 1 read one element of the array that pairs every sample with the
    // one four later.
    template <int Stride>
    void correlateEveryFourth (std::int64_t first, int count, double* cross, double* own) const
    {
        const Pair* base = fourApart.data() + first;
        correlate<Stride> ([base] (int p, int i) { return base[8 * p + i]; }, count, cross, own);
    }

    // Consecutive candidates from region offset first: lanes 2p and 2p + 1
    // are two neighbouring samples of the region.
    template <int Stride>
    void correlateConsecutive (std::int64_t first, int count, double* cross, double* own) const
    {
        const double* base = region.data() + first;
        correlate<Stride> ([base] (int p, int i) {
            Pair v;
            std::memcpy (&v, base + 2 * p + i, sizeof v);
            return v;
        }, count, cross, own);
    }

    template <int Stride>
    double referenceEnergy() const
    {
        double sum = 0.0;
        for (int i = 0; i < geometry.grain; i += Stride)
            sum += reference[static_cast<std::size_t> (i)] * reference[static_cast<std::size_t> (i)];
        return sum;
    }

    // Scores the candidates in order: the continuation's normalised
    // correlation with each, less a pull toward the target. Ties keep the
    // earlier candidate. spacing is the distance between unlimited
    // candidates, 0 when some were limited to the take.
    template <int Stride>
    void scoreCandidates (int count, int spacing, std::int64_t target, std::int64_t regionStart, std::int64_t& pos, double& best)
    {
        const double ownRef = referenceEnergy<Stride>();
        const std::int64_t first = candidates[0] - regionStart;
        for (int c = 0; c < count; c += kLanes)
        {
            const int lanes = std::min (kLanes, count - c);
            double* cross = crossSums.data() + c;
            double* own = candidateSums.data() + c;
            if (spacing == 4)
                correlateEveryFourth<Stride> (first + 4 * c, lanes, cross, own);
            else if (spacing == 1)
                correlateConsecutive<Stride> (first + c, lanes, cross, own);
            else
            {
                std::int64_t offsets[kLanes];
                for (int l = 0; l < lanes; ++l)
                    offsets[l] = candidates[static_cast<std::size_t> (c + l)] - regionStart;
                correlateListed<Stride> (offsets, lanes, cross, own);
            }
        }

        const double radius = geometry.radius;
        const double pull = aim == GrainAim::balanced ? kBalancedPull : kDistancePull;
        for (int c = 0; c < count; ++c)
        {
            const std::int64_t at = candidates[static_cast<std::size_t> (c)];
            const double score = crossSums[static_cast<std::size_t> (c)]
                                     / std::sqrt (ownRef * candidateSums[static_cast<std::size_t> (c)] + 1e-12)
                                 - pull * static_cast<double> (std::llabs (at - target)) / radius;
            if (score > best)
                pos = at;
            best = std::max (best, score);
        }
    }

    std::int64_t mostSimilar (std::int64_t natural, std::int64_t target)
    {
        const int w = geometry.grain;
        const int s = geometry.radius;

        for (int i = 0; i < w; ++i)
            reference[static_cast<std::size_t> (i)] = sampleAt (natural + i);

        // Every sample any candidate can read. The arrays are longer than this
        // so that unused lanes of the last block read harmless values.
        const std::int64_t lo = clampStart (target - s - 3, maxStart);
        const std::int64_t hi = clampStart (target + s + 3, maxStart) + w;
        for (std::int64_t i = lo; i < hi; ++i)
            region[static_cast<std::size_t> (i - lo)] = sampleAt (i);

        // Coarse: every fourth position over every second sample.
        std::int64_t pos = target;
        double best = -1e9;
        int count = 0;
        bool limited = false;
        for (std::int64_t c = target - s; c <= target + s; c += 4)
        {
            const std::int64_t at = clampStart (c, maxStart);
            limited = limited || at != c;
            candidates[static_cast<std::size_t> (count++)] = at;
        }
        if (! limited)
        {
            const auto span = static_cast<std::size_t> (hi - lo);
            // Past the span the second half reads padding: only lanes beyond
            // the last candidate see it.
            for (std::size_t t = 0; t < span; ++t)
                fourApart[t] = Pair { region[t], region[t + 4] };
        }
        // The balanced aim searches far more often (it moves grains off their
        // natural continuation to make misses up), so its coarse pass reads
        // every fourth sample: a voice's timing and its pitch periods show
        // as well at 12 kHz, and the fine pass below reads every sample.
        if (aim == GrainAim::balanced)
            scoreCandidates<4> (count, limited ? 0 : 4, target, lo, pos, best);
        else
            scoreCandidates<2> (count, limited ? 0 : 4, target, lo, pos, best);

        // Fine: the seven positions around the coarse choice on every sample.
        const std::int64_t centre = pos;
        count = 0;
        limited = false;
        for (std::int64_t c = centre - 3; c <= centre + 3; ++c)
        {
            const std::int64_t at = clampStart (c, maxStart);
            limited = limited || at != c;
            candidates[static_cast<std::size_t> (count++)] = at;
        }
        scoreCandidates<1> (count, limited ? 0 : 1, target, lo, pos, best);

        return pos;
    }

    GrainAim aim;
    const float* x;
    std::int64_t length;          // positions a grain may read from: the take and any silence around it
    std::int64_t outLength = 0;   // samples rendered: the take's
    std::int64_t pad = 0;         // silent samples counted before the take
    std::int64_t takeLength = 0;  // samples x holds
    std::vector<float> edgeA, edgeB;

    float sampleAt (std::int64_t p) const
    {
        const std::int64_t i = p - pad;
        return i >= 0 && i < takeLength ? x[i] : 0.0f;
    }

    // The grain's samples from position p on (a grain's length at most):
    // straight from the take, or through `scratch` where they reach past its ends.
    const float* source (std::int64_t p, std::vector<float>& scratch) const
    {
        const int w = geometry.grain;
        if (p - pad >= 0 && p - pad + w <= takeLength)
            return x + (p - pad);
        for (int i = 0; i < w; ++i)
            scratch[static_cast<std::size_t> (i)] = sampleAt (p + i);
        return scratch.data();
    }
    GrainGeometry geometry;
    int hop;
    const std::vector<float>& map;
    std::vector<float> ownMap;
    std::int64_t maxStart = 0;
    std::vector<float> window;

    std::vector<double> reference;  // the continuation, as doubles
    std::vector<double> region;     // every sample a candidate can read, as doubles
    std::vector<Pair> fourApart;    // region[t] beside region[t + 4]
    std::vector<std::int64_t> candidates;
    std::vector<double> crossSums;
    std::vector<double> candidateSums;
};

} // namespace

GrainGeometry grainGeometry (double sampleRate)
{
    constexpr int kLargest = 1 << 22;  // far beyond any real rate; keeps the arithmetic in range
    GrainGeometry g {};
    g.grain = roundToInt (sampleRate * 0.025, 0, kLargest);
    if (g.grain % 2 != 0)
        ++g.grain;
    g.grain = std::max (g.grain, 2);  // a grain and a hop of at least one sample, even at absurd rates
    g.outputHop = g.grain / 2;
    g.radius = std::max (roundToInt (sampleRate * 0.005, 0, kLargest), 1);
    g.tolerance = roundToInt (sampleRate * 0.001, 0, kLargest);
    return g;
}

std::vector<float> renderAligned (const std::vector<float>& take, double sampleRate, int hop,
                                  const std::vector<float>& timeMap, std::vector<GrainPlacement>* grains, GrainAim aim)
{
    GrainRenderer renderer (take, sampleRate, hop, timeMap, aim);
    return renderer.render (grains);
}

std::vector<float> renderAlongGrains (const std::vector<float>& channel, double sampleRate,
                                      const std::vector<GrainPlacement>& grains)
{
    // Placements of the balanced aim may lie in the silence around the take.
    const std::vector<float> noMap;
    GrainRenderer renderer (channel, sampleRate, 480, noMap, GrainAim::target, true);
    return renderer.render (nullptr, &grains);
}

std::vector<float> renderAligned (const std::vector<float>& take, double sampleRate, int hop,
                                  const std::vector<float>& timeMap)
{
    return renderAligned (take, sampleRate, hop, timeMap, nullptr);
}

std::int64_t mostSimilarStart (const std::vector<float>& take, double sampleRate,
                               std::int64_t natural, std::int64_t target)
{
    if (take.size() < static_cast<std::size_t> (grainGeometry (sampleRate).grain))
        return 0;
    const std::vector<float> noMap;
    GrainRenderer renderer (take, sampleRate, 480, noMap);
    return renderer.searchFrom (natural, target);
}

} // namespace tvl
