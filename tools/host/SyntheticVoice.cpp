/*
 * Synthesises sung phrases in two stages. phrase() lays syllables out in time from one seeded
 * stream, and render() turns that list into samples, adding a noise floor, consonant bursts and
 * syllable bodies into one buffer. sing() chains the two. The phrase seed and the performance's
 * noise seed drive separate generators, so the same syllables can be rendered again with other
 * timing, pitch or noise. The remaining functions make random offsets, plain noise and a
 * time-warped copy of a signal.
 */
#include "SyntheticVoice.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>

namespace synthetic
{
namespace
{
constexpr double pi = 3.14159265358979323846;

// Bright noise, the stuff of an "s" or a "t": white less a smoothed copy of
// itself. The white comes from the performance's one noise stream, so a
// different noise seed is a different breath on the same phrase.
class Hiss
{
public:
    explicit Hiss (unsigned seed) : rng (seed) {}

    float white() { return dist (rng); }

    // Clears only the filter, so a burst does not inherit the previous one's tail; the random
    // stream runs on.
    void restart() { lowpass = 0.0f; }

    float bright()
    {
        const float w = white();
        // The smoothed copy moves a fifth of the way to each new sample, so the first output after
        // a restart is 0.8 of the white value.
        lowpass += 0.2f * (w - lowpass);
        return w - lowpass;
    }

private:
    std::mt19937 rng;
    std::uniform_real_distribution<float> dist { -1.0f, 1.0f };
    float lowpass = 0.0f;
};
} // namespace

std::vector<Syllable> phrase (double seconds, unsigned seed, const Style& style)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> unit (0.0, 1.0);
    const auto draw = [&] (const Range& r) { return r.low + r.width * unit (rng); };

    // Every draw comes from one stream in a fixed order, and the voiced-only
    // draws are skipped for an unvoiced syllable: changing one option must
    // not reshuffle phrases that never use it.
    std::vector<Syllable> out;
    double t = style.lead;
    while (true)
    {
        Syllable s {};
        const bool voiced = unit (rng) < 1.0 - style.unvoiced;
        s.onset = t;
        s.duration = draw (voiced ? style.voicedLength : style.unvoicedLength);
        // A syllable that would run into the tail is dropped whole, not shortened. With 2 s and a
        // 0.1 s tail, one ending at 1.92 s ends the phrase. Getting here relies on t growing, so
        // length plus gap must be above zero.
        if (s.onset + s.duration > seconds - style.tail)
            break;
        if (voiced)
        {
            // A draw of 0.5 over six notes picks index 3; the min keeps the index in the list
            // should the product round up to its size.
            if (style.notes.empty())
                s.f0Start = draw (style.pitch);
            else
                s.f0Start = style.notes[std::min (style.notes.size() - 1,
                                                  static_cast<std::size_t> (unit (rng) * static_cast<double> (style.notes.size())))];
            s.f0End = s.f0Start * draw (style.glide);
        }
        // A range of zero width still uses up a draw, so narrowing a range leaves the later draws
        // in place.
        s.tiltStart = draw (style.tilt);
        s.tiltEnd = draw (style.tilt);
        s.level = static_cast<float> (draw (style.level));
        s.consonant = voiced && style.consonants > 0.0 && unit (rng) < style.consonants;
        out.push_back (s);
        t = s.onset + s.duration + style.gap.low + style.gap.width * unit (rng);
    }
    return out;
}

