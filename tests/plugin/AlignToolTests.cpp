/*
 * Drives the alignment tool's argument parser and its run step in-process, on WAV files
 * synthesised for each test. A test writes its inputs to disk, passes an argument list as a user
 * would type it, and judges the outcome by the returned text, the per-take results and the files
 * read back from the output folder. Bad arguments and bad files must each give a recognisable
 * message. Good ones must give aligned takes, a JSON report and, for a long take, audio in every
 * second that was sung.
 */
#include "AlignTool.h"
#include "OfflineHost.h"
#include "SyntheticVoice.h"

#include <gtest/gtest.h>

#include <juce_audio_formats/juce_audio_formats.h>

namespace
{
// GoogleTest builds a new fixture for each test, so the folder and the results never carry over
// from one test to the next.
class AlignToolTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // createTempFile only picks an unused name and creates nothing, hence the separate
        // createDirectory.
        dir = juce::File::createTempFile ("tavlo-align");
        dir.createDirectory();
    }
    void TearDown() override { dir.deleteRecursively(); }

    juce::File wav (const juce::String& name, const std::vector<float>& x, double rate)
    {
        auto f = dir.getChildFile (name);
        // The writer takes over the stream, and its destruction on return completes the header and
        // closes the file, so callers can open it at once.
        auto* stream = new juce::FileOutputStream (f);
        std::unique_ptr<juce::AudioFormatWriter> w (juce::WavAudioFormat().createWriterFor (stream, rate, 1, 32, {}, 0));
        const float* data[] = { x.data() };
        w->writeFromFloatArrays (data, 1, (int) x.size());
        return f;
    }

    // An empty string means success. A parse error returns before anything runs, leaving the
    // results untouched.
    juce::String parseAndRun (const juce::StringArray& args)
    {
        align::Options options;
        if (auto e = align::parseArguments (args, options); e.isNotEmpty())
            return e;
        return align::run (options, results, [] (const juce::String&) {});
    }

    juce::File dir;
    std::vector<align::TakeResult> results;
};
} // namespace

TEST_F (AlignToolTest, RejectsBadInput)
{
    const auto guide = wav ("guide.wav", synthetic::sing (48000.0, 2.0, 1), 48000.0);
    const auto take = wav ("take.wav", synthetic::sing (48000.0, 2.0, 2), 48000.0);
    const auto other = wav ("other-rate.wav", synthetic::sing (44100.0, 2.0, 2), 44100.0);
    // A valid header with no samples, unlike text.wav, which is no WAV at all.
    const auto empty = wav ("empty.wav", {}, 48000.0);
    dir.getChildFile ("text.wav").replaceWithText ("not audio at all");
    const auto g = guide.getFullPathName(), t = take.getFullPathName(), out = dir.getChildFile ("out").getFullPathName();

    struct Case { juce::StringArray args; const char* expected; };
    const Case cases[] = {
        { { "--guide", g, "--out", out }, "no take" },
        { { "--out", out, t }, "--guide is required" },
        { { "--guide", g, t }, "--out is required" },
        { { "--guide", g, "--out", out, "--tightness", "150", t }, "--tightness" },
        { { "--guide", g, "--out", out, "--tightness" }, "needs a value" },
        { { "--guide", g, "--out", out, "--method", "fast", t }, "--method is classic or precise" },
        { { "--guide", g, "--out", out, "--fast", t }, "unknown option --fast" },
        { { "--guide", g, "--out", out, dir.getChildFile ("missing.wav").getFullPathName() }, "no such file" },
        { { "--guide", g, "--out", out, dir.getChildFile ("text.wav").getFullPathName() }, "not a WAV file" },
        { { "--guide", g, "--out", out, other.getFullPathName() }, "differs from the guide" },
        { { "--guide", g, "--out", out, empty.getFullPathName() }, "empty file" },
        { { "--guide", g, "--out", dir.getFullPathName(), t }, "would overwrite an input" },
        { { "--guide", g, "--out", out, t, t }, "two takes are named" },
    };
    // Expected texts are fragments matched anywhere in the message. The streamed part is evaluated
    // only on failure, so a failing case runs a second time to show its message.
    for (const auto& c : cases)
        EXPECT_TRUE (parseAndRun (c.args).contains (c.expected)) << c.args.joinIntoString (" ") << " -> " << parseAndRun (c.args);

    // The overwrite case aimed the output at the folder holding this take.
    EXPECT_TRUE (take.existsAsFile());
}

