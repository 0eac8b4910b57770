// tavlo_quality: how closely the engine's methods put takes on their guides'
// timing, measured from the aligned audio against pairs whose true timing
// error is known. The method and the figures are in docs/quality.md.

#include "Pairs.h"
#include "Scorer.h"
#include "Signals.h"
#include "Unrelated.h"
#include "Wav.h"

#include "engine/Alignment.h"
#include "engine/Analysis.h"
#include "engine/PreciseAnalysis.h"
#include "engine/Rendering.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Turns a command line into scored results: main picks recipes, has each pair made or loaded, and
// passes it to evaluate, which scores the untouched take and then the output of each chosen method
// with one scorer. evaluate returns a PairResult holding an entry for each method in Options, and
// the later loops rely on that when they look methods up with at(). Pool gathers frames across
// pairs, cells and jsonSummary format the summaries, and main ends by comparing them with the
// limits. Exit codes are 0 for success, 1 for a failed limit or match check, and 2 when the run
// could not be done.
struct Options
{
    // Left empty by parse and filled in by main. A directory given by hand is used exactly as
    // written, with no rate or held-out suffix.
    std::string pairs;  // by default build/quality-pairs, or build/quality-pairs-held-out
    bool heldOut = false;
    double rate = 0.0;  // every pair made at this rate instead of its own
    // Name substrings. An empty `only` selects everything, and a hit in `except` removes a pair
    // even if `only` asked for it.
    std::vector<std::string> only, except;
    std::vector<tvl::Method> methods { tvl::Method::classic, tvl::Method::precise };
    float tightness = 100.0f;
    std::uint64_t seed = 1;
    std::string json;
    bool writeAligned = false;
    bool writeFrames = false;
    bool list = false;
    bool trueMap = false;
    // A negative limit means not set, so 0 is a real limit that only a perfect score meets.
    double maxMedian = -1.0;
    double maxP90 = -1.0;
    double maxFirstWord = -1.0;
    bool unrelated = true;
    bool checkMatch = false;
};

const char* methodName (tvl::Method m) { return m == tvl::Method::classic ? "classic" : "precise"; }

void usage()
{
    std::fprintf (stderr,
        "usage: tavlo_quality [--pairs DIR] [--held-out] [--rate HZ] [--only NAME[,NAME...]] [--except NAME[,NAME...]]\n"
        "                     [--method classic|precise|both]\n"
        "                     [--tightness PCT] [--seed N] [--json PATH] [--write-aligned] [--write-frames] [--list]\n"
        "                     [--max-median MS] [--max-p90 MS] [--max-first-word MS] [--true-map] [--no-unrelated]\n"
        "                     [--check-match]\n"
        "  --pairs DIR      where generated pairs are kept between runs (default build/quality-pairs)\n"
        "  --held-out       the same pairs on material kept out of the engine's tuning: other lines,\n"
        "                   languages, voices, rooms and microphones (default DIR build/quality-pairs-held-out)\n"
        "  --rate HZ        every pair made at this sample rate, 16 - 192 kHz (default DIR gets -HZ appended)\n"
        "  --only           pairs whose name contains any of these substrings\n"
        "  --except         leave out pairs whose name contains any of these substrings\n"
        "  --write-aligned  also write each method's rendering beside the pair (classic.wav, precise.wav)\n"
        "  --write-frames   also write every scored frame beside the pair (frames.csv)\n"
        "  --max-median/--max-p90/--max-first-word  exit 1 if any pair of any method run scores above these (ms),\n"
        "                   or if any pair's unaligned take already scores within all of them\n"
        "  --no-unrelated   leave out the takes that do not match their guide (another song, noise, over silence)\n"
        "  --check-match    exit 1 if any pair's take is refused as not matching, or any unrelated take is not\n"
        "  --true-map       also render each take along its true map with each grain aim: the rendering's own error\n");
}

