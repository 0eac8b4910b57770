// The controls that sit on the plate: a knob bound to a parameter, a row of
// segments choosing one value of a choice parameter, and a level meter.
// Message thread only.

#include "ui/Widgets.h"

#include "ui/Art.h"
#include "ui/Palette.h"
#include "ui/Plate.h"

#include <algorithm>

namespace ui
{

// An unknown paramID is tolerated: the attachment stays null, no reset value is set, and the
// slider works without moving a parameter.
Knob::Knob (juce::AudioProcessorValueTreeState& state, const juce::String& paramID,
            const juce::String& labelText, juce::Colour colour, bool bipolar)
    : label (labelText)
{
    if (state.getParameter (paramID) != nullptr)
        attachment = std::make_unique<juce::AudioProcessorValueTreeState::SliderAttachment> (state, paramID, slider);

    slider.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    // Angles run clockwise from the top: 225 to 495 degrees, a sweep of 270 with the gap at the
    // bottom. The final true stops the drag at either end instead of wrapping round.
    slider.setRotaryParameters (1.25f * juce::MathConstants<float>::pi,
                                2.75f * juce::MathConstants<float>::pi, true);
    slider.setColour (juce::Slider::rotarySliderFillColourId, colour);
    slider.setMouseCursor (juce::MouseCursor::UpDownResizeCursor);
    slider.setVelocityBasedMode (false);
    // With velocity mode off, the change follows the distance dragged: 220 pixels cover the whole
    // range.
    slider.setMouseDragSensitivity (220);
    // Kept as a property so that code holding just the slider can tell a knob centred on zero from
    // one that fills from its minimum.
    slider.getProperties().set ("bipolar", bipolar);

    // The parameter reports its default as a 0 to 1 proportion, while the slider works in the
    // parameter's own units, hence the conversion. A click with Alt held resets it as well as a
    // double-click.
    if (auto* parameter = state.getParameter (paramID))
        slider.setDoubleClickReturnValue (true, parameter->convertFrom0to1 (parameter->getDefaultValue()),
                                          juce::ModifierKeys::altModifier);

    addAndMakeVisible (slider);
}

Knob::~Knob()
{
    // The attachment refers to the slider and must go first. Doing it here keeps that true even if
    // the members are reordered.
    attachment.reset();
}

void Knob::resized()
{
    const auto w = getWidth(), h = getHeight();
    // The top 18 units belong to the caption that paint() draws. A knob of 130 x 142 gives its
    // slider 124 units of height, 18 of them for the value box; one shorter than 18 gives it none.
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
                      // The value arrives in the parameter's own units, so for a choice it is the
                      // index as a float. This callback is where selected gets changed after
                      // construction, whether a click or the host moved the parameter.
                      selected = juce::roundToInt (value);
                      repaint();
                  }, nullptr)
{
    // Runs the callback at once, so selected matches the parameter before the first paint instead
    // of staying at 0.
    attachment.sendInitialUpdate();
}

Segmented::~Segmented() = default;

int Segmented::segmentAt (int x) const noexcept
{
    const auto n = labels.size();
    if (n == 0)
        return -1;
    // With 5 segments over 308 units, x = 100 gives 500 / 308 = 1. The clamp handles a pointer
    // outside the row: x = 308 would give 5 and becomes 4. The max avoids dividing by zero before
    // the component has a size.
    return juce::jlimit (0, n - 1, (n * x) / std::max (1, getWidth()));
}

void Segmented::mouseMove (const juce::MouseEvent& e)
{
    hover = segmentAt (e.getPosition().x);
    repaint();
}

void Segmented::mouseExit (const juce::MouseEvent&)
{
    // No segment has index -1, so paint() highlights nothing.
    hover = -1;
    repaint();
}

void Segmented::mouseDown (const juce::MouseEvent& e)
{
    // Without this check segmentAt's -1 would differ from selected and be sent to the parameter.
    if (labels.isEmpty())
        return;

    // The segment lights only once the parameter confirms the change.
    const auto index = segmentAt (e.getPosition().x);
    // Pressing the lit segment sends nothing, so the host sees no empty gesture. Otherwise begin,
    // change and end go out together, and the attachment's callback then updates selected.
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

    // A segment's slot is sw wide and its plate 4 units narrower, 2 free at either side. At a
    // width of 308 with two labels, Wl is 307, sw 153.5 and cw 149.5.
    const auto sw = Wl / (float) n;
    const auto cw = std::max (0.0f, sw - 4.0f);
    const auto ch = std::max (0.0f, Hl - 5.0f);
    // A 28-unit row has Hl = 27 and ch = 22, just enough for the larger type; anything lower takes
    // the smaller one.
    const auto fs = ch < 22.0f ? 9.5f : 10.5f;
    const auto font = engraved (fs, true, 0.1f);
    const auto up = art::buttonUp(), down = art::buttonDown();

    for (int i = 0; i < n; ++i)
    {
        const auto cx = 0.5f + (float) i * sw + 2.0f;
        const bool isSelected = i == selected;
        const bool isHover = ! isSelected && i == hover;
        auto top = 3.0f;

        // The plate image reaches 1.5 units beyond the cell on all four sides. It goes down first,
        // since the highlight, lamp and caption lie on top of it.
        art::nine (g, isSelected ? down : up, { cx - 1.5f, 1.5f, cw + 3.0f, ch + 3.0f }, 22);

        if (isHover)
        {
            g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0a));
            g.fillRoundedRectangle (cx, 3.0f, cw, ch, 3.5f);
        }

        if (isSelected)
        {
            // The lamp is built from wide and faint to narrow and bright: a tint over the plate, a
            // halo, then a solid bar over the middle half of the cell.
            g.setColour (k.withAlpha ((juce::uint8) 0x14));
            g.fillRoundedRectangle (cx + 1.5f, 4.5f, std::max (0.0f, cw - 3.0f), std::max (0.0f, ch - 3.0f), 3.5f);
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

std::vector<LevelMeter::Segment> LevelMeter::segmentsFor (float barWidth)
{
    // Roughly one segment per 6 units, but at least 8, so paint() can divide by the count even
    // when the bar has no width.
    const auto m = std::max (8, (int) (barWidth / 6.0f));
    std::vector<Segment> segments;
    segments.reserve ((size_t) m);

    for (int i = 0; i < m; ++i)
    {
        // The level at the middle of segment i on a 66 dB scale. A 72-unit bar has 12 segments of
        // 5.5 dB: the first is at -57.25, the tenth at -7.75 (green), the eleventh at -2.25
        // (amber) and the last at 3.25 (red).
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
    // The caption takes up to 28 units and the bar gets the rest, which may be nothing but is not
    // negative.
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
        // A segment lights once the level reaches its middle. With 12 segments, -10 dB lights the
        // nine up to -13.25, and -60 dB lights none. Unlit ones keep a quarter of their colour, so
        // the scale stays readable.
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
