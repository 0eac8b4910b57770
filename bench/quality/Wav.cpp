/*
 * Reads and writes RIFF/WAVE files byte by byte where the header is concerned. readWav() loads the
 * whole file, walks its chunks to find the format and the sample data, checks the format and only
 * then decodes. writeWav() emits a fixed 44-byte header followed by the samples in one block. Both
 * go through the small helpers for little-endian header fields.
 */
#include "Wav.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace tq
{
namespace
{
// The top byte is widened before its shift because p[3] << 24 in int would reach the sign bit.
std::uint32_t u32 (const unsigned char* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | ((std::uint32_t) p[3] << 24); }
std::uint16_t u16 (const unsigned char* p) { return (std::uint16_t) (p[0] | (p[1] << 8)); }

void put32 (std::ofstream& o, std::uint32_t v)
{
    const unsigned char b[4] = { (unsigned char) v, (unsigned char) (v >> 8), (unsigned char) (v >> 16), (unsigned char) (v >> 24) };
    o.write (reinterpret_cast<const char*> (b), 4);
}
void put16 (std::ofstream& o, std::uint16_t v)
{
    const unsigned char b[2] = { (unsigned char) v, (unsigned char) (v >> 8) };
    o.write (reinterpret_cast<const char*> (b), 2);
}
} // namespace

// On failure samples is left alone, but rate may already hold the value from a fmt chunk.
bool readWav (const std::string& path, std::vector<float>& samples, double& rate, std::string* error)
{
    const auto fail = [&] (const char* why)
    {
        if (error != nullptr)
            *error = path + ": " + why;
        return false;
    };
    std::ifstream in (path, std::ios::binary);
    if (! in)
        return fail ("cannot open");
    std::vector<unsigned char> data ((std::istreambuf_iterator<char> (in)), std::istreambuf_iterator<char>());
    if (data.size() < 12 || std::memcmp (data.data(), "RIFF", 4) != 0 || std::memcmp (data.data() + 8, "WAVE", 4) != 0)
        return fail ("not a WAV file");

    int format = 0, channels = 0, bits = 0;
    const unsigned char* body = nullptr;
    std::size_t bodySize = 0;
    for (std::size_t pos = 12; pos + 8 <= data.size();)
    {
        const std::size_t size = u32 (&data[pos + 4]);
        const unsigned char* chunk = &data[pos + 8];
        // A chunk may claim more bytes than the file holds, so reads are limited to what is really
        // there.
        const std::size_t available = std::min (size, data.size() - pos - 8);
        if (std::memcmp (&data[pos], "fmt ", 4) == 0 && available >= 16)
        {
            format = u16 (chunk);
            channels = u16 (chunk + 2);
            rate = u32 (chunk + 4);
            bits = u16 (chunk + 14);
            if (format == 0xFFFE && available >= 26)
                format = u16 (chunk + 24);  // the sub-format's leading code
        }
        else if (std::memcmp (&data[pos], "data", 4) == 0)
        {
            body = chunk;
            // sox leaves the size at its maximum when it cannot seek back
            bodySize = available;
        }
        // Chunks are padded to even length: a size of 5 moves on by 8 + 5 + 1 = 14.
        pos += 8 + size + (size & 1);
    }
    if (body == nullptr || channels < 1 || rate <= 0.0)
        return fail ("no format or data");
    if (! ((format == 1 && (bits == 16 || bits == 24 || bits == 32)) || (format == 3 && (bits == 32 || bits == 64))))
        return fail ("unsupported sample format");

    const std::size_t bytes = (std::size_t) bits / 8;
    // The checks above rule out a zero divisor. A partial last frame is dropped: 10 bytes of
    // 16-bit stereo give 2 frames.
    const std::size_t frames = bodySize / (bytes * (std::size_t) channels);
    samples.assign (frames, 0.0f);
    for (std::size_t f = 0; f < frames; ++f)
    {
        double sum = 0.0;
        for (int c = 0; c < channels; ++c)
        {
            const unsigned char* p = body + (f * (std::size_t) channels + (std::size_t) c) * bytes;
            // Integer samples are divided by 2 to the power bits - 1. For 24 bits the bytes go to
            // the top of a 32-bit word and the shift back down carries the sign: 00 00 80 becomes
            // -8388608, so -1.0.
            double v = 0.0;
            if (format == 3 && bits == 32)
            {
                float x;
                std::memcpy (&x, p, 4);
                v = x;
            }
            else if (format == 3)
            {
                double x;
                std::memcpy (&x, p, 8);
                v = x;
            }
            else if (bits == 16)
                v = (std::int16_t) u16 (p) / 32768.0;
            else if (bits == 24)
                v = (double) ((std::int32_t) ((std::uint32_t) p[0] << 8 | (std::uint32_t) p[1] << 16 | (std::uint32_t) p[2] << 24) >> 8) / 8388608.0;
            else
                v = (std::int32_t) u32 (p) / 2147483648.0;
            sum += v;
        }
        samples[f] = static_cast<float> (sum / channels);
    }
    return true;
}

bool writeWav (const std::string& path, const std::vector<float>& samples, double rate)
{
    std::ofstream o (path, std::ios::binary);
    if (! o)
        return false;
    const auto dataBytes = static_cast<std::uint32_t> (samples.size() * 4);
    o.write ("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 for WAVE, 24 for the fmt chunk and 8 for
    // the data header make 36.
    put32 (o, 36 + dataBytes);
    o.write ("WAVEfmt ", 8);
    put32 (o, 16);
    // Format 3 is IEEE float; one channel of 32 bits makes the block 4 bytes and the byte rate 4
    // times the sample rate.
    put16 (o, 3);
    put16 (o, 1);
    put32 (o, static_cast<std::uint32_t> (rate));
    put32 (o, static_cast<std::uint32_t> (rate) * 4);
    put16 (o, 4);
    put16 (o, 32);
    o.write ("data", 4);
    put32 (o, dataBytes);
    o.write (reinterpret_cast<const char*> (samples.data()), (std::streamsize) dataBytes);
    return static_cast<bool> (o);
}

} // namespace tq
