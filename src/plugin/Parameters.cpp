/*
 * Declares the plugin's parameters and binds the atomics that hold their current values. Each
 * processor builds its value tree state from the layout, then ParameterValues looks up every raw
 * value by ID once, so later reads are a plain atomic load with no search. The ID strings tie the
 * two halves together and also name the entries in saved states, so a renamed parameter would no
 * longer pick up the value an older project holds.
 */
#include "plugin/Parameters.h"

namespace tavlo
{

juce::AudioProcessorValueTreeState::ParameterLayout createParameterLayout()
{
    auto percentText = [] (float value, int) { return juce::String (value) + "%"; };
    auto decibelText = [] (float value, int) { return juce::String (value, 1) + " dB"; };

    juce::StringArray roles;
    for (auto* name : kRoleNames)
        roles.add (name);
    // The order must follow tvl::Method, since the choice index is the stored value.
    // ParameterValues::method() splits it at 0.5, so a third name would still read as precise.
    juce::StringArray methods;
    for (auto* name : kMethodNames)
        methods.add (name);
    juce::StringArray follows;
    for (auto* name : kPitchFollowNames)
        follows.add (name);

    juce::AudioProcessorValueTreeState::ParameterLayout layout;
    // Index 1 is Double. The processor's constructor then sets the role itself: Lead when no
    // instance in the session has it yet, otherwise Double.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "role", 1 }, "Role", roles, 1));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "group_guide", 1 }, "Group Guide", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "align_on", 1 }, "Align", true));
    // Raw values are in plain units, not normalised: a host position of 0.5 reads back as 50.0, in
    // linear steps of 0.1.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "tightness", 1 }, "Tightness",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f), 100.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (percentText)));
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "mix", 1 }, "Mix",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f), 100.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (percentText)));
    // 0 dB sits mid-range, at (0 + 24) / 48 = 0.5 normalised.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "output", 1 }, "Output",
                                                             juce::NormalisableRange<float> (-24.0f, 24.0f, 0.1f, 1.0f), 0.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("dB").withStringFromValueFunction (decibelText)));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "gain_match", 1 }, "Gain Match", false));
    layout.add (std::make_unique<juce::AudioParameterBool> (juce::ParameterID { "compare", 1 }, "Compare (Original)", false));
    // Last, so the first eight keep their automation indices; version 2, as a
    // parameter added after the first release. New instances get the precise
    // method; projects saved before it existed restore the classic one
    // (kLaterParameters).
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "method", 2 }, "Method", methods,
                                                              (int) tvl::Method::precise));
    // After the method, for the same reason. New instances and projects
    // saved without them align timing only.
    layout.add (std::make_unique<juce::AudioParameterFloat> (juce::ParameterID { "pitch", 3 }, "Pitch",
                                                             juce::NormalisableRange<float> (0.0f, 100.0f, 0.1f, 1.0f), 0.0f,
                                                             juce::AudioParameterFloatAttributes().withLabel ("%").withStringFromValueFunction (percentText)));
    // This default reaches new instances only; a state saved without the entry takes its value
    // from kLaterParameters.
    layout.add (std::make_unique<juce::AudioParameterChoice> (juce::ParameterID { "pitch_follow", 3 }, "Pitch Follow", follows,
                                                              (int) tvl::PitchFollow::notes));
    return layout;
}

// The pointers belong to the state, which must be constructed first and outlive this object;
// TavloProcessor gets that by declaring `parameters` before `paramValues`. Each ID must exist in
// the layout, because an unknown one gives a null pointer and the accessors dereference it
// directly.
ParameterValues::ParameterValues (juce::AudioProcessorValueTreeState& state)
    : role (state.getRawParameterValue ("role")),
      groupGuide (state.getRawParameterValue ("group_guide")),
      alignOn (state.getRawParameterValue ("align_on")),
      tightness (state.getRawParameterValue ("tightness")),
      mix (state.getRawParameterValue ("mix")),
      output (state.getRawParameterValue ("output")),
      gainMatch (state.getRawParameterValue ("gain_match")),
      compare (state.getRawParameterValue ("compare")),
      methodChoice (state.getRawParameterValue ("method")),
      pitch (state.getRawParameterValue ("pitch")),
      pitchFollowChoice (state.getRawParameterValue ("pitch_follow"))
{
}

} // namespace tavlo
