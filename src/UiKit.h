#pragma once

#include "compat/JuceCompat.h"

#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <array>
#include <memory>
#include <vector>

// The editor's UI kit: palette, fonts, the plate skin, the look-and-feel and
// the small widgets that sit on the rack plate. Message thread only.
namespace ui
{

namespace colours
{
inline const juce::Colour panel   { 0xff1b1a19 };
inline const juce::Colour border  { 0xff38332d };
inline const juce::Colour well    { 0xff0a0a0a };
inline const juce::Colour text    { 0xffeee2c9 };
inline const juce::Colour dim     { 0xffa69a87 };
inline const juce::Colour copper  { 0xffc8925e };
inline const juce::Colour lamp    { 0xffffb84d };
inline const juce::Colour compare { 0xffff6b5b };
inline const juce::Colour rec     { 0xffff4d4d };
inline const juce::Colour ice     { 0xff6fd3f5 };
inline const juce::Colour sand    { 0xffd9b98c };
inline const juce::Colour lilac   { 0xffc79bf2 };
inline const juce::Colour mint    { 0xff7fdca6 };
inline const juce::Colour straw   { 0xffffd166 };
inline const juce::Colour rose    { 0xffff7ab0 };
} // namespace colours

juce::Font uiFont (float height, bool bold);
juce::Font engraved (float height, bool bold, float kerning);

// The colours of the engraved plate. One per process; the editor fills it in.
struct RackSkin
{
    juce::Colour ink     { 0xfffff2ee };
    juce::Colour inkDim  { 0xffe0aaa4 };
    juce::Colour nameInk { 0xffffd9a0 };
    juce::Colour screen  { 0xff6dff8e };
    juce::Colour pointer { 0xfff2ebdc };
};

RackSkin& skin();
juce::Colour plateInk();
juce::Colour plateInkDim();

// Text engraved into the plate: a one-unit dark shadow under the ink.
void plateText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                juce::Justification justification, juce::Font font, juce::Colour colour);

// One titled section frame of the plate (groove, accent bar, title, subtitle).
void paintSection (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                   const juce::String& subtitle, juce::Colour accent);

// Which ticks of a knob's lamp ring are lit, for a slider position 0..1.
std::vector<bool> litTicks (int numTicks, float position, bool bipolar, bool enabled);

//==============================================================================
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

//==============================================================================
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

//==============================================================================
namespace art
{

// One patch of a nine-patch drawing: where it comes from in the image and the
// transform that places it on screen.
struct Patch
{
    juce::Rectangle<int> source;
    float scaleX, scaleY, x, y;
};

// The patches art::nine draws, in drawing order (top row first).
std::vector<Patch> ninePatches (int imageWidth, int imageHeight, juce::Rectangle<float> target, int inset);

void nine (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target, int inset);
// Fills area with the image repeated, one image pixel per imageScale units
// (art is made at twice its size, hence 0.5), an image corner on origin.
void tile (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Point<float> origin,
           float imageScale = 0.5f);

// The image at half its size (2 x 2 box average), for drawing art 1:1 on
// displays with one physical pixel per unit.
juce::Image halfSize (const juce::Image& image);

// The embedded images, decoded once and then served from JUCE's image cache.
juce::Image buttonUp();
juce::Image buttonDown();
juce::Image lampOff();
juce::Image lampGlow();
juce::Image rackKnob();
juce::Image rackPlate();
juce::Image rackPlateHalf(); // made once from rackPlate() and kept in the image cache
juce::Image screw();

} // namespace art
