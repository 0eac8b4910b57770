/*
 * Checks the drawing kit from bare figures up to working controls. Tick, lamp, patch and meter
 * segment geometry is compared with worked numbers. The image helpers and section frames are
 * painted into small images and judged by single pixels or by how many differ from the background.
 * The selector and the knob are bound to the parameters of a demo track, so a click or a new value
 * can be followed into the parameter and, for the selector, back out again.
 */
#include "EditorTestSupport.h"

#include <set>

namespace
{

TEST (Fonts, DefaultSansIsDejaVuSoTextRendersAlikeEverywhere)
{
    // Pixel checks and the README picture assume this face; a machine that
    // resolves another default sans draws every caption differently.
    auto plain = ui::uiFont (12.0f, false);
    auto bold = ui::uiFont (12.0f, true);
    // The lines below dereference the typeface, so a missing one ends the test here.
    ASSERT_NE (plain.getTypefacePtr(), nullptr);
    EXPECT_EQ (plain.getTypefacePtr()->getName(), "DejaVu Sans");
    EXPECT_EQ (plain.getTypefacePtr()->getStyle(), "Book");
    EXPECT_EQ (bold.getTypefacePtr()->getStyle(), "Bold");
    // The last argument arrives unchanged as the kerning factor, which JUCE counts in font
    // heights: 0.3 at size 10 adds 3 units between letters.
    EXPECT_FLOAT_EQ (ui::engraved (10.0f, true, 0.3f).getExtraKerningFactor(), 0.3f);
}

TEST (KnobTicks, LightFromTheRestPointToTheValue)
{
    // One ring: its number of ticks, the knob's position from 0 to 1, and the indices of the ticks
    // that should light.
    struct Case
    {
        int ticks;
        float position;
        bool bipolar, enabled;
        std::set<int> lit;
    };
    // Ticks are spread evenly from 0 to 1, so 11 of them stand 0.1 apart and 21 stand 0.05 apart.
    // The lit run joins the rest point, 0 or for a bipolar knob 0.5, to the value: bipolar 0.9
    // lights ticks 5 to 9. At rest not even the tick at the rest point lights.
    const Case cases[] {
        { 11, 0.0f, false, true, {} },                       // unipolar at rest
        { 11, 0.5f, true, true, {} },                        // bipolar at rest
        { 11, 0.003f, false, true, {} },                     // within the dead band
        { 11, 1.0f, false, true, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { 11, 0.25f, false, true, { 0, 1, 2 } },             // 0.2 <= 0.251 < 0.3
        { 11, 0.2f, true, true, { 2, 3, 4, 5 } },            // from the value up to the middle
        { 11, 0.9f, true, true, { 5, 6, 7, 8, 9 } },
        { 21, 0.5f, false, true, { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10 } },
        { 11, 1.0f, false, false, {} },                      // disabled: dark ring
    };

    for (const auto& c : cases)
    {
        const auto lit = ui::litTicks (c.ticks, c.position, c.bipolar, c.enabled);
        // The loop below indexes up to c.ticks, so a shorter result must stop the test first.
        ASSERT_EQ ((int) lit.size(), c.ticks);
        // Collected as indices so that a failure prints which ticks were lit.
        std::set<int> got;
        for (int i = 0; i < c.ticks; ++i)
            if (lit[(size_t) i])
                got.insert (i);
        EXPECT_EQ (got, c.lit) << "ticks " << c.ticks << " pos " << c.position << " bipolar " << c.bipolar;
    }
}

TEST (KnobTicks, RingGrowsToTwentyOneTicksAboveRadius34)
{
    // The radius is half the smaller side less 3: 74 / 2 - 3 = 34 and 76 / 2 - 3 = 35. Exactly 34
    // still has 11 ticks.
    EXPECT_FLOAT_EQ (ui::TandemLook::ringRadius (74, 90), 34.0f);
    EXPECT_EQ (ui::TandemLook::tickCount (ui::TandemLook::ringRadius (74, 90)), 11);
    EXPECT_FLOAT_EQ (ui::TandemLook::ringRadius (90, 76), 35.0f);
    EXPECT_EQ (ui::TandemLook::tickCount (ui::TandemLook::ringRadius (90, 76)), 21);
}

TEST (ToggleLamp, SmallButtonsKeepASevenUnitLamp)
{
    // The lamp is 0.36 of the height less 2, held between 7 and 11. A height of 20 gives 6.48 and
    // is raised, 34 gives 11.52 and is cut, and 30 gives 10.08 and passes through.
    EXPECT_FLOAT_EQ (ui::TandemLook::lampSize (20.0f), 7.0f);   // 0.36 * 18 < 7
    EXPECT_FLOAT_EQ (ui::TandemLook::lampSize (34.0f), 11.0f);  // capped
    EXPECT_NEAR (ui::TandemLook::lampSize (30.0f), 10.08f, 1e-4f);
}

//==============================================================================
TEST (NinePatch, CornersKeepTheirSizeAndEdgesMeetWithoutSeams)
{
    // The image is 200 x 64 with insets of 22, which leaves a middle of 156 x 20. Corners are
    // drawn at half size, 11 units, so the target's middle is 100 - 22 = 78 wide and 31 - 22 = 9
    // high.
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
    // The middle patch also reaches 0.75 under its right neighbour, 78 + 0.75. The last column and
    // row get no such extra, or they would stick out of the target.
    EXPECT_FLOAT_EQ (156.0f * patches[1].scaleX, 78.75f);
    // The right column starts one corner in from the edge: 110 - 11 = 99.
    EXPECT_FLOAT_EQ (patches[2].x, 99.0f);
    EXPECT_FLOAT_EQ (patches[2].x + 22.0f * patches[2].scaleX, target.getRight());
    EXPECT_FLOAT_EQ (patches[8].y + 22.0f * patches[8].scaleY, target.getBottom());
    EXPECT_FLOAT_EQ (20.0f * patches[4].scaleY, 9.75f);
}

TEST (NinePatch, DegenerateTargetsAndInsets)
{
    // No room between the corners: left and right columns only.
    auto narrow = art::ninePatches (200, 64, { 0.0f, 0.0f, 22.0f, 40.0f }, 22);
    // Two corners of 11 use up the width of 22, but 40 - 22 = 18 units of height remain for a
    // middle row: three rows of two patches.
    EXPECT_EQ (narrow.size(), 6u);
    for (const auto& p : narrow)
        EXPECT_NE (p.source.getX(), 22) << "a middle column was drawn";

    // Too short for a middle row as well: four corners.
    EXPECT_EQ (art::ninePatches (200, 64, { 0.0f, 0.0f, 20.0f, 22.0f }, 22).size(), 4u);

    // Inset 0: the whole image stretched over the target as the middle patch.
    const auto whole = art::ninePatches (200, 64, { 5.0f, 6.0f, 50.0f, 30.0f }, 0);
    ASSERT_EQ (whole.size(), 1u);
    EXPECT_EQ (whole[0].source, juce::Rectangle<int> (0, 0, 200, 64));
    // The 0.75 overlap is added to a middle patch even when no neighbour follows it, so 50 units
    // become 50.75.
    EXPECT_FLOAT_EQ (whole[0].scaleX, 50.75f / 200.0f);
    EXPECT_FLOAT_EQ (whole[0].scaleY, 30.75f / 64.0f);
    EXPECT_FLOAT_EQ (whole[0].x, 5.0f);

    // An image no wider than two insets has no middle column to stretch.
    for (const auto& p : art::ninePatches (40, 64, { 0.0f, 0.0f, 100.0f, 40.0f }, 22))
        EXPECT_GT (p.source.getWidth(), 0);
}

TEST (NinePatch, DrawsAtFullOpacityWhateverTheCallerSet)
{
    // White on black makes a lost opacity easy to see: at 0.2 the pixels would come out dark grey.
    juce::Image white (juce::Image::ARGB, 64, 64, true);
    white.clear (white.getBounds(), juce::Colours::white);

    const auto image = edtest::render (40, 40, [&] (juce::Graphics& g)
    {
        g.setOpacity (0.2f);
        art::nine (g, white, { 0.0f, 0.0f, 40.0f, 40.0f }, 16);
    }, juce::Colours::black);

    // One pixel from the stretched middle and one from a corner, so both kinds of patch are
    // covered.
    EXPECT_EQ (image.getPixelAt (20, 20), juce::Colours::white);
    EXPECT_EQ (image.getPixelAt (3, 3), juce::Colours::white);

    // A null image must leave the background as it was.
    const auto nothing = edtest::render (40, 40, [] (juce::Graphics& g)
    { art::nine (g, juce::Image(), { 0.0f, 0.0f, 40.0f, 40.0f }, 16); }, juce::Colours::black);
    EXPECT_EQ (nothing.getPixelAt (20, 20), juce::Colours::black);
}

TEST (Tile, OneToOneCopiesGiveTheSamePixelsAsARepeatingFill)
{
    const auto plate = art::rackPlateHalf();
    ASSERT_EQ (plate.getWidth(), 256);
    ASSERT_EQ (plate.getHeight(), 128);

    // The origins cover a tile that begins above and left of the area, one that begins inside it,
    // so copies are also needed before the origin, and one more than two plate widths to the left.
    for (const auto origin : { juce::Point<float> (-137.0f, -61.0f), { 40.0f, 300.0f }, { -600.0f, 5.0f } })
    {
        // Starts away from the image's corner and is no whole number of plates in size, so the cut
        // at the edges is compared too.
        const juce::Rectangle<float> area (3.0f, 7.0f, 700.0f, 400.0f);
        const auto fast = edtest::render (720, 420, [&] (juce::Graphics& g) { art::tile (g, plate, area, origin, 1.0f); });
        const auto reference = edtest::render (720, 420, [&] (juce::Graphics& g)
        {
            // JUCE repeats an image fill in both directions, which makes it the reference for the
            // copies.
            g.setFillType (juce::FillType (plate, juce::AffineTransform::translation (origin)));
            g.fillRect (area);
        });
        // Every second pixel each way is enough and cuts the comparisons to a quarter.
        for (int y = 0; y < 420; y += 2)
            for (int x = 0; x < 720; x += 2)
                ASSERT_EQ (fast.getPixelAt (x, y), reference.getPixelAt (x, y)) << x << ", " << y << " origin " << origin.toString();
    }

    // The half-size copy is the 2 x 2 average of the full plate.
    const auto full = art::rackPlate();
    // Pixel (5, 10) of the half plate covers columns 10 and 11 and rows 20 and 21 of the full one.
    // The tolerance of 1 leaves room for rounding.
    const auto a = full.getPixelAt (10, 20), b = full.getPixelAt (11, 20), c = full.getPixelAt (10, 21), d = full.getPixelAt (11, 21);
    const auto h = plate.getPixelAt (5, 10);
    EXPECT_NEAR (h.getRed(), (a.getRed() + b.getRed() + c.getRed() + d.getRed()) / 4.0, 1.0);
    EXPECT_NEAR (h.getGreen(), (a.getGreen() + b.getGreen() + c.getGreen() + d.getGreen()) / 4.0, 1.0);
}

TEST (Art, ImagesAreTheSizesTheDrawingCodeAssumes)
{
    // The expected size of an image and whether it has an alpha channel; the plate alone is
    // opaque.
    struct Case { juce::Image image; int w, h; bool alpha; };
    const Case cases[] {
        { art::buttonUp(), 200, 64, true }, { art::buttonDown(), 200, 64, true },
        { art::lampOff(), 48, 48, true },   { art::lampGlow(), 48, 48, true },
        { art::rackKnob(), 320, 320, true }, { art::rackPlate(), 512, 256, false },
        { art::screw(), 56, 56, true },
    };
    for (const auto& c : cases)
    {
        // Reading the size of a missing image would only add misleading failures.
        ASSERT_TRUE (c.image.isValid());
        EXPECT_EQ (c.image.getWidth(), c.w);
        EXPECT_EQ (c.image.getHeight(), c.h);
        EXPECT_EQ (c.image.hasAlphaChannel(), c.alpha);
    }
    // Transparent around the round pieces, so they sit on the plate.
    EXPECT_EQ (art::rackKnob().getPixelAt (2, 2).getAlpha(), 0);
    EXPECT_EQ (art::lampGlow().getPixelAt (0, 0).getAlpha(), 0);
    // The glow is fully opaque at its centre, (24, 24) of 48 x 48.
    EXPECT_EQ (art::lampGlow().getPixelAt (24, 24).getAlpha(), 255);
}

//==============================================================================
TEST (LevelMeter, EightSegmentsBelowFiftyFourUnits)
{
    const auto segments = ui::LevelMeter::segmentsFor (50.0f);
    ASSERT_EQ (segments.size(), 8u);
    // The scale runs from -60 to 6 dB, so eight segments span 8.25 dB each and carry the level at
    // their middle: -60 + 8.25 / 2 = -55.875 for the first.
    const float levels[] { -55.875f, -47.625f, -39.375f, -31.125f, -22.875f, -14.625f, -6.375f, 1.875f };
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_FLOAT_EQ (segments[i].levelDb, levels[i]);
        EXPECT_NE (segments[i].colour, juce::Colour (0xffffb84d)) << "no amber with eight segments";
    }
    // The last segment, at 1.875 dB, is red, while the one below it, at -6.375 dB, is still green.
    EXPECT_EQ (segments[6].colour, juce::Colour (0xff9be06a));
    EXPECT_EQ (segments[7].colour, juce::Colour (0xffff4b3a));

    // No height at all still gives eight segments, not an empty list.
    EXPECT_EQ (ui::LevelMeter::segmentsFor (0.0f).size(), 8u);
    EXPECT_EQ (ui::LevelMeter::segmentsFor (72.0f).size(), 12u); // the editor's meters
}

TEST (LevelMeter, LightsSegmentsUpToItsLevel)
{
    ui::LevelMeter meter ("IN");
    meter.setSize (100, 18);
    // The meter is 100 wide and its segments start at 28, which leaves 72 units: twelve segments
    // of 6. The sample points are their middles, at x = 31, 37 and so on up to 97.
    const auto segments = ui::LevelMeter::segmentsFor (72.0f);
    const auto pitch = 72.0f / 12.0f;
    auto segmentPixel = [&] (const juce::Image& img, int i)
    { return img.getPixelAt (28 + (int) ((float) i * pitch + pitch / 2), 9); };

    // Taken before a level is set, so all segments must be dark.
    const auto quiet = edtest::snapshot (meter);
    meter.level = -20.0f;
    const auto loud = edtest::snapshot (meter);

    for (int i = 0; i < 12; ++i)
    {
        // A segment lights once the level reaches the value at its middle.
        const bool lit = segments[(size_t) i].levelDb <= -20.0f;
        EXPECT_LT (segmentPixel (quiet, i).getBrightness(), 0.35f) << i;
        if (lit)
            EXPECT_GT (segmentPixel (loud, i).getBrightness(), 0.6f) << i;
        else
            EXPECT_LT (segmentPixel (loud, i).getBrightness(), 0.35f) << i;
    }
}

//==============================================================================
TEST (Segmented, MapsClicksToSegmentsAndIgnoresAnEmptyRow)
{
    demo::Session s;
    auto& track = s.add ("Vox", 1);
    // The track was added with role 1, and the selector must show that without being clicked.
    auto& role = *track.proc->parameters.getParameter ("role");

    ui::Segmented selector (role, { "LEAD", "DOUBLE", "HARM", "BGV", "AD-LIB" }, ui::colours::ice);
    selector.setSize (308, 28);
    EXPECT_EQ (selector.selected, 1);

    // Positions beyond either end count as the nearest segment. Split evenly, 308 units give five
    // segments of 61.6, so 190 falls in segment 3 and the click at 250 in segment 4.
    EXPECT_EQ (selector.segmentAt (-5), 0);
    EXPECT_EQ (selector.segmentAt (400), 4);
    EXPECT_EQ (selector.segmentAt (190), 3);

    selector.mouseDown (edtest::mouseAt (selector, { 250.0f, 10.0f }));
    EXPECT_EQ (track.proc->roleIndex(), 4);
    EXPECT_EQ (selector.selected, 4) << "the segment lights when the parameter reports back";

    // Changes the parameter from outside, with no click on the selector.
    track.setParam ("role", 2.0f);
    EXPECT_EQ (selector.selected, 2) << "follows the host";

    // With no labels there is no segment to return, so segmentAt gives -1 and the click must leave
    // the role at 2.
    ui::Segmented empty (role, {}, ui::colours::ice);
    empty.setSize (100, 28);
    EXPECT_EQ (empty.segmentAt (50), -1);
    empty.mouseDown (edtest::mouseAt (empty, { 10.0f, 10.0f }));
    EXPECT_EQ (track.proc->roleIndex(), 2);
}

TEST (Knob, BindsToItsParameterAndResetsToTheDefault)
{
    demo::Session s;
    auto& track = s.add ("Vox", 1);

    ui::Knob knob (track.proc->parameters, "output", "Output", ui::colours::sand, true);
    knob.setSize (100, 121);
    EXPECT_TRUE (knob.slider.isDoubleClickReturnEnabled());
    // Double-clicking returns to the parameter's own default, 0 for the output.
    EXPECT_DOUBLE_EQ (knob.slider.getDoubleClickReturnValue(), 0.0);
    EXPECT_TRUE ((bool) knob.slider.getProperties()["bipolar"]);

    // Sent synchronously, so the attachment has passed the value on before the next line reads it.
    // The small tolerance covers the trip through the parameter's normalised range.
    knob.slider.setValue (-12.0, juce::sendNotificationSync);
    EXPECT_NEAR (track.proc->parameters.getRawParameterValue ("output")->load(), -12.0f, 1e-4f);

    // An unknown parameter id leaves the knob without an attachment or a default to return to, yet
    // it must still take a value and paint.
    ui::Knob unbound (track.proc->parameters, "no_such_id", "Nothing", ui::colours::sand, false);
    unbound.setSize (100, 121);
    EXPECT_EQ (unbound.attachment, nullptr);
    EXPECT_FALSE (unbound.slider.isDoubleClickReturnEnabled());
    unbound.slider.setValue (3.0);
    EXPECT_TRUE (edtest::snapshot (unbound).isValid());
}

//==============================================================================
TEST (Section, SubtitleIsShownWholeOrNotAtAll)
{
    // Used both as the background and as the colour ink is measured against, so only what
    // paintSection draws is counted.
    const auto plate = juce::Colour (0xff3a0e0c);
    // The texts stay the same and only the width changes, which alone decides whether the subtitle
    // is drawn.
    auto draw = [&] (int width)
    {
        return edtest::render (width, 60, [&] (juce::Graphics& g)
        { ui::paintSection (g, { 0, 0, width, 60 }, "SESSION", "every track, by group", ui::colours::lilac); }, plate);
    };

    // The title starts at x = 30 and the subtitle 12 units after it. The width is measured in the
    // title's own font, including its wide letter spacing, and rounded up to whole pixels.
    const auto titleWidth = (int) std::ceil (compat::GlyphArrangement::getStringBounds (ui::engraved (14.0f, true, 0.3f), "SESSION").getWidth());
    const auto subtitleStart = 30 + titleWidth + 12;

    // Wide: the subtitle sits after the title.
    const auto wide = draw (596);
    EXPECT_GT (edtest::inkPixels (wide, { subtitleStart, 14, 60, 20 }, plate), 20);

    // Narrow: no room for all of it, so none of it (a clipped subtitle reads as a fault).
    const auto narrow = draw (200);
    // Looks from the subtitle's start to 6 units before the right edge, so even a cut-off first
    // letter would be found.
    EXPECT_EQ (edtest::inkPixels (narrow, { subtitleStart, 14, 200 - 6 - subtitleStart, 20 }, plate), 0);
    EXPECT_GT (edtest::inkPixels (narrow, { 30, 14, titleWidth, 20 }, plate), 20) << "the title stays";

    // No title: just the two outlines.
    const auto bare = edtest::render (300, 60, [&] (juce::Graphics& g)
    { ui::paintSection (g, { 0, 0, 300, 60 }, {}, "ignored", ui::colours::ice); }, plate);
    // Without a title the subtitle is dropped as well, so the inside of the frame stays bare.
    EXPECT_EQ (edtest::inkPixels (bare, { 10, 10, 280, 40 }, plate, 10), 0);
}

} // namespace
