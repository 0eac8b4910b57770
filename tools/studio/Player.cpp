// Message thread, except getNextAudioBlock and the transport's calls into
// the mix (audio thread).

#include "Player.h"

#include <cmath>

namespace studio
{

// Plays the project's lanes as one stereo mix. On the message thread, sourcesOf picks what is
// audible and Player passes it to Mix::update, which swaps in a complete new set under a spin
// lock. On the audio thread, getNextAudioBlock reads that set and resamples each source to the
// device rate. The transport sits between mix and device and drives position, start and stop.
void Mix::update (std::vector<Source> sources, double lengthSeconds)
{
    // Built in full before the lock is taken, so the lock covers no more than a pointer swap.
    auto next = std::make_unique<Set>();
    next->sources = std::move (sources);
    next->lengthSeconds = lengthSeconds;
    length = lengthSeconds;
    {
        const juce::SpinLock::ScopedLockType hold (lock);
        std::swap (current, next);
    }
    // The old mix is freed here, on the message thread.
}

// An empty or reversed range turns looping off, since the playhead could never advance through it.
// The bounds are stored before the flag that puts them to use.
void Mix::setLoop (double startSeconds, double endSeconds, bool on)
{
    loopStart = startSeconds;
    loopEnd = endSeconds;
    looping = on && endSeconds > startSeconds;
}

void Mix::prepareToPlay (int, double sampleRate)
{
    deviceRate = sampleRate;
}

// Counted in device frames, with one second added after the last source: 10 s at 48000 Hz gives
// 528000.
juce::int64 Mix::getTotalLength() const
{
    return (juce::int64) std::ceil ((length.load() + 1.0) * deviceRate.load());
}

// The buffer is cleared first, so each early return yields silence. The lock is only tried: the
// audio thread must not wait for the message thread, and a missed block leaves the position where
// it was.
void Mix::getNextAudioBlock (const juce::AudioSourceChannelInfo& info)
{
    info.clearActiveBufferRegion();
    const juce::SpinLock::ScopedTryLockType hold (lock);
    if (! hold.isLocked() || current == nullptr)
        return;
    const double rateOut = deviceRate.load();
    const bool loop = looping.load();
    const double ls = loopStart.load(), le = loopEnd.load();
    auto pos = position.load();
    auto* left = info.buffer->getWritePointer (0, info.startSample);
    auto* right = info.buffer->getNumChannels() > 1 ? info.buffer->getWritePointer (1, info.startSample) : nullptr;
    for (int i = 0; i < info.numSamples; ++i, ++pos)
    {
        double t = (double) pos / rateOut;
        // Only the end is tested, so playback started before the loop runs into it. For a loop
        // from 2 to 4 s at 48000 Hz, frame 192000 jumps back to 96000.
        if (loop && t >= le)
        {
            pos = (juce::int64) std::llround (ls * rateOut);
            t = ls;
        }
        float l = 0.0f, r = 0.0f;
        for (const auto& s : current->sources)
        {
            const auto& chans = s.aligned != nullptr ? s.aligned->channels : s.audio->audio.channels;
            if (chans.empty())
                continue;
            // Position in the file's own samples: at t = 1.5 s, a 44100 Hz source starting at 1 s
            // is read at 22050. Aligned channels share the take's rate, so this holds for both.
            // Negative values have to be skipped before the unsigned cast below.
            const double x = (t - s.startSeconds) * s.audio->rate();
            if (x < 0.0)
                continue;
            const auto k = (std::size_t) x;
            // Interpolation needs the following sample, so a source ends one sample early rather
            // than reading past its end.
            if (k + 1 >= chans[0].size())
                continue;
            const auto f = (float) (x - (double) k);
            auto at = [&] (const std::vector<float>& c) { return c[k] + f * (c[k + 1] - c[k]); };
            if (chans.size() == 1)
            {
                const auto v = at (chans[0]) * s.gain;
                l += v;
                r += v;
            }
            else
            {
                l += at (chans[0]) * s.gain;
                r += at (chans[1]) * s.gain;
            }
        }
        left[i] = l;
        if (right != nullptr)
            right[i] = r;
    }
    position = pos;
}

// A missing device is only noted in `problem`; the chain is still connected. The device callback
// is attached last, once everything it pulls from is in place, and the destructor undoes this in
// reverse.
Player::Player()
{
    const auto error = devices.initialiseWithDefaultDevices (0, 2);
    if (error.isNotEmpty())
        problem = error;
    else if (devices.getCurrentAudioDevice() == nullptr)
        problem = "no audio output was found";
    transport.setSource (&mix);
    player.setSource (&transport);
    devices.addAudioCallback (&player);
}

Player::~Player()
{
    devices.removeAudioCallback (&player);
    player.setSource (nullptr);
    transport.setSource (nullptr);
}

void Player::play()
{
    playedFrom = transport.getCurrentPosition();
    transport.start();
}

void Player::pause()
{
    transport.stop();
}

// Returns to where the latest play() began: played from 10 s, paused at 15 s, resumed and stopped,
// it goes back to 15 s.
void Player::stop()
{
    transport.stop();
    transport.setPosition (playedFrom);
}

void Player::setPosition (double seconds)
{
    transport.setPosition (std::max (0.0, seconds));
    playedFrom = std::max (0.0, seconds);
}

void Player::update (const Project& project)
{
    double end = 0.0;
    auto sources = Mix::sourcesOf (project, end);
    mix.update (std::move (sources), end);
}

// Mute wins over solo. Muted and unsoloed lanes still count towards `end`, so switching them
// doesn't change the length.
std::vector<Mix::Source> Mix::sourcesOf (const Project& project, double& end)
{
    std::vector<Mix::Source> sources;
    bool anySolo = false;
    for (const auto& l : project.lanes())
        anySolo = anySolo || l.controls.solo;
    end = 0.0;
    for (const auto& l : project.lanes())
    {
        if (l.audio == nullptr)
            continue;
        end = std::max (end, l.controls.startSeconds + l.audio->seconds());
        if (l.controls.mute || (anySolo && ! l.controls.solo))
            continue;
        Mix::Source s;
        s.audio = l.audio;
        // An alignment from an older generation no longer fits the lane's settings, so the
        // original audio plays until a current one arrives.
        const bool alignedNow = l.aligned != nullptr && l.aligned->ok() && ! l.aligned->doesNotMatch()
                                && l.alignedGeneration == l.generation;
        if (! project.isGuide (l) && ! l.compare && alignedNow)
            s.aligned = l.aligned;
        s.startSeconds = l.controls.startSeconds;
        // Levels at or below -60 dB become a gain of exactly 0.
        s.gain = juce::Decibels::decibelsToGain (l.controls.levelDb, -60.0f);
        sources.push_back (std::move (s));
    }
    return sources;
}

} // namespace studio
