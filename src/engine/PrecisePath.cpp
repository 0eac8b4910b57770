#include "engine/PreciseAnalysis.h"

#include "engine/AlignmentPath.h"
#include "engine/BandedPath.h"
#include "engine/LargeMemory.h"
#include "engine/Quad.h"
#include "engine/Rendering.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <type_traits>

namespace tvl
{
namespace
{
// The same reach as the classic search (0.6 s either side), searched first
// over frames two hops long; the path found there is then followed at the
// finer hop within a narrow band, which costs a fraction of a wide search at
// the finer hop and finds the same path.
constexpr int kCoarseRadius = 60;
constexpr int kFineRadius = 12;
constexpr int kContext = 8;   // rows either side whose cells a cell's cost averages (40 ms at the finer hop)


constexpr float kStartPenalty = 0.01f;    // per cell away from the timeline position in the first row
constexpr float kStraightWeight = 1.2f;   // a guide or take step costs more than a diagonal one
// A guide or take step also costs this much on its own: where the frames
// tell little (a held note, noise, silence) every step costs next to nothing,
// and the path would wander; a singer's tempo does not.
constexpr float kStraightCost = 0.1f;
constexpr float kOnsetWeight = 2.0f;      // onsets matter more than steady levels: they carry the timing
constexpr float kSilenceCost = 0.05f;     // silence against silence: cheap, and the same everywhere
// Voice against silence costs more than the two frames' bands alone say: a
// quiet syllable can hold little more in them than a pause.
constexpr float kVoiceAgainstSilence = 0.4f;

// A take recorded in a room carries each sound on past its end: in its
// levels the take is then louder than the dry guide, which is no sign of a
// wrong match, while the take being quieter is. So where the take is louder
// a band's difference counts this much. A noisy take is louder everywhere for
// another reason, and its quiet frames are the cue: a band whose quiet frames
// lie less than the first range below its loud ones (noise within 30 dB)
// counts both ways alike, one beyond the second (50 dB) fully this way.
constexpr float kTakeLouderWeight = 0.25f;
constexpr float kNoisyRange = 3.0f;
constexpr float kQuietRange = 5.0f;
// Whether the take rings on: its sharpest falls against the guide's. At this
// share of the guide's speed (a small room's) or below, it does.
constexpr float kRingingFall = 0.6f;

// The second search, along the sure matches' own tempo (see followSureTempo):
// a match counts as sure from the average confidence up. Where it agrees with
// the first search to within a fifth of a frame (1 ms) the first stands, and
// it takes over fully beyond half a frame.
constexpr double kSureShare = 1.0;
constexpr float kAgreement = 0.2f;
constexpr float kAgreementSpan = 0.3f;

// A take whose capture began after its singer did starts inside its first
// word, yet a search over its frames alone must land the guide's first frames
// on some take frame: it holds the word's start on the take's first frame and
// catches up a word later. So the take is searched as if its capture had begun
// this much earlier (0.2 s), and a guide frame against that unrecorded time
// costs what its best match in the take does: nothing there draws the path
// in or keeps it out, the recorded frames decide.
constexpr int kUnrecordedLead = 40;

// A take whose room is as loud as its voice (a distant or room microphone)
// carries each sound's energy on for tens of milliseconds past its start and
// its end, and its levels matched the dry guide's best 40 - 60 ms late. So
// for a take that rings on, the guide is also read as rooms of these
// reverberation times (60 dB) and shares of direct sound (+6, 0 and -6 dB
// against the room's) would carry it, and the reading the take sounds most
// like is the one matched, where the room is at least as loud as the voice
// and the take lies clearly closer to it than to the dry guide. Where the
// voice is louder, matching the dry guide and forgiving the take its tail
// (kTakeLouderWeight) already keeps it on its words.
constexpr float kRoomTimes[] = { 0.25f, 0.5f, 1.0f, 2.0f };   // seconds
constexpr float kRoomDirect[] = { 0.8f, 0.5f, 0.2f };
constexpr float kRoomLoudest = 0.5f;       // the direct share at which the room is read
constexpr double kRoomCloser = 0.9;        // the take's distance to it against the dry guide's
constexpr double kRoomOverVoice = 0.95;    // and against the closest reading with the voice louder
constexpr double kFrameSeconds = 0.005;    // the hop at every rate but the lowest
constexpr int kRoomRows = 4000;            // the guide's first 20 s tell the room
constexpr int kRoomBand = 12;              // pairs of frames either side of the dry reading's path (120 ms)

// The share of its energy a room keeps from one frame to the next, where its
// reverberation falls 60 dB (a millionth, e^-13.8) in `seconds`.
double roomDecay (float seconds)
{
    return std::exp (-13.8 * kFrameSeconds / seconds);
}

constexpr int kRefineRadius = 4;          // frames either side compared when refining a match
constexpr double kStiffness = 10000.0;    // how hard the path resists bending: straight over about 50 ms
constexpr float kMinSlope = 0.25f;
constexpr float kMaxSlope = 4.0f;

int rowsOf (const PreciseAnalysis& a)
{
    if (a.numFeatures <= 0)
        return 0;
    const auto held = static_cast<long long> (a.features.size() / static_cast<std::size_t> (a.numFeatures));
    return static_cast<int> (std::max (0LL, std::min<long long> ({ static_cast<long long> (a.numFrames), held,
                                                                   static_cast<long long> (a.active.size()) })));
}

// A band's noise floor, 0 for an analysis that does not hold one (made by
// hand rather than by analysePrecise): such a band compares as a clean one.
inline float floorOf (const PreciseAnalysis& a, std::size_t band)
{
    return band < a.bandFloor.size() ? a.bandFloor[band] : 0.0f;
}

// What a difference between a guide and a take feature costs: squared, and
// weighted by `louder` where the take is the louder side.
inline float weighedDifference (float d, float louder)
{
    return (d < 0.0f ? louder : 1.0f) * d * d;
}

// The same for four differences at once, operation for operation.
inline Quad weighedDifference (Quad d, float louder)
{
    return (d < 0.0f ? Quad {} + louder : Quad {} + 1.0f) * d * d;
}

// How far the take rings on past its sounds' ends where the guide does not:
// 0 for a take as dry as its guide, 1 for a room's. Where either's falls
// could not be read (nothing loud in it), as dry.
float ringingOf (const PreciseAnalysis& guide, const PreciseAnalysis& take)
{
    const float ratio = guide.fastestFall < 0.0f && take.fastestFall < 0.0f ? take.fastestFall / guide.fastestFall : 1.0f;
    return std::clamp ((1.0f - ratio) / (1.0f - kRingingFall), 0.0f, 1.0f);
}

// Both takes' frames scaled for one comparison: each band by the weight it
// has on the weaker side (a band that holds only noise on either side counts
// for little), onsets weighted up; the take also by column, so that the cells
// of one row read consecutive take frames and are computed side by side.
struct Frames
{
    Frames (const PreciseAnalysis& guide, const PreciseAnalysis& take)
        : g (guide), t (take), m (rowsOf (guide)), n (rowsOf (take)), nf (guide.numFeatures)
    {
        scale.assign (static_cast<std::size_t> (nf), 0.0f);
        louder.assign (static_cast<std::size_t> (nf), 1.0f);
        guideFloor.assign (static_cast<std::size_t> (nf), 0.0f);
        std::vector<float> takeFloor (static_cast<std::size_t> (nf), 0.0f);
        const int half = nf / 2;
        float buried = 0.0f, weights = 0.0f;
        const float ringing = ringingOf (guide, take);
        // A ringing take holds sound through the guide's pauses as well.
        takeSoundAgainstSilence = kVoiceAgainstSilence * (1.0f - ringing);
        for (int b = 0; b < half; ++b)
        {
            const auto u = static_cast<std::size_t> (b);
            const float w = std::sqrt (std::min (guide.bandWeight[u], take.bandWeight[u]));
            scale[u] = w;
            scale[static_cast<std::size_t> (half + b)] = w * kOnsetWeight;
            const float quiet = std::clamp ((take.bandRange[u] - kNoisyRange) / (kQuietRange - kNoisyRange), 0.0f, 1.0f);
            louder[u] = 1.0f - quiet * ringing * (1.0f - kTakeLouderWeight);
            guideFloor[u] = floorOf (guide, u);
            takeFloor[u] = floorOf (take, u);
            buried += take.bandWeight[u] * takeFloor[u];
            weights += take.bandWeight[u];
        }
        // A take under noise hides its quietest sounds (a sibilant, the end
        // of a fading note) below what reads as its silence: the guide's voice
        // against that silence tells less the higher the noise lies in its
        // bands, and left at full cost it pulled the guide's quiet sounds onto
        // the take's chance bursts of noise.
        guideSoundAgainstSilence = kVoiceAgainstSilence * (1.0f - (weights > 0.0f ? buried / weights : 0.0f));
        louderAnywhere = std::any_of (louder.begin(), louder.end(), [] (float l) { return l != 1.0f; });
        // Every value is written below: no zeroing first (these are the
        // search's largest arrays, and clearing them cost as much as filling).
        const auto guideSize = static_cast<std::size_t> (m) * static_cast<std::size_t> (nf);
        std::unique_ptr<float[]> rows (new float[guideSize]);
        preferLargePages (rows.get(), guideSize * sizeof (float));
        for (std::size_t row = 0; row < guideSize; row += static_cast<std::size_t> (nf))
            for (std::size_t f = 0; f < static_cast<std::size_t> (nf); ++f)
                rows[row + f] = std::max (guide.features[row + f], takeFloor[f]) * scale[f];
        guideRows = std::move (rows);
        scaleTake();
    }

