/*
 * Paints the look of the plugin's panel controls: lettering, section frames, toggle buttons,
 * rotary knobs, segmented selectors and level meters. Small calculating functions decide which
 * ticks, meter segments or image patches are needed, and the paint methods turn their results into
 * drawing calls. Pictures come from the image helpers in the art namespace, while the ink colours
 * come from one shared skin that the paint methods read afresh. Knob and Segmented are tied to
 * processor parameters through JUCE attachments, so a change by the host or by the user reaches
 * the control by the same path.
 */
#include "UiKit.h"

#include "OrvikArt.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace ui
{

juce::Font uiFont (float height, bool bold)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

// The kerning is a fraction of the font height added after each character: at height 14, a factor
// of 0.3 adds 4.2 units and 0.08 adds about 1.1.
juce::Font engraved (float height, bool bold, float kerning)
{
    auto font = uiFont (height, bold);
    font.setExtraKerningFactor (kerning);
    return font;
}

namespace
{
// The store is built on first use, so it is ready however early a caller asks for it. skin() hands
// out this same object by mutable reference; a colour changed there shows at the next repaint,
// which nothing here triggers.
RackSkin& skinStore()
{
    static RackSkin store;
    return store;
}

int roundedUpWidth (const juce::Font& font, const juce::String& text)
{
    return (int) std::ceil (compat::GlyphArrangement::getStringBounds (font, text).getWidth());
}
} // namespace

RackSkin& skin()               { return skinStore(); }
juce::Colour plateInk()        { return skin().ink; }
juce::Colour plateInkDim()     { return skin().inkDim; }

// The text is drawn twice, first as a translucent black copy one unit lower and then in its own
// colour, so the order matters. The graphics context is left with this font and colour set.
void plateText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                juce::Justification justification, juce::Font font, juce::Colour colour)
{
    g.setFont (font);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.drawText (text, area.translated (0.0f, 1.0f), justification, false);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

void paintSection (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                   const juce::String& subtitle, juce::Colour accent)
{
    const auto x = (float) area.getX(), y = (float) area.getY();
    const auto w = (float) area.getWidth(), h = (float) area.getHeight();
    // One unit less than the area, together with the half-unit offset below, puts a one-unit
    // stroke exactly on whole pixels: for x = 0 and w = 200 the line runs from 0.5 to 199.5 and
    // covers 0 to 200. The light outline sits one unit lower and is drawn first, so only its lower
    // edge shows past the dark one.
    const auto ow = std::max (0.0f, w - 1.0f), oh = std::max (0.0f, h - 1.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
    g.drawRoundedRectangle (x + 0.5f, y + 1.5f, ow, oh, 6.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, ow, oh, 6.0f, 1.0f);

    if (title.isEmpty())
        return;

    const auto titleText = title.toUpperCase();
    const auto available = std::max (0.0f, w - 36.0f);
    auto titleFont = engraved (14.0f, true, 0.3f);

    // Long titles close up their letter spacing before they would crowd the frame.
    if ((float) roundedUpWidth (titleFont, titleText) > available - 14.0f)
        titleFont = engraved (14.0f, true, 0.08f);

    g.setColour (accent.interpolatedWith (plateInk(), 0.15f));
    g.fillRoundedRectangle (x + 18.0f, y + 17.5f, 4.0f, 13.0f, 1.5f);

    // The title starts 30 units in and ends 18 units before the right edge, the same margin the
    // accent bar has on the left. With w = 300, available is 264 and the title gets 252, from 30
    // to 282.
    const auto titleWidth = std::max (0.0f, available - 12.0f);
    plateText (g, titleText, { x + 30.0f, y + 12.0f, titleWidth, 24.0f },
               juce::Justification::centredLeft, titleFont, plateInk());

    if (subtitle.isEmpty())
        return;

    const auto subText = subtitle.toUpperCase();
    const auto subFont = engraved (9.0f, true, 0.22f);
    // The start depends on titleFont, so it must be worked out after the letter spacing has been
    // settled. With x = 0, w = 300 and a title 100 wide, the subtitle starts at 142 and is shown
    // if it is at most 140 wide.
    const auto sx = x + 30.0f + (float) roundedUpWidth (titleFont, titleText) + 12.0f;
    const auto sw = (float) roundedUpWidth (subFont, subText);
    const auto titleRight = x + 30.0f + titleWidth;

    // A subtitle is either shown whole or left out; a clipped one reads as a fault.
    if (titleRight >= sx + sw)
        plateText (g, subText, { sx, y + 12.0f, std::max (0.0f, titleRight - sx), 24.0f },
                   juce::Justification::centredLeft, subFont, plateInkDim());
}

// Lights the ticks between the resting point and the current position; the rest is the left end,
// or the middle when bipolar. With 11 ticks and position 0.25, ticks 0 to 2 light up; in bipolar
// mode ticks 3 to 5 do. The 0.001 margin keeps a tick that lies exactly on a limit from being lost
// to float rounding.
std::vector<bool> litTicks (int numTicks, float position, bool bipolar, bool enabled)
{
    std::vector<bool> lit ((size_t) std::max (0, numTicks), false);
    const auto rest = bipolar ? 0.5f : 0.0f;
    const auto lo = std::min (position, rest) - 0.001f;
    const auto hi = std::max (position, rest) + 0.001f;
    const auto magnitude = std::abs (position - rest);

    // Within 0.004 of the rest nothing is lit, not even the resting tick. The count test also
    // protects the division by numTicks - 1 below. A negative count gives an empty vector, so
    // callers may index only up to the count they passed in.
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
    const auto transparent = juce::Colours::transparentBlack;

    setColour (juce::Slider::textBoxTextColourId, colours::text);
    setColour (juce::Slider::textBoxOutlineColourId, transparent);
    setColour (juce::Slider::textBoxBackgroundColourId, transparent);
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

// The lamp is 36 % of the button height less its 2-unit border, held between 7 and 11. A height of
// 30 gives 10.08, 18 gives 7 and 40 gives 11. drawToggleButton works out the same size from its
// own H, so the two formulas have to change together.
float TandemLook::lampSize (float buttonHeight) noexcept
{
    const auto h = std::max (0.0f, buttonHeight - 2.0f);
    return 0.36f * h < 7.0f ? 7.0f : std::min (11.0f, 0.36f * h);
}

float TandemLook::ringRadius (int width, int height) noexcept
{
    return 0.5f * (float) std::min (width, height) - 3.0f;
}

// Both counts are odd, so there is a tick at exactly half way (index 10 of 21, or 5 of 11).
// Bipolar knobs rest on that tick, and drawRotarySlider draws it larger. The finer ring needs a
// shorter side above 74 units, since ringRadius takes off 3.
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
    // The image width cancels out, so both branches give the same size, about 21.4 for L = 10. The
    // validity test is there because a missing image has width 0, which would make the first form
    // zero divided by zero.
    const auto D = lamp.isValid() ? (0.5f * L * iw) / (0.3f * iw * 0.78f) : 0.5f * L / (0.3f * 0.78f);
    const auto bead = juce::Rectangle<float> (D, D).withCentre (c);
    g.drawImage (lamp, bead, juce::RectanglePlacement::stretchToFit);

    if (on)
    {
        const auto glow = art::lampGlow();
        g.setColour (k.withAlpha ((juce::uint8) 0x73));
        // The final argument makes drawImage use the picture only as a mask for the current
        // colour, so one glow image serves every tick colour. The wide faint halo goes down first,
        // 1.7 times the size of the bead image, and the full-strength glow and white spot go on
        // top.
        g.drawImage (glow, bead.expanded (0.35f * D), juce::RectanglePlacement::stretchToFit, true);
        g.setColour (k);
        g.drawImage (glow, bead, juce::RectanglePlacement::stretchToFit, true);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0xb2));
        const auto spot = 0.28f * L;
        g.fillEllipse (juce::Rectangle<float> (spot, spot).withCentre ({ c.x - 0.08f * L, c.y - 0.1f * L }));
    }

    // The caption is centred in what remains to the right of the lamp, less a 6-unit margin, not
    // in the whole button. On a narrow button the width stops at 0 instead of turning negative.
    const auto captionX = c.x + 0.5f * L + 4.0f;
    const auto captionW = std::max (0.0f, std::max (0.0f, (1.0f + W) - captionX) - 6.0f);
    const auto caption = button.getButtonText().toUpperCase();
    g.setFont (engraved (10.5f, true, 0.14f));
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.drawText (caption, juce::Rectangle<float> (captionX, 2.0f, captionW, H), juce::Justification::centred, false);
    g.setColour (on ? colours::text : colours::dim);
    g.drawText (caption, juce::Rectangle<float> (captionX, 1.0f, captionW, H), juce::Justification::centred, false);
}

