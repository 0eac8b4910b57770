/*
 * Gives the engine takes that sing something other than their guide and checks that its match
 * confidence turns them down. unrelatedRows loads each recipe's pair and one on other words,
 * builds the mismatched takes, has judgePair run them through the engine once per method, and
 * appends the judgements as rows marked unrelated. printMatchTable then holds each row's refusal
 * against its related flag and counts the rows that disagree. Rows for related pairs have to be
 * put into the same vector by the caller, and a row needs a judgement for each method that is
 * printed.
 */
#include "Unrelated.h"

#include "Signals.h"

#include "engine/Analysis.h"
#include "engine/PreciseAnalysis.h"
#include "engine/TakeAlignment.h"

#include <algorithm>
#include <cstdio>

namespace tq
{
namespace
{
const char* methodName (tvl::Method m) { return m == tvl::Method::classic ? "classic" : "precise"; }

// The words a recipe's take sings.
const std::string& takeWords (const Recipe& r) { return r.takeLine.empty() ? r.line : r.takeLine; }

// A recipe with its own takeLine carries two texts, so both lines of each recipe are compared. One
// common line in the four pairings is enough to rule a recipe out as another song, since accepting
// its take could then be the right verdict.
bool sharesWords (const Recipe& a, const Recipe& b)
{
    return a.line == b.line || takeWords (a) == b.line || a.line == takeWords (b) || takeWords (a) == takeWords (b);
}

const char* verdictName (const tvl::MatchConfidence& m)
{
    switch (m.verdict)
    {
        case tvl::MatchVerdict::matches: return "matches";
        case tvl::MatchVerdict::matchesInPart: return "in part";
        case tvl::MatchVerdict::doesNotMatch: return "refused";
        case tvl::MatchVerdict::notJudged: break;
    }
    return "not judged";
}
} // namespace

tvl::MatchConfidence judgePair (const std::vector<float>& guide, const std::vector<float>& take, double rate,
                                std::int64_t takeOffsetSamples, tvl::Method method)
{
    const std::int64_t guideStart = (std::int64_t) std::llround (2.0 * rate);
    const auto guideAnalysis = tvl::analyseTake (guide, rate);
    const auto takeAnalysis = tvl::analyseTake (take, rate);
    // Stay default-constructed for the classic method. The views below point at them either way,
    // so a non-null pointer does not show that the precise analysis was run.
    tvl::PreciseAnalysis guidePrecise, takePrecise;
    if (method == tvl::Method::precise)
    {
        guidePrecise = tvl::analysePrecise (guide, rate);
        takePrecise = tvl::analysePrecise (take, rate);
    }
    // The views hold addresses of these locals and of the caller's vectors, which must outlive the
    // alignment call. Starting the guide at 2 s leaves room for early takes: at 48 kHz it starts
    // at sample 96000, and an offset of -57600 (1.2 s early) puts the take at 38400.
    const tvl::TakeView g { &guide, rate, guideStart, &guideAnalysis, &guidePrecise };
    const tvl::TakeView t { &take, rate, guideStart + takeOffsetSamples, &takeAnalysis, &takePrecise };
    // No rendering: only the match is judged.
    return tvl::alignForPlayback (t, &g, 0.0f, method, rate).match;
}

bool unrelatedRows (const std::vector<Recipe>& recipes, const std::vector<Recipe>& all, const std::string& folder,
                    std::uint64_t seed, const std::vector<tvl::Method>& methods, std::vector<MatchRow>& rows,
                    std::string& error)
{
    for (const auto& recipe : recipes)
    {
        // The next recipe of the set on other words, at the same rate.
        const auto at = std::find_if (all.begin(), all.end(), [&] (const Recipe& r) { return r.name == recipe.name; });
        const Recipe* other = nullptr;
        // Walks the set in a circle from the recipe after this one; k stays below all.size(), so
        // it stops short of coming back to the start. With five recipes and this one at index 3
        // the order is 4, 0, 1, 2. If nothing fits, or the recipe is not in the set, other stays
        // null and only the noise row is made.
        for (std::size_t k = 1; at != all.end() && k < all.size() && other == nullptr; ++k)
        {
            const auto& r = all[((std::size_t) (at - all.begin()) + k) % all.size()];
            if (! sharesWords (r, recipe) && r.rate == recipe.rate)
                other = &r;
        }
        Pair pair, song;
        bool made = false;
        // A failure here ends the whole run; rows appended for earlier recipes stay in the vector.
        if (! loadOrMakePair (recipe, folder, seed, pair, error, made))
            return false;
        if (other != nullptr && ! loadOrMakePair (*other, folder, seed, song, error, made))
            return false;

        const double rate = pair.rate;
        std::vector<std::pair<std::string, std::vector<float>>> takes;
        std::vector<float> guide = pair.guide;
        if (other != nullptr)
            takes.emplace_back (recipe.name + " / another song", song.take);
        // The recipe's name goes into the seed, so the noise differs between recipes yet repeats
        // from run to run. It comes at unit RMS, so one multiplication by the active level sets
        // its loudness.
        auto noise = pinkNoise (pair.take.size(), deriveSeed (seed, ("unrelated noise " + recipe.name).c_str()));
        const double level = activeRms (pair.take, rate);
        for (auto& v : noise)
            v = (float) (v * level);
        takes.emplace_back (recipe.name + " / noise", std::move (noise));

        for (auto& [name, take] : takes)
        {
            MatchRow row { name, false, {} };
            for (const auto m : methods)
                row.judged[m] = judgePair (guide, take, rate, pair.takeOffsetSamples, m);
            rows.push_back (std::move (row));
        }
        if (other != nullptr)
        {
            // The other song where the guide is silent: after its last word,
            // 1.5 s on, with the guide's silence running on past the take.
            const auto gap = (std::int64_t) std::llround (1.5 * rate);
            // Room for gap, take and gap: a 10 s guide and an 8 s song make 21 s, with the song
            // from 11.5 to 19.5 s. This must follow the loop above, whose rows need the guide at
            // its own length; the offset is taken from pair.guide, which is never resized.
            guide.resize (guide.size() + (std::size_t) gap * 2 + song.take.size(), 0.0f);
            MatchRow row { recipe.name + " / over silence", false, {} };
            for (const auto m : methods)
                row.judged[m] = judgePair (guide, song.take, rate, (std::int64_t) pair.guide.size() + gap, m);
            rows.push_back (std::move (row));
        }
    }
    return true;
}

int printMatchTable (const std::vector<MatchRow>& rows, const std::vector<tvl::Method>& methods)
{
    std::printf ("\nMatch confidence (threshold %.2f): the pairs above must match, the unrelated takes be refused.\n",
                 tvl::kMatchThreshold);
    std::printf ("%-40s", "take");
    for (const auto m : methods)
        std::printf (" | %-7s %6s %-10s", methodName (m), "conf", "verdict");
    std::printf ("\n");
    int wrong = 0;
    std::map<tvl::Method, float> lowestRelated, highestUnrelated;
    for (const auto m : methods)
    {
        // Far-off start values that the first row of each kind replaces; a kind without rows is
        // printed with them.
        lowestRelated[m] = 1e9f;
        highestUnrelated[m] = -1e9f;
    }
    for (const bool related : { true, false })
        for (const auto& row : rows)
        {
            if (row.related != related)
                continue;
            std::printf ("%-40s", row.name.c_str());
            bool bad = false;
            for (const auto m : methods)
            {
                const auto& j = row.judged.at (m);
                const bool refused = j.refused();
                // Equal flags mean a wrong verdict. One method is enough to spoil the row, which
                // still counts once however many methods miss.
                bad = bad || refused == row.related;
                std::printf (" | %-7s %6.2f %-10s", "", j.confidence, verdictName (j));
                if (related)
                    lowestRelated[m] = std::min (lowestRelated[m], j.confidence);
                else
                    highestUnrelated[m] = std::max (highestUnrelated[m], j.confidence);
            }
            if (bad)
                ++wrong;
            for (const auto m : methods)
                for (const auto& s : row.judged.at (m).matching)
                    std::printf ("  [%s matches %.1f-%.1f s]", methodName (m), s.from, s.to);
            std::printf ("%s\n", bad ? "  WRONG" : "");
        }
    for (const auto m : methods)
        std::printf ("%s: lowest matching %.2f, highest unrelated %.2f\n", methodName (m), lowestRelated[m],
                     highestUnrelated[m]);
    std::printf ("%d wrong verdict%s\n", wrong, wrong == 1 ? "" : "s");
    return wrong;
}

} // namespace tq
