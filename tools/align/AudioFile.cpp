#include "AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <memory>
#include <system_error>
#include <unistd.h>

namespace align
{
namespace
{
namespace fs = std::filesystem;

constexpr sf_count_t kChunkFrames = 1 << 15;

struct Closer
{
    void operator() (SNDFILE* f) const noexcept { sf_close (f); }
};
using Handle = std::unique_ptr<SNDFILE, Closer>;

// libsndfile's error codes in the tool's own words; its own texts carry
// prefixes ("System error : ") and name its internals.
std::string reason (SNDFILE* f, int savedErrno = 0)
{
    switch (sf_error (f))
    {
        case SF_ERR_NO_ERROR: return "it could not be read";
        case SF_ERR_UNRECOGNISED_FORMAT: return "not a sound file tavlo-align knows";
        case SF_ERR_SYSTEM: return systemReason (savedErrno);
        case SF_ERR_MALFORMED_FILE: return "its header is damaged or incomplete";
        case SF_ERR_UNSUPPORTED_ENCODING: return "its samples are in an encoding tavlo-align cannot read";
        default: return "its header is damaged or incomplete";   // the format readers' own codes
    }
}

// Plainer words where the file is simply not there, not a file, or empty.
std::string openFailure (const fs::path& file, int savedErrno)
{
    std::error_code error;
    if (! fs::exists (file, error))
        return "no such file";
    if (fs::is_directory (file, error))
        return "it is a folder";
    if (fs::is_regular_file (file, error) && fs::file_size (file, error) == 0 && ! error)
        return "the file is empty";
    return reason (nullptr, savedErrno);
}

// Whether the header promised more audio than the file holds. libsndfile
// reads what there is and notes the difference in its log: "data : 96000
// (should be 49956)" (WAV, RF64, W64), "SSND : ..." (AIFF). A writer that
// streams to a pipe cannot know the length and puts a placeholder near 2 or
// 4 GB there (sox 0x7ffff000, others 0xffffffff): that is no promise.
bool cutShort (SNDFILE* f, const SF_INFO& info, sf_count_t framesRead)
{
    if ((info.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC)
        return info.frames > framesRead;
    std::string log (1 << 14, '\0');
    sf_command (f, SFC_GET_LOG_INFO, log.data(), (int) log.size());
    for (const char* chunk : { "data : ", "SSND : " })
        for (std::size_t at = 0; (at = log.find (chunk, at)) != std::string::npos; ++at)
        {
            long long promised = 0, held = 0;
            constexpr long long kStreamedLength = 0x7fff0000;
            if (std::sscanf (log.c_str() + at + 7, "%lld (should be %lld)", &promised, &held) == 2 && promised > held
                && promised < kStreamedLength)
                return true;
        }
    return false;
}

// libsndfile pads an odd number of 8-bit sample bytes in an AIFF's SSND
// chunk and counts the pad byte as audio (COMM's frames and SSND's size), so
// an 8-bit mono take would come back one sample longer. The chunk sizes are set back
// to the audio itself; the pad byte stays, as AIFF asks.
std::string trimAiffPad (const fs::path& file, std::size_t frames, std::size_t bytesPerFrame)
{
    const auto audioBytes = frames * bytesPerFrame;
    if (audioBytes % 2 == 0)
        return {};
    std::FILE* f = std::fopen (file.c_str(), "r+b");
    if (f == nullptr)
        return systemReason (errno);
    auto be32 = [] (const unsigned char* b) { return (std::uint32_t) b[0] << 24 | (std::uint32_t) b[1] << 16 | (std::uint32_t) b[2] << 8 | b[3]; };
    auto put32 = [f] (long at, std::uint32_t v) {
        const unsigned char b[4] = { (unsigned char) (v >> 24), (unsigned char) (v >> 16), (unsigned char) (v >> 8), (unsigned char) v };
        return std::fseek (f, at, SEEK_SET) == 0 && std::fwrite (b, 1, 4, f) == 4;
    };
    bool ok = true;
    long at = 12;   // after FORM, its size and AIFF
    unsigned char head[8];
    while (ok && std::fseek (f, at, SEEK_SET) == 0 && std::fread (head, 1, 8, f) == 8)
    {
        const auto size = be32 (head + 4);
        if (std::memcmp (head, "COMM", 4) == 0)
            ok = put32 (at + 10, (std::uint32_t) frames);
        else if (std::memcmp (head, "SSND", 4) == 0)
            ok = put32 (at + 4, (std::uint32_t) (8 + audioBytes));
        at += 8 + (long) size + (long) (size & 1);
    }
    ok = std::fclose (f) == 0 && ok;
    return ok ? std::string() : std::string ("the file could not be completed");
}

bool wavLike (int major)
{
    return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64;
}

// Every sample depth an output can be asked for, by its name on the command
// line, and the subtype that holds it; 8 bits has two (unsigned in WAV-like
// files, signed elsewhere), and integer depths their bits.
struct Depth
{
    const char* name;
    int subtype;
    int bits;   // 0 for floating point
};
constexpr Depth kDepths[] = { { "8", SF_FORMAT_PCM_S8, 8 },      { "8", SF_FORMAT_PCM_U8, 8 },
                              { "16", SF_FORMAT_PCM_16, 16 },    { "24", SF_FORMAT_PCM_24, 24 },
                              { "32", SF_FORMAT_PCM_32, 32 },    { "float", SF_FORMAT_FLOAT, 0 },
                              { "double", SF_FORMAT_DOUBLE, 0 } };

const Depth* depthEntry (int subtype)
{
    for (const auto& d : kDepths)
        if (d.subtype == subtype)
            return &d;
    return nullptr;
}

// Bits of an integer subtype, 0 for anything else.
int integerBits (int subtype)
{
    const auto* d = depthEntry (subtype);
    return d != nullptr ? d->bits : 0;
}

bool isLossy (int major)
{
    return major == SF_FORMAT_OGG || major == SF_FORMAT_MPEG;
}

int majorFor (const std::string& container)
{
    if (container == "wav") return SF_FORMAT_WAV;
    if (container == "aiff") return SF_FORMAT_AIFF;
    if (container == "flac") return SF_FORMAT_FLAC;
    return 0;
}

std::string canonicalExtension (int major)
{
    switch (major)
    {
        case SF_FORMAT_AIFF: return ".aiff";
        case SF_FORMAT_FLAC: return ".flac";
        case SF_FORMAT_W64: return ".w64";
        case SF_FORMAT_CAF: return ".caf";
        default: return ".wav";
    }
}

// The subtype `major` stores a depth in: 8-bit WAV is unsigned, elsewhere signed.
int subtypeFor (int major, const std::string& depth)
{
    if (depth == "8")
        return major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX || major == SF_FORMAT_RF64 || major == SF_FORMAT_W64
                   ? SF_FORMAT_PCM_U8 : SF_FORMAT_PCM_S8;
    for (const auto& d : kDepths)
        if (depth == d.name)
            return d.subtype;
    return 0;
}

std::string depthOf (int subtype)
{
    const auto* d = depthEntry (subtype);
    return d != nullptr ? d->name : "";
}

bool writable (int format, int channels = 1)
{
    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = channels;
    info.format = format;
    return sf_format_check (&info) != 0;
}

// Opens `file` for reading with a header fit to read by, or says why not.
std::string openForReading (const fs::path& file, Handle& f, SF_INFO& info)
{
    info = {};
    errno = 0;
    f.reset (sf_open (file.c_str(), SFM_READ, &info));
    if (f == nullptr)
        return openFailure (file, errno);
    if (info.samplerate <= 0 || info.channels <= 0)
        return "no usable sample rate or channel count in its header";
    return {};
}
} // namespace

std::string probeAudio (const fs::path& file, int& format, double& sampleRate, int& channels)
{
    SF_INFO info;
    Handle f;
    if (auto why = openForReading (file, f, info); ! why.empty())
        return why;
    format = info.format;
    sampleRate = info.samplerate;
    channels = info.channels;
    return {};
}

NonFinite findNonFinite (const AudioData& audio)
{
    NonFinite found;
    for (std::size_t c = 0; c < audio.channels.size(); ++c)
    {
        const auto& x = audio.channels[c];
        for (std::size_t i = 0; i < x.size(); ++i)
            if (! std::isfinite (x[i]))
            {
                if (found.count == 0 || (std::int64_t) i < found.firstFrame)
                {
                    found.firstFrame = (std::int64_t) i;
                    found.firstChannel = (int) c + 1;
                }
                ++found.count;
            }
    }
    return found;
}

void zeroNonFinite (AudioData& audio)
{
    for (auto& x : audio.channels)
        for (auto& v : x)
            if (! std::isfinite (v))
                v = 0.0f;
}

std::string describeNonFinite (const std::string& file, const NonFinite& found, double sampleRate)
{
    char where[96];
    std::snprintf (where, sizeof (where), "%.6f s (frame %lld, channel %d)",
                   sampleRate > 0.0 ? (double) found.firstFrame / sampleRate : 0.0, (long long) found.firstFrame,
                   found.firstChannel);
    return file + " holds " + std::to_string (found.count) + (found.count == 1 ? " sample that is" : " samples that are")
           + " not a number (NaN or infinite), the first at " + where;
}

std::string readAudio (const fs::path& file, AudioData& audio)
{
    SF_INFO info;
    Handle f;
    if (auto why = openForReading (file, f, info); ! why.empty())
        return why;

    const auto numChannels = (std::size_t) info.channels;
    audio.channels.assign (numChannels, {});
    audio.sampleRate = info.samplerate;
    audio.format = info.format;
    // Headers of compressed streams may only estimate their length: read to the end.
    if (info.frames > 0 && info.frames < ((sf_count_t) 1 << 34) / (sf_count_t) numChannels)
        for (auto& c : audio.channels)
            c.reserve ((std::size_t) info.frames);

    std::vector<float> chunk ((std::size_t) kChunkFrames * numChannels);
    for (;;)
    {
        const sf_count_t got = sf_readf_float (f.get(), chunk.data(), kChunkFrames);
        if (got <= 0)
            break;
        for (std::size_t c = 0; c < numChannels; ++c)
        {
            auto& dest = audio.channels[c];
            const std::size_t before = dest.size();
            dest.resize (before + (std::size_t) got);
            for (sf_count_t i = 0; i < got; ++i)
                dest[before + (std::size_t) i] = chunk[(std::size_t) i * numChannels + c];
        }
    }
    if (sf_error (f.get()) != SF_ERR_NO_ERROR)
        return reason (f.get(), errno);
    if (audio.frames() == 0)
        return "it holds no audio, only a header";
    if (cutShort (f.get(), info, (sf_count_t) audio.frames()))
        audio.warning = "the file is cut short (its header promises more audio than it holds): aligned as far as it goes";
    SF_BROADCAST_INFO bext {};
    if (sf_command (f.get(), SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE)
        audio.timeReference = (std::int64_t) ((std::uint64_t) bext.time_reference_high << 32 | bext.time_reference_low);
    return {};
}

std::int64_t readTimeReference (const fs::path& file)
{
    SF_INFO info;
    Handle f;
    if (! openForReading (file, f, info).empty())
        return -1;
    SF_BROADCAST_INFO bext {};
    if (sf_command (f.get(), SFC_GET_BROADCAST_INFO, &bext, sizeof bext) != SF_TRUE)
        return -1;
    return (std::int64_t) ((std::uint64_t) bext.time_reference_high << 32 | bext.time_reference_low);
}

std::string systemReason (int error)
{
    switch (error)
    {
        case EACCES:
        case EPERM: return "no permission to write there";
        case EROFS: return "the disk is read-only";
        case ENOSPC:
        case EDQUOT: return "the disk is full";
        case 0: return "it could not be written";
        default: break;
    }
    auto text = std::generic_category().message (error);
    if (! text.empty())
        text[0] = (char) std::tolower ((unsigned char) text[0]);
    return text;
}

std::string writeAudio (const fs::path& file, const std::vector<std::vector<float>>& channels, double sampleRate, int format,
                        std::int64_t timeReference)
{
    if (channels.empty())
        return "nothing to write";
    const auto numChannels = channels.size();
    const auto frames = channels[0].size();

    SF_INFO info {};
    info.samplerate = (int) std::lround (sampleRate);
    info.channels = (int) numChannels;
    info.format = format;
    if (! sf_format_check (&info))
        return "libsndfile cannot write this format with " + std::to_string (numChannels) + " channels";

    // A temporary name in the same folder, so the rename that publishes it
    // never crosses file systems and never leaves half a file under the real name.
    auto temp = file;
    temp.replace_filename ("." + file.filename().string() + ".part-" + std::to_string (::getpid()));
    errno = 0;
    Handle f (sf_open (temp.c_str(), SFM_WRITE, &info));
    if (f == nullptr)
        return reason (nullptr, errno);
    sf_command (f.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk of a float file carries the time it was written: without
    // it, the same take aligned twice gives the same bytes.
    sf_command (f.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
    // The take's place on the timeline, so that a DAW puts the file where the take was.
    if (wavLike (format & SF_FORMAT_TYPEMASK) && timeReference >= 0)
    {
        SF_BROADCAST_INFO bext {};
        std::snprintf (bext.originator, sizeof bext.originator, "%s", "ORVIK Tavlo");
        bext.time_reference_low = (std::uint32_t) ((std::uint64_t) timeReference & 0xffffffffu);
        bext.time_reference_high = (std::uint32_t) ((std::uint64_t) timeReference >> 32);
        sf_command (f.get(), SFC_SET_BROADCAST_INFO, &bext, sizeof bext);
    }

    auto fail = [&] (std::string why) {
        f.reset();
        std::error_code ignored;
        fs::remove (temp, ignored);
        return why;
    };

    const int bits = integerBits (format & SF_FORMAT_SUBMASK);
    std::vector<float> floats;
    std::vector<int> ints;
    for (std::size_t at = 0; at < frames; at += (std::size_t) kChunkFrames)
    {
        const auto n = std::min (frames - at, (std::size_t) kChunkFrames);
        sf_count_t written = 0;
        if (bits > 0)
        {
            // Rounded at the file's own depth (libsndfile would truncate), then
            // handed over left-aligned in 32 bits, as libsndfile expects ints.
            const double scale = std::ldexp (1.0, bits - 1);
            const double top = scale - 1.0;
            ints.resize (n * numChannels);
            for (std::size_t c = 0; c < numChannels; ++c)
                for (std::size_t i = 0; i < n; ++i)
                {
                    double q = std::nearbyint ((double) channels[c][at + i] * scale);
                    q = q != q ? 0.0 : std::min (std::max (q, -scale), top);
                    ints[i * numChannels + c] = (int) ((std::int64_t) q * ((std::int64_t) 1 << (32 - bits)));
                }
            written = sf_writef_int (f.get(), ints.data(), (sf_count_t) n);
        }
        else
        {
            floats.resize (n * numChannels);
            for (std::size_t c = 0; c < numChannels; ++c)
                for (std::size_t i = 0; i < n; ++i)
                    floats[i * numChannels + c] = channels[c][at + i];
            written = sf_writef_float (f.get(), floats.data(), (sf_count_t) n);
        }
        if (written != (sf_count_t) n)
            return fail (reason (f.get(), errno));
    }

    if (sf_close (f.release()) != 0)
        return fail ("the file could not be completed");
    const int subtype = format & SF_FORMAT_SUBMASK;
    if ((format & SF_FORMAT_TYPEMASK) == SF_FORMAT_AIFF && (subtype == SF_FORMAT_PCM_S8 || subtype == SF_FORMAT_PCM_U8))
        if (auto e = trimAiffPad (temp, frames, numChannels); ! e.empty())
            return fail (e);
    std::error_code error;
    fs::rename (temp, file, error);
    if (error)
        return fail (error.message());
    return {};
}

std::vector<float> monoMix (const std::vector<std::vector<float>>& channels)
{
    if (channels.empty())
        return {};
    if (channels.size() == 1)
        return channels[0];
    std::vector<float> mix (channels[0].size());
    if (channels.size() == 2)
    {
        for (std::size_t i = 0; i < mix.size(); ++i)
            mix[i] = 0.5f * (channels[0][i] + channels[1][i]);
        return mix;
    }
    const float share = 1.0f / (float) channels.size();
    for (std::size_t i = 0; i < mix.size(); ++i)
    {
        float sum = 0.0f;
        for (const auto& c : channels)
            sum += c[i];
        mix[i] = sum * share;
    }
    return mix;
}

std::vector<float> guideMix (const std::vector<std::vector<float>>& channels)
{
    if (channels.size() < 2)
        return monoMix (channels);
    const auto dot = [] (const std::vector<float>& a, const std::vector<float>& b)
    {
        double sum = 0.0;
        for (std::size_t i = 0; i < std::min (a.size(), b.size()); ++i)
            sum += (double) a[i] * (double) b[i];
        return sum;
    };
    std::size_t loudest = 0;
    double most = -1.0;
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (const double e = dot (channels[c], channels[c]); e > most)
        {
            most = e;
            loudest = c;
        }
    std::vector<float> sign (channels.size(), 1.0f);
    bool turned = false;
    for (std::size_t c = 0; c < channels.size(); ++c)
        if (c != loudest && dot (channels[c], channels[loudest]) < 0.0)
        {
            sign[c] = -1.0f;
            turned = true;
        }
    if (! turned)
        return monoMix (channels);
    std::vector<float> mix (channels[0].size());
    const float share = channels.size() == 2 ? 0.5f : 1.0f / (float) channels.size();
    for (std::size_t i = 0; i < mix.size(); ++i)
    {
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels.size(); ++c)
            sum += sign[c] * channels[c][i];
        mix[i] = sum * share;
    }
    return mix;
}

std::string chooseOutputFormat (int takeFormat, const std::string& takeExtension, const std::string& container,
                                const std::string& depth, OutputFormat& out)
{
    const int takeMajor = takeFormat & SF_FORMAT_TYPEMASK;
    const int takeSubtype = takeFormat & SF_FORMAT_SUBMASK;
    const bool keepContainer = container.empty() || majorFor (container) == takeMajor;

    int major = keepContainer ? takeMajor : majorFor (container);
    if (major == 0)
        return "--format is wav, aiff or flac, not '" + container + "'";

    if (container.empty() && isLossy (takeMajor))
    {
        // Encoding a lossy take again would lose more: a lossless float file instead.
        major = SF_FORMAT_WAV;
        if (depth.empty())
        {
            out = { SF_FORMAT_WAV | SF_FORMAT_FLOAT, ".wav" };
            return {};
        }
    }

    int subtype = 0;
    if (! depth.empty())
    {
        subtype = subtypeFor (major, depth);
        if (subtype == 0 || ! writable (major | subtype))
            return "a " + canonicalExtension (major).substr (1) + " file cannot hold '" + depth + "' samples"
                   + (major == SF_FORMAT_FLAC ? " (FLAC holds 8, 16 or 24 bits)" : "");
    }
    else if (major == takeMajor && writable (takeFormat))
    {
        subtype = takeSubtype;
    }
    else
    {
        // Another container: the take's depth if it holds it, else the nearest it does.
        const auto own = depthOf (takeSubtype);
        subtype = own.empty() ? 0 : subtypeFor (major, own);
        if (subtype == 0 || ! writable (major | subtype))
            subtype = major == SF_FORMAT_FLAC ? SF_FORMAT_PCM_24 : SF_FORMAT_FLOAT;
    }

    out.format = major | subtype;
    const bool ownExtension = major == takeMajor && ! takeExtension.empty();
    out.extension = ownExtension ? takeExtension : canonicalExtension (major);
    return {};
}

} // namespace align