// Returns false for an unknown option, method or out-of-range rate, which main answers with the
// usage text. Later options replace earlier ones, except that --only and --except add to their
// lists.
bool parse (int argc, char** argv, Options& o)
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string a = argv[i];
        // Advances the loop's own index through the reference capture, so it must be called
        // exactly once per option that takes a value. A missing value ends the process here
        // instead of returning.
        const auto value = [&] () -> const char*
        {
            if (i + 1 >= argc)
            {
                std::fprintf (stderr, "%s needs a value\n", a.c_str());
                std::exit (2);
            }
            return argv[++i];
        };
        if (a == "--pairs")
            o.pairs = value();
        else if (a == "--held-out")
            o.heldOut = true;
        else if (a == "--rate")
        {
            o.rate = std::strtod (value(), nullptr);
            // Written as a negated range so that NaN, for which both comparisons are false, is
            // refused too. Text that is not a number parses as 0 and falls below the range.
            if (! (o.rate >= 16000.0 && o.rate <= 192000.0))
                return false;
        }
        else if (a == "--only" || a == "--except")
        {
            // Splits at commas and drops empty parts: "a,,b" gives a and b. An empty part would be
            // found in every name, so it would select or exclude all pairs.
            std::stringstream s (value());
            for (std::string part; std::getline (s, part, ',');)
                if (! part.empty())
                    (a == "--only" ? o.only : o.except).push_back (part);
        }
        else if (a == "--method")
        {
            // The order of this list is the order of the table's columns and the JSON entries, so
            // "both" puts classic first.
            const std::string m = value();
            if (m == "classic")
                o.methods = { tvl::Method::classic };
            else if (m == "precise")
                o.methods = { tvl::Method::precise };
            else if (m == "both")
                o.methods = { tvl::Method::classic, tvl::Method::precise };
            else
                return false;
        }
        else if (a == "--tightness")
            o.tightness = std::strtof (value(), nullptr);
        else if (a == "--seed")
            o.seed = std::strtoull (value(), nullptr, 10);
        else if (a == "--json")
            o.json = value();
        else if (a == "--write-aligned")
            o.writeAligned = true;
        else if (a == "--write-frames")
            o.writeFrames = true;
        else if (a == "--true-map")
            o.trueMap = true;
        else if (a == "--no-unrelated")
            o.unrelated = false;
        else if (a == "--check-match")
            o.checkMatch = true;
        else if (a == "--list")
            o.list = true;
        else if (a == "--max-median")
            o.maxMedian = std::strtod (value(), nullptr);
        else if (a == "--max-p90")
            o.maxP90 = std::strtod (value(), nullptr);
        else if (a == "--max-first-word")
            o.maxFirstWord = std::strtod (value(), nullptr);
        else
            return false;
    }
    return true;
}

// One scoring of one pair. It serves the unaligned take, the edge-exact map and each method, and
// only a method's run fills the map, timing, rendering and match fields.
struct Result
{
    bool run = false;
    tq::Summary audio;
    tq::Summary map;       // the same frames, from the returned time map and the known warp
    // Wall-clock time of alignTake alone; the analyses it reads are made beforehand and are not
    // counted.
    double alignSeconds = 0.0;
    bool rendered = false;
    // Stays at its default value when the alignment reports that it did not search.
    tvl::MatchConfidence match;
    std::vector<tq::FrameScore> frames;
    std::vector<tq::FrameScore> mapFrames;
};

struct PairResult
{
    // Must point at a recipe that outlives the results. evaluate sets it to the recipe inside its
    // argument, and main then redirects it to its own list.
    const tq::Recipe* recipe = nullptr;
    double rate = 0.0;
    double seconds = 0.0;
    double warpMedianMs = 0.0, warpMaxMs = 0.0, warpMaxTempo = 0.0;
    double checkMedianMs = 0.0, checkP90Ms = 0.0;
    int checkLost = 0;
    Result before;
    // For the choir: a map exact at every edge of its score and straight
    // between them (from the known warp, like a method's map figures).
    Result edgesKnown;
    // Shares its index with before.frames, which the CSV output depends on.
    std::vector<double> trueBefore;  // ms, per frame
    std::map<tvl::Method, Result> methods;
};

// The part of a guide-timed signal that the take's output covers.
std::vector<float> atTakeFrame (const std::vector<float>& x, std::int64_t offset, std::size_t length)
{
    std::vector<float> out (length, 0.0f);
    for (std::size_t i = 0; i < length; ++i)
    {
        // Signed, because the take may begin before the guide-timed signal does. With an offset of
        // -100, out[0] to out[99] stay silent and out[100] is x[0].
        const std::int64_t s = offset + (std::int64_t) i;
        if (s >= 0 && s < (std::int64_t) x.size())
            out[i] = x[(std::size_t) s];
    }
    return out;
}


