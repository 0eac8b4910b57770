// tavlo_pitch_quality: how closely pitch alignment puts a take on its
// guide's pitch, measured from the audio with tools the engine does not use.
//
// Each pair is one of the quality benchmark's unison pairs (the guide's own
// voice as the take, with a known timing error), whose take is then sung off
// pitch by a known deviation (a slow drift, per-phrase offsets, a vibrato of
// its own, or a take already within a few cents): Rubber Band's command
// line (`rubberband --pitchmap --formant`) moves it, and the deviation it
// realised is measured, not assumed. Every take is aligned at Pitch 0 and
// 100 (precise method, tightness 100) and scored with Praat's pitch tracker
// (`praat --run`, headless): the residual error in cents against the guide
// on frames voiced in both, the timing error (the quality benchmark's
// scorer, against the take's voice at the guide's timing), a spectral
// envelope distance to that reference (cepstrally smoothed, so formants and
// not harmonics are compared) and a click figure.
//
// Needs espeak-ng, sox, rubberband-cli and praat at run time.

#include "Pairs.h"
#include "Scorer.h"
#include "Signals.h"
#include "Wav.h"

#include "engine/Alignment.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{

struct Deviation
{
    const char* name;
    const char* description;
    const char* line;
    double snrDb;
    tvl::PitchFollow follow;
    std::function<double (double)> cents;   // the take's deviation at take time t (s)
};

// Phrase-length steps with 80 ms ramps between them.
double steps (double t, std::vector<double> values, double every)
{
    const double pos = t / every;
    const auto i = (std::size_t) std::max (0.0, std::floor (pos));
    const double a = values[i % values.size()], b = values[(i + 1) % values.size()];
    const double into = (pos - std::floor (pos)) * every;
    const double ramp = 0.08;
    return into < every - ramp ? a : a + (b - a) * (into - (every - ramp)) / ramp;
}

const std::vector<Deviation>& deviations()
{
    static const std::vector<Deviation> d {
        { "drift-sung", "sung, a slow drift between -20 and +40 cents", "mountain", 0.0, tvl::PitchFollow::notes,
          [] (double t) { return 10.0 + 30.0 * std::sin (2.0 * M_PI * t / 5.0); } },
        { "phrases-sung", "sung, each phrase 18 - 38 cents off, up or down", "stars", 0.0, tvl::PitchFollow::notes,
          [] (double t) { return steps (t, { 25.0, -30.0, 18.0, -38.0, 30.0, -22.0 }, 1.7); } },
        { "vibrato-sung", "sung, a vibrato of +-35 cents at 5.2 Hz the guide lacks, 15 cents flat; following the vibrato",
          "mountain", 0.0, tvl::PitchFollow::vibrato,
          [] (double t) { return -15.0 + 35.0 * std::sin (2.0 * M_PI * 5.2 * t); } },
        { "drift-noise-spoken", "spoken, a drift of +-30 cents, pink noise 20 dB below", "river", 20.0, tvl::PitchFollow::notes,
          [] (double t) { return 30.0 * std::sin (2.0 * M_PI * t / 4.0 + 1.0); } },
        { "within-5-sung", "sung, already within 5 cents: 4 cents sharp", "stars", 0.0, tvl::PitchFollow::notes,
          [] (double) { return 4.0; } },
    };
    return d;
}

struct Track
{
    std::vector<double> time, hz;   // hz 0: unvoiced

    double at (double t) const
    {
        if (time.size() < 2 || t < time.front() || t > time.back())
            return 0.0;
        const double step = time[1] - time[0];
        const auto i = (std::size_t) std::lround ((t - time.front()) / step);
        return i < hz.size() ? hz[i] : 0.0;
    }
};

bool run (const std::string& command)
{
    return std::system ((command + " >/dev/null 2>&1").c_str()) == 0;
}

// Praat's autocorrelation tracker, 10 ms steps, 60 - 1000 Hz.
bool praatPitch (const fs::path& wav, const fs::path& work, Track& track)
{
    const auto script = work / "pitch.praat";
    if (! fs::exists (script))
    {
        std::ofstream s (script);
        s << "form Pitch\n  sentence wav\n  sentence out\nendform\n"
             "Read from file: wav$\nTo Pitch: 0.01, 60, 1000\nn = Get number of frames\n"
             "writeFileLine: out$, \"\"\nfor i to n\n  t = Get time from frame number: i\n"
             "  f = Get value in frame: i, \"Hertz\"\n  appendFileLine: out$, fixed$ (t, 4), \" \", f\nendfor\n";
    }
    // Praat reads paths against the script's folder.
    const auto out = fs::absolute (work / (wav.stem().string() + ".f0"));
    if (! run ("praat --run '" + fs::absolute (script).string() + "' '" + fs::absolute (wav).string() + "' '" + out.string() + "'"))
        return false;
    std::ifstream in (out);
    std::string line;
    track = {};
    while (std::getline (in, line))
    {
        std::istringstream ls (line);
        double t = 0.0;
        std::string f;
        if (! (ls >> t >> f))
            continue;
        track.time.push_back (t);
        track.hz.push_back (f.find ("undefined") != std::string::npos ? 0.0 : std::atof (f.c_str()));
    }
    return track.time.size() > 2;
}

