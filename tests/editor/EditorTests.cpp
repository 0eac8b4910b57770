/*
 * Checks the plugin editor through a demo session with a Lead and a Double, and its wording and
 * meter arithmetic through static functions that need no editor. The fixture tests put a change in
 * at one end (a parameter, a processor value, a control) and read it out at the other. What
 * travels by parameter attachment shows at once, because the tests run on JUCE's message thread.
 * The rest is polled, so a test calls timerCallback() itself before it looks. Status, guide and
 * levels are planted through TestAccess, so no audio has to run.
 */
#include "EditorTestSupport.h"

#include <condition_variable>
#include <mutex>
#include <thread>

namespace
{

// Opens the editor on the second track, a Double: a role that follows a guide, so the alignment
// controls and the status line have something to show. googletest builds a new fixture for each
// test, so parameters changed in one do not reach the next.
class EditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The second argument is the role's index in roleSelector (0 LEAD, 1 DOUBLE, 3 BGV). Both
        // tracks join before the editor is built, because its constructor runs the first tick and
        // the session list is expected to start with both.
        lead = &s.add ("Lead Vox", 0);
        track = &s.add ("Double L", 1);
        editor = std::make_unique<TavloEditor> (*track->proc);
    }

    // The editor goes first, as it refers to the track's processor. A test that stops halfway can
    // leave the session armed; toggleCapture() flips that state, so it is called only when armed,
    // or it would start a capture instead of ending one.
    void TearDown() override
    {
        editor.reset();
        if (s.session().armed.load())
            s.session().toggleCapture();
    }

    TavloProcessor& proc() { return *track->proc; }

    // Declared before the editor, so it is destroyed after it even when TearDown did not run. The
    // pointers below lead into it, so its tracks must stay in place when more join: one test adds
    // a third and goes on using `track`.
    demo::Session s;
    demo::Track* lead = nullptr;
    demo::Track* track = nullptr;
    std::unique_ptr<TavloEditor> editor;
};

// The numbers hang together, which helps when one has to move: margins of 56 on both sides (56 +
// 1080 + 56 = 1192) and gaps of 12 between the panels (56 + 340 + 12 = 408, 408 + 596 + 12 =
// 1016).
TEST_F (EditorTest, EveryChildSitsWhereTheLayoutPutsIt)
{
    using R = juce::Rectangle<int>;
    auto& e = *editor;
    EXPECT_EQ (e.getWidth(), 1192);
    EXPECT_EQ (e.getHeight(), 680);
    EXPECT_FALSE (e.isResizable());

    // Panels and children use the same coordinates, so a child can be checked against its panel.
    // The track panel's content starts 16 in (56 + 16 = 72) and is 308 wide: two buttons of 150
    // with a gap of 8 fill it, and the two knobs leave 12 free at either end.
    const struct { const char* name; R actual, expected; } cases[] {
        { "CAPTURE", e.captureButton.getBounds(), { 602, 23, 170, 30 } },
        { "COMPARE", e.compareButton.getBounds(), { 788, 23, 170, 30 } },
        { "GAIN MATCH", e.gainMatchButton.getBounds(), { 966, 23, 160, 30 } },
        { "takeArea", e.takeArea, { 56, 74, 1080, 226 } },
        { "trackArea", e.trackArea, { 56, 312, 340, 350 } },
        { "sessionArea", e.sessionArea, { 408, 312, 596, 350 } },
        { "outputArea", e.outputArea, { 1016, 312, 120, 350 } },
        { "takeDisplay", e.takeDisplay.getBounds(), { 72, 116, 1048, 172 } },
        { "trackNameLabel", e.trackNameLabel.getBounds(), { 72, 356, 308, 24 } },
        { "roleSelector", e.roleSelector.getBounds(), { 72, 386, 308, 28 } },
        { "ALIGN", e.alignButton.getBounds(), { 72, 440, 150, 28 } },
        { "GROUP GUIDE", e.groupGuideButton.getBounds(), { 230, 440, 150, 28 } },
        { "methodSelector", e.methodSelector.getBounds(), { 72, 474, 308, 28 } },
        { "tightnessKnob", e.tightnessKnob.getBounds(), { 84, 506, 130, 114 } },
        { "pitchKnob", e.pitchKnob.getBounds(), { 238, 506, 130, 114 } },
        { "pitchFollowSelector", e.pitchFollowSelector.getBounds(), { 72, 624, 308, 24 } },
        { "sessionList", e.sessionList.getBounds(), { 422, 356, 568, 292 } },
        { "inputMeter", e.inputMeter.getBounds(), { 1026, 356, 100, 18 } },
        { "outputMeter", e.outputMeter.getBounds(), { 1026, 378, 100, 18 } },
        { "mixKnob", e.mixKnob.getBounds(), { 1026, 403, 100, 121 } },
        { "outputKnob", e.outputKnob.getBounds(), { 1026, 526, 100, 121 } },
    };
    // EXPECT rather than ASSERT, so one run lists every control that moved, by name.
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected) << c.name;
}

