#include "DemoSession.h"

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <random>
#include <thread>

namespace demo
{

std::vector<float> sing (const Voice& voice, double rate, double seconds)
{
    std::mt19937 phrase (voice.seed), jitter (voice.jitterSeed);
    std::uniform_real_distribution<double> length (0.16, 0.42), gap (0.05, 0.16), note (0.0, 1.0);
    std::uniform_real_distribution<double> shift (-1.0, 1.0);
    std::normal_distribution<double> noise (0.0, 1.0);

    const double scale[] { 196.0, 220.0, 246.9, 261.6, 293.7, 329.6 };
    const auto twoPi = juce::MathConstants<double>::twoPi;

    std::vector<float> out ((size_t) (rate * seconds), 0.0f);
    double t = 0.25;

    while (t < seconds - 0.5)
    {
        const auto len = length (phrase);
        const auto pause = gap (phrase);
        const auto f0 = scale[(int) (note (phrase) * 5.999)] * voice.pitchRatio;
        const auto glide = 1.0 + 0.04 * (note (phrase) - 0.5);
        const auto consonant = note (phrase) > 0.45;
        const auto loudness = 0.4 + 0.6 * note (phrase);

        const auto onset = t + voice.jitterMs * 0.001 * shift (jitter);
        const auto held = len * (1.0 + 0.12 * shift (jitter) * (voice.jitterMs > 0.0 ? 1.0 : 0.0));
        const auto s0 = (long) (onset * rate);
        const auto count = (long) (held * rate);
        double phase = 0.0;

        if (consonant)
        {
            const auto burst = (long) (0.035 * rate);
            double lp = 0.0;
            for (long i = 0; i < burst; ++i)
            {
                const auto at = s0 - burst + i;
                if (at < 0 || at >= (long) out.size())
                    continue;
                const auto v = noise (phrase);
                lp += 0.55 * (v - lp);
                const auto env = std::sin (juce::MathConstants<double>::pi * (double) i / (double) burst);
                out[(size_t) at] += (float) (0.09 * (v - lp) * env);
            }
        }

        for (long i = 0; i < count; ++i)
        {
            const auto at = s0 + i;
            if (at < 0 || at >= (long) out.size())
                continue;
            const auto u = (double) i / (double) count;
            const auto time = (double) i / rate;
            const auto vibrato = 1.0 + 0.006 * std::sin (twoPi * 5.5 * time) * std::min (1.0, time * 4.0);
            phase += twoPi * f0 * (1.0 + (glide - 1.0) * u) * vibrato / rate;
            const auto attack = std::min (1.0, u * 9.0), release = std::min (1.0, (1.0 - u) * 5.0);
            const auto env = attack * release * (0.75 + 0.25 * std::sin (juce::MathConstants<double>::pi * u));
            double v = 0.0;
            for (int h = 1; h <= 10; ++h)
            {
                // A vowel-like hump around the third and fourth harmonics.
                const auto formant = 1.0 / (1.0 + std::pow ((h - 3.5) / (2.2 * voice.brightness), 2.0));
                v += std::sin (phase * h) * formant / std::sqrt ((double) h);
            }
            out[(size_t) at] += (float) (0.2 * loudness * env * v);
        }

        t += len + pause;
    }
    return out;
}

//==============================================================================
Track& Session::add (const juce::String& name, int role, bool groupGuide)
{
    auto& track = offline::Host::add (sampleRate, blockSize);
    track.proc->setTrackName (name);
    track.setParam ("role", (float) role);
    track.setParam ("group_guide", groupGuide ? 1.0f : 0.0f);
    return track;
}

bool Session::capture (const std::vector<std::vector<float>>& parts, std::int64_t start)
{
    lastParts = parts;
    lastStart = start;

    if (! session().isArmed())
        session().toggleCapture();

    size_t length = 0;
    for (const auto& part : parts)
        length = std::max (length, part.size());

    for (size_t pos = 0; pos < length; pos += (size_t) blockSize)
    {
        const auto n = (int) std::min<size_t> ((size_t) blockSize, length - pos);
        for (size_t i = 0; i < tracks.size(); ++i)
        {
            auto& track = *tracks[i];
            track.head.playing = true;
            track.head.samples = start + (std::int64_t) pos;
            const auto* part = i < parts.size() ? &parts[i] : nullptr;
            std::vector<float> block ((size_t) n, 0.0f);
            if (part != nullptr)
                for (int k = 0; k < n; ++k)
                    if (pos + (size_t) k < part->size())
                        block[(size_t) k] = (*part)[pos + (size_t) k];
            track.block (block.data(), block.data(), n);
        }
    }

    for (auto& track : tracks)
        track->stop();

    return offline::Host::waitUntil ([this]
                      {
                          for (auto& track : tracks)
                          {
                              const auto s = track->proc->getStatus();
                              if (s != TavloProcessor::Ready && s != TavloProcessor::Idle)
                                  return false;
                          }
                          return ! session().isArmed();
                      }, std::chrono::milliseconds (60000));
}

void Session::playAt (std::int64_t position)
{
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        auto& track = *tracks[i];
        // The track's own part at that place, as the host would play it.
        std::vector<float> block ((size_t) blockSize, 0.0f);
        if (i < lastParts.size())
            for (int k = 0; k < blockSize; ++k)
            {
                const auto at = position - lastStart + k;
                if (at >= 0 && at < (std::int64_t) lastParts[i].size())
                    block[(size_t) k] = lastParts[i][(size_t) at];
            }
        track.head.playing = true;
        track.head.samples = position;
        track.block (block.data(), block.data(), blockSize);
        track.head.playing = false;
    }
}

Track* buildShowcase (Session& s)
{
    constexpr double seconds = 9.0;
    const auto rate = Session::sampleRate;

    auto& lead = s.add ("Lead Vox", 0);
    auto& doubleL = s.add ("Double L", 1);
    auto& doubleR = s.add ("Double R", 1);
    auto& harmony = s.add ("Harmony Hi", 2, true);
    juce::ignoreUnused (lead, harmony);

    // Double R is left unaligned, so the list shows a switch that is off.
    doubleR.setParam ("align_on", 0.0f);

    const std::vector<std::vector<float>> parts {
        sing ({ 7, 1.0, 0.0, 0, 1.0 }, rate, seconds),
        sing ({ 7, 1.0, 38.0, 21, 0.85 }, rate, seconds),
        sing ({ 7, 1.0, 30.0, 22, 1.15 }, rate, seconds),
        sing ({ 7, 1.26, 25.0, 23, 1.0 }, rate, seconds),
    };

    const std::int64_t start = (std::int64_t) (4.0 * rate);
    if (! s.capture (parts, start))
        return nullptr;

    // A playhead a little past the middle of the take.
    s.playAt (start + (std::int64_t) (0.58 * seconds * rate));
    return &doubleL;
}

void fillTo (Session& s, int count)
{
    const char* names[] { "Lead Vox", "Double L", "Double R", "Harmony Hi", "Harmony Lo", "BGV 1",
                          "BGV 2", "BGV 3", "Ad-lib", "Double 3", "BGV 4", "Ad-lib 2" };
    const int roles[] { 0, 1, 1, 2, 2, 3, 3, 3, 4, 1, 3, 4 };
    while ((int) s.tracks.size() < count)
    {
        const auto i = s.tracks.size() % 12;
        s.add (names[i], roles[i], i == 5);
    }
}

} // namespace demo
