// The plug-in's window: the rack plate, the layout of its sections and the
// 50 ms refresh that carries the processor's state to the controls. Message
// thread only; its refresh and paint read what the audio thread (levels,
// gain match, the end of a capture) and the worker (status, guide) write.

#include "editor/PluginEditor.h"

#include "compat/JuceCompat.h"
#include "editor/HostName.h"
#include "ui/Art.h"
#include "ui/Palette.h"
#include "ui/Plate.h"

#include <algorithm>
#include <cmath>

namespace
{
// One oblong rack mounting slot with its screw.
void rackSlot (juce::Graphics& g, juce::Point<float> centre)
{
    // The slot is 15 by 24 units around its centre, and the corner radius of 7.5 is half the
    // width, so both ends come out as half circles.
    const juce::Rectangle<float> s (centre.x - 7.5f, centre.y - 12.0f, 15.0f, 24.0f);

    // Drawn before the slot itself and one unit higher, so only a thin dark rim stays visible
    // along the upper edge.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    g.fillRoundedRectangle (s.translated (0.0f, -1.0f), 7.5f);
    g.setColour (juce::Colour (0xff060607));
    g.fillRoundedRectangle (s, 7.5f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1f));
    // The light line lies half a unit below the slot's bottom edge and is one unit thick, so it
    // falls wholly outside the slot and reads as its lit lower lip.
    g.drawLine (s.getX() + 3.0f, s.getY() + 24.5f, s.getX() + 12.0f, s.getY() + 24.5f, 1.0f);

    // Without a screw image the slot stays empty; the check also keeps a zero width out of the
    // division below.
    const auto screw = art::screw();
    if (! screw.isValid())
        return;

    // The screw head is shown 6 units across out of a 33 % wide image bead.
    const auto iw = (float) screw.getWidth();
    // The image width cancels out: 6 / 0.33 gives a square of about 18.2 units at any image
    // resolution. That is wider than the 15-unit slot, as the square covers the whole image and
    // not just the screw head.
    const auto side = (6.0f * iw) / (0.33f * iw);
    g.drawImage (screw, juce::Rectangle<float> (side, side).withCentre ({ centre.x, centre.y + 2.0f }),
                 juce::RectanglePlacement::stretchToFit);
}
} // namespace