double cents (double from, double to) { return 1200.0 * std::log2 (to / from); }

struct PitchScore
{
    int frames = 0;
    double median = 0.0, p90 = 0.0, over25 = 0.0;
};

PitchScore residual (const Track& output, double outputStart, const Track& guide)
{
    std::vector<double> e;
    for (std::size_t i = 0; i < output.time.size(); ++i)
    {
        const double g = guide.at (output.time[i] + outputStart);
        if (output.hz[i] > 0.0 && g > 0.0)
        {
            const double c = std::abs (cents (g, output.hz[i]));
            if (c < 150.0)   // another note (a tracker's octave, a glide's edge) is no residual of this
                e.push_back (c);
        }
    }
    PitchScore s;
    s.frames = (int) e.size();
    s.median = tq::quantile (e, 0.5);
    s.p90 = tq::quantile (e, 0.9);
    int over = 0;
    for (double v : e)
        over += v > 25.0 ? 1 : 0;
    s.over25 = e.empty() ? 0.0 : (double) over / (double) e.size();
    return s;
}

// Median |difference| between two tracks of the same timing.
double movedCents (const Track& a, const Track& b)
{
    std::vector<double> e;
    for (std::size_t i = 0; i < a.time.size() && i < b.time.size(); ++i)
        if (a.hz[i] > 0.0 && b.hz[i] > 0.0)
            e.push_back (std::abs (cents (a.hz[i], b.hz[i])));
    return tq::quantile (e, 0.5);
}

// Cepstrally smoothed log spectra every 10 ms (2048-point frames, the
// quefrencies under 1.5 ms kept), compared over 150 Hz - 5 kHz where the
// reference is within 30 dB of its loudest: the mean |dB| difference after
// each frame's level difference is taken out.
double envelopeDistanceDb (const std::vector<float>& x, const std::vector<float>& reference, double rate)
{
    const int n = 2048;
    const auto hop = (std::size_t) (rate * 0.01);
    const int keep = (int) (0.0015 * rate);
    const int lo = (int) (150.0 / rate * n), hi = (int) (5000.0 / rate * n);
    auto envelope = [&] (const std::vector<float>& s, std::size_t centre, std::vector<double>& env, double& energy)
    {
        std::vector<std::complex<double>> buf ((std::size_t) n);
        energy = 0.0;
        for (int i = 0; i < n; ++i)
        {
            const auto k = (std::int64_t) centre - n / 2 + i;
            const double v = k >= 0 && k < (std::int64_t) s.size() ? s[(std::size_t) k] : 0.0;
            energy += v * v;
            buf[(std::size_t) i] = v * (0.5 - 0.5 * std::cos (2.0 * M_PI * i / n));
        }
        tq::fft (buf.data(), n);
        for (auto& b : buf)
            b = std::log (std::abs (b) + 1e-9);
        tq::fft (buf.data(), n, true);
        for (int i = 0; i < n; ++i)
            if (i > keep && i < n - keep)
                buf[(std::size_t) i] = 0.0;
        tq::fft (buf.data(), n);
        env.resize ((std::size_t) n / 2);
        for (int i = 0; i < n / 2; ++i)
            env[(std::size_t) i] = 20.0 / std::log (10.0) * buf[(std::size_t) i].real() / n;
    };
    std::vector<double> energies;
    for (std::size_t c = 0; c < reference.size(); c += hop)
    {
        double e = 0.0;
        for (std::size_t i = c; i < std::min (c + hop, reference.size()); ++i)
            e += (double) reference[i] * reference[i];
        energies.push_back (e);
    }
    const double loudest = *std::max_element (energies.begin(), energies.end());
    double sum = 0.0;
    int count = 0;
    std::vector<double> a, b;
    for (std::size_t f = 0; f < energies.size(); ++f)
    {
        if (energies[f] < loudest * 1e-3)
            continue;
        double ea = 0.0, eb = 0.0;
        envelope (x, f * hop, a, ea);
        envelope (reference, f * hop, b, eb);
        double mean = 0.0;
        for (int i = lo; i < hi; ++i)
            mean += (a[(std::size_t) i] - b[(std::size_t) i]) / (hi - lo);
        double d = 0.0;
        for (int i = lo; i < hi; ++i)
            d += std::abs (a[(std::size_t) i] - b[(std::size_t) i] - mean) / (hi - lo);
        sum += d;
        ++count;
    }
    return count > 0 ? sum / count : 0.0;
}

