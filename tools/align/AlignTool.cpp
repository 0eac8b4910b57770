#include "AlignTool.h"

#include "AudioFile.h"
#include "GuideRates.h"

#include "engine/Playback.h"
#include "engine/Resampling.h"
#include "engine/TakeAlignment.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <set>
#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace align
{
namespace
{
namespace fs = std::filesystem;
// Fields in the order they are set: the guide first, then each take as it was given.
using Json = nlohmann::ordered_json;

bool silent (const std::vector<float>& x)
{
    return tvl::peakOf (x.data(), x.size()) < tvl::kSilentPeak;
}

// Threads that -j allows but no take occupies (fewer takes than -j, or the
// queue drained): a take may borrow one to run two independent steps at once.
class SpareThreads
{
public:
    // `count` may be zero, in which case `both` runs everything on the calling thread until
    // someone calls `give`.
    explicit SpareThreads (int count) : free (count) {}

    // Runs `first` here and `second` on a spare thread when there is one,
    // else both here, one after the other. Either way the results are the same.
    template <typename First, typename Second>
    void both (First&& first, Second&& second)
    {
        int n = free.load();
        // A failed exchange reloads `n`, so the loop tests the fresh count each time and the
        // counter can't go below zero when several takes ask at once.
        while (n > 0 && ! free.compare_exchange_weak (n, n - 1))
        {
        }
        if (n <= 0)
        {
            first();
            second();
            return;
        }
        std::thread helper (std::forward<Second> (second));
        first();
        // The join comes before the slot is handed back and before `both` returns: the two
        // functions usually capture the caller's locals by reference, and the caller reads both
        // results straight afterwards.
        helper.join();
        free.fetch_add (1);
    }

    // Adds a slot that was never borrowed through `both`: a worker calls it when it runs out of
    // takes, and the main thread when the guide's analysis no longer occupies a slot.
    void give() { free.fetch_add (1); }

private:
    std::atomic<int> free;
};

// The guide, analysed once at its own rate and once more at every other
// rate a take brings (GuideRates).
class Guide
{
public:
    AudioData audio;
    std::vector<float> mono;
    std::int64_t start = 0;
    tvl::Analysis analysis;
    tvl::PreciseAnalysis precise;
    tvl::PitchTrack pitch;        // for the pitch figures, and the pitch map at the guide's rate

    tvl::TakeView own() const { return { &mono, audio.sampleRate, start, &analysis, &precise, &pitch }; }

    // Its analyses are made while the first takes are read and analysed;
    // a take waits here before it is matched. Empty when usable, else why not.
    std::string waitUntilReady() const
    {
        std::unique_lock<std::mutex> lock (mutex);
        // The predicate covers both a wake-up without cause and a take that arrives after
        // `setReady` has already run, which then doesn't wait at all.
        readyChanged.wait (lock, [this] { return ready; });
        return problem;
    }

    // Everything the takes read from the guide must be finished before this call: releasing the
    // mutex here is what makes those plain writes visible to the waiting threads.
    void setReady (std::string why)
    {
        {
            const std::lock_guard<std::mutex> lock (mutex);
            problem = std::move (why);
            ready = true;
        }
        readyChanged.notify_all();
    }

    tvl::TakeView at (double rate, bool withPrecise) { return rates.at (own(), rate, withPrecise, true); }

private:
    mutable std::mutex mutex;
    mutable std::condition_variable readyChanged;
    bool ready = false;
    std::string problem;
    align::GuideRates rates;
};

// What the main thread settled for a take before any was aligned, so the
// output names do not depend on the order the threads finish in.
struct Plan
{
    // `map` stays empty when no map folder was asked for, and `alignOne` then skips the map.
    Input input;
    fs::path output, map;
    int format = 0;
};

// Which files a path names, for telling whether an output would land on an
// input or on another output: the path with its links resolved, and the file
// itself (device and inode) where it exists, which also catches hard links.
struct FileKeys
{
    std::set<std::string> paths;
    std::set<std::pair<dev_t, ino_t>> files;

    static std::string pathKey (const fs::path& p)
    {
        std::error_code ignored;
        // The weak form also accepts a path whose last parts don't exist yet, as is normal for an
        // output. If resolving fails the result is empty and the path is used as given.
        const auto resolved = fs::weakly_canonical (p, ignored);
        return (resolved.empty() ? p : resolved).string();
    }

    void add (const fs::path& p)
    {
        paths.insert (pathKey (p));
        struct stat st {};
        // A file that doesn't exist yet leaves only its path key, so two planned outputs can be
        // told to clash only by path.
        if (::stat (p.c_str(), &st) == 0)
            files.insert ({ st.st_dev, st.st_ino });
    }

    bool contains (const fs::path& p) const
    {
        // The path is tried first, as it works without the file existing. The device and inode
        // then catch an existing target that is the same file under another name.
        if (paths.count (pathKey (p)) > 0)
            return true;
        struct stat st {};
        return ::stat (p.c_str(), &st) == 0 && files.count ({ st.st_dev, st.st_ino }) > 0;
    }
};

std::string displayPath (const fs::path& p)
{
    return p.string();
}

// Reads the map at a fractional step. Values are positions in the take, also counted in steps.
// With the map {0, 1.5, 3}, step 1.5 gives 1.5 + (3 - 1.5) * 0.5 = 2.25, and step 4, two past the
// end, gives 3 + 2 = 5. An empty map changes nothing.
double interpolate (const std::vector<float>& map, double at)
{
    if (map.empty())
        return at;
    const auto last = (double) (map.size() - 1);
    if (at <= 0.0)
        return map[0] + at;   // before the map: the take's own timing
    // Catching `at == last` here too keeps `map[i + 1]` below inside the vector.
    if (at >= last)
        return (double) map.back() + (at - last);
    const auto i = (std::size_t) at;
    const double f = at - (double) i;
    return (double) map[i] + ((double) map[i + 1] - (double) map[i]) * f;
}

// A temporary file beside `file`, so that a half-written one never shows
// under the real name; the messages name the real one.
fs::path temporaryFor (const fs::path& file)
{
    auto temp = file;
    temp.replace_filename ("." + file.filename().string() + ".part-" + std::to_string (::getpid()));
    return temp;
}

std::string writeTemporary (const fs::path& temp, const fs::path& file, const std::string& text)
{
    errno = 0;
    std::ofstream out (temp, std::ios::binary | std::ios::trunc);
    if (! out)
        return "cannot write " + displayPath (file) + ": " + systemReason (errno);
    out << text;
    out.close();
    if (! out)
    {
        const int why = errno;
        std::error_code ignored;
        fs::remove (temp, ignored);
        return "cannot write " + displayPath (file) + ": " + systemReason (why);
    }
    return {};
}

std::string writeText (const fs::path& file, const std::string& text)
{
    const auto temp = temporaryFor (file);
    if (auto e = writeTemporary (temp, file, text); ! e.empty())
        return e;
    std::error_code error;
    fs::rename (temp, file, error);
    if (error)
    {
        std::error_code ignored;
        fs::remove (temp, ignored);
        return "cannot write " + displayPath (file) + ": " + systemReason (error.value());
    }
    return {};
}

// The report never replaces a file: a report.json already in the folder (the
// user's own, or an earlier run's, which describes other takes) is kept, and
// this one becomes report-2.json, report-3.json, ..., the first name free.
// Each is published with a rename that refuses to replace, so two runs into
// one folder cannot take the same name either.
std::string writeReport (const fs::path& dir, const std::string& text, fs::path& written)
{
    const auto first = dir / "report.json";
    const auto temp = temporaryFor (first);
    if (auto e = writeTemporary (temp, first, text); ! e.empty())
        return e;
    for (int n = 1; n <= 9999; ++n)
    {
        const auto target = n == 1 ? first : dir / ("report-" + std::to_string (n) + ".json");
        if (::renameat2 (AT_FDCWD, temp.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
        {
            written = target;
            return {};
        }
        int why = errno;
        if (why == EINVAL || why == ENOSYS)
        {
            // A file system without the no-replace rename: a hard link refuses to replace too.
            if (::link (temp.c_str(), target.c_str()) == 0)
            {
                ::unlink (temp.c_str());
                written = target;
                return {};
            }
            why = errno;
        }
        if (why != EEXIST)
        {
            ::unlink (temp.c_str());
            return "cannot write " + displayPath (target) + ": " + systemReason (why);
        }
    }
    ::unlink (temp.c_str());
    return "cannot write a report in " + displayPath (dir) + ": report.json to report-9999.json are all taken";
}

// Whether a file can be made in `dir`, asked before any work so that a batch
// never fails at its end for want of a place to write.
std::string checkWritable (const fs::path& dir)
{
    const auto probe = dir / (".tavlo-align-check-" + std::to_string (::getpid()));
    const int fd = ::open (probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return systemReason (errno);
    ::close (fd);
    ::unlink (probe.c_str());
    return {};
}

// The start on the timeline: @SECONDS where given, else the file's own BWF
// time reference, else 0.
double startOf (const Input& input, std::int64_t timeReference, double rate)
{
    if (input.startGiven || timeReference < 0 || ! (rate > 0.0))
        return input.startSeconds;
    return (double) timeReference / rate;
}

TakeResult alignOne (const Options& options, Guide& guide, const Plan& plan, SpareThreads& spare)
{
    TakeResult r;
    r.name = plan.input.file.stem().string();
    r.input = plan.input.file;
    r.startSeconds = plan.input.startSeconds;

    AudioData audio;
    if (auto e = readAudio (plan.input.file, audio); ! e.empty())
    {
        r.error = "cannot read " + displayPath (plan.input.file) + ": " + e;
        return r;
    }
    if (! audio.warning.empty())
        r.warning = displayPath (plan.input.file) + ": " + audio.warning;
    // One such sample spreads through the analysis and the rendering: the
    // take is refused, or read with them as 0 when asked, and the user told.
    if (const auto bad = findNonFinite (audio); bad.count > 0)
    {
        const auto what = describeNonFinite (displayPath (plan.input.file), bad, audio.sampleRate);
        if (! options.nonFiniteAsZero)
        {
            r.error = what + ": refused (--non-finite-as-zero reads them as 0)";
            return r;
        }
        zeroNonFinite (audio);
        r.note = what + ": read as 0";
    }
    const double rate = audio.sampleRate;
    r.sampleRate = rate;
    r.channels = (int) audio.channels.size();
    r.samples = (std::int64_t) audio.frames();

    const bool precise = options.method == tvl::Method::precise;
    const bool single = audio.channels.size() == 1;
    std::vector<float> mix;
    if (! single)
        mix = monoMix (audio.channels);
    const auto& mono = single ? audio.channels[0] : mix;   // a long take is not copied for nothing
    const auto start = (std::int64_t) std::llround (plan.input.startSeconds * rate);
    if (silent (mono))
    {
        r.error = displayPath (plan.input.file) + " is silent (under -60 dBFS): nothing to align";
        return r;
    }
    tvl::Analysis analysis;
    tvl::PreciseAnalysis preciseAnalysis;
    tvl::PitchTrack pitchTrack;
    spare.both ([&] { analysis = tvl::analyseTake (mono, rate); },
                [&] { if (precise) preciseAnalysis = tvl::analysePrecise (mono, rate);
                      pitchTrack = tvl::analysePitch (mono, rate); });
    if (! analysis.valid || (precise && ! preciseAnalysis.valid))
    {
        r.error = displayPath (plan.input.file) + " is too short to align";
        return r;
    }
    if (auto e = guide.waitUntilReady(); ! e.empty())
    {
        r.error = e;
        return r;
    }

    const tvl::TakeView take { &mono, rate, start, &analysis, &preciseAnalysis, &pitchTrack };
    const auto guideView = guide.at (rate, precise);

    // Played at the take's own rate: the file keeps it.
    std::vector<tvl::GrainPlacement> grains;
    auto aligned = tvl::alignForPlayback (take, &guideView, options.tightness, options.method, rate,
                                          audio.channels.size() > 1 ? &grains : nullptr, options.pitch);
    if (! aligned.aligned.searched)
    {
        r.error = displayPath (plan.input.file) + " could not be matched to the guide";
        return r;
    }
    // A take of something else would be moved by whatever its frames
    // happen to resemble: it is left out, not written as if aligned.
    r.match = aligned.match;
    if (r.mismatched())
    {
        r.error = mismatchText (r);
        return r;
    }

    // How far the voice was from the guide's and is now, as the match reads
    // it: a measure that holds on legato singing, where level onsets are few.
    const auto& figures = aligned.match.timing;
    r.timingMeasured = figures.measured;
    r.errorBeforeMs = figures.beforeMedianMs;
    r.errorBeforeP90Ms = figures.beforeP90Ms;
    r.errorAfterMs = figures.afterMedianMs;
    r.errorAfterP90Ms = figures.afterP90Ms;

    // The pitch figures compare with the guide at the moments the alignment
    // matched; at Pitch 0 the map is made for them alone.
    tvl::PitchTrack guideAtRate;
    if (guideView.pitch == nullptr)
        guideAtRate = tvl::analysePitch (*guideView.samples, rate);
    const auto& guidePitch = guideView.pitch != nullptr ? *guideView.pitch : guideAtRate;
    auto pitchMap = options.pitch.active()
                        ? aligned.aligned.pitchMap
                        : tvl::buildPitchMap (pitchTrack, guidePitch, aligned.aligned.timeMap, aligned.aligned.guidePath,
                                              aligned.aligned.hop, options.pitch);
    r.pitchBefore = tvl::pitchBefore (pitchMap);

    // Every channel read from the grains placed on the mix, so they move
    // together; a mono take's rendering is the one the plug-in plays.
    const bool rendered = aligned.played != nullptr;
    std::vector<float> monoRendering;
    if (rendered && single)
        monoRendering = std::move (aligned.played->samples);
    aligned.played.reset();
    aligned.native.reset();
    mix = {};
    std::vector<std::vector<float>> out (audio.channels.size());
    for (std::size_t c = 0; c < out.size(); ++c)
    {
        std::vector<float> rendering;
        if (rendered)
        {
            if (single)
                rendering = std::move (monoRendering);
            else
                rendering = tvl::renderChannelAlong (audio.channels[c], rate, grains, aligned.aligned);
        }
        out[c] = tvl::playAtFullMix (audio.channels[c], std::move (rendering), rate);
    }
    audio.channels = {};
    r.outputSamples = out.empty() ? r.samples : (std::int64_t) out[0].size();

    // The figures come from the map itself: how far each step reads from its own place.
    const auto& map = aligned.aligned.timeMap;
    r.hop = aligned.aligned.hop;
    r.mapSteps = (int) map.size();
    r.mapStepMs = 1000.0 * r.hop / rate;
    double sum = 0.0;
    for (std::size_t i = 0; i < map.size(); ++i)
    {
        const double ms = std::abs ((double) map[i] - (double) i) * r.mapStepMs;
        r.maxCorrectionMs = std::max (r.maxCorrectionMs, ms);
        sum += ms;
    }
    r.meanCorrectionMs = map.empty() ? 0.0 : sum / (double) map.size();
    r.timeMap = map;

    const auto outMono = single ? std::vector<float>() : monoMix (out);
    const auto& outputMono = single ? out[0] : outMono;
    r.pitchAfter = tvl::pitchAfter (pitchMap, tvl::analysePitch (outputMono, rate));
    r.pitchCents = std::move (pitchMap.cents);
    r.pitchHop = pitchMap.hop;

    if (auto e = writeAudio (plan.output, out, rate, plan.format, start >= 0 ? start : -1); ! e.empty())
    {
        r.error = "cannot write " + displayPath (plan.output) + ": " + e;
        return r;
    }
    r.output = plan.output;

    if (! plan.map.empty())
    {
        if (auto e = writeText (plan.map, mapCsv (r, (double) guide.start / guide.audio.sampleRate)); ! e.empty())
        {
            r.error = e;
            return r;
        }
        r.map = plan.map;
    }
    return r;
}

// Figures in ms keep one decimal, seconds six, instead of binary noise.
double rounded (double v, int decimals)
{
    const double scale = std::pow (10.0, decimals);
    return std::round (v * scale) / scale;
}

std::string fixed (double v, int decimals)
{
    char buf[64];
    std::snprintf (buf, sizeof buf, "%.*f", decimals, v);
    return buf;
}

const char* verdictText (tvl::MatchVerdict v)
{
    switch (v)
    {
        case tvl::MatchVerdict::matches: return "matches its guide";
        case tvl::MatchVerdict::matchesInPart: return "matches its guide only in part";
        case tvl::MatchVerdict::doesNotMatch: return "does not match its guide";
        case tvl::MatchVerdict::notJudged: break;
    }
    return "not judged";
}

Json matchJson (const tvl::MatchConfidence& m)
{
    Json j;
    j["verdict"] = verdictText (m.verdict);
    j["confidence"] = rounded (m.confidence, 2);
    j["threshold"] = rounded (tvl::kMatchThreshold, 2);
    if (m.verdict == tvl::MatchVerdict::matchesInPart)
    {
        j["matchingSeconds"] = Json::array();
        for (const auto& part : m.matching)
            j["matchingSeconds"].push_back (Json::array ({ rounded (part.from, 2), rounded (part.to, 2) }));
    }
    return j;
}

// One line per field: a new figure is one more line here.
Json takeJson (const TakeResult& r, const GuideInfo& g)
{
    Json j;
    j["take"] = r.name;
    j["input"] = displayPath (r.input);
    if (! r.warning.empty())
        j["warning"] = r.warning;
    if (r.match.verdict != tvl::MatchVerdict::notJudged)
        j["match"] = matchJson (r.match);
    if (! r.ok())
    {
        j["error"] = r.error;
        return j;
    }
    j["output"] = displayPath (r.output);
    if (! r.map.empty())
        j["map"] = displayPath (r.map);
    j["guide"] = g.name;
    j["sampleRate"] = std::llround (r.sampleRate);
    j["channels"] = r.channels;
    j["seconds"] = rounded ((double) r.samples / r.sampleRate, 3);
    j["startSeconds"] = rounded (r.startSeconds, 6);
    j["frames"] = r.mapSteps;
    j["mapStepMs"] = rounded (r.mapStepMs, 3);
    j["maxCorrectionMs"] = rounded (r.maxCorrectionMs, 1);
    j["meanCorrectionMs"] = rounded (r.meanCorrectionMs, 1);
    if (r.timingMeasured)
    {
        j["timingErrorBeforeMs"] = { { "median", rounded (r.errorBeforeMs, 1) }, { "p90", rounded (r.errorBeforeP90Ms, 1) } };
        j["timingErrorAfterMs"] = { { "median", rounded (r.errorAfterMs, 1) }, { "p90", rounded (r.errorAfterP90Ms, 1) } };
    }
    // Against the guide's pitch where both sing the same note, in cents.
    j["pitchFrames"] = r.pitchBefore.frames;
    j["pitchErrorBeforeCents"] = { { "median", rounded (r.pitchBefore.medianCents, 1) }, { "p90", rounded (r.pitchBefore.p90Cents, 1) } };
    j["pitchErrorAfterCents"] = { { "median", rounded (r.pitchAfter.medianCents, 1) }, { "p90", rounded (r.pitchAfter.p90Cents, 1) } };
    return j;
}

Json guideJson (const GuideInfo& g)
{
    Json j;
    j["name"] = g.name;
    j["input"] = displayPath (g.input);
    j["sampleRate"] = std::llround (g.sampleRate);
    j["channels"] = g.channels;
    j["startSeconds"] = rounded (g.startSeconds, 6);
    if (! g.warning.empty())
        j["warning"] = g.warning;
    return j;
}

} // namespace

std::string mismatchText (const TakeResult& take)
{
    std::string s = "does not match its guide";
    if (take.match.verdict == tvl::MatchVerdict::matchesInPart)
    {
        s += " except ";
        for (std::size_t i = 0; i < take.match.matching.size(); ++i)
            s += (i ? ", " : "") + fixed (take.match.matching[i].from, 1) + "-" + fixed (take.match.matching[i].to, 1) + " s";
        s += " of the take";
    }
    const bool below = take.match.confidence < tvl::kMatchThreshold;
    return s + " (confidence " + fixed (take.match.confidence, 2)
           + (below ? ", below " + fixed (tvl::kMatchThreshold, 2) : std::string (" over the whole take")) + "): not written";
}

std::string partText (const TakeResult& take)
{
    if (take.match.verdict != tvl::MatchVerdict::matchesInPart || take.mismatched())
        return {};
    std::string s = ", matches its guide only at ";
    for (std::size_t i = 0; i < take.match.matching.size(); ++i)
        s += (i ? ", " : "") + fixed (take.match.matching[i].from, 1) + "-" + fixed (take.match.matching[i].to, 1) + " s";
    return s;
}

// The order ranks the failures: a fatal error outweighs the rest, and an unwritten report counts
// like a failed take even if every take was aligned.
int Batch::exitCode() const
{
    if (! fatal.empty())
        return kExitNothing;
    if (! reportError.empty())
        return kExitTakeFailed;
    for (const auto& t : takes)
        if (! t.ok())
            return kExitTakeFailed;
    return kExitAligned;
}

Batch run (const Options& options, const Progress& progress, const Started& started)
{
    Batch batch;
    batch.guide.name = options.guide.file.stem().string();
    batch.guide.input = options.guide.file;
    batch.guide.startSeconds = options.guide.startSeconds;

    const std::pair<const fs::path*, const char*> folders[] = { { &options.outDir, "output" }, { &options.mapDir, "map" } };
    for (const auto& [folder, what] : folders)
    {
        if (folder->empty())
            continue;
        std::error_code error;
        fs::create_directories (*folder, error);
        if (! fs::is_directory (*folder))
        {
            const bool blocked = fs::exists (*folder) || ! error;
            batch.fatal = std::string ("cannot create the ") + what + " folder " + displayPath (*folder) + ": "
                          + (blocked ? "a file of that name is in the way" : systemReason (error.value()));
            return batch;
        }
        if (auto e = checkWritable (*folder); ! e.empty())
        {
            batch.fatal = std::string ("cannot write in the ") + what + " folder " + displayPath (*folder) + ": " + e;
            return batch;
        }
    }

    Guide guide;
    if (auto e = readAudio (options.guide.file, guide.audio); ! e.empty())
    {
        batch.fatal = "cannot read the guide " + displayPath (options.guide.file) + ": " + e;
        return batch;
    }
    if (const auto bad = findNonFinite (guide.audio); bad.count > 0)
    {
        const auto what = "the guide " + describeNonFinite (displayPath (options.guide.file), bad, guide.audio.sampleRate);
        if (! options.nonFiniteAsZero)
        {
            batch.fatal = what + ": refused (--non-finite-as-zero reads them as 0)";
            return batch;
        }
        zeroNonFinite (guide.audio);
        batch.guideNote = what + ": read as 0";
    }
    const double guideRate = guide.audio.sampleRate;
    batch.guide.sampleRate = guideRate;
    batch.guide.startSeconds = startOf (options.guide, guide.audio.timeReference, guideRate);
    if (! guide.audio.warning.empty())
        batch.guide.warning = "the guide " + displayPath (options.guide.file) + ": " + guide.audio.warning;
    batch.guide.channels = (int) guide.audio.channels.size();
    guide.mono = guide.audio.channels.size() == 1 ? std::move (guide.audio.channels[0]) : guideMix (guide.audio.channels);
    guide.audio.channels.clear();
    guide.start = (std::int64_t) std::llround (batch.guide.startSeconds * guideRate);

    // The plan: every name settled in the order the takes were given.
    const auto numTakes = options.takes.size();
    batch.takes.resize (numTakes);
    std::vector<Plan> plans (numTakes);
    std::vector<std::size_t> queue;
    FileKeys guideFile, takeFiles, claimed;
    std::vector<std::pair<FileKeys, fs::path>> claimedBy;   // each output's keys and the input it is for
    guideFile.add (options.guide.file);
    for (const auto& t : options.takes)
        takeFiles.add (t.file);
    for (std::size_t i = 0; i < numTakes; ++i)
    {
        auto& r = batch.takes[i];
        const auto& input = options.takes[i];
        r.name = input.file.stem().string();
        r.input = input.file;
        r.startSeconds = input.startSeconds;

        int format = 0, channels = 0;
        double rate = 0.0;
        if (auto e = probeAudio (input.file, format, rate, channels); ! e.empty())
        {
            r.error = "cannot read " + displayPath (input.file) + ": " + e;
            continue;
        }
        OutputFormat chosen;
        if (auto e = chooseOutputFormat (format, input.file.extension().string(), options.format, options.bitDepth, chosen); ! e.empty())
        {
            r.error = e;
            continue;
        }

        auto& plan = plans[i];
        plan.input = input;
        plan.input.startSeconds = startOf (input, readTimeReference (input.file), rate);
        r.startSeconds = plan.input.startSeconds;
        plan.format = chosen.format;
        plan.output = options.outDir / (r.name + chosen.extension);
        if (! options.mapDir.empty())
            plan.map = options.mapDir / (r.name + ".csv");

        for (const auto* target : { &plan.output, &plan.map })
        {
            if (target->empty() || ! r.error.empty())
                continue;
            if (guideFile.contains (*target))
                r.error = "the output " + displayPath (*target) + " would overwrite the guide";
            else if (takeFiles.contains (*target))
                r.error = "the output " + displayPath (*target) + " would overwrite an input file";
            else if (claimed.contains (*target))
            {
                fs::path other;
                for (const auto& [keys, input] : claimedBy)
                    if (keys.contains (*target))
                        other = input;
                FileKeys self;
                self.add (input.file);
                if (self.contains (other))
                    r.error = displayPath (input.file) + " is given twice: it is aligned once";
                else
                    r.error = "two takes are named " + r.name + ": " + displayPath (other) + " and " + displayPath (input.file)
                          + " would both be written to " + displayPath (*target)
                          + "; rename one, or align them into different folders";
            }
        }
        if (! r.error.empty())
            continue;
        claimed.add (plan.output);
        claimedBy.push_back ({ {}, input.file });
        claimedBy.back().first.add (plan.output);
        if (! plan.map.empty())
        {
            claimed.add (plan.map);
            claimedBy.back().first.add (plan.map);
        }
        queue.push_back (i);
    }

    // The takes that failed already count as done.
    std::mutex progressLock;
    std::size_t done = 0;
    auto finished = [&] (std::size_t i) {
        const std::lock_guard<std::mutex> lock (progressLock);
        ++done;
        if (progress)
            progress (batch.takes[i], done, numTakes);
    };
    for (std::size_t i = 0; i < numTakes; ++i)
        if (! batch.takes[i].ok())
            finished (i);

    const int jobs = options.jobs > 0 ? options.jobs : (int) std::max (1u, std::thread::hardware_concurrency());
    const int workers = (int) std::min<std::size_t> ((std::size_t) jobs, queue.size());
    // The guide is analysed on this thread meanwhile: in a free slot when -j
    // leaves one, else beside the take threads for that short while.
    const bool guideInSlot = jobs > workers;
    SpareThreads spare (jobs - workers - (guideInSlot ? 1 : 0));

    std::atomic<std::size_t> next { 0 };
    auto work = [&] {
        for (;;)
        {
            const auto k = next.fetch_add (1);
            if (k >= queue.size())
                break;
            const auto i = queue[k];
            if (started)
            {
                const std::lock_guard<std::mutex> lock (progressLock);
                started (i, batch.takes[i].name);
            }
            batch.takes[i] = alignOne (options, guide, plans[i], spare);
            finished (i);
        }
        spare.give();   // the queue is empty: a take still running may use this thread
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < workers; ++t)
        threads.emplace_back (work);

    // Meanwhile the guide's analyses, here; the takes wait for them only
    // once their own are made.
    const bool precise = options.method == tvl::Method::precise;
    spare.both ([&] { guide.analysis = tvl::analyseTake (guide.mono, guideRate); },
                [&] { if (precise) guide.precise = tvl::analysePrecise (guide.mono, guideRate);
                      guide.pitch = tvl::analysePitch (guide.mono, guideRate); });
    const bool quiet = silent (guide.mono);
    const bool usable = ! quiet && guide.analysis.valid && (! precise || guide.precise.valid);
    const auto unusable = "the guide " + displayPath (options.guide.file)
                          + (quiet ? " is silent (under -60 dBFS): nothing to follow" : " is too short to follow");
    guide.setReady (usable ? std::string() : unusable);
    if (guideInSlot)
        spare.give();

    for (auto& t : threads)
        t.join();
    if (! usable)
    {
        batch.fatal = unusable;
        return batch;
    }

    batch.reportError = writeReport (options.outDir, reportJson (options, batch), batch.report);
    return batch;
}

std::string reportJson (const Options& options, const Batch& batch)
{
    Json report;
    report["guide"] = guideJson (batch.guide);
    report["method"] = options.method == tvl::Method::precise ? "precise" : "classic";
    report["tightness"] = rounded (options.tightness, 1);
    report["pitch"] = rounded (options.pitch.percent, 1);
    report["pitchFollow"] = options.pitch.follow == tvl::PitchFollow::vibrato ? "vibrato" : "notes";
    report["takes"] = Json::array();
    for (const auto& r : batch.takes)
        report["takes"].push_back (takeJson (r, batch.guide));
    // File names need not be UTF-8: such bytes are shown replaced, not refused.
    return report.dump (2, ' ', false, Json::error_handler_t::replace) + "\n";
}

std::string mapCsv (const TakeResult& take, double guideStartSeconds)
{
    std::string text = "take_seconds,guide_seconds,pitch_cents\n";
    if (take.hop <= 0 || ! (take.sampleRate > 0.0))
        return text;
    // Every 10 ms of the output, which goes on past the take where its last words moved there.
    const double seconds = (double) std::max (take.samples, take.outputSamples) / take.sampleRate;
    const double startSeconds = std::llround (take.startSeconds * take.sampleRate) / take.sampleRate;
    const double stepsPerSecond = take.sampleRate / take.hop;
    char line[96];
    for (std::int64_t k = 0;; ++k)
    {
        const double u = (double) k * 0.01;   // the output's own time
        if (u >= seconds)
            break;
        const double takeTime = interpolate (take.timeMap, u * stepsPerSecond) / stepsPerSecond;
        const double guideTime = u + startSeconds - guideStartSeconds;
        double cents = 0.0;
        if (take.pitchHop > 0 && ! take.pitchCents.empty())
            cents = interpolate (take.pitchCents, u * take.sampleRate / take.pitchHop);
        std::snprintf (line, sizeof line, "%.6f,%.6f,%.1f\n", takeTime, guideTime, cents);
        text += line;
    }
    return text;
}

} // namespace align
