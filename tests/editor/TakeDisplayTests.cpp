/*
 * Checks the take display first by its figures, which static functions compute from plain numbers,
 * and then by its painted pixels. For the pixels, a made-up picture is stored in a track's
 * processor, a display built on that processor is snapshotted, and ink is counted against a
 * background colour sampled from a snapshot. The pixel areas are fixed numbers that fit only a
 * 1048 x 172 display, the size whose layout the figure tests pin down. The last test adds a second
 * thread that holds the processor's display lock while the display paints.
 */
#include "EditorTestSupport.h"
#include "compat/JuceCompat.h"
#include "editor/TakeDisplay.h"
#include "ui/Palette.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

TEST (TakeDisplayFigures, OffsetScaleIsAMultipleOfFiveHoldingTheLargestOffset)
{
    // The sign is ignored, so -17 needs 20 just as 17 would, and an empty list still gets one full
    // step of 5, never a scale of zero.
    const struct { std::vector<float> offsets; float scale; } cases[] {
        { {}, 5.0f },
        { { -3.0f, 2.5f, 3.0f }, 5.0f },
        { { 1.0f, 12.5f }, 15.0f },
        { { -10.0f, 4.0f }, 10.0f },   // exactly on a step: the curve touches the outer line
        { { -17.0f }, 20.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (TakeDisplay::offsetScale (c.offsets), c.scale);
}

TEST (TakeDisplayFigures, PitchScaleIsAMultipleOfTenCentsHoldingTheLargestMove)
{
    const struct { std::vector<float> cents; float scale; } cases[] {
        { {}, 10.0f }, { { -4.0f, 3.0f }, 10.0f }, { { 12.0f }, 20.0f }, { { -30.0f, 5.0f }, 30.0f },
    };
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (TakeDisplay::pitchScale (c.cents), c.scale);
}

TEST (TakeDisplayFigures, QuietTakesAreNotBlownUp)
{
    // The gain stops growing for quiet takes: a peak of 0.05 gets 0.19 / 0.05 = 3.8, the gain that
    // would bring a peak of 0.25 to 0.95. A peak of 0.8 gets 0.95 / 0.8 = 1.1875 and fills the
    // pane to 0.95.
    EXPECT_NEAR (0.05f * TakeDisplay::envelopeGain ({ 0.01f, 0.05f }), 0.19f, 1e-6f);
    EXPECT_NEAR (0.8f * TakeDisplay::envelopeGain ({ 0.8f, 0.2f }), 0.95f, 1e-6f);
}

TEST (TakeDisplayFigures, LayoutTextsAndPlayhead)
{
    const auto layout = TakeDisplay::layoutFor (1048.0f, 172.0f);
    EXPECT_EQ (layout.legend, juce::Rectangle<float> (14.0f, 10.0f, 1020.0f, 14.0f));
    EXPECT_EQ (layout.pane.getY(), 24.0f);
    // Less 10 px at top and bottom and the 14 px legend, 172 leaves 138, and the pane takes 0.56
    // of it, 77.28. After gaps of 6 and 4 the two lanes share the remaining 50.72, 25.36 each.
    EXPECT_NEAR (layout.pane.getHeight(), 77.28f, 1e-4f);
    EXPECT_NEAR (layout.offsetTop, 24.0f + 77.28f + 6.0f, 1e-4f);
    EXPECT_NEAR (layout.offsetHeight, 25.36f, 1e-4f);
    // The pitch lane under the timing lane, as tall, 4 px apart, ending at the screen's inner edge.
    EXPECT_NEAR (layout.pitchTop, layout.offsetTop + 25.36f + 4.0f, 1e-4f);
    EXPECT_NEAR (layout.pitchHeight, 25.36f, 1e-4f);
    EXPECT_NEAR (layout.pitchTop + layout.pitchHeight, 162.0f, 1e-4f);

    // Smaller than its own margins: 20 - 2 * 14 and 15 - 2 * 10 are both negative, so the sizes
    // must stop at zero.
    const auto tiny = TakeDisplay::layoutFor (20.0f, 15.0f);
    EXPECT_EQ (tiny.pane.getWidth(), 0.0f);
    EXPECT_EQ (tiny.legend.getHeight(), 0.0f);

    EXPECT_EQ (TakeDisplay::takeLengthText (12.34), "12.3 s TAKE");

    // A negative fraction means no playhead is drawn. Both ends of the take count as inside:
    // sample 480000 of a 10 s take at 48 kHz gives exactly 1.0, one sample more gives a negative
    // result.
    const double rate = 48000.0;
    EXPECT_LT (TakeDisplay::playheadFraction (-1, 0, 10.0, rate), 0.0);                      // no position
    EXPECT_LT (TakeDisplay::playheadFraction (1000, 2000, 10.0, rate), 0.0);                  // before the take
    EXPECT_LT (TakeDisplay::playheadFraction (2000 + 480001, 2000, 10.0, rate), 0.0);         // past its end
    EXPECT_LT (TakeDisplay::playheadFraction (5000, 0, 0.0, rate), 0.0);                      // no take
    EXPECT_DOUBLE_EQ (TakeDisplay::playheadFraction (2000 + 240000, 2000, 10.0, rate), 0.5);
    EXPECT_DOUBLE_EQ (TakeDisplay::playheadFraction (2000 + 480000, 2000, 10.0, rate), 1.0);
    // A take captured at 48 kHz from 2 s, played back at 44.1 kHz: 7 s is half-way.
    EXPECT_NEAR (TakeDisplay::playheadFraction (7 * 44100, 96000, 10.0, rate, 44100.0), 0.5, 1e-12);
    EXPECT_LT (TakeDisplay::playheadFraction (88199, 96000, 10.0, rate, 44100.0), 0.0) << "just before 2 s";
}

TEST (TakeDisplayFigures, LegendEntriesFollowEachOtherAndStayInsideTheStrip)
{
    const auto legend = TakeDisplay::legendFor (TakeDisplay::layoutFor (1048.0f, 172.0f));
    ASSERT_EQ (legend.size(), 3u);
    EXPECT_EQ (legend[0].label, "GUIDE");
    EXPECT_EQ (legend[1].label, "ORIGINAL");
    EXPECT_EQ (legend[2].label, "ALIGNED");

    // The 4 px swatch is centred in the 14 px strip, 10 + (14 - 4) / 2 = 15, and the text starts 5
    // px after it, 14 + 10 + 5 = 29.
    EXPECT_EQ (legend[0].swatch, juce::Rectangle<float> (14.0f, 15.0f, 10.0f, 4.0f));
    EXPECT_EQ (legend[0].text.getX(), 29.0f);
    // Must be the font the legend is measured with, or the expected widths below no longer apply.
    const auto font = ui::uiFont (10.5f, true);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ (legend[i].text.getWidth(),
                   std::ceil (compat::GlyphArrangement::getStringBounds (font, legend[i].label).getWidth()) + 4.0f);
    EXPECT_EQ (legend[1].swatch.getX(), legend[0].text.getRight() + 14.0f);
    EXPECT_EQ (legend[2].text.getX(), legend[2].swatch.getX() + 15.0f);

    // A display too narrow for the legend squeezes the boxes, never past the strip.
    const auto narrow = TakeDisplay::legendFor (TakeDisplay::layoutFor (90.0f, 172.0f));
    for (const auto& e : narrow)
    {
        // The strip is 90 - 2 * 14 = 62 wide, so it ends at x = 76. Entries that find no room
        // shrink to zero width, not below.
        EXPECT_GE (e.text.getWidth(), 0.0f);
        EXPECT_LE (e.text.getRight(), 14.0f + 62.0f);
    }
}

//==============================================================================
class TakeDisplayPaint : public ::testing::Test
{
protected:
    void SetUp() override
    {
        track = &s.add ("Vox", 1);
        display = std::make_unique<TakeDisplay> (*track->proc);
        // The ink areas below are in pixels of this size; another size would move the lanes and
        // the legend out from under them.
        display->setSize (1048, 172);
    }

    // Only points 301 to 599 carry the pitch move, so the rest of the lane stays at zero. With 20
    // cents the pitch scale is also 20, which puts the moved stretch at full scale.
    void publish (bool withGuide, float pitchCents = 0.0f)
    {
        TavloProcessor::Display picture;
        picture.numPoints = 900;
        picture.takeSeconds = 12.34;
        picture.hasGuide = withGuide;
        for (int i = 0; i < 900; ++i)
        {
            const auto v = 0.5f + 0.4f * std::sin ((float) i * 0.05f);
            picture.takeEnv.push_back (v);
            picture.alignedEnv.push_back (v);
            picture.guideEnv.push_back (v * 0.9f);
            picture.offsetMs.push_back (8.0f * std::sin ((float) i * 0.01f));
            picture.pitchCents.push_back (i > 300 && i < 600 ? pitchCents : 0.0f);
        }
        TavloProcessor::TestAccess::setDisplay (*track->proc, picture);
    }

    // Right end of the legend strip, where the take length is printed.
    int takeLengthInk (const juce::Image& img) { return edtest::inkPixels (img, { 960, 10, 74, 14 }, img.getPixelAt (1000, 8)); }
    // Middle of the wave pane, where the envelopes (or the hint) are.
    int waveInk (const juce::Image& img) { return edtest::inkPixels (img, { 20, 40, 1000, 60 }, img.getPixelAt (20, 30)); }

    // Declared before the display, so it is destroyed after it and the processor outlives the
    // display that refers to it.
    demo::Session s;
    demo::Track* track = nullptr;
    std::unique_ptr<TakeDisplay> display;
};

TEST_F (TakeDisplayPaint, BeforeAnyTakeOnlyTheHintAndNoTakeLength)
{
    const auto img = edtest::snapshot (*display);
    EXPECT_EQ (takeLengthInk (img), 0);
    EXPECT_GT (edtest::inkPixels (img, { 200, 60, 640, 30 }, img.getPixelAt (20, 70)), 100) << "the hint text";

    publish (true);
    const auto withTake = edtest::snapshot (*display);
    EXPECT_GT (takeLengthInk (withTake), 20);
    EXPECT_GT (waveInk (withTake), 5000);
}

TEST_F (TakeDisplayPaint, ThePitchLaneShowsThePitchMoved)
{
    // In the pitch lane's upper half, over the columns moved up (the curve
    // at full scale), and nowhere else in that half.
    const auto layout = TakeDisplay::layoutFor (1048.0f, 172.0f);
    // Covers y 138 to 145, short of the lane's middle at 136.64 + 12.68 = 149.32, so a curve
    // resting at zero stays out of it.
    const juce::Rectangle<int> upper (14, (int) layout.pitchTop + 2, 1020, (int) (layout.pitchHeight * 0.5f) - 4);
    // Points 340 to 560, well inside the moved stretch, which keeps the jumps at its ends out of
    // the count.
    const auto movedColumns = upper.withX (14 + 1020 * 340 / 900).withWidth (1020 * 220 / 900);
    publish (true, 0.0f);
    // The unmoved picture is the baseline: whatever the lane draws regardless of pitch is counted
    // in both and cancels out.
    const auto still = edtest::snapshot (*display);
    publish (true, 20.0f);
    const auto moved = edtest::snapshot (*display);
    const auto background = still.getPixelAt (500, (int) layout.pitchTop + 4);
    EXPECT_GT (edtest::inkPixels (moved, movedColumns, background), edtest::inkPixels (still, movedColumns, background) + 200);
}

TEST_F (TakeDisplayPaint, NeverWaitsForTheWorkersLockOnTheDisplay)
{
    // With a take in place, a missing take length below can only come from the busy lock.
    publish (true);

    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    // The lock has to be held by another thread, because a JUCE critical section lets its own
    // thread enter again and the paint would get straight through.
    std::thread worker ([&]
    {
        const juce::ScopedLock sl (TavloProcessor::TestAccess::displayLock (*track->proc));
        std::unique_lock<std::mutex> lk (m);
        held = true;
        cv.notify_all();
        // Let go after a while even if the paint waits, so a fault fails instead of hanging.
        cv.wait_for (lk, std::chrono::seconds (2), [&] { return done; });
    });

    {
        std::unique_lock<std::mutex> lk (m);
        // The snapshot must not start before the worker owns the display lock. The predicate also
        // covers a worker that has signalled before this wait begins.
        cv.wait (lk, [&] { return held; });
    }
    const auto img = edtest::snapshot (*display);
    {
        std::lock_guard<std::mutex> lk (m);
        done = true;
    }
    cv.notify_all();
    worker.join();

    // If the paint had waited, the worker's two-second limit would have freed the lock, the take
    // length would be drawn and this count would not be zero.
    EXPECT_EQ (takeLengthInk (img), 0) << "a busy lock paints the empty picture";
}

} // namespace
