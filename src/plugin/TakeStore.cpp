#include "plugin/TakeStore.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>

#include <fcntl.h>
#include <unistd.h>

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
// capture ends where a RIFF file is full), so only RIFF is accepted. The
// positions of chunks the reader must not see are noted in `hidden`.
bool chunkSizesFit (juce::InputStream& stream, std::vector<juce::int64>& hidden)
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
        // end of text that is not valid UTF-8. Recorders and editors add such
        // chunks to files that are otherwise good takes, and a take needs
        // none of it: the reader is shown them as padding.
        if (std::memcmp (id, "iXML", 4) == 0 || std::memcmp (id, "axml", 4) == 0)
            hidden.push_back (pos);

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

// The take's bytes with the identifiers of some chunks read as "JUNK", which
// every WAV reader skips.
class ChunkHidingStream : public juce::InputStream
{
public:
    ChunkHidingStream (std::unique_ptr<juce::InputStream> s, std::vector<juce::int64> ids)
        : source (std::move (s)), hidden (std::move (ids)) {}

    juce::int64 getTotalLength() override { return source->getTotalLength(); }
    bool isExhausted() override { return source->isExhausted(); }
    juce::int64 getPosition() override { return source->getPosition(); }
    bool setPosition (juce::int64 pos) override { return source->setPosition (pos); }

    int read (void* dest, int n) override
    {
        const auto from = source->getPosition();
        const int got = source->read (dest, n);
        for (const auto at : hidden)
            for (int k = 0; k < 4; ++k)
                if (at + k >= from && at + k < from + got)
                    static_cast<char*> (dest)[at + k - from] = "JUNK"[k];
        return got;
    }

private:
    std::unique_ptr<juce::InputStream> source;
    std::vector<juce::int64> hidden;
};

bool isCaptureNumber (const juce::String& text)
{
    return text.isNotEmpty() && text.length() <= 9 && text.containsOnly ("0123456789");
}

const char* const kCaptureMark = ".capture-";
} // namespace

juce::File TakeStore::defaultRoot()
{
    return juce::File::getSpecialLocation (juce::File::userMusicDirectory)
        .getChildFile ("ORVIK Tavlo")
        .getChildFile ("Takes");
}

bool TakeStore::isTakeFileName (const juce::String& name, const juce::String& uuid)
{
    if (uuid.isEmpty() || uuid.containsAnyOf ("/\\.") || ! name.startsWith (uuid) || ! name.endsWith (".wav"))
        return false;
    const auto middle = name.substring (uuid.length(), name.length() - 4);
    return middle.isEmpty() || (middle[0] == '-' && isCaptureNumber (middle.substring (1)));
}

juce::File TakeStore::recordedFile (const juce::String& name, const juce::String& uuid) const
{
    return isTakeFileName (name, uuid) ? root.getChildFile (name) : fileFor (uuid);
}

