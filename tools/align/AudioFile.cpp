#include "AudioFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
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

std::string reason (SNDFILE* f);

// libsndfile's words for a file it cannot open, or plainer ones where the
// file is simply not there.
std::string openFailure (const fs::path& file)
{
    std::error_code error;
    if (! fs::exists (file, error))
        return "no such file";
    if (fs::is_directory (file, error))
        return "it is a folder";
    return reason (nullptr);
}

std::string reason (SNDFILE* f)
{
    std::string text = sf_strerror (f);
    while (! text.empty() && (text.back() == '.' || text.back() == ' ' || text.back() == '\n'))
        text.pop_back();
    return text;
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
    f.reset (sf_open (file.c_str(), SFM_READ, &info));
    if (f == nullptr)
        return openFailure (file);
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
        return reason (f.get());
    if (audio.frames() == 0)
        return "it holds no audio";
    return {};
}

std::string writeAudio (const fs::path& file, const std::vector<std::vector<float>>& channels, double sampleRate, int format)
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
    Handle f (sf_open (temp.c_str(), SFM_WRITE, &info));
    if (f == nullptr)
        return reason (nullptr);
    sf_command (f.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
    // The PEAK chunk of a float file carries the time it was written: without
    // it, the same take aligned twice gives the same bytes.
    sf_command (f.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);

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
            return fail (reason (f.get()));
    }

    if (sf_close (f.release()) != 0)
        return fail ("the file could not be completed");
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
