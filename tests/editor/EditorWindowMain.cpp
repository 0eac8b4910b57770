// The plug-in's editor in a real top-level window, as a host shows it: the
// window test starts this on its X display and finds the editor on the
// screen. Arguments: a saved state to restore and the take folder to use.

#include "editor/PluginEditor.h"
#include "plugin/PluginProcessor.h"

#include <juce_gui_extra/juce_gui_extra.h>

namespace
{

class EditorWindow : public juce::DocumentWindow
{
public:
    EditorWindow (const juce::File& state, const juce::File& takes)
        : juce::DocumentWindow ("ORVIK Tavlo", juce::Colours::black, 0),
          processor (tavlo::TakeStore (takes))
    {
        juce::MemoryBlock block;
        if (state.loadFileAsData (block))
            processor.setStateInformation (block.getData(), (int) block.getSize());
        setUsingNativeTitleBar (true);
        setContentOwned (processor.createEditor(), true);
        setTopLeftPosition (40, 40);
        setVisible (true);
    }

    ~EditorWindow() override { clearContentComponent(); }

    void closeButtonPressed() override { juce::JUCEApplicationBase::quit(); }

private:
    TavloProcessor processor;
};

class EditorWindowApp : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "tavlo_editor_window"; }
    const juce::String getApplicationVersion() override { return "1"; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        window = std::make_unique<EditorWindow> (juce::File (args[0]), juce::File (args[1]));
    }

    void shutdown() override { window.reset(); }

private:
    std::unique_ptr<EditorWindow> window;
};

} // namespace

juce::JUCEApplicationBase* juce_CreateApplication();
juce::JUCEApplicationBase* juce_CreateApplication() { return new EditorWindowApp(); }

int main (int argc, char* argv[])
{
    juce::JUCEApplicationBase::createInstance = &juce_CreateApplication;
    return juce::JUCEApplicationBase::main (argc, (const char**) argv);
}
