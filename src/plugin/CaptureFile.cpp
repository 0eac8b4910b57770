/*
 * Streams a capture into a mono float WAV through libsndfile while a separate descriptor holds an
 * flock on it. create() locks the file, writes the header and reopens it read-write; write() then
 * lands anywhere on the timeline, padding or overwriting, and updateHeader() records the length so
 * far. `length` and `position` mirror the open file and go back to zero on close(), which also
 * drops the lock, so takeLock() has to come first when the lock is to outlive the handle. repair()
 * and timelineStart() work on a path alone and share none of that state.
 */
#include "plugin/CaptureFile.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace tavlo
{
namespace
{
// Longer silence goes out in pieces of this size: 40000 frames become 16384, 16384 and 7232.
constexpr std::int64_t kZeroRun = 16384;
const float zeros[kZeroRun] = {};

std::uint32_t readLE32 (const unsigned char* b)
{
    return (std::uint32_t) b[0] | ((std::uint32_t) b[1] << 8) | ((std::uint32_t) b[2] << 16) | ((std::uint32_t) b[3] << 24);
}

// The seek also meets the C rule that a stream open for update be repositioned between a read and
// a write, which repair() depends on.
bool writeLE32 (std::FILE* f, long at, std::uint32_t v)
{
    const unsigned char b[4] = { (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24) };
    return std::fseek (f, at, SEEK_SET) == 0 && std::fwrite (b, 1, 4, f) == 4;
}
} // namespace

bool FileLock::tryLock (const juce::File& file, bool create)
{
    release();
    // O_EXCL refuses a name that exists already. O_CLOEXEC keeps the descriptor out of programs
    // this process starts, where an inherited copy would hold the lock after release().
    const int flags = O_RDWR | O_CLOEXEC | (create ? O_CREAT | O_EXCL : 0);
    const int f = ::open (file.getFullPathName().toRawUTF8(), flags, 0644);
    if (f < 0)
        return false;
    // flock ties the lock to this one opening of the file, so a second open is refused even within
    // the same process.
    if (::flock (f, LOCK_EX | LOCK_NB) != 0)
    {
        ::close (f);
        return false;
    }
    fd = f;
    return true;
}

void FileLock::release()
{
    if (fd >= 0)
        ::close (fd);   // lets go of the lock with it
    fd = -1;
}

WriteFailure CaptureFile::create (const juce::File& file, double rate, std::int64_t timelineStart)
{
    // Leaves `handle` null, which the check after the reopen below takes as the sign of failure.
    close();
    const auto folder = file.getParentDirectory();
    if (! folder.createDirectory() || ! folder.isDirectory())
        return WriteFailure::folder;

    // An existing file of that name would make the exclusive open in tryLock() fail.
    file.deleteFile();
    // Locked from the moment it exists, so that recovery in another process
    // never takes it for a crash's leftover.
    if (! lock.tryLock (file, true))
        return WriteFailure::create;

    SF_INFO info {};
    info.samplerate = juce::jmax (1, (int) std::lround (rate));
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;

    // The header is written once for writing alone: opened read-write from
    // the start, libsndfile writes its PEAK chunk before it can be told not
    // to, and a take carries no peak it would have to keep true.
    const auto path = file.getFullPathName().toRawUTF8();
    bool ok = false;
    // Opening for writing truncates the same file in place, so the lock taken above still covers
    // it.
    if (auto* fresh = sf_open (path, SFM_WRITE, &info))
    {
        sf_command (fresh, SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
        SF_BROADCAST_INFO bext {};
        // The 64-bit position is split over two 32-bit fields: 5000000000 is stored as low
        // 705032704 and high 1.
        bext.time_reference_low = (std::uint32_t) ((std::uint64_t) timelineStart & 0xffffffffu);
        bext.time_reference_high = (std::uint32_t) ((std::uint64_t) timelineStart >> 32);
        std::strncpy (bext.originator, "ORVIK Tavlo", sizeof (bext.originator) - 1);
        ok = sf_command (fresh, SFC_SET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE;
        sf_command (fresh, SFC_UPDATE_HEADER_NOW, nullptr, 0);
        ok = ok && sf_error (fresh) == SF_ERR_NO_ERROR;
        // sf_close stands first so that the handle is closed even when an earlier step failed.
        ok = sf_close (fresh) == 0 && ok;
    }

    // Read-write, so the writer can go back: a jump back or a loop overwrites.
    SF_INFO existing {};
    if (ok)
        handle = sf_open (path, SFM_RDWR, &existing);
    if (handle == nullptr)
    {
        file.deleteFile();
        lock.release();
        return WriteFailure::create;
    }
    length = 0;
    position = 0;
    return WriteFailure::none;
}

bool CaptureFile::seekTo (std::int64_t at)
{
    if (at == position)
        return true;
    // SFM_WRITE moves the write pointer of the read-write handle. A failed seek leaves `position`
    // unchanged.
    if (sf_seek (handle, (sf_count_t) at, SEEK_SET | SFM_WRITE) != (sf_count_t) at)
        return false;
    position = at;
    return true;
}

// With 100 frames in the file, 20 samples at 150 first add 50 zeros and then bring the length to
// 170. Another 20 at 100 overwrite those zeros, and the length stays 170.
bool CaptureFile::write (std::int64_t at, const float* samples, std::int64_t n)
{
    if (handle == nullptr || at < 0 || n < 0)
        return false;

    // Past the end: zeros first, so the file never has a hole in its data.
    if (at > length)
    {
        if (! seekTo (length))
            return false;
        while (length < at)
        {
            const auto run = std::min (kZeroRun, at - length);
            if (sf_write_float (handle, zeros, (sf_count_t) run) != (sf_count_t) run)
                return false;
            length += run;
            position = length;
        }
    }

    if (! seekTo (at))
        return false;
    std::int64_t done = 0;
    while (done < n)
    {
        const auto run = samples != nullptr ? n - done : std::min (kZeroRun, n - done);
        const float* from = samples != nullptr ? samples + done : zeros;
        const auto wrote = (std::int64_t) sf_write_float (handle, from, (sf_count_t) run);
        // Counted before the check, so the frames of a short write are still part of the length.
        position += wrote;
        length = std::max (length, position);
        if (wrote != run)
            return false;
        done += run;
    }
    return true;
}

bool CaptureFile::updateHeader()
{
    if (handle == nullptr)
        return false;
    sf_command (handle, SFC_UPDATE_HEADER_NOW, nullptr, 0);
    return sf_error (handle) == SF_ERR_NO_ERROR;
}

void CaptureFile::close()
{
    if (handle != nullptr)
        sf_close (handle);
    handle = nullptr;
    // Released after sf_close, so whatever libsndfile writes while closing is still under the
    // lock.
    lock.release();
    length = 0;
    position = 0;
}

//==============================================================================
juce::File CaptureFile::newFileFor (const juce::File& folder, const juce::String& uuid)
{
    return TakeStore (folder).newCaptureFile (uuid);
}

juce::Array<juce::File> CaptureFile::leftoversOf (const juce::File& folder, const juce::String& uuid)
{
    return TakeStore (folder).capturesOf (uuid);
}

bool CaptureFile::repair (const juce::File& file)
{
    std::FILE* f = std::fopen (file.getFullPathName().toRawUTF8(), "r+b");
    if (f == nullptr)
        return false;
    struct Closer { std::FILE* f; ~Closer() { std::fclose (f); } } closer { f };

    std::fseek (f, 0, SEEK_END);
    const long total = std::ftell (f);
    unsigned char head[12];
    std::fseek (f, 0, SEEK_SET);
    if (total < 12 || std::fread (head, 1, 12, f) != 12 || std::memcmp (head, "RIFF", 4) != 0 || std::memcmp (head + 8, "WAVE", 4) != 0)
        return false;

    // The first chunk follows the 12 bytes of RIFF tag, size and WAVE tag.
    long pos = 12, factAt = -1;
    while (pos + 8 <= total)
    {
        unsigned char chunk[8];
        std::fseek (f, pos, SEEK_SET);
        if (std::fread (chunk, 1, 8, f) != 8)
            return false;
        const auto size = (long) readLE32 (chunk + 4);
        if (std::memcmp (chunk, "fact", 4) == 0)
            factAt = pos + 8;
        if (std::memcmp (chunk, "data", 4) == 0)
        {
            const long start = pos + 8;
            // The stored data size is ignored and the file's length decides. With data starting at
            // 88 in a file of 1091 bytes, 250 whole frames remain, `end` is 1088 and the last 3
            // bytes are cut.
            const long frames = (total - start) / 4;
            const long end = start + frames * 4;
            // A sample torn by the kill is not a sample.
            if (end != total && ::truncate (file.getFullPathName().toRawUTF8(), (off_t) end) != 0)
                return false;
            // The RIFF size leaves out its own 8-byte chunk header, hence `end - 8`.
            bool ok = writeLE32 (f, pos + 4, (std::uint32_t) (frames * 4)) && writeLE32 (f, 4, (std::uint32_t) (end - 8));
            // The fact chunk holds a frame count, not bytes. It is found only when it precedes the
            // data chunk, where the walk ends.
            if (factAt >= 0)
                ok = ok && writeLE32 (f, factAt, (std::uint32_t) frames);
            return ok && std::fflush (f) == 0;
        }
        // Chunks are padded to an even length: one of 5 bytes takes 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    return false;
}

bool CaptureFile::timelineStart (const juce::File& file, std::int64_t& start)
{
    SF_INFO info {};
    SNDFILE* f = sf_open (file.getFullPathName().toRawUTF8(), SFM_READ, &info);
    if (f == nullptr)
        return false;
    SF_BROADCAST_INFO bext {};
    const bool ok = sf_command (f, SFC_GET_BROADCAST_INFO, &bext, sizeof (bext)) == SF_TRUE;
    sf_close (f);
    if (! ok)
        return false;
    // Joins the two halves that create() split. A value with the top bit set comes out negative
    // and is reported as false, although `start` has been overwritten by then.
    start = (std::int64_t) (((std::uint64_t) bext.time_reference_high << 32) | bext.time_reference_low);
    return start >= 0;
}

} // namespace tavlo