// Clicks: in 5 ms blocks where the voice sounds, the energy of the second
// difference against the block's own energy, in dB; the 99.5th percentile.
double clickFigureDb (const std::vector<float>& x, double rate)
{
    const auto block = (std::size_t) (rate * 0.005);
    std::vector<double> energy, ratio;
    for (std::size_t b = 2; b + block <= x.size(); b += block)
    {
        double e = 0.0, d = 0.0;
        for (std::size_t i = b; i < b + block; ++i)
        {
            const double second = (double) x[i] - 2.0 * x[i - 1] + x[i - 2];
            e += (double) x[i] * x[i];
            d += second * second;
        }
        energy.push_back (e);
        ratio.push_back (10.0 * std::log10 ((d + 1e-20) / (e + 1e-20)));
    }
    if (energy.empty())
        return 0.0;
    const double loudest = *std::max_element (energy.begin(), energy.end());
    std::vector<double> kept;
    for (std::size_t i = 0; i < energy.size(); ++i)
        if (energy[i] > loudest * 1e-4)
            kept.push_back (ratio[i]);
    return tq::quantile (kept, 0.995);
}

std::vector<float> atTakeFrame (const std::vector<float>& x, std::int64_t offset, std::size_t length)
{
    std::vector<float> out (length, 0.0f);
    for (std::size_t i = 0; i < length; ++i)
    {
        const auto s = offset + (std::int64_t) i;
        if (s >= 0 && s < (std::int64_t) x.size())
            out[i] = x[(std::size_t) s];
    }
    return out;
}

struct Row
{
    std::string name;
    double realisedMedian = 0.0, realisedP90 = 0.0;
    PitchScore off, on;
    double timingOff = 0.0, timingOn = 0.0;
    double envelopeOff = 0.0, envelopeOn = 0.0;
    double clickOff = 0.0, clickOn = 0.0;
    double moved = 0.0;   // median |Pitch 100 - Pitch 0| of the outputs
};

} // namespace

