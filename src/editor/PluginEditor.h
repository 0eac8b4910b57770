#pragma once

// The plug-in's window: the rack plate, the layout of its sections and the
// 50 ms refresh that carries the processor's state to the controls. Message
// thread only; its refresh and paint read what the audio thread (levels,
// gain match, the end of a capture) and the worker (status, guide) write.

#include "editor/SessionList.h"
#include "editor/TakeDisplay.h"
#include "plugin/GuideState.h"
#include "plugin/PluginProcessor.h"
#include "ui/LookAndFeel.h"
#include "ui/Widgets.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

class TavloEditor : public juce::AudioProcessorEditor,
                    private juce::Timer
{
public:
    explicit TavloEditor (TavloProcessor&);
    ~TavloEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // One refresh tick (the timer runs it every 50 ms).
    void timerCallback() override;

    // The texts and the meter fall the refresh uses, as plain functions of their inputs.
    static juce::String captureText (bool armed, int status);
    static juce::String compareText (bool on);
    static juce::String gainMatchText (bool on, float gainMatchDb);
    static juce::String statusText (int status, int role, GuideState guide, const juce::String& guideLabel,
                                    TakeNotes notes = {});
    static juce::String captureTooltip (const juce::String& hostName);
    static float meterLevel (float shown, float levelDb);

    TavloProcessor& processorRef;
    ui::TandemLook look;

    juce::ToggleButton captureButton { "CAPTURE" };
    juce::ToggleButton compareButton { "COMPARE" };
    juce::ToggleButton gainMatchButton { "GAIN MATCH" };
    juce::AudioProcessorValueTreeState::ButtonAttachment compareAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment gainMatchAttachment;

    TakeDisplay takeDisplay;
    juce::Label trackNameLabel;
    ui::Segmented roleSelector;

    juce::ToggleButton alignButton { "ALIGN" };
    juce::ToggleButton groupGuideButton { "GROUP GUIDE" };
    juce::AudioProcessorValueTreeState::ButtonAttachment alignAttachment;
    juce::AudioProcessorValueTreeState::ButtonAttachment groupGuideAttachment;
    ui::Segmented methodSelector;

    ui::Knob tightnessKnob;
    ui::Knob pitchKnob;
    ui::Segmented pitchFollowSelector;
    SessionList sessionList;
    ui::LevelMeter inputMeter { "IN" };
    ui::LevelMeter outputMeter { "OUT" };
    ui::Knob mixKnob;
    ui::Knob outputKnob;

    juce::Rectangle<int> takeArea, trackArea, sessionArea, outputArea;
    juce::String statusLine;
    bool statusWarns = false;   // the take is not saved: the line is drawn in the warning colour

private:
    void captureClicked();
    void trackNameEdited();
    void refreshRows();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavloEditor)
};
