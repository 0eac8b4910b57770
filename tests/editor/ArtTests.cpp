// The panel art: nine-patch geometry, tiling and the embedded images.

#include "EditorTestSupport.h"
#include "ui/Art.h"

namespace
{

TEST (NinePatch, CornersKeepTheirSizeAndEdgesMeetWithoutSeams)
{
    const juce::Rectangle<float> target (10.0f, 20.0f, 100.0f, 31.0f);
    const auto patches = art::ninePatches (200, 64, target, 22);
    ASSERT_EQ (patches.size(), 9u);

    // Top row, left to right, then the middle and bottom rows.
    EXPECT_EQ (patches[0].source, juce::Rectangle<int> (0, 0, 22, 22));
    EXPECT_EQ (patches[1].source, juce::Rectangle<int> (22, 0, 156, 22));
    EXPECT_EQ (patches[2].source, juce::Rectangle<int> (178, 0, 22, 22));
    EXPECT_EQ (patches[4].source, juce::Rectangle<int> (22, 22, 156, 20));
    EXPECT_EQ (patches[8].source, juce::Rectangle<int> (178, 42, 22, 22));

    // Left column: 11 units plus the 0.75 overlap; right column ends on the edge.
    EXPECT_FLOAT_EQ (patches[0].x, 10.0f);
    EXPECT_FLOAT_EQ (22.0f * patches[0].scaleX, 11.75f);
    EXPECT_FLOAT_EQ (patches[1].x, 21.0f);
    EXPECT_FLOAT_EQ (156.0f * patches[1].scaleX, 78.75f);
    EXPECT_FLOAT_EQ (patches[2].x, 99.0f);
    EXPECT_FLOAT_EQ (patches[2].x + 22.0f * patches[2].scaleX, target.getRight());
    EXPECT_FLOAT_EQ (patches[8].y + 22.0f * patches[8].scaleY, target.getBottom());
    EXPECT_FLOAT_EQ (20.0f * patches[4].scaleY, 9.75f);
}

TEST (NinePatch, DegenerateTargetsAndInsets)
{
    // No room between the corners: left and right columns only.
    auto narrow = art::ninePatches (200, 64, { 0.0f, 0.0f, 22.0f, 40.0f }, 22);
    EXPECT_EQ (narrow.size(), 6u);
    for (const auto& p : narrow)
        EXPECT_NE (p.source.getX(), 22) << "a middle column was drawn";

    // Too short for a middle row as well: four corners.
    EXPECT_EQ (art::ninePatches (200, 64, { 0.0f, 0.0f, 20.0f, 22.0f }, 22).size(), 4u);

    // Inset 0: the whole image stretched over the target as the middle patch.
    const auto whole = art::ninePatches (200, 64, { 5.0f, 6.0f, 50.0f, 30.0f }, 0);
    ASSERT_EQ (whole.size(), 1u);
    EXPECT_EQ (whole[0].source, juce::Rectangle<int> (0, 0, 200, 64));
    EXPECT_FLOAT_EQ (whole[0].scaleX, 50.75f / 200.0f);
    EXPECT_FLOAT_EQ (whole[0].scaleY, 30.75f / 64.0f);
    EXPECT_FLOAT_EQ (whole[0].x, 5.0f);

    // An image no wider than two insets has no middle column to stretch.
    for (const auto& p : art::ninePatches (40, 64, { 0.0f, 0.0f, 100.0f, 40.0f }, 22))
        EXPECT_GT (p.source.getWidth(), 0);
}

TEST (NinePatch, DrawsAtFullOpacityWhateverTheCallerSet)
{
    juce::Image white (juce::Image::ARGB, 64, 64, true);
    white.clear (white.getBounds(), juce::Colours::white);

    const auto image = edtest::render (40, 40, [&] (juce::Graphics& g)
    {
        g.setOpacity (0.2f);
        art::nine (g, white, { 0.0f, 0.0f, 40.0f, 40.0f }, 16);
    }, juce::Colours::black);

    EXPECT_EQ (image.getPixelAt (20, 20), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (3, 3), juce::Colours::white);

    const auto nothing = edtest::render (40, 40, [] (juce::Graphics& g)
    { art::nine (g, juce::Image(), { 0.0f, 0.0f, 40.0f, 40.0f }, 16); }, juce::Colours::black);
    EXPECT_EQ (nothing.getPixelAt (20, 20), juce::Colours::black);
}

TEST (Tile, OneToOneCopiesGiveTheSamePixelsAsARepeatingFill)
{
    const auto plate = art::rackPlateHalf();
    ASSERT_EQ (plate.getWidth(), 256);
    ASSERT_EQ (plate.getHeight(), 128);

    for (const auto origin : { juce::Point<float> (-137.0f, -61.0f), { 40.0f, 300.0f }, { -600.0f, 5.0f } })
    {
        const juce::Rectangle<float> area (3.0f, 7.0f, 700.0f, 400.0f);
        const auto fast = edtest::render (720, 420, [&] (juce::Graphics& g) { art::tile (g, plate, area, origin, 1.0f); });
        const auto reference = edtest::render (720, 420, [&] (juce::Graphics& g)
        {
            g.setFillType (juce::FillType (plate, juce::AffineTransform::translation (origin)));
            g.fillRect (area);
        });
        for (int y = 0; y < 420; y += 2)
            for (int x = 0; x < 720; x += 2)
                ASSERT_EQ (fast.getPixelAt (x, y), reference.getPixelAt (x, y)) << x << ", " << y << " origin " << origin.toString();
    }

    // The half-size copy is the 2 x 2 average of the full plate.
    const auto full = art::rackPlate();
    const auto a = full.getPixelAt (10, 20), b = full.getPixelAt (11, 20), c = full.getPixelAt (10, 21), d = full.getPixelAt (11, 21);
    const auto h = plate.getPixelAt (5, 10);
    EXPECT_NEAR (h.getRed(), (a.getRed() + b.getRed() + c.getRed() + d.getRed()) / 4.0, 1.0);
    EXPECT_NEAR (h.getGreen(), (a.getGreen() + b.getGreen() + c.getGreen() + d.getGreen()) / 4.0, 1.0);
}

TEST (Art, ImagesAreTheSizesTheDrawingCodeAssumes)
{
    struct Case { juce::Image image; int w, h; bool alpha; };
    const Case cases[] {
        { art::buttonUp(), 200, 64, true }, { art::buttonDown(), 200, 64, true },
        { art::lampOff(), 48, 48, true },   { art::lampGlow(), 48, 48, true },
        { art::rackKnob(), 320, 320, true }, { art::rackPlate(), 512, 256, false },
        { art::screw(), 56, 56, true },
    };
    for (const auto& c : cases)
    {
        ASSERT_TRUE (c.image.isValid());
        EXPECT_EQ (c.image.getWidth(), c.w);
        EXPECT_EQ (c.image.getHeight(), c.h);
        EXPECT_EQ (c.image.hasAlphaChannel(), c.alpha);
    }
    // Transparent around the round pieces, so they sit on the plate.
    EXPECT_EQ (art::rackKnob().getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (art::lampGlow().getPixelAt (0, 0).getAlpha(), 0);
    EXPECT_EQ (art::lampGlow().getPixelAt (24, 24).getAlpha(), 255);
}

} // namespace
