#pragma once

// The app's window content: the header with the transport and the progress,
// the time ruler, one lane per file (guide on top) with its controls and its
// screen, and the keyboard shortcuts and menus. Message thread only; it reads
// the project and the play position, never anything a job is computing.

#include "Player.h"
#include "Project.h"

#include "ui/LookAndFeel.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <memory>

namespace studio
{

class StudioComponent;

// The time axis every lane and the ruler share.
struct TimeView
{
    double start = 0.0;
    double seconds = 10.0;

    float xOf (double t, juce::Rectangle<float> area) const
    {
        return area.getX() + (float) ((t - start) / seconds) * area.getWidth();
    }
    double timeAt (float x, juce::Rectangle<float> area) const
    {
        return start + (double) ((x - area.getX()) / std::max (1.0f, area.getWidth())) * seconds;
    }
};

class LaneComponent : public juce::Component
{
public:
    LaneComponent (StudioComponent& owner, int laneId);

    void paint (juce::Graphics&) override;
    void resized() override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseUp (const juce::MouseEvent&) override;

    void refresh();
    juce::Rectangle<float> screenArea() const;

    static juce::String statusText (LaneStatus, const Lane&);

    StudioComponent& owner;
    const int laneId;

    juce::TextButton guideButton { "MAKE GUIDE" }, classicButton { "CLASSIC" }, preciseButton { "PRECISE" };
    juce::ToggleButton muteButton { "MUTE" }, soloButton { "SOLO" }, compareButton { "A/B" };
    juce::Slider tightness, level;
    juce::TextButton removeButton { "X" };

private:
    LaneControls controls() const;
    void changeControls (const std::function<void (LaneControls&)>& edit, bool coalesce);

    double dragFromStart = 0.0;
    bool sliding = false;
    static juce::Image& screenImage();   // one for every lane of a size

    // What the last paint showed, so a change elsewhere does not repaint this lane.
    struct Shown
    {
        LaneStatus status = LaneStatus::loading;
        const void* audio = nullptr;
        const void* aligned = nullptr;
        LaneControls controls;
        bool selected = false, compare = false, guide = false;
        bool operator== (const Shown& o) const
        {
            return status == o.status && audio == o.audio && aligned == o.aligned && controls == o.controls
                   && selected == o.selected && compare == o.compare && guide == o.guide;
        }
    } shown { LaneStatus::failed, this, nullptr, {}, false, false, false };
};

class StudioComponent : public juce::Component,
                        public juce::FileDragAndDropTarget,
                        public juce::MenuBarModel,
                        private juce::Timer,
                        private juce::ScrollBar::Listener
{
public:
    explicit StudioComponent (bool withAudio = true);
    ~StudioComponent() override;

    void paint (juce::Graphics&) override;
    void resized() override;
    bool keyPressed (const juce::KeyPress&) override;
    void mouseDown (const juce::MouseEvent&) override;
    void mouseDrag (const juce::MouseEvent&) override;
    void mouseWheelMove (const juce::MouseEvent&, const juce::MouseWheelDetails&) override;

    bool isInterestedInFileDrag (const juce::StringArray&) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    juce::StringArray getMenuBarNames() override;
    juce::PopupMenu getMenuForIndex (int index, const juce::String& name) override;
    void menuItemSelected (int, int) override {}

    // The commands behind the menus and the keys.
    void openFiles (const std::vector<std::filesystem::path>& files);
    void chooseFiles();
    void chooseSession();
    void openSession (const std::filesystem::path& file);
    void save (bool choose, std::function<void()> then = {});
    void exportTakes (bool selectedOnly);
    void chooseExportFolder();
    void togglePlay();
    void showDevices();
    void zoom (double factor);
    void fit();

    // Asks before losing unsaved changes; `then` runs if the user agrees.
    void confirmDiscard (std::function<void()> then);

    Project project;
    std::unique_ptr<Player> player;   // null in tests that want no device
    TimeView view;
    juce::String status;
    bool statusIsError = false;
    double loopStart = 0.0, loopEnd = 0.0;
    bool loopOn = false;
    bool autoFit = true;

    // The window's title for the session's name and its unsaved changes.
    juce::String title() const;
    std::function<void()> onTitleChange;

    static juce::ApplicationProperties& settings();
    juce::StringArray recentSessions() const;
    void remember (const std::filesystem::path& session);
    // The last sessions as buttons on the empty window, for a start without files.
    void offerRecentSessions();

    juce::Rectangle<float> rulerArea() const;
    double totalSeconds() const;
    void projectChanged();
    void setStatus (const juce::String& text, bool error);
    const juce::Image& plateImage();
    ui::TandemLook look;

private:
    void timerCallback() override;
    void scrollBarMoved (juce::ScrollBar*, double newRangeStart) override;
    void rebuildLanes();
    static void paintPlate (juce::Graphics&, float width, float height, bool halfArt);

    juce::TextButton playButton { "PLAY" }, stopButton { "STOP" }, exportButton { "EXPORT" };
    juce::ToggleButton loopButton { "LOOP" };
    double progressValue = 1.0;
    juce::ProgressBar progressBar { progressValue };
    juce::Image backdrop;
    std::vector<std::unique_ptr<juce::TextButton>> recentButtons;
    juce::Viewport lanesView;
    juce::Component lanesHolder;
    std::vector<std::unique_ptr<LaneComponent>> laneComponents;
    juce::ScrollBar timeBar { false };
    std::unique_ptr<juce::FileChooser> chooser;
    bool loopDragging = false;
    double loopAnchor = 0.0;
};

} // namespace studio