juce::Font TandemLook::getLabelFont (juce::Label&)
{
    return uiFont (12.5f, false);
}

void TandemLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height,
                                   float sliderPosProportional, float rotaryStartAngle,
                                   float rotaryEndAngle, juce::Slider& slider)
{
    const auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
    const bool bipolar = (bool) slider.getProperties().getWithDefault ("bipolar", false);
    const bool enabled = slider.isEnabled();

    const auto R = ringRadius (width, height);
    const juce::Point<float> centre ((float) x + 0.5f * (float) width, (float) y + 0.5f * (float) height);
    const auto N = tickCount (R);
    const auto lit = litTicks (N, sliderPosProportional, bipolar, enabled);
    const auto k = fill.interpolatedWith (colours::lamp, 0.55f);
    const auto unlit = plateInk().withAlpha ((juce::uint8) 0x73);

    // Angles run clockwise from twelve o'clock, as JUCE's rotary angles do, hence sine for x and
    // minus cosine for y. The range set by Knob, 1.25 pi to 2.75 pi, starts at the lower left,
    // passes the top at 2 pi and ends at the lower right.
    auto pointAt = [centre] (float radius, float angle)
    {
        return juce::Point<float> (centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle));
    };

    for (int i = 0; i < N; ++i)
    {
        const auto t = (float) i / (float) (N - 1);
        const auto a = rotaryStartAngle + t * (rotaryEndAngle - rotaryStartAngle);
        const auto q = pointAt (R - 1.5f, a);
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

    // This is the same mapping as for the ticks, so the pointer and the edge of the lit arc agree.
    // The knob radius of 0.62 R leaves room for both: with R = 40 the outer pointer mark ends near
    // 30.8 and the ticks sit at 38.5.
    const auto a = rotaryStartAngle + sliderPosProportional * (rotaryEndAngle - rotaryStartAngle);
    const auto Rk = 0.62f * R;

    // Images are drawn at the opacity of the current brush, which the tick loop has left at the
    // alpha of its last colour. It therefore has to be set before the knob image.
    g.setOpacity (enabled ? 1.0f : 0.6f);
    g.drawImage (art::rackKnob(), juce::Rectangle<float> (3.2f * Rk, 3.2f * Rk).withCentre (centre),
                 juce::RectanglePlacement::stretchToFit);
    g.setOpacity (1.0f);

    g.setColour (enabled ? skin().pointer : colours::dim);
    const auto T = std::max (1.8f, 0.07f * Rk);
    g.drawLine ({ pointAt (0.14f * Rk, a), pointAt (0.9f * Rk, a) }, T);
    g.drawLine ({ pointAt (1.04f * Rk, a), pointAt (1.24f * Rk, a) }, 0.85f * T);
}

