// Takes and hosts at different sample rates: a take keeps its own rate, the
// guide is compared with it at one rate, and what plays is converted to the
// host's rate whenever that changes.

#include "OfflineHost.h"
#include "SyntheticVoice.h"
#include "TimingError.h"

#include "engine/Fft.h"
#include "engine/Resampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <iostream>

using offline::Host;
using offline::Track;

namespace
{
// Onset times in seconds, finer than the 10 ms grid of timing::findOnsets:
// 1 ms level frames, and the crossing of the threshold interpolated between
// the frames either side of it, so two renderings of one signal at different
// rates give the same times to a small fraction of a millisecond.
std::vector<double> fineOnsets (const std::vector<float>& x, double rate)
{
    const double frame = rate * 0.001;
    std::vector<double> db, centre;
    for (double s = 0.0; s + frame <= (double) x.size(); s += frame)
    {
        const auto a = (size_t) std::lround (s), b = (size_t) std::lround (s + frame);
        double e = 0.0;
        for (size_t i = a; i < b; ++i)
            e += (double) x[i] * (double) x[i];
        db.push_back (10.0 * std::log10 (e / (double) (b - a) + 1e-14));
        centre.push_back ((0.5 * (double) (a + b)) / rate);
    }
    if (db.empty())
        return {};

    const double threshold = *std::max_element (db.begin(), db.end()) - 30.0;
    std::vector<double> onsets;
    int quiet = 30;
    for (size_t f = 1; f < db.size(); ++f)
    {
        if (db[f] < threshold)
        {
            ++quiet;
            continue;
        }
        if (quiet >= 30)
        {
            const double u = (threshold - db[f - 1]) / (db[f] - db[f - 1]);
            onsets.push_back (centre[f - 1] + u * (centre[f] - centre[f - 1]));
        }
        quiet = 0;
    }
    return onsets;
}

// Where the onsets of `other` sit against those of `reference`, paired in
// order: the offset at the take's start and the speed error (a line fitted
// through the differences), and the largest single difference.
struct Placement
{
    double offsetMs = 0.0;
    double speedPercent = 0.0;
    double worstMs = 0.0;
    size_t pairs = 0;
};

Placement placement (const std::vector<double>& reference, const std::vector<double>& other, double takeStartSeconds)
{
    Placement p;
    p.pairs = std::min (reference.size(), other.size());
    if (p.pairs < 2)
        return p;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (size_t k = 0; k < p.pairs; ++k)
    {
        const double x = reference[k] - takeStartSeconds, y = other[k] - reference[k];
        sx += x, sy += y, sxx += x * x, sxy += x * y;
        p.worstMs = std::max (p.worstMs, std::abs (y) * 1000.0);
    }
    const double n = (double) p.pairs;
    const double slope = (n * sxy - sx * sy) / (n * sxx - sx * sx);
    p.offsetMs = 1000.0 * (sy - slope * sx) / n;
    p.speedPercent = 100.0 * slope;
    return p;
}

double rmsDb (const std::vector<float>& x)
{
    double e = 0.0;
    for (auto v : x)
        e += (double) v * (double) v;
    return 10.0 * std::log10 (e / (double) x.size() + 1e-20);
}

// The long-term spectrum's shape: each band's share of the energy from
// 80 Hz to 12 kHz, in dB, in twelve bands of equal width on a log scale.
std::vector<double> bandShares (const std::vector<float>& x, double rate)
{
    constexpr int n = 4096;
    tvl::FftPlan fft (n);
    std::vector<double> bands (12, 1e-20);
    const double low = 80.0, high = 12000.0;
    for (size_t s = 0; s + n <= x.size(); s += n / 2)
    {
        for (int i = 0; i < n; ++i)
        {
            const float w = 0.5f - 0.5f * std::cos (6.2831853f * (float) i / (float) n);
            fft.real()[i] = w * x[s + (size_t) i];
            fft.imag()[i] = 0.0f;
        }
        fft.run();
        for (int k = 1; k < n / 2; ++k)
        {
            const double hz = k * rate / n;
            if (hz < low || hz >= high)
                continue;
            const auto band = (size_t) (12.0 * std::log (hz / low) / std::log (high / low));
            bands[band] += (double) tvl::fftdetail::power (fft.real()[k], fft.imag()[k]);
        }
    }
    double total = 0.0;
    for (auto b : bands)
        total += b;
    for (auto& b : bands)
        b = 10.0 * std::log10 (b / total);
    return bands;
}

// Arms the session, plays each track's signal on the same transport from
// its own start (a timeline position at its own rate), stops, and waits for
// the Doubles to be ready.
void capture (Host& host, const std::vector<Track*>& tracks, const std::vector<std::vector<float>>& takes,
              const std::vector<std::int64_t>& starts)
{
    host.session().toggleCapture();
    for (size_t i = 0; i < tracks.size(); ++i)
        tracks[i]->play (takes[i], starts[i]);
    for (auto* t : tracks)
        t->stop();
    ASSERT_TRUE (host.waitForCollection());
}

// The host changes the instance's rate, as a reopened project at another rate does.
void changeRate (Track& t, double rate)
{
    t.rate = rate;
    t.proc->releaseResources();
    t.proc->setRateAndBufferSizeDetails (rate, t.blockSize);
    t.proc->prepareToPlay (rate, t.blockSize);
}
} // namespace

