#pragma once

// The eleven automatable parameters: their layout, and plain-value reads of
// them that any thread may make (the audio thread, the worker, the message
// thread), through the value tree state's atomic raw values.

#include "engine/Alignment.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <atomic>

namespace tavlo
{

// The role choices, in the order of the `role` parameter; 0 is the Lead.
inline constexpr int kNumRoles = 5;
inline constexpr const char* kRoleNames[kNumRoles] { "Lead", "Double", "Harmony", "BGV", "Ad-lib" };

// The method choices, indexed by tvl::Method.
inline constexpr int kNumMethods = 2;
inline constexpr const char* kMethodNames[kNumMethods] { "Classic", "Precise" };

// What the pitch follows, indexed by tvl::PitchFollow: the guide's notes
// (the take keeps its own vibrato), or its notes and vibrato.
inline constexpr int kNumPitchFollows = 2;
inline constexpr const char* kPitchFollowNames[kNumPitchFollows] { "Notes", "Notes + Vibrato" };

// Parameters added after projects had been saved without them, and the plain
// value such a project means: it was made with the classic method, and must
// sound as it did, and it had no pitch alignment. Any other parameter a
// state leaves out keeps its value.
struct LaterParameter
{
    const char* id;
    float valueWhenUnnamed;
};
inline constexpr LaterParameter kLaterParameters[] { { "method", (float) tvl::Method::classic },
                                                    { "pitch", 0.0f },
                                                    { "pitch_follow", (float) tvl::PitchFollow::notes } };

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout();

class ParameterValues
{
public:
    explicit ParameterValues (juce::AudioProcessorValueTreeState& state);

    int roleIndex() const noexcept          { return (int) role->load(); }
    bool isGroupGuide() const noexcept      { return groupGuide->load() > 0.5f; }
    bool isAlignOn() const noexcept         { return alignOn->load() > 0.5f; }
    float tightnessPercent() const noexcept { return tightness->load(); }
    float mixPercent() const noexcept       { return mix->load(); }
    float outputDb() const noexcept         { return output->load(); }
    bool isGainMatchOn() const noexcept     { return gainMatch->load() > 0.5f; }
    bool isCompareOn() const noexcept       { return compare->load() > 0.5f; }
    float compareValue() const noexcept     { return compare->load(); }
    tvl::Method method() const noexcept     { return methodChoice->load() >= 0.5f ? tvl::Method::precise : tvl::Method::classic; }
    float pitchPercent() const noexcept     { return pitch->load(); }
    tvl::PitchFollow pitchFollow() const noexcept
    {
        return pitchFollowChoice->load() >= 0.5f ? tvl::PitchFollow::vibrato : tvl::PitchFollow::notes;
    }
    tvl::PitchSettings pitchSettings() const noexcept { return { pitchPercent(), pitchFollow() }; }

private:
    std::atomic<float>* role;
    std::atomic<float>* groupGuide;
    std::atomic<float>* alignOn;
    std::atomic<float>* tightness;
    std::atomic<float>* mix;
    std::atomic<float>* output;
    std::atomic<float>* gainMatch;
    std::atomic<float>* compare;
    std::atomic<float>* methodChoice;
    std::atomic<float>* pitch;
    std::atomic<float>* pitchFollowChoice;
};

} // namespace tavlo
