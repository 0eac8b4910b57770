#pragma once

// The controls that sit on the plate: a knob bound to a parameter, a row of
// segments choosing one value of a choice parameter, and a level meter.
// Message thread only: a host change to a bound parameter, even one made on
// the audio thread, reaches them through their attachment on the message
// thread.

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <memory>
#include <vector>

namespace ui
{

// A labelled rotary control bound to one parameter.
class Knob : public juce::Component
{
public:
    Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramID,
          const juce::String& label, juce::Colour colour, bool bipolar);
    ~Knob() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    juce::Slider slider;
    juce::String label;
    std::unique_ptr<juce::AudioProcessorValueTreeState::SliderAttachment> attachment;
};

//==============================================================================
// A row of push-button segments choosing one value of a choice parameter.
class Segmented : public juce::Component,
                  public juce::SettableTooltipClient
{
public:
    Segmented (juce::RangedAudioParameter& parameter, const juce::StringArray& labels,
               juce::Colour accent);
    ~Segmented() override;

    void mouseMove (const juce::MouseEvent&) override;
    void mouseExit (const juce::MouseEvent&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void paint (juce::Graphics&) override;

    // The segment under an x position, or -1 when there are no segments.
    int segmentAt (int x) const noexcept;

    juce::StringArray labels;
    juce::Colour accent;
    int selected = 0;
    int hover = -1;
    juce::ParameterAttachment attachment;
};

//==============================================================================
// A horizontal LED bar from -60 to +6 dB with a caption at its left end.
class LevelMeter : public juce::Component
{
public:
    explicit LevelMeter (const juce::String& label);
    ~LevelMeter() override;

    void paint (juce::Graphics&) override;

    struct Segment
    {
        float levelDb;
        juce::Colour colour;
    };

    // The segments of a bar this wide, lowest first.
    static std::vector<Segment> segmentsFor (float barWidth);

    juce::String label;
    float level = -60.0f;
};

} // namespace ui
