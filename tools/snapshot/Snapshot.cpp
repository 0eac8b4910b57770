// tavlo-snapshot [--] OUT.png
//
// Builds a demo session in this process (a Lead, two Doubles, a Harmony group
// guide, all with takes), opens the editor of the Double that is aligned to
// the Lead without a window, and writes the rendered editor as a PNG.

#include "DemoSession.h"
#include "editor/PluginEditor.h"
#include "TavloVersion.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <iostream>

namespace
{
// Turns one command line into one rendered picture, in a straight run through main that returns an
// exit code at the first failure. Arguments are settled before JUCE starts, so help, version and
// usage errors never build a session. After that, objects nest by lifetime: the JUCE initialiser
// outlives the session, the session outlives the editor that draws one of its tracks, and just the
// finished image leaves the editor's scope to be encoded.
const char* const usage =
    "usage: tavlo-snapshot [--] OUT.png\n"
    "\n"
    "Builds a demo session of ORVIK Tavlo in this process (a Lead, two Doubles and a\n"
    "Harmony group guide, all with takes), opens the editor of the Double aligned to\n"
    "the Lead without a window, and writes the rendered editor to OUT.png.\n"
    "\n"
    "options:\n"
    "  --version   the version, then nothing else\n"
    "  -h, --help  this text\n"
    "\n"
    "exit codes: 0 written, 1 the demo or the picture failed, 2 the command line is wrong\n";
const char* const kTryHelp = "usage: tavlo-snapshot [--] OUT.png\n(tavlo-snapshot --help says more)\n";
}

int main (int argc, char** argv)
{
    CLI::App app;
    // Removes CLI11's own help flag, which would end parsing with an exception that the handler
    // below reports as a usage error with exit code 2.
    app.set_help_flag();
    // Leftovers no longer make parse throw; the loop over remaining() words them instead. With
    // "a.png b.png" the first lands in path and the second is refused there.
    app.allow_extras();
    std::string path;
    auto* help = app.add_flag ("-h,--help");
    auto* version = app.add_flag ("--version");
    app.add_option ("out", path);
    try
    {
        app.parse (argc, argv);
    }
    catch (const CLI::ParseError& e)
    {
        std::cerr << "tavlo-snapshot: " << e.what() << "\n" << kTryHelp;
        return 2;
    }
    if (help->count() > 0)
    {
        std::cout << usage;
        return 0;
    }
    if (version->count() > 0)
    {
        std::cout << "tavlo-snapshot " TAVLO_VERSION "\n";
        return 0;
    }
    for (const auto& extra : app.remaining())
    {
        if (extra == "--")
            continue;
        std::cerr << "tavlo-snapshot: " << (extra[0] == '-' ? "unknown option " + extra : "one picture at a time, not also " + extra)
                  << "\n" << kTryHelp;
        return 2;
    }
    if (path.empty())
    {
        std::cerr << "tavlo-snapshot: name the picture to write, e.g. tavlo-snapshot editor.png\n" << kTryHelp;
        return 2;
    }

    const auto out = juce::File::getCurrentWorkingDirectory().getChildFile (juce::String::fromUTF8 (path.c_str()));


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
            // No message loop runs here to fire the editor's timer, so one tick is given by hand
            // before the picture is taken.
            editor.timerCallback();
            image = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        }

        // FileOutputStream continues at the end of an existing file, so without this the new PNG
        // would follow the old bytes.
        out.deleteFile();
        juce::FileOutputStream stream (out);
        juce::PNGImageFormat png;
        if (! stream.openedOk() || ! png.writeImageToStream (image, stream))
        {
            std::fprintf (stderr, "tavlo-snapshot: cannot write %s\n", path.c_str());
            result = 1;
        }
    }
    return result;
}