// The ink is copied into the label here, so a later change of skin does not reach a text box that
// already exists.
juce::Label* TandemLook::createSliderTextBox (juce::Slider& slider)
{
    auto* label = juce::LookAndFeel_V4::createSliderTextBox (slider);
    label->setColour (juce::Label::textColourId, plateInk().withAlpha ((juce::uint8) 0xd9));
    label->setJustificationType (juce::Justification::centred);
    return label;
}

//==============================================================================
Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramID,
            const juce::String& labelText, juce::Colour colour, bool bipolar)
    : label (labelText)
{
    // With an unknown parameter ID the knob stays an ordinary slider bound to nothing; both uses
    // of the parameter are guarded for this.
    if (state.getParameter (paramID) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, paramID, slider);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi,
                                2.75f * juce::MathConstants<float>::pi, true);
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    slider.setVelocityBasedMode (false);
    slider.setMouseDragSensitivity (220);
    // drawRotarySlider looks this property up by the same string and falls back to false, so a
    // spelling that differs would quietly turn a bipolar knob into a unipolar one.
    slider.getProperties().set ("bipolar", bipolar);

    // The parameter stores its default as a 0 to 1 value while the slider works in plain units,
    // hence the conversion: on a linear 0 to 200 range, 0.5 becomes 100. The modifier makes a
    // single Alt-click reset the knob as well as a double click.
    if (auto* parameter = state.getParameter (paramID))
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);

    addAndMakeVisible (slider);
}

