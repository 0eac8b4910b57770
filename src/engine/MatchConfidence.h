#pragma once

// Whether a take sings what its guide sings: how well the frames that the
// alignment matched agree, against how well the same two recordings agree
// when paired at random. Audio of another song, noise, or a take over the
// guide's silence agrees no better along the path than at random; a take of
// the guide's words agrees far better, whoever sings it and in whatever room.
// Plain C++ over vectors, no threads; the worker's pool and the aligner's
// threads call it, one take each. The same inputs give the same bits.

#include "engine/Alignment.h"

#include <vector>

namespace tvl
{

enum class MatchVerdict : int
{
    notJudged = 0,     // nothing was matched (no guide, or nothing to compare)
    matches,
    matchesInPart,     // some of the take matches, the rest does not
    doesNotMatch
};

// Below this confidence a take, or a stretch of one, does not match: above
// the most that unrelated audio reaches, with room for what was not measured.
constexpr float kMatchThreshold = 0.30f;

// A stretch of the take, in seconds from its first sample.
struct TakeSpan
{
    double from = 0.0, to = 0.0;
};

// How far a take's voice lies from its guide's, before the alignment and as
// the rendering plays it, as the match reads it: at every voiced take frame
// that the path matches to the guide's voice, the distance on the timeline
// between the two, and again between where the time map plays that frame
// and the guide's. Median and 90th percentile, in ms. These read the timing
// the alignment found, so they say nothing of a take that does not match.
struct TimingFigures
{
    bool measured = false;
    double beforeMedianMs = 0.0, beforeP90Ms = 0.0;
    double afterMedianMs = 0.0, afterP90Ms = 0.0;
};

struct MatchConfidence
{
    MatchVerdict verdict = MatchVerdict::notJudged;
    // How far the matched frames agree above random pairings of the same two
    // recordings (each the best of its neighbours, as the path's were), in
    // units of the random pairings' spread. Unrelated audio scores about 0
    // (up to 0.25 measured), a take of the guide's words 1 - 3, a choir of
    // other singers holding chords about 0.5.
    float confidence = 0.0f;
    float voicedSeconds = 0.0f;         // the take's voiced time that was judged
    std::vector<TakeSpan> matching;     // the parts of the take that match (for matchesInPart)
    TimingFigures timing;

    // Refused: nothing matches, or only a part of a take that as a whole does
    // not. A take that matches as a whole but holds a stretch that does not
    // is aligned, and told which part matches.
    bool refused() const
    {
        return verdict == MatchVerdict::doesNotMatch
               || (verdict == MatchVerdict::matchesInPart && confidence < kMatchThreshold);
    }
};


// Judges the match that `aligned` (its search's guide path and its time map)
// makes of `take` against `guide`, and reads its timing figures. Both views
// need their classic analysis and their samples.
MatchConfidence judgeMatch (const AlignedTake& aligned, const TakeView& guide, const TakeView& take);


} // namespace tvl
