#pragma once

#include "PluginProcessor.h"
#include "UiKit.h"

#include <vector>

// Names of the five role groups, indexed by the `role` choice index.
inline constexpr const char* kRoleGroupNames[] { "LEAD", "DOUBLES", "HARMONIES", "BGVs", "AD-LIBS" };

//==============================================================================
// Every instance of the session, grouped by role, with an ALIGN switch per
// line and per group. The editor's refresh rebuilds the rows.
class SessionList : public juce::Component
{
public:
    struct Row
    {
        bool isHeader = false;
        int group = 0;
        TavloProcessor* instance = nullptr; // not owned; only touched under the session lock
        juce::String name;
        bool alignOn = false;
        bool isGuide = false;
        bool isSelf = false;
        int state = 0;
        int count = 0;
        juce::Rectangle<int> hitArea;
    };

    explicit SessionList (TavloProcessor&);

    void paint (juce::Graphics&) override;
    void mouseDown (const juce::MouseEvent&) override;

    // The rows for these instances, group by group. Call with the session lock held.
    static std::vector<Row> collectRows (const juce::Array<TavloProcessor*>& instances, const TavloProcessor* self);

    static juce::Colour groupColour (int group);

    TavloProcessor& processor;
    std::vector<Row> rows;
};

//==============================================================================
// The screen of the TAKE section: the take, the aligned take and the guide as
// envelopes, and the timing correction under them.
class TakeDisplay : public juce::Component
{
public:
    explicit TakeDisplay (TavloProcessor&);

    void paint (juce::Graphics&) override;

    struct Layout
    {
        juce::Rectangle<float> legend, pane;
        float offsetTop = 0, offsetHeight = 0;
    };

    static Layout layoutFor (float width, float height);

    // Full scale of the offset pane in ms: a multiple of 5 that holds the largest offset.
    static float offsetScale (const std::vector<float>& offsetMs);

    // Envelope gain: the loudest column reaches 95 % of the half height, but
    // quiet takes are not blown up beyond a peak of 0.25.
    static float envelopeGain (const std::vector<float>& envelope);

    static juce::String takeLengthText (double takeSeconds);

    // Where the playhead sits along the take (0..1), or a negative value when none is drawn.
    static double playheadFraction (std::int64_t playPosition, std::int64_t takeStart,
                                    double takeSeconds, double takeSampleRate);

    struct LegendEntry
    {
        juce::String label;
        juce::Rectangle<float> swatch, text;
    };

    static std::vector<LegendEntry> legendFor (const Layout&);

    TavloProcessor& processor;
};

//==============================================================================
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
    static juce::String statusText (int status, int role, const juce::String& guideLabel);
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

    ui::Knob tightnessKnob;
    SessionList sessionList;
    ui::LevelMeter inputMeter { "IN" };
    ui::LevelMeter outputMeter { "OUT" };
    ui::Knob mixKnob;
    ui::Knob outputKnob;

    juce::Rectangle<int> takeArea, trackArea, sessionArea, outputArea;
    juce::String statusLine;

private:
    void captureClicked();
    void trackNameEdited();
    void refreshRows();

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (TavloEditor)
};
