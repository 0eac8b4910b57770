#pragma once

// Takes that do not match their guide, beside the pairs that do: whether the
// engine's match confidence refuses the first and accepts the second. Each
// pair of the set lends its guide to three takes that sing nothing of it: the
// take of another pair on other words (another song), pink noise at the
// take's level, and that other song placed over a stretch where the guide is
// silent.

#include "Pairs.h"

#include "engine/Alignment.h"
#include "engine/MatchConfidence.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tq
{

struct MatchRow
{
    std::string name;
    bool related = true;   // the take sings the guide's words: it must not be refused
    std::map<tvl::Method, tvl::MatchConfidence> judged;
};

// The engine's judgement of one take against one guide, aligned as the tool
// aligns it (guide at 2 s on the timeline, the take `takeOffsetSamples` after it).
tvl::MatchConfidence judgePair (const std::vector<float>& guide, const std::vector<float>& take, double rate,
                                std::int64_t takeOffsetSamples, tvl::Method method);

// The unrelated takes for every recipe in `recipes` (the other songs taken
// from `all`), their pairs loaded or made in `folder`.
bool unrelatedRows (const std::vector<Recipe>& recipes, const std::vector<Recipe>& all, const std::string& folder,
                    std::uint64_t seed, const std::vector<tvl::Method>& methods, std::vector<MatchRow>& rows,
                    std::string& error);

// Prints the verdicts, related pairs first; returns how many are wrong
// (a related take refused, an unrelated one accepted).
int printMatchTable (const std::vector<MatchRow>& rows, const std::vector<tvl::Method>& methods);

} // namespace tq
