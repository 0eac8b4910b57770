// The plate's controls: the level meter, the segmented selector and the
// knob, bound to a real instance's parameters.

#include "EditorTestSupport.h"
#include "ui/Palette.h"
#include "ui/Widgets.h"

namespace
{

// A width of 50 gives eight segments, and this small layout runs from green straight to red, so
// each of the eight is checked against amber.
TEST (LevelMeter, EightSegmentsBelowFiftyFourUnits)
{
    const auto segments = ui::LevelMeter::segmentsFor (50.0f);
    ASSERT_EQ (segments.size(), 8u);
    // Each level is the middle of one of eight equal 8.25 dB steps from -60 to +6: the first is
    // -60 + 4.125 = -55.875, the last 6 - 4.125 = 1.875.
    const float levels[] { -55.875f, -47.625f, -39.375f, -31.125f, -22.875f, -14.625f, -6.375f, 1.875f };
    for (size_t i = 0; i < 8; ++i)
    {
        EXPECT_FLOAT_EQ (segments[i].levelDb, levels[i]);
        EXPECT_NE (segments[i].colour, juce::Colour (0xffffb84d)) << "no amber with eight segments";
    }
    EXPECT_EQ (segments[6].colour, juce::Colour (0xff9be06a));
    EXPECT_EQ (segments[7].colour, juce::Colour (0xffff4b3a));

    // Eight is also the floor: a meter without any width still gets segments instead of an empty
    // list.
    EXPECT_EQ (ui::LevelMeter::segmentsFor (0.0f).size(), 8u);
    EXPECT_EQ (ui::LevelMeter::segmentsFor (72.0f).size(), 12u); // the editor's meters
}

TEST (LevelMeter, LightsSegmentsUpToItsLevel)
{
    ui::LevelMeter meter ("IN");
    meter.setSize (100, 18);
    const auto segments = ui::LevelMeter::segmentsFor (72.0f);
    const auto pitch = 72.0f / 12.0f;
    // Samples the middle of segment i at half the meter's height. The segments start at x = 28
    // with a pitch of 6, so segment 0 is read at x = 31 and segment 11 at x = 97, inside the width
    // of 100.
    auto segmentPixel = [&] (const juce::Image& img, int i)
    { return img.getPixelAt (28 + (int) ((float) i * pitch + pitch / 2), 9); };

    // Taken before the level is set, so it shows that a new meter starts with its segments dark.
    const auto quiet = edtest::snapshot (meter);
    meter.level = -20.0f;
    const auto loud = edtest::snapshot (meter);

    for (int i = 0; i < 12; ++i)
    {
        // A segment lights once the meter reaches its level, equality included.
        const bool lit = segments[(size_t) i].levelDb <= -20.0f;
        EXPECT_LT (segmentPixel (quiet, i).getBrightness(), 0.35f) << i;
        if (lit)
            EXPECT_GT (segmentPixel (loud, i).getBrightness(), 0.6f) << i;
        else
            EXPECT_LT (segmentPixel (loud, i).getBrightness(), 0.35f) << i;
    }
}

TEST (Segmented, MapsClicksToSegmentsAndIgnoresAnEmptyRow)
{
    demo::Session s;
    auto& track = s.add ("Vox", 1);
    auto& role = *track.proc->parameters.getParameter ("role");

    ui::Segmented selector (role, { "LEAD", "DOUBLE", "HARM", "BGV", "AD-LIB" }, ui::colours::ice);
    selector.setSize (308, 28);
    EXPECT_EQ (selector.selected, 1);

    // Positions outside the row clamp to the nearest end. Inside it, five segments share 308 units
    // at 61.6 each, so 190 / 61.6 = 3.08 falls in segment 3 and the click at 250 in segment 4.
    EXPECT_EQ (selector.segmentAt (-5), 0);
    EXPECT_EQ (selector.segmentAt (400), 4);
    EXPECT_EQ (selector.segmentAt (190), 3);

    selector.mouseDown (edtest::mouseAt (selector, { 250.0f, 10.0f }));
    EXPECT_EQ (track.proc->roleIndex(), 4);
    EXPECT_EQ (selector.selected, 4) << "the segment lights when the parameter reports back";

    track.setParam ("role", 2.0f);
    EXPECT_EQ (selector.selected, 2) << "follows the host";

    // Without labels there is no segment to hit, so the click must leave the role at the 2 set
    // just before.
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
    EXPECT_DOUBLE_EQ (knob.slider.getDoubleClickReturnValue(), 0.0);
    EXPECT_TRUE ((bool) knob.slider.getProperties()["bipolar"]);

    // The synchronous notification runs the slider's listeners before setValue returns, so the
    // parameter can be read on the next line without a message loop.
    knob.slider.setValue (-12.0, juce::sendNotificationSync);
    EXPECT_NEAR (track.proc->parameters.getRawParameterValue ("output")->load(), -12.0f, 1e-4f);

    // An unknown parameter ID leaves the knob without attachment or reset value, yet it must still
    // accept values and draw.
    ui::Knob unbound (track.proc->parameters, "no_such_id", "Nothing", ui::colours::sand, false);
    unbound.setSize (100, 121);
    EXPECT_EQ (unbound.attachment, nullptr);
    EXPECT_FALSE (unbound.slider.isDoubleClickReturnEnabled());
    unbound.slider.setValue (3.0);
    EXPECT_TRUE (edtest::snapshot (unbound).isValid());
}

} // namespace
