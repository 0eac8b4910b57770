// The app's window: its main states (empty, aligning, aligned, a file it
// cannot use) drawn and compared with reference pictures, and files dropped
// onto it. The drop goes through the entry points that JUCE's XDND handler
// calls on the window's peer when a file manager drops (handleDragMove,
// handleDragDrop), on a real window on the test's X display; it does not
// speak XDND itself.
//
// TAVLO_UPDATE_REFERENCES=1 writes the pictures anew (and docs/app.png from
// the aligned state) instead of comparing them.

#include "StudioComponent.h"
#include "StudioTestSupport.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <fstream>

// Xlib's error handler, declared here rather than through Xlib's header,
// whose macros clash with JUCE's names. Outside a JUCEApplication nothing
// installs one, and Xlib's default ends the process on the first error, such
// as a window-manager property set on a display without a window manager.
extern "C" {
using XErrorHandlerFunction = int (*) (void*, void*);
XErrorHandlerFunction XSetErrorHandler (XErrorHandlerFunction);
}

namespace
{
namespace fs = std::filesystem;
using namespace sttest;

int ignoreXError (void*, void*) { return 0; }

const fs::path kReferences = fs::path (TAVLO_SOURCE_DIR) / "tests" / "studio" / "reference";

bool updating()
{
    return juce::SystemStats::getEnvironmentVariable ("TAVLO_UPDATE_REFERENCES", {}) == "1";
}

int distance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen()) + std::abs (a.getBlue() - b.getBlue());
}

void writePng (const juce::Image& image, const fs::path& file)
{
    fs::create_directories (file.parent_path());
    juce::File (file.string()).deleteFile();
    juce::FileOutputStream out (juce::File (file.string()));
    juce::PNGImageFormat().writeImageToStream (image, out);
}

// The picture against its reference: at most 0.5 % of the pixels may differ
// by more than a little (font smoothing, the last bit of a gradient).
void matchesReference (studio::StudioComponent& studio, const std::string& name)
{
    studio.resized();
    const auto image = studio.createComponentSnapshot (studio.getLocalBounds(), true, 1.0f);
    const auto reference = kReferences / (name + ".png");
    if (updating())
    {
        writePng (image, reference);
        if (name == "aligned")
            writePng (image, fs::path (TAVLO_SOURCE_DIR) / "docs" / "app.png");
        return;
    }
    const auto expected = juce::ImageFileFormat::loadFrom (juce::File (reference.string()));
    ASSERT_TRUE (expected.isValid()) << reference;
    ASSERT_EQ (expected.getBounds(), image.getBounds());
    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            if (distance (image.getPixelAt (x, y), expected.getPixelAt (x, y)) > 48)
                ++differing;
    const auto fraction = (double) differing / (double) (image.getWidth() * image.getHeight());
    if (fraction >= 0.005)
        writePng (image, fs::temp_directory_path() / ("tavlo-studio-" + name + ".png"));
    EXPECT_LT (fraction, 0.005) << name << ": " << differing << " pixels differ (this run's picture is in "
                                << (fs::temp_directory_path() / ("tavlo-studio-" + name + ".png")) << ")";
}

struct Fixture
{
    fs::path dir, guide, take1, take2, broken;