TEST (SampleRate, TakeCapturedAt48kPlaysInPlaceAndAtPitchAtOtherHostRates)
{
    constexpr double captureRate = 48000.0, seconds = 6.0, startSeconds = 2.0;
    Host host;
    auto& lead = host.add (captureRate, 512);
    auto& dbl = host.add (captureRate, 512);
    const auto guide = synthetic::sing (captureRate, seconds, 11);
    const auto start = (std::int64_t) (startSeconds * captureRate);
    capture (host, { &lead, &dbl }, { guide, synthetic::shiftTiming (guide, captureRate, 60.0) }, { start, start });
    ASSERT_TRUE (Host::waitUntil ([&] { return dbl.proc->getStatus() == TavloProcessor::Ready
                                               && TavloProcessor::TestAccess::rendered (*dbl.proc) != nullptr; }));

    // Silence in: the output is the rendering alone, wherever it plays.
    const auto playRendering = [&] (double rate) {
        const std::vector<float> silence ((size_t) ((startSeconds + seconds * 1.3) * rate), 0.0f);
        return dbl.play (silence, 0);
    };
    const auto reference = playRendering (captureRate);
    const auto referenceOnsets = fineOnsets (reference, captureRate);
    ASSERT_GE (referenceOnsets.size(), 10u);

    for (const double rate : { 44100.0, 96000.0, 48000.0 })
    {
        SCOPED_TRACE (rate);
        changeRate (dbl, rate);
        ASSERT_TRUE (host.waitForPasses (2));
        const auto out = playRendering (rate);

        const auto onsets = fineOnsets (out, rate);
        const auto p = placement (referenceOnsets, onsets, startSeconds);
        std::cout << "capture at 48 kHz, play at " << rate << " Hz: " << onsets.size() << " onsets ("
                  << referenceOnsets.size() << " at 48 kHz), offset " << p.offsetMs << " ms, speed error "
                  << p.speedPercent << " %, worst onset " << p.worstMs << " ms\n";
        ASSERT_EQ (onsets.size(), referenceOnsets.size());
        EXPECT_LT (p.worstMs, 1.0) << "every syllable within 1 ms of where it lands at 48 kHz";
        EXPECT_LT (std::abs (p.speedPercent), 0.01);

        EXPECT_NEAR (rmsDb (out), rmsDb (reference), 0.1) << "the same level";
        // Both spectra over the same frames in time: the output brought back to 48 kHz.
        const auto shares = bandShares (tvl::resample (out, rate, captureRate), captureRate);
        const auto referenceShares = bandShares (reference, captureRate);
        for (size_t b = 0; b < shares.size(); ++b)
            EXPECT_NEAR (shares[b], referenceShares[b], 0.5) << "band " << b << ": the pitch and colour are kept";
    }
}