//==============================================================================
TavloEditor::TavloEditor (TavloProcessor& p)
    : juce::AudioProcessorEditor (p),
      processorRef (p),
      compareAttachment (p.parameters, "compare", compareButton),
      gainMatchAttachment (p.parameters, "gain_match", gainMatchButton),
      takeDisplay (p),
      roleSelector (*p.parameters.getParameter ("role"), { "LEAD", "DOUBLE", "HARM", "BGV", "AD-LIB" }, ui::colours::ice),
      alignAttachment (p.parameters, "align_on", alignButton),
      groupGuideAttachment (p.parameters, "group_guide", groupGuideButton),
      methodSelector (*p.parameters.getParameter ("method"), { "CLASSIC", "PRECISE" }, ui::colours::ice),
      tightnessKnob (p.parameters, "tightness", "Tightness", ui::colours::ice, false),
      pitchKnob (p.parameters, "pitch", "Pitch", ui::colours::ice, false),
      pitchFollowSelector (*p.parameters.getParameter ("pitch_follow"), { "NOTES", "NOTES + VIBRATO" }, ui::colours::ice),
      sessionList (p),
      mixKnob (p.parameters, "mix", "Mix", ui::colours::sand, false),
      outputKnob (p.parameters, "output", "Output", ui::colours::sand, true)
{
    // The skin is shared by the whole process, so every editor that opens writes to the same
    // object. All of them write these same constants, so a second window does not change the look
    // of the first.
    auto& skin = ui::skin();
    skin.ink = juce::Colour (0xfffff2ee);
    skin.inkDim = juce::Colour (0xffe0aaa4);
    skin.nameInk = juce::Colour (0xffffd9a0);
    skin.screen = juce::Colour (0xff6dff8e);
    skin.pointer = juce::Colour (0xfff2ebdc);

    // The children find their look through this parent, so setting it here covers all of them. The
    // component does not own the look, and the destructor has to detach it again.
    setLookAndFeel (&look);
    using namespace ui::colours;
    look.setColour (juce::ComboBox::backgroundColourId, well);
    look.setColour (juce::ComboBox::outlineColourId, border);
    look.setColour (juce::ComboBox::textColourId, text);
    look.setColour (juce::ComboBox::arrowColourId, straw);
    look.setColour (juce::PopupMenu::backgroundColourId, panel);
    look.setColour (juce::PopupMenu::textColourId, text);
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, straw.withAlpha ((juce::uint8) 0x40));
    look.setColour (juce::PopupMenu::highlightedTextColourId, text);
    look.setColour (juce::TextButton::buttonColourId, well);
    look.setColour (juce::TextButton::textColourOffId, straw);
    look.setColour (juce::Label::textColourId, text);

    // A colour set on a component wins over the look's colour for the same id, which lets each
    // toggle have its own accent.
    captureButton.setColour (juce::ToggleButton::tickColourId, rec);
    compareButton.setColour (juce::ToggleButton::tickColourId, ui::colours::compare);
    gainMatchButton.setColour (juce::ToggleButton::tickColourId, sand);
    alignButton.setColour (juce::ToggleButton::tickColourId, ice);
    groupGuideButton.setColour (juce::ToggleButton::tickColourId, ice);

    // CAPTURE shows the session's armed state, never its own click.
    captureButton.setClickingTogglesState (false);
    // The click only passes the request on to the session. The button changes when the next timer
    // tick reads the armed state back, so it also follows a capture started or ended from another
    // instance.
    captureButton.onClick = [this] { captureClicked(); };

    captureButton.setTooltip (captureTooltip (hostname::current()));
    compareButton.setTooltip ("Hear this track's original (unaligned) audio");
    gainMatchButton.setTooltip ("Automatically level-match the processed track to the original");
    alignButton.setTooltip ("Align this track to its guide (the Lead, or its group's guide)");
    groupGuideButton.setTooltip ("Make this track the guide for its group (e.g. BGVs align to this BGV)");
    methodSelector.setTooltip ("Precise follows onsets at a finer step and holds still through silence; Classic is the original method");
    tightnessKnob.slider.setTooltip ("How tightly the timing follows the guide (100% = locked)");
    pitchKnob.slider.setTooltip ("How far the pitch moves onto the guide's where this track sings the guide's note "
                                 "(0% = timing only; harmonies and other notes are left alone)");
    pitchFollowSelector.setTooltip ("What the pitch follows: the guide's notes, keeping this track's own vibrato, "
                                    "or the guide's notes and vibrato");
    trackNameLabel.setTooltip ("Track name (double-click to rename)");

    // The three flags mean: no editing on a single click, editing on a double click, and keeping
    // the typed text when the label loses focus.
    trackNameLabel.setEditable (false, true, false);
    trackNameLabel.setColour (juce::Label::textColourId, text);
    trackNameLabel.setColour (juce::Label::backgroundWhenEditingColourId, well);
    // Runs only for edits made by the user, because the refresh sets the label without sending a
    // notification.
    trackNameLabel.onTextChange = [this] { trackNameEdited(); };

    for (auto* child : std::initializer_list<juce::Component*> {
             &captureButton, &compareButton, &gainMatchButton, &takeDisplay, &trackNameLabel, &roleSelector,
             &alignButton, &groupGuideButton, &methodSelector, &tightnessKnob, &pitchKnob, &pitchFollowSelector, &sessionList, &inputMeter, &outputMeter,
             &mixKnob, &outputKnob })
        addAndMakeVisible (child);

    // Setting the size calls resized() at once, so the section areas and child bounds exist before
    // the first refresh asks for a repaint of trackArea.
    setSize (1192, 680);

    // The timer first fires after 50 ms; the direct call after it fills in names, button texts and
    // the status line straight away, so the window does not open with blank controls.
    startTimer (50);
    timerCallback();
}

// Menus go first, since a popup is a window of its own and could otherwise outlast the components
// it belongs to. Then the timer stops, so no refresh runs during teardown, and the look is
// detached because JUCE expects no component to use a LookAndFeel that is being destroyed.
TavloEditor::~TavloEditor()
{
    juce::PopupMenu::dismissAllActiveMenus();
    stopTimer();
    setLookAndFeel (nullptr);
}

void TavloEditor::captureClicked()
{
    processorRef.getSession().toggleCapture();
}

void TavloEditor::trackNameEdited()
{
    // Surrounding spaces are dropped, so a name made of spaces alone counts as empty. The label
    // may still show the untrimmed text, until the next refresh finds that it differs from the
    // stored name and replaces it.
    const auto name = trackNameLabel.getText().trim();
    // An empty name is refused; the next refresh shows the stored one again.
    if (name.isNotEmpty())
        processorRef.setTrackName (name);
}