std::vector<float> render (const std::vector<Syllable>& syllables, const Performance& p, double seconds, double rate)
{
    const auto length = static_cast<std::size_t> (seconds * rate);
    // Positions are signed because an early shift or a leading consonant can put them before
    // sample 0.
    const auto inside = [length] (std::int64_t at) { return at >= 0 && at < static_cast<std::int64_t> (length); };

    std::vector<float> out (length, 0.0f);
    Hiss hiss (p.noiseSeed);
    // The floor takes one draw per output sample before any syllable, even at level zero, so
    // changing its level leaves the bursts unchanged.
    for (auto& v : out)
        v = p.noiseFloor * hiss.white();

    for (std::size_t k = 0; k < syllables.size(); ++k)
    {
        const Syllable& s = syllables[k];
        const double onset = s.onset + (k < p.shifts.size() ? p.shifts[k] : 0.0);
        const double duration = k < p.stretches.size() ? s.duration * (1.0 + p.stretches[k]) : s.duration;
        const auto first = static_cast<std::int64_t> (onset * rate);
        const auto count = static_cast<std::int64_t> (duration * rate);

        if (s.consonant)
        {
            // The burst ends where the body starts: 0.035 s at 48 kHz fills roughly the 1680
            // samples before the onset.
            const auto burst = static_cast<std::int64_t> (p.consonantLength * rate);
            hiss.restart();
            for (std::int64_t i = 0; i < burst; ++i)
            {
                const std::int64_t at = first - burst + i;
                if (! inside (at))
                    continue;
                const double env = std::sin (pi * static_cast<double> (i) / static_cast<double> (burst));
                out[static_cast<std::size_t> (at)] += static_cast<float> (s.level * p.consonantLevel * env * hiss.bright());
            }
        }

        double phase = 0.0;
        hiss.restart();
        for (std::int64_t i = 0; i < count; ++i)
        {
            const std::int64_t at = first + i;
            // Skipped samples advance neither the phase nor the noise stream, while pos and the
            // envelope still follow i. A syllable cut at the front therefore enters partway
            // through its envelope, with its phase starting from zero.
            if (! inside (at))
                continue;
            const double pos = static_cast<double> (i) / static_cast<double> (count);
            const double attack = std::min (1.0, i / (p.attack * rate));
            // Counts down to the end, so the last sample is one step above silence. In a syllable
            // shorter than both ramps together they overlap and the peak stays lower.
            const double release = std::min (1.0, (count - i) / (p.release * rate));
            const double env = attack * release * (0.8 + 0.2 * std::sin (6.0 * pos));

            double v = 0.0;
            if (s.f0Start > 0.0)
            {
                double f0 = (s.f0Start + (s.f0End - s.f0Start) * pos) * p.pitchRatio;
                if (p.vibrato > 0.0)
                {
                    // Comes in over the first quarter second, as a held note's does.
                    const double time = static_cast<double> (i) / rate;
                    f0 *= 1.0 + p.vibrato * std::sin (2.0 * pi * p.vibratoRate * time) * std::min (1.0, time / 0.25);
                }
                const double tilt = (s.tiltStart + (s.tiltEnd - s.tiltStart) * pos) / p.brightness;
                // Accumulated per sample because glide and vibrato keep changing f0; the harmonics
                // use multiples of this one phase and stay locked together.
                phase += 2.0 * pi * f0 / rate;
                // Stops below the Nyquist limit so that partials don't alias: at 48 kHz the bound
                // is 21600 Hz, so an f0 of 2000 Hz gets 10 harmonics.
                for (int h = 1; h <= 12 && h * f0 < rate * 0.45; ++h)
                {
                    double partial = std::sin (h * phase) / std::pow (h, tilt);
                    if (p.formant > 0.0)
                    {
                        // A partial one width away from the centre is halved: with formant 900 and
                        // width 600, that is 300 or 1500 Hz.
                        const double off = (h * f0 - p.formant) / p.formantWidth;
                        partial /= 1.0 + off * off;
                    }
                    v += partial;
                }
                v *= 0.5;
            }
            else
            {
                v = hiss.bright();
            }
            // Added, not assigned, so syllables that shifts or stretches push together overlap and
            // sum; nothing limits the result.
            out[static_cast<std::size_t> (at)] += static_cast<float> (s.level * env * v);
        }
    }
    return out;
}

std::vector<float> sing (double rate, double seconds, unsigned seed, const Style& style, const Performance& performance)
{
    return render (phrase (seconds, seed, style), performance, seconds, rate);
}

// Calls with the same seed give the same pattern at different scales, so shifts and stretches need
// different seeds to vary independently. `most` must not be negative.
std::vector<double> jitter (std::size_t count, double most, unsigned seed)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<double> dist (-most, most);
    std::vector<double> out (count);
    for (auto& v : out)
        v = dist (rng);
    return out;
}

std::vector<float> noise (std::size_t count, unsigned seed, float amplitude)
{
    std::mt19937 rng (seed);
    std::uniform_real_distribution<float> dist (-amplitude, amplitude);
    std::vector<float> out (count);
    for (auto& v : out)
        v = dist (rng);
    return out;
}

std::vector<float> shiftTiming (const std::vector<float>& x, double rate, double shiftMs)
{
    std::vector<float> y (x.size(), 0.0f);
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // Same formula as offline::shiftTiming. With shiftMs 40 at t = 2.25 s the sine is -1, so
        // the output reads 40 ms ahead and the sound lands early.
        const double delay = shiftMs * 0.001 * std::sin (2.0 * pi * t / 3.0) * std::min (1.0, t);
        const double src = static_cast<double> (i) - delay * rate;
        const auto i0 = static_cast<long> (std::floor (src));
        const double frac = src - static_cast<double> (i0);
        if (i0 >= 0 && i0 + 1 < static_cast<long> (x.size()))
            y[i] = static_cast<float> (x[static_cast<std::size_t> (i0)] * (1.0 - frac) + x[static_cast<std::size_t> (i0) + 1] * frac);
    }
    return y;
}

} // namespace synthetic
