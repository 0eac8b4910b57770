// A host of its own for the built VST3 or LV2: loads the bundle through JUCE's
// plug-in hosting (its own JUCE, not the product's library), shows the editor
// in a real window on the X display it runs under, and presses CAPTURE with a
// real pointer click (xdotool), as a user does. Armed at 48 kHz, the host then
// prepares at 44.1 kHz (a VST3 host re-prepares the instance; JUCE's LV2 host
// makes a new one), plays a known signal, and presses CAPTURE again. The take
// file must then be at 44.1 kHz and hold, sample for sample, the signal played
// from the first block after the change.
//
//   tavlo_rate_change_host --format VST3|LV2 --plugin PATH-OR-URI
//
// Run with HOME set to a folder of its own: the take folder lies under its
// Music folder. Exit 0: passed; 1: failed; 2: wrong command line.

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_audio_processors/juce_audio_processors.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <functional>
#include <cstdio>
#include <thread>

namespace
{
// Where CAPTURE lies in the fixed-size editor (its header's button row).
constexpr int kCaptureX = 687, kCaptureY = 38;
constexpr int kBlock = 512;
constexpr double kFirstRate = 48000.0, kSecondRate = 44100.0;
constexpr juce::int64 kStart = 88200;   // the timeline sample where the played pass starts
constexpr int kBlocksPlayed = 260;      // about 3 s at 44.1 kHz

// The signal is a function of the timeline sample alone, so the check can
// tell where and at which rate each captured sample was played.
float signalAt (juce::int64 t)
{
    const double s = (double) t / kSecondRate;
    return (float) (0.3 * std::sin (2.0 * juce::MathConstants<double>::pi * 220.0 * s)
                    + 0.1 * std::sin (2.0 * juce::MathConstants<double>::pi * 1375.0 * s));
}

struct PlayHead final : juce::AudioPlayHead
{
    juce::int64 samples = 0;
    double rate = kFirstRate;
    bool playing = false;

    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setTimeInSamples (samples);
        info.setTimeInSeconds ((double) samples / rate);
        info.setBpm (120.0);
        info.setTimeSignature (TimeSignature { 4, 4 });
        info.setIsPlaying (playing);
        return info;
    }
};

void pump (int ms)
{
    juce::MessageManager::getInstance()->runDispatchLoopUntil (ms);
}

bool click (int x, int y)
{
    juce::ChildProcess xdotool;
    if (! xdotool.start (juce::StringArray { "xdotool", "mousemove", "--sync", juce::String (x), juce::String (y),
                                             "click", "1" }))
        return false;
    const auto out = xdotool.readAllProcessOutput();
    return xdotool.waitForProcessToFinish (10000) && xdotool.getExitCode() == 0;
}

// The CAPTURE button's look on screen: its area's mean colour, from a
// screenshot of the display (ImageMagick's import).
juce::Colour captureLook()
{
    const auto shot = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("tavlo-rate-shot", ".png");
    juce::ChildProcess import;
    if (! import.start (juce::StringArray { "import", "-window", "root", shot.getFullPathName() }))
        return {};
    import.readAllProcessOutput();
    import.waitForProcessToFinish (20000);
    const auto image = juce::ImageFileFormat::loadFrom (shot);
    shot.deleteFile();
    if (! image.isValid())
        return {};
    double r = 0, g = 0, b = 0;
    int n = 0;
    for (int y = kCaptureY - 12; y <= kCaptureY + 12; ++y)
        for (int x = kCaptureX - 80; x <= kCaptureX + 80; ++x)
        {
            const auto c = image.getPixelAt (x, y);
            r += c.getRed();
            g += c.getGreen();
            b += c.getBlue();
            ++n;
        }
    return juce::Colour ((juce::uint8) (r / n), (juce::uint8) (g / n), (juce::uint8) (b / n));
}

// Presses CAPTURE and waits until the button shows it (the editor shows the
// session's armed state): a window that was not yet on screen, or a click the
// display lost, is pressed again rather than taken for a press.
bool pressCapture (const std::function<void()>& meanwhile)
{
    // First the editor on screen and settled: the bare display is black, and
    // an LV2 host's editor is made anew with its instance.
    juce::Colour before;
    for (int waited = 0;; waited += 250)
    {
        const auto look = captureLook();
        if (look == before && look != juce::Colours::black)
            break;
        if (waited > 15000)
            return false;
        before = look;
        meanwhile();
        pump (250);
    }
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        if (! click (kCaptureX, kCaptureY))
            return false;
        for (int waited = 0; waited < 8000; waited += 250)
        {
            meanwhile();
            pump (250);
            if (captureLook() != before)
                return true;
        }
    }
    return false;
}

int fail (const juce::String& why)
{
    std::fprintf (stderr, "FAIL: %s\n", why.toRawUTF8());
    return 1;
}