// Follows bindings in both directions: a value set from the host's side must show in the control,
// and a control worked by hand must reach the processor. No tick is called here, so a binding that
// waited for the timer would fail.
TEST_F (EditorTest, BindingsTooltipsAndTheSelectors)
{
    auto& e = *editor;
    const struct { juce::SettableTooltipClient* control; const char* tip; } tips[] {
        // The tests run in no host JUCE knows by name.
        { &e.captureButton, "Arms every ORVIK Tavlo track. Then play the section in your host once; stop to finish." },
        { &e.compareButton, "Hear this track's original (unaligned) audio" },
        { &e.gainMatchButton, "Automatically level-match the processed track to the original" },
        { &e.alignButton, "Align this track to its guide (the Lead, or its group's guide)" },
        { &e.groupGuideButton, "Make this track the guide for its group (e.g. BGVs align to this BGV)" },
        { &e.methodSelector, "Precise follows onsets at a finer step and holds still through silence; Classic is the original method" },
        { &e.tightnessKnob.slider, "How tightly the timing follows the guide (100% = locked)" },
        { &e.pitchKnob.slider, "How far the pitch moves onto the guide's where this track sings the guide's note "
                               "(0% = timing only; harmonies and other notes are left alone)" },
        { &e.pitchFollowSelector, "What the pitch follows: the guide's notes, keeping this track's own vibrato, "
                                  "or the guide's notes and vibrato" },
        { &e.trackNameLabel, "Track name (double-click to rename)" },
    };
    for (const auto& t : tips)
        EXPECT_EQ (t.control->getTooltip(), t.tip);

    EXPECT_EQ (e.roleSelector.labels, juce::StringArray ({ "LEAD", "DOUBLE", "HARM", "BGV", "AD-LIB" }));
    EXPECT_EQ (e.roleSelector.selected, 1);

    EXPECT_EQ (e.methodSelector.labels, juce::StringArray ({ "CLASSIC", "PRECISE" }));
    EXPECT_EQ (e.methodSelector.selected, 1) << "a new instance is on Precise";
    // The event is made up and in the selector's own coordinates. The selector is 308 wide with
    // two segments, so x = 10 falls in the left one, CLASSIC.
    e.methodSelector.mouseDown (edtest::mouseAt (e.methodSelector, { 10.0f, 14.0f }));
    EXPECT_EQ (proc().values().method(), tvl::Method::classic);
    EXPECT_EQ (e.methodSelector.selected, 0);
    // setParam takes the parameter's own units, not the host's 0..1 range: a choice index here,
    // and 20 for 20 % on the pitch knob below.
    track->setParam ("method", 1.0f);
    EXPECT_EQ (e.methodSelector.selected, 1) << "automation shows";

    // Pitch starts at 0 (timing only), following the guide's notes.
    EXPECT_EQ (e.pitchKnob.slider.getValue(), 0.0);
    EXPECT_EQ (e.pitchFollowSelector.labels, juce::StringArray ({ "NOTES", "NOTES + VIBRATO" }));
    EXPECT_EQ (e.pitchFollowSelector.selected, 0);
    // x = 250 is past the middle of the 308 units, hence the right segment, index 1.
    e.pitchFollowSelector.mouseDown (edtest::mouseAt (e.pitchFollowSelector, { 250.0f, 12.0f }));
    EXPECT_EQ (proc().values().pitchFollow(), tvl::PitchFollow::vibrato);
    // The synchronous notification carries the value through the attachment within this call. The
    // slider's default, an asynchronous one, would need a running message loop before the
    // processor saw 75.
    e.pitchKnob.slider.setValue (75.0, juce::sendNotificationSync);
    EXPECT_FLOAT_EQ (proc().values().pitchPercent(), 75.0f);
    track->setParam ("pitch", 20.0f);
    EXPECT_EQ (e.pitchKnob.slider.getValue(), 20.0) << "automation shows";

    track->setParam ("compare", 1.0f);
    EXPECT_TRUE (e.compareButton.getToggleState());
    e.groupGuideButton.setToggleState (true, juce::sendNotificationSync);
    EXPECT_TRUE (proc().isGroupGuide());
    // The button must not flip itself on a click: its lit state is taken from the session's armed
    // flag on a tick, and a second source could contradict it.
    EXPECT_FALSE (e.captureButton.getClickingTogglesState());
    EXPECT_EQ (e.mixKnob.slider.getProperties()["bipolar"], juce::var (false));
    EXPECT_EQ (e.outputKnob.slider.getProperties()["bipolar"], juce::var (true));
}

