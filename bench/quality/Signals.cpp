/*
 * Generates and degrades the test audio, and supplies the FFT and level measures that go with it.
 * The effects change a signal in place and set their strength against the level of the sounding
 * voice, not of the whole signal. The choir is made in two steps: a score drawn from one seed,
 * then singers drawn from another who perform it. Edges and audio both rebuild the score, so they
 * agree only when given the same length and score seed. Random choices come from seeded generators
 * in a fixed order, so adding or moving a draw changes everything drawn after it.
 */
#include "Signals.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace tq
{
namespace
{
constexpr double kPi = 3.14159265358979323846;

// The slope is zero at both ends, so ramps join without a corner, and the clamp lets callers pass
// times before or after the ramp.
double raisedCosine (double x)  // 0 at x <= 0, 1 at x >= 1
{
    x = std::clamp (x, 0.0, 1.0);
    return 0.5 - 0.5 * std::cos (kPi * x);
}
} // namespace

// Box-Muller transform. The lower limit on u1 keeps log (0) out. The two draws are separate
// statements so that their order is fixed.
double Rng::gaussian()
{
    const double u1 = std::max (uniform(), 1e-300);
    const double u2 = uniform();
    return std::sqrt (-2.0 * std::log (u1)) * std::cos (2.0 * kPi * u2);
}

// Mixes the purpose into the seed byte by byte, so one seed yields a separate stream for each use.
// The arithmetic relies on unsigned wraparound, and the cast makes the result the same whether
// char is signed or not. Renaming a purpose changes the audio made from it.
std::uint64_t deriveSeed (std::uint64_t seed, const char* purpose)
{
    std::uint64_t h = 1469598103934665603ull ^ (seed * 0x9E3779B97F4A7C15ull);
    for (const char* c = purpose; *c != 0; ++c)
        h = (h ^ static_cast<unsigned char> (*c)) * 1099511628211ull;
    return h;
}

int nextPowerOfTwo (int n)
{
    int p = 1;
    while (p < n)
        p *= 2;
    return p;
}

// In-place radix-2 transform; n must be a power of two. The inverse only flips the sign of the
// angle and does not divide by n, so forward then inverse returns n times the input.
void fft (std::complex<double>* data, int n, bool inverse)
{
    // Puts the data in bit-reversed order, with j counting from the top bit down: for n = 8, index
    // 1 swaps with 4 and 3 with 6. Testing i < j swaps each pair once instead of swapping it back.
    for (int i = 1, j = 0; i < n; ++i)
    {
        int bit = n >> 1;
        for (; (j & bit) != 0; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap (data[i], data[j]);
    }
    for (int len = 2; len <= n; len <<= 1)
    {
        const double angle = (inverse ? 2.0 : -2.0) * kPi / len;
        const std::complex<double> step (std::cos (angle), std::sin (angle));
        for (int i = 0; i < n; i += len)
        {
            std::complex<double> w (1.0, 0.0);
            for (int k = 0; k < len / 2; ++k)
            {
                const auto a = data[i + k];
                const auto b = data[i + k + len / 2] * w;
                data[i + k] = a + b;
                data[i + k + len / 2] = a - b;
                w *= step;
            }
        }
    }
}

std::vector<float> pinkNoise (std::size_t n, std::uint64_t seed)
{
    // Kellet's filter bank over white noise; a warm-up lets the slow
    // stages settle so the start is as pink as the rest.
    Rng rng (seed);
    double b[7] = {};
    std::vector<float> out (n);
    const std::size_t warmUp = 20000;
    for (std::size_t i = 0; i < n + warmUp; ++i)
    {
        const double w = rng.gaussian();
        b[0] = 0.99886 * b[0] + w * 0.0555179;
        b[1] = 0.99332 * b[1] + w * 0.0750759;
        b[2] = 0.96900 * b[2] + w * 0.1538520;
        b[3] = 0.86650 * b[3] + w * 0.3104856;
        b[4] = 0.55000 * b[4] + w * 0.5329522;
        b[5] = -0.7616 * b[5] - w * 0.0168980;
        // b[6] is read before it is renewed, so it adds the previous sample's white noise.
        const double pink = b[0] + b[1] + b[2] + b[3] + b[4] + b[5] + b[6] + w * 0.5362;
        b[6] = w * 0.115926;
        if (i >= warmUp)
            out[i - warmUp] = static_cast<float> (pink);
    }
    // Scaled to an rms of 1, so a caller can multiply by the level it wants. Empty output has an
    // rms of 0 and is left alone.
    const double r = rms (out.data(), out.size());
    if (r > 0.0)
        for (auto& v : out)
            v = static_cast<float> (v / r);
    return out;
}

double rms (const float* x, std::size_t n)
{
    if (n == 0)
        return 0.0;
    double e = 0.0;
    for (std::size_t i = 0; i < n; ++i)
        e += static_cast<double> (x[i]) * x[i];
    return std::sqrt (e / static_cast<double> (n));
}

// Level of the voice while it sounds: the mean power of the 20 ms frames within belowPeakDb of the
// loudest one, so long pauses do not lower it. A last partial frame is ignored, and a signal
// shorter than one frame gives 0.
double activeRms (const std::vector<float>& x, double rate, double belowPeakDb)
{
    const auto frame = static_cast<std::size_t> (std::max (1.0, std::round (rate * 0.02)));
    std::vector<double> energy;
    for (std::size_t s = 0; s + frame <= x.size(); s += frame)
    {
        const double r = rms (x.data() + s, frame);
        energy.push_back (r * r);
    }
    if (energy.empty())
        return 0.0;
    const double peak = *std::max_element (energy.begin(), energy.end());
    const double floor = peak * std::pow (10.0, -belowPeakDb / 10.0);
    double sum = 0.0;
    int count = 0;
    // In pure silence the floor is 0 too, and the second test keeps such frames from being
    // counted.
    for (double e : energy)
        if (e >= floor && e > 0.0)
        {
            sum += e;
            ++count;
        }
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

void addNoise (std::vector<float>& x, double rate, double snrDb, std::uint64_t seed)
{
    // A voice with an active rms of 0.1 and an snrDb of 20 gets noise at 0.01. Here an snrDb of 0
    // means noise as loud as the voice, so a caller that wants none must not call this.
    const double level = activeRms (x, rate) * std::pow (10.0, -snrDb / 20.0);
    const auto noise = pinkNoise (x.size(), seed);
    for (std::size_t i = 0; i < x.size(); ++i)
        x[i] += static_cast<float> (level * noise[i]);
}

// The voice only shows where the pauses are and how loud a breath should be; the breaths are added
// to x. Both must share one timeline.
void addBreaths (std::vector<float>& x, const std::vector<float>& voice, double rate, double belowDb,
                 std::uint64_t seed)
{
    Rng rng (seed);
    const auto block = static_cast<std::size_t> (std::max (1.0, std::round (rate * 0.01)));
    const std::size_t blocks = std::min (x.size(), voice.size()) / block;
    std::vector<double> level (blocks);
    for (std::size_t b = 0; b < blocks; ++b)
        level[b] = rms (voice.data() + b * block, block);
    if (blocks == 0)
        return;
    // A 10 ms block counts as a pause when it is more than 45 dB below the loudest, a factor of
    // about 0.0056. For a silent voice the limit is 0, no block lies under it and nothing is
    // added.
    const double quiet = *std::max_element (level.begin(), level.end()) * std::pow (10.0, -45.0 / 20.0);
    const double target = activeRms (voice, rate) * std::pow (10.0, -belowDb / 20.0);

    // A breath fills most of a pause of a quarter second or more, and ends
    // a little before the voice comes back, as a singer's does.
    std::size_t b = 0;
    while (b < blocks)
    {
        if (level[b] >= quiet)
        {
            ++b;
            continue;
        }
        const std::size_t from = b;
        while (b < blocks && level[b] < quiet)
            ++b;
        // A pause that runs to the end has no returning voice to breathe before, and 25 blocks are
        // the quarter second. Silence before the first word does count as a pause.
        if (b >= blocks || b - from < 25)
            continue;
        const double pause = static_cast<double> (b - from) * static_cast<double> (block) / rate;
        // A 0.5 s pause gives a breath of 0.24 to 0.30 s; from 0.75 s upwards the cap of 0.45 s
        // applies.
        const double seconds = std::min (0.45, 0.6 * pause) * rng.uniform (0.8, 1.0);
        const auto end = static_cast<std::int64_t> (b * block) - static_cast<std::int64_t> (rng.uniform (0.04, 0.09) * rate);
        const auto length = static_cast<std::int64_t> (seconds * rate);
        const std::int64_t start = end - length;
        // The breath must start inside its pause, which also keeps the writes below within x.
        if (start <= static_cast<std::int64_t> (from * block) || length < 8)
            continue;

        // Air through the mouth: noise through a resonance somewhere in the
        // upper formants, swelling and fading.
        const double centre = rng.uniform (1200.0, 2400.0), q = 0.8;
        // A band-pass biquad normalised by a0. Its b1 is zero, so the previous input x1 has no
        // term in the sum.
        const double w0 = 2.0 * kPi * centre / rate, alpha = std::sin (w0) / (2.0 * q);
        const double a0 = 1.0 + alpha;
        const double b0 = alpha / a0, b2 = -alpha / a0, a1 = -2.0 * std::cos (w0) / a0, a2 = (1.0 - alpha) / a0;
        std::vector<double> burst (static_cast<std::size_t> (length));
        double x1 = 0.0, x2 = 0.0, y1 = 0.0, y2 = 0.0, sum = 0.0;
        for (std::int64_t i = 0; i < length; ++i)
        {
            const double in = rng.gaussian();
            const double out = b0 * in + b2 * x2 - a1 * y1 - a2 * y2;
            x2 = x1, x1 = in, y2 = y1, y1 = out;
            // Swells over the first 40 % of the breath and fades over the rest.
            const double u = static_cast<double> (i) / static_cast<double> (length);
            const double envelope = u < 0.4 ? raisedCosine (u / 0.4) : 1.0 - raisedCosine ((u - 0.4) / 0.6);
            burst[static_cast<std::size_t> (i)] = out * envelope;
            sum += burst[static_cast<std::size_t> (i)] * burst[static_cast<std::size_t> (i)];
        }
        // Measured after filtering and shaping, so the breath's rms over its whole length meets
        // the target whatever resonance was drawn.
        const double scale = sum > 0.0 ? target / std::sqrt (sum / static_cast<double> (length)) : 0.0;
        for (std::int64_t i = 0; i < length; ++i)
            x[static_cast<std::size_t> (start + i)] += static_cast<float> (scale * burst[static_cast<std::size_t> (i)]);
    }
}

void applyGainRamps (std::vector<float>& x, double rate, double rangeDb, std::uint64_t seed)
{
    Rng rng (seed);
    std::vector<double> knotTimes { 0.0 };
    std::vector<double> knotDb { rng.uniform (-rangeDb, rangeDb) };
    const double seconds = static_cast<double> (x.size()) / rate;
    // Runs until a knot lies at or past the end, so each sample has a knot on both sides.
    while (knotTimes.back() < seconds)
    {
        knotTimes.push_back (knotTimes.back() + rng.uniform (1.2, 2.8));
        knotDb.push_back (rng.uniform (-rangeDb, rangeDb));
    }
    std::size_t k = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
    {
        const double t = static_cast<double> (i) / rate;
        // Time only moves forward, so k never needs to go back; the bound keeps k + 1 a valid
        // knot.
        while (k + 2 < knotTimes.size() && knotTimes[k + 1] <= t)
            ++k;
        const double f = (t - knotTimes[k]) / (knotTimes[k + 1] - knotTimes[k]);
        // Interpolated in decibels: halfway between knots of -3 and +3 dB the gain is 0 dB, a
        // factor of 1.
        const double db = knotDb[k] + (knotDb[k + 1] - knotDb[k]) * raisedCosine (f);
        x[i] = static_cast<float> (x[i] * std::pow (10.0, db / 20.0));
    }
}

//==============================================================================
namespace
{
constexpr int kParts = 4;
constexpr int kSingersPerPart = 2;
constexpr int kSingers = kParts * kSingersPerPart;

// A chord lasts until the next one starts or the phrase ends. With rearticulate set, the singers
// dip in level around its start instead of only gliding into it.
struct Chord
{
    double start = 0.0;
    std::array<int, kParts> notes {};  // MIDI, bass to soprano
    bool rearticulate = false;
};

// The release follows the end, so the phrase sounds until end + release. The spread moves a
// singer's entry only, not the chord changes or the ending.
struct Phrase
{
    double start = 0.0;
    double end = 0.0;
    std::vector<Chord> chords;
    std::array<double, kSingers> spread {};  // each singer's onset against the phrase start
    double attack = 0.2;
    double release = 0.25;
};

std::vector<Phrase> makeScore (double seconds, std::uint64_t seed)
{
    Rng rng (seed);
    // Diatonic triads of C major as root and quality; a random walk over them.
    const int roots[] = { 0, 9, 5, 7, 4, 2 };
    const bool minor[] = { false, true, false, false, true, true };
    // MIDI notes the parts are drawn towards, bass to soprano, so that the random walk does not
    // carry them out of range.
    const int centres[kParts] = { 45, 55, 62, 69 };
    std::array<int, kParts> previous { 45, 55, 62, 69 };

    std::vector<Phrase> score;
    double t = rng.uniform (0.35, 0.6);
    // Phrases start only with more than 2.2 s left and chords with more than 1.2 s, which gives
    // each phrase at least one chord. A length of 2.55 s or less yields an empty score.
    while (t < seconds - 2.2)
    {
        Phrase p;
        p.start = t;
        p.attack = rng.uniform (0.14, 0.26);
        p.release = rng.uniform (0.18, 0.32);
        for (auto& s : p.spread)
            s = rng.uniform (-0.015, 0.015);
        const int count = 3 + (rng.chance (0.5) ? 1 : 0);
        double c = t;
        for (int i = 0; i < count && c < seconds - 1.2; ++i)
        {
            Chord chord;
            chord.start = c;
            // The chance is drawn only for i > 0, so the first chord uses one random number fewer
            // than the others.
            chord.rearticulate = i > 0 && rng.chance (0.5);
            const int which = static_cast<int> (rng.uniform() * 6.0) % 6;
            const int tones[3] = { roots[which], roots[which] + (minor[which] ? 3 : 4), roots[which] + 7 };
            for (int part = 0; part < kParts; ++part)
            {
                // Bass on the root; upper parts move to the nearest chord tone.
                int best = previous[(std::size_t) part];
                int bestDistance = 1000;
                for (int tone = 0; tone < (part == 0 ? 1 : 3); ++tone)
                    for (int octave = 2; octave <= 6; ++octave)
                    {
                        const int note = tones[tone] % 12 + 12 * octave;
                        // The cost is the distance moved plus half the distance from the part's
                        // centre. A soprano on 69 going to C major pays 2 + 1 for 67 and 3 + 1 for
                        // 72, so 67 wins. On a tie the first candidate found stays.
                        const int d = std::abs (note - previous[(std::size_t) part])
                                      + std::abs (note - centres[part]) / 2;
                        if (d < bestDistance)
                        {
                            bestDistance = d;
                            best = note;
                        }
                    }
                chord.notes[(std::size_t) part] = best;
                previous[(std::size_t) part] = best;
            }
            p.chords.push_back (chord);
            c += rng.uniform (0.9, 1.6);
        }
        // Ending at least 0.6 s before the close leaves room for the longest release, 0.32 s.
        p.end = std::min (c, seconds - 0.6);
        score.push_back (p);
        t = p.end + p.release + rng.uniform (0.35, 0.7);
    }
    return score;
}

// One singer's fixed traits, drawn once per rendering and kept through all its phrases.
struct Singer
{
    double detuneCents, vibratoRate, vibratoDepth, vibratoPhase, formantScale, level;
    std::array<double, 64> harmonicPhase;
};

// Strength of a partial at f: three resonance peaks over a small base, falling off towards high
// frequencies. A peak drops to half one width away from its formant. The mask wraps the vowel into
// the four rows, so 5 means row 1, and scale shifts all the formants together.
double vowelEnvelope (int vowel, double f, double scale)
{
    static const double formants[4][3] = { { 730, 1090, 2440 }, { 570, 840, 2410 },
                                           { 300, 870, 2240 }, { 530, 1840, 2480 } };
    static const double widths[3] = { 90, 110, 160 };
    static const double gains[3] = { 1.0, 0.5, 0.25 };
    double e = 0.02;
    for (int i = 0; i < 3; ++i)
    {
        const double d = (f - formants[vowel & 3][i] * scale) / widths[i];
        e += gains[i] / (1.0 + d * d);
    }
    return e / std::sqrt (1.0 + f / 300.0);
}
} // namespace

std::vector<double> choirEdges (double seconds, std::uint64_t scoreSeed)
{
    std::vector<double> edges;
    for (const auto& phrase : makeScore (seconds, scoreSeed))
    {
        edges.push_back (phrase.start);
        edges.push_back (phrase.start + phrase.attack);
        // Starts at 1 because the first chord begins with the phrase, already listed. These are
        // the score's times, without each singer's own spread.
        for (std::size_t c = 1; c < phrase.chords.size(); ++c)
            edges.push_back (phrase.chords[c].start);
        edges.push_back (phrase.end);
        edges.push_back (phrase.end + phrase.release);
    }
    std::sort (edges.begin(), edges.end());
    return edges;
}

// The same scoreSeed with another voicingSeed gives other singers performing the same notes at the
// same times.
std::vector<float> renderChoir (double seconds, double rate, std::uint64_t scoreSeed,
                                std::uint64_t voicingSeed, int vowel)
{
    const auto score = makeScore (seconds, scoreSeed);
    Rng rng (voicingSeed);
    std::array<Singer, kSingers> singers;
    for (auto& s : singers)
    {
        s.detuneCents = rng.uniform (-7.0, 7.0);
        s.vibratoRate = rng.uniform (4.8, 6.2);
        s.vibratoDepth = rng.uniform (15.0, 35.0);
        s.vibratoPhase = rng.uniform (0.0, 2.0 * kPi);
        s.formantScale = rng.uniform (0.94, 1.06);
        s.level = rng.uniform (0.7, 1.0);
        for (auto& ph : s.harmonicPhase)
            ph = rng.uniform (0.0, 2.0 * kPi);
    }

    const auto total = static_cast<std::size_t> (seconds * rate);
    std::vector<double> mix (total, 0.0);
    constexpr int block = 32;
    const double glide = 0.035;

    for (int si = 0; si < kSingers; ++si)
    {
        const auto& singer = singers[(std::size_t) si];
        const int part = si / kSingersPerPart;
        for (const auto& phrase : score)
        {
            const double on = phrase.start + phrase.spread[(std::size_t) si];
            const double off = phrase.end + phrase.release;
            auto s0 = static_cast<std::int64_t> (std::max (0.0, on) * rate);
            const auto s1 = std::min<std::int64_t> ((std::int64_t) total, (std::int64_t) (off * rate) + 1);
            // The phase starts afresh in each phrase; the singer's harmonicPhase keeps two voices
            // on one part from starting alike.
            double phase = 0.0;
            std::array<double, 64> amps {};
            int harmonics = 0;
            for (std::int64_t s = s0; s < s1; ++s)
            {
                const double t = static_cast<double> (s) / rate;
                // Pitch: the chord's note, gliding across each chord change.
                std::size_t c = 0;
                while (c + 1 < phrase.chords.size() && phrase.chords[c + 1].start <= t)
                    ++c;
                double midi = phrase.chords[c].notes[(std::size_t) part];
                double dip = 0.0;
                for (std::size_t b = 1; b < phrase.chords.size(); ++b)
                {
                    const double edge = phrase.chords[b].start;
                    // The glide spans 35 ms either side of the change and is halfway at the change
                    // itself: from 60 to 64 it passes 62 there. Chords start at least 0.9 s apart,
                    // so at most one change is in reach.
                    if (std::abs (t - edge) < glide)
                    {
                        const double from = phrase.chords[b - 1].notes[(std::size_t) part];
                        const double to = phrase.chords[b].notes[(std::size_t) part];
                        midi = from + (to - from) * raisedCosine ((t - edge + glide) / (2.0 * glide));
                    }
                    if (phrase.chords[b].rearticulate)
                    {
                        // A quick fall into the change and a slow swell out of it.
                        if (t < edge && t > edge - 0.05)
                            dip = std::max (dip, raisedCosine ((t - (edge - 0.05)) / 0.05));
                        else if (t >= edge && t < edge + 0.18)
                            dip = std::max (dip, 1.0 - raisedCosine ((t - edge) / 0.18));
                    }
                }
                // Vibrato sets in 0.2 s after the singer's entry and is full at 0.7 s.
                const double vibratoIn = raisedCosine ((t - on - 0.2) / 0.5);
                const double cents = singer.detuneCents
                                     + vibratoIn * singer.vibratoDepth
                                           * std::sin (2.0 * kPi * singer.vibratoRate * t + singer.vibratoPhase);
                const double f0 = 440.0 * std::pow (2.0, (midi - 69.0) / 12.0 + cents / 1200.0);

                // At full dip the level falls to 0.55, about 5 dB down.
                const double envelope = raisedCosine ((t - on) / phrase.attack)
                                        * (1.0 - raisedCosine ((t - phrase.end) / phrase.release))
                                        * (1.0 - 0.45 * dip);

                // The partials' strengths are refreshed every 32 samples, as doing so for each
                // sample would be costly. The first sample always fills them. Partials stop at 7
                // kHz or at 64: 63 for 110 Hz, 15 for 440 Hz.
                if ((s - s0) % block == 0)
                {
                    harmonics = std::min (64, static_cast<int> (7000.0 / f0));
                    for (int h = 1; h <= harmonics; ++h)
                        amps[(std::size_t) h - 1] = vowelEnvelope (vowel, h * f0, singer.formantScale);
                }
                // Phase is accumulated rather than computed as f0 * t, so glides and vibrato bend
                // the pitch without jumps. Wrapping by a full turn is inaudible because h is a
                // whole number.
                phase += 2.0 * kPi * f0 / rate;
                if (phase > 2.0 * kPi)
                    phase -= 2.0 * kPi;
                double v = 0.0;
                for (int h = 1; h <= harmonics; ++h)
                    v += amps[(std::size_t) h - 1] * std::sin (h * phase + singer.harmonicPhase[(std::size_t) h - 1]);
                mix[(std::size_t) s] += singer.level * envelope * v;
            }
        }
    }

    double peak = 0.0;
    for (double v : mix)
        peak = std::max (peak, std::abs (v));
    std::vector<float> out (total);
    // The loudest sample lands at 0.25 however many voices add up. An empty score leaves the peak
    // at 0 and gives silence instead of a division by zero.
    for (std::size_t i = 0; i < total; ++i)
        out[i] = static_cast<float> (peak > 0.0 ? 0.25 * mix[i] / peak : 0.0);
    return out;
}

} // namespace tq
