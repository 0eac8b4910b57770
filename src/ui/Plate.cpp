// The engraved rack plate: its ink colours, text cut into it and the titled
// section frames. Message thread only.

#include "ui/Plate.h"

#include "compat/JuceCompat.h"
#include "ui/Palette.h"

#include <algorithm>
#include <cmath>

namespace ui
{

namespace
{
RackSkin& skinStore()
{
    // Built on the first call, so a caller running during static initialisation still finds the
    // default colours in place.
    static RackSkin store;
    return store;
}

int roundedUpWidth (const juce::Font& font, const juce::String& text)
{
    // Rounding up keeps a fractional width from being underestimated: 41.2 counts as 42.
    return (int) std::ceil (compat::GlyphArrangement::getStringBounds (font, text).getWidth());
}
} // namespace

// The reference is mutable: a colour written through it is what plateInk() and plateInkDim()
// return from the next call on. Nothing here repaints what is already drawn.
RackSkin& skin()               { return skinStore(); }
juce::Colour plateInk()        { return skin().ink; }
juce::Colour plateInkDim()     { return skin().inkDim; }

void plateText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                juce::Justification justification, juce::Font font, juce::Colour colour)
{
    g.setFont (font);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    // The shadow has to come first, so that the ink covers it and leaves just the lower edge dark.
    // The final false means that text too wide for the area gets no ellipsis.
    g.drawText (text, area.translated (0.0f, 1.0f), justification, false);
    g.setColour (colour);
    g.drawText (text, area, justification, false);
}

void paintSection (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                   const juce::String& subtitle, juce::Colour accent)
{
    const auto x = (float) area.getX(), y = (float) area.getY();
    const auto w = (float) area.getWidth(), h = (float) area.getHeight();
    // The frame is one unit smaller than the area and starts half a unit in, which centres its
    // one-unit stroke on whole pixels. The clamp stops an empty area from giving a negative size.
    const auto ow = std::max (0.0f, w - 1.0f), oh = std::max (0.0f, h - 1.0f);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1a));
    // The light line sits one unit below the dark one and is drawn before it, so it shows as the
    // lit lower lip of a groove.
    g.drawRoundedRectangle (x + 0.5f, y + 1.5f, ow, oh, 6.0f, 1.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.drawRoundedRectangle (x + 0.5f, y + 0.5f, ow, oh, 6.0f, 1.0f);

    if (title.isEmpty())
        return;

    const auto titleText = title.toUpperCase();
    // Leaves 18 units free at either side. With w = 340 this is 304; the title starts 30 units in
    // and gets 292, ending 18 short of the right edge.
    const auto available = std::max (0.0f, w - 36.0f);
    auto titleFont = engraved (14.0f, true, 0.3f);

    // Long titles close up their letter spacing before they would crowd the frame.
    if ((float) roundedUpWidth (titleFont, titleText) > available - 14.0f)
        titleFont = engraved (14.0f, true, 0.08f);

    g.setColour (accent.interpolatedWith (plateInk(), 0.15f));
    g.fillRoundedRectangle (x + 18.0f, y + 17.5f, 4.0f, 13.0f, 1.5f);

    const auto titleWidth = std::max (0.0f, available - 12.0f);
    plateText (g, titleText, { x + 30.0f, y + 12.0f, titleWidth, 24.0f },
               juce::Justification::centredLeft, titleFont, plateInk());

    if (subtitle.isEmpty())
        return;

    const auto subText = subtitle.toUpperCase();
    const auto subFont = engraved (9.0f, true, 0.22f);
    // Measured with the font finally chosen, so a title that closed up also pulls its subtitle
    // left.
    const auto sx = x + 30.0f + (float) roundedUpWidth (titleFont, titleText) + 12.0f;
    const auto sw = (float) roundedUpWidth (subFont, subText);
    const auto titleRight = x + 30.0f + titleWidth;

    // A subtitle is either shown whole or left out; a clipped one reads as a fault.
    if (titleRight >= sx + sw)
        plateText (g, subText, { sx, y + 12.0f, std::max (0.0f, titleRight - sx), 24.0f },
                   juce::Justification::centredLeft, subFont, plateInkDim());
}

} // namespace ui