    // The same comparison, scaled and weighed as `same` is, with the same
    // take read elsewhere (`elsewhere` holds its frames, not its measures):
    // the guide's scaled rows are shared, not made again.
    Frames (const Frames& same, const PreciseAnalysis& elsewhere)
        : g (same.g), t (elsewhere), m (same.m), n (rowsOf (elsewhere)), nf (same.nf), scale (same.scale),
          louder (same.louder), guideFloor (same.guideFloor),
          takeSoundAgainstSilence (same.takeSoundAgainstSilence), guideSoundAgainstSilence (same.guideSoundAgainstSilence),
          louderAnywhere (same.louderAnywhere), guideRows (same.guideRows)
    {
        scaleTake();
    }

    float distance2 (int i, int j) const
    {
        const float* a = guideRows.get() + static_cast<std::size_t> (i) * static_cast<std::size_t> (nf);
        const float* b = takeColumns.get() + static_cast<std::size_t> (j);
        float total = 0.0f;
        for (int f = 0; f < nf; ++f)
            total += weighedDifference (a[f] - b[static_cast<std::size_t> (f) * static_cast<std::size_t> (n)], louder[static_cast<std::size_t> (f)]);
        return total;
    }

    // distance2 of guide row i against take frames j - 1, j and j + 1, the
    // three side by side (each summed over the features in order, as
    // distance2 sums them).
    std::array<float, 3> distance2Around (int i, int j) const
    {
        if (j < 1 || j + 2 >= n)
            return { distance2 (i, j - 1), distance2 (i, j), distance2 (i, j + 1) };
        const float* a = guideRows.get() + static_cast<std::size_t> (i) * static_cast<std::size_t> (nf);
        const float* b = takeColumns.get() + static_cast<std::size_t> (j - 1);
        Quad total = {};
        for (int f = 0; f < nf; ++f)
        {
            const Quad d = (Quad {} + a[f]) - loadQuad (b + static_cast<std::size_t> (f) * static_cast<std::size_t> (n));
            total += weighedDifference (d, louder[static_cast<std::size_t> (f)]);
        }
        return { total[0], total[1], total[2] };
    }

