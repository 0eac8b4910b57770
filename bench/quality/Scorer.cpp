/*
 * Finds how late an output plays by sliding its log band envelopes along the truth's and taking
 * the lag that correlates best. The constructor does the work that depends only on the truth and
 * the clean voice: the power floor, the silence-padded envelopes, which frames are active, and the
 * first window wide enough for each. Scoring then copies that frame list, measures the output with
 * the same floor and fills in lag, correlation and loss, so one scorer can judge several outputs.
 * The summary finally reduces the frames to medians, shares and bias.
 */
#include "Scorer.h"

#include "Signals.h"

#include <algorithm>
#include <cmath>
#include <complex>

namespace tq
{
namespace
{
constexpr double kLowHz = 150.0;
constexpr double kHighHz = 8000.0;
constexpr double kPi = 3.14159265358979323846;

// Overlapping triangles on a log-frequency axis: a voice a few percent
// higher moves its energy smoothly between neighbours rather than across a
// hard edge.
std::vector<std::vector<std::pair<int, double>>> bandWeights (int bands, double rate, int n)
{
    const double low = kLowHz;
    // The top centre stays below half the sample rate. Ten bands from 150 to 8000 Hz lie log
    // (53.3) / 9 = 0.442 apart, a ratio of about 1.56, so the centres run 150, 233, 363 Hz and on.
    // The division needs at least two bands.
    const double high = std::min (kHighHz, 0.45 * rate);
    const double spacing = std::log (high / low) / (bands - 1);
    std::vector<std::vector<std::pair<int, double>>> weights ((std::size_t) bands);
    for (int k = 1; k <= n / 2; ++k)
    {
        const double f = (double) k * rate / n;
        if (f < low / std::exp (spacing) || f > high * std::exp (spacing))
            continue;
        // Position counts in bands from the lowest centre. A bin at 187 Hz lies at about 0.5 and
        // gives half its power to each of bands 0 and 1; between the outer centres a bin's weights
        // add up to one.
        const double position = std::log (f / low) / spacing;
        for (int b = std::max (0, (int) std::floor (position)); b <= std::min (bands - 1, (int) std::ceil (position)); ++b)
        {
            const double w = 1.0 - std::abs (position - b);
            if (w > 0.0)
                weights[(std::size_t) b].push_back ({ k, w });
        }
    }
    // a low band narrower than one bin still gets the bin nearest its centre
    for (int b = 0; b < bands; ++b)
        if (weights[(std::size_t) b].empty())
            weights[(std::size_t) b].push_back ({ std::max (1, (int) std::lround (low * std::exp (b * spacing) * n / rate)), 1.0 });
    return weights;
}

// Returns linear powers, not logs, because the constructor must see the peak before it can choose
// the floor. Each band is one contiguous row of frames.
BandEnvelopes bandPowers (const std::vector<float>& x, double rate, double hopSeconds, double smoothing, int bands)
{
    // A 10 ms frame rounded up for the FFT: 480 samples become 512 at 48 kHz.
    const int n = nextPowerOfTwo (static_cast<int> (std::lround (rate * 0.01)));
    // The hop is a whole number of samples, so the true spacing can differ from the one asked for:
    // 2 ms at 44.1 kHz is 88 samples, or 1.995 ms. Times must be worked out from the returned
    // hopSeconds, or lags drift along the line.
    const int hop = std::max (1, static_cast<int> (std::lround (rate * hopSeconds)));
    const int frames = static_cast<int> (x.size() / (std::size_t) hop) + 1;
    BandEnvelopes e;
    e.hopSeconds = static_cast<double> (hop) / rate;
    e.numBands = bands;
    e.numFrames = frames;
    e.values.assign ((std::size_t) bands * (std::size_t) frames, 0.0f);
    const auto weights = bandWeights (bands, rate, n);

    std::vector<double> window ((std::size_t) n);
    for (int i = 0; i < n; ++i)
        window[(std::size_t) i] = 0.5 - 0.5 * std::cos (2.0 * kPi * (i + 0.5) / n);

    std::vector<std::complex<double>> buffer ((std::size_t) n);
    const auto length = static_cast<std::int64_t> (x.size());
    for (int f = 0; f < frames; ++f)
    {
        // The frame is centred on its time, so envelope frame f stands for f * hopSeconds without
        // an offset. Samples beyond either end read as silence.
        const std::int64_t first = (std::int64_t) f * hop - n / 2;
        for (int i = 0; i < n; ++i)
        {
            const std::int64_t t = first + i;
            buffer[(std::size_t) i] = (t >= 0 && t < length) ? x[(std::size_t) t] * window[(std::size_t) i] : 0.0;
        }
        fft (buffer.data(), n);
        for (int b = 0; b < bands; ++b)
        {
            double p = 0.0;
            for (const auto& [k, w] : weights[(std::size_t) b])
                p += w * std::norm (buffer[(std::size_t) k]) / n;
            e.values[(std::size_t) b * (std::size_t) frames + (std::size_t) f] = static_cast<float> (p);
        }
    }

    // A short frame still rises and falls with every glottal pulse, and a
    // take's pulses drift against the truth's wherever its tempo (and with
    // it its pitch) differs: on a voice under 90 Hz that flicker outweighs a
    // held note's own movement and a right lag goes unmatched. Averaged over
    // 25 ms, about two periods of the lowest voice, the envelope keeps only
    // the syllables' movement.
    const int half = static_cast<int> (std::lround (0.5 * smoothing / (static_cast<double> (hop) / rate)));
    if (half > 0)
    {
        std::vector<double> kernel ((std::size_t) (2 * half + 1));
        double total = 0.0;
        for (int i = -half; i <= half; ++i)
            total += kernel[(std::size_t) (i + half)] = 0.5 + 0.5 * std::cos (kPi * i / (half + 1));
        // The unsmoothed row is copied first, since writing in place would feed averaged values
        // back into later frames.
        std::vector<float> row ((std::size_t) frames);
        for (int b = 0; b < bands; ++b)
        {
            float* v = &e.values[(std::size_t) b * (std::size_t) frames];
            std::copy (v, v + frames, row.begin());
            for (int f = 0; f < frames; ++f)
            {
                double acc = 0.0;
                for (int i = -half; i <= half; ++i)
                    if (f + i >= 0 && f + i < frames)
                        acc += kernel[(std::size_t) (i + half)] * row[(std::size_t) (f + i)];
                // The full kernel sum divides even at the ends, so frames outside the signal count
                // as silence there too.
                v[f] = static_cast<float> (acc / total);
            }
        }
    }
    return e;
}

void toLog (BandEnvelopes& e, double floorPower)
{
    // The floor is added before the log, so zero power becomes log10 (floorPower) and not minus
    // infinity.
    for (auto& v : e.values)
        v = static_cast<float> (std::log10 (v + floorPower));
}
} // namespace

BandEnvelopes bandEnvelopes (const std::vector<float>& x, double rate, double hopSeconds, double smoothing,
                             int bands, double floorPower)
{
    auto e = bandPowers (x, rate, hopSeconds, smoothing, bands);
    toLog (e, floorPower);
    return e;
}

TimingScorer::TimingScorer (const std::vector<float>& truth, const std::vector<float>& clean, double sampleRate,
                            ScoreSettings settings)
    : config (std::move (settings)), rate (sampleRate)
{
    const auto envelopes = bandPowers (truth, rate, config.envelopeHop, config.envelopeSmoothing, config.bands);
    double peak = 0.0;
    for (float v : envelopes.values)
        peak = std::max (peak, (double) v);
    // The floor lies 60 dB below the strongest band power of the truth. The fixed minimum keeps
    // the logs finite for a silent truth.
    floorPower = std::max (peak * 1e-6, 1e-20);

    const int kBands = config.bands;
    frames = envelopes.numFrames;
    hop = envelopes.hopSeconds;
    const int searchFrames = static_cast<int> (std::lround (config.search / hop));
    // Each window's weights, a Hann taper or flat, the same for every frame.
    int widest = 0;
    for (double seconds : config.windows)
    {
        Window w;
        w.half = static_cast<int> (std::lround (0.5 * seconds / hop));
        // With the default 80 ms window, half is 20, the taper has 41 points and its weights sum
        // to 21. The same shape weighs both signals and the structure test.
        w.taper.assign ((std::size_t) (2 * w.half + 1), 1.0);
        if (config.taper)
            for (int i = -w.half; i <= w.half; ++i)
                w.taper[(std::size_t) (i + w.half)] = 0.5 + 0.5 * std::cos (kPi * i / (w.half + 1));
        for (double t : w.taper)
            w.weight += t;
        widest = std::max (widest, w.half);
        windows.push_back (std::move (w));
    }
    // The match reads the truth up to the search plus half the widest window away from a frame,
    // and the last scored frame can round to one past the last envelope frame. With the defaults
    // the pad is 75 + 80 + 2 = 157 frames, so the inner loops need no bounds checks. A change to
    // either reach must be made here as well.
    pad = searchFrames + widest + 2;
    padded = frames + 2 * pad;

    // The truth padded with silence.
    truthValues.assign ((std::size_t) kBands * (std::size_t) padded, static_cast<float> (std::log10 (floorPower)));
    for (int b = 0; b < kBands; ++b)
    {
        float* v = &truthValues[(std::size_t) b * (std::size_t) padded];
        for (int f = 0; f < frames; ++f)
            v[pad + f] = static_cast<float> (std::log10 (envelopes.values[(std::size_t) b * (std::size_t) frames + (std::size_t) f] + floorPower));
    }

    // Where the voice sounds: 20 ms energy of the clean signal.
    const auto step = static_cast<double> (config.frameStep);
    const auto scored = static_cast<int> (static_cast<double> (truth.size()) / rate / step) + 1;
    const auto half = static_cast<std::int64_t> (std::lround (rate * 0.01));
    std::vector<double> energy ((std::size_t) scored, 0.0);
    for (int m = 0; m < scored; ++m)
    {
        const auto centre = static_cast<std::int64_t> (std::lround (m * step * rate));
        double e = 0.0;
        for (std::int64_t s = centre - half; s < centre + half; ++s)
            if (s >= 0 && s < (std::int64_t) clean.size())
                e += (double) clean[(std::size_t) s] * clean[(std::size_t) s];
        energy[(std::size_t) m] = e;
    }
    const double loudest = energy.empty() ? 0.0 : *std::max_element (energy.begin(), energy.end());
    // 40 dB down is a ten-thousandth of the loudest frame's energy.
    const double threshold = loudest * std::pow (10.0, -config.activityDb / 10.0);

    frameTemplate.resize ((std::size_t) scored);
    windowIndex.assign ((std::size_t) scored, 0);
    for (int m = 0; m < scored; ++m)
    {
        auto& fs = frameTemplate[(std::size_t) m];
        fs.time = m * step;
        // Without the test on loudest, a silent clean signal would have a threshold of zero and
        // every frame would pass as active.
        fs.active = loudest > 0.0 && energy[(std::size_t) m] >= threshold;
        if (! fs.active)
            continue;
        if (firstFrame < 0)
            firstFrame = m;
        const int c = static_cast<int> (std::lround (fs.time / hop)) + pad;
        for (std::size_t w = 0; w < windows.size(); ++w)
        {
            // Weighed as the match weighs the window: a held vowel at the
            // centre of a wide window has nothing to time it by, even when
            // the window's edges reach a syllable that does.
            const int k = windows[w].half;
            const auto& taper = windows[w].taper;
            const double weight = windows[w].weight;
            double spread = 0.0;
            for (int b = 0; b < kBands; ++b)
            {
                const float* v = &truthValues[(std::size_t) b * (std::size_t) padded + (std::size_t) (c - k)];
                double t1 = 0.0, t2 = 0.0;
                for (int i = 0; i <= 2 * k; ++i)
                {
                    t1 += taper[(std::size_t) i] * v[i];
                    t2 += taper[(std::size_t) i] * (double) v[i] * v[i];
                }
                // Weighted variance summed over the bands. Averaged, the default minimum of 0.004
                // is a deviation of about 0.063 in log10 power, or 0.63 dB.
                spread += t2 - t1 * t1 / weight;
            }
            fs.structure = spread / (weight * kBands);
            // The first window with enough movement wins, so the settings should list them from
            // narrow to wide. A frame that passes with none stays unmeasured and takes no part in
            // the errors.
            if (fs.structure >= config.minStructure)
            {
                windowIndex[(std::size_t) m] = (int) w;
                fs.measured = true;
                break;
            }
        }
    }
}

int TimingScorer::firstWordFrames() const
{
    // 0.2 s at 10 ms steps is 20 frames, and never fewer than one.
    return std::max (1, static_cast<int> (std::lround (config.firstWord / config.frameStep)));
}

std::vector<FrameScore> TimingScorer::score (const std::vector<float>& output) const
{
    auto scores = frameTemplate;
    const auto out = bandEnvelopes (output, rate, config.envelopeHop, config.envelopeSmoothing, config.bands, floorPower);
    const int kBands = config.bands;
    // Must round exactly as the constructor does, because the pad was sized for this reach.
    const int searchFrames = static_cast<int> (std::lround (config.search / hop));
    const float silence = static_cast<float> (std::log10 (floorPower));
    const auto outValue = [&] (int band, int frame)
    {
        return (frame < 0 || frame >= out.numFrames)
                   ? silence
                   : out.values[(std::size_t) band * (std::size_t) out.numFrames + (std::size_t) frame];
    };

    std::vector<double> window;
    std::vector<double> correlation ((std::size_t) (2 * searchFrames + 1));

    // The correlation at every lag for a window of 2k + 1 envelope frames
    // about output frame c; the index of the best. The window is tapered:
    // where the error changes along the line, what lies near the frame
    // decides its lag, not the strongest feature anywhere in the window.
    const auto correlate = [&] (int c, const Window& shape)
    {
        const int k = shape.half;
        const int n = 2 * k + 1;
        const auto& taper = shape.taper;
        const double weight = shape.weight;

        window.assign ((std::size_t) (kBands * n), 0.0);
        double outSpread = 0.0;
        for (int b = 0; b < kBands; ++b)
        {
            double mean = 0.0;
            for (int i = 0; i < n; ++i)
                mean += taper[(std::size_t) i] * outValue (b, c - k + i);
            // Each band loses its own mean, so a steady gain or tone difference, which is a
            // constant offset in log power, mostly cancels out.
            mean /= weight;
            for (int i = 0; i < n; ++i)
            {
                const double v = outValue (b, c - k + i) - mean;
                window[(std::size_t) (b * n + i)] = taper[(std::size_t) i] * v;
                outSpread += taper[(std::size_t) i] * v * v;
            }
        }
        // Lag l: the output there plays what the truth holds l frames earlier.
        for (int l = -searchFrames; l <= searchFrames; ++l)
        {
            const int first = c - l - k + pad;
            double dot = 0.0, truthSpread = 0.0;
            for (int b = 0; b < kBands; ++b)
            {
                const double* w = &window[(std::size_t) (b * n)];
                const float* t = &truthValues[(std::size_t) b * (std::size_t) padded + (std::size_t) first];
                double d = 0.0, t1 = 0.0, t2 = 0.0;
                for (int i = 0; i < n; ++i)
                {
                    const double tw = taper[(std::size_t) i] * t[i];
                    // The truth's mean need not be taken off here: the weighted deviations in w
                    // sum to zero, so a constant in t adds nothing.
                    d += w[i] * t[i];
                    t1 += tw;
                    t2 += tw * t[i];
                }
                dot += d;
                truthSpread += t2 - t1 * t1 / weight;
            }
            // Rounding can leave a spread slightly below zero, hence the clamps. A flat stretch on
            // either side scores 0 instead of being divided by nearly nothing.
            const double denominator = std::sqrt (std::max (0.0, outSpread) * std::max (0.0, truthSpread));
            correlation[(std::size_t) (l + searchFrames)] = denominator > 1e-9 ? dot / denominator : 0.0;
        }
        int best = 0;
        for (int i = 1; i < (int) correlation.size(); ++i)
            if (correlation[(std::size_t) i] > correlation[(std::size_t) best])
                best = i;
        return best;
    };

    // A match is trusted when it is strong and no other peak comes close;
    // otherwise a wider window, with more of the line in it, decides.
    const auto distinct = [&] (int best)
    {
        if (correlation[(std::size_t) best] < config.confidentCorrelation)
            return false;
        // With a best of 0.90 and a margin of 0.1, another local peak at 0.82 makes the match
        // ambiguous and one at 0.79 does not. The two end lags are not tested as rivals.
        for (int i = 1; i + 1 < (int) correlation.size(); ++i)
            if (i != best && correlation[(std::size_t) i] >= correlation[(std::size_t) i - 1]
                && correlation[(std::size_t) i] >= correlation[(std::size_t) i + 1]
                && correlation[(std::size_t) i] > correlation[(std::size_t) best] - config.peakMargin)
                return false;
        return true;
    };

    for (std::size_t m = 0; m < scores.size(); ++m)
    {
        auto& fs = scores[m];
        if (! fs.measured)
            continue;
        const int c = static_cast<int> (std::lround (fs.time / hop));
        int best = 0;
        // If no window gives a distinct match, the widest one's result stands and is judged by the
        // limits below.
        for (std::size_t w = (std::size_t) windowIndex[m]; w < windows.size(); ++w)
        {
            best = correlate (c, windows[w]);
            fs.windowMs = (2 * windows[w].half + 1) * hop * 1000.0;
            if (distinct (best))
                break;
        }
        const int lag = best - searchFrames;
        fs.correlation = correlation[(std::size_t) best];
        // A best lag on the edge may only be the slope of a peak outside the search. Leaving here
        // also ensures that both neighbours exist for the refinement.
        if (fs.correlation < config.minCorrelation || std::abs (lag) == searchFrames)
        {
            fs.lost = true;
            fs.errorMs = (lag < 0 ? -1.0 : 1.0) * config.search * 1000.0;
            continue;
        }
        const double ym = correlation[(std::size_t) best - 1];
        const double y0 = correlation[(std::size_t) best];
        const double yp = correlation[(std::size_t) best + 1];
        // Fits a parabola through the best value and its neighbours. Values of 0.80, 0.90 and 0.86
        // give a curvature of -0.14 and a delta of 0.21, so lag 3 at 2 ms per frame becomes 6.4 ms
        // late.
        const double curvature = ym - 2.0 * y0 + yp;
        const double delta = curvature < 0.0 ? std::clamp (0.5 * (ym - yp) / curvature, -0.5, 0.5) : 0.0;
        fs.errorMs = (lag + delta) * hop * 1000.0;
    }
    return scores;
}

double quantile (std::vector<double> values, double q)
{
    if (values.empty())
        return 0.0;
    std::sort (values.begin(), values.end());
    // For 10, 20, 30, 40 and q = 0.9 the position is 2.7, which gives 30 + 0.7 * 10 = 37.
    const double position = q * static_cast<double> (values.size() - 1);
    const auto i = static_cast<std::size_t> (position);
    if (i + 1 >= values.size())
        return values.back();
    return values[i] + (values[i + 1] - values[i]) * (position - static_cast<double> (i));
}

Summary summarise (const std::vector<FrameScore>& frames, int firstWordFrame, int firstWordFrames)
{
    Summary s;
    std::vector<double> magnitudes;
    double signedSum = 0.0;
    int signedCount = 0;
    for (const auto& f : frames)
    {
        s.active += f.active ? 1 : 0;
        if (! f.measured)
            continue;
        ++s.measured;
        s.lost += f.lost ? 1 : 0;
        // Lost frames enter here with the whole search as their error, so they raise the median,
        // the 90th percentile and the share over 50 ms. The bias leaves them out, since their sign
        // tells little.
        magnitudes.push_back (std::abs (f.errorMs));
        s.over50 += std::abs (f.errorMs) > 50.0 ? 1.0 : 0.0;
        if (! f.lost)
        {
            signedSum += f.errorMs;
            ++signedCount;
        }
    }
    s.medianMs = quantile (magnitudes, 0.5);
    s.p90Ms = quantile (magnitudes, 0.9);
    // Until this line over50 holds a count; here it becomes a share.
    s.over50 = s.measured > 0 ? s.over50 / s.measured : 0.0;
    s.biasMs = signedCount > 0 ? signedSum / signedCount : 0.0;
    // A start of -1 means the voice never sounds, and the figure stays 0. Frames in the onset that
    // were not measured are passed over.
    if (firstWordFrame >= 0)
        for (int m = firstWordFrame; m < firstWordFrame + firstWordFrames && m < (int) frames.size(); ++m)
            if (frames[(std::size_t) m].measured)
                s.firstWordMs = std::max (s.firstWordMs, std::abs (frames[(std::size_t) m].errorMs));
    return s;
}

} // namespace tq