// Scores the take as it is first, since the edge-exact figures are built from those frames, then
// runs each method. The files it writes go into the pair's own directory under the seed.
PairResult evaluate (const tq::Pair& pair, const Options& o)
{
    PairResult r;
    r.recipe = &pair.recipe;
    const auto dir = std::filesystem::path (o.pairs) / ("seed-" + std::to_string (o.seed)) / pair.recipe.name;
    r.rate = pair.rate;
    r.seconds = (double) pair.take.size() / pair.rate;
    const double start = pair.takeStartSeconds();

    std::vector<double> lateness;
    // Samples the known warp every 10 ms over the take's span to describe how hard the pair is.
    // Lateness is taken as a magnitude, so early and late count alike.
    for (double t = start; t < start + r.seconds; t += 0.01)
    {
        lateness.push_back (std::abs (pair.warp.lateness (t)) * 1000.0);
        r.warpMaxTempo = std::max (r.warpMaxTempo, std::abs (pair.warp.slope (t)) * 100.0);
    }
    r.warpMedianMs = tq::quantile (lateness, 0.5);
    r.warpMaxMs = tq::quantile (lateness, 1.0);

    auto truth = atTakeFrame (pair.truth, pair.takeOffsetSamples, pair.take.size());
    auto clean = atTakeFrame (pair.clean, pair.takeOffsetSamples, pair.take.size());
    // Only what the take holds can be put on the guide. Where the warp makes
    // the singer start before the take does (or sing on past its end), the
    // voice there is in no take: a perfect alignment plays silence there, and
    // it is not scored (the first word is the first the take holds).
    const double end = start + r.seconds;
    // By the warp's definition the take holds guide time t - lateness(t) at time t. With start =
    // 1.0 s and a lateness of -0.05 s, heldFrom is 1.05 s and the first 50 ms of the truth are
    // silenced; with +0.05 s it is 0.95 s and nothing is cut at that end.
    const double heldFrom = start - pair.warp.lateness (start), heldTo = end - pair.warp.lateness (end);
    for (std::size_t i = 0; i < clean.size(); ++i)
    {
        const double u = start + (double) i / pair.rate;
        // Both signals are cleared together because the scorer is built from the pair of them, and
        // they must agree on where there is voice.
        if (u < heldFrom || u > heldTo)
            truth[i] = clean[i] = 0.0f;
    }
    const tq::TimingScorer scorer (truth, clean, pair.rate);
    // Taken once from the scorer and passed to every summary of this pair, so the first-word
    // figures of all methods cover the same frames.
    const int firstWord = scorer.firstWordFrame();
    const int firstWordFrames = scorer.firstWordFrames();

    // Before: the take as it is. Its true error is the warp itself, which
    // checks the scorer on this pair's own material.
    r.before.run = true;
    r.before.frames = scorer.score (pair.take);
    r.before.audio = tq::summarise (r.before.frames, firstWord, firstWordFrames);
    std::vector<double> deviation;
    for (const auto& f : r.before.frames)
    {
        r.trueBefore.push_back (pair.warp.lateness (start + f.time) * 1000.0);
        // Lost frames are counted apart and kept out of the deviations, so the check's median
        // speaks only of frames the scorer found. A true error of 40 ms measured as 40.6 ms adds a
        // deviation of 0.6 ms.
        if (f.measured && f.lost)
            ++r.checkLost;
        else if (f.measured)
            deviation.push_back (std::abs (f.errorMs - r.trueBefore.back()));
    }
    r.checkMedianMs = tq::quantile (deviation, 0.5);
    r.checkP90Ms = tq::quantile (deviation, 0.9);

    // Between two edges of the choir's score its voices only hold what they
    // sing, and the take's singers are not the guide's: nothing there places
    // the take more closely than a straight line from edge to edge does. So a
    // map that knows each edge exactly shows what a method reading the audio
    // can at best be expected to reach on this pair.
    if (! pair.edges.empty())
    {
        r.edgesKnown.run = true;
        // Starts from the scored frames of the take so that the same frames count as active and
        // measured; only the error and the lost flag are replaced, since a known map has an error
        // at every frame.
        r.edgesKnown.frames = r.before.frames;
        for (auto& f : r.edgesKnown.frames)
        {
            if (! f.measured)
                continue;
            const double u = start + f.time;
            f.lost = false;
            f.errorMs = tq::missOfPlayed (pair.warp, u, tq::playedBetweenEdges (pair.warp, pair.edges, u)) * 1000.0;
        }
        r.edgesKnown.audio = tq::summarise (r.edgesKnown.frames, firstWord, firstWordFrames);
    }

    // Guide and take are placed on one timeline from this shared base, 2 s in, or 96000 samples at
    // 48 kHz. What relates the two is the difference between their starts, which is the pair's
    // offset.
    const std::int64_t guideStart = (std::int64_t) std::llround (2.0 * pair.rate);
    const auto guideAnalysis = tvl::analyseTake (pair.guide, pair.rate);
    const auto guidePrecise = tvl::analysePrecise (pair.guide, pair.rate);
    const auto takeAnalysis = tvl::analyseTake (pair.take, pair.rate);
    const auto takePrecise = tvl::analysePrecise (pair.take, pair.rate);
    // The views hold pointers to the audio and the analyses, so those must stay alive for every
    // alignTake call below. Each analysis is made once and shared by all methods.
    const tvl::TakeView guide { &pair.guide, pair.rate, guideStart, &guideAnalysis, &guidePrecise };
    const tvl::TakeView take { &pair.take, pair.rate, guideStart + pair.takeOffsetSamples, &takeAnalysis, &takePrecise };

    if (o.trueMap)
    {
        // The rendering alone: the true map at the precise hop, rendered with
        // each grain aim and scored, beside how alike the overlapping halves
        // of consecutive grains are (1: every grain continues the last).
        const int hop = tvl::preciseHop (pair.rate);
        std::vector<float> map;
        // Places one knot at each hop, with the end included if it falls on a hop. A take of 1000
        // samples with a hop of 256 would get knots at 0, 256, 512 and 768.
        for (std::size_t k = 0; (std::int64_t) k * hop <= (std::int64_t) pair.take.size(); ++k)
        {
            const double t = tq::takeTimeHolding (pair.warp, start + (double) k * hop / pair.rate);
            // Map entries are positions in the take counted in hops from its start. With a 5 ms
            // hop, a knot whose sound lies 10 ms later in the take gets the value k + 2.
            map.push_back ((float) ((t - start) * pair.rate / hop));
        }
        for (const auto aim : { tvl::GrainAim::target, tvl::GrainAim::balanced })
        {
            std::vector<tvl::GrainPlacement> grains;
            const auto out = tvl::renderAligned (pair.take, pair.rate, hop, map, &grains, aim);
            const auto geo = tvl::grainGeometry (pair.rate);
            double num = 0, den = 0;
            for (std::size_t g = 1; g < grains.size(); ++g)
            {
                // The second half of the previous grain sounds together with the first half of
                // this one. If this grain simply continues the last, a0 equals b0 and the two
                // halves correlate at 1.
                const auto a0 = grains[g - 1].start + geo.outputHop, b0 = grains[g].start;
                // Grains that read the silence around the take have no halves to compare.
                if (a0 < 0 || b0 < 0 || a0 + geo.outputHop > (std::int64_t) pair.take.size()
                    || b0 + geo.outputHop > (std::int64_t) pair.take.size())
                    continue;
                double ab = 0, aa = 0, bb = 0;
                for (int i = 0; i < geo.outputHop; ++i)
                {
                    const double x = pair.take[(std::size_t) (a0 + i)], y = pair.take[(std::size_t) (b0 + i)];
                    ab += x * y;
                    aa += x * x;
                    bb += y * y;
                }
                // Halves that are nearly silent have no meaningful correlation and are left out of
                // both sums.
                if (aa + bb < 1e-6)
                    continue;
                // Normalised correlation weighted by energy, so loud splices count more than quiet
                // ones: 1.0 at energy 9 and 0.5 at energy 1 average to 0.95. The tiny constant
                // avoids a division by zero when just one half is silent.
                num += ab / std::sqrt (aa * bb + 1e-20) * (aa + bb);
                den += aa + bb;
            }
            const auto s = tq::summarise (scorer.score (out), firstWord, firstWordFrames);
            // With no comparable halves the coherence is printed as 1.0. These lines go out while
            // pairs are being evaluated, so they come before the main table.
            std::printf ("true map  %-22s %-8s  med %5.2f  p90 %5.2f  >50%% %4.1f  1st %5.1f  splice coherence %5.3f\n",
                         pair.recipe.name.c_str(), aim == tvl::GrainAim::target ? "target" : "balanced",
                         s.medianMs, s.p90Ms, 100.0 * s.over50, s.firstWordMs, den > 0 ? num / den : 1.0);
        }
    }

    for (const auto method : o.methods)
    {
        Result m;
        m.run = true;
        const auto t0 = std::chrono::steady_clock::now();
        const auto aligned = tvl::alignTake (take, &guide, o.tightness, method);
        m.alignSeconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count();
        // A rendering that goes on past the take's end is scored over the
        // take's span, where the truth is.
        m.rendered = aligned.rendered && aligned.samples.size() >= pair.take.size();
        if (aligned.searched)
            m.match = tvl::judgeMatch (aligned, guide, take);
        // Without a usable rendering the take itself is scored, so the method gets the same
        // figures as the unaligned take and can fail a limit like any other result.
        const std::vector<float> output (m.rendered ? aligned.samples.begin() : pair.take.begin(),
                                         m.rendered ? aligned.samples.begin() + (std::ptrdiff_t) pair.take.size() : pair.take.end());
        m.frames = scorer.score (output);
        m.audio = tq::summarise (m.frames, firstWord, firstWordFrames);

        // What the map says it plays, through the warp that made the take.
        auto mapFrames = m.frames;
        const auto& map = aligned.timeMap;
        for (auto& f : mapFrames)
        {
            if (! f.measured || map.empty())
                continue;
            // The frame's time as a fractional index into the map, held within its first and last
            // knots. At 48 kHz with a hop of 256, 0.1 s is 18.75, so the position lies three
            // quarters of the way from map[18] to map[19].
            const double step = std::clamp (f.time * pair.rate / aligned.hop, 0.0, (double) map.size() - 1.0);
            const auto j = std::min ((std::size_t) step, map.size() - 1);
            const double p = j + 1 < map.size() ? map[j] + (map[j + 1] - map[j]) * (step - (double) j) : map[j];
            // Turns hops back into seconds on the take's timeline, the reverse of how the true
            // map's knots are computed; missOfPlayed expects that timeline.
            const double played = start + p * aligned.hop / pair.rate;
            f.lost = false;
            f.errorMs = tq::missOfPlayed (pair.warp, start + f.time, played) * 1000.0;
        }
        m.map = tq::summarise (mapFrames, firstWord, firstWordFrames);
        m.mapFrames = std::move (mapFrames);

        // Writes the whole rendering, including any part past the take's end that the scoring left
        // out.
        if (o.writeAligned && m.rendered)
            tq::writeWav ((dir / (std::string (methodName (method)) + ".wav")).string(), aligned.samples, pair.rate);
        r.methods[method] = std::move (m);
    }

    if (o.writeFrames)
    {
        std::ofstream csv (dir / "frames.csv");
        csv << "time,active,measured,window_ms,true_before_ms,before_ms,before_corr";
        for (const auto& [method, m] : r.methods)
            csv << ',' << methodName (method) << "_ms," << methodName (method) << "_corr," << methodName (method) << "_map_ms";
        csv << '\n';
        // One row per frame, using the same index into the take's frames, the true errors and each
        // method's frames. This holds because one scorer scored signals of equal length.
        for (std::size_t i = 0; i < r.before.frames.size(); ++i)
        {
            const auto& f = r.before.frames[i];
            // A lost frame shows the word "lost" in place of its error, so a reader of the CSV
            // must not expect a number there.
            csv << f.time << ',' << f.active << ',' << f.measured << ',' << f.windowMs << ',' << r.trueBefore[i] << ','
                << (f.lost ? std::string ("lost") : std::to_string (f.errorMs)) << ',' << f.correlation;
            for (const auto& [method, m] : r.methods)
                csv << ',' << (m.frames[i].lost ? std::string ("lost") : std::to_string (m.frames[i].errorMs)) << ','
                    << m.frames[i].correlation << ',' << m.mapFrames[i].errorMs;
            csv << '\n';
        }
    }
    return r;
}