TEST (SampleRate, GuideAndDoubleCapturedAtDifferentRatesAreAligned)
{
    // Captured on different days: the Lead at 44.1 kHz, the Double at 48 kHz,
    // both two seconds into the song.
    Host host;
    auto& lead = host.add (44100.0, 441);
    auto& dbl = host.add (48000.0, 512);
    const auto guide44 = synthetic::sing (44100.0, 6.0, 23);
    const auto guide48 = synthetic::sing (48000.0, 6.0, 23);
    const auto shifted = synthetic::shiftTiming (guide48, 48000.0, 80.0);
    capture (host, { &lead, &dbl }, { guide44, shifted }, { 88200, 96000 });
    ASSERT_TRUE (Host::waitUntil ([&] { return dbl.proc->getStatus() == TavloProcessor::Ready; }));

    EXPECT_EQ (dbl.proc->getTakeSampleRate(), 48000.0);
    EXPECT_EQ (lead.proc->getTakeSampleRate(), 44100.0);
    EXPECT_EQ (dbl.proc->getGuideState(), GuideState::following);
    EXPECT_EQ (dbl.proc->getGuideLabel(), lead.proc->getTrackName());
    ASSERT_NE (TavloProcessor::TestAccess::rendered (*dbl.proc), nullptr);

    const auto out = dbl.play (shifted, 96000);
    const auto guideOnsets = timing::findOnsets (guide48, 48000.0);
    const auto before = timing::onsetError (guideOnsets, timing::findOnsets (shifted, 48000.0));
    const auto after = timing::onsetError (guideOnsets, timing::findOnsets (out, 48000.0));
    std::cout << "guide at 44.1 kHz, double at 48 kHz: " << before.meanMs << " ms before, " << after.meanMs
              << " ms after\n";
    ASSERT_GE (before.pairs, 10);
    EXPECT_GE (after.pairs, before.pairs - 2);
    EXPECT_LT (after.meanMs, before.meanMs * 0.4);
}

TEST (SampleRate, ARateChangeConvertsTheRenderingAndNothingStalePlaysMeanwhile)
{
    using TA = TavloProcessor::TestAccess;
    Host host;
    auto& lead = host.add (48000.0, 512);
    auto& dbl = host.add (48000.0, 512);
    auto& worker = host.session().worker();
    worker.stopThread (10000);

    const auto guide = synthetic::sing (48000.0, 3.0, 5);
    TA::plantTake (*lead.proc, guide, 48000.0, 48000);
    TA::plantTake (*dbl.proc, synthetic::shiftTiming (guide, 48000.0, 40.0), 48000.0, 48000);
    worker.pass();
    ASSERT_NE (TA::rendered (*dbl.proc), nullptr);
    const auto native = TA::slot (*dbl.proc).native;
    ASSERT_NE (native, nullptr);
    EXPECT_EQ (TA::rendered (*dbl.proc), native.get()) << "at the take's own rate, the rendering itself plays";

    const auto heard = [&] {
        const auto out = dbl.play (std::vector<float> ((size_t) (5.0 * dbl.rate), 0.0f), 0);
        return std::any_of (out.begin(), out.end(), [] (float v) { return v != 0.0f; });
    };
    changeRate (dbl, 44100.0);
    EXPECT_FALSE (heard()) << "a rendering made for 48 kHz must not play at 44.1 kHz";

    worker.pass();
    const auto* converted = TA::rendered (*dbl.proc);
    ASSERT_NE (converted, nullptr);
    EXPECT_EQ (TA::slot (*dbl.proc).native, native) << "converted, not aligned again";
    EXPECT_EQ (converted->sampleRate, 44100.0);
    EXPECT_EQ (converted->startSample, 44100);
    EXPECT_EQ (converted->samples.size(), (size_t) std::llround ((double) native->samples.size() * 44100.0 / 48000.0));
    EXPECT_EQ (dbl.proc->getTakeStart(), 48000) << "the take keeps its place at its own rate, as the state saves it";
    EXPECT_TRUE (heard());

    worker.startThread (juce::Thread::Priority::low);
}

