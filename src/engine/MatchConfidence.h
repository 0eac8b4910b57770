#pragma once

// Whether a take sings what its guide sings: how well the frames that the
// alignment matched agree, against how well the same two recordings agree
// when paired at random. Audio of another song, noise, or a take over the
// guide's silence agrees no better along the path than at random; a take of
// the guide's words agrees far better, whoever sings it and in whatever room.
// Plain C++ over vectors; the same inputs give the same bits.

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

// A stretch of the take, in seconds from its first sample.
struct TakeSpan
{
    double from = 0.0, to = 0.0;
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

    bool refused() const { return verdict == MatchVerdict::doesNotMatch || verdict == MatchVerdict::matchesInPart; }
};

// Below this confidence a take, or a stretch of one, does not match: above
// the most that unrelated audio reaches, with room for what was not measured.
constexpr float kMatchThreshold = 0.30f;

// Judges the match that `guidePath` (one take position per guide frame, at
// `pathHop` samples per frame, as the method's search returned it) makes of
// `take` against `guide`. Both views need their classic analysis and their
// samples.
MatchConfidence judgeMatch (const std::vector<float>& guidePath, int pathHop, const TakeView& guide,
                            const TakeView& take);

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

TimingFigures measureTiming (const AlignedTake& aligned, const TakeView& guide, const TakeView& take);

} // namespace tvl
