#pragma once

// Timing error of an aligned rendering against the signal it should have
// become, measured from the audio alone. Every 10 ms where the voice sounds,
// a window of the output's band envelopes is matched against the truth's at
// every lag within the search; the best lag, refined between envelope
// frames, is how late the output plays. Envelopes rather than waveforms, so
// that a pitch period or a grain's phase never passes for a timing error.
// A weak or ambiguous match is tried again with a wider window; what still
// matches nothing counts as off by the whole search.

#include <vector>

namespace tq
{

struct ScoreSettings
{
    double frameStep = 0.010;                 // seconds between scored frames
    double envelopeHop = 0.002;               // seconds between envelope frames
    double envelopeSmoothing = 0.025;         // seconds: Hann average of the band powers
    int bands = 10;                           // 150 Hz - 8 kHz, overlapping
    bool taper = true;                        // Hann-weighted windows (half as wide in effect)
    std::vector<double> windows { 0.08, 0.16, 0.32 };  // seconds, widened in turn (see above)
    double search = 0.15;                     // seconds either side
    double activityDb = 40.0;                 // voice: within this of the clean signal's loudest 20 ms
    double minStructure = 0.004;              // mean variance of the log10 envelopes in a window, tapered as matched
    double confidentCorrelation = 0.8;        // a match this strong ...
    double peakMargin = 0.1;                  // ... with no other peak this close is not widened
    double minCorrelation = 0.7;              // below this the frame counts as lost
    double firstWord = 0.2;                   // seconds of the first word that are its onset
};

struct FrameScore
{
    double time = 0.0;        // seconds from the start of the output
    bool active = false;      // the clean voice sounds here
    bool measured = false;    // active, with enough in the window to match
    bool lost = false;        // measured, but nothing in the search matches (or only at its edge)
    double errorMs = 0.0;     // positive: the output is late; the search limit when lost
    double correlation = 0.0;
    double windowMs = 0.0;    // the window that decided
    double structure = 0.0;   // mean variance of the truth's log10 envelopes in the window
};

struct BandEnvelopes
{
    int numFrames = 0;
    int numBands = 0;
    double hopSeconds = 0.0;
    std::vector<float> values;  // numBands rows of numFrames, log10 power
};

// Log band powers over 150 Hz - 8 kHz, averaged over `smoothing` seconds;
// `floorPower` keeps silence from turning into large random logs, and is the
// same for both signals compared.
BandEnvelopes bandEnvelopes (const std::vector<float>& x, double rate, double hopSeconds, double smoothing,
                             int bands, double floorPower);

class TimingScorer
{
public:
    // `truth`: what a perfect alignment would output, sample for sample.
    // `clean`: the same voice before any degradation, for where it sounds.
    TimingScorer (const std::vector<float>& truth, const std::vector<float>& clean, double rate,
                  ScoreSettings settings = {});

    std::vector<FrameScore> score (const std::vector<float>& output) const;

    // The first frame of the first word (after any leading silence), -1 if
    // the voice never sounds.
    int firstWordFrame() const { return firstFrame; }
    int firstWordFrames() const;
    const ScoreSettings& settings() const { return config; }

private:
    ScoreSettings config;
    double rate;
    double floorPower = 0.0;
    double hop = 0.0;     // seconds per envelope frame
    int frames = 0;       // envelope frames of the truth
    int pad = 0;          // silent frames either side
    int padded = 0;
    struct Window
    {
        int half = 0;                // envelope frames either side of the centre
        std::vector<double> taper;   // 2 half + 1 weights
        double weight = 0.0;         // their sum
    };
    std::vector<Window> windows;           // config.windows, widened in turn
    std::vector<float> truthValues;        // bands rows of the padded envelope frames
    std::vector<FrameScore> frameTemplate;
    std::vector<int> windowIndex;         // per scored frame, the first window with enough to match
    int firstFrame = -1;

};

struct Summary
{
    int active = 0;
    int measured = 0;
    int lost = 0;
    double medianMs = 0.0;      // of |error| over the measured frames
    double p90Ms = 0.0;
    double over50 = 0.0;        // share of measured frames more than 50 ms off
    double firstWordMs = 0.0;   // worst |error| over the first word's onset
    double biasMs = 0.0;        // mean signed error
};

Summary summarise (const std::vector<FrameScore>& frames, int firstWordFrame, int firstWordFrames);

// The q-quantile (0..1) by linear interpolation; 0 for no values.
double quantile (std::vector<double> values, double q);

} // namespace tq
