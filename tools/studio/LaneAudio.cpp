// Pool threads: each call reads, analyses or aligns one file on its own
// inputs; the guide's converted copies are the only shared state, each made
// once under its once_flag.

#include "LaneAudio.h"

#include "Exporter.h"

#include "engine/Playback.h"
#include "engine/Resampling.h"

#include <cmath>

namespace studio
{

// Turns a file into an analysed lane, and a lane plus a guide into the audio that plays in its
// place. loadLane reads, refuses what can't be aligned, and keeps both analyses so that later
// alignments needn't repeat them. alignLane views the take and the guide at the take's rate,
// renders each channel and derives the correction curve from the time map. Both finish with
// makeOverview, which summarises samples already in memory.
juce::AudioFormatManager& thumbnailFormats()
{
    static juce::AudioFormatManager formats;
    return formats;
}

juce::AudioThumbnailCache& thumbnailCache()
{
    static juce::AudioThumbnailCache cache (1);
    return cache;
}

// Returns an empty thumbnail, not null, when there are no samples or the rate isn't positive; the
// negated comparison also catches NaN. The first channel's length is used for all, so channels
// have to be equally long.
std::shared_ptr<juce::AudioThumbnail> makeOverview (const std::vector<std::vector<float>>& channels, double rate)
{
    auto overview = std::make_shared<juce::AudioThumbnail> (256, thumbnailFormats(), thumbnailCache());
    if (channels.empty() || channels[0].empty() || ! (rate > 0.0))
        return overview;
    const auto n = (int) channels[0].size();
    overview->reset ((int) channels.size(), rate, n);
    std::vector<float*> pointers;
    for (auto& c : channels)
        pointers.push_back (const_cast<float*> (c.data()));
    // Only read: addBlock copies what it summarises.
    const juce::AudioBuffer<float> view (pointers.data(), (int) pointers.size(), n);
    constexpr int kBlock = 1 << 16;
    // The last block is cut to what remains: 150000 frames go in as 65536, 65536 and 18928.
    for (int at = 0; at < n; at += kBlock)
        overview->addBlock (at, view, at, std::min (kBlock, n - at));
    return overview;
}

std::string shownName (const std::filesystem::path& file)
{
    return file.filename().string();
}

namespace
{

bool silent (const std::vector<float>& x)
{
    return tvl::peakOf (x.data(), x.size()) < tvl::kSilentPeak;
}

} // namespace

// Checks run from cheap to costly, and the two analyses come last. `error` is written only on
// failure, so callers should go by the null result.
std::shared_ptr<const LaneAudio> loadLane (const std::filesystem::path& file, std::string& error)
{
    auto lane = std::make_shared<LaneAudio>();
    lane->file = file;
    const auto name = "\u201c" + shownName (file) + "\u201d";
    if (auto e = align::readAudio (file, lane->audio); ! e.empty())
    {
        // These comparisons depend on the exact texts readAudio returns; a reworded one would fall
        // through to the general message.
        error = e == "no such file" ? "Can't find " + name + ": it is not there any more."
              : e == "it is a folder" ? name + " is a folder, not an audio file."
              : "Can't open " + name + ": it is not an audio file Tavlo can read (" + e + ").";
        return {};
    }
    // As tavlo-align refuses them by default: a sample that is not a number
    // would spread through the analysis and the rendering.
    if (const auto bad = align::findNonFinite (lane->audio); bad.count > 0)
    {
        error = align::describeNonFinite (name, bad, lane->audio.sampleRate)
                + ": the file is damaged, and Tavlo cannot align it.";
        return {};
    }
    const double rate = lane->audio.sampleRate;
    lane->mono = lane->audio.channels.size() == 1 ? lane->audio.channels[0] : align::monoMix (lane->audio.channels);
    // Tests the mix rather than the channels, because the mix is what gets analysed.
    if (silent (lane->mono))
    {
        error = name + " is silent: there is no voice in it to align.";
        return {};
    }
    lane->analysis = tvl::analyseTake (lane->mono, rate);
    lane->precise = tvl::analysePrecise (lane->mono, rate);
    if (! lane->analysis.valid || ! lane->precise.valid)
    {
        error = name + " is too short to align.";
        return {};
    }
    // A reference of 0 is kept as a real start, while a lane without one keeps its negative
    // default. 72000 samples at 48000 Hz give 1.5 s.
    if (const auto at = readTimeReference (file); at >= 0)
        lane->bwfStartSeconds = (double) at / rate;
    lane->overview = makeOverview (lane->audio.channels, rate);
    return lane;
}

// The start is computed from `lane`, not from `audio`, which has been moved from by then. This
// relies on `lane` being declared before `startSample`.
Guide::Guide (std::shared_ptr<const LaneAudio> audio, double startSeconds)
    : lane (std::move (audio)),
      startSample ((std::int64_t) std::llround (startSeconds * lane->rate()))
{
}

// The view at the guide's own rate points into the lane this object holds, so the Guide has to
// outlive its use.
tvl::TakeView Guide::at (double rate)
{
    const tvl::TakeView own { &lane->mono, lane->rate(), startSample, &lane->analysis, &lane->precise };
    return rates.at (own, rate, true, false);
}

// A failed search returns a result with `error` set and no channels, never null. A poor match is
// no error here: it is stored in `match` for doesNotMatch() to judge.
std::shared_ptr<const AlignedLane> alignLane (const LaneAudio& take, Guide& guide, const TakeSettings& settings)
{
    auto result = std::make_shared<AlignedLane>();
    result->settings = settings;
    const double rate = take.rate();
    const auto& channels = take.audio.channels;
    const bool single = channels.size() == 1;
    const auto start = (std::int64_t) std::llround (settings.startSeconds * rate);

    const tvl::TakeView view { &take.mono, rate, start, &take.analysis, &take.precise };
    const auto guideView = guide.at (rate);
    std::vector<tvl::GrainPlacement> grains;
    // Grain placements are requested only when there are several channels: each is then rendered
    // along the same grains and map, which keeps them in step. A single channel takes the finished
    // mono rendering.
    auto aligned = tvl::alignForPlayback (view, &guideView, settings.tightness, settings.method, rate,
                                          single ? nullptr : &grains);
    if (! aligned.aligned.searched)
    {
        result->error = "\u201c" + shownName (take.file) + "\u201d could not be matched to the guide.";
        return result;
    }

    result->match = aligned.match;
    const bool rendered = aligned.played != nullptr;
    std::vector<float> monoRendering;
    if (rendered && single)
        monoRendering = aligned.played->samples;
    result->channels.resize (channels.size());
    for (std::size_t c = 0; c < channels.size(); ++c)
    {
        std::vector<float> rendering;
        // Moving inside the loop is fine because `single` means it runs once. Without a rendering,
        // an empty vector goes on to playAtFullMix.
        if (rendered)
            rendering = single ? std::move (monoRendering) : tvl::renderChannelAlong (channels[c], rate, grains, aligned.aligned);
        result->channels[c] = tvl::playAtFullMix (channels[c], std::move (rendering), rate);
    }

    result->hop = aligned.aligned.hop;
    result->timeMap = aligned.aligned.timeMap;
    const double stepMs = 1000.0 * result->hop / rate;
    result->offsetMs.reserve (result->timeMap.size());
    for (std::size_t i = 0; i < result->timeMap.size(); ++i)
    {
        // The map counts in steps, and entry i equals i where nothing is shifted. With a hop of
        // 480 at 48000 Hz a step is 10 ms, so 3.5 at entry 3 is a correction of 5 ms.
        const auto ms = ((double) result->timeMap[i] - (double) i) * stepMs;
        result->offsetMs.push_back ((float) ms);
        result->maxCorrectionMs = std::max (result->maxCorrectionMs, std::abs (ms));
    }
    result->overview = makeOverview (result->channels, rate);
    return result;
}

} // namespace studio