// Each removeFrom call cuts a strip off the remaining rectangle, so the order of the calls is the
// layout, and swapping two of them moves everything after them. The areas stored here are the ones
// paint() frames, and the status line is also placed from the bounds set here. The numbers in the
// comments below are for the 1192 x 680 window.
void TavloEditor::resized()
{
    const auto W = getWidth(), H = getHeight();

    auto header = juce::Rectangle<int> (0, 0, W, 68);
    auto span = header.withTrimmedLeft (66).withTrimmedRight (66);
    // 4 + (68 - 30) / 2 puts the 30-unit buttons at y = 23, four units below the true middle of
    // the header. The place helper takes only x and width from the slot it is given.
    const auto buttonTop = header.getY() + 4 + (header.getHeight() - 30) / 2;
    auto place = [buttonTop] (juce::Component& c, juce::Rectangle<int> slot)
    { c.setBounds (slot.getX(), buttonTop, slot.getWidth(), 30); };

    // The header is filled from the right: gain match covers x 966 to 1126, compare 788 to 958 and
    // capture 602 to 772. What is left of the span stays free for the name on the plate.
    place (gainMatchButton, span.removeFromRight (160));
    span.removeFromRight (8);
    place (compareButton, span.removeFromRight (170));
    span.removeFromRight (16);
    place (captureButton, span.removeFromRight (170));

    // The body runs from (56, 74) to (1136, 662). The two max calls keep the right and bottom
    // edges from passing the left and top ones, so a very small window gives an empty body and not
    // a negative size.
    auto body = juce::Rectangle<int>::leftTopRightBottom (56, 68 + 6, std::max (56, W - 56), std::max (68 + 6, H - 18));
    takeArea = body.removeFromTop (226);
    body.removeFromTop (12);
    trackArea = body.removeFromLeft (340);
    body.removeFromLeft (12);
    // The track section takes 340 units on the left and the output section 120 on the right; the
    // session list gets the rest, 596 units, and is the only one of the three to grow with the
    // window.
    outputArea = body.removeFromRight (120);
    body.removeFromRight (12);
    sessionArea = body;

    takeDisplay.setBounds (takeArea.withTrimmedLeft (16).withTrimmedRight (16).withTrimmedTop (42).withTrimmedBottom (12));

    auto track = trackArea.reduced (16, 14);
    track.removeFromTop (30);
    trackNameLabel.setBounds (track.removeFromTop (24));
    track.removeFromTop (6);
    roleSelector.setBounds (track.removeFromTop (28));
    // This gap holds the status line that paint() draws 6 units under the role selector and 16
    // units high. It needs 22 of the 26 units, so a smaller gap would let the text run into the
    // buttons below.
    track.removeFromTop (26);
    auto row = track.removeFromTop (28);
    // With a row of 308 units each button gets 150, that is 154 - 4, with the gap of 8 between
    // them.
    alignButton.setBounds (row.removeFromLeft (std::min (row.getWidth(), row.getWidth() / 2 - 4)));
    row.removeFromLeft (8);
    groupGuideButton.setBounds (row);
    track.removeFromTop (6);
    methodSelector.setBounds (track.removeFromTop (28));
    track.removeFromTop (4);
    // Timing and pitch side by side, what the pitch follows beneath both.
    pitchFollowSelector.setBounds (track.removeFromBottom (24));
    track.removeFromBottom (4);
    // What remains is 308 by 114 units, or 154 for each knob. A knob is at most 130 wide and
    // centred in its half, and it shrinks with the half when that gets narrower.
    auto timing = track.removeFromLeft (track.getWidth() / 2);
    tightnessKnob.setBounds (timing.withSizeKeepingCentre (std::min (130, timing.getWidth()), timing.getHeight()));
    pitchKnob.setBounds (track.withSizeKeepingCentre (std::min (130, track.getWidth()), track.getHeight()));

    auto session = sessionArea.reduced (14);
    session.removeFromTop (30);
    sessionList.setBounds (session);

    auto output = outputArea.reduced (10, 14);
    output.removeFromTop (30);
    inputMeter.setBounds (output.removeFromTop (18));
    output.removeFromTop (4);
    outputMeter.setBounds (output.removeFromTop (18));
    output.removeFromTop (6);
    // The height is read before the strip is removed, so the two knobs share the space evenly: 123
    // units each out of 246. An odd unit goes to the output knob.
    auto upper = output.removeFromTop (output.getHeight() / 2);
    mixKnob.setBounds (upper.withTrimmedTop (1).withTrimmedBottom (1));
    outputKnob.setBounds (output.withTrimmedTop (1).withTrimmedBottom (1));
}