TEST (SampleRate, ATakeIsAtTheRateItsBlocksWereRecordedAt)
{
    // CAPTURE pressed at 48 kHz, then the host moves to 44.1 kHz before the
    // pass: on the same instance (a VST3 host), or on a new instance made for
    // the new rate with the old one's state (an LV2 host). The take is at
    // 44.1 kHz, in place, and the Double plays in time.
    for (const bool newInstance : { false, true })
    {
        SCOPED_TRACE (newInstance ? "a new instance at the new rate" : "the same instance, prepared again");
        Host host;
        auto* lead = &host.add (48000.0, 512);
        auto* dbl = &host.add (48000.0, 512);
        host.session().toggleCapture();
        if (newInstance)
        {
            for (auto** t : { &lead, &dbl })
            {
                juce::MemoryBlock state;
                (*t)->proc->getStateInformation (state);
                host.remove (**t);
                *t = &host.add (44100.0, 441);
                (*t)->proc->setStateInformation (state.getData(), (int) state.getSize());
            }
        }
        else
        {
            changeRate (*lead, 44100.0);
            changeRate (*dbl, 44100.0);
        }
        ASSERT_TRUE (host.session().isArmed());
        EXPECT_EQ (dbl->proc->getStatus(), TavloProcessor::Armed);

        const auto guide = synthetic::sing (44100.0, 6.0, 23);
        const auto shifted = synthetic::shiftTiming (guide, 44100.0, 80.0);
        lead->play (guide, 88200);
        dbl->play (shifted, 88200);
        lead->stop();
        dbl->stop();
        ASSERT_TRUE (host.waitForCollection());
        ASSERT_TRUE (Host::waitUntil ([&] { return dbl->proc->getStatus() == TavloProcessor::Ready; }));

        for (auto* t : { lead, dbl })
        {
            EXPECT_EQ (t->proc->getTakeSampleRate(), 44100.0);
            EXPECT_EQ (t->proc->getTakeStart(), 88200);
        }
        EXPECT_EQ (TavloProcessor::TestAccess::take (*dbl->proc), shifted);
        const auto out = dbl->play (shifted, 88200);
        const auto guideOnsets = timing::findOnsets (guide, 44100.0);
        const auto before = timing::onsetError (guideOnsets, timing::findOnsets (shifted, 44100.0));
        const auto after = timing::onsetError (guideOnsets, timing::findOnsets (out, 44100.0));
        ASSERT_GE (before.pairs, 10);
        EXPECT_GE (after.pairs, before.pairs - 2);
        EXPECT_LT (after.meanMs, before.meanMs * 0.4);
    }

    // Blocks already recorded at 48 kHz end the capture there: they stay a
    // take at 48 kHz in their place, and nothing at 44.1 kHz joins them.
    Host host;
    auto& t = host.add (48000.0, 512);
    host.session().toggleCapture();
    const auto first = synthetic::sing (48000.0, 2.0, 7);
    t.play (first, 48000);
    changeRate (t, 44100.0);
    EXPECT_FALSE (host.session().isArmed());
    t.play (synthetic::sing (44100.0, 2.0, 8), 44100 + 88200);
    t.stop();
    ASSERT_TRUE (host.waitForCollection());
    ASSERT_TRUE (Host::waitUntil ([&] { return t.proc->getStatus() == TavloProcessor::Ready; }));
    EXPECT_EQ (t.proc->getTakeSampleRate(), 48000.0);
    EXPECT_EQ (t.proc->getTakeStart(), 48000);
    EXPECT_EQ (TavloProcessor::TestAccess::take (*t.proc), first);
}
