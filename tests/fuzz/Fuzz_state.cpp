// Fuzzes state restore with arbitrary bytes, as a host would hand back a
// damaged or foreign project. For each input: restore it, save, restore what
// was saved and save again (the two saves must be identical: a state the
// plug-in wrote must restore to itself), run one audio block and one worker
// pass, so whatever the restore left in the parameters, the identity and the
// take request is used the way a host session would use it.
//
// One processor lives for the whole run. Each input also gets a worker pass
// of its own, run here (the pass holds the session lock, so it never overlaps
// the worker thread's own passes, which go on every 100 ms; a stopped worker
// thread would make every pass return at once). A take file is planted for
// one identity so that restores naming it read, analyse, align and rewrite a
// real take.
//
// TAVLO_FUZZ_RESTORE_ONLY=1 leaves out the block, the pass and the planted
// take, for long runs that spend their time on parsing and restoring.
//
// TAVLO_FUZZ_WRITE_SEEDS=<folder> writes the seed states (made by the
// plug-in's own save) into <folder> and exits.

#include "FuzzSupport.h"
#include "plugin/PluginProcessor.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace
{
const char* const kPlantedUuid = "0123456789abcdef0123456789abcdef";

TavloProcessor* processor = nullptr;
bool restoreOnly = false;
juce::AudioBuffer<float>* block = nullptr;

void plantTakeFile (const juce::File& file)
{
    file.getParentDirectory().createDirectory();
    auto stream = std::make_unique<juce::FileOutputStream> (file);
    if (! stream->openedOk())
        std::abort();
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (stream.get(), 16000.0, juce::AudioChannelSet::mono(), 32, {}, 0));
    if (writer == nullptr)
        std::abort();
    stream.release();

    // 0.4 s of a gliding tone with a gap: short enough to keep each pass quick.
    std::vector<float> x (6400, 0.0f);
    double phase = 0.0;
    for (size_t i = 0; i < x.size(); ++i)
    {
        phase += 2.0 * juce::MathConstants<double>::pi * (180.0 + 0.02 * (double) i) / 16000.0;
        x[i] = (i / 1600) % 2 == 0 ? (float) (0.3 * std::sin (phase)) : 0.0f;
    }
    const float* channels[] = { x.data() };
    writer->writeFromFloatArrays (channels, 1, (int) x.size());
}

juce::String xmlOf (const juce::MemoryBlock& state)
{
    return state.getSize() > 8 ? juce::String::fromUTF8 ((const char*) state.getData() + 8, (int) state.getSize() - 9) : juce::String();
}

void shutDown()
{
    delete processor;
    processor = nullptr;
    delete block;
    block = nullptr;
    fuzzsupport::deliverPendingMessages();
    juce::shutdownJuce_GUI();
    fuzzsupport::removeTakeFolder();
}

void writeSeed (const juce::File& folder, const char* name)
{
    juce::MemoryBlock state;
    processor->getStateInformation (state);
    folder.getChildFile (name).replaceWithData (state.getData(), state.getSize());
}

void writeSeeds (const juce::File& folder)
{
    folder.createDirectory();
    writeSeed (folder, "fresh");

    processor->setParam ("role", 3.0f);
    processor->setParam ("group_guide", 1.0f);
    processor->setParam ("tightness", 37.5f);
    processor->setParam ("mix", 80.0f);
    processor->setParam ("output", -6.5f);
    processor->setParam ("gain_match", 1.0f);
    processor->setTrackName (juce::String::fromUTF8 ("BGV \xc3\xa5 <high> & \"low\""));
    writeSeed (folder, "parameters-and-name");

    // A restored instance with a take: the identity of the planted take file.
    const auto withTake = juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ORVIKTavloState uuid=\"")
                          + kPlantedUuid + "\" trackName=\"Lead Vox\" hasTake=\"1\" takeStart=\"96000\"/>";
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (*juce::parseXML (withTake), blob);
    processor->setStateInformation (blob.getData(), (int) blob.getSize());
    processor->getSession().worker().pass();   // reads the planted take back
    processor->setParam ("role", 0.0f);
    writeSeed (folder, "lead-with-take");

    processor->setParam ("role", 1.0f);
    processor->setParam ("align_on", 0.0f);
    processor->setParam ("compare", 1.0f);
    writeSeed (folder, "double-with-take-align-off");

    processor->setParam ("method", 0.0f);
    writeSeed (folder, "double-with-take-classic");
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    // libFuzzer ends a run with exit(), which runs shutDown and destroys
    // statics in reverse order of registration. JUCE's registry of running
    // threads is a static made by the first thread to start; made here,
    // before shutDown is registered, it outlives shutDown, which may still
    // have to start and stop the timer thread.
    (void) juce::Thread::getCurrentThread();

    fuzzsupport::makeTakeFolder();
    juce::initialiseJuce_GUI();
    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();

    processor = new TavloProcessor (tavlo::TakeStore (juce::File (fuzzsupport::takeFolder())));
    processor->prepareToPlay (44100.0, 64);
    block = new juce::AudioBuffer<float> (2, 64);

    // Restore-only runs leave the take out: with no take to align, the worker
    // thread's passes stay short and never hold up a restore.
    restoreOnly = std::getenv ("TAVLO_FUZZ_RESTORE_ONLY") != nullptr;
    if (! restoreOnly)
        plantTakeFile (processor->takeStore().fileFor (kPlantedUuid));

    std::atexit (shutDown);

    if (const char* seeds = std::getenv ("TAVLO_FUZZ_WRITE_SEEDS"))
    {
        writeSeeds (juce::File (seeds));
        std::exit (0);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const std::uint8_t* data, std::size_t size)
{
    if (size > (std::size_t) std::numeric_limits<int>::max())
        return 0;

    // The session's worker thread may load or drop a take between two saves;
    // holding its lock keeps the round trip about the state alone.
    const juce::ScopedLock sessionLock (processor->getSession().lock);
    processor->setStateInformation (data, (int) size);

    juce::MemoryBlock saved;
    processor->getStateInformation (saved);
    processor->setStateInformation (saved.getData(), (int) saved.getSize());
    juce::MemoryBlock savedAgain;
    processor->getStateInformation (savedAgain);
    if (saved != savedAgain)
    {
        std::fprintf (stderr, "state does not restore to itself:\n%s\n---\n%s\n",
                      xmlOf (saved).toRawUTF8(), xmlOf (savedAgain).toRawUTF8());
        std::abort();
    }

    // The readers the audio thread and the worker use for the restored values.
    (void) processor->roleIndex();
    (void) processor->isGroupGuide();
    (void) processor->isAlignOn();
    (void) processor->tightnessPercent();
    (void) processor->values().method();

    const juce::ScopedUnlock unlocked (processor->getSession().lock);

    if (restoreOnly)
        return 0;

    block->clear();
    block->setSample (0, 0, 0.5f);
    juce::MidiBuffer midi;
    processor->processBlock (*block, midi);

    processor->getSession().worker().pass();
    fuzzsupport::deliverPendingMessages();
    return 0;
}
