#pragma once

// The SESSION section's list of every track and its ALIGN switch. Message
// thread only; its rows are copies, taken under the session lock, of what
// the worker (status) and the host (parameters, track names) write.

#include "plugin/PluginProcessor.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

// Names of the five role groups, indexed by the `role` choice index.
inline constexpr const char* kRoleGroupNames[] { "LEAD", "DOUBLES", "HARMONIES", "BGVs", "AD-LIBS" };

// Every instance of the session, grouped by role, with an ALIGN switch per
// line and per group. The editor's refresh rebuilds the rows.
class SessionList : public juce::Component
{
public:
    struct Row
    {
        bool isHeader = false;
        int group = 0;
        TavloProcessor* instance = nullptr; // not owned; only touched under the session lock
        juce::String name;
        bool alignOn = false;
        bool isGuide = false;
        bool isSelf = false;
        int state = 0;
        int count = 0;
        juce::Rectangle<int> hitArea;
    };

    explicit SessionList (TavloProcessor&);

    void paint (juce::Graphics&) override;

    // Waits for the session lock rather than trying it: a click is never dropped.
    void mouseDown (const juce::MouseEvent&) override;

    // The rows for these instances, group by group. Call with the session lock held.
    static std::vector<Row> collectRows (const juce::Array<TavloProcessor*>& instances, const TavloProcessor* self);

    static juce::Colour groupColour (int group);

    TavloProcessor& processor;
    std::vector<Row> rows;
};