// Pools frames, not per-pair summaries, so the median and 90th percentile weigh a pair by how many
// measured frames it has. The first word is the exception: the worst pair's figure is kept.
struct Pool
{
    std::vector<double> magnitudes;
    int measured = 0, active = 0, lost = 0, over50 = 0;
    double firstWorst = 0.0;
    std::string firstWorstPair;

    void add (const Result& r, const std::string& pair)
    {
        for (const auto& f : r.frames)
        {
            active += f.active ? 1 : 0;
            if (! f.measured)
                continue;
            ++measured;
            // A lost frame is counted here and its errorMs still enters the magnitudes and the
            // share over 50 ms.
            lost += f.lost ? 1 : 0;
            magnitudes.push_back (std::abs (f.errorMs));
            over50 += std::abs (f.errorMs) > 50.0 ? 1 : 0;
        }
        // The comparison includes equality so that a pair is named even when every first word
        // scores 0. On a tie the later pair is named.
        if (r.audio.firstWordMs >= firstWorst)
        {
            firstWorst = r.audio.firstWordMs;
            firstWorstPair = pair;
        }
    }
    // Leaves biasMs at its default, since only magnitudes were kept and the sign is gone.
    tq::Summary summary() const
    {
        tq::Summary s;
        s.active = active;
        s.measured = measured;
        s.lost = lost;
        s.medianMs = tq::quantile (magnitudes, 0.5);
        s.p90Ms = tq::quantile (magnitudes, 0.9);
        s.over50 = measured > 0 ? (double) over50 / measured : 0.0;
        s.firstWordMs = firstWorst;
        return s;
    }
};

