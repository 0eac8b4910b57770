// The engine on a synthetic double of a guide vocal at 48 kHz: analysis,
// path search, rendering and the whole alignment of one take, for a 30 s and
// a 5 min take, by each method; and Rubber Band following the same time map.

#include "engine/Alignment.h"
#include "engine/AlignmentPath.h"
#include "engine/Analysis.h"
#include "engine/PreciseAnalysis.h"
#include "engine/Rendering.h"
#include "engine/TakePicture.h"

#include "BenchLine.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>

#if TAVLO_HAVE_RUBBERBAND
 #include <rubberband/RubberBandStretcher.h>
#endif

namespace
{

constexpr double kRate = 48000.0;

// A guide phrase and a double of it whose syllables land up to 90 ms early
// or late, with their analyses and the time map that aligns the double.
struct Material
{
    std::vector<float> guideAudio, takeAudio;
    tvl::Analysis guide, take;
    tvl::PreciseAnalysis guidePrecise;
    std::vector<float> timeMap;
    int searchedGrains = 0, grains = 0;
};

const Material& material (int seconds)
{
    static std::map<int, std::unique_ptr<Material>> cache;
    auto& slot = cache[seconds];
    if (slot == nullptr)
    {
        slot = std::make_unique<Material>();
        const auto line = benchline::make (seconds);
        const auto& syllables = line.syllables;
        const auto& dbl = line.dbl;
        slot->guideAudio = synthetic::render (syllables, {}, seconds, kRate);
        slot->takeAudio = synthetic::render (syllables, dbl, seconds, kRate);
        slot->guide = tvl::analyseTake (slot->guideAudio, kRate);
        slot->take = tvl::analyseTake (slot->takeAudio, kRate);
        slot->guidePrecise = tvl::analysePrecise (slot->guideAudio, kRate);
        const auto path = tvl::searchGuidePath (slot->guide, slot->take, 0.0f);
        slot->timeMap = tvl::applyTightness (path, slot->take.numFrames, 0.0f, 100.0f);

        std::vector<tvl::GrainPlacement> placements;
        tvl::renderAligned (slot->takeAudio, kRate, slot->take.hop, slot->timeMap, &placements);
        slot->grains = static_cast<int> (placements.size());
        for (const auto& p : placements)
            slot->searchedGrains += p.choice == tvl::GrainChoice::search ? 1 : 0;
    }
    return *slot;
}

void setSeconds (benchmark::State& state, int seconds)
{
    state.counters["audio_s"] = seconds;
    // A rate counter prints "/s" itself: seconds of audio done per second.
    state.counters["audio_s_done"] = benchmark::Counter (seconds, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Analysis (benchmark::State& state)
{
    const auto& m = material (static_cast<int> (state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (tvl::analyseTake (m.takeAudio, kRate));
    setSeconds (state, static_cast<int> (state.range (0)));
}

void BM_PathSearch (benchmark::State& state)
{
    const auto& m = material (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        const auto path = tvl::searchGuidePath (m.guide, m.take, 0.0f);
        benchmark::DoNotOptimize (tvl::applyTightness (path, m.take.numFrames, 0.0f, 100.0f));
    }
    setSeconds (state, static_cast<int> (state.range (0)));
}

void BM_Rendering (benchmark::State& state)
{
    const auto& m = material (static_cast<int> (state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (tvl::renderAligned (m.takeAudio, kRate, m.take.hop, m.timeMap));
    setSeconds (state, static_cast<int> (state.range (0)));
    state.counters["searched_grains_pct"] = 100.0 * m.searchedGrains / std::max (m.grains, 1);
}

// The precise method's own stages: its analysis of the take, and its path
// search with the tightness blend; and the rendering with the balanced aim.
void BM_PreciseAnalysis (benchmark::State& state)
{
    const auto& m = material (static_cast<int> (state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (tvl::analysePrecise (m.takeAudio, kRate));
    setSeconds (state, static_cast<int> (state.range (0)));
}

void BM_PrecisePathSearch (benchmark::State& state)
{
    const auto& m = material (static_cast<int> (state.range (0)));
    const auto take = tvl::analysePrecise (m.takeAudio, kRate);
    for (auto _ : state)
    {
        const auto path = tvl::searchPrecisePath (m.guidePrecise, take, 0.0f);
        benchmark::DoNotOptimize (tvl::applyPreciseTightness (path, take.numFrames, 0.0f, 100.0f));
    }
    setSeconds (state, static_cast<int> (state.range (0)));
}

void BM_BalancedRendering (benchmark::State& state)
{
    const auto& m = material (static_cast<int> (state.range (0)));
    for (auto _ : state)
        benchmark::DoNotOptimize (tvl::renderAligned (m.takeAudio, kRate, m.take.hop, m.timeMap, nullptr,
                                                      tvl::GrainAim::balanced));
    setSeconds (state, static_cast<int> (state.range (0)));
}

// Everything the worker does for one new take once its guide is analysed:
// analysis, path, tightness, rendering and the display record.
void BM_WholeAlignment (benchmark::State& state)
{
    const auto& m = material (static_cast<int> (state.range (0)));
    for (auto _ : state)
    {
        const auto take = tvl::analyseTake (m.takeAudio, kRate);
        const auto path = tvl::searchGuidePath (m.guide, take, 0.0f);
        const auto map = tvl::applyTightness (path, take.numFrames, 0.0f, 100.0f);
        const auto rendered = tvl::renderAligned (m.takeAudio, kRate, take.hop, map);
        tvl::PictureInputs in;
        in.take = &m.takeAudio;
        in.sampleRate = kRate;
        in.hop = take.hop;
        in.aligned = &rendered;
        in.guideTake = &m.guideAudio;
        in.timeMap = &map;
        in.hasGuide = true;
        benchmark::DoNotOptimize (tvl::buildPicture (in));
    }
    setSeconds (state, static_cast<int> (state.range (0)));
}

// What the worker computes for one new take of a Double once its guide is
// analysed, through the one alignment call: the take's analyses (the classic
// one always, the precise one for the precise method), the path, tightness and
// rendering. Argument: seconds, method (0 classic, 1 precise).
void BM_AlignTake (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    const auto method = static_cast<tvl::Method> (state.range (1));
    const auto& m = material (seconds);
    const tvl::TakeView guide { &m.guideAudio, kRate, 0, &m.guide, &m.guidePrecise };
    for (auto _ : state)
    {
        const auto analysis = tvl::analyseTake (m.takeAudio, kRate);
        tvl::PreciseAnalysis precise;
        if (method == tvl::Method::precise)
            precise = tvl::analysePrecise (m.takeAudio, kRate);
        const tvl::TakeView take { &m.takeAudio, kRate, 0, &analysis, &precise };
        benchmark::DoNotOptimize (tvl::alignTake (take, &guide, 100.0f, method));
    }
    setSeconds (state, seconds);
}

// The same take as a microphone far from its singer hears it: the room
// (four feedback combs and two all-passes, after Schroeder) rings for about
// 0.5 s and is as loud as the voice, so the precise method first finds which
// room the take sounds like (see the precise search).
const std::vector<float>& fromAfar (int seconds)
{
    static std::map<int, std::vector<float>> cache;
    auto& heard = cache[seconds];
    if (heard.empty())
    {
        const auto& dry = material (seconds).takeAudio;
        std::vector<double> wet (dry.size(), 0.0);
        for (const int delay : { 1695, 1760, 1623, 1548 })
        {
            const double feedback = std::pow (10.0, -3.0 * delay / (0.5 * kRate));
            std::vector<double> line (dry.size(), 0.0);
            for (std::size_t i = 0; i < dry.size(); ++i)
                line[i] = dry[i] + (i >= (std::size_t) delay ? feedback * line[i - (std::size_t) delay] : 0.0);
            for (std::size_t i = (std::size_t) delay; i < dry.size(); ++i)
                wet[i] += line[i - (std::size_t) delay];
        }
        for (const int delay : { 556, 225 })
        {
            std::vector<double> out (wet.size());
            for (std::size_t i = 0; i < wet.size(); ++i)
            {
                const auto d = (std::size_t) delay;
                out[i] = -0.5 * wet[i] + (i >= d ? wet[i - d] + 0.5 * out[i - d] : 0.0);
            }
            wet = std::move (out);
        }
        double dryEnergy = 0.0, wetEnergy = 0.0;
        for (std::size_t i = 0; i < dry.size(); ++i)
        {
            dryEnergy += (double) dry[i] * dry[i];
            wetEnergy += wet[i] * wet[i];
        }
        const double scale = wetEnergy > 0.0 ? std::sqrt (dryEnergy / wetEnergy) : 0.0;
        heard.resize (dry.size());
        for (std::size_t i = 0; i < dry.size(); ++i)
            heard[i] = (float) (0.5 * (dry[i] + scale * wet[i]));
    }
    return heard;
}

// The whole precise alignment of `audio` (its analyses included) against the
// benchmark's guide of that length, as the worker makes it for a new take.
void alignPreciselyToGuide (benchmark::State& state, int seconds, const std::vector<float>& audio)
{
    const auto& m = material (seconds);
    const tvl::TakeView guide { &m.guideAudio, kRate, 0, &m.guide, &m.guidePrecise };
    for (auto _ : state)
    {
        const auto analysis = tvl::analyseTake (audio, kRate);
        const auto precise = tvl::analysePrecise (audio, kRate);
        const tvl::TakeView take { &audio, kRate, 0, &analysis, &precise };
        benchmark::DoNotOptimize (tvl::alignTake (take, &guide, 100.0f, tvl::Method::precise));
    }
    setSeconds (state, seconds);
}

void BM_AlignTakeFromAfar (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    alignPreciselyToGuide (state, seconds, fromAfar (seconds));
}

// The same take sung 3 s late at 90 % of the guide's pace (the take read
// slower, the pitch with it): the precise method searches the whole of both
// and follows that path instead of the timeline.
const std::vector<float>& farFromGuide (int seconds)
{
    static std::map<int, std::vector<float>> cache;
    auto& far = cache[seconds];
    if (far.empty())
    {
        const auto& sung = material (seconds).takeAudio;
        constexpr double pace = 0.9, late = 3.0;
        far.assign ((std::size_t) ((late + seconds / pace) * kRate), 0.0f);
        for (std::size_t i = (std::size_t) (late * kRate); i < far.size(); ++i)
        {
            const double at = ((double) i / kRate - late) * pace * kRate;
            const auto j = (std::size_t) at;
            if (j + 1 >= sung.size())
                break;
            far[i] = (float) (sung[j] + (at - (double) j) * (sung[j + 1] - sung[j]));
        }
    }
    return far;
}

void BM_AlignTakeFarFromGuide (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    alignPreciselyToGuide (state, seconds, farFromGuide (seconds));
}

// The pitch track of one take (10 ms frames, YIN).
void BM_PitchAnalysis (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    const auto& m = material (seconds);
    for (auto _ : state)
        benchmark::DoNotOptimize (tvl::analysePitch (m.takeAudio, kRate));
    setSeconds (state, seconds);
}

// The benchmark's double sung 25 cents flat, so that the pitch map moves
// nearly every note.
const std::vector<float>& detunedTake (int seconds)
{
    static std::map<int, std::vector<float>> cache;
    auto& audio = cache[seconds];
    if (audio.empty())
    {
        auto line = benchline::make (seconds);
        const auto& syllables = line.syllables;
        auto& dbl = line.dbl;
        dbl.pitchRatio = std::pow (2.0, -25.0 / 1200.0);
        audio = synthetic::render (syllables, dbl, seconds, kRate);
    }
    return audio;
}

// BM_AlignTake's precise case, on that take, with pitch alignment: its pitch track
// besides its other analyses (the guide's is made once, as the worker keeps
// it), and the pitch map and shift in the same call. Argument: seconds,
// Pitch percent (0 is the timing-only call, for comparison).
void BM_AlignTakeWithPitch (benchmark::State& state)
{
    const int seconds = static_cast<int> (state.range (0));
    const tvl::PitchSettings pitch { static_cast<float> (state.range (1)), tvl::PitchFollow::notes };
    const auto& m = material (seconds);
    const auto& audio = detunedTake (seconds);
    static std::map<int, tvl::PitchTrack> guideTracks;
    auto& guideTrack = guideTracks[seconds];
    if (! guideTrack.valid)
        guideTrack = tvl::analysePitch (m.guideAudio, kRate);
    const tvl::TakeView guide { &m.guideAudio, kRate, 0, &m.guide, &m.guidePrecise, &guideTrack };
    for (auto _ : state)
    {
        const auto analysis = tvl::analyseTake (audio, kRate);
        const auto precise = tvl::analysePrecise (audio, kRate);
        tvl::PitchTrack track;
        if (pitch.active())
            track = tvl::analysePitch (audio, kRate);
        const tvl::TakeView take { &audio, kRate, 0, &analysis, &precise, pitch.active() ? &track : nullptr };
        benchmark::DoNotOptimize (tvl::alignTake (take, &guide, 100.0f, tvl::Method::precise, nullptr, pitch));
    }
    setSeconds (state, seconds);
}

BENCHMARK (BM_Analysis)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_PathSearch)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_Rendering)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_PreciseAnalysis)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_PrecisePathSearch)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_BalancedRendering)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_WholeAlignment)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_AlignTake)->ArgsProduct ({ { 30, 300 }, { 0, 1 } })->ArgNames ({ "s", "precise" })
    ->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_AlignTakeFromAfar)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_AlignTakeFarFromGuide)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_PitchAnalysis)->Arg (30)->Arg (300)->Unit (benchmark::kMillisecond)->MinTime (2.0);