TEST_F (AlignToolTest, WritesAlignedTakesAndReport)
{
    const auto g = synthetic::sing (48000.0, 4.0, 4);
    const auto guide = wav ("guide.wav", g, 48000.0);
    // The space in the name must survive into the output file and the report.
    const auto take = wav ("late take.wav", synthetic::shiftTiming (g, 48000.0, 60.0), 48000.0);
    const auto out = dir.getChildFile ("out");

    ASSERT_EQ (parseAndRun ({ "--guide", guide.getFullPathName() + "@0.5", "--out", out.getFullPathName(), take.getFullPathName() + "@0.5" }), "");
    ASSERT_EQ (results.size(), 1u);
    EXPECT_EQ (results[0].guideLabel, "guide");
    // Without a real correction, an error that merely shrank a little would prove less.
    EXPECT_GT (results[0].maxCorrectionMs, 10.0);
    EXPECT_LT (results[0].errorAfterMs, results[0].errorBeforeMs);

    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (out.getChildFile ("late take.wav")), true));
    ASSERT_NE (r, nullptr);
    EXPECT_EQ (r->numChannels, 1u);
    EXPECT_EQ (r->bitsPerSample, 32u);
    EXPECT_TRUE (r->usesFloatingPointData);
    EXPECT_EQ (r->sampleRate, 48000.0);
    EXPECT_EQ (r->lengthInSamples, (juce::int64) g.size());

    const auto report = juce::JSON::parse (out.getChildFile ("report.json"));
    const auto& first = report["takes"][0];
    EXPECT_EQ (first["take"].toString(), "late take");
    // One frame per 480 samples plus one: 4 s at 48 kHz is 192000 samples, so 401 frames.
    EXPECT_EQ ((int) first["frames"], (int) g.size() / 480 + 1);

    // The Music folder keeps nothing of the run.
    const auto takes = juce::File::getSpecialLocation (juce::File::userMusicDirectory).getChildFile ("ORVIK Tavlo/Takes");
    // A folder that does not exist also counts as zero files.
    EXPECT_EQ (takes.findChildFiles (juce::File::findFiles, false, "*.wav").size(), 0);
}

TEST_F (AlignToolTest, TakesLongerThanTheCaptureRingArriveWhole)
{
    // The tool plays far faster than real time; a capture ring holds a few
    // seconds, so it must wait for the writer rather than lose blocks.
    const auto g = synthetic::sing (48000.0, 20.0, 9);
    const auto t = synthetic::shiftTiming (g, 48000.0, 40.0);
    const auto guide = wav ("guide.wav", g, 48000.0);
    const auto take = wav ("take.wav", t, 48000.0);
    const auto out = dir.getChildFile ("out");
    ASSERT_EQ (parseAndRun ({ "--guide", guide.getFullPathName(), "--out", out.getFullPathName(), take.getFullPathName() }), "");

    std::unique_ptr<juce::AudioFormatReader> r (juce::WavAudioFormat().createReaderFor (new juce::FileInputStream (out.getChildFile ("take.wav")), true));
    ASSERT_NE (r, nullptr);
    juce::AudioBuffer<float> aligned (1, (int) r->lengthInSamples);
    r->read (&aligned, 0, aligned.getNumSamples(), 0, true, false);

    // Second by second, the aligned take carries about the take's energy.
    for (int second = 0; second < 20; ++second)
    {
        double in = 0.0, outEnergy = 0.0;
        for (int i = second * 48000; i < (second + 1) * 48000 && i < aligned.getNumSamples(); ++i)
        {
            in += (double) t[(size_t) i] * t[(size_t) i];
            outEnergy += (double) aligned.getSample (0, i) * aligned.getSample (0, i);
        }
        // Near-silent seconds are skipped, as their ratio means little: a sum of 1.0 over 48000
        // samples is an RMS of about 0.005. Half the energy is enough because alignment moves
        // sound across the second boundaries.
        if (in > 1.0)
            EXPECT_GT (outEnergy, 0.5 * in) << "second " << second;
    }
}
