#include "AlignTool.h"

#include "OfflineHost.h"
#include "TimingError.h"

#include <juce_audio_formats/juce_audio_formats.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace align
{

const char* const usage =
    "usage: tavlo-align --guide GUIDE.wav [--tightness PCT] [--method classic|precise] --out DIR TAKE.wav...\n"
    "  Aligns the timing of each take to the guide and writes DIR/<take name>.wav\n"
    "  (mono, 32-bit float, same length and rate as the take) and DIR/report.json.\n"
    "  A file argument may end in @SECONDS: where it starts on the timeline (default 0).\n"
    "  --method: precise (the default) or classic, the plug-in's two alignment methods.\n";

namespace
{
constexpr int kBlockSize = 512;

// "take.wav@1.5" -> take.wav, 1.5 s; only a trailing @number counts, so
// file names with an @ of their own still work.
bool parseInput (const juce::String& arg, Input& input, juce::String& error)
{
    auto path = arg;
    input.startSeconds = 0.0;
    const int at = arg.lastIndexOfChar ('@');
    if (at > 0)
    {
        const auto tail = arg.substring (at + 1);
        if (tail.isNotEmpty() && tail.containsOnly ("0123456789.") && tail.indexOfChar ('.') == tail.lastIndexOfChar ('.'))
        {
            input.startSeconds = tail.getDoubleValue();
            path = arg.substring (0, at);
        }
    }
    if (path.isEmpty())
    {
        error = "empty file name in '" + arg + "'";
        return false;
    }
    input.file = juce::File::getCurrentWorkingDirectory().getChildFile (path);
    return true;
}

struct Audio
{
    std::vector<std::vector<float>> channels;  // one or two
    double rate = 0.0;
    std::int64_t start = 0;                     // timeline sample of the first sample
    std::int64_t length() const { return channels.empty() ? 0 : (std::int64_t) channels[0].size(); }
};

juce::String load (const Input& input, Audio& audio)
{
    const auto& file = input.file;
    const auto name = file.getFullPathName();
    if (! file.existsAsFile())
        return "no such file: " + name;

    auto stream = std::make_unique<juce::FileInputStream> (file);
    if (! stream->openedOk())
        return "cannot read " + name;

    std::unique_ptr<juce::AudioFormatReader> reader (juce::WavAudioFormat().createReaderFor (stream.release(), true));
    if (reader == nullptr)
        return "not a WAV file: " + name;
    if (! (reader->sampleRate > 0.0) || reader->numChannels < 1)
        return "unusable WAV header: " + name;
    if (reader->lengthInSamples > (juce::int64) (reader->sampleRate * 600.0))
        return "longer than ten minutes: " + name;

    const int n = (int) reader->lengthInSamples;
    const int numChannels = reader->numChannels >= 2 ? 2 : 1;
    juce::AudioBuffer<float> buffer (numChannels, n);
    buffer.clear();
    if (n > 0 && ! reader->read (&buffer, 0, n, 0, true, numChannels == 2))
        return "cannot read the samples of " + name;

    audio.rate = reader->sampleRate;
    audio.start = (std::int64_t) std::llround (input.startSeconds * audio.rate);
    audio.channels.clear();
    for (int ch = 0; ch < numChannels; ++ch)
        audio.channels.emplace_back (buffer.getReadPointer (ch), buffer.getReadPointer (ch) + n);
    return {};
}

bool writeMonoFloat (const juce::File& file, const std::vector<float>& samples, double rate)
{
    juce::TemporaryFile temp (file);
    {
        auto stream = std::make_unique<juce::FileOutputStream> (temp.getFile());
        if (! stream->openedOk())
            return false;
        std::unique_ptr<juce::AudioFormatWriter> writer (
            juce::WavAudioFormat().createWriterFor (stream.get(), rate, juce::AudioChannelSet::mono(), 32, {}, 0));
        if (writer == nullptr)
            return false;
        stream.release();
        const float* data[] = { samples.data() };
        if (! writer->writeFromFloatArrays (data, 1, (int) samples.size()))
            return false;
    }
    return temp.overwriteTargetFileWithTemporary();
}

std::vector<float> mono (const Audio& a)
{
    if (a.channels.size() < 2)
        return a.channels.empty() ? std::vector<float>() : a.channels[0];
    std::vector<float> m (a.channels[0].size());
    for (size_t i = 0; i < m.size(); ++i)
        m[i] = 0.5f * (a.channels[0][i] + a.channels[1][i]);
    return m;
}

class Transport : public juce::AudioPlayHead
{
public:
    juce::Optional<PositionInfo> getPosition() const override
    {
        PositionInfo info;
        info.setIsPlaying (playing);
        info.setTimeInSamples (position);
        return info;
    }

    bool playing = false;
    std::int64_t position = 0;
};

struct Track
{
    Audio audio;
    std::unique_ptr<TavloProcessor> proc;
    Transport transport;
    std::vector<float> output;

    // One block of this track at timeline position `pos`; returns channel 0.
    void process (std::int64_t pos, bool playing, juce::AudioBuffer<float>& buffer)
    {
        const int numChannels = (int) audio.channels.size();
        buffer.setSize (numChannels, kBlockSize, false, false, true);
        buffer.clear();
        for (int ch = 0; ch < numChannels; ++ch)
            for (int i = 0; i < kBlockSize; ++i)
            {
                const auto k = pos + i - audio.start;
                if (k >= 0 && k < audio.length())
                    buffer.setSample (ch, i, audio.channels[(size_t) ch][(size_t) k]);
            }
        transport.playing = playing;
        transport.position = pos;
        offline::waitForCaptureRoom (*proc, kBlockSize);
        juce::MidiBuffer midi;
        proc->processBlock (buffer, midi);
    }
};
} // namespace

juce::String parseArguments (const juce::StringArray& args, Options& options)
{
    bool haveGuide = false, haveOut = false;
    juce::String error;
    for (int i = 0; i < args.size(); ++i)
    {
        const auto& a = args[i];
        auto value = [&] (juce::String& v) {
            if (i + 1 >= args.size())
            {
                error = a + " needs a value";
                return false;
            }
            v = args[++i];
            return true;
        };

        juce::String v;
        if (a == "--guide")
        {
            if (! value (v) || ! parseInput (v, options.guide, error))
                return error;
            haveGuide = true;
        }
        else if (a == "--out")
        {
            if (! value (v))
                return error;
            options.outDir = juce::File::getCurrentWorkingDirectory().getChildFile (v);
            haveOut = true;
        }
        else if (a == "--tightness")
        {
            if (! value (v))
                return error;
            const auto t = v.trim();
            if (t.isEmpty() || ! t.containsOnly ("0123456789.") || t.getFloatValue() > 100.0f)
                return "--tightness takes a percentage from 0 to 100, not '" + v + "'";
            options.tightness = t.getFloatValue();
        }
        else if (a == "--method")
        {
            if (! value (v))
                return error;
            if (v != "classic" && v != "precise")
                return "--method is classic or precise, not '" + v + "'";
            options.method = v == "classic" ? tvl::Method::classic : tvl::Method::precise;
        }
        else if (a.startsWith ("-") && a != "-")
        {
            return "unknown option " + a;
        }
        else
        {
            Input take;
            if (! parseInput (a, take, error))
                return error;
            options.takes.push_back (take);
        }
    }
    if (! haveGuide)
        return "--guide is required";
    if (! haveOut)
        return "--out is required";
    if (options.takes.empty())
        return "no take to align";
    return {};
}

juce::String run (const Options& options, std::vector<TakeResult>& results,
                  const std::function<void (const juce::String&)>& progress)
{
    results.clear();

    offline::TakeFolder takes;   // declared first: it outlives the instances whose files it holds
    std::vector<std::unique_ptr<Track>> tracks;
    for (size_t i = 0; i <= options.takes.size(); ++i)
    {
        const auto& input = i == 0 ? options.guide : options.takes[i - 1];
        auto t = std::make_unique<Track>();
        if (auto error = load (input, t->audio); error.isNotEmpty())
            return error;
        if (t->audio.length() == 0)
            return "empty file: " + input.file.getFullPathName();
        if (i > 0 && std::abs (t->audio.rate - tracks[0]->audio.rate) >= 1.0)
            return "sample rate of " + input.file.getFileName() + " (" + juce::String (t->audio.rate) + " Hz) differs from the guide's ("
                   + juce::String (tracks[0]->audio.rate) + " Hz)";
        tracks.push_back (std::move (t));
    }

    // Never write over an input, and never write two takes to one file.
    if (! options.outDir.createDirectory().wasOk() || ! options.outDir.isDirectory())
        return "cannot create the output folder " + options.outDir.getFullPathName();
    juce::Array<juce::File> outputs;
    for (size_t i = 1; i < tracks.size(); ++i)
    {
        const auto out = options.outDir.getChildFile (options.takes[i - 1].file.getFileNameWithoutExtension() + ".wav");
        const auto resolved = out.getLinkedTarget();
        for (const auto& in : options.takes)
            if (resolved == in.file.getLinkedTarget())
                return "the output " + out.getFullPathName() + " would overwrite an input file";
        if (resolved == options.guide.file.getLinkedTarget())
            return "the output " + out.getFullPathName() + " would overwrite the guide";
        if (outputs.contains (out))
            return "two takes are named " + out.getFileName();
        outputs.add (out);
    }

    const double rate = tracks[0]->audio.rate;
    std::int64_t t0 = tracks[0]->audio.start, t1 = t0;
    for (auto& t : tracks)
    {
        t0 = std::min (t0, t->audio.start);
        t1 = std::max (t1, t->audio.start + t->audio.length());
    }
    if (t1 - t0 > tavlo::CaptureFile::kMaxFrames - kBlockSize)
        return "the files span more timeline than a take file holds (4 GB of samples)";

    // The session: the guide is created first, so it is the Lead.
    for (size_t i = 0; i < tracks.size(); ++i)
    {
        auto& t = *tracks[i];
        t.proc = std::make_unique<TavloProcessor> (takes.store());
        const auto set = t.audio.channels.size() == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo();
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (set);
        layout.outputBuses.add (set);
        t.proc->setBusesLayout (layout);
        t.proc->setPlayHead (&t.transport);
        t.proc->setRateAndBufferSizeDetails (rate, kBlockSize);
        t.proc->prepareToPlay (rate, kBlockSize);
        t.proc->setTrackName ((i == 0 ? options.guide : options.takes[i - 1]).file.getFileNameWithoutExtension());
        if (i > 0)
        {
            t.proc->setParam ("role", 1.0f);
            t.proc->setParam ("tightness", options.tightness);
            t.proc->setParam ("method", (float) options.method);
        }
    }
    auto& session = tracks[0]->proc->getSession();

    // The take files belong to this run only: they go with the folder.
    struct Cleanup
    {
        std::vector<std::unique_ptr<Track>>& tracks;
        ~Cleanup() { tracks.clear(); }
    } cleanup { tracks };

    auto report = [&, lastPercent = -1] (const char* what, std::int64_t done, std::int64_t total) mutable {
        const int percent = total > 0 ? (int) (100 * done / total) : 100;
        if (percent / 10 != lastPercent / 10 && (t1 - t0) > (std::int64_t) (rate * 20.0))
            progress (juce::String (what) + " " + juce::String (percent) + "%");
        lastPercent = percent;
    };

    juce::AudioBuffer<float> buffer;
    session.toggleCapture();
    for (auto pos = t0; pos < t1; pos += kBlockSize)
    {
        for (auto& t : tracks)
            t->process (pos, true, buffer);
        report ("capturing", pos - t0, t1 - t0);
    }
    for (auto& t : tracks)
        t->process (t1, false, buffer);
    if (session.armed.load())
        session.toggleCapture();

    progress ("aligning " + juce::String ((int) tracks.size() - 1) + (tracks.size() == 2 ? " take" : " takes"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes (30);
    for (;;)
    {
        bool done = true;
        for (auto& t : tracks)
            done = done && t->proc->getStatus() == TavloProcessor::Ready;
        if (done)
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return "the worker did not finish within 30 minutes";
        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }

    for (size_t i = 1; i < tracks.size(); ++i)
        tracks[i]->output.assign ((size_t) tracks[i]->audio.length(), 0.0f);
    for (auto pos = t0; pos < t1; pos += kBlockSize)
    {
        for (size_t i = 1; i < tracks.size(); ++i)
        {
            auto& t = *tracks[i];
            t.process (pos, true, buffer);
            for (int s = 0; s < kBlockSize; ++s)
            {
                const auto k = pos + s - t.audio.start;
                if (k >= 0 && k < t.audio.length())
                    t.output[(size_t) k] = buffer.getSample (0, s);
            }
        }
        report ("rendering", pos - t0, t1 - t0);
    }

    const auto guideMono = mono (tracks[0]->audio);
    auto guideOnsets = timing::findOnsets (guideMono, rate);
    for (auto& g : guideOnsets)
        g += (double) tracks[0]->audio.start / rate;

    for (size_t i = 1; i < tracks.size(); ++i)
    {
        auto& t = *tracks[i];
        TakeResult r;
        r.name = options.takes[i - 1].file.getFileNameWithoutExtension();
        r.output = outputs[(int) i - 1];
        r.guideLabel = t.proc->getGuideLabel();
        {
            const juce::ScopedLock sl (session.lock);
            r.frames = TavloProcessor::TestAccess::slot (*t.proc).analysis->numFrames;
        }
        {
            TavloProcessor::Display picture;
            while (! t.proc->tryCopyDisplay (picture))
                std::this_thread::yield();
            const auto& offsets = picture.offsetMs;
            double sum = 0.0;
            for (float v : offsets)
            {
                r.maxCorrectionMs = std::max (r.maxCorrectionMs, (double) std::abs (v));
                sum += std::abs (v);
            }
            r.meanCorrectionMs = offsets.empty() ? 0.0 : sum / (double) offsets.size();
        }

        const double offset = (double) t.audio.start / rate;
        auto before = timing::findOnsets (mono (t.audio), rate);
        auto after = timing::findOnsets (t.output, rate);
        for (auto* list : { &before, &after })
            for (auto& v : *list)
                v += offset;
        r.errorBeforeMs = timing::onsetError (guideOnsets, before).meanMs;
        r.errorAfterMs = timing::onsetError (guideOnsets, after).meanMs;

        if (! writeMonoFloat (r.output, t.output, rate))
            return "cannot write " + r.output.getFullPathName();
        results.push_back (r);
    }

    const auto reportFile = options.outDir.getChildFile ("report.json");
    if (! reportFile.replaceWithText (reportJson (results)))
        return "cannot write " + reportFile.getFullPathName();
    return {};
}

juce::String reportJson (const std::vector<TakeResult>& results)
{
    // Written by hand so the figures keep one decimal instead of binary noise.
    auto text = [] (const juce::String& s) { return juce::JSON::toString (juce::var (s)); };
    auto ms = [] (double v) { return juce::String (v, 1); };

    juce::StringArray takes;
    for (const auto& r : results)
        takes.add ("    {\n"
                   "      \"take\": " + text (r.name) + ",\n"
                   "      \"output\": " + text (r.output.getFullPathName()) + ",\n"
                   "      \"guide\": " + text (r.guideLabel) + ",\n"
                   "      \"frames\": " + juce::String (r.frames) + ",\n"
                   "      \"maxCorrectionMs\": " + ms (r.maxCorrectionMs) + ",\n"
                   "      \"meanCorrectionMs\": " + ms (r.meanCorrectionMs) + ",\n"
                   "      \"onsetErrorBeforeMs\": " + ms (r.errorBeforeMs) + ",\n"
                   "      \"onsetErrorAfterMs\": " + ms (r.errorAfterMs) + "\n"
                   "    }");
    return "{\n  \"takes\": [\n" + takes.joinIntoString (",\n") + "\n  ]\n}\n";
}

} // namespace align