BENCHMARK (BM_AlignTakeWithPitch)->ArgsProduct ({ { 30, 300 }, { 0, 100 } })->ArgNames ({ "s", "pitch" })
    ->Unit (benchmark::kMillisecond)->MinTime (2.0);

#if TAVLO_HAVE_RUBBERBAND

// Rubber Band renders the same take along the same map: offline mode, one
// thread, key frames from the map's 10 ms frames (source sample
// timeMap[j]·hop lands at output sample j·hop), thinned only so that key
// frames lie at least 512 samples apart on both sides (closer ones fall into
// one of its processing chunks and it drops them), overall ratio 1 so the
// output is as long as the take. Timed: study, process and retrieve.
void BM_RubberBand (benchmark::State& state)
{
    using RubberBand::RubberBandStretcher;
    const auto& m = material (static_cast<int> (state.range (0)));
    const bool finer = state.range (1) != 0;
    const auto length = m.takeAudio.size();
    const auto hop = static_cast<std::size_t> (m.take.hop);

    std::map<std::size_t, std::size_t> keyFrames;
    std::size_t lastIn = 0, lastOut = 0;
    for (std::size_t j = 1; j < m.timeMap.size(); ++j)
    {
        const auto in = static_cast<std::size_t> (std::llround (m.timeMap[j] * static_cast<double> (hop)));
        const std::size_t out = j * hop;
        if (in >= lastIn + 512 && out >= lastOut + 512 && in < length && out < length)
        {
            keyFrames[in] = out;
            lastIn = in;
            lastOut = out;
        }
    }

    constexpr std::size_t block = 4096;
    std::vector<float> output (length + block);
    for (auto _ : state)
    {
        RubberBandStretcher rb (static_cast<std::size_t> (kRate), 1,
                                RubberBandStretcher::OptionProcessOffline | RubberBandStretcher::OptionThreadingNever
                                    | (finer ? RubberBandStretcher::OptionEngineFiner : RubberBandStretcher::OptionEngineFaster),
                                1.0, 1.0);
        rb.setMaxProcessSize (block);
        for (std::size_t pos = 0; pos < length; pos += block)
        {
            const float* chunk = m.takeAudio.data() + pos;
            rb.study (&chunk, std::min (block, length - pos), pos + block >= length);
        }
        rb.setKeyFrameMap (keyFrames);

        std::size_t written = 0;
        auto drain = [&] {
            for (int avail = rb.available(); avail > 0; avail = rb.available())
            {
                const std::size_t want = std::min<std::size_t> (static_cast<std::size_t> (avail), output.size() - written);
                if (want == 0)
                    return;
                float* dest = output.data() + written;
                written += rb.retrieve (&dest, want);
            }
        };
        for (std::size_t pos = 0; pos < length; pos += block)
        {
            const float* chunk = m.takeAudio.data() + pos;
            rb.process (&chunk, std::min (block, length - pos), pos + block >= length);
            drain();
        }
        drain();
        benchmark::DoNotOptimize (output.data());
        state.counters["output_samples"] = static_cast<double> (written);
    }
    setSeconds (state, static_cast<int> (state.range (0)));
    state.counters["key_frames"] = static_cast<double> (keyFrames.size());
}

BENCHMARK (BM_RubberBand)->ArgsProduct ({ { 30, 300 }, { 0, 1 } })->ArgNames ({ "s", "finer" })->Unit (benchmark::kMillisecond)->Iterations (2);

#endif

} // namespace
