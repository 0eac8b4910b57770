// Pairs whose take lies far from its guide or in a hall: what a user brings
// beyond a double sung in place. Each has a held-out twin on other lines,
// voices and rooms.

#include "Pairs.h"

namespace tq
{
namespace
{
// sox reverb settings whose decay (T30 of a click's energy) is about 1.2 and
// 2 s, and held-out ones of about 1.1 and 2.1 s.
const char* const kHall = "60 45 50";
const char* const kLargeHall = "70 45 60";
const char* const kOtherHall = "58 50 52";
const char* const kOtherLargeHall = "72 42 58";
} // namespace

std::vector<Recipe> reachPairs (bool heldOut)
{
    const auto spoken = heldOut ? "ho-playa" : "river";
    const auto sung = heldOut ? "ho-valley" : "mountain";
    const auto otherSung = heldOut ? "ho-notte" : "stars";
    const auto voice = [&] (const char* v) { return std::string (heldOut ? "ho-" : "") + v; };
    std::vector<Recipe> r;
    const auto add = [&] (const char* name, const char* description, const char* line)
    {
        Recipe x;
        x.name = name;
        x.description = std::string (description) + (heldOut ? " (held-out material)" : "");
        x.line = line;
        x.takeVoice = voice ("rough");
        x.guideVoice = voice ("plain");
        r.push_back (x);
        return &r.back();
    };

    // The same takes whole and in place, which the others are held against.
    Recipe* p = nullptr;
    add ("in-place-sung", "sung line, another voice, whole and in place", sung);
    add ("in-place-spoken", "spoken line, another voice, whole and in place", spoken);
    add ("in-place-sung-2", "the other sung line, another voice, whole and in place", otherSung);
    p = add ("trimmed-end", "sung line, another voice, the take cut 2 s before the song's end", sung);
    p->trimEnd = 2.0;
    p = add ("trimmed-start", "spoken line, another voice, the take starting 1.5 s into the line, placed where it was sung",
             spoken);
    p->trimStart = 1.5;
    p = add ("guide-trimmed", "sung line, another voice, the guide cut 2 s before the take's end", otherSung);
    p->guideTrimEnd = 2.0;
    p = add ("placed-late-3s", "spoken line, another voice, sung 3 s late on the timeline", spoken);
    p->takeLate = 3.0;
    p = add ("placed-early-1s", "sung line, another voice, sung 1.2 s early, the take starting with its singer", sung);
    p->takeLate = -1.2, p->takeOffset = -1.2;
    p = add ("placed-late-5s", "sung line, another voice, sung 5 s late", otherSung);
    p->takeLate = 5.0;
    p = add ("pace-85", "sung line, another voice, at 85 % of the guide's pace", sung);
    p->pace = 0.85;
    p = add ("pace-118", "spoken line, another voice, at 118 % of the guide's pace", spoken);
    p->pace = 1.18;
    p = add ("late-and-slow", "sung line, another voice, 3 s late at 90 % of the guide's pace", otherSung);
    p->takeLate = 3.0, p->pace = 0.9;
    p = add ("hall-1s-sung", "sung line, another voice, in a hall of about 1.2 s", sung);
    p->reverb = heldOut ? kOtherHall : kHall;
    p = add ("hall-2s-sung", "sung line, another voice, in a hall of about 2 s", otherSung);
    p->reverb = heldOut ? kOtherLargeHall : kLargeHall;
    p = add ("hall-2s-spoken", "spoken line, another voice, in a hall of about 2 s", spoken);
    p->reverb = heldOut ? kOtherLargeHall : kLargeHall;
    p = add ("noise-15db-sung", "sung line, another voice, pink noise 15 dB below the voice", sung);
    p->snrDb = 15.0;
    p = add ("hall-noise-sung", "sung line, another voice, a hall of about 1.2 s and pink noise 15 dB below", otherSung);
    p->reverb = heldOut ? kOtherHall : kHall, p->snrDb = 15.0;
    return r;
}

} // namespace tq
