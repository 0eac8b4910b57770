// What judging a take's match costs on top of its alignment (the one
// alignment call runs both): the confidence and the timing figures, over a
// 30 s and a 5 min double of a guide, on each method's path.

#include "engine/MatchConfidence.h"

#include "BenchLine.h"

#include <benchmark/benchmark.h>

#include <map>
#include <memory>

namespace
{
constexpr double kRate = 48000.0;

struct Matched
{
    std::vector<float> guideAudio, takeAudio;
    tvl::Analysis guide, take;
    tvl::PreciseAnalysis guidePrecise, takePrecise;
    tvl::AlignedTake aligned;
};

const Matched& matched (int seconds, tvl::Method method)
{
    static std::map<std::pair<int, int>, std::unique_ptr<Matched>> cache;
    auto& slot = cache[{ seconds, (int) method }];
    if (slot == nullptr)
    {
        slot = std::make_unique<Matched>();
        const auto line = benchline::make (seconds);
        const auto& syllables = line.syllables;
        const auto& dbl = line.dbl;
        slot->guideAudio = synthetic::render (syllables, {}, seconds, kRate);
        slot->takeAudio = synthetic::render (syllables, dbl, seconds, kRate);
        slot->guide = tvl::analyseTake (slot->guideAudio, kRate);
        slot->take = tvl::analyseTake (slot->takeAudio, kRate);
        slot->guidePrecise = tvl::analysePrecise (slot->guideAudio, kRate);
        slot->takePrecise = tvl::analysePrecise (slot->takeAudio, kRate);
        const tvl::TakeView g { &slot->guideAudio, kRate, 0, &slot->guide, &slot->guidePrecise };
        const tvl::TakeView t { &slot->takeAudio, kRate, 0, &slot->take, &slot->takePrecise };
        slot->aligned = tvl::alignTake (t, &g, 0.0f, method);
    }
    return *slot;
}

// Arguments: seconds, method (0 classic, 1 precise).
void BM_JudgeMatch (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    const auto method = static_cast<tvl::Method> (state.range (1));
    const auto& m = matched (seconds, method);
    const tvl::TakeView g { &m.guideAudio, kRate, 0, &m.guide, &m.guidePrecise };
    const tvl::TakeView t { &m.takeAudio, kRate, 0, &m.take, &m.takePrecise };
    for (auto _ : state)
    {
        benchmark::DoNotOptimize (tvl::judgeMatch (m.aligned, g, t));
    }
}
} // namespace

BENCHMARK (BM_JudgeMatch)->ArgsProduct ({ { 30, 300 }, { 0, 1 } })->ArgNames ({ "s", "precise" })
    ->Unit (benchmark::kMillisecond)->MinTime (1.0);