juce::File TakeStore::install (const juce::File& finished, const juce::String& uuid) const
{
    if (! finished.existsAsFile() || ! root.createDirectory())
        return {};

    // The next number after every take file of this identity in the folder,
    // so that a copy of a project (same identity, its own later takes) never
    // lands on a file that the original names.
    int next = 1;
    for (const auto& f : root.findChildFiles (juce::File::findFiles, false, uuid + "-*.wav"))
    {
        const auto name = f.getFileName();
        if (isTakeFileName (name, uuid))
            next = std::max (next, name.substring (uuid.length() + 1, name.length() - 4).getIntValue() + 1);
    }

    // The name is claimed by creating it exclusively (another process may
    // choose the same number), and only then is the finished file renamed
    // over the empty one it claimed.
    for (int attempt = 0; attempt < 1000; ++attempt, ++next)
    {
        const auto target = root.getChildFile (uuid + "-" + juce::String (next) + ".wav");
        const int fd = ::open (target.getFullPathName().toRawUTF8(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0644);
        if (fd < 0)
        {
            if (errno == EEXIST)
                continue;
            return {};
        }
        ::close (fd);
        if (::rename (finished.getFullPathName().toRawUTF8(), target.getFullPathName().toRawUTF8()) == 0)
            return target;
        target.deleteFile();
        return {};
    }
    return {};
}

juce::File TakeStore::newCaptureFile (const juce::String& uuid) const
{
    juce::Random random;   // instances may arm from more than one thread
    return root.getChildFile ("." + uuid + kCaptureMark + juce::String::toHexString (random.nextInt64()) + ".wav");
}

juce::Array<juce::File> TakeStore::capturesOf (const juce::String& uuid) const
{
    auto found = root.findChildFiles (juce::File::findFiles, false, "." + uuid + kCaptureMark + "*.wav");
    std::sort (found.begin(), found.end(), [] (const juce::File& a, const juce::File& b)
    {
        return a.getLastModificationTime() > b.getLastModificationTime();
    });
    return found;
}

std::vector<TakeStore::Listed> TakeStore::list() const
{
    std::vector<Listed> all;
    auto files = root.findChildFiles (juce::File::findFiles | juce::File::ignoreHiddenFiles, false, "*.wav");
    files.addArray (root.findChildFiles (juce::File::findFiles, false, ".*" + juce::String (kCaptureMark) + "*.wav"));
    for (const auto& f : files)
    {
        const auto name = f.getFileName();
        Listed l;
        l.file = f;
        l.capture = name.startsWithChar ('.') && name.contains (kCaptureMark);
        l.uuid = l.capture ? name.substring (1, name.indexOf (kCaptureMark))
                           : name.upToFirstOccurrenceOf ("-", false, false).upToFirstOccurrenceOf (".", false, false);
        const bool identity = l.uuid.length() == 32 && l.uuid.containsOnly ("0123456789abcdef");
        if (! identity || (! l.capture && ! isTakeFileName (name, l.uuid)))
            continue;   // not ours
        l.bytes = f.getSize();
        l.modified = f.getLastModificationTime();
        all.push_back (l);
    }
    std::sort (all.begin(), all.end(), [] (const Listed& a, const Listed& b)
    {
        return a.modified != b.modified ? a.modified < b.modified : a.file.getFileName() < b.file.getFileName();
    });
    return all;
}

bool TakeStore::read (const juce::File& file, std::vector<float>& samples, double& rate, std::int64_t* nonFinite)
{
    if (file.getFullPathName().isEmpty() || ! file.existsAsFile())
        return false;

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return false;

    return readTake (std::move (stream), samples, rate, nonFinite);
}

bool TakeStore::readTake (std::unique_ptr<juce::InputStream> stream, std::vector<float>& samples, double& rate,
                          std::int64_t* nonFinite)
{
    const auto available = stream->getTotalLength();
    std::vector<juce::int64> hidden;
    if (! chunkSizesFit (*stream, hidden))
        return false;
    if (! hidden.empty())
        stream = std::make_unique<ChunkHidingStream> (std::move (stream), std::move (hidden));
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

    // A sample that is not a number would spread through the analysis and
    // every rendering made from it: it is read as silence, and counted.
    std::int64_t bad = 0;
    for (auto& x : samples)
        if (! std::isfinite (x))
        {
            x = 0.0f;
            ++bad;
        }
    if (nonFinite != nullptr)
        *nonFinite = bad;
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

WriteFailure TakeStore::writeNew (const juce::String& uuid, const std::vector<float>& samples, double rate, juce::File& written) const
{
    written = juce::File();
    // The pass's threads write at once: each with a generator of its own.
    juce::Random random;
    const auto scratch = root.getChildFile ("." + uuid + ".writing-" + juce::String::toHexString (random.nextInt64()) + ".wav");
    const auto failure = write (scratch, samples, rate);
    if (failure != WriteFailure::none)
    {
        scratch.deleteFile();
        return failure;
    }
    written = install (scratch, uuid);
    if (written == juce::File())
    {
        scratch.deleteFile();
        return WriteFailure::replace;
    }
    return WriteFailure::none;
}

} // namespace tavlo
