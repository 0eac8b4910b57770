// The section frames engraved into the plate.

#include "EditorTestSupport.h"
#include "compat/JuceCompat.h"
#include "ui/Palette.h"
#include "ui/Plate.h"

#include <cmath>

namespace
{

TEST (Section, SubtitleIsShownWholeOrNotAtAll)
{
    const auto plate = juce::Colour (0xff3a0e0c);
    auto draw = [&] (int width)
    {
        return edtest::render (width, 60, [&] (juce::Graphics& g)
        { ui::paintSection (g, { 0, 0, width, 60 }, "SESSION", "every track, by group", ui::colours::lilac); }, plate);
    };

    const auto titleWidth = (int) std::ceil (compat::GlyphArrangement::getStringBounds (ui::engraved (14.0f, true, 0.3f), "SESSION").getWidth());
    const auto subtitleStart = 30 + titleWidth + 12;

    // Wide: the subtitle sits after the title.
    const auto wide = draw (596);
    EXPECT_GT (edtest::inkPixels (wide, { subtitleStart, 14, 60, 20 }, plate), 20);

    // Narrow: no room for all of it, so none of it (a clipped subtitle reads as a fault).
    const auto narrow = draw (200);
    EXPECT_EQ (edtest::inkPixels (narrow, { subtitleStart, 14, 200 - 6 - subtitleStart, 20 }, plate), 0);
    EXPECT_GT (edtest::inkPixels (narrow, { 30, 14, titleWidth, 20 }, plate), 20) << "the title stays";

    // No title: just the two outlines.
    const auto bare = edtest::render (300, 60, [&] (juce::Graphics& g)
    { ui::paintSection (g, { 0, 0, 300, 60 }, {}, "ignored", ui::colours::ice); }, plate);
    EXPECT_EQ (edtest::inkPixels (bare, { 10, 10, 280, 40 }, plate, 10), 0);
}

} // namespace
