#pragma once

// What the app has open: the guide and its takes (one lane each, the guide
// on top), their settings, what was read from their files and the takes
// aligned from them. Message thread only; the reading, aligning and
// exporting run as jobs on a pool of threads, and their results come back
// through the message queue, so the message thread never waits for them.

#include "Exporter.h"
#include "LaneAudio.h"

#include <juce_audio_utils/juce_audio_utils.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace studio
{

enum class LaneStatus
{
    loading,
    guide,
    waiting,    // a take whose guide is not read yet
    noGuide,    // a take whose guide cannot be used
    aligning,
    aligned,
    doesNotMatch,   // aligned, but the engine judges it does not sing what the guide does
    failed
};

// The settings that undo and redo move between and the session keeps.
struct LaneControls
{
    tvl::Method method = tvl::Method::precise;
    float tightness = 100.0f;
    double startSeconds = 0.0;
    float levelDb = 0.0f;
    bool mute = false, solo = false;

    bool operator== (const LaneControls& o) const
    {
        return method == o.method && tightness == o.tightness && startSeconds == o.startSeconds
               && levelDb == o.levelDb && mute == o.mute && solo == o.solo;
    }
    bool operator!= (const LaneControls& o) const { return ! operator== (o); }
};

struct Lane
{
    int id = 0;
    std::filesystem::path file;
    LaneControls controls;
    bool startKnown = false;        // the start was given (a session, a slide), not read from the file
    bool compare = false;           // play the take as recorded rather than aligned
    bool selected = false;

    std::shared_ptr<const LaneAudio> audio;      // null while loading, or when it failed
    std::shared_ptr<const AlignedLane> aligned;  // the latest alignment that came back
    std::string error;                           // why it cannot be read or aligned

    int generation = 0;             // bumped by every change that calls for a new alignment
    int alignedGeneration = -1;     // the generation `aligned` was made for
    bool running = false;           // a job for the current generation is under way
    double dueAt = 0.0;             // when a pending change is aligned (ms, for the pause after a drag)
};

class Project : private juce::Timer
{
public:
    explicit Project (int threads = 0);
    ~Project() override;

    // --- files in
    // The first file opened into an empty project is the guide.
    void open (const std::vector<std::filesystem::path>& files);
    void remove (int laneId);
    void makeGuide (int laneId);
    void clear();

    const std::vector<Lane>& lanes() const { return laneList; }
    const Lane* find (int laneId) const;
    int indexOf (int laneId) const;
    LaneStatus statusOf (const Lane&) const;
    bool isGuide (const Lane& lane) const { return ! laneList.empty() && laneList.front().id == lane.id; }

    // Takes aligned out of those that can be (0..1), and whether any is under way.
    double progress() const;
    bool busy() const;
    bool allSettled() const;   // nothing loading or aligning

    // --- settings (undoable)
    void setControls (int laneId, const LaneControls& controls, bool coalesce);
    void setCompare (int laneId, bool compare);
    void select (int laneId, bool only);
    juce::UndoManager& undo() { return undoManager; }

    // --- files out
    ExportSettings exportSettings;
    // Exports the takes (all when `laneIds` is empty) once each is aligned
    // with its current settings. `done` gets the message for the status line.
    void exportTakes (std::vector<int> laneIds, std::function<void (const std::string&, bool ok)> done);
    bool exportPending() const { return exportRequest != nullptr; }

    // --- the session document
    std::filesystem::path sessionFile;   // empty: not saved yet
    bool dirty() const { return changed; }
    void markSaved() { changed = false; notify(); }
    // Empty on success, else the message for the user.
    std::string save (const std::filesystem::path& file);
    std::string load (const std::filesystem::path& file);
    std::string sessionName() const;

    // Called on the message thread after anything the view shows has changed.
    std::function<void()> onChange;

    // For tests and the benchmark: hold every alignment back (lanes stay
    // ALIGNING) until released.
    void holdAlignment (bool hold);

private:
    friend struct ControlsAction;
    void applyControls (int laneId, const LaneControls& controls);
    void timerCallback() override;
    void startJobs();
    void startExport();
    void guideChanged();
    void notify();
    Lane* findLane (int laneId);
    std::vector<std::filesystem::path> inputs() const;
    void addLane (const std::filesystem::path& file, const LaneControls* controls);

    std::vector<Lane> laneList;
    int nextId = 1;
    bool changed = false;
    bool held = false;
    juce::UndoManager undoManager;
    juce::ThreadPool pool;

    // The guide the current takes follow; a new one whenever the guide lane,
    // its audio or its start changes.
    std::shared_ptr<Guide> guide;
    int guideLaneId = 0;
    double guideStart = 0.0;

    struct ExportRequest
    {
        std::vector<int> laneIds;
        std::function<void (const std::string&, bool)> done;
        bool started = false;
        int outstanding = 0;
        std::vector<std::string> errors;
        int written = 0;
    };
    std::unique_ptr<ExportRequest> exportRequest;

    // Cleared when the project goes, so a job finishing after that drops its result.
    std::shared_ptr<Project*> alive;
};

} // namespace studio