// Each block is 28 characters and a bar, the width that `title` in main centres its headings over.
// A change to these field widths has to be made there and in cellHead as well.
std::string cells (const tq::Summary& s)
{
    char b[64];
    std::snprintf (b, sizeof b, " %6.1f %6.1f %5.1f %6.1f |", s.medianMs, s.p90Ms, 100.0 * s.over50, s.firstWordMs);
    return b;
}

// Adds the surrounding quotes and puts a backslash before quotes and backslashes, so a"b becomes
// "a\"b".
std::string jsonString (const std::string& s)
{
    std::string o = "\"";
    for (char c : s)
    {
        if (c == '"' || c == '\\')
            o += '\\';
        o += c;
    }
    return o + "\"";
}

// over50Share is written as a fraction from 0 to 1, while the table shows the same value as a
// percentage.
std::string jsonSummary (const tq::Summary& s)
{
    char b[320];
    std::snprintf (b, sizeof b,
                   "{\"medianMs\": %.3f, \"p90Ms\": %.3f, \"over50Share\": %.4f, \"firstWordMs\": %.3f, "
                   "\"biasMs\": %.3f, \"activeFrames\": %d, \"measuredFrames\": %d, \"lostFrames\": %d}",
                   s.medianMs, s.p90Ms, s.over50, s.firstWordMs, s.biasMs, s.active, s.measured, s.lost);
    return b;
}

} // namespace