//==============================================================================
TEST (EditorTexts, ButtonsAndStatusLine)
{
    using E = TavloEditor;
    using G = GuideState;
    // statusText takes the status (0 empty, 1 armed, 2 capturing, 3 analysing, 4 ready), the role
    // index, the guide state and the guide's label. Status values outside that range, 7 and -1
    // here, read as empty. At ready the role is looked at first, so a Lead gets the same line with
    // alignOff as with isGuide. captureText goes by the armed flag first: Capturing changes the
    // text only while armed.
    const struct { juce::String actual, expected; } cases[] {
        { E::captureText (false, TavloProcessor::Capturing), "CAPTURE" },
        { E::captureText (true, TavloProcessor::Capturing), "CAPTURING..." },
        { E::captureText (true, TavloProcessor::Armed), "ARMED - PLAY" },
        { E::captureText (true, TavloProcessor::Ready), "ARMED - PLAY" },
        { E::compareText (false), "COMPARE" },
        { E::compareText (true), "HEARING ORIGINAL" },
        { E::gainMatchText (false, 3.0f), "GAIN MATCH" },
        { E::gainMatchText (true, 1.5f), "MATCH +1.5 dB" },
        { E::gainMatchText (true, -3.2f), "MATCH -3.2 dB" },
        { E::gainMatchText (true, 0.0f), "MATCH +0.0 dB" },
        { E::gainMatchText (true, 12.04f), "MATCH +12.0 dB" },
        { E::statusText (0, 1, G::none, {}), "EMPTY" },
        { E::statusText (7, 1, G::following, {}), "EMPTY" },
        { E::statusText (-1, 1, G::none, {}), "EMPTY" },
        { E::statusText (1, 1, G::following, {}), "ARMED" },
        { E::statusText (2, 0, G::isGuide, {}), "CAPTURING" },
        { E::statusText (3, 1, G::alignOff, {}), "ANALYSING" },
        { E::statusText (4, 0, G::isGuide, "guide"), "LEAD - the guide for the session" },
        { E::statusText (4, 0, G::alignOff, "align off"), "LEAD - the guide for the session" },
        { E::statusText (4, 2, G::alignOff, "align off"), "ALIGN OFF" },
        { E::statusText (4, 1, G::following, "Lead Vox"), "ALIGNED TO  LEAD VOX" },
        { E::statusText (4, 3, G::waitingForLead, "waiting for a Lead"), "ALIGNED TO  WAITING FOR A LEAD" },
        { E::statusText (4, 1, G::isGuide, "guide"), "ALIGNED TO  GUIDE" },   // a Lead just made a Double
        { E::statusText (4, 1, G::none, {}), "ALIGNED TO  " },
        // The wording follows the state, never the label's text: a guide track
        // may be named "align off", and a refresh may meet the label of the
        // state before.
        { E::statusText (4, 1, G::following, "align off"), "ALIGNED TO  ALIGN OFF" },
        { E::statusText (4, 2, G::alignOff, "Lead Vox"), "ALIGN OFF" },
        { E::statusText (4, 3, G::waitingForLead, "Lead Vox"), "ALIGNED TO  WAITING FOR A LEAD" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected);
}

// Pins which message wins. A pass under way (status 1 to 3) comes before the rest, then a failed
// save, then a note about the capture, then the verdict on the match, and last the guide's name.
// With align off the verdict is not mentioned, since the take follows no guide.
TEST (EditorTexts, StatusLineTellsWhatBecameOfTheTake)
{
    using E = TavloEditor;
    using G = GuideState;
    using W = tavlo::WriteFailure;
    using C = CaptureNote;
    // The braces hold, in order: capture note, write failure, seconds lost, count of samples that
    // were not a number, verdict, and start and end of the matching part. Seconds get one decimal,
    // so 0.75 reads 0.8; 0.01 is raised to 0.1, where plain rounding would report a loss of 0.0 s.
    // A count of 1 takes the singular wording.
    const struct { juce::String actual, expected; } cases[] {
        { E::statusText (4, 1, G::following, "Lead Vox", { C::none, W::incomplete }), "TAKE NOT SAVED: DISK FULL" },
        { E::statusText (4, 0, G::isGuide, "guide", { C::none, W::folder }), "TAKE NOT SAVED: NO TAKES FOLDER" },
        { E::statusText (0, 1, G::none, {}, { C::none, W::create }), "TAKE NOT SAVED: FOLDER NOT WRITABLE" },
        { E::statusText (4, 1, G::following, "Lead Vox", { C::none, W::replace }), "TAKE NOT SAVED: FILE NOT REPLACED" },
        { E::statusText (4, 0, G::isGuide, "guide", { C::silentKeptTake, W::none }), "NOTHING HEARD - KEPT THE LAST TAKE" },
        { E::statusText (0, 1, G::none, {}, { C::silentNoTake, W::none }), "NOTHING HEARD - NO TAKE" },
        { E::statusText (4, 1, G::following, "Lead Vox", { C::cutAtLimit, W::none }), "TAKE CUT AT THE 4 GB FILE LIMIT" },
        { E::statusText (4, 1, G::following, "Lead Vox", { C::lostAudio, W::none, 0.75f }), "CAPTURE LOST 0.8 s OF AUDIO - DISK TOO SLOW" },
        { E::statusText (4, 1, G::following, "Lead Vox", { C::lostAudio, W::none, 0.01f }), "CAPTURE LOST 0.1 s OF AUDIO - DISK TOO SLOW" },
        { E::statusText (4, 0, G::isGuide, "guide", { C::recovered, W::none }), "RECOVERED THE CAPTURE A CRASH CUT SHORT" },
        { E::statusText (4, 0, G::isGuide, "guide", { C::nonFinite, W::none, 0.0f, 12 }), "12 SAMPLES WERE NOT A NUMBER - TAKEN AS SILENCE" },
        { E::statusText (4, 1, G::following, "Lead Vox", { C::nonFinite, W::none, 0.0f, 1 }), "1 SAMPLE WAS NOT A NUMBER - TAKEN AS SILENCE" },
        // A take not in its file outweighs a note about the capture.
        { E::statusText (4, 1, G::following, "Lead Vox", { C::cutAtLimit, W::incomplete }), "TAKE NOT SAVED: DISK FULL" },
        // A take that does not match its guide says so instead of whom it follows.
        { E::statusText (4, 1, G::following, "Lead Vox", { C::none, W::none, 0.0f, 0, tvl::MatchVerdict::doesNotMatch }),
          "DOES NOT MATCH ITS GUIDE" },
        { E::statusText (4, 1, G::following, "Lead Vox", { C::none, W::none, 0.0f, 0, tvl::MatchVerdict::matchesInPart, 0.5f, 6.3f }),
          "MATCHES ITS GUIDE ONLY AT 0.5 - 6.3 s" },
        { E::statusText (4, 1, G::following, "Lead Vox", { C::none, W::none, 0.0f, 0, tvl::MatchVerdict::matches }),
          "ALIGNED TO  LEAD VOX" },
        { E::statusText (4, 1, G::following, "Lead Vox", { C::lostAudio, W::none, 0.75f, 0, tvl::MatchVerdict::doesNotMatch }),
          "CAPTURE LOST 0.8 s OF AUDIO - DISK TOO SLOW" },
        { E::statusText (4, 2, G::alignOff, "align off", { C::none, W::none, 0.0f, 0, tvl::MatchVerdict::doesNotMatch }), "ALIGN OFF" },
        // While a pass is under way, the pass is what the line tells.
        { E::statusText (1, 1, G::following, {}, { C::none, W::incomplete }), "ARMED" },
        { E::statusText (2, 1, G::following, {}, { C::cutAtLimit, W::none }), "CAPTURING" },
        { E::statusText (3, 1, G::following, {}, { C::silentKeptTake, W::folder }), "ANALYSING" },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected);
}

TEST (EditorTexts, TheHostIsCalledByItsName)
{
    // A host name that is empty or just spaces becomes "your host", so both sentences still read
    // well when JUCE cannot name the host.
    const struct { juce::String actual, expected; } cases[] {
        { TavloEditor::captureTooltip ("Ardour"), "Arms every ORVIK Tavlo track. Then play the section in Ardour once; stop to finish." },
        { TavloEditor::captureTooltip ("Bitwig Studio"), "Arms every ORVIK Tavlo track. Then play the section in Bitwig Studio once; stop to finish." },
        { TavloEditor::captureTooltip ({}), "Arms every ORVIK Tavlo track. Then play the section in your host once; stop to finish." },
        { TakeDisplay::emptyText ("REAPER"), "No take yet.  Press CAPTURE (top), then play the section in REAPER once." },
        { TakeDisplay::emptyText ("  "), "No take yet.  Press CAPTURE (top), then play the section in your host once." },
    };
    for (const auto& c : cases)
        EXPECT_EQ (c.actual, c.expected);
}

// meterLevel turns the level shown and a new reading into the next level to show. The reading is
// first held within -60 to +6; if it is then above the level shown it is taken over at once,
// otherwise the level drops by 1.2 whatever the reading.
TEST (EditorTexts, MeterJumpsUpAndFallsOnePointTwoDbATick)
{
    EXPECT_FLOAT_EQ (TavloEditor::meterLevel (-60.0f, 9.0f), 6.0f);
    // The limits apply to the reading, not to the result. A silent meter therefore swings between
    // -60 and -61.2: at -61.2 the reading of -60 is above the level shown and lifts it back.
    EXPECT_FLOAT_EQ (TavloEditor::meterLevel (-60.0f, -80.0f), -61.2f) << "-80 counts as -60: not above the shown level";

    auto level = TavloEditor::meterLevel (-60.0f, 0.0f);
    EXPECT_FLOAT_EQ (level, 0.0f);
    for (const auto expected : { -1.2f, -2.4f, -3.6f })
    {
        level = TavloEditor::meterLevel (level, -100.0f);
        EXPECT_NEAR (level, expected, 1e-5f);
    }

    level = -60.0f;
    // A constant reading alternates instead of settling. The first -20 is above -60 and is taken
    // over; the second is not above -20, so the level falls to -21.2; the third is above that and
    // lifts it again. Comparing with "at or above" would hold the level still and fail here.
    const float steady[] { -20.0f, -21.2f, -20.0f, -21.2f };
    for (const auto expected : steady)
    {
        level = TavloEditor::meterLevel (level, -20.0f);
        EXPECT_NEAR (level, expected, 1e-5f);
    }
}

//==============================================================================
TEST_F (EditorTest, RefreshFollowsCaptureCompareAndGainMatch)
{
    auto& e = *editor;
    EXPECT_EQ (e.captureButton.getButtonText(), "CAPTURE");
    EXPECT_EQ (e.statusLine, "EMPTY") << "the first tick runs in the constructor";

    // Calls the handler a click would run. It changes the session at once, but the button's state
    // and text and the status line follow on the next tick.
    e.captureButton.onClick();
    ASSERT_TRUE (s.session().armed.load());
    e.timerCallback();
    EXPECT_TRUE (e.captureButton.getToggleState());
    EXPECT_EQ (e.captureButton.getButtonText(), "ARMED - PLAY");
    EXPECT_EQ (e.statusLine, "ARMED");

    // The session stays armed, so the change of text comes from the status alone.
    TavloProcessor::TestAccess::setStatus (proc(), TavloProcessor::Capturing);
    e.timerCallback();
    EXPECT_EQ (e.captureButton.getButtonText(), "CAPTURING...");

    e.captureButton.onClick(); // a second click ends the capture
    EXPECT_FALSE (s.session().armed.load());
    e.timerCallback();
    EXPECT_FALSE (e.captureButton.getToggleState());
    EXPECT_EQ (e.captureButton.getButtonText(), "CAPTURE");

    track->setParam ("compare", 1.0f);
    track->setParam ("gain_match", 1.0f);
    // setLevels writes input, output and gain match together. The first two are read and handed
    // back so that just the gain match changes.
    TavloProcessor::TestAccess::setLevels (proc(), proc().getInputLevelDb(), proc().getOutputLevelDb(), -3.2f);
    e.timerCallback();
    EXPECT_EQ (e.compareButton.getButtonText(), "HEARING ORIGINAL");
    EXPECT_EQ (e.gainMatchButton.getButtonText(), "MATCH -3.2 dB");
}

TEST_F (EditorTest, StatusLineNamesTheGuideWhenReady)
{
    TavloProcessor::TestAccess::setStatus (proc(), TavloProcessor::Ready);
    // The label goes in spelt as the track is named; the status line puts it in capitals.
    TavloProcessor::TestAccess::setGuide (proc(), GuideState::following, "Lead Vox");
    editor->timerCallback();
    EXPECT_EQ (editor->statusLine, "ALIGNED TO  LEAD VOX");
}

TEST_F (EditorTest, StatusLineWarnsOfAnUnsavedTakeUntilItIsSaved)
{
    auto& slot = TavloProcessor::TestAccess::slot (proc());
    TavloProcessor::TestAccess::setStatus (proc(), TavloProcessor::Ready);
    TavloProcessor::TestAccess::setGuide (proc(), GuideState::following, "Lead Vox");
    slot.saveFailure.store (tavlo::WriteFailure::incomplete);
    editor->timerCallback();
    EXPECT_EQ (editor->statusLine, "TAKE NOT SAVED: DISK FULL");
    EXPECT_TRUE (editor->statusWarns);

    // Clearing the value is enough to bring the guide's line back, because the tick works out the
    // text and the warning afresh and does not hold on to an earlier failure.
    slot.saveFailure.store (tavlo::WriteFailure::none);
    editor->timerCallback();
    EXPECT_EQ (editor->statusLine, "ALIGNED TO  LEAD VOX");
    EXPECT_FALSE (editor->statusWarns);

    // Audio lost to a slow disk warns too, until the next CAPTURE clears it.
    slot.captureNote.store (CaptureNote::lostAudio);
    // The figure that goes with the lostAudio note. Both have to be stored before the tick, which
    // builds one line from the two.
    slot.lostSeconds.store (1.5f);
    editor->timerCallback();
    EXPECT_EQ (editor->statusLine, "CAPTURE LOST 1.5 s OF AUDIO - DISK TOO SLOW");
    EXPECT_TRUE (editor->statusWarns);
}

TEST_F (EditorTest, RenameTrimsAndRefusesBlankNames)
{
    auto& label = editor->trackNameLabel;
    EXPECT_EQ (label.getText(), "Double L");

    // The synchronous notification runs the label's change handler inside setText, as the end of
    // an edit would, so the processor has the trimmed name by the next line.
    label.setText ("  Double Left ", juce::sendNotificationSync);
    EXPECT_EQ (proc().getTrackName(), "Double Left");

    // Three spaces trim to nothing and are refused. The processor keeps its name throughout, while
    // the label gets it back on the tick.
    label.setText ("   ", juce::sendNotificationSync);
    EXPECT_EQ (proc().getTrackName(), "Double Left");
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "Double Left") << "the stored name comes back";

    proc().setTrackName ("From Host");
    editor->timerCallback();
    EXPECT_EQ (label.getText(), "From Host");
    EXPECT_EQ (proc().getTrackName(), "From Host") << "showing a host rename is not a rename";
}

