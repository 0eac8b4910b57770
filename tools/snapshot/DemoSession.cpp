#include "DemoSession.h"
#include "SyntheticVoice.h"

#include <cmath>
#include <chrono>
#include <functional>
#include <thread>

namespace demo
{

namespace
{
// The showcase's phrase: notes of a scale, each with a slight glide, about
// half of them opening on a consonant, so the take display shows bursts
// ahead of the notes as well as the notes themselves.
synthetic::Style showcasePhrase()
{
    synthetic::Style style;
    style.lead = 0.25;
    style.tail = 0.3;
    style.unvoiced = 0.0;
    style.consonants = 0.55;
    style.voicedLength = { 0.16, 0.26 };
    style.gap = { 0.05, 0.11 };
    style.notes = { 196.0, 220.0, 246.9, 261.6, 293.7, 329.6 };
    style.glide = { 0.98, 0.04 };
    style.tilt = { 0.5, 0.0 };
    style.level = { 0.16, 0.24 };
    return style;
}

// One singer on the phrase. A double comes in up to `jitterMs` early or late
// on every syllable and holds each up to 12 % longer or shorter, so the
// aligned picture has real work to show.
std::vector<float> sing (const std::vector<synthetic::Syllable>& phrase, double seconds, double pitchRatio,
                         double jitterMs, unsigned seed, double brightness)
{
    synthetic::Performance p;
    p.pitchRatio = pitchRatio;
    p.brightness = brightness;
    p.vibrato = 0.006;
    p.formant = 900.0;
    p.attack = 0.03;
    p.release = 0.06;
    p.noiseSeed = seed;
    if (jitterMs > 0.0)
    {
        p.shifts = synthetic::jitter (phrase.size(), jitterMs * 0.001, seed);
        p.stretches = synthetic::jitter (phrase.size(), 0.12, seed + 100);  // a stream of its own
    }
    return synthetic::render (phrase, p, seconds, Session::sampleRate);
}
} // namespace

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
    // Double L, the one shown, sings a little flat and has its pitch moved
    // onto the Lead's, so both lanes of the take display show a correction.
    doubleL.setParam ("pitch", 100.0f);

    // One phrase for all four: the Harmony a major third up.
    const auto phrase = synthetic::phrase (seconds, 7, showcasePhrase());
    const std::vector<std::vector<float>> parts {
        sing (phrase, seconds, 1.0, 0.0, 20, 1.0),
        sing (phrase, seconds, std::pow (2.0, -25.0 / 1200.0), 38.0, 21, 0.85),
        sing (phrase, seconds, 1.0, 30.0, 22, 1.15),
        sing (phrase, seconds, 1.26, 25.0, 23, 1.0),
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
