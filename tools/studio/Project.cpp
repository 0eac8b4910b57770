// Message thread; the jobs it starts run on its pool and hand their results
// back with MessageManager::callAsync.

#include "Project.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace studio
{
namespace fs = std::filesystem;

namespace
{
// How long after the last movement of a control its take is aligned again,
// so a drag does not start a job for every step it passes.
constexpr double kSettleMs = 150.0;

// Times from this clock mean something only against each other: `dueAt` is set from it and
// compared with it.
double nowMs() { return juce::Time::getMillisecondCounterHiRes(); }

// The pool's threads give way to the message thread: with every core
// aligning, a window thread of equal standing is preempted for tens of
// milliseconds at a time, and the window stalls. A few steps of niceness
// (not an idle class, which would starve on a busy machine) is enough.
void giveWayToTheWindow()
{
    // One flag per pool thread, so the first job on a thread lowers its standing and the later
    // ones skip the system call.
    thread_local bool done = false;
    if (done)
        return;
    // Set before the call, whose result is not looked at: a thread that is refused keeps its
    // standing and does not ask again. On Linux, PRIO_PROCESS with a thread id reaches that one
    // thread, so the message thread is not slowed with it.
    done = true;
    ::setpriority (PRIO_PROCESS, (id_t) ::syscall (SYS_gettid), 5);
}

// A positive count is taken as it is. Zero or less means one thread fewer than the machine has
// CPUs, so one is left for the window: 8 CPUs give 7 threads. The maximum keeps a single-CPU
// machine at 1 rather than 0.
int poolSize (int threads)
{
    if (threads > 0)
        return threads;
    return std::max (1, juce::SystemStats::getNumCpus() - 1);
}
} // namespace

// One undoable change of a lane's settings, holding the whole set before and after. It names the
// lane by id, because lanes move within the vector when others are closed or made the guide. If
// the lane has been closed, applyControls finds nothing and the step passes without effect.
struct ControlsAction : juce::UndoableAction
{
    ControlsAction (Project& p, int id, LaneControls from, LaneControls to, bool mergeable)
        : project (p), laneId (id), before (from), after (to), canMerge (mergeable) {}

    // True even when the lane is gone: UndoManager drops its whole history when an undo or redo
    // reports failure.
    bool perform() override { project.applyControls (laneId, after); return true; }
    bool undo() override { project.applyControls (laneId, before); return true; }
    int getSizeInUnits() override { return 1; }

    // Steps of one drag or one run of arrow keys on one lane undo as one.
    juce::UndoableAction* createCoalescedAction (juce::UndoableAction* next) override
    {
        // UndoManager asks this only of actions within one transaction, so beginNewTransaction is
        // what ends a run. Null keeps the two steps as separate actions. Both must allow merging,
        // so a button press is not swallowed by a drag.
        auto* n = dynamic_cast<ControlsAction*> (next);
        if (n == nullptr || n->laneId != laneId || ! n->canMerge || ! canMerge)
            return nullptr;
        // Keeps the oldest "before" and the newest "after": 100 to 90 followed by 90 to 80 becomes
        // 100 to 80, and one undo goes back to 100. The merged action can itself be merged with
        // the next step.
        return new ControlsAction (project, laneId, before, n->after, true);
    }

    Project& project;
    int laneId;
    LaneControls before, after;
    bool canMerge;
};

// Jobs hold a weak reference to `alive` instead of a bare `this`. The timer polls for two things
// that no event announces: a lane's settling time running out, and the last take a waiting export
// needs becoming ready.
Project::Project (int threads) : pool (poolSize (threads)), alive (std::make_shared<Project*> (this))
{
    startTimerHz (30);
}

// The pointer is cleared first, so results already in the message queue find null and return.
// Those callbacks run on this same thread and so cannot be halfway through. Running jobs work on
// their own shared copies of the data, and they get up to 60 seconds to end.
Project::~Project()
{
    *alive = nullptr;
    stopTimer();
    pool.removeAllJobs (true, 60000);
}

// Runs the listener at once, inside the call that made the change, so the lanes must be in a
// consistent state before this is called.
void Project::notify()
{
    if (onChange)
        onChange();
}

// The pointer holds until laneList next gains, loses or reorders a lane. Null for an unknown id,
// which includes 0, since ids start at 1.
Lane* Project::findLane (int laneId)
{
    for (auto& l : laneList)
        if (l.id == laneId)
            return &l;
    return nullptr;
}

const Lane* Project::find (int laneId) const
{
    return const_cast<Project*> (this)->findLane (laneId);
}

// The index is also the order on screen, and 0 is the guide. -1 when no lane has the id.
int Project::indexOf (int laneId) const
{
    for (size_t i = 0; i < laneList.size(); ++i)
        if (laneList[i].id == laneId)
            return (int) i;
    return -1;
}

// The status is worked out from the lane's fields on each call and not stored, so it cannot lag
// behind them. The order of the tests matters: a file that could not be read also has no audio,
// and would pass for loading if the error were not looked at first.
LaneStatus Project::statusOf (const Lane& lane) const
{
    if (! lane.error.empty())
        return LaneStatus::failed;
    if (lane.audio == nullptr)
        return LaneStatus::loading;
    if (isGuide (lane))
        return LaneStatus::guide;
    // Without a guide object, the top lane's error tells a guide that cannot be used from one
    // still being read.
    if (guide == nullptr)
        return ! laneList.empty() && ! laneList.front().error.empty() ? LaneStatus::noGuide : LaneStatus::waiting;
    // A result counts only if it was made for the present generation. With generation 3 and
    // alignedGeneration 2 the take is ALIGNING, although the older result is still there to be
    // drawn.
    if (lane.alignedGeneration == lane.generation && lane.aligned != nullptr)
        return ! lane.aligned->ok() ? LaneStatus::failed
               : lane.aligned->doesNotMatch() ? LaneStatus::doesNotMatch
                                              : LaneStatus::aligned;
    return LaneStatus::aligning;
}

// Failed lanes and a guide that has been read are left out of the count. A guide and three takes,
// one failed, one aligned and one under way, give 1 of 2, so 0.5. With nothing to count the answer
// is 1.0, which also avoids dividing by zero.
double Project::progress() const
{
    int total = 0, done = 0;
    for (const auto& l : laneList)
    {
        const auto s = statusOf (l);
        if (s == LaneStatus::guide || s == LaneStatus::failed)
            continue;
        ++total;
        done += s == LaneStatus::aligned || s == LaneStatus::doesNotMatch ? 1 : 0;
    }
    return total == 0 ? 1.0 : (double) done / (double) total;
}

// Counts the states that end by themselves. noGuide is left out because it lasts until the user
// picks another guide, and an export waiting for it would not start.
bool Project::busy() const
{
    for (const auto& l : laneList)
    {
        const auto s = statusOf (l);
        if (s == LaneStatus::loading || s == LaneStatus::aligning || s == LaneStatus::waiting)
            return true;
    }
    return false;
}

bool Project::allSettled() const
{
    return ! busy();
}

// A copy, which the export jobs take to their threads so that they need not touch laneList.
std::vector<fs::path> Project::inputs() const
{
    std::vector<fs::path> files;
    for (const auto& l : laneList)
        files.push_back (l.file);
    return files;
}

// Adds the lane at once and reads its file on the pool. The job finds its lane again by id, since
// the lane may have moved or been closed by then. A null `controls` leaves the defaults and takes
// the start from the file; a session passes its own.
void Project::addLane (const fs::path& file, const LaneControls* controls)
{
    Lane lane;
    // Ids are not used twice, not even after clear(), so a late result for a closed lane cannot
    // land on a newer one.
    lane.id = nextId++;
    lane.file = file;
    if (controls != nullptr)
    {
        lane.controls = *controls;
        lane.startKnown = true;
    }
    const auto id = lane.id;
    laneList.push_back (std::move (lane));

    std::weak_ptr<Project*> token = alive;
    pool.addJob ([token, id, file] {
        giveWayToTheWindow();
        std::string error;
        auto audio = loadLane (file, error);
        juce::MessageManager::callAsync ([token, id, audio, error] {
            // Two ways for the project to be gone: the token has expired, or the destructor has
            // nulled the pointer inside it.
            auto t = token.lock();
            if (t == nullptr || *t == nullptr)
                return;
            auto& p = **t;
            auto* l = p.findLane (id);
            if (l == nullptr)
                return;
            l->audio = audio;
            l->error = error;
            // A start that came with the lane's settings is kept; otherwise the one found in the
            // file is used.
            if (audio != nullptr && ! l->startKnown)
                l->controls.startSeconds = openingStart (*audio);
            // Must come before startJobs, which does nothing while there is no guide. When the
            // guide arrives last, this makes the takes that were waiting for it start together.
            if (p.isGuide (*l))
                p.guideChanged();
            p.startJobs();
            p.notify();
        });
    });
}

// Lanes are added in the order given, and the view is told once for the whole batch. An empty
// list, as from a cancelled dialog, does not mark the session as changed.
void Project::open (const std::vector<fs::path>& files)
{
    for (const auto& f : files)
        addLane (f, nullptr);
    changed = changed || ! files.empty();
    notify();
}

// Jobs under way are not stopped: their lanes can no longer be found, so reads and alignments are
// dropped when they come back. The undo history goes too, since its steps name lanes that no
// longer exist. The export settings stay.
void Project::clear()
{
    laneList.clear();
    guide.reset();
    guideLaneId = 0;
    exportRequest.reset();
    undoManager.clearUndoHistory();
    sessionFile.clear();
    changed = false;
    notify();
}

// Closing the top lane makes the next one the guide, which calls for a new alignment of the rest.
// Steps in the undo history that name the closed lane stay there and do nothing.
void Project::remove (int laneId)
{
    const auto i = indexOf (laneId);
    if (i < 0)
        return;
    laneList.erase (laneList.begin() + i);
    changed = true;
    if (i == 0)
        guideChanged();
    startJobs();
    notify();
}

// Moves the lane to the top and keeps the order of the others: A, B, C with C chosen becomes C, A,
// B, and A is now a take. An unknown id and the lane that is already the guide both return without
// a change. This is not an undo step.
void Project::makeGuide (int laneId)
{
    const auto i = indexOf (laneId);
    if (i <= 0)
        return;
    auto lane = std::move (laneList[(size_t) i]);
    laneList.erase (laneList.begin() + i);
    laneList.insert (laneList.begin(), std::move (lane));
    changed = true;
    guideChanged();
    startJobs();
    notify();
}

// Every take follows the guide: a new guide (or the old one moved) aligns them all again.
void Project::guideChanged()
{
    // Jobs under way share ownership of the old guide, so it lives until the last of them ends.
    guide.reset();
    guideLaneId = 0;
    if (! laneList.empty() && laneList.front().audio != nullptr)
    {
        const auto& g = laneList.front();
        guideLaneId = g.id;
        guideStart = g.controls.startSeconds;
        guide = std::make_shared<Guide> (g.audio, guideStart);
    }
    for (auto& l : laneList)
    {
        // Raising the generation makes a result still on its way out of date. `running` is cleared
        // with it, so a new job can start without waiting for the old one. `aligned` is kept so
        // that the lane has something to draw meanwhile.
        ++l.generation;
        l.running = false;
        l.dueAt = 0.0;
        if (! l.error.empty() && l.audio != nullptr)
            l.error.clear();   // a take that could not be matched tries the new guide
    }
}

// Changes nothing itself: UndoManager takes over the action and performs it at once, which ends in
// applyControls. Equal settings return early, so a click on the method already chosen leaves no
// empty undo step.
void Project::setControls (int laneId, const LaneControls& controls, bool coalesce)
{
    auto* l = findLane (laneId);
    if (l == nullptr || l->controls == controls)
        return;
    undoManager.perform (new ControlsAction (*this, laneId, l->controls, controls, coalesce));
}

// The one way settings reach a lane, whether first done, undone or redone, so all three start the
// same realignment.
void Project::applyControls (int laneId, const LaneControls& controls)
{
    auto* l = findLane (laneId);
    if (l == nullptr)
        return;
    // Level, mute and solo affect playback alone and leave the alignment valid.
    const bool realign = l->controls.method != controls.method || l->controls.tightness != controls.tightness
                         || l->controls.startSeconds != controls.startSeconds;
    l->controls = controls;
    l->startKnown = true;
    changed = true;
    if (realign)
    {
        // A guide that moves changes what all the takes follow; a take affects itself alone.
        if (isGuide (*l))
            guideChanged();
        else
        {
            ++l->generation;
            l->running = false;
        }
        // Each further step of a drag moves the due time on: steps at 0, 100 and 200 ms leave it
        // at 350 ms. No job is started here; the timer does that on its first tick after the due
        // time.
        for (auto& lane : laneList)
            if (lane.generation != lane.alignedGeneration)
                lane.dueAt = nowMs() + kSettleMs;
    }
    notify();
}

// A way of listening rather than a setting: it is not undoable, not saved, and does not mark the
// session as changed.
void Project::setCompare (int laneId, bool compare)
{
    if (auto* l = findLane (laneId))
    {
        l->compare = compare;
        notify();
    }
}

// With `only`, the lane becomes the whole selection. Without it, the lane's own state flips and
// the others keep theirs.
void Project::select (int laneId, bool only)
{
    for (auto& l : laneList)
        if (l.id == laneId)
            l.selected = only ? true : ! l.selected;
        else if (only)
            l.selected = false;
    notify();
}

// Jobs already running go on and deliver; holding stops new ones from starting.
void Project::holdAlignment (bool hold)
{
    held = hold;
    if (! held)
        startJobs();
}

void Project::timerCallback()
{
    startJobs();
    startExport();
}

// Can be called at any time and as often as wanted: it queues a job for each take that needs one
// and passes over the rest. A new lane has generation 0 against alignedGeneration -1, so it counts
// as needing one.
void Project::startJobs()
{
    if (held || guide == nullptr)
        return;
    const auto now = nowMs();
    for (auto& l : laneList)
    {
        if (isGuide (l) || l.audio == nullptr || l.running || l.alignedGeneration == l.generation
            || (! l.error.empty()) || l.dueAt > now)
            continue;
        // Set before the job is queued, or the next timer tick would queue the same work again.
        l.running = true;
        // The generation goes along with the job and is compared when the result returns. If the
        // tightness changes while generation 4 is being aligned, the lane moves to 5 and the
        // result for 4 no longer fits.
        const auto id = l.id, generation = l.generation;
        const TakeSettings settings { l.controls.method, l.controls.tightness, l.controls.startSeconds };
        // Shared ownership keeps the audio and the guide alive on the worker even if the lane is
        // closed or the guide replaced.
        auto audio = l.audio;
        auto g = guide;
        std::weak_ptr<Project*> token = alive;
        pool.addJob ([token, id, generation, settings, audio, g] {
            giveWayToTheWindow();
            auto result = alignLane (*audio, *g, settings);
            juce::MessageManager::callAsync ([token, id, generation, result] {
                auto t = token.lock();
                if (t == nullptr || *t == nullptr)
                    return;
                auto& p = **t;
                auto* lane = p.findLane (id);
                // A result for settings or a guide that changed meanwhile is dropped.
                if (lane == nullptr || lane->generation != generation)
                    return;
                // An alignment that failed is stored here too. statusOf reads the failure from the
                // result, while the lane's own `error` stays empty.
                lane->aligned = result;
                lane->alignedGeneration = generation;
                lane->running = false;
                p.notify();
            });
        });
    }
}

// Records what is wanted and tries to start; if some take is not ready, the timer tries again on
// each tick. An empty list stands for all takes. A request that is still waiting is replaced by
// the new one.
void Project::exportTakes (std::vector<int> laneIds, std::function<void (const std::string&, bool)> done)
{
    // The files of an export being written are counted as they come back: a
    // second one meanwhile would be counted with them.
    if (exportRequest != nullptr && exportRequest->started)
    {
        done ("The last export is still being written: export again once it has finished.", false);
        return;
    }
    if (laneIds.empty())
        for (const auto& l : laneList)
            if (! isGuide (l))
                laneIds.push_back (l.id);
    exportRequest = std::make_unique<ExportRequest>();
    exportRequest->laneIds = std::move (laneIds);
    exportRequest->done = std::move (done);
    startExport();
}

// Works in two passes. The first returns if any take asked for is still unsettled; the second
// queues the good takes and notes an error for the others. Lanes closed while the export waited
// are passed over.
void Project::startExport()
{
    if (exportRequest == nullptr || exportRequest->started)
        return;
    auto& r = *exportRequest;
    // Waits until every take asked for is aligned with its current settings
    // (or cannot be), so the files hold what the lanes show.
    for (auto id : r.laneIds)
        if (auto* l = findLane (id))
        {
            const auto s = statusOf (*l);
            if (s == LaneStatus::loading || s == LaneStatus::aligning || s == LaneStatus::waiting)
                return;
        }
    // From here on the timer leaves the request alone, so its takes are queued once.
    r.started = true;
    // Copied, so a menu choice made during the export does not give its files different formats.
    const auto settings = exportSettings;
    const auto files = inputs();
    // Sample position to seconds: a start of 96000 at a rate of 48000 is 2.0.
    const double guideStartSeconds = guide != nullptr ? (double) guide->start() / guide->audio().rate() : 0.0;
    std::weak_ptr<Project*> token = alive;
    for (auto id : r.laneIds)
    {
        auto* l = findLane (id);
        if (l == nullptr || isGuide (*l))
            continue;
        // This status is given only when the top lane exists and has an error, so front() is there
        // and has a text to show.
        if (statusOf (*l) == LaneStatus::noGuide)
        {
            r.errors.push_back ("Nothing exported: the guide cannot be used. " + laneList.front().error
                                + " Make another file the guide.");
            continue;
        }
        if (statusOf (*l) == LaneStatus::doesNotMatch)
        {
            char confidence[32];
            std::snprintf (confidence, sizeof confidence, "%.2f", (double) l->aligned->match.confidence);
            r.errors.push_back ("Not exported: \u201c" + shownName (l->file) + "\u201d does not match its guide (confidence "
                                + confidence + "). Check that it is a take of the same part.");
            continue;
        }
        if (l->audio == nullptr || l->aligned == nullptr || ! l->aligned->ok())
        {
            // The most specific reason first: the lane's own error, then that of its alignment,
            // then a general one.
            r.errors.push_back (! l->error.empty() ? l->error
                                : l->aligned != nullptr ? l->aligned->error
                                                        : "\u201c" + shownName (l->file) + "\u201d is not aligned.");
            continue;
        }
        // Counted here on the message thread. The callbacks that count down run on the same
        // thread, so none can reach zero before this loop has queued its last job.
        ++r.outstanding;
        auto audio = l->audio;
        auto aligned = l->aligned;
        pool.addJob ([token, audio, aligned, guideStartSeconds, settings, files] {
            giveWayToTheWindow();
            auto written = exportTake (*audio, *aligned, guideStartSeconds, settings, files);
            juce::MessageManager::callAsync ([token, written] {
                auto t = token.lock();
                if (t == nullptr || *t == nullptr || (*t)->exportRequest == nullptr)
                    return;
                auto& req = *(*t)->exportRequest;
                --req.outstanding;
                if (written.error.empty())
                    ++req.written;
                else
                    req.errors.push_back (written.error);
                if (req.outstanding == 0)
                {
                    // The request is taken out before `done` is called, so exportPending() is
                    // already false and `done` could start another export.
                    auto finished = std::move ((*t)->exportRequest);
                    const auto folder = (*t)->exportSettings.folder.string();
                    // One error decides the message even if other takes were written: with three
                    // takes and one mismatch, two files are made and the mismatch is what gets
                    // reported.
                    if (finished->errors.empty())
                        finished->done ("Exported " + std::to_string (finished->written)
                                            + (finished->written == 1 ? " take" : " takes") + " to " + folder, true);
                    else
                        finished->done (finished->errors.front(), false);
                }
            });
        });
    }
    // With no job queued there is no callback to finish the request, so it ends here.
    if (r.outstanding == 0)
    {
        auto finished = std::move (exportRequest);
        finished->done (finished->errors.empty() ? std::string ("Nothing to export: open a guide and a take first.")
                                                 : finished->errors.front(),
                        false);
    }
}

// --- the session document: JSON, its paths relative to the document.

namespace
{
// load() compares both: a document of another kind is refused, and so is one with a higher
// version.
constexpr const char* kKind = "ORVIK Tavlo Studio session";
constexpr int kVersion = 1;
}

std::string Project::sessionName() const
{
    return sessionFile.empty() ? std::string ("Untitled") : sessionFile.stem().string();
}

// Writes the lanes in order, so the guide comes back on top. Compare and the selection are not
// kept. The session's path and its unchanged state are set after the write has succeeded, so a
// failed save leaves the project marked as it was.
std::string Project::save (const fs::path& file)
{
    const auto docDir = juce::File (file.string()).getParentDirectory();
    // For a session in /a/s, the file /a/takes/t.wav is stored as ../takes/t.wav, so the folders
    // can be moved together and still be found.
    auto relative = [&] (const fs::path& p) {
        return juce::File (fs::absolute (p).string()).getRelativePathFrom (docDir);
    };
    auto* root = new juce::DynamicObject();
    root->setProperty ("kind", kKind);
    root->setProperty ("version", kVersion);
    juce::var exportObject (new juce::DynamicObject());
    auto* ex = exportObject.getDynamicObject();
    // Left out when not chosen; load() then leaves the folder setting as it is.
    if (! exportSettings.folder.empty())
        ex->setProperty ("folder", relative (exportSettings.folder));
    ex->setProperty ("format", juce::String (exportSettings.container));
    ex->setProperty ("bitDepth", juce::String (exportSettings.depth));
    ex->setProperty ("maps", exportSettings.maps);
    root->setProperty ("export", exportObject);
    juce::Array<juce::var> lanes;
    for (const auto& l : laneList)
    {
        auto* o = new juce::DynamicObject();
        o->setProperty ("file", relative (l.file));
        o->setProperty ("startSeconds", l.controls.startSeconds);
        // Stored as a word, so the order of the enum can change without altering what old sessions
        // mean.
        o->setProperty ("method", l.controls.method == tvl::Method::precise ? "precise" : "classic");
        o->setProperty ("tightness", l.controls.tightness);
        o->setProperty ("levelDb", l.controls.levelDb);
        o->setProperty ("mute", l.controls.mute);
        o->setProperty ("solo", l.controls.solo);
        lanes.add (juce::var (o));
    }
    root->setProperty ("lanes", lanes);
    // Wrapping `root` in a var hands over its reference count, which frees the whole tree at the
    // end.
    const auto text = juce::JSON::toString (juce::var (root));
    const juce::File target (file.string());
    if (! target.getParentDirectory().createDirectory() || ! target.replaceWithText (text))
        return "Can't save the session \u201c" + file.filename().string()
               + "\u201d: the folder cannot be written to, or the disk is full.";
    sessionFile = file;
    changed = false;
    notify();
    return {};
}

// All the checks come before clear(), so a document that is refused leaves the open project
// untouched.
std::string Project::load (const fs::path& file)
{
    const juce::File doc (file.string());
    const auto shown = "\u201c" + file.filename().string() + "\u201d";
    if (! doc.existsAsFile())
        return "Can't find the session " + shown + ".";
    // Text that is not JSON parses to an empty value, whose "kind" does not match, so it is
    // refused by the same test.
    const auto parsed = juce::JSON::parse (doc.loadFileAsString());
    if (parsed["kind"].toString() != kKind)
        return shown + " is not a Tavlo Studio session.";
    if ((int) parsed["version"] > kVersion)
        return shown + " was saved by a newer version of Tavlo Studio; update the app to open it.";
    clear();
    const auto docDir = doc.getParentDirectory();
    // getChildFile resolves a relative path against the document's folder and takes an absolute
    // one as it is.
    auto absolute = [&] (const juce::var& v) {
        return fs::path (docDir.getChildFile (v.toString()).getFullPathName().toStdString());
    };
    const auto ex = parsed["export"];
    if (ex["folder"].toString().isNotEmpty())
        exportSettings.folder = absolute (ex["folder"]);
    exportSettings.container = ex["format"].toString().toStdString();
    exportSettings.depth = ex["bitDepth"].toString().toStdString();
    exportSettings.maps = (bool) ex["maps"];
    if (auto* lanes = parsed["lanes"].getArray())
        for (const auto& v : *lanes)
        {
            LaneControls c;
            c.startSeconds = (double) v["startSeconds"];
            // Anything other than "classic", a missing entry included, is read as precise.
            c.method = v["method"].toString() == "classic" ? tvl::Method::classic : tvl::Method::precise;
            // Clamped to the range of the slider, as the level is below; a lane without a
            // tightness gets 100.
            c.tightness = juce::jlimit (0.0f, 100.0f, v.hasProperty ("tightness") ? (float) v["tightness"] : 100.0f);
            c.levelDb = juce::jlimit (-60.0f, 12.0f, (float) v["levelDb"]);
            c.mute = (bool) v["mute"];
            c.solo = (bool) v["solo"];
            // Reading starts here and goes on after load() has returned. When the audio arrives it
            // does not mark the session as changed.
            addLane (absolute (v["file"]), &c);
        }
    sessionFile = file;
    changed = false;
    notify();
    return {};
}

} // namespace studio
