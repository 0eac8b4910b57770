// The editor's look: lamp toggles on button art and rotary knobs ringed with
// lamps, plus the stock colours of JUCE's own widgets. Message thread only.

#include "ui/LookAndFeel.h"

#include "ui/Art.h"
#include "ui/Palette.h"
#include "ui/Plate.h"

#include <algorithm>
#include <cmath>

namespace ui
{

// Paints toggles and rotary knobs from images, colours and a little arithmetic, with no state
// beyond the colour table that the constructor fills. For a knob, drawRotarySlider goes from the
// area's size to ringRadius, from the radius to tickCount and from the count to litTicks, whose
// result holds one entry for each lamp it then draws. A toggle is painted in layers, button art
// first, then the lamp, then the caption.
std::vector<bool> litTicks (int numTicks, float position, bool bipolar, bool enabled)
{
    std::vector<bool> lit ((size_t) std::max (0, numTicks), false);
    // The lit run starts from rest: the middle for a bipolar knob, the low end otherwise. The
    // margin of 0.001 keeps float rounding from dropping a tick that lies exactly on either end.
    // With 11 ticks, bipolar and position 0.8, the ticks at 0.5, 0.6, 0.7 and 0.8 are lit.
    const auto rest = bipolar ? 0.5f : 0.0f;
    const auto lo = std::min (position, rest) - 0.001f;
    const auto hi = std::max (position, rest) + 0.001f;
    const auto magnitude = std::abs (position - rest);

    // Without the magnitude test, a knob at rest would still light the tick it rests on. The test
    // for fewer than two ticks also keeps the division by numTicks - 1 below from dividing by
    // zero.
    if (! enabled || magnitude <= 0.004f || numTicks < 2)
        return lit;

    for (int i = 0; i < numTicks; ++i)
    {
        const auto t = (float) i / (float) (numTicks - 1);
        lit[(size_t) i] = lo <= t && t <= hi;
    }
    return lit;
}

//==============================================================================
TandemLook::TandemLook()
{
    // These are defaults for the whole look: a colour set on a component itself takes precedence
    // over them.
    const auto transparent = juce::Colours::transparentBlack;

    setColour (juce::Slider::textBoxTextColourId, colours::text);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
    // The cast selects the withAlpha overload that takes 0 to 255 rather than the one for a float
    // from 0 to 1. 0x4c is 76, about 30 %.
    setColour (juce::Slider::textBoxHighlightColourId, colours::copper.withAlpha ((juce::uint8) 0x4c));
    setColour (juce::Label::textColourId, colours::text);
    setColour (juce::TextEditor::textColourId, colours::text);
    setColour (juce::TextEditor::backgroundColourId, colours::well);
    setColour (juce::TextEditor::outlineColourId, transparent);
    setColour (juce::TextEditor::focusedOutlineColourId, transparent);
    setColour (juce::CaretComponent::caretColourId, colours::text);
    setColour (juce::ComboBox::backgroundColourId, juce::Colour (0xff111112));
    setColour (juce::ComboBox::outlineColourId, juce::Colours::black);
    setColour (juce::ComboBox::textColourId, colours::text);
    setColour (juce::ComboBox::arrowColourId, colours::copper);
    setColour (juce::PopupMenu::backgroundColourId, juce::Colour (0xff1a1a1b));
    setColour (juce::PopupMenu::textColourId, colours::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, colours::copper.withAlpha ((juce::uint8) 0x4c));
    setColour (juce::TooltipWindow::backgroundColourId, juce::Colour (0xff1a1a1b));
    setColour (juce::TooltipWindow::textColourId, colours::text);
    setColour (juce::TooltipWindow::outlineColourId, colours::copper.withAlpha ((juce::uint8) 0x80));
}

TandemLook::~TandemLook() = default;

// Takes 0.36 of the height inside a one unit margin, held between 7 and 11. A height of 20 gives
// 6.48 and so 7, 30 gives 10.08, and 40 gives 13.68 and so 11. drawToggleButton repeats this
// formula for L, so the two must change together.
float TandemLook::lampSize (float buttonHeight) noexcept
{
    const auto h = std::max (0.0f, buttonHeight - 2.0f);
    return 0.36f * h < 7.0f ? 7.0f : std::min (11.0f, 0.36f * h);
}

float TandemLook::ringRadius (int width, int height) noexcept
{
    return 0.5f * (float) std::min (width, height) - 3.0f;
}

// Both counts are odd, so tick N / 2 sits exactly at 0.5, where a bipolar knob rests: index 10 of
// 21 or 5 of 11. A 76 unit square has radius 35 and gets 21 ticks; a 74 unit square has radius 34
// and gets 11.
int TandemLook::tickCount (float radius) noexcept
{
    return radius > 34.0f ? 21 : 11;
}

void TandemLook::drawToggleButton (juce::Graphics& g, juce::ToggleButton& button,
                                   bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    const auto W = (float) std::max (0, button.getWidth() - 2);
    const auto H = (float) std::max (0, button.getHeight() - 2);
    const juce::Rectangle<float> r (1.0f, 1.0f, W, H);

    const auto tick = button.findColour (juce::ToggleButton::tickColourId);
    const auto on = button.getToggleState();

    // A toggle that is on keeps the pressed art after the mouse is released. The inset of 22 image
    // pixels makes corners of 11 units.
    art::nine (g, (shouldDrawButtonAsDown || on) ? art::buttonDown() : art::buttonUp(),
               r.expanded (1.5f), 22);

    if (shouldDrawButtonAsHighlighted && ! on)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0a));
        g.fillRoundedRectangle (2.5f, 2.5f, std::max (0.0f, W - 3.0f), std::max (0.0f, H - 3.0f), 5.0f);
    }

    const auto L = 0.36f * H < 7.0f ? 7.0f : std::min (11.0f, 0.36f * H);
    const juce::Point<float> c (1.0f + std::max (12.0f, 0.55f * H), 1.0f + 0.5f * H);
    const auto k = tick.interpolatedWith (colours::lamp, 0.55f);

    // The bead covers about 78 % of its image, so the square is sized for the bead.
    const auto lamp = art::lampOff();
    const auto iw = (float) lamp.getWidth();
    // Solves for the square whose bead comes out L wide. The image width cancels out, so both
    // branches give L / 0.468, about 21.4 for a lamp of 10; the second one avoids dividing zero by
    // zero when there is no image.
    const auto D = lamp.isValid() ? (0.5f * L * iw) / (0.3f * iw * 0.78f) : 0.5f * L / (0.3f * 0.78f);
    const auto bead = juce::Rectangle<float> (D, D).withCentre (c);
    g.drawImage (lamp, bead, juce::RectanglePlacement::stretchToFit);

    if (on)
    {
        const auto glow = art::lampGlow();
        g.setColour (k.withAlpha ((juce::uint8) 0x73));
        // The last argument makes JUCE use the image's alpha as a mask for the current colour, so
        // one glow image serves every tick colour. This first, fainter pass is 1.7 D wide and
        // forms the halo; the next fills the bead.
        g.drawImage (glow, bead.expanded (0.35f * D), juce::RectanglePlacement::stretchToFit, true);
        g.setColour (k);
        g.drawImage (glow, bead, juce::RectanglePlacement::stretchToFit, true);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xb2));
        const auto spot = 0.28f * L;
        g.fillEllipse (juce::Rectangle<float> (spot, spot).withCentre ({ c.x - 0.08f * L, c.y - 0.1f * L }));
    }

    const auto captionX = c.x + 0.5f * L + 4.0f;
    // The caption is centred in the space right of the lamp, not in the whole button. For a button
    // 100 by 30 it starts at 25.44 and is 67.56 wide; the clamps keep a very narrow button from
    // giving a negative width.
    const auto captionW = std::max (0.0f, std::max (0.0f, (1.0f + W) - captionX) - 6.0f);
    const auto caption = button.getButtonText().toUpperCase();
    g.setFont (engraved (10.5f, true, 0.14f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    // The dark copy lies one unit lower and has to be drawn first, so that the caption proper
    // covers it and only its lower edge shows.
    g.drawText (caption, juce::Rectangle<float> (captionX, 2.0f, captionW, H), juce::Justification::centred, false);
    g.setColour (on ? colours::text : colours::dim);
    g.drawText (caption, juce::Rectangle<float> (captionX, 1.0f, captionW, H), juce::Justification::centred, false);
}

// The label is ignored, so a font given to a single label with setFont has no effect on how this
// look draws it.
juce::Font TandemLook::getLabelFont (juce::Label&)
{
    return uiFont (12.5f, false);
}

void TandemLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                   float sliderPosProportional, float rotaryStartAngle,
                                   float rotaryEndAngle, juce::Slider& slider)
{
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    // Read from the slider's property set under this exact name; a slider without the property
    // fills from the low end.
    const bool bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
    const bool enabled = slider.isEnabled();

    const auto R = ringRadius (width, height);
    const juce::Point<float> centre ((float) x + 0.5f * (float) width, (float) y + 0.5f * (float) height);
    const auto N = tickCount (R);
    const auto lit = litTicks (N, sliderPosProportional, bipolar, enabled);
    const auto k = fill.interpolatedWith (colours::lamp, 0.55f);
    const auto unlit = plateInk().withAlpha ((juce::uint8) 0x73);

    auto pointAt = [centre] (float radius, float angle)
    {
        // JUCE's rotary angles run clockwise from twelve o'clock, hence sine for x and minus
        // cosine for y: angle 0 points up and a quarter turn points right.
        return juce::Point<float> (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));
    };

    for (int i = 0; i < N; ++i)
    {
        const auto t = (float) i / (float) (N - 1);
        const auto a = rotaryStartAngle + t * (rotaryEndAngle - rotaryStartAngle);
        const auto q = pointAt (R - 1.5f, a);
        // The two ends and the middle get larger lamps as landmarks.
        const auto d = (i == 0 || i == N - 1 || i == N / 2) ? 2.8f : 2.0f;

        if (lit[(size_t) i])
        {
            g.setColour (k.withAlpha ((juce::uint8) 0x59));
            g.fillEllipse (juce::Rectangle<float> (2.6f * d, 2.6f * d).withCentre (q));
            g.setColour (k);
            g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (q));
        }
        else
        {
            g.setColour (unlit);
            g.fillEllipse (juce::Rectangle<float> (d, d).withCentre (q));
        }
    }

    // Uses the same mapping as the ticks but is not rounded to them, so the pointer moves smoothly
    // while the lamps switch one at a time.
    const auto a = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const auto Rk = 0.62f * R;

    // Images are drawn with the alpha of the current fill, so without this the knob would take on
    // that of the last lamp's colour.
    g.setOpacity (enabled ? 1.0f : 0.6f);
    g.drawImage (art::rackKnob(), juce::Rectangle<float> (3.2f * Rk, 3.2f * Rk).withCentre (centre),
                 juce::RectanglePlacement::stretchToFit);
    g.setOpacity (1.0f);

    g.setColour (enabled ? skin().pointer : colours::dim);
    const auto T = std::max (1.8f, 0.07f * Rk);
    g.drawLine ({ pointAt (0.14f * Rk, a), pointAt (0.9f * Rk, a) }, T);
    // A second, thinner stroke continues the pointer beyond the first. With R = 35, Rk is 21.7 and
    // this stroke runs from about 22.6 to 26.9, clear of the lamps at 33.5.
    g.drawLine ({ pointAt (1.04f * Rk, a), pointAt (1.24f * Rk, a) }, 0.85f * T);
}

juce::Label* TandemLook::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    // Set on the label itself, this wins over the text colour the base class took from the slider.
    // The ink is read once, when the box is made, whereas drawRotarySlider reads it at each paint.
    label->setColour (juce::Label::textColourId, plateInk().withAlpha ((juce::uint8) 0xd9));
    label->setJustificationType (juce::Justification::centred);
    return label;
}

} // namespace ui