int run (const juce::String& formatName, const juce::String& plugin)
{
    juce::AudioPluginFormatManager formats;
    formats.addDefaultFormats();
    juce::AudioPluginFormat* format = nullptr;
    for (auto* f : formats.getFormats())
        if (f->getName() == formatName)
            format = f;
    if (format == nullptr)
        return fail ("this host was built without " + formatName);

    juce::OwnedArray<juce::PluginDescription> found;
    format->findAllTypesForFile (found, plugin);
    if (found.isEmpty())
        return fail ("no plug-in found at " + plugin);

    juce::String error;
    auto instance = formats.createPluginInstance (*found[0], kFirstRate, kBlock, error);
    if (instance == nullptr)
        return fail ("could not load the plug-in: " + error);

    auto layout = instance->getBusesLayout();
    if (! layout.inputBuses.isEmpty())
        layout.inputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    if (! layout.outputBuses.isEmpty())
        layout.outputBuses.getReference (0) = juce::AudioChannelSet::stereo();
    instance->setBusesLayout (layout);

    PlayHead head;
    instance->setPlayHead (&head);
    instance->prepareToPlay (kFirstRate, kBlock);

    const int channels = std::max (2, std::max (instance->getTotalNumInputChannels(), instance->getTotalNumOutputChannels()));
    juce::AudioBuffer<float> buffer (channels, kBlock);
    juce::MidiBuffer midi;
    const auto process = [&] (bool withSignal) {
        buffer.clear();
        if (withSignal)
            for (int i = 0; i < kBlock; ++i)
            {
                const float v = signalAt (head.samples + i);
                buffer.setSample (0, i, v);
                buffer.setSample (1, i, v);
            }
        instance->processBlock (buffer, midi);
    };

    // The editor alone in a window at the screen's corner: with no window
    // manager, it stays where it is put.
    std::unique_ptr<juce::AudioProcessorEditor> editor (instance->createEditorIfNeeded());
    if (editor == nullptr)
        return fail ("the plug-in made no editor");
    editor->setTopLeftPosition (0, 0);
    editor->addToDesktop (0);
    editor->setVisible (true);
    pump (1000);

    // A few stopped blocks at 48 kHz, as a host runs before play.
    for (int i = 0; i < 8; ++i)
        process (false);

    if (! pressCapture ([&] { process (false); }))
        return fail ("CAPTURE could not be pressed (xdotool, or the editor is not on the screen)");

    // The host changes its rate while armed.
    instance->releaseResources();
    head.rate = kSecondRate;
    instance->prepareToPlay (kSecondRate, kBlock);
    pump (500);

    head.samples = kStart;
    head.playing = true;
    for (int b = 0; b < kBlocksPlayed; ++b)
    {
        process (true);
        head.samples += kBlock;
        if (b % 16 == 15)
            pump (20);   // about real time: the capture writer drains its ring meanwhile
    }
    head.playing = false;
    for (int i = 0; i < 8; ++i)
        process (false);

    if (! pressCapture ([&] { process (false); }))
        return fail ("CAPTURE could not be pressed again to stop");

    const auto folder = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("ORVIK Tavlo/Takes");
    juce::File take;
    for (int waited = 0; waited < 30000 && take == juce::File(); waited += 200)
    {
        process (false);
        pump (200);
        // Captures under way are hidden files; a take's name is claimed with an
        // empty file before the take is renamed onto it.
        for (const auto& f : folder.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*.wav"))
            if (f.getSize() > 44)
                take = f;
    }
    editor.reset();
    if (take == juce::File())
        return fail ("no take file appeared in " + folder.getFullPathName() + " after the pass: the capture was lost");
    pump (500);   // the file is renamed into place whole; let the worker finish with it

    juce::WavAudioFormat wav;
    std::unique_ptr<juce::AudioFormatReader> reader (wav.createReaderFor (take.createInputStream().release(), true));
    if (reader == nullptr)
        return fail ("the take file does not read: " + take.getFullPathName());
    std::printf ("take %s: %.0f Hz, %lld samples\n", take.getFileName().toRawUTF8(), reader->sampleRate,
                 (long long) reader->lengthInSamples);
    if (reader->sampleRate != kSecondRate)
        return fail ("the take is labelled " + juce::String (reader->sampleRate) + " Hz; its blocks were played at 44100 Hz");
    const auto expected = (juce::int64) kBlocksPlayed * kBlock;
    if (reader->lengthInSamples < expected || reader->lengthInSamples > expected + 16 * kBlock)
        return fail ("the take holds " + juce::String (reader->lengthInSamples) + " samples for " + juce::String (expected) + " played");

    juce::AudioBuffer<float> got (1, (int) reader->lengthInSamples);
    reader->read (&got, 0, (int) reader->lengthInSamples, 0, true, false);
    int wrong = 0;
    juce::int64 firstWrong = -1;
    for (int i = 0; i < (int) expected; ++i)
        if (got.getSample (0, i) != signalAt (kStart + i))
        {
            if (wrong++ == 0)
                firstWrong = i;
        }
    if (wrong > 0)
        return fail (juce::String (wrong) + " samples differ from what was played, the first at " + juce::String (firstWrong));
    std::printf ("PASS: %s take at 44100 Hz, %lld samples played from timeline sample %lld, every one in place\n",
                 formatName.toRawUTF8(), (long long) expected, (long long) kStart);
    instance->releaseResources();
    return 0;
}
} // namespace

// An application, as a host is: JUCE then sets X up for threads and keeps
// its own X error handler, which a plug-in's JUCE copy hands back to when it
// is unloaded (a console program would be left with Xlib's default, which
// exits on the harmless errors JUCE ignores).
class RateChangeHostApp final : public juce::JUCEApplication
{
public:
    const juce::String getApplicationName() override { return "tavlo_rate_change_host"; }
    const juce::String getApplicationVersion() override { return "1"; }
    bool moreThanOneInstanceAllowed() override { return true; }

    void initialise (const juce::String&) override
    {
        const auto args = getCommandLineParameterArray();
        juce::String format, plugin;
        for (int i = 0; i + 1 < args.size(); i += 2)
        {
            if (args[i] == "--format")
                format = args[i + 1];
            else if (args[i] == "--plugin")
                plugin = args[i + 1];
        }
        int result = 2;
        if ((format != "VST3" && format != "LV2") || plugin.isEmpty())
            std::fputs ("usage: tavlo_rate_change_host --format VST3|LV2 --plugin PATH-OR-URI\n", stderr);
        else
            result = run (format, plugin);
        std::fflush (stdout);
        setApplicationReturnValue (result);
        quit();
    }

    void shutdown() override {}
};

START_JUCE_APPLICATION (RateChangeHostApp)