Knob::~Knob()
{
    // The attachment refers to the slider, so it is released while the slider still exists,
    // whatever order the members are declared in.
    attachment.reset();
}

void Knob::resized()
{
    const auto w = getWidth(), h = getHeight();
    // The top 18 units are kept for the caption that paint draws. In a component lower than that,
    // the slider gets height 0, not a negative one.
    const auto top = std::min (18, h);
    slider.setTextBoxStyle (juce::Slider::TextBoxBelow, false, w, 18);
    slider.setBounds (0, top, w, h - top);
}

void Knob::paint (juce::Graphics& g)
{
    const auto colour = isEnabled() ? plateInk().withAlpha ((juce::uint8) 0xe6)
                                    : plateInkDim().withAlpha ((juce::uint8) 0x80);
    plateText (g, label.toUpperCase(),
               { 0.0f, 0.0f, (float) getWidth(), (float) std::min (16, getHeight()) },
               juce::Justification::centred, engraved (10.0f, true, 0.2f), colour);
}

//==============================================================================
Segmented::Segmented (juce::RangedAudioParameter& parameter, const juce::StringArray& labelTexts,
                      juce::Colour accentColour)
    : labels (labelTexts),
      accent (accentColour),
      attachment (parameter, [this] (float value)
                  {
                      // The attachment delivers the plain parameter value, which is taken as the
                      // segment index. This is where a click, host automation and a restored state
                      // all end up changing the selection.
                      selected = juce::roundToInt (value);
                      repaint();
                  }, nullptr)
{
    // Without this call the control would not show the parameter's present value until the next
    // change.
    attachment.sendInitialUpdate();
}

Segmented::~Segmented() = default;

// Maps x to a segment by integer division and clamps the result, so positions outside the
// component count as the nearest end. With 3 labels and width 300, x = 150 gives 1 and x = 300
// gives 3, clamped to 2. No labels gives -1, the value that also means no hover.
int Segmented::segmentAt (int x) const noexcept
{
    const auto n = labels.size();
    if (n == 0)
        return -1;
    return juce::jlimit (0, n - 1, (n * x) / std::max (1, getWidth()));
}

void Segmented::mouseMove (const juce::MouseEvent& e)
{
    hover = segmentAt (e.getPosition().x);
    repaint();
}

void Segmented::mouseExit (const juce::MouseEvent&)
{
    hover = -1;
    repaint();
}

void Segmented::mouseDown (const juce::MouseEvent& e)
{
    if (labels.isEmpty())
        return;

    // The segment lights only once the parameter confirms the change.
    const auto index = segmentAt (e.getPosition().x);
    // A click on the segment already selected sends nothing, so the host sees no empty gesture.
    // The index goes out as the plain value, so label order must match the parameter's values
    // counted from 0.
    if (index != selected)
        attachment.setValueAsCompleteGesture ((float) index);
}