//==============================================================================
juce::String TavloEditor::captureText (bool armed, int status)
{
    // The armed flag decides first, so a status of Capturing that lingers after disarming no
    // longer shows on the button. While armed, every status other than Capturing asks the user to
    // play.
    if (! armed)
        return "CAPTURE";
    return status == TavloProcessor::Capturing ? "CAPTURING..." : "ARMED - PLAY";
}

juce::String TavloEditor::compareText (bool on)
{
    return on ? "HEARING ORIGINAL" : "COMPARE";
}

juce::String TavloEditor::gainMatchText (bool on, float gainMatchDb)
{
    if (! on)
        return "GAIN MATCH";
    // Only zero and positive values need a sign added, since negative numbers bring their own:
    // 2.34 reads "MATCH +2.3 dB" and -1.5 reads "MATCH -1.5 dB".
    return "MATCH " + juce::String (gainMatchDb >= 0.0f ? "+" : "") + juce::String (gainMatchDb, 1) + " dB";
}

juce::String TavloEditor::captureTooltip (const juce::String& hostName)
{
    return "Arms every ORVIK Tavlo track. Then play the section " + hostname::inHost (hostName) + " once; stop to finish.";
}

juce::String TavloEditor::statusText (int status, int role, GuideState guide, const juce::String& guideLabel,
                                      TakeNotes notes)
{
    // Once a pass is over, what went wrong with the take matters more than
    // whom it follows: a take that is not in its file is lost with the project.
    if (status != TavloProcessor::Armed && status != TavloProcessor::Capturing && status != TavloProcessor::Analysing)
    {
        // The first message found wins. A take that is both unsaved and short of audio reports
        // only the failed save, and either kind of note also replaces the "EMPTY" of an idle
        // track. With none, the break leaves the switch and the next test follows.
        switch (notes.unsaved)
        {
            case tavlo::WriteFailure::folder:     return "TAKE NOT SAVED: NO TAKES FOLDER";
            case tavlo::WriteFailure::create:     return "TAKE NOT SAVED: FOLDER NOT WRITABLE";
            case tavlo::WriteFailure::incomplete: return "TAKE NOT SAVED: DISK FULL";
            case tavlo::WriteFailure::replace:    return "TAKE NOT SAVED: FILE NOT REPLACED";
            case tavlo::WriteFailure::none:       break;
        }
        switch (notes.capture)
        {
            case CaptureNote::silentKeptTake: return "NOTHING HEARD - KEPT THE LAST TAKE";
            case CaptureNote::silentNoTake:   return "NOTHING HEARD - NO TAKE";
            case CaptureNote::cutAtLimit:     return "TAKE CUT AT THE 4 GB FILE LIMIT";
            // The floor of 0.1 keeps a tiny loss from reading as none: 0.02 s is shown as 0.1 s,
            // not 0.0 s.
            case CaptureNote::lostAudio:      return "CAPTURE LOST " + juce::String (juce::jmax (0.1f, notes.lostSeconds), 1)
                                                     + " s OF AUDIO - DISK TOO SLOW";
            case CaptureNote::recovered:      return "RECOVERED THE CAPTURE A CRASH CUT SHORT";
            case CaptureNote::nonFinite:      return juce::String (notes.nonFiniteSamples)
                                                     + (notes.nonFiniteSamples == 1 ? " SAMPLE WAS" : " SAMPLES WERE")
                                                     + " NOT A NUMBER - TAKEN AS SILENCE";
            case CaptureNote::none:           break;
        }
    }

    switch (status)
    {
        case TavloProcessor::Armed:     return "ARMED";
        case TavloProcessor::Capturing: return "CAPTURING";
        case TavloProcessor::Analysing: return "ANALYSING";
        case TavloProcessor::Ready:
            if (role == 0)
                return "LEAD - the guide for the session";
            // The worker stores the label and the state one after the other, so
            // a refresh may see a new state beside an old label: the wording
            // follows the state, and the label only names whom it follows.
            if (guide == GuideState::alignOff)
                return "ALIGN OFF";
            if (guide == GuideState::waitingForLead)
                return "ALIGNED TO  WAITING FOR A LEAD";
            // The match verdict counts only while a guide is being followed; in any other guide
            // state it is ignored.
            if (guide == GuideState::following && notes.match == tvl::MatchVerdict::doesNotMatch)
                return "DOES NOT MATCH ITS GUIDE";
            if (guide == GuideState::following && notes.match == tvl::MatchVerdict::matchesInPart)
                return "MATCHES ITS GUIDE ONLY AT " + juce::String (notes.matchFrom, 1) + " - " + juce::String (notes.matchTo, 1)
                       + " s";
            return "ALIGNED TO  " + guideLabel.toUpperCase();
        default:                        return "EMPTY";
    }
}