TEST_F (EditorTest, HostRenameDoesNotOverwriteTextBeingTyped)
{
    auto& label = editor->trackNameLabel;
    // Off screen the label cannot take the keyboard focus (a debug build says
    // so once); the text editor it opens is all this needs.
    label.showEditor();
    // getCurrentTextEditor() returns null when no edit is open, so the test has to stop here
    // rather than go on to use it.
    ASSERT_TRUE (label.isBeingEdited());
    label.getCurrentTextEditor()->setText ("Half typ", false);

    proc().setTrackName ("Renamed By Host");
    editor->timerCallback();
    EXPECT_EQ (label.getCurrentTextEditor()->getText(), "Half typ");
    // True discards the typed text; without it, closing the text editor would commit "Half typ" as
    // a rename.
    label.hideEditor (true);
}

TEST_F (EditorTest, LeadDimsTheControlsThatMeanNothingForIt)
{
    auto& e = *editor;
    juce::Component* dimmed[] { &e.alignButton, &e.groupGuideButton, &e.methodSelector, &e.tightnessKnob,
                                &e.pitchKnob, &e.pitchFollowSelector };

    track->setParam ("role", 0.0f);
    e.timerCallback();
    for (auto* c : dimmed)
    {
        // JUCE keeps a component's alpha in one byte, so a setting such as 0.35 (0.35 x 255 =
        // 89.25) reads back as 89 / 255. Comparing with 0.35 itself would miss by about 0.001, far
        // more than the tolerance.
        EXPECT_NEAR (c->getAlpha(), 89.0f / 255.0f, 1e-6f);
        // Dimming changes the look alone. The controls still work, so a Lead's alignment settings
        // can be changed while they have no effect.
        EXPECT_TRUE (c->isEnabled());
    }
    EXPECT_EQ (e.compareButton.getAlpha(), 1.0f);

    track->setParam ("role", 3.0f);
    e.timerCallback();
    for (auto* c : dimmed)
        EXPECT_EQ (c->getAlpha(), 1.0f);
}

