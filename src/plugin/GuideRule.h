#pragma once

// The guide rule, one copy for the worker (over what a pass copied) and the
// session (over the live instances): whom an instance follows. Plain values
// in, an index out; any thread.

#include <vector>

namespace tavlo
{

struct GuideCandidate
{
    int role = 0;             // 0 is the Lead
    bool groupGuide = false;
    bool alignOn = false;
    bool usable = false;      // holds a valid analysis
};

// The index in `all` of the instance that `all[self]` follows, or -1: its
// role group's guide when it has a usable one and is not that guide itself,
// else the first Lead if that one is usable (never a later Lead); nobody for
// a Lead or with ALIGN off.
inline int chooseGuide (const std::vector<GuideCandidate>& all, int self)
{
    const auto& p = all[(size_t) self];
    if (! p.alignOn || p.role == 0)
        return -1;

    if (! p.groupGuide)
        for (int q = 0; q < (int) all.size(); ++q)
            if (q != self && all[(size_t) q].role == p.role && all[(size_t) q].groupGuide && all[(size_t) q].usable)
                return q;

    for (int q = 0; q < (int) all.size(); ++q)
        if (all[(size_t) q].role == 0)
            return (q != self && all[(size_t) q].usable) ? q : -1;

    return -1;
}

} // namespace tavlo
