#include "plugin/TakeStore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace tavlo
{
namespace
{
// A take file is a RIFF WAV of mono floats: it cannot hold more than this.
constexpr juce::int64 kMaxTakeSamples = (juce::int64 (0xFFFFFFFF) - 4096) / 4;
constexpr unsigned int kMaxTakeChannels = 64;          // JUCE's WAV reader loops forever on very wide frames

// JUCE's WAV reader allocates some metadata chunks at the size their header
// states (up to 4 GB) before reading them. Every chunk but the sample data
// must fit in the file; the data chunk may be cut short (a take file whose
// writer died), which the reader handles. Take files are never RF64 (a
// capture ends where a RIFF file is full), so only RIFF is accepted.
bool chunkSizesFit (juce::InputStream& stream)
{
    const auto total = stream.getTotalLength();
    if (total < 12)
        return true;   // too short to be WAV: the reader refuses it

    char riff[4], wave[4];
    stream.setPosition (0);
    stream.read (riff, 4);
    stream.readInt();
    stream.read (wave, 4);
    if (std::memcmp (riff, "RIFF", 4) != 0 || std::memcmp (wave, "WAVE", 4) != 0)
        return false;

    juce::int64 pos = 12;
    while (pos + 8 <= total)
    {
        char id[4];
        stream.setPosition (pos);
        stream.read (id, 4);
        const auto length = (juce::int64) (juce::uint32) stream.readInt();
        if (std::memcmp (id, "data", 4) != 0 && length > total - pos - 8)
            return false;

        // XML metadata goes through JUCE's XML parser, which reads past the
        // end of text that is not valid UTF-8; a take file never carries any.
        if (std::memcmp (id, "iXML", 4) == 0 || std::memcmp (id, "axml", 4) == 0)
            return false;

        // The reader builds an extensible file's channel layout one channel
        // at a time, in time that grows with the square of the count: a
        // header claiming tens of thousands of channels stalls it for seconds.
        if (std::memcmp (id, "fmt ", 4) == 0 && length >= 4)
        {
            stream.readShort();   // format tag
            if ((unsigned int) (juce::uint16) stream.readShort() > kMaxTakeChannels)
                return false;
        }
        pos += 8 + length + (length & 1);
    }
    return stream.setPosition (0);
}
} // namespace

juce::File TakeStore::defaultRoot()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile ("ORVIK Tavlo")
        .getChildFile ("Takes");
}

bool TakeStore::read (const juce::File& file, std::vector<float>& samples, double& rate)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return false;

    return readTake (std::move (stream), samples, rate);
}

bool TakeStore::readTake (std::unique_ptr<juce::InputStream> stream, std::vector<float>& samples, double& rate)
{
    const auto available = stream->getTotalLength();
    if (! chunkSizesFit (*stream))
        return false;
    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return false;

    const juce::int64 length = reader->lengthInSamples;
    if (! (reader->sampleRate > 0.0) || reader->numChannels > kMaxTakeChannels
        || length < 0 || length > kMaxTakeSamples)
        return false;

    // A header may claim more audio than the file holds (a truncated file):
    // read what is there rather than allocate for what is not.
    const int bytesPerFrame = juce::jmax (1, (int) reader->numChannels * (int) reader->bitsPerSample / 8);
    const auto n = juce::jlimit ((juce::int64) 0, length, available / bytesPerFrame);

    // Straight into the take, a piece at a time: an hour's take is read
    // without a second copy of it.
    samples.assign ((size_t) n, 0.0f);
    constexpr int kPiece = 1 << 20;
    for (juce::int64 done = 0; done < n;)
    {
        const auto run = (int) juce::jmin ((juce::int64) kPiece, n - done);
        float* dest[] = { samples.data() + done };
        reader->read (dest, 1, done, run);
        done += run;
    }
    rate = reader->sampleRate;
    return true;
}

WriteFailure TakeStore::write (const juce::File& file, const std::vector<float>& samples, double rate)
{
    const auto folder = file.getParentDirectory();
    if (! folder.createDirectory() || ! folder.isDirectory())
        return WriteFailure::folder;

    juce::TemporaryFile temp (file, juce::TemporaryFile::useHiddenFile);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile(), 32768);
        if (! stream->openedOk())
            return WriteFailure::create;

        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, juce::AudioChannelSet::mono(), 32, {}, 0));
        if (writer == nullptr)
            return WriteFailure::incomplete;
        stream.release();

        constexpr size_t kPiece = 1 << 20;
        for (size_t done = 0; done < samples.size(); done += kPiece)
        {
            const float* channels[] = { samples.data() + done };
            if (! writer->writeFromFloatArrays (channels, 1, (int) std::min (kPiece, samples.size() - done)))
                return WriteFailure::incomplete;
        }
    }

    const juce::int64 expectedBytes = (juce::int64) samples.size() * 4;
    if (temp.getFile().getSize() < expectedBytes)
        return WriteFailure::incomplete;

    return temp.overwriteTargetFileWithTemporary() ? WriteFailure::none : WriteFailure::replace;
}

} // namespace tavlo