    const PreciseAnalysis& g;
    const PreciseAnalysis& t;
    int m, n, nf;
    std::vector<float> scale;    // per feature, what it is multiplied by on both sides
    std::vector<float> louder;   // per feature, what a difference counts where the take is louder
    // Per feature, the level below which the guide's quiet frames (its
    // noise) hide whatever is there: the take is read no lower than that, as
    // the guide is read no lower than the take's (made once, in its rows), so
    // that a voice fading into one side's noise is compared as that side
    // would carry it. 0 for onsets, and for bands whose quiet lies beyond the
    // levels' depth, where the clamp changes nothing.
    std::vector<float> guideFloor;
    float takeSoundAgainstSilence = kVoiceAgainstSilence;   // a take's sound against the guide's silence
    float guideSoundAgainstSilence = kVoiceAgainstSilence;  // the guide's sound against the take's silence
    int unrecorded = 0;   // leading take frames from before its capture began (see kUnrecordedLead)
    // Take frames from here on stand for time after its capture ended, and
    // cost as the unrecorded lead does.
    int recordedEnd = std::numeric_limits<int>::max();
    // The time outside the capture costs what the row's median take frame
    // does instead of its best: with seconds of it around the take, the best
    // would draw the whole path out there, where nothing is ever worse.
    bool roomAtMedian = false;
    bool louderAnywhere = false;   // some feature counts a louder take otherwise than a quieter one
    std::shared_ptr<const float[]> guideRows;
    // The take's frames by feature, each column n frames, the last followed
    // by padding that a block of cells may read past the band.
    std::unique_ptr<float[]> takeColumns;
    static constexpr int kColumnPadding = 8;

private:
    void scaleTake()
    {
        const auto takeSize = static_cast<std::size_t> (n) * static_cast<std::size_t> (nf);
        takeColumns.reset (new float[takeSize + kColumnPadding]);
        std::fill_n (takeColumns.get() + takeSize, kColumnPadding, 0.0f);
        preferLargePages (takeColumns.get(), takeSize * sizeof (float));
        // In blocks of frames, so that the columns are written a cache line at a time.
        constexpr int kBlock = 64;
        for (int j0 = 0; j0 < n; j0 += kBlock)
        {
            const int j1 = std::min (n, j0 + kBlock);
            for (int f = 0; f < nf; ++f)
            {
                const auto u = static_cast<std::size_t> (f);
                for (int j = j0; j < j1; ++j)
                    takeColumns[u * static_cast<std::size_t> (n) + static_cast<std::size_t> (j)]
                        = std::max (t.features[static_cast<std::size_t> (j) * static_cast<std::size_t> (nf) + u], guideFloor[u]) * scale[u];
            }
        }
    }
};

// Banded dynamic time warping as the classic search does it, over the precise
// frames: for every guide frame, the take frame the cheapest path matches,
// searched `radius` frames either side of `centre`.
// `context` rows either side are averaged (see below). Where `startSlope` is
// above 0, the first row's cells cost that much more per frame away from
// take frame `startAt`: the search is wide open, yet a take placed where it
// belongs keeps that place when another one fits it about as well.
std::vector<float> matchFrames (const Frames& frames, const std::vector<long long>& centre, int radius,
                                std::vector<float> fallback, int context = kContext, float startAt = 0.0f,
                                float startSlope = 0.0f)
{
    const auto& g = frames.g;
    const auto& t = frames.t;
    const int m = frames.m;
    const int n = frames.n;
    const int nf = frames.nf;
    const int cells = 2 * radius + 1;

    std::vector<float> scratch;
    const auto costRow = [&] (int i, long long first, int kLo, int kHi, float* cellCost)
    {
        const bool guideActive = g.active[static_cast<std::size_t> (i)] != 0;
        const float* gRow = frames.guideRows.get() + static_cast<std::size_t> (i) * static_cast<std::size_t> (nf);
        const float* columns = frames.takeColumns.get() + first;
        const float* louder = frames.louder.data();
        // Eight cells at a time, their sums held in registers through all
        // features; each cell still adds its features in order, so the sums
        // are those of one cell at a time. The last block reads on past the
        // band (into the next column, or the columns' padding) and keeps
        // only the cells inside it. Weighing a difference by 1 changes no
        // bit of it, so a take with any louder weight weighs them all.
        const auto costCells = [&] (auto weighed)
        {
            for (int k = kLo; k < kHi; k += 8)
            {
                Quad a = {}, b = {};
                for (int f = 0; f < nf; ++f)
                {
                    const float* column = columns + static_cast<std::size_t> (f) * static_cast<std::size_t> (n) + k;
                    const Quad g = Quad {} + gRow[f];
                    const Quad da = g - loadQuad (column), db = g - loadQuad (column + 4);
                    if constexpr (decltype (weighed)::value)
                    {
                        a += weighedDifference (da, louder[f]);
                        b += weighedDifference (db, louder[f]);
                    }
                    else
                    {
                        a += da * da;
                        b += db * db;
                    }
                }
                float sums[8];
                storeQuad (sums, a);
                storeQuad (sums + 4, b);
                std::copy (sums, sums + std::min (8, kHi - k), cellCost + k);
            }
        };
        if (frames.louderAnywhere)
            costCells (std::true_type {});
        else
            costCells (std::false_type {});
        for (int k = kLo; k < kHi; ++k)
        {
            const bool takeActive = t.active[static_cast<std::size_t> (first + k)] != 0;
            cellCost[k] = guideActive == takeActive ? (guideActive ? std::sqrt (cellCost[k]) : kSilenceCost)
                                                    : std::sqrt (cellCost[k]) + (guideActive ? frames.guideSoundAgainstSilence : frames.takeSoundAgainstSilence);
        }
        if (first + kLo < frames.unrecorded || first + kHi > frames.recordedEnd)
        {
            const int kRecorded = static_cast<int> (std::clamp<long long> (frames.unrecorded - first, kLo, kHi));
            const int kEnd = static_cast<int> (std::clamp<long long> (frames.recordedEnd - first, kRecorded, kHi));
            float best = guideActive ? kVoiceAgainstSilence : kSilenceCost;
            if (kRecorded < kEnd && frames.roomAtMedian)
            {
                scratch.assign (cellCost + kRecorded, cellCost + kEnd);
                const auto middle = scratch.begin() + static_cast<std::ptrdiff_t> (scratch.size() / 2);
                std::nth_element (scratch.begin(), middle, scratch.end());
                best = *middle;
            }
            else if (kRecorded < kEnd)
                best = *std::min_element (cellCost + kRecorded, cellCost + kEnd);
            std::fill (cellCost + kLo, cellCost + kRecorded, best);
            std::fill (cellCost + kEnd, cellCost + kHi, best);
        }
    };

    // Each cell costs the mean of the cells along its diagonal within the
    // context: a stretch of take against a stretch of guide rather than one
    // frame against one, which a slow onset or a held vowel cannot mimic by
    // a frame that happens to look alike. Sums run along the diagonals as
    // the rows go by: one addition and one subtraction per cell.
    const auto cellsU = static_cast<std::size_t> (cells);
    constexpr float kOutside = -1.0f;
    long long lowest = 0, highest = 0;   // of the diagonal, take frame - guide row
    for (int i = 0; i < m; ++i)
    {
        const long long first = centre[static_cast<std::size_t> (i)] - radius;
        lowest = i == 0 ? first - i : std::min (lowest, first - i);
        highest = i == 0 ? first - i + cells : std::max (highest, first - i + cells);
    }
    // Only the rows within the context of the row being searched are kept.
    const int kKept = 2 * context + 2;
    std::vector<float> costs (static_cast<std::size_t> (kKept) * cellsU);
    const auto rowOf = [&] (int i) { return costs.data() + static_cast<std::size_t> (i % kKept) * cellsU; };
    std::vector<double> sum (static_cast<std::size_t> (highest - lowest), 0.0);
    std::vector<int> count (sum.size(), 0);
    const auto addRow = [&] (int i, int sign)
    {
        const long long base = centre[static_cast<std::size_t> (i)] - radius - i - lowest;
        float* row = rowOf (i);
        if (sign > 0)
        {
            const long long first = centre[static_cast<std::size_t> (i)] - radius;
            const int kLo = static_cast<int> (std::clamp<long long> (-first, 0, cells));
            const int kHi = static_cast<int> (std::clamp<long long> (n - first, 0, cells));
            costRow (i, first, kLo, kHi, row);
            std::fill (row, row + kLo, kOutside);
            std::fill (row + kHi, row + cells, kOutside);
        }
        for (int k = 0; k < cells; ++k)
            if (row[k] != kOutside)
            {
                sum[static_cast<std::size_t> (base + k)] += sign * static_cast<double> (row[k]);
                count[static_cast<std::size_t> (base + k)] += sign;
            }
    };
    for (int i = 0; i < std::min (context, m); ++i)
        addRow (i, 1);
    const auto averaged = [&] (int i, long long first, int kLo, int kHi, float* cellCost)
    {
        if (i - context - 1 >= 0)
            addRow (i - context - 1, -1);
        if (i + context < m)
            addRow (i + context, 1);
        const long long base = first - i - lowest;
        for (int k = kLo; k < kHi; ++k)
        {
            const auto d = static_cast<std::size_t> (base + k);
            cellCost[k] = static_cast<float> (sum[d] / std::max (count[d], 1));
        }
        if (i == 0 && startSlope > 0.0f)
            for (int k = kLo; k < kHi; ++k)
                cellCost[k] += startSlope * std::fabs (static_cast<float> (first + k) - startAt);
    };
    return banded::cheapestPath (m, n, centre, { radius, kStartPenalty, kStraightWeight, kStraightCost }, averaged,
                                 std::move (fallback));

}

// What an analysis of `factor` frames at a time and the bands two at a time
// holds besides its frames: hop, sizes, and each merged band's weight, range
// and floor from the pair it merges.
PreciseAnalysis coarserHeader (const PreciseAnalysis& a, int factor)
{
    const int rows = rowsOf (a);
    PreciseAnalysis h;
    const int bands = a.numFeatures / 2;
    const int merged = (bands + 1) / 2;
    h.hop = factor * a.hop;
    h.numFeatures = 2 * merged;
    h.numFrames = (rows + factor - 1) / factor;
    h.valid = a.valid;
    h.fastestFall = a.fastestFall;
    h.bandWeight.resize (static_cast<std::size_t> (merged));
    h.bandRange.resize (static_cast<std::size_t> (merged));
    h.bandFloor.resize (static_cast<std::size_t> (merged));
    for (int b = 0; b < merged; ++b)
    {
        const auto b0 = static_cast<std::size_t> (2 * b), b1 = static_cast<std::size_t> (std::min (2 * b + 1, bands - 1));
        h.bandWeight[static_cast<std::size_t> (b)] = 0.5f * (a.bandWeight[b0] + a.bandWeight[b1]);
        h.bandRange[static_cast<std::size_t> (b)] = std::min (a.bandRange[b0], a.bandRange[b1]);
        h.bandFloor[static_cast<std::size_t> (b)] = 0.5f * (floorOf (a, b0) + floorOf (a, b1));
    }
    return h;
}

// The frames two at a time and the bands two at a time: features averaged,
// a pair of frames active when either is. The wide search only has to come
// within the narrow one's reach, and a quarter of the values cost a quarter.
PreciseAnalysis halved (const PreciseAnalysis& a)
{
    const int rows = rowsOf (a);
    const int bands = a.numFeatures / 2;
    PreciseAnalysis h = coarserHeader (a, 2);
    const int merged = h.numFeatures / 2;
    const auto nf = static_cast<std::size_t> (a.numFeatures);
    const auto hf = static_cast<std::size_t> (h.numFeatures);
    reserveLarge (h.features, static_cast<std::size_t> (h.numFrames) * hf);
    h.features.resize (static_cast<std::size_t> (h.numFrames) * hf);
    h.active.resize (static_cast<std::size_t> (h.numFrames));
    for (int i = 0; i < h.numFrames; ++i)
    {
        const int i0 = 2 * i, i1 = std::min (2 * i + 1, rows - 1);
        const float* r0 = a.features.data() + static_cast<std::size_t> (i0) * nf;
        const float* r1 = a.features.data() + static_cast<std::size_t> (i1) * nf;
        float* out = h.features.data() + static_cast<std::size_t> (i) * hf;
        for (int half = 0; half < 2; ++half)   // levels, then onsets
            for (int b = 0; b < merged; ++b)
            {
                const auto f0 = static_cast<std::size_t> (half * bands + 2 * b);
                const auto f1 = static_cast<std::size_t> (half * bands + std::min (2 * b + 1, bands - 1));
                out[static_cast<std::size_t> (half * merged + b)] = 0.25f * ((r0[f0] + r0[f1]) + (r1[f0] + r1[f1]));
            }
        h.active[static_cast<std::size_t> (i)] = (a.active[static_cast<std::size_t> (i0)] | a.active[static_cast<std::size_t> (i1)]) != 0 ? 1 : 0;
    }
    return h;
}

// The wide search over pairs of frames: `coarse` compares the halved
// analyses, `offset` in their frames.
std::vector<float> searchWide (const Frames& coarse, float offset)
{
    std::vector<long long> centre (static_cast<std::size_t> (coarse.m));
    std::vector<float> straight (centre.size());
    for (int i = 0; i < coarse.m; ++i)
    {
        centre[static_cast<std::size_t> (i)] = std::lroundf (static_cast<float> (i) + offset);
        straight[static_cast<std::size_t> (i)] = static_cast<float> (i) + offset;
    }
    return matchFrames (coarse, centre, kCoarseRadius, std::move (straight));
}

std::vector<float> followCoarsePath (const Frames& frames, const std::vector<float>& coarsePath, std::vector<float> path);

std::vector<float> matchFrames (const Frames& frames, float offset)
{
    const int m = frames.m;
    const int n = frames.n;
    std::vector<float> path (static_cast<std::size_t> (m));
    for (int i = 0; i < m; ++i)
        path[static_cast<std::size_t> (i)] = static_cast<float> (i) + offset;
    if (m <= 1 || n <= 1 || ! (std::fabs (offset) < 1.0e9f))
        return path;

    // The wide search over pairs of frames.
    const auto coarseGuide = halved (frames.g);
    const auto coarseTake = halved (frames.t);
    Frames coarse (coarseGuide, coarseTake);
    coarse.unrecorded = frames.unrecorded / 2;
    return followCoarsePath (frames, searchWide (coarse, 0.5f * offset), std::move (path));
}

// The narrow search around a path found over pairs of frames.
std::vector<float> followCoarsePath (const Frames& frames, const std::vector<float>& coarsePath, std::vector<float> path)
{
    const int m = frames.m;
    // A coarse frame i covers fine frames 2i and 2i + 1, whose centres lie
    // half a fine frame either side of its own.
    std::vector<long long> centre (static_cast<std::size_t> (m), 0);
    const auto last = static_cast<float> (coarsePath.size() - 1);
    for (int i = 0; i < m; ++i)
    {
        const float u = std::min ((static_cast<float> (i) - 0.5f) * 0.5f, last);
        const float at = u <= 0.0f ? coarsePath.front() + u
                                   : [&] {
                                         const auto i0 = static_cast<std::size_t> (u);
                                         const std::size_t i1 = std::min<std::size_t> (i0 + 1, coarsePath.size() - 1);
                                         return coarsePath[i0] + (u - static_cast<float> (i0)) * (coarsePath[i1] - coarsePath[i0]);
                                     }();
        centre[static_cast<std::size_t> (i)] = std::lroundf (2.0f * at + 0.5f);
    }
    return matchFrames (frames, centre, kFineRadius, std::move (path));
}

// Moves each voiced match to the best place between its neighbouring frames:
// the cost of a short stretch around it at one frame either way, and the
// vertex of the parabola through the three.
std::vector<double> refine (std::vector<float>& path, const Frames& frames)
{
    std::vector<double> confidence (path.size(), 0.0);
    const auto& g = frames.g;
    const int m = static_cast<int> (path.size());
    const int n = frames.n;
    const int rows = frames.m;
    const std::vector<float> coarse = path;
    // The stretch's costs of the row before, kept while the match moves on
    // along the diagonal: each row then adds its newest frame and drops its
    // oldest, two comparisons where the whole stretch is nine.
    double c[3] = { 0.0, 0.0, 0.0 };
    int lastRow = -2;
    long long lastCentre = 0;
    for (int i = 0; i < m; ++i)
    {
        if (g.active[static_cast<std::size_t> (i)] == 0)
            continue;
        const long long centre = std::llround (coarse[static_cast<std::size_t> (i)]);
        // Every frame the stretch compares must lie inside the take.
        const int first = std::max (0, i - kRefineRadius), last = std::min (rows - 1, i + kRefineRadius);
        if (centre - 1 - (i - first) < 0 || centre + 1 + (last - i) >= n)
            continue;
        if (i == lastRow + 1 && centre == lastCentre + 1)
        {
            const int dropped = i - 1 - kRefineRadius, added = i + kRefineRadius;
            if (dropped >= 0)
            {
                const auto out = frames.distance2Around (dropped, static_cast<int> (centre - kRefineRadius - 1));
                for (int d = 0; d < 3; ++d)
                    c[d] -= out[static_cast<std::size_t> (d)];
            }
            if (added < rows)
            {
                const auto in = frames.distance2Around (added, static_cast<int> (centre + kRefineRadius));
                for (int d = 0; d < 3; ++d)
                    c[d] += in[static_cast<std::size_t> (d)];
            }
        }
        else
        {
            c[0] = c[1] = c[2] = 0.0;
            for (int gi = first; gi <= last; ++gi)
            {
                const auto at = frames.distance2Around (gi, static_cast<int> (centre + (gi - i)));
                for (int d = 0; d < 3; ++d)
                    c[d] += at[static_cast<std::size_t> (d)];
            }
        }
        lastRow = i;
        lastCentre = centre;

        const double curve = c[0] - 2.0 * c[1] + c[2];
        double place = static_cast<double> (centre);
        if (c[1] <= c[0] && c[1] <= c[2] && curve > 0.0)
            place += std::clamp (0.5 * (c[0] - c[2]) / curve, -0.5, 0.5);
        else if (c[0] < c[2])
            place -= 0.5;
        else if (c[2] < c[0])
            place += 0.5;
        path[static_cast<std::size_t> (i)] = static_cast<float> (place);
        confidence[static_cast<std::size_t> (i)] = std::max (curve, 0.0);
    }
    return confidence;
}

// The mean confidence of the matches that have any; 0 where none has.
double meanConfidence (const std::vector<double>& confidence)
{
    double sum = 0.0;
    int count = 0;
    for (double w : confidence)
        if (w > 0.0)
        {
            sum += w;
            ++count;
        }
    return count > 0 ? sum / count : 0.0;
}

// The path that stays closest to the matches where they are sure (weighted by
// how sharply their cost rises off the match) while bending as little as it
// can: where a held vowel leaves the match unsure, the path runs straight
// between the sure places around it, as a singer's timing does.
void fitThroughSureMatches (std::vector<float>& path, std::vector<double> weight, double stiffness)
{
    const int m = static_cast<int> (path.size());
    if (m < 3)
        return;
    const double mean = meanConfidence (weight);
    if (! (mean > 0.0))
        return;
    // Squared: a held vowel's small chance curvatures, a tenth of a clear
    // onset's, otherwise still hold the path to the search's diagonal through
    // the note, which defers the whole tempo change to the next consonant.
    for (auto& w : weight)
    {
        const double relative = w / mean;
        w = std::min (relative * relative, 10.0) + 1.0e-6;
    }

    // (W + s D'D) p = W r, D the second difference: a symmetric band matrix
    // of half-width 2, solved by LDL' without pivoting (it is positive definite).
    const auto size = static_cast<std::size_t> (m);
    std::vector<double> d0 (size), d1 (size, 0.0), d2 (size, 0.0), rhs (size);
    for (int i = 0; i < m; ++i)
    {
        const auto u = static_cast<std::size_t> (i);
        d0[u] = weight[u];
        rhs[u] = weight[u] * path[u];
    }
    for (int k = 1; k + 1 < m; ++k)
    {
        // The row (1, -2, 1) at k-1, k, k+1, added as s * v v'.
        const int idx[3] = { k - 1, k, k + 1 };
        const double v[3] = { 1.0, -2.0, 1.0 };
        for (int a = 0; a < 3; ++a)
            for (int b = a; b < 3; ++b)
            {
                const double x = stiffness * v[a] * v[b];
                const auto r = static_cast<std::size_t> (idx[a]);
                if (b == a)
                    d0[r] += x;
                else if (b == a + 1)
                    d1[r] += x;
                else
                    d2[r] += x;
            }
    }

    std::vector<double> dd (size), l1 (size, 0.0), l2 (size, 0.0);
    for (std::size_t i = 0; i < size; ++i)
    {
        double diag = d0[i];
        if (i >= 1)
            diag -= l1[i - 1] * l1[i - 1] * dd[i - 1];
        if (i >= 2)
            diag -= l2[i - 2] * l2[i - 2] * dd[i - 2];
        dd[i] = diag;
        if (i + 1 < size)
        {
            double off = d1[i];
            if (i >= 1)
                off -= l1[i - 1] * l2[i - 1] * dd[i - 1];
            l1[i] = off / diag;
        }
        if (i + 2 < size)
            l2[i] = d2[i] / diag;
    }
    std::vector<double> y (size);
    for (std::size_t i = 0; i < size; ++i)
    {
        double v = rhs[i];
        if (i >= 1)
            v -= l1[i - 1] * y[i - 1];
        if (i >= 2)
            v -= l2[i - 2] * y[i - 2];
        y[i] = v;
    }
    for (std::size_t i = 0; i < size; ++i)
        y[i] /= dd[i];
    for (std::size_t k = size; k-- > 0;)
    {
        double v = y[k];
        if (k + 1 < size)
            v -= l1[k] * y[k + 1];
        if (k + 2 < size)
            v -= l2[k] * y[k + 2];
        y[k] = v;
    }
    for (std::size_t i = 0; i < size; ++i)
        path[i] = static_cast<float> (y[i]);
}

// Through silence the take keeps its own pace: leading silence ends on the
// first voiced match, trailing silence starts from the last, and a pause
// between voiced parts runs straight from one to the other. So the first word
// after a pause lands where the match put it, whatever the silence did.
void holdThroughSilence (std::vector<float>& path, const PreciseAnalysis& g)
{
    const int m = static_cast<int> (path.size());
    int firstActive = -1, lastActive = -1;
    for (int i = 0; i < m; ++i)
        if (g.active[static_cast<std::size_t> (i)] != 0)
        {
            if (firstActive < 0)
                firstActive = i;
            lastActive = i;
        }
    if (firstActive < 0)
        return;

    for (int i = 0; i < firstActive; ++i)
        path[static_cast<std::size_t> (i)] = path[static_cast<std::size_t> (firstActive)] - static_cast<float> (firstActive - i);
    for (int i = lastActive + 1; i < m; ++i)
        path[static_cast<std::size_t> (i)] = path[static_cast<std::size_t> (lastActive)] + static_cast<float> (i - lastActive);

    int i = firstActive;
    while (i < lastActive)
    {
        if (g.active[static_cast<std::size_t> (i + 1)] != 0)
        {
            ++i;
            continue;
        }
        int next = i + 1;
        while (g.active[static_cast<std::size_t> (next)] == 0)
            ++next;
        const float a = path[static_cast<std::size_t> (i)], b = path[static_cast<std::size_t> (next)];
        for (int r = i + 1; r < next; ++r)
            path[static_cast<std::size_t> (r)] = a + (b - a) * static_cast<float> (r - i) / static_cast<float> (next - i);
        i = next;
    }
}

void limitSlope (std::vector<float>& path)
{
    for (std::size_t i = 1; i < path.size(); ++i)
        path[i] = std::clamp (path[i], path[i - 1] + kMinSlope, path[i - 1] + kMaxSlope);
}

// The take's frames read at `positions` (one per guide frame, fractional):
// features between the two frames around each, voice where the nearer one
// holds it. Only its frames: how they are compared stays the take's own (see
// Frames' second constructor). Beyond the take's ends its first or last frame
// is held: read as silence, a take that starts within its first word pushed
// the second search off the word by 20 ms.
PreciseAnalysis readAlong (const PreciseAnalysis& take, const std::vector<float>& positions)
{
    PreciseAnalysis along;
    const int n = rowsOf (take);
    const int nf = take.numFeatures;
    const auto m = static_cast<int> (positions.size());
    along.hop = take.hop;
    along.numFrames = m;
    along.numFeatures = nf;
    along.valid = take.valid;
    along.features.resize (static_cast<std::size_t> (m) * static_cast<std::size_t> (nf));
    along.active.assign (static_cast<std::size_t> (m), 0);
    if (n <= 0)
        return along;
    const auto last = static_cast<float> (n - 1);
    for (int i = 0; i < m; ++i)
    {
        const float at = positions[static_cast<std::size_t> (i)];
        const float x = at > 0.0f ? std::min (at, last) : 0.0f;
        const int j0 = static_cast<int> (x);
        const int j1 = std::min (j0 + 1, n - 1);
        const float u = x - static_cast<float> (j0);
        const float* a = take.features.data() + static_cast<std::size_t> (j0) * static_cast<std::size_t> (nf);
        const float* b = take.features.data() + static_cast<std::size_t> (j1) * static_cast<std::size_t> (nf);
        float* row = along.features.data() + static_cast<std::size_t> (i) * static_cast<std::size_t> (nf);
        for (int f = 0; f < nf; ++f)
            row[f] = (1.0f - u) * a[f] + u * b[f];
        along.active[static_cast<std::size_t> (i)] = take.active[static_cast<std::size_t> (std::lround (x))];
    }
    return along;
}

// Through a held note every path costs about the same, and the search's
// straightest one, the guide's own tempo, is the cheapest: so the path keeps
// the note's start and catches up at the next word, or locks onto a vibrato
// cycle by cycle. The singer's tempo there is the one of the sure matches
// around the note. So the take is read again along a line through the sure
// matches alone, and searched, refined and fitted once more against that:
// where its frames tell nothing, the straightest path is now the sure
// matches' tempo, and the narrow search cannot reach a vibrato's cycles far
// from it. Where both searches agree within a millisecond, the first stands:
// the take read between its frames is a little blurred.
void followSureTempo (std::vector<float>& path, const std::vector<float>& matches, const std::vector<double>& sure,
                      const Frames& frames)
{
    const int m = static_cast<int> (path.size());
    if (m < 3)
        return;
    const double mean = meanConfidence (sure);
    if (! (mean > 0.0))
        return;
    std::vector<double> sureOnly (sure.size());
    for (std::size_t i = 0; i < sure.size(); ++i)
        sureOnly[i] = sure[i] >= kSureShare * mean ? sure[i] : 0.0;
    std::vector<float> line = matches;
    fitThroughSureMatches (line, std::move (sureOnly), kStiffness);
    // Across a long stretch without a sure match, and before the first or
    // after the last, the line only bridges or carries on the tempo of the
    // sure matches around it. Over held chords, or a held last note less sure
    // than the words before it, a take whose timing moves inside that stretch
    // left the line up to 200 ms off, out of the second search's reach, which
    // then took over with a place at the edge of its band that it never
    // found. So the line keeps within that reach of the first path, which
    // every match, sure or not, has placed.
    const auto reach = static_cast<float> (kFineRadius);
    for (int i = 0; i < m; ++i)
    {
        const float first = path[static_cast<std::size_t> (i)];
        line[static_cast<std::size_t> (i)] = first + std::clamp (line[static_cast<std::size_t> (i)] - first, -reach, reach);
    }
    limitSlope (line);

    const auto along = readAlong (frames.t, line);
    Frames again (frames, along);
    // The line rises: the rows it reads before the capture began come first.
    while (again.unrecorded < m && line[static_cast<std::size_t> (again.unrecorded)] < static_cast<float> (frames.unrecorded) - 0.5f)
        ++again.unrecorded;
    if (frames.recordedEnd < frames.n)
    {
        again.recordedEnd = again.unrecorded;
        while (again.recordedEnd < m && line[static_cast<std::size_t> (again.recordedEnd)] < static_cast<float> (frames.recordedEnd) - 0.5f)
            ++again.recordedEnd;
    }
    std::vector<long long> centre (static_cast<std::size_t> (m));
    std::vector<float> onLine (static_cast<std::size_t> (m));
    for (int i = 0; i < m; ++i)
    {
        centre[static_cast<std::size_t> (i)] = i;
        onLine[static_cast<std::size_t> (i)] = static_cast<float> (i);
    }
    auto q = matchFrames (again, centre, kFineRadius, std::move (onLine));
    const auto sureAgain = refine (q, again);
    fitThroughSureMatches (q, sureAgain, kStiffness);

    for (int i = 0; i < m; ++i)
    {
        // q counts along the line: back to take frames, straight on past its ends.
        const float x = q[static_cast<std::size_t> (i)];
        if (! std::isfinite (x))
            continue;
        const int k = static_cast<int> (std::clamp (std::floor (x), 0.0f, static_cast<float> (m - 2)));
        const float a = line[static_cast<std::size_t> (k)], b = line[static_cast<std::size_t> (k + 1)];
        const float second = a + (x - static_cast<float> (k)) * (b - a);
        float& p = path[static_cast<std::size_t> (i)];
        const float d = second - p;
        p += std::clamp ((std::fabs (d) - kAgreement) / kAgreementSpan, 0.0f, 1.0f) * d;
    }
}

// An analysis without frames, its bands measured as in `a`.
PreciseAnalysis measuresOf (const PreciseAnalysis& a)
{
    PreciseAnalysis m;
    m.hop = a.hop;
    m.numFeatures = a.numFeatures;
    m.bandWeight = a.bandWeight;
    m.bandRange = a.bandRange;
    m.bandFloor = a.bandFloor;
    m.fastestFall = a.fastestFall;
    m.valid = a.valid;
    return m;
}

// The take with `frames` frames before it that stand for time before its
// capture began. The search sets what they cost; what they hold (the take's
// own silence, its noise where it has any) only reaches the refinement of
// matches at the take's very start. The take's first frame read no silence
// before it, where a take that starts inside a word shows an onset that is
// not there: the guide's own first onset would hold that frame to itself.
// `trailing` frames of the same quiet follow the take, standing for time after
// its capture ended.
PreciseAnalysis afterUnrecorded (const PreciseAnalysis& take, int frames, int trailing = 0)
{
    const int n = rowsOf (take);
    const auto nf = static_cast<std::size_t> (take.numFeatures);
    if (n <= 0)
        return take;
    PreciseAnalysis after = measuresOf (take);
    std::vector<double> sum (nf, 0.0);
    int silent = 0;
    for (int j = 0; j < n; ++j)
        if (take.active[static_cast<std::size_t> (j)] == 0)
        {
            ++silent;
            for (std::size_t f = 0; f < nf; ++f)
                sum[f] += take.features[static_cast<std::size_t> (j) * nf + f];
        }
    std::vector<float> quiet (nf, 0.0f);
    for (std::size_t f = 0; f < nf; ++f)
        quiet[f] = silent > 0 ? static_cast<float> (sum[f] / silent) : 0.0f;

    after.numFrames = n + frames + trailing;
    reserveLarge (after.features, static_cast<std::size_t> (n + frames + trailing) * nf);
    for (int j = 0; j < frames; ++j)
        after.features.insert (after.features.end(), quiet.begin(), quiet.end());
    after.features.insert (after.features.end(), take.features.begin(),
                           take.features.begin() + static_cast<std::ptrdiff_t> (static_cast<std::size_t> (n) * nf));
    std::fill_n (after.features.begin() + static_cast<std::ptrdiff_t> (static_cast<std::size_t> (frames) * nf + nf / 2),
                 nf - nf / 2, 0.0f);
    after.active.assign (static_cast<std::size_t> (frames), 0);
    after.active.insert (after.active.end(), take.active.begin(), take.active.begin() + n);
    for (int j = 0; j < trailing; ++j)
        after.features.insert (after.features.end(), quiet.begin(), quiet.end());
    after.active.resize (static_cast<std::size_t> (n + frames + trailing), 0);
    return after;
}

// Rows `from` ... `to` - 1 of an analysis, its bands' measures as they were.
PreciseAnalysis rowsBetween (const PreciseAnalysis& a, int from, int to)
{
    PreciseAnalysis part = measuresOf (a);
    const auto nf = static_cast<std::size_t> (a.numFeatures);
    const auto first = static_cast<std::size_t> (from), count = static_cast<std::size_t> (to - from);
    part.numFrames = to - from;
    part.features.assign (a.features.begin() + static_cast<std::ptrdiff_t> (first * nf),
                          a.features.begin() + static_cast<std::ptrdiff_t> ((first + count) * nf));
    part.active.assign (a.active.begin() + static_cast<std::ptrdiff_t> (first),
                        a.active.begin() + static_cast<std::ptrdiff_t> (first + count));
    const std::size_t bands = nf / 2;
    if (a.bandPowers.size() >= (first + count) * bands)
        part.bandPowers.assign (a.bandPowers.begin() + static_cast<std::ptrdiff_t> (first * bands),
                                a.bandPowers.begin() + static_cast<std::ptrdiff_t> ((first + count) * bands));
    return part;
}

// How far the take's frames along a path lie from the guide's over the
// guide's voice, every band alike, each side read no lower than the other's
// quiet (the dry guide's, whichever reading of it is compared), onsets
// weighted up as in every comparison: which reading of the guide the take
// sounds like.
double distanceAlong (const PreciseAnalysis& g, const PreciseAnalysis& t, const PreciseAnalysis& dry, int unrecorded,
                      const std::vector<float>& path)
{
    const int nf = g.numFeatures, half = nf / 2;
    const int n = rowsOf (t);
    double sum = 0.0;
    int count = 0;
    for (int i = 0; i < rowsOf (g); ++i)
    {
        if (g.active[static_cast<std::size_t> (i)] == 0)
            continue;
        const long long j = std::llround (path[static_cast<std::size_t> (i)]);
        if (j < unrecorded || j >= n)
            continue;
        const float* a = g.features.data() + static_cast<std::size_t> (i) * static_cast<std::size_t> (nf);
        const float* b = t.features.data() + static_cast<std::size_t> (j) * static_cast<std::size_t> (nf);
        double d = 0.0;
        for (int f = 0; f < nf; ++f)
        {
            const auto band = static_cast<std::size_t> (f);
            const double x = f < half ? std::max (a[f], floorOf (t, band)) - std::max (b[f], floorOf (dry, band))
                                      : kOnsetWeight * (a[f] - b[f]);
            d += x * x;
        }
        sum += std::sqrt (d);
        ++count;
    }
    return count > 0 ? sum / count : -1.0;
}

// Whether the take sounds like the guide in a room as loud as its voice, and
// if so the guide as that room carries it in `heard` (see kRoomTimes). `led`
// is the take after its unrecorded lead, `offset` in its frames.
bool readInTakesRoom (const PreciseAnalysis& guide, const PreciseAnalysis& take, const PreciseAnalysis& led,
                      float offset, int unrecorded, PreciseAnalysis& heard)
{
    const int m = rowsOf (guide), n = rowsOf (led);
    if (! (ringingOf (guide, take) > 0.0f) || m < 2 || n < 2 || guide.bandPowers.empty() || ! std::isfinite (offset))
        return false;

    // The first stretch of the guide that the take holds, and the take around it.
    const int reach = 2 * kCoarseRadius + 2;
    const int g0 = static_cast<int> (std::clamp (std::ceil (static_cast<double> (unrecorded) - offset), 0.0, static_cast<double> (m - 1)));
    const int g1 = std::min (m, g0 + kRoomRows);
    const double at0 = std::floor (static_cast<double> (g0) + offset) - reach, at1 = std::ceil (static_cast<double> (g1) + offset) + reach;
    const int t0 = static_cast<int> (std::clamp (at0, 0.0, static_cast<double> (n - 1)));
    const int t1 = static_cast<int> (std::clamp (at1, static_cast<double> (t0 + 1), static_cast<double> (n)));
    const auto dryPart = rowsBetween (guide, g0, g1);
    const auto takePart = rowsBetween (led, t0, t1);
    const int unrecordedPart = std::max (0, unrecorded - t0);
    const float offsetPart = offset + static_cast<float> (g0 - t0);

    // Each reading searched as the wide search does, over pairs of frames:
    // which room fits shows at that step already, at a fraction of the cost.
    const auto coarseTake = halved (takePart);
    const auto coarseDry = halved (dryPart);
    const int coarseUnrecorded = unrecordedPart / 2;
    // The dry reading is searched as widely as the take is; a room moves the
    // match by tens of milliseconds, so each room's reading is searched in a
    // narrow band around the dry reading's path, at a fraction of the cost.
    std::vector<float> dryPath;
    std::vector<long long> dryCentre;
    const auto distanceOf = [&] (const PreciseAnalysis& fine)
    {
        const auto reading = halved (fine);
        Frames f (reading, coarseTake);
        f.unrecorded = coarseUnrecorded;
        if (dryPath.empty())
        {
            dryPath = searchWide (f, 0.5f * offsetPart);
            dryCentre.resize (dryPath.size());
            for (std::size_t i = 0; i < dryPath.size(); ++i)
                dryCentre[i] = std::lroundf (dryPath[i]);
            return distanceAlong (reading, coarseTake, coarseDry, coarseUnrecorded, dryPath);
        }
        return distanceAlong (reading, coarseTake, coarseDry, coarseUnrecorded,
                              matchFrames (f, dryCentre, kRoomBand, dryPath));
    };
    const double dry = distanceOf (heardInRoom (dryPart, 0.0, 1.0));
    if (! (dry > 0.0))
        return false;
    // The room at least as loud as the voice only where it explains the take
    // clearly better than every room under a louder voice: a group with one
    // singer far from the microphone fits both about as well.
    double bestLoud = -1.0, bestQuiet = -1.0;
    double bestDecay = 0.0, bestDirect = 1.0;
    for (float time : kRoomTimes)
        for (float direct : kRoomDirect)
        {
            const double d = distanceOf (heardInRoom (dryPart, roomDecay (time), direct));
            if (d < 0.0)
                continue;
            if (direct > kRoomLoudest)
                bestQuiet = bestQuiet < 0.0 ? d : std::min (bestQuiet, d);
            else if (bestLoud < 0.0 || d < bestLoud)
            {
                bestLoud = d;
                bestDecay = roomDecay (time);
                bestDirect = direct;
            }
        }
    if (! (bestLoud >= 0.0 && bestLoud < kRoomCloser * dry && (bestQuiet < 0.0 || bestLoud < kRoomOverVoice * bestQuiet)))
        return false;
    heard = heardInRoom (guide, bestDecay, bestDirect);
    return true;
}

// The reach. The narrow searches follow a line and find the take within
// 0.6 s of it: the timeline, for a take captured against the host's. A take
// placed seconds away from its guide, trimmed, or sung at another pace drifts
// out of that. So both are first searched whole, over frames of 160 ms, the
// take with room before and after it for the guide's parts it does not hold.
// Where that path keeps near the timeline and on the take, the narrow searches
// run as they always have; elsewhere they follow it.
constexpr int kWholeFrames = 32;           // fine frames pooled into one
constexpr int kWholeContext = 2;           // rows either side a cell averages (0.3 s)
constexpr int kReachFrames = 1600;         // 8 s: how far before or after its guide a take may lie
constexpr float kWholeStartSlope = 0.01f;  // per pooled frame away from the timeline, in the first row
constexpr float kNearTimeline = 50.0f;     // fine frames (0.25 s): well within the narrow search's reach
// Cells of one search over the whole of both beyond which it runs over
// frames four times as long first and follows that path in a band.
constexpr long long kWholeCells = 500'000;
constexpr int kWholeBand = 24;
// How much closer than the timeline the take's frames along the whole path
// must lie to the guide's where the two part.
constexpr double kClearlyBetter = 0.6;

// `factor` frames at a time and the bands two at a time, as halved does; a
// frame holds voice where a quarter of its frames do.
PreciseAnalysis pooled (const PreciseAnalysis& a, int factor)
{
    const int rows = rowsOf (a);
    const int bands = a.numFeatures / 2;
    PreciseAnalysis h = coarserHeader (a, factor);
    const int merged = h.numFeatures / 2;
    const auto nf = static_cast<std::size_t> (a.numFeatures);
    const auto hf = static_cast<std::size_t> (h.numFeatures);
    h.features.assign (static_cast<std::size_t> (h.numFrames) * hf, 0.0f);
    h.active.assign (static_cast<std::size_t> (h.numFrames), 0);
    for (int i = 0; i < h.numFrames; ++i)
    {
        const int i0 = factor * i, i1 = std::min (i0 + factor, rows);
        float* out = h.features.data() + static_cast<std::size_t> (i) * hf;
        int voiced = 0;
        for (int r = i0; r < i1; ++r)
        {
            const float* row = a.features.data() + static_cast<std::size_t> (r) * nf;
            for (int half = 0; half < 2; ++half)   // levels, then onsets
                for (int b = 0; b < merged; ++b)
                {
                    const auto f0 = static_cast<std::size_t> (half * bands + 2 * b);
                    const auto f1 = static_cast<std::size_t> (half * bands + std::min (2 * b + 1, bands - 1));
                    out[static_cast<std::size_t> (half * merged + b)] += row[f0] + row[f1];
                }
            voiced += a.active[static_cast<std::size_t> (r)] != 0 ? 1 : 0;
        }
        const float scale = 0.5f / static_cast<float> (i1 - i0);
        for (std::size_t f = 0; f < hf; ++f)
            out[f] *= scale;
        h.active[static_cast<std::size_t> (i)] = 4 * voiced >= i1 - i0 ? 1 : 0;
    }
    return h;
}

// Position `u` (fractional, any value) of a path, straight on past its ends.
float pathAt (const std::vector<float>& path, float u)
{
    const auto last = static_cast<float> (path.size() - 1);
    if (u <= 0.0f)
        return path.front() + u;
    if (u >= last)
        return path.back() + (u - last);
    const auto i0 = static_cast<std::size_t> (u);
    return path[i0] + (u - static_cast<float> (i0)) * (path[i0 + 1] - path[i0]);
}

// The cheapest path of the pooled guide through the pooled take with room
// around it (`pad` frames either side, costing as unrecorded time does), in
// the take's pooled frames counted from the start of that room. `factor`
// fine frames to one; `offset` in fine frames.
std::vector<float> searchPooled (const PreciseAnalysis& guide, const PreciseAnalysis& take, float offset, int factor, int pad)
{
    const auto g = pooled (guide, factor);
    const auto t = pooled (take, factor);
    const auto roomy = afterUnrecorded (t, pad, pad);
    Frames f (g, roomy);
    f.unrecorded = pad;
    f.recordedEnd = pad + rowsOf (t);
    f.roomAtMedian = true;
    const int m = f.m, n = f.n;
    const float start = offset / static_cast<float> (factor) + static_cast<float> (pad);
    std::vector<float> straight (static_cast<std::size_t> (m));
    for (int i = 0; i < m; ++i)
        straight[static_cast<std::size_t> (i)] = static_cast<float> (i) + start;
    if (m <= 1 || n <= 1)
        return straight;

    std::vector<long long> centre (static_cast<std::size_t> (m), n / 2);
    int radius = n / 2 + 1;
    if (static_cast<long long> (m) * (2 * radius + 1) > kWholeCells)
    {
        // Over frames four times as long first: the pooled rooms hold a
        // quarter of the frames, and their path is followed here.
        const auto longer = searchPooled (guide, take, offset, 4 * factor, (pad + 3) / 4);
        // A longer frame holds four of these, its centre 1.5 of them in.
        for (int i = 0; i < m; ++i)
        {
            const float u = (static_cast<float> (i) - 1.5f) / 4.0f;
            const float at = 4.0f * (pathAt (longer, u) - static_cast<float> ((pad + 3) / 4)) + 1.5f + static_cast<float> (pad);
            centre[static_cast<std::size_t> (i)] = std::lroundf (at);
        }
        radius = kWholeBand;
    }
    return matchFrames (f, centre, radius, std::move (straight), kWholeContext, start, kWholeStartSlope);
}

struct WholeMatch
{
    std::vector<float> path;   // per fine guide frame, the fine take frame (the take's own count)
    int pad = 0;               // fine frames of room the search gave the take either side
    bool nearTimeline = true;  // the narrow searches along the timeline reach every match
};

WholeMatch searchWhole (const PreciseAnalysis& guide, const PreciseAnalysis& take, float offset)
{
    WholeMatch whole;
    const int m = rowsOf (guide), n = rowsOf (take);
    const int factor = kWholeFrames;
    const int pad = (std::max (0, m - n) + kReachFrames + factor - 1) / factor;
    whole.pad = pad * factor;
    whole.path.resize (static_cast<std::size_t> (std::max (m, 0)));
    for (int i = 0; i < m; ++i)
        whole.path[static_cast<std::size_t> (i)] = static_cast<float> (i) + offset;
    if (m <= 1 || n <= 1 || ! (std::fabs (offset) < 1.0e9f))
        return whole;

    const auto top = searchPooled (guide, take, offset, factor, pad);
    const auto g = pooled (guide, factor);
    const int takeRows = (n + factor - 1) / factor;
    const auto f = static_cast<float> (factor);
    const float centreOffset = 0.5f * (f - 1.0f);   // a pooled frame's centre in its fine frames
    for (int r = 0; r < rowsOf (g); ++r)
    {
        if (g.active[static_cast<std::size_t> (r)] == 0)
            continue;
        const float at = top[static_cast<std::size_t> (r)];
        const float straight = static_cast<float> (r) + offset / f + static_cast<float> (pad);
        // Within a pooled frame of the take's ends counts as on it: a take
        // captured a little late or cut a little early.
        if (std::fabs (at - straight) * f > kNearTimeline || at < static_cast<float> (pad) - 1.0f
            || at > static_cast<float> (pad + takeRows))
            whole.nearTimeline = false;
    }
    if (! whole.nearTimeline)
    {
        // Where the path leaves the timeline for a place in the take, it must
        // match there clearly better than the timeline does: against a take
        // that is not its guide's at all, some place always fits a little
        // better, and moving it seconds away serves no one.
        const auto t = pooled (take, factor);
        const Frames frames (g, t);
        const auto costOf = [&] (int r, float at)
        {
            const int j = static_cast<int> (std::lround (at)) - pad;
            const float d = std::sqrt (frames.distance2 (r, j));
            return frames.t.active[static_cast<std::size_t> (j)] != 0 ? d : d + frames.guideSoundAgainstSilence;
        };
        double onPath = 0.0, onTimeline = 0.0;
        for (int r = 0; r < rowsOf (g); ++r)
        {
            const float at = top[static_cast<std::size_t> (r)];
            const float straight = static_cast<float> (r) + offset / f + static_cast<float> (pad);
            const auto inside = [&] (float x) { return x >= static_cast<float> (pad) && x < static_cast<float> (pad + rowsOf (t)) - 0.5f; };
            if (g.active[static_cast<std::size_t> (r)] == 0 || std::fabs (at - straight) * f <= kNearTimeline || ! inside (at)
                || ! inside (straight))
                continue;
            onPath += costOf (r, at);
            onTimeline += costOf (r, straight);
        }
        if (onTimeline > 0.0 && ! (onPath < kClearlyBetter * onTimeline))
            whole.nearTimeline = true;
    }
    for (int i = 0; i < m; ++i)
    {
        const float u = (static_cast<float> (i) - centreOffset) / f;
        whole.path[static_cast<std::size_t> (i)] = f * (pathAt (top, u) - static_cast<float> (pad)) + centreOffset;
    }
    return whole;
}

void finishPath (std::vector<float>& path, const Frames& frames, const PreciseAnalysis& guide);

// The narrow searches along the whole search's path, the take with that
// search's room before and after it.
std::vector<float> searchAlongWhole (const PreciseAnalysis& guide, const PreciseAnalysis& take, const WholeMatch& whole)
{
    const int m = rowsOf (guide), n = rowsOf (take);
    const int edge = preciseEdgeFrames (take.hop);
    const int lead = kUnrecordedLead + whole.pad;
    const auto led = afterUnrecorded (take, lead, whole.pad);
    const auto shift = static_cast<float> (lead);
    // The take's last frames read the silence after the file, as its first
    // read the silence before it.
    const int unrecorded = lead + edge;
    const int recordedEnd = lead + std::max (n - edge, 0);

    // The room is told over the guide's first stretch that the take holds,
    // where the whole path has it.
    int firstHeld = 0;
    while (firstHeld + 1 < m && whole.path[static_cast<std::size_t> (firstHeld)] < 0.0f)
        ++firstHeld;
    const float roomOffset = whole.path[static_cast<std::size_t> (firstHeld)] - static_cast<float> (firstHeld) + shift;
    PreciseAnalysis inRoom;
    const PreciseAnalysis& heard = readInTakesRoom (guide, take, led, roomOffset, unrecorded, inRoom) ? inRoom : guide;

    Frames frames (heard, led);
    frames.unrecorded = unrecorded;
    frames.recordedEnd = recordedEnd;
    std::vector<float> path (static_cast<std::size_t> (m));
    for (int i = 0; i < m; ++i)
        path[static_cast<std::size_t> (i)] = whole.path[static_cast<std::size_t> (i)] + shift;
    if (frames.m > 1 && frames.n > 1)
    {
        const auto coarseGuide = halved (frames.g);
        const auto coarseTake = halved (frames.t);
        Frames coarse (coarseGuide, coarseTake);
        coarse.unrecorded = frames.unrecorded / 2;
        coarse.recordedEnd = (frames.recordedEnd + 1) / 2;
        // Coarse row c holds fine rows 2c and 2c + 1, its take frames likewise.
        std::vector<long long> centre (static_cast<std::size_t> (coarse.m));
        std::vector<float> along (centre.size());
        for (int c = 0; c < coarse.m; ++c)
        {
            const float at = 0.5f * (pathAt (path, 2.0f * static_cast<float> (c) + 0.5f) - 0.5f);
            along[static_cast<std::size_t> (c)] = at;
            centre[static_cast<std::size_t> (c)] = std::lroundf (at);
        }
        const auto coarsePath = matchFrames (coarse, centre, kCoarseRadius, std::move (along));
        path = followCoarsePath (frames, coarsePath, std::move (path));
    }
    finishPath (path, frames, guide);
    for (auto& p : path)
        p -= shift;
    return path;
}

// The precise path's last steps, in `frames`' take frames.
void finishPath (std::vector<float>& path, const Frames& frames, const PreciseAnalysis& guide)
{
    if (frames.m > 1 && frames.n > 1)
    {
        const auto sure = refine (path, frames);
        const auto matches = path;
        fitThroughSureMatches (path, sure, kStiffness);
        followSureTempo (path, matches, sure, frames);
        holdThroughSilence (path, guide);
        limitSlope (path);
    }
}

} // namespace

std::vector<float> searchPrecisePath (const PreciseAnalysis& guide, const PreciseAnalysis& take, float offsetFrames)
{
    const auto whole = searchWhole (guide, take, offsetFrames);
    if (! whole.nearTimeline)
        return searchAlongWhole (guide, take, whole);

    // Everything below counts take frames from the start of the unrecorded lead.
    const auto led = afterUnrecorded (take, kUnrecordedLead);
    const auto lead = static_cast<float> (kUnrecordedLead);
    // The take's first frames read the silence before the file as well: where
    // it starts inside a sound, their levels rise and its sudden start clicks
    // in every band, which looked like the guide's first onset and held it
    // there. They count as unrecorded too.
    const int unrecorded = kUnrecordedLead + preciseEdgeFrames (take.hop);
    PreciseAnalysis inRoom;
    const PreciseAnalysis& heard = readInTakesRoom (guide, take, led, offsetFrames + lead, unrecorded, inRoom) ? inRoom : guide;
    Frames frames (heard, led);
    frames.unrecorded = unrecorded;
    auto path = matchFrames (frames, offsetFrames + lead);
    finishPath (path, frames, guide);
    for (auto& p : path)
        p -= lead;
    return path;
}

std::vector<float> applyPreciseTightness (const std::vector<float>& guidePath, int takeFrames,
                                          float offsetFrames, float tightnessPercent, float reach, float untouched,
                                          float playTo)
{
    std::vector<float> map = identityTimeMap (takeFrames);
    const auto m = static_cast<long long> (guidePath.size());
    if (m == 0 || takeFrames <= 0 || ! std::isfinite (offsetFrames))
        return map;

    const float t = tightnessPercent * 0.01f;
    const float lastRow = static_cast<float> (m - 1);
    const float lastFrame = static_cast<float> (takeFrames - 1);
    // How far the path moves the take at its first and last guide rows.
    const float headShift = guidePath.front() - offsetFrames;
    const float tailShift = guidePath.back() - (lastRow + offsetFrames);

    const auto moveOf = [&] (int j)
    {
        const float fj = static_cast<float> (j);
        const float u = fj - offsetFrames;
        float shift;
        if (u < 0.0f)
            shift = headShift;
        else if (u > lastRow)
            shift = tailShift;
        else
        {
            const auto i0 = static_cast<long long> (u);
            const long long i1 = std::min (i0 + 1, m - 1);
            const float p0 = guidePath[static_cast<std::size_t> (i0)];
            const float p1 = guidePath[static_cast<std::size_t> (i1)];
            shift = p0 + (u - static_cast<float> (i0)) * (p1 - p0) - fj;
        }
        float correction = shift * t;
        if (untouched > 0.0f)
            correction *= std::clamp ((std::fabs (correction) - untouched) / untouched, 0.0f, 1.0f);
        const float moved = fj + correction;
        return moved < -reach ? -reach : std::min (moved, lastFrame + reach);
    };
    for (int j = 0; j < takeFrames; ++j)
        map[static_cast<std::size_t> (j)] = moveOf (j);
    const float until = std::min (playTo, lastFrame) + reach;
    if (playTo >= 0.0f && map.back() < std::min (playTo, lastFrame))
        for (int j = takeFrames; j < 2 * takeFrames && map.back() < until; ++j)
            map.push_back (std::max (moveOf (j), map.back()));
    return map;
}

} // namespace tvl