float TavloEditor::meterLevel (float shown, float levelDb)
{
    // Jumps up at once, falls 1.2 dB a tick (24 dB a second).
    const auto v = juce::jlimit (-60.0f, 6.0f, levelDb);
    // With -20 shown, a level of -6 is taken over at once; if silence follows, the next ticks show
    // -7.2 and -8.4. The limits above match the ends of the meter's scale, so +9 dB reads as +6.
    return shown < v ? v : shown - 1.2f;
}

void TavloEditor::refreshRows()
{
    // The rows are gathered in a local list while the session lock is held and moved into the
    // component after it is released. A failed attempt returns before the move. Only trying for
    // the lock matters here, as a worker pass holds it from start to end and waiting would freeze
    // the window.
    std::vector<SessionList::Row> rows;
    // Someone else briefly holding the session lock: keep the old rows this tick.
    if (! processorRef.getSession().tryWithInstances ([&] (const juce::Array<TavloProcessor*>& instances)
                                                      { rows = SessionList::collectRows (instances, &processorRef); }))
        return;
    sessionList.rows = std::move (rows);
    sessionList.repaint();
}

void TavloEditor::timerCallback()
{
    takeDisplay.repaint();
    refreshRows();

    // The meter's own level is the memory for the fall, so each call of this function counts as
    // one 50 ms step.
    inputMeter.level = meterLevel (inputMeter.level, processorRef.getInputLevelDb());
    inputMeter.repaint();
    outputMeter.level = meterLevel (outputMeter.level, processorRef.getOutputLevelDb());
    outputMeter.repaint();

    // While the user is typing, the label is left alone; otherwise the stored name would overwrite
    // the text within one tick.
    if (! trackNameLabel.isBeingEdited())
    {
        const auto name = processorRef.getTrackName();
        if (name != trackNameLabel.getText())
            trackNameLabel.setText (name, juce::dontSendNotification);
    }

    auto setText = [] (juce::Button& button, const juce::String& text)
    {
        if (button.getButtonText() != text)
            button.setButtonText (text);
    };

    // The two values are read one after the other and may belong to different moments. captureText
    // accepts any pairing, and the next tick puts a stale one right.
    const auto armed = processorRef.getSession().isArmed();
    const auto status = processorRef.getStatus();
    // No notification here: JUCE would treat it as a click and run onClick, which would toggle the
    // capture by itself.
    captureButton.setToggleState (armed, juce::dontSendNotification);
    setText (captureButton, captureText (armed, status));
    setText (compareButton, compareText (compareButton.getToggleState()));
    setText (gainMatchButton, gainMatchText (gainMatchButton.getToggleState(), processorRef.getGainMatchDb()));

    const auto role = processorRef.roleIndex();
    const auto notes = processorRef.getTakeNotes();
    // The label is fetched only for Ready, the one status whose text uses it.
    const auto line = statusText (status, role, processorRef.getGuideState(),
                                  status == TavloProcessor::Ready ? processorRef.getGuideLabel() : juce::String(), notes);
    // Only a failed save and lost audio turn the line red. The other notes, such as a silent pass
    // or a recovered capture, keep the normal colours.
    const bool warning = notes.unsaved != tavlo::WriteFailure::none || notes.capture == CaptureNote::lostAudio;
    // The colour is compared as well as the text, since it can change under the same words. Only
    // the track section is repainted, which holds the line and spares the rest of the plate.
    if (line != statusLine || warning != statusWarns)
    {
        statusLine = line;
        statusWarns = warning;
        repaint (trackArea);
    }

    // On the Lead these controls mean nothing; they stay usable but recede.
    const auto alpha = role == 0 ? 0.35f : 1.0f;
    // Set on every tick, so a role changed by host automation shows up as soon as one changed in
    // the window.
    for (auto* c : std::initializer_list<juce::Component*> { &alignButton, &groupGuideButton, &methodSelector, &tightnessKnob,
                                                                       &pitchKnob, &pitchFollowSelector })
        c->setAlpha (alpha);
}