TEST_F (EditorTest, ABusySessionLockKeepsTheOldRowsButEverythingElseRefreshes)
{
    auto& e = *editor;
    ASSERT_EQ (e.sessionList.rows.size(), 4u); // LEAD + 1, DOUBLES + 1

    // A change the list would show on its next rebuild (joining takes the lock itself).
    s.add ("BGV 1", 3);

    std::mutex m;
    std::condition_variable cv;
    bool held = false, done = false;
    // The lock has to be held by a second thread. juce::CriticalSection is re-entrant, so if this
    // thread held it, the tick would get it as well and rebuild the rows.
    std::thread worker ([&]
    {
        const juce::ScopedLock sl (s.session().lock);
        // The session lock is taken before `held` is set, so a main thread that sees `held` knows
        // the tick will find the lock busy.
        std::unique_lock<std::mutex> lk (m);
        held = true;
        cv.notify_all();
        // Waiting gives up `m` but keeps the session lock. The two seconds are a way out if the
        // tick ever blocks on that lock: the worker then lets go, the tick rebuilds the list, and
        // the row count below fails instead of the test hanging.
        cv.wait_for (lk, std::chrono::seconds (2), [&] { return done; });
    });
    {
        std::unique_lock<std::mutex> lk (m);
        cv.wait (lk, [&] { return held; });
    }

    TavloProcessor::TestAccess::setLevels (proc(), -10.0f, proc().getOutputLevelDb(), proc().getGainMatchDb());
    e.timerCallback();

    {
        // `done` is set under `m`, so the change cannot slip in between the worker's check and its
        // wait and leave it sleeping until the timeout.
        std::lock_guard<std::mutex> lk (m);
        done = true;
    }
    cv.notify_all();
    // Once the worker has ended, the session lock is surely free, which the second tick below
    // depends on.
    worker.join();

    EXPECT_EQ (e.sessionList.rows.size(), 4u);
    // One tick is enough for the exact value, since the meter takes over a rise at once.
    EXPECT_FLOAT_EQ (e.inputMeter.level, -10.0f);

    e.timerCallback();
    // The new track brings a heading for its role and a row of its own: 4 + 2 = 6.
    EXPECT_EQ (e.sessionList.rows.size(), 6u);
}

TEST_F (EditorTest, OpensAndClosesRepeatedlyOverOneInstance)
{
    // The fixture's editor is closed first, so the loop has one editor open at a time over the
    // same processor.
    editor.reset();
    for (int i = 0; i < 3; ++i)
    {
        // createEditor() hands ownership to the caller. The pointer destroys the editor at the end
        // of each round, before the next one opens.
        std::unique_ptr<juce::AudioProcessorEditor> ed (proc().createEditor());
        ASSERT_NE (dynamic_cast<TavloEditor*> (ed.get()), nullptr);
        EXPECT_EQ (ed->getWidth(), 1192);
    }
}

} // namespace
