// The real window: starts the editor in a top-level window of its own
// (tavlo_editor_window) on the X display this test runs under (Xvfb in
// CTest), takes screenshots of the whole screen until the editor shows, and
// checks the window's editor against the offscreen picture of an editor over
// the same saved state.

#include "EditorTestSupport.h"

#include <cstdio>

#ifndef TAVLO_EDITOR_WINDOW_PATH
 #error "TAVLO_EDITOR_WINDOW_PATH must name the editor window executable"
#endif

namespace
{

juce::Image screenshot (const juce::File& file)
{
    file.deleteFile();
    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-window", "root", file.getFullPathName() }))
        return {};
    import.waitForProcessToFinish (10000);
    return juce::ImageFileFormat::loadFrom (file);
}

struct Sample
{
    juce::Point<int> at;
    juce::Colour colour;
};

// Finds where `reference` sits in `screen`: the offset at which a grid of
// sample pixels all match. Returns false when the editor is not (yet) there.
bool locate (const juce::Image& screen, const std::vector<Sample>& samples, int w, int h, juce::Point<int>& found)
{
    for (int dy = 0; dy + h <= screen.getHeight(); ++dy)
        for (int dx = 0; dx + w <= screen.getWidth(); ++dx)
        {
            bool all = true;
            for (const auto& s : samples)
                if (edtest::colourDistance (screen.getPixelAt (dx + s.at.x, dy + s.at.y), s.colour) > 24)
                {
                    all = false;
                    break;
                }
            if (all)
            {
                found = { dx, dy };
                return true;
            }
        }
    return false;
}

TEST (Window, EditorInARealWindowMatchesTheOffscreenPicture)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "run under an X server (CTest wraps this test in xvfb-run)";

    const auto work = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("tavlo-window-test");
    work.deleteRecursively();
    work.createDirectory();

    // Reference: an editor over a known state, rendered without a window.
    juce::Image reference;
    {
        TavloProcessor processor (tavlo::TakeStore (work.getChildFile ("Takes")));
        processor.setTrackName ("Window Test");
        juce::MemoryBlock state;
        processor.getStateInformation (state);

        ASSERT_TRUE (work.getChildFile ("state.bin").replaceWithData (state.getData(), state.getSize()));

        TavloEditor editor (processor);
        editor.timerCallback();
        reference = edtest::snapshot (editor);
    }
    const auto W = reference.getWidth(), H = reference.getHeight();
    ASSERT_EQ (W, 1192);
    ASSERT_EQ (H, 680);

    // Samples on a coarse grid, away from anything that moves on its own.
    std::vector<Sample> samples;
    for (int y = 5; y < H; y += 37)
        for (int x = 5; x < W; x += 53)
            samples.push_back ({ { x, y }, reference.getPixelAt (x, y) });

    juce::ChildProcess app;
    ASSERT_TRUE (app.start (juce::StringArray { TAVLO_EDITOR_WINDOW_PATH, work.getChildFile ("state.bin").getFullPathName(),
                                                work.getChildFile ("Takes").getFullPathName() }, 0));

    juce::Image screen;
    juce::Point<int> offset;
    bool shown = false;
    for (int attempt = 0; attempt < 60 && ! shown; ++attempt)
    {
        juce::Thread::sleep (500);
        screen = screenshot (work.getChildFile ("screen.png"));
        shown = screen.isValid() && locate (screen, samples, W, H, offset);
    }
    app.kill();

    if (screen.isValid())
    {
        juce::FileOutputStream out (work.getChildFile ("last-screen.png"));
        juce::PNGImageFormat().writeImageToStream (screen, out);
    }
    ASSERT_TRUE (shown) << "the editor never appeared on the screen (see " << work.getFullPathName() << ")";

    // Every child, and the panel as a whole, as drawn offscreen.
    TavloProcessor layoutSource;
    TavloEditor layout (layoutSource);
    std::vector<std::pair<juce::String, juce::Rectangle<int>>> regions { { "editor", { 0, 0, W, H } } };
    for (auto* child : layout.getChildren())
        regions.push_back ({ child->getName().isNotEmpty() ? child->getName() : juce::String (typeid (*child).name()),
                             child->getBounds() });

    for (const auto& [name, area] : regions)
    {
        int differing = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                if (edtest::colourDistance (screen.getPixelAt (offset.x + x, offset.y + y), reference.getPixelAt (x, y)) > 24)
                    ++differing;
        const auto fraction = (double) differing / (double) std::max (1, area.getWidth() * area.getHeight());
        EXPECT_LT (fraction, 0.002) << name << " at " << area.toString() << ": " << differing << " pixels differ";
    }
}

} // namespace