void Segmented::paint (juce::Graphics& g)
{
    const auto Wl = (float) std::max (0, getWidth() - 1);
    const auto Hl = (float) std::max (0, getHeight() - 1);

    g.setColour (juce::Colour (0xff0b0b0c));
    g.fillRoundedRectangle (0.5f, 0.5f, Wl, Hl, 5.0f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
    g.drawLine (4.5f, Hl, Wl - 3.5f, Hl, 1.0f);

    const auto k = accent.interpolatedWith (colours::lamp, 0.55f);
    const auto n = labels.size();
    if (n <= 0)
        return;

    // Each cell keeps 2 units free on either side. A width of 301 with 3 labels gives a pitch of
    // 100 and plates 96 wide, starting at 2.5, 102.5 and 202.5.
    const auto sw = Wl / (float) n;
    const auto cw = std::max (0.0f, sw - 4.0f);
    const auto ch = std::max (0.0f, Hl - 5.0f);
    const auto fs = ch < 22.0f ? 9.5f : 10.5f;
    const auto font = engraved (fs, true, 0.1f);
    const auto up = art::buttonUp(), down = art::buttonDown();

    for (int i = 0; i < n; ++i)
    {
        const auto cx = 0.5f + (float) i * sw + 2.0f;
        const bool isSelected = i == selected;
        const bool isHover = ! isSelected && i == hover;
        auto top = 3.0f;

        art::nine (g, isSelected ? down : up, { cx - 1.5f, 1.5f, cw + 3.0f, ch + 3.0f }, 22);

        if (isHover)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0a));
            g.fillRoundedRectangle (cx, 3.0f, cw, ch, 3.5f);
        }

        if (isSelected)
        {
            g.setColour (k.withAlpha ((juce::uint8) 0x14));
            g.fillRoundedRectangle (cx + 1.5f, 4.5f, std::max (0.0f, cw - 3.0f), std::max (0.0f, ch - 3.0f), 3.5f);
            // The light bar takes the middle half of the plate; its halo reaches 1.5 units further
            // on each side and is drawn first so the bar stays crisp.
            const auto bx = cx + 0.25f * cw;
            g.setColour (k.withAlpha ((juce::uint8) 0x66));
            g.fillRoundedRectangle (bx - 1.5f, 4.5f, std::max (0.0f, 0.5f * cw + 3.0f), 5.0f, 1.5f);
            g.setColour (k);
            g.fillRoundedRectangle (bx, 6.0f, std::max (0.0f, 0.5f * cw), 2.0f, 1.0f);
            top = 4.5f; // the caption sinks with the pressed plate
        }

        const auto caption = labels[i];
        g.setFont (font);
        g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
        g.drawText (caption, juce::Rectangle<float> (cx, top + 1.0f, cw, ch), juce::Justification::centred, false);
        g.setColour (isSelected ? k : (isHover ? colours::text : colours::dim));
        g.drawText (caption, juce::Rectangle<float> (cx, top, cw, ch), juce::Justification::centred, false);
    }
}

//==============================================================================
LevelMeter::LevelMeter (const juce::String& labelText) : label (labelText) {}

LevelMeter::~LevelMeter() = default;

// Spreads the segments evenly over 66 dB, from -60 to +6, and gives each the level at its centre.
// A bar 200 wide has 33 segments of 2 dB at -59, -57 and so on up to +5: 27 green, 3 amber and 3
// red. The minimum of 8 also means that paint never divides by an empty list.
std::vector<LevelMeter::Segment> LevelMeter::segmentsFor (float barWidth)
{
    const auto m = std::max (8, (int) (barWidth / 6.0f));
    std::vector<Segment> segments;
    segments.reserve ((size_t) m);

    for (int i = 0; i < m; ++i)
    {
        const auto d = ((float) i + 0.5f) * 66.0f / (float) m - 60.0f;
        const auto colour = d > -0.5f ? juce::Colour (0xffff4b3a)
                          : d > -6.0f ? juce::Colour (0xffffb84d)
                                      : juce::Colour (0xff9be06a);
        segments.push_back ({ d, colour });
    }
    return segments;
}

void LevelMeter::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();
    const auto lw = std::min (w, 28.0f);
    const auto bw = w - lw;
    const auto bh = std::min (9.0f, h);
    const auto bx = lw, by = (h - bh) / 2.0f;

    g.setColour (juce::Colour (0xff070707));
    g.fillRoundedRectangle (bx - 1.0f, by - 1.0f, std::max (0.0f, bw + 2.0f), std::max (0.0f, bh + 2.0f), 2.0f);

    const auto segments = segmentsFor (bw);
    const auto pitch = bw / (float) segments.size();

    for (size_t i = 0; i < segments.size(); ++i)
    {
        const auto& s = segments[i];
        auto colour = s.colour;
        // A segment lights once the level reaches its centre. With 33 segments, -20 dB lights the
        // first 20, up to the one at -21. Unlit segments keep a quarter of their colour, so the
        // scale stays readable.
        if (level < s.levelDb)
            colour = juce::Colour ((juce::uint8) (colour.getRed() * 0.25f),
                                   (juce::uint8) (colour.getGreen() * 0.25f),
                                   (juce::uint8) (colour.getBlue() * 0.25f),
                                   (juce::uint8) 0x8c);
        g.setColour (colour);
        g.fillRect (bx + (float) i * pitch + 0.8f, by + 1.0f, pitch - 1.6f, bh - 2.0f);
    }

    plateText (g, label, { 0.0f, 0.0f, lw, h }, juce::Justification::centredLeft,
               engraved (9.5f, true, 0.12f), plateInkDim());
}

} // namespace ui

