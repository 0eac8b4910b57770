// tavlo-studio: the guide and its takes from files, aligned, heard and
// exported without a host. `tavlo-studio guide.wav take1.flac take2.wav`
// opens them (the first file is the guide), or a session document.

#include "HugePages.h"
#include "StudioComponent.h"
#include "TavloVersion.h"

#include "ui/Palette.h"

#include <juce_gui_extra/juce_gui_extra.h>

#include <cstdio>
#include <string>

namespace
{

class StudioWindow : public juce::DocumentWindow
{
public:
    StudioWindow() : juce::DocumentWindow ("ORVIK Tavlo Studio", ui::colours::panel, juce::DocumentWindow::allButtons)
    {
        setUsingNativeTitleBar (true);
        auto* studio = new studio::StudioComponent();
        setContentOwned (studio, true);
        setMenuBar (studio);
        studio->onTitleChange = [this, studio] { setName (studio->title()); };
        setName (studio->title());
        setResizable (true, false);
        setResizeLimits (900, 480, 8192, 8192);
        centreWithSize (getWidth(), getHeight());
        setVisible (true);
    }

    ~StudioWindow() override { setMenuBar (nullptr); }

    studio::StudioComponent& studio() { return *static_cast<studio::StudioComponent*> (getContentComponent()); }

    void closeButtonPressed() override
    {
        juce::JUCEApplicationBase::getInstance()->systemRequestedQuit();
    }
};

class StudioApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "ORVIK Tavlo Studio"; }
    const juce::String getApplicationVersion() override { return TAVLO_VERSION; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        window = std::make_unique<StudioWindow>();
        std::vector<std::filesystem::path> files;
        for (const auto& a : getCommandLineParameterArray())
            if (a.isNotEmpty() && ! a.startsWith ("-"))
                files.emplace_back (juce::File::getCurrentWorkingDirectory().getChildFile (a).getFullPathName().toStdString());
        if (files.size() == 1 && files[0].extension() == ".tavlo")
            window->studio().openSession (files[0]);
        else if (! files.empty())
            window->studio().openFiles (files);
        else
            window->studio().offerRecentSessions();
    }

    void shutdown() override { window.reset(); }

    void systemRequestedQuit() override
    {
        if (window == nullptr)
        {
            quit();
            return;
        }
        window->studio().confirmDiscard ([] { juce::JUCEApplicationBase::quit(); });
    }

    void anotherInstanceStarted (const juce::String&) override {}

private:
    std::unique_ptr<StudioWindow> window;
};

} // namespace

// The plug-in's shared library holds the JUCE modules, so the app defines its
// entry point as START_JUCE_APPLICATION would outside a plug-in build.
juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new StudioApp(); }

int main (int argc, char* argv[])
{
    for (int i = 1; i < argc; ++i)
    {
        const std::string arg = argv[i];
        if (arg == "--version")
        {
            std::printf ("tavlo-studio %s\n", TAVLO_VERSION);
            return 0;
        }
        if (arg == "--help" || arg == "-h")
        {
            std::printf ("usage: tavlo-studio [GUIDE [TAKE...] | SESSION.tavlo]\n\n"
                         "ORVIK Tavlo Studio: aligns the timing of vocal takes to a guide, plays them and\n"
                         "exports them. The first file is the guide, every other file a take; or a session\n"
                         "saved by the app. With no file, the app opens empty and offers the last sessions.\n");
            return 0;
        }
    }
    // Aligning touches a few times each take's size in memory once: the
    // same heap settings as tavlo-align, so the app aligns as fast.
    align::restartWithHugePages (argv);
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
