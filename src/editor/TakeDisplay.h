#pragma once

// The TAKE section's screen and the figures it is drawn from. Message thread
// only; its paint reads the take picture the worker publishes (never waiting
// for it) and the play position the audio thread writes.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdint>
#include <vector>

// The screen of the TAKE section: the take, the aligned take and the guide as
// envelopes, and the timing and pitch corrections under them, a lane each.
class TakeDisplay : public juce::Component
{
public:
    explicit TakeDisplay (TavloProcessor&);

    void paint (juce::Graphics&) override;

    struct Layout
    {
        juce::Rectangle<float> legend, pane;
        float offsetTop = 0, offsetHeight = 0;
        float pitchTop = 0, pitchHeight = 0;
    };

    static Layout layoutFor (float width, float height);

    // Full scale of the offset pane in ms: a multiple of 5 that holds the largest offset.
    static float offsetScale (const std::vector<float>& offsetMs);

    // Full scale of the pitch lane in cents: a multiple of 10 that holds the largest move.
    static float pitchScale (const std::vector<float>& pitchCents);

    // Envelope gain: the loudest column reaches 95 % of the half height, but
    // quiet takes are not blown up beyond a peak of 0.25.
    static float envelopeGain (const std::vector<float>& envelope);

    static juce::String takeLengthText (double takeSeconds);

    // What the empty screen says, with the host's name (empty when unknown).
    static juce::String emptyText (const juce::String& hostName);

    // Where the playhead sits along the take (0..1), or a negative value when
    // none is drawn. The play position counts samples at the host's rate (0:
    // not known, taken as the take's), the take's start at the take's own.
    static double playheadFraction (std::int64_t playPosition, std::int64_t takeStart,
                                    double takeSeconds, double takeSampleRate, double hostSampleRate = 0.0);

    struct LegendEntry
    {
        juce::String label;
        juce::Rectangle<float> swatch, text;
    };

    static std::vector<LegendEntry> legendFor (const Layout&);

    TavloProcessor& processor;
    const juce::String hostName;
};
