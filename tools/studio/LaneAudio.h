#pragma once

// A file the app has opened, read and analysed once, and the aligned take
// made from it for one set of settings. Loading and aligning run on the
// app's pool threads, one file or one take per job; what they return is
// immutable and handed to the message thread whole. The alignment is the
// call the plug-in's worker and tavlo-align make (tvl::alignForPlayback,
// the playback edges, the grains read again for further channels), so a take
// exported from the app holds what tavlo-align writes for the same settings.

#include "AudioFile.h"
#include "GuideRates.h"

#include "engine/Alignment.h"
#include "engine/MatchConfidence.h"
#include "engine/TakeAlignment.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace studio
{

// The one format manager and cache the overviews are drawn with; the
// formats are never used to read (libsndfile reads every file).
juce::AudioFormatManager& thumbnailFormats();
juce::AudioThumbnailCache& thumbnailCache();

// An overview of channels the caller holds, made on the calling thread.
std::shared_ptr<juce::AudioThumbnail> makeOverview (const std::vector<std::vector<float>>& channels, double rate);

struct LaneAudio
{
    std::filesystem::path file;
    align::AudioData audio;             // every channel, as read
    std::vector<float> mono;            // the mono mix the analysis hears
    double bwfStartSeconds = -1.0;      // the broadcast time reference, or < 0 without one
    tvl::Analysis analysis;
    tvl::PreciseAnalysis precise;
    std::shared_ptr<juce::AudioThumbnail> overview;

    double rate() const { return audio.sampleRate; }
    double seconds() const { return audio.sampleRate > 0 ? (double) audio.frames() / audio.sampleRate : 0.0; }
};

// Reads and analyses a file. On failure `error` says why in a musician's
// words, naming the file, and the result holds nothing else.
std::shared_ptr<const LaneAudio> loadLane (const std::filesystem::path& file, std::string& error);

// The guide one pass of takes follows: its analyses at its own rate, and at
// every other rate a take brings, converted once by whichever take asks first.
class Guide
{
public:
    Guide (std::shared_ptr<const LaneAudio> audio, double startSeconds);

    std::int64_t start() const { return startSample; }
    const LaneAudio& audio() const { return *lane; }
    tvl::TakeView at (double rate);

private:
    std::shared_ptr<const LaneAudio> lane;
    std::int64_t startSample = 0;
    align::GuideRates rates;
};

struct TakeSettings
{
    tvl::Method method = tvl::Method::precise;
    float tightness = 100.0f;
    double startSeconds = 0.0;

    bool operator== (const TakeSettings& o) const
    {
        return method == o.method && tightness == o.tightness && startSeconds == o.startSeconds;
    }
    bool operator!= (const TakeSettings& o) const { return ! operator== (o); }
};

struct AlignedLane
{
    TakeSettings settings;
    std::string error;                         // empty when aligned
    std::vector<std::vector<float>> channels;  // what plays over the take's span, as tavlo-align writes it
    std::vector<float> timeMap;
    int hop = 0;
    std::vector<float> offsetMs;               // the correction along the take, one value per map step
    double maxCorrectionMs = 0.0;
    std::shared_ptr<juce::AudioThumbnail> overview;
    tvl::MatchConfidence match;                // whether the take sings what the guide does

    bool ok() const { return error.empty(); }
    // A take the engine judges not to match its guide is shown so but, as
    // tavlo-align does, neither played aligned nor exported.
    bool doesNotMatch() const { return ok() && match.refused(); }
};

// Aligns one take to the guide with these settings (any thread).
std::shared_ptr<const AlignedLane> alignLane (const LaneAudio& take, Guide& guide, const TakeSettings& settings);

// Where a file's start sits on the timeline when it is opened.
inline double openingStart (const LaneAudio& lane) { return lane.bwfStartSeconds >= 0.0 ? lane.bwfStartSeconds : 0.0; }

// The file's name as the user sees it in messages.
std::string shownName (const std::filesystem::path& file);

} // namespace studio
