// Pool threads, one take per call.

#include "Exporter.h"

#include "AlignTool.h"

#include <sndfile.h>

#include <array>
#include <cmath>
#include <cstring>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace studio
{
namespace
{
namespace fs = std::filesystem;

// Writes one aligned take to disk, marks a WAV with its place on the timeline, and writes its time
// map when asked. exportTake drives the rest: it settles format, folder and name clashes before
// the first byte is written, then writes the audio, then has the finished file rewritten with the
// time reference, then the map. Rewrites and text go to a temporary sibling that is renamed over
// the target, so a reader sees the old file or the new one. Failures travel back as text, with an
// empty string for success.
bool sameFile (const fs::path& a, const fs::path& b)
{
    std::error_code ignored;
    // Resolves links and dots even where the last parts of a path don't exist yet, as with an
    // export target not written so far.
    if (fs::weakly_canonical (a, ignored) == fs::weakly_canonical (b, ignored))
        return true;
    // Different paths can still lead to one file, for instance through hard links; equal device
    // and inode numbers reveal that.
    struct stat sa {}, sb {};
    return ::stat (a.c_str(), &sa) == 0 && ::stat (b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev
           && sa.st_ino == sb.st_ino;
}

// Assembles the value by shifts, so the host's byte order doesn't matter: 5A 02 00 00 gives 0x25A,
// which is 602. Each byte is widened first because a shift by 24 could overflow a plain int.
std::uint32_t le32 (const unsigned char* p)
{
    return (std::uint32_t) p[0] | ((std::uint32_t) p[1] << 8) | ((std::uint32_t) p[2] << 16) | ((std::uint32_t) p[3] << 24);
}

void put32 (unsigned char* p, std::uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        p[i] = (unsigned char) (v >> (8 * i));
}

std::string writeText (const fs::path& file, const std::string& text)
{
    auto temp = file;
    // The temporary file stays in the target's folder so that the rename doesn't cross file
    // systems; the process id keeps two running processes apart.
    temp.replace_filename ("." + file.filename().string() + ".part-" + std::to_string (::getpid()));
    {
        std::ofstream out (temp, std::ios::binary | std::ios::trunc);
        out << text;
        // Closing flushes the buffer, so a full disk may show up only here; the stream is tested
        // after it.
        out.close();
        if (! out)
        {
            std::error_code ignored;
            fs::remove (temp, ignored);
            return "the disk refused it";
        }
    }
    std::error_code error;
    fs::rename (temp, file, error);
    return error ? error.message() : std::string();
}

} // namespace

// Copies the file chunk by chunk and slips the extension in ahead of the samples. A file that
// isn't plain RIFF, or that already has the chunk, counts as success and stays as it was.
std::string addTimeReference (const fs::path& file, std::uint64_t timeReference)
{
    std::ifstream in (file, std::ios::binary);
    std::array<unsigned char, 12> riff {};
    if (! in.read ((char*) riff.data(), 12))
        return "cannot read it back";
    if (std::memcmp (riff.data(), "RIFF", 4) != 0 || std::memcmp (riff.data() + 8, "WAVE", 4) != 0)
        return {};   // not a plain RIFF WAV (AIFF, FLAC, RF64): nothing to add

    // bext version 1 without coding history: 602 bytes, the time reference at 338.
    std::array<unsigned char, 8 + 602> bext {};
    std::memcpy (bext.data(), "bext", 4);
    put32 (bext.data() + 4, 602);
    // The 64-bit sample count is split, low word first. One hour at 48000 Hz is 172800000 samples
    // and leaves the high word zero.
    put32 (bext.data() + 8 + 338, (std::uint32_t) (timeReference & 0xffffffffu));
    put32 (bext.data() + 8 + 342, (std::uint32_t) (timeReference >> 32));
    bext[8 + 346] = 1;

    auto temp = file;
    temp.replace_filename ("." + file.filename().string() + ".bext-" + std::to_string (::getpid()));
    std::ofstream out (temp, std::ios::binary | std::ios::trunc);
    const auto riffSize = le32 (riff.data() + 4);
    // The RIFF size is a 32-bit field that has to grow by the 610 added bytes; summing in 64 bits
    // keeps the test itself from wrapping.
    if ((std::uint64_t) riffSize + bext.size() > 0xffffffffull)
        return "the file is too large for a time reference";
    put32 (riff.data() + 4, riffSize + (std::uint32_t) bext.size());
    out.write ((const char*) riff.data(), 12);

    // Every chunk before the samples as it was, the extension, then the rest.
    std::vector<char> buffer (1 << 20);
    bool inserted = false;
    std::array<unsigned char, 8> header {};
    while (in.read ((char*) header.data(), 8))
    {
        const bool data = std::memcmp (header.data(), "data", 4) == 0;
        if (std::memcmp (header.data(), "bext", 4) == 0)
        {
            in.close();
            out.close();
            std::error_code ignored;
            fs::remove (temp, ignored);
            return {};   // it has one already
        }
        if (data && ! inserted)
        {
            out.write ((const char*) bext.data(), (std::streamsize) bext.size());
            inserted = true;
        }
        out.write ((const char*) header.data(), 8);
        // Chunks are padded to an even length that their size field doesn't count: a size of 5
        // occupies 6 bytes. Without the rounding the next header would be read one byte early.
        std::uint64_t left = le32 (header.data() + 4);
        left += left & 1u;
        // Also ends when the input runs out, so a size field larger than the rest of the file
        // can't loop forever; gcount limits each write to what was really read.
        while (left > 0 && in)
        {
            const auto n = (std::streamsize) std::min<std::uint64_t> (left, buffer.size());
            in.read (buffer.data(), n);
            out.write (buffer.data(), in.gcount());
            left -= (std::uint64_t) in.gcount();
        }
    }
    out.close();
    if (! out || ! inserted)
    {
        std::error_code ignored;
        fs::remove (temp, ignored);
        return inserted ? "the disk refused it" : "its samples were not found";
    }
    std::error_code error;
    fs::rename (temp, file, error);
    return error ? error.message() : std::string();
}

// Zero is a valid reference, the start of the timeline, so callers have to test for a negative
// result rather than for zero.
std::int64_t readTimeReference (const fs::path& file)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (file.c_str(), SFM_READ, &info);
    if (f == nullptr)
        return -1;
    SF_BROADCAST_INFO bext {};
    std::int64_t at = -1;
    if (sf_command (f, SFC_GET_BROADCAST_INFO, &bext, sizeof bext) == SF_TRUE)
        at = (std::int64_t) (((std::uint64_t) bext.time_reference_high << 32) | bext.time_reference_low);
    sf_close (f);
    return at;
}

// Takes the first error it meets and returns. A path is filled in only after its file is complete,
// so a failed map still leaves the audio path set beside the error.
ExportedTake exportTake (const LaneAudio& take, const AlignedLane& aligned, double guideStartSeconds,
                         const ExportSettings& settings, const std::vector<fs::path>& inputs)
{
    ExportedTake result;
    const auto name = take.file.stem().string();
    const auto shown = "\u201c" + shownName (take.file) + "\u201d";
    if (! aligned.ok())
    {
        result.error = aligned.error;
        return result;
    }
    align::OutputFormat chosen;
    if (auto e = align::chooseOutputFormat (take.audio.format, take.file.extension().string(), settings.container,
                                            settings.depth, chosen);
        ! e.empty())
    {
        result.error = "Can't export " + shown + ": " + e + ".";
        return result;
    }
    std::error_code error;
    fs::create_directories (settings.folder, error);
    // Whether the folder exists now decides; the error from creating it only adds detail to the
    // message.
    if (! fs::is_directory (settings.folder))
    {
        result.error = "Can't make the export folder \u201c" + settings.folder.string() + "\u201d"
                       + (error ? ": " + error.message() : std::string()) + ".";
        return result;
    }
    const auto audioOut = settings.folder / (name + chosen.extension);
    const auto mapOut = settings.folder / (name + ".csv");
    // Every target is checked against every open file before anything is written. The CSV name
    // counts only when maps are wanted, so an open file of that name doesn't block an audio-only
    // export.
    for (const auto& input : inputs)
        for (const auto& target : { audioOut, mapOut })
            if ((target == audioOut || settings.maps) && sameFile (target, input))
            {
                result.error = "Not exported: " + shown + " would be written over \u201c" + shownName (input)
                               + "\u201d, one of the files you opened. Choose another export folder.";
                return result;
            }

    const double rate = take.rate();
    if (auto e = align::writeAudio (audioOut, aligned.channels, rate, chosen.format); ! e.empty())
    {
        result.error = "Can't write \u201c" + audioOut.string() + "\u201d: " + e + ".";
        return result;
    }
    // A start of 1.5 s at 48000 Hz becomes 72000 samples. The field is unsigned, so a negative
    // start is clamped to 0 instead of wrapping to a huge position.
    const auto start = std::llround (aligned.settings.startSeconds * rate);
    if (auto e = addTimeReference (audioOut, (std::uint64_t) std::max<long long> (0, start)); ! e.empty())
    {
        result.error = "Wrote \u201c" + audioOut.string() + "\u201d but could not mark its place in time: " + e + ".";
        return result;
    }
    result.audio = audioOut;

    if (settings.maps)
    {
        align::TakeResult r;
        r.sampleRate = rate;
        r.samples = (std::int64_t) take.audio.frames();
        r.startSeconds = aligned.settings.startSeconds;
        r.hop = aligned.hop;
        r.timeMap = aligned.timeMap;
        if (auto e = writeText (mapOut, align::mapCsv (r, guideStartSeconds)); ! e.empty())
        {
            result.error = "Can't write the time map \u201c" + mapOut.string() + "\u201d: " + e + ".";
            return result;
        }
        result.map = mapOut;
    }
    return result;
}

} // namespace studio