//==============================================================================
namespace art
{

// Cuts an image into a 3 x 3 grid whose corners keep their size while the edges and centre
// stretch. The inset counts source pixels, and corners are drawn at half that size: an inset of 22
// gives 11-unit corners. In a target 80 wide the middle column is 58 units; in one 20 wide it
// would be -2 and is skipped, so the corners overlap.
std::vector<Patch> ninePatches (int W, int H, juce::Rectangle<float> target, int inset)
{
    std::vector<Patch> patches;
    const auto e = (float) inset;
    const auto c = 0.5f * e;

    const float colX[3] { target.getX(), target.getX() + c, target.getRight() - c };
    const float colW[3] { c, target.getWidth() - 2.0f * c, c };
    const int srcX[3] { 0, inset, W - inset };
    const int srcW[3] { inset, W - 2 * inset, inset };

    const float rowY[3] { target.getY(), target.getY() + c, target.getBottom() - c };
    const float rowH[3] { c, target.getHeight() - 2.0f * c, c };
    const int srcY[3] { 0, inset, H - inset };
    const int srcH[3] { inset, H - 2 * inset, inset };

    // The left and middle patches (and the top and middle rows) reach 0.75
    // units into their neighbour so that no seam shows between them.
    auto scale = [] (int index, float extent, int source)
    {
        return index < 2 ? (extent + 0.75f) / (float) source : extent / (float) source;
    };

    for (int row = 0; row < 3; ++row)
    {
        // Skipping an empty source strip also keeps scale from dividing by zero. Patches are
        // listed top to bottom and left to right, so each later one covers the overlap left by its
        // neighbour.
        if (rowH[row] <= 0.0f || srcH[row] <= 0)
            continue;

        for (int col = 0; col < 3; ++col)
        {
            if (colW[col] <= 0.0f || srcW[col] <= 0)
                continue;

            patches.push_back ({ { srcX[col], srcY[row], srcW[col], srcH[row] },
                                 scale (col, colW[col], srcW[col]),
                                 scale (row, rowH[row], srcH[row]),
                                 colX[col], rowY[row] });
        }
    }
    return patches;
}

void nine (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target, int inset)
{
    g.setOpacity (1.0f);
    if (! image.isValid())
        return;

    // A clipped image refers to the pixels of the original instead of copying them. Scaling comes
    // before the translation, so the patch position stays in target units.
    for (const auto& p : ninePatches (image.getWidth(), image.getHeight(), target, inset))
        g.drawImageTransformed (image.getClippedImage (p.source),
                                juce::AffineTransform::scale (p.scaleX, p.scaleY).translated (p.x, p.y));
}

// Fills an area with a repeating image whose grid is anchored at origin, so neighbouring areas
// given the same origin and scale join up without a break in the pattern.
void tile (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Point<float> origin,
           float imageScale)
{
    const juce::FillType texture (image, juce::AffineTransform::scale (imageScale).translated (origin));
    const auto whole = area.getSmallestIntegerContainer();

    // Drawn pixel for pixel on whole-pixel positions, the texture is plain
    // copies of the image: far cheaper than a repeating fill, same pixels.
    if (imageScale == 1.0f && image.isValid() && whole.toFloat() == area
        && origin == origin.toInt().toFloat()
        && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        const auto w = image.getWidth(), h = image.getHeight();
        const auto o = origin.toInt();
        // Plain integer division rounds towards zero, which would start too late when the area
        // begins before the origin. With area x = 0, origin 10 and width 64, floorDiv(-10, 64) is
        // -1 and the first copy lands at -54; a result of 0 would leave the first 10 pixels bare.
        auto floorDiv = [] (int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        // Whole copies run over the edges of the area, so they are clipped, and the saved state
        // lifts the clip again afterwards.
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (whole);
        g.setOpacity (1.0f);
        for (int ty = floorDiv (whole.getY() - o.y, h); o.y + ty * h < whole.getBottom(); ++ty)
            for (int tx = floorDiv (whole.getX() - o.x, w); o.x + tx * w < whole.getRight(); ++tx)
                g.drawImageAt (image, o.x + tx * w, o.y + ty * h);
    }
    else
    {
        g.setFillType (texture);
        g.fillRect (area);
    }
    // Both branches end with the texture as the current fill, so a caller can go on drawing with
    // it. The copying branch needs this because its saved state has brought back the earlier fill.
    g.setFillType (texture);
}

juce::Image halfSize (const juce::Image& image)
{
    // An odd last row or column is dropped: 5 x 4 pixels become 2 x 2. The period is therefore
    // halved exactly only when both sides are even.
    const auto w = image.getWidth() / 2, h = image.getHeight() / 2;
    juce::Image half (image.getFormat(), std::max (1, w), std::max (1, h), false);
    if (w < 1 || h < 1)
        return half;

    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (half, juce::Image::BitmapData::writeOnly);

    // A plain 2 x 2 box average: it keeps a texture's period, so the result still tiles.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int sum[4] {};
            for (int k = 0; k < 4; ++k)
            {
                // The bits of k step through the four pixels of the block, the low bit across and
                // the high bit down. Adding 2 before dividing by 4 rounds to nearest: 10, 10, 11
                // and 11 sum to 42 and give 11.
                const auto c = src.getPixelColour (2 * x + (k & 1), 2 * y + (k >> 1));
                sum[0] += c.getAlpha(); sum[1] += c.getRed(); sum[2] += c.getGreen(); sum[3] += c.getBlue();
            }
            dst.setPixelColour (x, y, juce::Colour ((juce::uint8) ((sum[1] + 2) / 4), (juce::uint8) ((sum[2] + 2) / 4),
                                                    (juce::uint8) ((sum[3] + 2) / 4), (juce::uint8) ((sum[0] + 2) / 4)));
        }
    return half;
}

// The image cache keeps the decoded picture, so paint methods can ask on each call without
// decoding the PNG again while it is held. The images returned share their pixels and must not be
// drawn into.
juce::Image buttonUp()   { return juce::ImageCache::getFromMemory (OrvikArt::button_up_png, OrvikArt::button_up_pngSize); }
juce::Image buttonDown() { return juce::ImageCache::getFromMemory (OrvikArt::button_down_png, OrvikArt::button_down_pngSize); }
juce::Image lampOff()    { return juce::ImageCache::getFromMemory (OrvikArt::lamp_off_png, OrvikArt::lamp_off_pngSize); }
juce::Image lampGlow()   { return juce::ImageCache::getFromMemory (OrvikArt::lamp_glow_png, OrvikArt::lamp_glow_pngSize); }
juce::Image rackKnob()   { return juce::ImageCache::getFromMemory (OrvikArt::rack_knob_png, OrvikArt::rack_knob_pngSize); }
juce::Image rackPlate()  { return juce::ImageCache::getFromMemory (OrvikArt::rack_plate_png, OrvikArt::rack_plate_pngSize); }

juce::Image rackPlateHalf()
{
    // Keyed by the address of the embedded bytes, which is unique and lives as long as the process.
    const auto key = (juce::int64) reinterpret_cast<std::uintptr_t> (OrvikArt::rack_plate_png) ^ 0x48616c66;
    // The full-size plate is cached under the plain address, so the constant mixed into the key
    // keeps the two sizes apart. The cache may drop an image that nobody holds any more, in which
    // case the half-size plate is simply computed again.
    auto image = juce::ImageCache::getFromHashCode (key);
    if (! image.isValid())
    {
        image = halfSize (rackPlate());
        juce::ImageCache::addImageToCache (image, key);
    }
    return image;
}
juce::Image screw()      { return juce::ImageCache::getFromMemory (OrvikArt::screw_png, OrvikArt::screw_pngSize); }

} // namespace art