int main (int argc, char** argv)
{
    std::string pairs = "build/quality-pairs";
    std::uint64_t seed = 1;
    for (int i = 1; i + 1 < argc; i += 2)
    {
        const std::string a = argv[i];
        if (a == "--pairs")
            pairs = argv[i + 1];
        else if (a == "--seed")
            seed = std::strtoull (argv[i + 1], nullptr, 10);
        else
        {
            std::fprintf (stderr, "usage: tavlo_pitch_quality [--pairs DIR] [--seed N]\n");
            return 2;
        }
    }
    const auto work = fs::path (pairs) / ("pitch-seed-" + std::to_string (seed));
    fs::create_directories (work);

    std::vector<Row> rows;
    for (const auto& d : deviations())
    {
        tq::Recipe recipe;
        recipe.name = std::string ("pitch-") + d.name;
        recipe.description = d.description;
        recipe.line = d.line;
        recipe.snrDb = d.snrDb;
        tq::Pair pair;
        std::string error;
        bool made = false;
        if (! tq::loadOrMakePair (recipe, pairs + "/seed-" + std::to_string (seed), seed, pair, error, made))
        {
            std::fprintf (stderr, "%s: %s\n", recipe.name.c_str(), error.c_str());
            return 1;
        }
        const double rate = pair.rate;
        const auto dir = work / d.name;
        fs::create_directories (dir);

        // The take made by Rubber Band from the take's voice at the guide's
        // timing: played along the pair's warp by a time map (the pair's own
        // take reads the voice along the warp, which bends its pitch with
        // the tempo), and sung off pitch along the deviation by a pitch map.
        const double start = pair.takeStartSeconds();
        const auto length = pair.take.size();
        const auto voice = atTakeFrame (pair.truth, pair.takeOffsetSamples, length);
        const auto plain = dir / "voice.wav", moved = dir / "take.wav";
        const auto timeMap = dir / "timemap.txt", pitchMap = dir / "pitchmap.txt";
        tq::writeWav (plain.string(), voice, rate);
        {
            std::ofstream tm (timeMap), pm (pitchMap);
            std::int64_t lastSource = -1;
            for (std::size_t s = 0; s < length; s += (std::size_t) (rate * 0.02))
            {
                const double t = start + (double) s / rate;                 // the take's time
                const auto source = (std::int64_t) std::llround ((t - pair.warp.lateness (t) - start) * rate);
                if (source > lastSource && source >= 0 && source < (std::int64_t) length)
                {
                    tm << source << ' ' << s << '\n';
                    pm << source << ' ' << d.cents ((double) s / rate) / 100.0 << '\n';
                    lastSource = source;
                }
            }
        }
        char duration[32];
        std::snprintf (duration, sizeof duration, "%.6f", (double) length / rate);
        if (! run ("rubberband -3 --formant -D " + std::string (duration) + " --timemap '" + timeMap.string() + "' --pitchmap '"
                   + pitchMap.string() + "' '" + plain.string() + "' '" + moved.string() + "'"))
        {
            std::fprintf (stderr, "%s: rubberband failed\n", recipe.name.c_str());
            return 1;
        }
        std::vector<float> take;
        double takeRate = 0.0;
        tq::readWav (moved.string(), take, takeRate);
        take.resize (pair.take.size(), 0.0f);

        Row row;
        row.name = d.name;
        Track offPitch, guideTrack;
        const auto guideFile = dir / "guide.wav";
        tq::writeWav (guideFile.string(), pair.guide, rate);
        if (! praatPitch (moved, dir, offPitch) || ! praatPitch (guideFile, dir, guideTrack))
        {
            std::fprintf (stderr, "%s: praat failed\n", recipe.name.c_str());
            return 1;
        }
        // What the take now sings against the guide at the moment it holds.
        {
            std::vector<double> realised;
            for (std::size_t i = 0; i < offPitch.hz.size(); ++i)
            {
                const double t = offPitch.time[i] + start;
                const double g = guideTrack.at (t - pair.warp.lateness (t));
                if (offPitch.hz[i] > 0.0 && g > 0.0 && std::abs (cents (g, offPitch.hz[i])) < 150.0)
                    realised.push_back (std::abs (cents (g, offPitch.hz[i])));
            }
            row.realisedMedian = tq::quantile (realised, 0.5);
            row.realisedP90 = tq::quantile (realised, 0.9);
        }

        const auto ga = tvl::analyseTake (pair.guide, rate), ta = tvl::analyseTake (take, rate);
        const auto gp = tvl::analysePrecise (pair.guide, rate), tp = tvl::analysePrecise (take, rate);
        const tvl::TakeView takeView { &take, rate, pair.takeOffsetSamples, &ta, &tp };
        const tvl::TakeView guideView { &pair.guide, rate, 0, &ga, &gp };
        const auto truth = atTakeFrame (pair.truth, pair.takeOffsetSamples, take.size());
        const auto clean = atTakeFrame (pair.clean, pair.takeOffsetSamples, take.size());
        const tq::TimingScorer scorer (truth, clean, rate);

        Track outputs[2];
        for (int on = 0; on < 2; ++on)
        {
            const tvl::PitchSettings pitch { on ? 100.0f : 0.0f, d.follow };
            const auto aligned = tvl::alignTake (takeView, &guideView, 100.0f, tvl::Method::precise, nullptr, pitch);
            const auto file = dir / (on ? "aligned-pitch.wav" : "aligned.wav");
            tq::writeWav (file.string(), aligned.samples, rate);
            if (! praatPitch (file, dir, outputs[on]))
                return 1;
            const auto frames = scorer.score (aligned.samples);
            const auto timing = tq::summarise (frames, scorer.firstWordFrame(), scorer.firstWordFrames());
            (on ? row.timingOn : row.timingOff) = timing.medianMs;
            (on ? row.on : row.off) = residual (outputs[on], start, guideTrack);
            (on ? row.envelopeOn : row.envelopeOff) = envelopeDistanceDb (aligned.samples, truth, rate);
            (on ? row.clickOn : row.clickOff) = clickFigureDb (aligned.samples, rate);
        }
        row.moved = movedCents (outputs[0], outputs[1]);
        rows.push_back (row);
    }

    std::printf ("%-20s %13s %21s %21s %15s %15s %15s %7s\n", "pair", "realised c",
                 "Pitch 0 med/p90/>25", "Pitch 100 med/p90/>25", "timing ms 0/100", "envelope dB", "clicks dB",
                 "moved");
    for (const auto& r : rows)
        std::printf ("%-20s %6.1f/%6.1f %6.1f/%6.1f/%5.1f%% %6.1f/%6.1f/%5.1f%% %7.2f/%7.2f %7.2f/%7.2f %7.1f/%7.1f %7.1f\n",
                     r.name.c_str(), r.realisedMedian, r.realisedP90, r.off.median, r.off.p90, 100.0 * r.off.over25, r.on.median, r.on.p90, 100.0 * r.on.over25,
                     r.timingOff, r.timingOn, r.envelopeOff, r.envelopeOn, r.clickOff, r.clickOn, r.moved);
    return 0;
}
