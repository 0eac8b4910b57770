// Pixel checks on the rendered editor of the demo session, where a fault
// would show: the status line's colour, the rack slots, the CAPTURE lamp.

#include "EditorTestSupport.h"
#include "ui/Palette.h"

namespace
{

// One demo session serves the whole suite, while each test gets an editor of its own. A test that
// changes the session or the shown track therefore has to put it back, or the next test starts
// from a different state.
class SnapshotTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        session = new demo::Session();
        shown = demo::buildShowcase (*session);
    }

    static void TearDownTestSuite()
    {
        delete session;
        session = nullptr;
    }

    void SetUp() override
    {
        // buildShowcase gives null when the takes are not ready; stopping here keeps the next line
        // from dereferencing it.
        ASSERT_NE (shown, nullptr) << "the worker did not finish the demo takes";
        editor = std::make_unique<TavloEditor> (*shown->proc);
    }

    // Capture is a toggle, so it is flipped only if a test left it armed. Doing it here also
    // covers a test that stopped early.
    void TearDown() override
    {
        editor.reset();
        if (session->session().armed.load())
            session->session().toggleCapture();
    }

    // Runs one timer tick by hand before painting, so a test can change some state and see it in
    // the next picture without a running message loop.
    juce::Image picture()
    {
        editor->timerCallback();
        return edtest::snapshot (*editor);
    }

    static inline demo::Session* session = nullptr;
    static inline demo::Track* shown = nullptr;
    std::unique_ptr<TavloEditor> editor;
};

const juce::Rectangle<int> statusArea (72, 420, 308, 16);

TEST_F (SnapshotTest, StatusLineIsIceWhenReadyAndDimOtherwise)
{
    ASSERT_EQ (shown->proc->getStatus(), TavloProcessor::Ready);
    const auto ready = picture();
    EXPECT_EQ (editor->statusLine, "ALIGNED TO  LEAD VOX");
    EXPECT_LT (edtest::closestTo (ready, statusArea, ui::colours::ice), 40);
    EXPECT_GT (edtest::closestTo (ready, statusArea, ui::colours::dim), 60);

    TavloProcessor::TestAccess::setStatus (*shown->proc, TavloProcessor::Analysing);
    const auto busy = picture();
    // Put back at once because the processor is shared. The checks below still see the busy state,
    // since the image is already taken and no tick has run since.
    TavloProcessor::TestAccess::setStatus (*shown->proc, TavloProcessor::Ready);
    EXPECT_EQ (editor->statusLine, "ANALYSING");
    EXPECT_GT (edtest::closestTo (busy, statusArea, ui::colours::ice), 150);
    EXPECT_LT (edtest::closestTo (busy, statusArea, ui::colours::dim), 40);
}

TEST_F (SnapshotTest, SixRackSlotsAtTheCornersAndHalfWay)
{
    const auto img = picture();
    // Samples 10 px above the given point and expects almost black there.
    auto hole = [&] (int x, int y) { return img.getPixelAt (x, y - 10).getBrightness() < 0.06f; };

    // The middle row is half-way between the outer ones: (30 + 650) / 2 = 340. The plate samples
    // further down use the midpoints again, 185 and 495.
    for (const auto x : { 18, 1174 })
        for (const auto y : { 30, 340, 650 })
            EXPECT_TRUE (hole (x, y)) << x << ", " << y;

    // Plate, not a slot, between them.
    for (const auto y : { 185, 495 })
    {
        EXPECT_FALSE (hole (18, y)) << y;
        EXPECT_GT (img.getPixelAt (18, y).getRed(), img.getPixelAt (18, y).getBlue() + 20) << "red plate";
    }
}

TEST_F (SnapshotTest, CaptureLampLightsWhileArmed)
{
    // Lamp centre of a 170 x 30 toggle: (1 + 0.55 H, 1 + H / 2) with H = 28.
    const juce::Rectangle<int> lamp (602 + 16, 23 + 14, 3, 3);
    // The lit lamp's expected colour lies 55% of the way from rec to lamp.
    const auto lampColour = ui::colours::rec.interpolatedWith (ui::colours::lamp, 0.55f);

    const auto idle = picture();
    // For a button at (602, 23) the formula above gives (618.4, 38), hence this pixel.
    EXPECT_LT (idle.getPixelAt (619, 38).getBrightness(), 0.35f);

    session->session().toggleCapture();
    const auto armed = picture();
    EXPECT_EQ (editor->captureButton.getButtonText(), "ARMED - PLAY");
    EXPECT_GT (armed.getPixelAt (619, 38).getBrightness(), 0.8f);
    EXPECT_LT (edtest::closestTo (armed, lamp.expanded (4), lampColour), 90);

    // COMPARE stays dark.
    EXPECT_LT (armed.getPixelAt (788 + 17, 38).getBrightness(), 0.35f);
}

TEST_F (SnapshotTest, TakeDisplayDrawsThePlayheadOnlyWhileOverTheTake)
{
    auto& position = TavloProcessor::TestAccess::playPosition (*shown->proc);
    // The position belongs to the shared processor, so it is saved here and restored before the
    // first assertion that could leave the test early.
    const auto saved = position.load();

    const auto with = picture();
    position = -1;
    const auto without = picture();
    position = shown->proc->getTakeStart() - 48000;
    const auto before = picture();
    position = saved;

    // The playhead is the only difference: a thin vertical line down both panes.
    const auto screen = editor->takeDisplay.getBounds();
    // Compares the pictures column by column, leaving out the top 24 rows and the bottom 10. In a
    // display 172 high that scans 138 rows, of which the wave pane fills about 94, so more than
    // 120 changed rows means the line crosses the offset pane too.
    std::vector<int> changedColumns;
    for (int x = screen.getX(); x < screen.getRight(); ++x)
    {
        int changed = 0;
        for (int y = screen.getY() + 24; y < screen.getBottom() - 10; ++y)
            if (edtest::colourDistance (with.getPixelAt (x, y), without.getPixelAt (x, y)) > 30)
                ++changed;
        if (changed > 0)
        {
            changedColumns.push_back (x);
            EXPECT_GT (changed, 120) << "column " << x;
        }
    }
    // front() and back() below need at least one column.
    ASSERT_FALSE (changedColumns.empty());
    // A difference of 2 allows a line up to three columns wide, soft edges included.
    EXPECT_LE (changedColumns.back() - changedColumns.front(), 2);

    for (int y = screen.getY(); y < screen.getBottom(); y += 3)
        for (int x = screen.getX(); x < screen.getRight(); x += 3)
            ASSERT_EQ (before.getPixelAt (x, y), without.getPixelAt (x, y)) << "no playhead before the take";
}

} // namespace
