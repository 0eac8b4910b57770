#pragma once

// The editor's look: lamp toggles on button art and rotary knobs ringed with
// lamps, plus the stock colours of JUCE's own widgets. Message thread only.

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

namespace ui
{

// Which ticks of a knob's lamp ring are lit, for a slider position 0..1.
std::vector<bool> litTicks (int numTicks, float position, bool bipolar, bool enabled);

class TandemLook : public juce::LookAndFeel_V4
{
public:
    TandemLook();
    ~TandemLook() override;

    void drawToggleButton (juce::Graphics&, juce::ToggleButton&,
                           bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown) override;
    juce::Font getLabelFont (juce::Label&) override;
    void drawRotarySlider (juce::Graphics&, int x, int y, int width, int height,
                           float sliderPosProportional, float rotaryStartAngle,
                           float rotaryEndAngle, juce::Slider&) override;
    juce::Label* createSliderTextBox (juce::Slider&) override;

    // The ring geometry drawRotarySlider uses for a rotary area of this size.
    static float ringRadius (int width, int height) noexcept;
    static int tickCount (float ringRadius) noexcept;

    // Lamp size of a toggle of this height (in units).
    static float lampSize (float buttonHeight) noexcept;
};

} // namespace ui