int main (int argc, char** argv)
{
    Options o;
    if (! parse (argc, argv, o))
    {
        usage();
        return 2;
    }

    // Completely filled before any pair is evaluated and not changed afterwards, because the
    // results keep pointers to its elements and a growing vector would move them.
    std::vector<tq::Recipe> recipes;
    // The rate is part of the default directory name so that pairs made at different rates are
    // kept apart: --rate 44100 gives build/quality-pairs-44100.
    if (o.pairs.empty())
        o.pairs = std::string (o.heldOut ? "build/quality-pairs-held-out" : "build/quality-pairs")
                  + (o.rate > 0.0 ? "-" + std::to_string (std::lround (o.rate)) : std::string());
    auto all = o.heldOut ? tq::heldOutPairs() : tq::standardPairs();
    // Applied to the whole list before the selection, so the unrelated takes, which are also given
    // `all`, see the same rate as the chosen recipes.
    if (o.rate > 0.0)
        for (auto& r : all)
            r.rate = o.rate;
    for (const auto& r : all)
    {
        bool keep = o.only.empty();
        for (const auto& s : o.only)
            keep = keep || r.name.find (s) != std::string::npos;
        for (const auto& s : o.except)
            keep = keep && r.name.find (s) == std::string::npos;
        if (keep)
            recipes.push_back (r);
    }
    // Handled before the check for an empty selection, so listing with filters that match nothing
    // prints nothing and exits with 0.
    if (o.list)
    {
        for (const auto& r : recipes)
            std::printf ("%-24s %s\n", r.name.c_str(), r.description.c_str());
        return 0;
    }
    if (recipes.empty())
    {
        std::fprintf (stderr, "no pair left by --only and --except\n");
        return 2;
    }

    const auto started = std::chrono::steady_clock::now();
    std::vector<PairResult> results;
    for (const auto& recipe : recipes)
    {
        tq::Pair pair;
        std::string error;
        bool made = false;
        const auto t0 = std::chrono::steady_clock::now();
        if (! tq::loadOrMakePair (recipe, o.pairs, o.seed, pair, error, made))
        {
            std::fprintf (stderr, "%s: %s\n", recipe.name.c_str(), error.c_str());
            return 2;
        }
        // Progress goes to stderr, which keeps it out of a table redirected from stdout.
        if (made)
            std::fprintf (stderr, "made %s (%.1f s)\n", recipe.name.c_str(),
                          std::chrono::duration<double> (std::chrono::steady_clock::now() - t0).count());
        results.push_back (evaluate (pair, o));
        // The recipe pointer set by evaluate leads into `pair`, which is destroyed at the end of
        // this iteration; this one stays valid until main returns.
        results.back().recipe = &recipe;
    }

    // The table.
    std::printf ("Alignment quality: %zu pairs%s, tightness %.0f %%, seed %llu\n", results.size(),
                 o.heldOut ? " on held-out material" : "", o.tightness, (unsigned long long) o.seed);
    std::printf ("|timing error| in ms over the voiced 10 ms frames: median, 90th percentile, %% of frames more\n"
                 "than 50 ms off, worst over the first word's first 200 ms. meas: %% of voiced frames the scorer\n"
                 "could measure; chk: the scorer's median miss on the unaligned take, whose true error is known.\n\n");
    // For "classic" the left pad is (28 - 7) / 2 = 10 and the right 11, which fills 28 columns
    // before the bar.
    const auto title = [] (const char* text)
    {
        // centred over one block of cells
        const int width = 28, pad = std::max (0, (width - (int) std::strlen (text)) / 2);
        return std::string ((std::size_t) pad, ' ') + text + std::string ((std::size_t) std::max (0, width - pad - (int) std::strlen (text)), ' ') + "|";
    };
    char cellHead[64];
    std::snprintf (cellHead, sizeof cellHead, " %6s %6s %5s %6s |", "med", "p90", ">50%", "1st");
    char pairHead[64];
    std::snprintf (pairHead, sizeof pairHead, "%-21s %4s %4s |", "pair", "s", "kHz");
    // Blanks out the pair columns but keeps their closing bar in place, so both header lines break
    // at the same column.
    std::string head1 = std::string (std::strlen (pairHead) - 1, ' ') + "|" + title ("before (the take)");
    std::string head2 = std::string (pairHead) + cellHead;
    for (const auto m : o.methods)
    {
        head1 += title (methodName (m));
        head2 += cellHead;
    }
    std::printf ("%s\n%s  meas   chk\n", head1.c_str(), head2.c_str());

    Pool beforePool;
    std::map<tvl::Method, Pool> pools;
    for (const auto& r : results)
    {
        std::printf ("%-21s %4.1f %4.1f |%s", r.recipe->name.c_str(), r.seconds, r.rate / 1000.0,
                     cells (r.before.audio).c_str());
        beforePool.add (r.before, r.recipe->name);
        for (const auto m : o.methods)
        {
            const auto& res = r.methods.at (m);
            std::printf ("%s", cells (res.audio).c_str());
            pools[m].add (res, r.recipe->name);
        }
        const auto& b = r.before.audio;
        // The share of active frames that were measured, taken from the unaligned take, with a
        // guard for a pair that has no active frame.
        std::printf (" %4.0f%% %5.2f\n", b.active > 0 ? 100.0 * b.measured / b.active : 0.0, r.checkMedianMs);
    }
    {
        char name[32];
        std::snprintf (name, sizeof name, "pooled (%zu)", results.size());
        const auto b = beforePool.summary();
        // The name field of 32 characters spans the pair, seconds and rate columns of the rows
        // above, so the bars line up.
        std::printf ("%-32s|%s", name, cells (b).c_str());
        for (const auto m : o.methods)
            std::printf ("%s", cells (pools[m].summary()).c_str());
        std::printf (" %4.0f%%\n", b.active > 0 ? 100.0 * b.measured / b.active : 0.0);
    }
    for (const auto m : o.methods)
        std::printf ("%s: worst first word in %s\n", methodName (m), pools[m].firstWorstPair.c_str());

    // The pooled figures again with each choir of other singers at what its
    // edges allow: whether a target on them is within reach of any method.
    const bool anyEdges = std::any_of (results.begin(), results.end(), [] (const PairResult& r) { return r.edgesKnown.run; });
    std::map<tvl::Method, Pool> edgesKnownPools;
    if (anyEdges)
    {
        // Pairs with known edges contribute their edge-exact frames and the rest contribute the
        // method's own. The pools therefore still differ by method, and each covers the same pairs
        // as the main pooled row.
        for (const auto m : o.methods)
            for (const auto& r : results)
                edgesKnownPools[m].add (r.edgesKnown.run ? r.edgesKnown : r.methods.at (m), r.recipe->name);
        std::printf ("\nThe choir of other singers, mapped exactly at its score's edges (phrase starts and ends,\n"
                     "the ends of attacks and releases, chord changes) and straight between them: between edges\n"
                     "its voices only hold what they sing, so a method reading the audio cannot be expected to\n"
                     "do much better.\n");
        for (const auto& r : results)
            if (r.edgesKnown.run)
                std::printf ("%-32s|%s\n", r.recipe->name.c_str(), cells (r.edgesKnown.audio).c_str());
        for (const auto m : o.methods)
        {
            char name[64];
            std::snprintf (name, sizeof name, "pooled, %s on the rest", methodName (m));
            std::printf ("%-32s|%s\n", name, cells (edgesKnownPools[m].summary()).c_str());
        }
    }

    // Set by the match table, which is printed on every full run, but it affects the exit code
    // only with --check-match.
    int wrongVerdicts = 0;
    {
        std::vector<tq::MatchRow> rows;
        for (const auto& r : results)
        {
            // The second field marks the row as a take that belongs to its guide, so a refusal of
            // it is a wrong verdict.
            tq::MatchRow row { r.recipe->name, true, {} };
            for (const auto m : o.methods)
                row.judged[m] = r.methods.at (m).match;
            rows.push_back (std::move (row));
        }
        std::string error;
        // Adds its rows to those of the real pairs. A failure here ends the run with 2 before any
        // JSON is written.
        if (o.unrelated && ! tq::unrelatedRows (recipes, all, o.pairs, o.seed, o.methods, rows, error))
        {
            std::fprintf (stderr, "unrelated takes: %s\n", error.c_str());
            return 2;
        }
        wrongVerdicts = tq::printMatchTable (rows, o.methods);
    }

    double worstCheck = 0.0;
    for (const auto& r : results)
        worstCheck = std::max (worstCheck, r.checkMedianMs);
    // Only a warning: a scorer that misses a known error by more than 2 ms puts the figures in
    // doubt but does not change the exit code.
    if (worstCheck > 2.0)
        std::fprintf (stderr, "warning: the scorer misses the known error of some unaligned take by %.1f ms "
                              "(median); treat that pair's figures with care\n", worstCheck);
    std::printf ("(%.0f s)\n", std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count());

    if (! o.json.empty())
    {
        std::ofstream j (o.json);
        const tq::ScoreSettings settings;
        j << "{\n  \"seed\": " << o.seed << ",\n  \"material\": \"" << (o.heldOut ? "held-out" : "standard")
          << "\",\n  \"tightness\": " << o.tightness << ",\n  \"methods\": [";
        // The separator goes before each item except the first, because JSON allows no trailing
        // comma; the list of pairs does the same by testing for the last one.
        for (std::size_t i = 0; i < o.methods.size(); ++i)
            j << (i ? ", " : "") << '"' << methodName (o.methods[i]) << '"';
        j << "],\n  \"scorer\": {\"frameStepMs\": " << settings.frameStep * 1000 << ", \"searchMs\": "
          << settings.search * 1000 << ", \"activityDb\": " << settings.activityDb << ", \"minCorrelation\": "
          << settings.minCorrelation << "},\n  \"pairs\": [\n";
        for (std::size_t i = 0; i < results.size(); ++i)
        {
            const auto& r = results[i];
            j << "    {\"name\": " << jsonString (r.recipe->name) << ", \"description\": "
              << jsonString (r.recipe->description) << ", \"rate\": " << r.rate << ", \"seconds\": " << r.seconds
              << ", \"takeOffsetMs\": " << r.recipe->takeOffset * 1000.0 << ",\n     \"warp\": {\"medianMs\": "
              << r.warpMedianMs << ", \"maxMs\": " << r.warpMaxMs << ", \"maxTempoChangePercent\": " << r.warpMaxTempo
              << "},\n     \"scorerCheck\": {\"medianMs\": " << r.checkMedianMs << ", \"p90Ms\": " << r.checkP90Ms
              << ", \"lostFrames\": " << r.checkLost << "},\n     \"before\": " << jsonSummary (r.before.audio);
            if (r.edgesKnown.run)
                j << ",\n     \"edgesKnown\": " << jsonSummary (r.edgesKnown.audio);
            for (const auto m : o.methods)
            {
                const auto& res = r.methods.at (m);
                j << ",\n     \"" << methodName (m) << "\": {\"audio\": " << jsonSummary (res.audio)
                  << ",\n       \"map\": " << jsonSummary (res.map) << ", \"rendered\": "
                  << (res.rendered ? "true" : "false") << ", \"alignSeconds\": " << res.alignSeconds << "}";
            }
            j << "}" << (i + 1 < results.size() ? "," : "") << "\n";
        }
        j << "  ],\n  \"pooled\": {\"before\": " << jsonSummary (beforePool.summary());
        for (const auto m : o.methods)
            j << ",\n    \"" << methodName (m) << "\": " << jsonSummary (pools[m].summary());
        if (anyEdges)
        {
            j << ",\n    \"choirEdgesKnown\": {";
            for (std::size_t i = 0; i < o.methods.size(); ++i)
                j << (i ? ", " : "") << '"' << methodName (o.methods[i])
                  << "\": " << jsonSummary (edgesKnownPools[o.methods[i]].summary());
            j << "}";
        }
        j << "}\n}\n";
    }

    // A limit that the take's own timing meets cannot tell alignment from
    // none: such a pair guards nothing, which is a failure of the guard.
    const auto within = [&] (const tq::Summary& s)
    {
        return (o.maxMedian < 0.0 || s.medianMs <= o.maxMedian) && (o.maxP90 < 0.0 || s.p90Ms <= o.maxP90)
               && (o.maxFirstWord < 0.0 || s.firstWordMs <= o.maxFirstWord);
    };
    const bool anyLimit = o.maxMedian >= 0.0 || o.maxP90 >= 0.0 || o.maxFirstWord >= 0.0;
    int failures = 0;
    for (const auto& r : results)
    {
        if (anyLimit && within (r.before.audio))
        {
            std::fprintf (stderr, "%s: the unaligned take (median %.1f ms, p90 %.1f ms, first word %.1f ms) is already "
                                  "within the limits\n", r.recipe->name.c_str(), r.before.audio.medianMs,
                          r.before.audio.p90Ms, r.before.audio.firstWordMs);
            ++failures;
        }
        for (const auto m : o.methods)
        {
            const auto& s = r.methods.at (m).audio;
            // Needs no test of anyLimit, since without limits nothing can be outside them. Each
            // method that misses counts as its own failure.
            if (! within (s))
            {
                std::fprintf (stderr, "%s %s: median %.1f ms, p90 %.1f ms, first word %.1f ms over the limit\n",
                              r.recipe->name.c_str(), methodName (m), s.medianMs, s.p90Ms, s.firstWordMs);
                ++failures;
            }
        }
    }
    // Adds one failure however many verdicts were wrong; the message carries the count.
    if (o.checkMatch && wrongVerdicts > 0)
    {
        std::fprintf (stderr, "%d take%s judged wrongly as matching or not\n", wrongVerdicts, wrongVerdicts == 1 ? "" : "s");
        ++failures;
    }
    // Reached after the table and any JSON have been written, so a run that fails its limits still
    // leaves its figures behind.
    return failures > 0 ? 1 : 0;
}