    Fixture()
    {
        dir = freshFolder ("window");
        guide = writeFile (dir / "lead.wav", { phrase (48000.0, 8.0, 0.0, 11) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        take1 = writeFile (dir / "double.wav", { phrase (48000.0, 8.0, 80.0, 11) }, 48000.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24);
        take2 = writeFile (dir / "harmony.flac", { phrase (44100.0, 8.0, 120.0, 11), phrase (44100.0, 8.0, 110.0, 11) },
                           44100.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
        broken = dir / "bgv-from-the-studio.wav";
        std::ofstream (broken) << "RIFF, but nothing after it";
    }
};

TEST (StudioWindow, MainStatesMatchTheirPictures)
{
    Fixture files;
    {
        studio::StudioComponent studio (false);
        matchesReference (studio, "empty");
    }
    {
        studio::StudioComponent studio (false);
        studio.project.holdAlignment (true);
        studio.openFiles ({ files.guide, files.take1, files.take2 });
        ASSERT_TRUE (pumpUntil ([&] {
            for (const auto& l : studio.project.lanes())
                if (l.audio == nullptr)
                    return false;
            return true;
        }));
        pumpUntil ([] { return false; }, 0.1);   // the timer shows the progress bar
        EXPECT_EQ (studio.project.statusOf (studio.project.lanes()[1]), studio::LaneStatus::aligning);
        matchesReference (studio, "aligning");

        studio.project.holdAlignment (false);
        ASSERT_TRUE (pumpUntil ([&] { return settled (studio.project); }));
        pumpUntil ([] { return false; }, 0.1);
        studio.setStatus ("Exported 2 takes to /home/singer/song/aligned", false);
        matchesReference (studio, "aligned");
    }
    {
        studio::StudioComponent studio (false);
        studio.openFiles ({ files.guide, files.take1, files.broken });
        ASSERT_TRUE (pumpUntil ([&] { return settled (studio.project); }));
        pumpUntil ([] { return false; }, 0.1);
        EXPECT_EQ (studio.project.statusOf (studio.project.lanes()[2]), studio::LaneStatus::failed);
        studio.setStatus ("No sound: no audio output was found. Aligning and export still work; choose a device under Audio.", true);
        matchesReference (studio, "error");
    }
}

TEST (StudioWindow, FilesDroppedOnTheWindowOpenWithTheFirstAsTheGuide)
{
    ASSERT_TRUE (juce::SystemStats::getEnvironmentVariable ("DISPLAY", {}).isNotEmpty())
        << "run under an X server (CTest wraps this test in xvfb-run)";
    XSetErrorHandler (&ignoreXError);
    Fixture files;
    studio::StudioComponent studio (false);
    studio.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    studio.setVisible (true);
    auto* peer = studio.getPeer();
    ASSERT_NE (peer, nullptr);

    juce::ComponentPeer::DragInfo drop;
    drop.files = { files.guide.string(), files.take1.string() };
    drop.position = { 600, 300 };
    EXPECT_TRUE (peer->handleDragMove (drop)) << "the window takes files";
    EXPECT_TRUE (peer->handleDragDrop (drop));
    ASSERT_TRUE (pumpUntil ([&] { return settled (studio.project); }));
    ASSERT_EQ (studio.project.lanes().size(), 2u);
    EXPECT_EQ (studio.project.lanes()[0].file, files.guide);
    EXPECT_EQ (studio.project.statusOf (studio.project.lanes()[1]), studio::LaneStatus::aligned);

    // Dropped on an open session, files are added as takes.
    drop.files = { files.take2.string() };
    EXPECT_TRUE (peer->handleDragMove (drop));
    EXPECT_TRUE (peer->handleDragDrop (drop));
    ASSERT_TRUE (pumpUntil ([&] { return studio.project.lanes().size() == 3 && settled (studio.project); }));
    EXPECT_EQ (studio.project.lanes()[0].file, files.guide);
    EXPECT_EQ (studio.project.statusOf (studio.project.lanes()[2]), studio::LaneStatus::aligned);

    // A session document dropped opens that session.
    ASSERT_EQ (studio.project.save (files.dir / "dropped.tavlo"), "");
    studio.project.clear();
    drop.files = { (files.dir / "dropped.tavlo").string() };
    EXPECT_TRUE (peer->handleDragMove (drop));
    EXPECT_TRUE (peer->handleDragDrop (drop));
    ASSERT_TRUE (pumpUntil ([&] { return studio.project.lanes().size() == 3 && settled (studio.project); }));
    EXPECT_EQ (studio.project.sessionName(), "dropped");
    studio.removeFromDesktop();
}

TEST (StudioWindow, UnsavedChangesShowInTheTitleAndAreAskedAboutBeforeTheyAreLost)
{
    XSetErrorHandler (&ignoreXError);
    Fixture files;
    studio::StudioComponent studio (false);
    studio.addToDesktop (juce::ComponentPeer::windowHasTitleBar | juce::ComponentPeer::windowAppearsOnTaskbar);
    studio.setVisible (true);

    bool discarded = false;
    studio.confirmDiscard ([&] { discarded = true; });
    EXPECT_TRUE (discarded) << "nothing open: nothing to ask";

    studio.openFiles ({ files.guide, files.take1 });
    ASSERT_TRUE (pumpUntil ([&] { return settled (studio.project); }));
    EXPECT_EQ (studio.title(), "Untitled * - ORVIK Tavlo Studio");
    ASSERT_EQ (studio.project.save (files.dir / "song.tavlo"), "");
    EXPECT_EQ (studio.title(), "song - ORVIK Tavlo Studio");

    auto c = studio.project.lanes()[1].controls;
    c.tightness = 50.0f;
    studio.project.setControls (studio.project.lanes()[1].id, c, false);
    EXPECT_EQ (studio.title(), "song * - ORVIK Tavlo Studio");

    // The question waits for an answer; Cancel keeps everything, Don't Save goes on.
    auto* modal = juce::ModalComponentManager::getInstance();
    for (const auto& [answer, goesOn] : { std::pair<int, bool> { 0, false }, { 2, true } })
    {
        discarded = false;
        studio.confirmDiscard ([&] { discarded = true; });
        ASSERT_TRUE (pumpUntil ([&] { return modal->getNumModalComponents() > 0; }, 5.0));
        EXPECT_FALSE (discarded);
        modal->getModalComponent (0)->exitModalState (answer);
        pumpUntil ([&] { return modal->getNumModalComponents() == 0; }, 5.0);
        pumpUntil ([] { return false; }, 0.1);
        EXPECT_EQ (discarded, goesOn) << "answer " << answer;
    }
    EXPECT_TRUE (studio.project.dirty());

    // Save: the session is written, then it goes on.
    discarded = false;
    studio.confirmDiscard ([&] { discarded = true; });
    ASSERT_TRUE (pumpUntil ([&] { return modal->getNumModalComponents() > 0; }, 5.0));
    modal->getModalComponent (0)->exitModalState (1);
    pumpUntil ([&] { return discarded; }, 5.0);
    EXPECT_TRUE (discarded);
    EXPECT_FALSE (studio.project.dirty());
    studio::Project reread (1);
    reread.holdAlignment (true);
    ASSERT_EQ (reread.load (files.dir / "song.tavlo"), "");
    EXPECT_EQ (reread.lanes()[1].controls.tightness, 50.0f);
    studio.removeFromDesktop();
}

} // namespace
