// tavlo-snapshot OUT.png
//
// Builds a demo session in this process (a Lead, two Doubles, a Harmony group
// guide, all with takes), opens the editor of the Double that is aligned to
// the Lead without a window, and writes the rendered editor as a PNG.

#include "DemoSession.h"
#include "editor/PluginEditor.h"

#include <cstdio>

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tavlo-snapshot OUT.png\n");
        return 2;
    }

    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (argv[1]));


    juce::ScopedJuceInitialiser_GUI juce;
    int result = 0;
    {
        demo::Session session;
        auto* shown = demo::buildShowcase (session);
        if (shown == nullptr)
        {
            std::fprintf (stderr, "tavlo-snapshot: the worker did not finish the demo takes\n");
            return 1;
        }

        juce::Image image;
        {
            TavloEditor editor (*shown->proc);
            editor.timerCallback();
            image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        }

        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        {
            std::fprintf (stderr, "tavlo-snapshot: cannot write %s\n", argv[1]);
            result = 1;
        }
    }
    return result;
}