void TavloEditor::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();

    // On a 1x display the plate is tiled from its half-size copy, pixel for
    // pixel: the same picture as resampling the full image, without
    // resampling the whole window on every paint.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() <= 1.0f)
        art::tile (g, art::rackPlateHalf(), { 0.0f, 0.0f, W, H }, { -137.0f, -61.0f }, 1.0f);
    else
        art::tile (g, art::rackPlate(), { 0.0f, 0.0f, W, H }, { -137.0f, -61.0f });

    // The shading runs from about 5 % white at the top left corner to about 30 % black at the
    // bottom edge, 30 % of the way across. It has to come after the tiles and before the slots and
    // text, which it would otherwise tint.
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x0d), 0.0f, 0.0f,
                                             juce::Colours::black.withAlpha ((juce::uint8) 0x4c), 0.3f * W, H, false));
    g.fillRect (0.0f, 0.0f, W, H);

    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x2e));
    g.fillRect (0.0f, 0.0f, W, 1.5f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.fillRect (0.0f, H - 2.0f, W, 2.0f);
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x59));
    g.fillRect (0.0f, 0.0f, 1.0f, H);
    g.fillRect (W - 1.0f, 0.0f, 1.0f, H);

    for (auto x : { 18.0f, W - 18.0f })
    {
        rackSlot (g, { x, 30.0f });
        rackSlot (g, { x, H - 30.0f });
        // The middle pair appears only from a height of 641 units, so lower windows get four slots
        // and the default one gets six.
        if (getHeight() >= 641)
            rackSlot (g, { x, H / 2.0f });
    }

    // This is the width from x = 66 to 66 units short of the right edge, 1060 by default, and it
    // ends where the header buttons end. The inner max keeps it at zero or more for any window
    // width.
    const auto hw = (float) (std::max (getWidth() - 72, 60) - 60);
    const auto brandFont = ui::engraved (28.0f, true, 0.14f);
    // The second word starts 14 units after the measured end of the first, so it moves along if
    // the font gives a different width. Rounding up keeps the gap from falling short.
    const auto bw = std::ceil (compat::GlyphArrangement::getStringBounds (brandFont, "ORVIK").getWidth());
    ui::plateText (g, "ORVIK", { 66.0f, 10.0f, hw, 32.0f }, juce::Justification::bottomLeft, brandFont, ui::plateInk());
    ui::plateText (g, "TAVLO", { 66.0f + bw + 14.0f, 10.0f, std::max (hw - bw - 14.0f, 0.0f), 30.0f },
                   juce::Justification::bottomLeft, ui::engraved (17.0f, true, 0.42f), ui::skin().nameInk);
    ui::plateText (g, juce::String ("Vocal alignment").toUpperCase(), { 66.0f, 46.0f, hw, 14.0f },
                   juce::Justification::centredLeft, ui::engraved (9.5f, true, 0.3f), ui::plateInkDim());

    ui::paintSection (g, takeArea, "TAKE", {}, ui::colours::ice);
    ui::paintSection (g, trackArea, "THIS TRACK", "role, timing and pitch", ui::colours::ice);
    ui::paintSection (g, sessionArea, "SESSION", "every track, by group", ui::colours::lilac);
    ui::paintSection (g, outputArea, "MASTER", {}, ui::colours::sand);

    // Placed from the selector's current bounds, so it follows any change made to the layout in
    // resized().
    const auto selector = roleSelector.getBounds();
    g.setFont (ui::uiFont (10.5f, true));
    // A warning outranks the status: a track that is Ready but has an unsaved take shows red, not
    // ice.
    g.setColour (statusWarns ? ui::colours::rec
                             : processorRef.getStatus() == TavloProcessor::Ready ? ui::colours::ice : ui::colours::dim);
    // The final flag lets a message too long for the selector's width end in an ellipsis.
    g.drawText (statusLine, juce::Rectangle<int> (selector.getX(), selector.getBottom() + 6, selector.getWidth(), 16),
                juce::Justification::centredLeft, true);
}
