// Message thread only.

#include "StudioComponent.h"

#include "compat/JuceCompat.h"
#include "editor/TakeDisplay.h"
#include "ui/Art.h"
#include "ui/Palette.h"
#include "ui/Plate.h"

#include <algorithm>
#include <cmath>

namespace studio
{
namespace fs = std::filesystem;

namespace
{
// Pixels. The strip at the left of a lane holds its controls; the lane's screen, the ruler and the
// time bar begin to the right of it. Header and ruler together put the first lane at y = 94.
constexpr int kHeader = 72, kRuler = 22, kLaneHeight = 128, kStrip = 330, kScrollBar = 14;
const char* const kSessionSuffix = ".tavlo";

// Decodes UTF-8 and leaves the case as it is. The plain const char* constructor of juce::String is
// meant for ASCII, and file names and curly quotes need more than that.
juce::String upper (const std::string& s) { return juce::String (juce::CharPointer_UTF8 (s.c_str())); }

// Minutes, then seconds to one decimal padded to four characters: 75.5 gives 1:15.5 and 5 gives
// 0:05.0.
juce::String timeText (double seconds)
{
    const auto m = (int) std::floor (seconds / 60.0);
    return juce::String (m) + ":" + juce::String (seconds - 60.0 * m, 1).paddedLeft ('0', 4);
}

// Draws a dark rim that reaches 3 pixels outside `r`, so whoever caches or clips this must leave
// that margin.
void screenBackground (juce::Graphics& g, juce::Rectangle<float> r)
{
    g.setColour (juce::Colour (0xff050605));
    g.fillRoundedRectangle (r.expanded (3.0f), 8.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0b0807).interpolatedWith (ui::skin().screen, 0.05f),
                                             0.0f, r.getY(), juce::Colour (0xff030303), 0.0f, r.getBottom(), false));
    g.fillRoundedRectangle (r, 6.0f);
}
} // namespace

//==============================================================================
LaneComponent::LaneComponent (StudioComponent& o, int id) : owner (o), laneId (id)
{
    // A promise to JUCE that paint covers the whole lane, so that what lies behind it is not drawn
    // first.
    setOpaque (true);
    using namespace ui::colours;
    for (auto* b : { &classicButton, &preciseButton })
    {
        // A click does not light the button by itself: it changes the project, and refresh() then
        // sets both buttons from the setting. The pair can thus show the method a lane really has,
        // also after an undo.
        b->setClickingTogglesState (false);
        b->setColour (juce::TextButton::buttonOnColourId, ice.withAlpha ((juce::uint8) 0x50));
        b->setColour (juce::TextButton::textColourOnId, ice);
        addAndMakeVisible (b);
    }
    classicButton.onClick = [this] { changeControls ([] (LaneControls& c) { c.method = tvl::Method::classic; }, false); };
    preciseButton.onClick = [this] { changeControls ([] (LaneControls& c) { c.method = tvl::Method::precise; }, false); };
    classicButton.setTooltip ("Classic: the original method");
    preciseButton.setTooltip ("Precise: follows onsets at a finer step and holds still through silence");

    // The lanes are reordered inside this call; rebuildLanes keeps this component, since its lane
    // is still there.
    guideButton.onClick = [this] { owner.project.makeGuide (laneId); };
    guideButton.setTooltip ("Make this file the guide the other takes follow");
    addAndMakeVisible (guideButton);

    // Closing the lane notifies the window, which deletes this component before the call returns.
    // Nothing that uses it may be put after this.
    removeButton.onClick = [this] { owner.project.remove (laneId); };
    removeButton.setTooltip ("Close this file");
    addAndMakeVisible (removeButton);

    muteButton.setColour (juce::ToggleButton::tickColourId, rec);
    soloButton.setColour (juce::ToggleButton::tickColourId, straw);
    compareButton.setColour (juce::ToggleButton::tickColourId, ui::colours::compare);
    compareButton.setTooltip ("Hear this take as recorded instead of aligned (C)");
    // Unlike the method buttons, these flip on a click, so the state read here is already the new
    // one.
    muteButton.onClick = [this] { changeControls ([this] (LaneControls& c) { c.mute = muteButton.getToggleState(); }, false); };
    soloButton.onClick = [this] { changeControls ([this] (LaneControls& c) { c.solo = soloButton.getToggleState(); }, false); };
    compareButton.onClick = [this] { owner.project.setCompare (laneId, compareButton.getToggleState()); };
    for (auto* b : { &muteButton, &soloButton, &compareButton })
        addAndMakeVisible (b);

    tightness.setName ("tightness");
    tightness.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    tightness.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
    tightness.setRange (0.0, 100.0, 1.0);
    tightness.setTextValueSuffix (" %");
    tightness.setWantsKeyboardFocus (true);
    tightness.setColour (juce::Slider::rotarySliderFillColourId, ice);
    tightness.setTooltip ("How tightly the timing follows the guide (100% = locked)");
    // Opens the undo step for the whole drag. The value changes that follow pass `true` and are
    // merged into it.
    tightness.onDragStart = [this] { owner.project.undo().beginNewTransaction(); };
    tightness.onValueChange = [this] {
        changeControls ([this] (LaneControls& c) { c.tightness = (float) tightness.getValue(); }, true);
    };
    addAndMakeVisible (tightness);

    level.setName ("level");
    level.setSliderStyle (juce::Slider::RotaryHorizontalVerticalDrag);
    level.setTextBoxStyle (juce::Slider::TextBoxBelow, false, 56, 16);
    // The same range to which load() clamps a level from a session.
    level.setRange (-60.0, 12.0, 0.5);
    level.setDoubleClickReturnValue (true, 0.0);
    level.setTextValueSuffix (" dB");
    level.setColour (juce::Slider::rotarySliderFillColourId, sand);
    level.setTooltip ("This lane's level in the playback");
    level.onDragStart = [this] { owner.project.undo().beginNewTransaction(); };
    level.onValueChange = [this] {
        changeControls ([this] (LaneControls& c) { c.levelDb = (float) level.getValue(); }, true);
    };
    addAndMakeVisible (level);
    // Fills the controls from the project before the lane is first seen.
    refresh();
}

// One picture for all lanes, since they are equally large. paint() redraws it when the size
// changes, so lanes of different sizes would make it redraw for each of them.
juce::Image& LaneComponent::screenImage()
{
    static juce::Image image;
    return image;
}

// A copy to edit freely; the defaults if the lane has been closed meanwhile.
LaneControls LaneComponent::controls() const
{
    const auto* l = owner.project.find (laneId);
    return l != nullptr ? l->controls : LaneControls {};
}

// Edits a copy of the complete settings and hands it back, so the fields that `edit` leaves alone
// keep their values. Without `coalesce`, the change begins an undo step of its own.
void LaneComponent::changeControls (const std::function<void (LaneControls&)>& edit, bool coalesce)
{
    auto c = controls();
    edit (c);
    if (! coalesce)
        owner.project.undo().beginNewTransaction();
    owner.project.setControls (laneId, c, coalesce);
}

// Brings the controls in line with the project after any change to it. The values are set without
// notification: otherwise each would come back through changeControls as if the user had made it.
void LaneComponent::refresh()
{
    const auto* l = owner.project.find (laneId);
    if (l == nullptr)
        return;
    const bool guide = owner.project.isGuide (*l);
    tightness.setValue (l->controls.tightness, juce::dontSendNotification);
    level.setValue (l->controls.levelDb, juce::dontSendNotification);
    classicButton.setToggleState (l->controls.method == tvl::Method::classic, juce::dontSendNotification);
    preciseButton.setToggleState (l->controls.method == tvl::Method::precise, juce::dontSendNotification);
    muteButton.setToggleState (l->controls.mute, juce::dontSendNotification);
    soloButton.setToggleState (l->controls.solo, juce::dontSendNotification);
    compareButton.setToggleState (l->compare, juce::dontSendNotification);
    // A file still being read keeps its controls: a change made meanwhile
    // applies once it is read. Only a file that cannot be read loses them.
    const bool usable = l->audio != nullptr || l->error.empty();
    for (auto* c : std::initializer_list<juce::Component*> { &tightness, &classicButton, &preciseButton, &compareButton })
        c->setVisible (! guide && usable);
    guideButton.setVisible (! guide && usable);
    for (auto* c : std::initializer_list<juce::Component*> { &muteButton, &soloButton, &level })
        c->setVisible (usable);
    // Everything on which the lane's picture depends, kept as a snapshot. New audio or a new
    // alignment shows up as a different pointer, so nothing needs to be compared in depth. A
    // change in another lane leaves the snapshot equal and costs no repaint here.
    const Shown now { owner.project.statusOf (*l), l->audio.get(), l->aligned.get(), l->controls, l->selected, l->compare, guide };
    if (! (now == shown))
        repaint();
    shown = now;
}

// For a lane 1280 wide and 128 high this is x 330, y 8, 938 by 112. Less the 8 pixel margin on
// both sides, time runs from x 338 over 922 pixels, the same span as rulerArea() in a window of
// that width. Change one and the other must follow.
juce::Rectangle<float> LaneComponent::screenArea() const
{
    return juce::Rectangle<float> ((float) kStrip, 8.0f, (float) getWidth() - kStrip - 12.0f, (float) getHeight() - 16.0f);
}

// Fixed places inside the 330 pixels of the strip: the buttons in three rows on the left, the two
// knobs on the right, the last of them ending at 328.
void LaneComponent::resized()
{
    const int top = 46;
    removeButton.setBounds (kStrip - 34, 6, 22, 18);
    guideButton.setBounds (16, top, 92, 20);
    classicButton.setBounds (16, top + 25, 66, 20);
    preciseButton.setBounds (84, top + 25, 66, 20);
    muteButton.setBounds (16, top + 52, 62, 20);
    soloButton.setBounds (80, top + 52, 60, 20);
    compareButton.setBounds (142, top + 52, 54, 20);
    tightness.setBounds (198, 46, 64, 74);
    level.setBounds (264, 46, 64, 74);
}

// The text for the strip; for a failed lane paint() also puts it on the screen, where there is
// room for more of it.
juce::String LaneComponent::statusText (LaneStatus s, const Lane& l)
{
    switch (s)
    {
        case LaneStatus::loading: return juce::String (juce::CharPointer_UTF8 ("READING\u2026"));
        case LaneStatus::guide: return "GUIDE";
        case LaneStatus::waiting: return "WAITING FOR THE GUIDE";
        case LaneStatus::noGuide: return "THE GUIDE CANNOT BE USED: MAKE ANOTHER FILE THE GUIDE";
        case LaneStatus::aligning: return juce::String (juce::CharPointer_UTF8 ("ALIGNING\u2026"));
        case LaneStatus::aligned:
        {
            // A take that matches as a whole but not everywhere says where it does.
            juce::String text ("ALIGNED");
            if (l.aligned != nullptr && l.aligned->match.verdict == tvl::MatchVerdict::matchesInPart)
            {
                text << " - MATCHES ITS GUIDE ONLY AT ";
                // Adds the stretches that do match, in seconds to one decimal: one from 2 to 8.5
                // reads "2.0-8.5 s", and further ones follow after a comma.
                for (size_t i = 0; i < l.aligned->match.matching.size(); ++i)
                    text << (i > 0 ? ", " : "") << juce::String (l.aligned->match.matching[i].from, 1) << "-"
                         << juce::String (l.aligned->match.matching[i].to, 1) << " s";
            }
            return text;
        }
        case LaneStatus::doesNotMatch: return "DOES NOT MATCH ITS GUIDE";
        // A file that could not be read has its reason in the lane; an alignment that failed has
        // it in the result.
        case LaneStatus::failed: return upper (! l.error.empty() ? l.error : l.aligned != nullptr ? l.aligned->error : std::string());
    }
    return {};
}

// Draws from the project's present state, from back to front: the plate, the strip, the screen,
// the waveforms and the timing curve, the loop and the playhead, and last the status text.
void LaneComponent::paint (juce::Graphics& g)
{
    const auto* l = owner.project.find (laneId);
    if (l == nullptr)
        return;
    const auto w = (float) getWidth(), h = (float) getHeight();
    const bool guide = owner.project.isGuide (*l);
    const auto status = owner.project.statusOf (*l);

    // Opaque, with the plate under it copied from the window's: a lane that
    // changes repaints itself alone, not the window behind it.
    const auto at = owner.getLocalPoint (this, juce::Point<int>());
    // Copies the part of the plate that lies behind this lane. For the second lane, unscrolled,
    // that starts at y = 94 + 128 = 222; scrolling changes the offset, so the pattern stays still
    // while the lanes move.
    g.drawImage (owner.plateImage(), 0, 0, getWidth(), getHeight(), at.x, at.y, getWidth(), getHeight());
    // The selected lane is darkened less, and gets a coloured edge at the left.
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) (l->selected ? 0x30 : 0x50)));
    g.fillRect (0.0f, 0.0f, w, h - 2.0f);
    if (l->selected)
    {
        g.setColour (ui::colours::straw.withAlpha ((juce::uint8) 0x90));
        g.fillRect (0.0f, 0.0f, 3.0f, h - 2.0f);
    }
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x8c));
    g.fillRect (0.0f, h - 2.0f, w, 2.0f);

    ui::plateText (g, upper (l->file.filename().string()), { 16.0f, 6.0f, (float) kStrip - 56.0f, 18.0f },
                   juce::Justification::centredLeft, ui::engraved (12.0f, true, 0.08f),
                   guide ? ui::skin().nameInk : ui::plateInk());

    g.setFont (ui::uiFont (9.5f, true));
    g.setColour (ui::colours::dim);
    // The caption follows the knob: the guide has no tightness, so it must not show the word
    // either.
    if (tightness.isVisible())
        g.drawText ("TIGHTNESS", tightness.getBounds().withY (34).withHeight (12), juce::Justification::centred, false);
    if (level.isVisible())
        g.drawText ("LEVEL", level.getBounds().withY (34).withHeight (12), juce::Justification::centred, false);

    const auto screen = screenArea();
    // At a scale of 1 the cached picture fits pixel for pixel. On a denser display it would be
    // stretched and blurred, so there the background is drawn directly.
    if (g.getInternalContext().getPhysicalPixelScaleFactor() <= 1.0f)
    {
        // Includes the rim that screenBackground draws outside the screen.
        const auto box = screen.expanded (3.0f).getSmallestIntegerContainer();
        auto& image = screenImage();
        if (image.getWidth() != box.getWidth() || image.getHeight() != box.getHeight())
        {
            image = juce::Image (juce::Image::ARGB, box.getWidth(), box.getHeight(), true);
            juce::Graphics p (image);
            // Shifts lane coordinates to the picture's own origin: the box at (327, 5) lands on
            // (0, 0).
            p.addTransform (juce::AffineTransform::translation ((float) -box.getX(), (float) -box.getY()));
            screenBackground (p, screen);
        }
        g.drawImageAt (image, box.getX(), box.getY());
    }
    else
        screenBackground (g, screen);
    const auto inner = screen.reduced (8.0f, 6.0f);

    // The dim colour remains for a take that is waiting for its guide.
    juce::Colour statusColour = ui::colours::dim;
    if (status == LaneStatus::aligned) statusColour = ui::colours::ice;
    if (status == LaneStatus::aligning || status == LaneStatus::loading) statusColour = ui::colours::straw;
    if (status == LaneStatus::guide) statusColour = juce::Colours::white.withAlpha ((juce::uint8) 0xcc);
    if (status == LaneStatus::failed || status == LaneStatus::noGuide || status == LaneStatus::doesNotMatch)
        statusColour = ui::colours::rec;

    if (l->audio != nullptr)
    {
        const auto& v = owner.view;
        // The upper 70% is for the waveforms; the rest holds the timing curve.
        const auto wave = inner.withTrimmedBottom (inner.getHeight() * 0.3f);
        const double laneStart = l->controls.startSeconds;
        // The visible span in the file's own time. With the view starting at 10 s and the take at
        // 2 s, the left edge shows second 8 of the file.
        const double t0 = v.start - laneStart, t1 = v.start + v.seconds - laneStart;
        // Waveforms and curve are kept within the screen; the clip is lifted at the end of this
        // block, so the text in the strip is not cut off.
        const juce::Graphics::ScopedSaveState clip (g);
        g.reduceClipRegion (inner.toNearestInt());
        // False while a newer alignment is due. The old result is then drawn faintly and the
        // recording more strongly, so the lane does not go blank during a drag.
        const bool alignedNow = l->aligned != nullptr && l->aligned->ok() && l->alignedGeneration == l->generation;
        // The take as recorded under the aligned take, as on the plug-in's screen.
        if (l->audio->overview != nullptr)
        {
            g.setColour (guide ? juce::Colours::white.withAlpha ((juce::uint8) 0x8c)
                               : ui::colours::rec.withAlpha ((juce::uint8) (alignedNow ? 0x66 : 0xb0)));
            l->audio->overview->drawChannels (g, wave.toNearestInt(), t0, t1, 1.0f);
        }
        if (! guide && l->aligned != nullptr && l->aligned->ok() && l->aligned->overview != nullptr)
        {
            g.setColour (ui::colours::ice.withAlpha ((juce::uint8) (alignedNow ? 0x9c : 0x40)));
            l->aligned->overview->drawChannels (g, wave.toNearestInt(), t0, t1, 1.0f);
        }
        // The timing correction along the take, as the plug-in's screen draws it.
        const auto band = inner.withTop (wave.getBottom() + 2.0f);
        g.setColour (ui::colours::border.withAlpha ((juce::uint8) 0x99));
        g.drawHorizontalLine ((int) band.getCentreY(), inner.getX(), inner.getRight());
        if (! guide && l->aligned != nullptr && l->aligned->ok() && ! l->aligned->offsetMs.empty())
        {
            const auto& offsets = l->aligned->offsetMs;
            // The offset, in milliseconds, that reaches the edge of the band; it is also what the
            // label at the right shows.
            const auto scale = TakeDisplay::offsetScale (offsets);
            // Time between two values of the curve: a hop of 480 samples at 48000 is 0.01 s.
            const double stepSeconds = l->aligned->hop / l->audio->rate();
            juce::Path curve;
            const auto amp = band.getHeight() * 0.5f - 1.0f;
            // The maximum matters when the view begins before the take: a negative number must not
            // be turned into an unsigned index.
            const auto first = (std::size_t) std::max (0.0, std::floor (t0 / stepSeconds));
            // One value beyond the right edge, so the line runs out of the picture instead of
            // stopping short of it, but no further than the data goes.
            const auto last = std::min (offsets.size(), (std::size_t) std::max (0.0, std::ceil (t1 / stepSeconds)) + 1);
            // About one point per pixel: 5000 visible values on 922 pixels are taken in steps of
            // 5. If the take ends left of the view, `last` is below `first` and the loop does not
            // run at all.
            const auto stride = std::max<std::size_t> (1, (last - first) / (std::size_t) std::max (1.0f, inner.getWidth()));
            bool started = false;
            for (auto i = first; i < last; i += stride)
            {
                // Offsets beyond the scale are held at the edge of the band. Positive ones go up,
                // since y grows downwards.
                const juce::Point<float> p (v.xOf (laneStart + (double) i * stepSeconds, inner),
                                            band.getCentreY() - juce::jlimit (-1.0f, 1.0f, offsets[i] / scale) * amp);
                if (! started)
                    curve.startNewSubPath (p);
                else
                    curve.lineTo (p);
                started = true;
            }
            g.setColour (ui::skin().screen.withAlpha ((juce::uint8) (alignedNow ? 0xe6 : 0x60)));
            g.strokePath (curve, juce::PathStrokeType (1.2f));
            g.setFont (ui::uiFont (10.0f, false));
            g.setColour (ui::colours::dim);
            g.drawText (juce::String (juce::CharPointer_UTF8 ("\u00b1")) + juce::String ((int) scale) + " ms", band.withLeft (band.getRight() - 60.0f),
                        juce::Justification::centredRight, false);
        }
    }

    // The loop range and the playhead.
    if (owner.loopOn && owner.loopEnd > owner.loopStart)
    {
        // The clip no longer applies here, so the range is cut to the screen by hand; a loop
        // partly outside the view shows the part inside.
        const auto x0 = owner.view.xOf (owner.loopStart, inner), x1 = owner.view.xOf (owner.loopEnd, inner);
        g.setColour (ui::colours::straw.withAlpha ((juce::uint8) 0x1c));
        g.fillRect (juce::Rectangle<float> (x0, inner.getY(), x1 - x0, inner.getHeight()).getIntersection (inner));
    }
    // There is no player when the window was made without audio.
    if (owner.player != nullptr)
    {
        const auto x = owner.view.xOf (owner.player->position(), inner);
        if (x >= inner.getX() && x <= inner.getRight())
        {
            g.setColour (ui::colours::lamp);
            g.drawVerticalLine ((int) x, inner.getY(), inner.getBottom());
        }
    }

    g.setFont (ui::uiFont (11.0f, true));
    g.setColour (statusColour);
    g.drawFittedText (statusText (status, *l), juce::Rectangle<int> (16, 24, kStrip - 28, 16),
                      juce::Justification::centredLeft, 1, 0.7f);
    // The strip has one line for the reason; here it may take three.
    if (status == LaneStatus::failed)
    {
        g.setColour (ui::colours::rec);
        g.setFont (ui::uiFont (14.0f, false));
        g.drawFittedText (statusText (status, *l), screen.reduced (24.0f, 10.0f).toNearestInt(), juce::Justification::centred, 3);
    }
    else if (l->audio == nullptr)
    {
        g.setColour (ui::colours::dim);
        g.setFont (ui::uiFont (13.0f, false));
        g.drawText (upper ("Reading " + l->file.filename().string() + "\u2026"), screen, juce::Justification::centred);
    }
}

// A plain click selects this lane alone, and one with the command key adds or removes it. A click
// on the screen also moves the playhead, but not with Shift, which is kept for sliding the take.
void LaneComponent::mouseDown (const juce::MouseEvent& e)
{
    owner.project.select (laneId, ! e.mods.isCommandDown());
    sliding = false;
    // mouseDrag adds the whole distance to this start, not to the last step, so the rounding of
    // the steps does not add up.
    dragFromStart = controls().startSeconds;
    if (screenArea().contains (e.position) && owner.player != nullptr && ! e.mods.isShiftDown())
        owner.player->setPosition (owner.view.timeAt (e.position.x, screenArea().reduced (8.0f, 6.0f)));
    // The whole window, because the playhead crosses the ruler and all the lanes.
    owner.repaint();
}

// Shift-drag slides the take along the timeline.
void LaneComponent::mouseDrag (const juce::MouseEvent& e)
{
    // Looks at where the drag began, not where it is now, so the pointer may leave the screen
    // while sliding.
    if (! e.mods.isShiftDown() || ! screenArea().contains (e.mouseDownPosition))
        return;
    const auto inner = screenArea().reduced (8.0f, 6.0f);
    // The difference of two times on the same scale, so where the view starts drops out.
    const auto dt = owner.view.timeAt (e.position.x, inner) - owner.view.timeAt (e.mouseDownPosition.x, inner);
    // The first movement opens the undo step, and the later ones are merged into it. A click with
    // Shift that does not move leaves no step.
    if (! sliding)
        owner.project.undo().beginNewTransaction();
    sliding = true;
    auto c = controls();
    // To whole milliseconds: 1.23456 becomes 1.235. The start may be negative.
    c.startSeconds = std::round ((dragFromStart + dt) * 1000.0) / 1000.0;
    owner.project.setControls (laneId, c, true);
}

void LaneComponent::mouseUp (const juce::MouseEvent&)
{
    sliding = false;
}

//==============================================================================
juce::ApplicationProperties& StudioComponent::settings()
{
    // Both statics are set up on the first call, so the storage options are in place before anyone
    // can ask for the settings file.
    static juce::ApplicationProperties properties;
    static bool once = [] {
        juce::PropertiesFile::Options o;
        o.applicationName = "ORVIK Tavlo Studio";
        o.filenameSuffix = ".settings";
        o.folderName = "~/.config";
        o.osxLibrarySubFolder = "Application Support";
        properties.setStorageParameters (o);
        return true;
    }();
    juce::ignoreUnused (once);
    return properties;
}

// Order matters here: colours first, then the player, then the children and what they do, then
// onChange, and last setSize, which runs resized() at once and needs the children to be there.
StudioComponent::StudioComponent (bool withAudio)
{
    // The skin is shared by everything drawn with ui::, the lanes included, so it is set before
    // any of them can exist.
    auto& skin = ui::skin();
    skin.ink = juce::Colour (0xfffff2ee);
    skin.inkDim = juce::Colour (0xffe0aaa4);
    skin.nameInk = juce::Colour (0xffffd9a0);
    skin.screen = juce::Colour (0xff6dff8e);
    skin.pointer = juce::Colour (0xfff2ebdc);
    setLookAndFeel (&look);
    using namespace ui::colours;
    look.setColour (juce::PopupMenu::backgroundColourId, panel);
    look.setColour (juce::PopupMenu::textColourId, text);
    look.setColour (juce::PopupMenu::highlightedBackgroundColourId, straw.withAlpha ((juce::uint8) 0x40));
    look.setColour (juce::PopupMenu::highlightedTextColourId, text);
    look.setColour (juce::TextButton::buttonColourId, well);
    look.setColour (juce::TextButton::textColourOffId, straw);
    look.setColour (juce::Label::textColourId, text);
    look.setColour (juce::ProgressBar::foregroundColourId, ice);
    look.setColour (juce::ProgressBar::backgroundColourId, well);
    look.setColour (juce::Slider::textBoxTextColourId, text);
    look.setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    look.setColour (juce::ScrollBar::thumbColourId, border.brighter (0.3f));
    look.setColour (juce::AlertWindow::backgroundColourId, panel);
    look.setColour (juce::AlertWindow::textColourId, text);

    if (withAudio)
    {
        // A player that cannot open a device is kept, since the audio settings need its device
        // manager to choose another.
        player = std::make_unique<Player>();
        if (! player->canPlay())
            setStatus ("No sound: " + player->problem + ". Aligning and export still work; choose a device under Audio.", true);
    }

    playButton.onClick = [this] { togglePlay(); };
    stopButton.onClick = [this] { if (player != nullptr) player->stop(); };
    // `loopOn` is the state and the button only shows it. projectChanged hands the loop to the
    // mix.
    loopButton.onClick = [this] { loopOn = loopButton.getToggleState(); projectChanged(); repaint(); };
    exportButton.onClick = [this] { exportTakes (false); };
    playButton.setTooltip ("Play / pause (Space)");
    stopButton.setTooltip ("Stop and go back (Return)");
    loopButton.setTooltip ("Loop the range dragged on the ruler (L)");
    exportButton.setTooltip ("Export the aligned takes (Ctrl+E)");
    loopButton.setColour (juce::ToggleButton::tickColourId, straw);
    for (auto* c : std::initializer_list<juce::Component*> { &playButton, &stopButton, &loopButton, &exportButton, &progressBar, &lanesView, &timeBar })
        addAndMakeVisible (c);
    progressBar.setPercentageDisplay (false);
    // `false`: the viewport must not delete the holder, which is a member here.
    lanesView.setViewedComponent (&lanesHolder, false);
    lanesView.setScrollBarsShown (true, false);
    timeBar.addListener (this);
    timeBar.setAutoHide (false);

    // Set once everything that projectChanged touches has been made.
    project.onChange = [this] { projectChanged(); };
    setWantsKeyboardFocus (true);
    setSize (1280, 760);
    startTimerHz (30);
}

// Notifications stop first, so nothing rebuilds the lanes while they are being torn down. The
// lanes go while the project they read is still there, and the look is detached before it is
// destroyed, which JUCE requires.
StudioComponent::~StudioComponent()
{
    project.onChange = nullptr;
    stopTimer();
    laneComponents.clear();
    setLookAndFeel (nullptr);
}

// A session not saved yet, with changes, reads "Untitled * - ORVIK Tavlo Studio".
juce::String StudioComponent::title() const
{
    return upper (project.sessionName()) + (project.dirty() ? " *" : "") + " - ORVIK Tavlo Studio";
}

// The status is in the header, so that is all that gets repainted. The text stays until the next
// one replaces it.
void StudioComponent::setStatus (const juce::String& text, bool error)
{
    status = text;
    statusIsError = error;
    repaint (0, 0, getWidth(), kHeader);
}

// The end of the last file read so far: one of 10 s that starts at 2 s gives 12. At least 1, so an
// empty project still has a span that can be divided by.
double StudioComponent::totalSeconds() const
{
    double end = 1.0;
    for (const auto& l : project.lanes())
        if (l.audio != nullptr)
            end = std::max (end, l.controls.startSeconds + l.audio->seconds());
    return end;
}

// Matches the lane components to the project's lanes by id. Those whose lane still exists are kept
// and moved, so a knob being dragged or holding the keyboard focus survives changes around it.
void StudioComponent::rebuildLanes()
{
    const auto& lanes = project.lanes();
    bool same = lanes.size() == laneComponents.size();
    // The ids must match in order too, as a new guide changes nothing but the order.
    for (size_t i = 0; same && i < lanes.size(); ++i)
        same = laneComponents[i]->laneId == lanes[i].id;
    if (! same)
    {
        std::vector<std::unique_ptr<LaneComponent>> next;
        for (const auto& l : lanes)
        {
            std::unique_ptr<LaneComponent> c;
            // Components taken over leave a null behind, hence the test before the id is read.
            for (auto& old : laneComponents)
                if (old != nullptr && old->laneId == l.id)
                    c = std::move (old);
            if (c == nullptr)
                c = std::make_unique<LaneComponent> (*this, l.id);
            lanesHolder.addAndMakeVisible (*c);
            next.push_back (std::move (c));
        }
        // What is still in the old list belongs to closed lanes and is deleted here.
        laneComponents = std::move (next);
        resized();
    }
    // Also when the list is the same: a setting or a status may have changed.
    for (auto& c : laneComponents)
        c->refresh();
}

// The one place where the window catches up with the project. The project calls it through
// onChange, and the window calls it itself when the loop changes. The lanes come first, since the
// rest relies on them.
void StudioComponent::projectChanged()
{
    rebuildLanes();
    for (auto& b : recentButtons)
        b->setVisible (project.lanes().empty());
    // Until the user zooms or scrolls, the view follows what has been read.
    if (autoFit && std::abs (totalSeconds() * 1.02 - view.seconds) > 1e-9)
        fit();
    // The progress bar reads this variable by itself; nothing else needs to be told.
    progressValue = project.progress();
    if (player != nullptr)
    {
        // Sends the whole mix on every change, so level, mute, solo, compare and new alignments
        // are heard without paths of their own.
        player->update (project);
        player->mix.setLoop (loopStart, loopEnd, loopOn);
    }
    // The loop can also be switched by key, menu or a drag on the ruler, so the button is set from
    // the state here.
    loopButton.setToggleState (loopOn, juce::dontSendNotification);
    if (onTitleChange)
        onTitleChange();
    // The lanes repaint themselves when what they show has changed.
    repaint (0, 0, getWidth(), kHeader + kRuler);
    // The invitation to drop files lies below the ruler, outside the area repainted above.
    if (project.lanes().empty())
        repaint();
}

// Runs 30 times a second, and is also called directly after a zoom or scroll so that the time bar
// does not trail behind the view.
void StudioComponent::timerCallback()
{
    if (player != nullptr)
    {
        playButton.setButtonText (player->playing() ? "PAUSE" : "PLAY");
        // While playing, the playhead is the one thing in a lane that moves without the project
        // changing.
        if (player->playing())
            for (auto& c : laneComponents)
                c->repaint();
    }
    const auto total = totalSeconds();
    // The range takes in the view even where that goes past the end: 10 s of material seen from 8
    // s over 6 s gives a limit of 14.
    timeBar.setRangeLimits (0.0, std::max (total, view.start + view.seconds));
    // Without notification, or scrollBarMoved would take this for the user's doing.
    timeBar.setCurrentRange (view.start, view.seconds, juce::dontSendNotification);
    progressBar.setVisible (project.busy());
    // Counts what is not finished, loading and waiting included, among the takes that have not
    // failed: of three takes with one failed and one aligned, the text is "ALIGNING 1 OF 2".
    int aligning = 0, takes = 0;
    for (const auto& l : project.lanes())
        if (! project.isGuide (l) && project.statusOf (l) != LaneStatus::failed)
        {
            ++takes;
            aligning += project.statusOf (l) == LaneStatus::aligned || project.statusOf (l) == LaneStatus::doesNotMatch ? 0 : 1;
        }
    progressBar.setTextToDisplay ("ALIGNING " + juce::String (aligning) + " OF " + juce::String (takes));
}

void StudioComponent::scrollBarMoved (juce::ScrollBar*, double newRangeStart)
{
    // Only a real movement ends the automatic fit, not an echo of the present position.
    if (std::abs (view.start - newRangeStart) > 1e-9)
        autoFit = false;
    view.start = newRangeStart;
    for (auto& c : laneComponents)
        c->repaint();
    repaint (rulerArea().toNearestInt());
}

juce::Rectangle<float> StudioComponent::rulerArea() const
{
    return { (float) kStrip + 8.0f, (float) kHeader, (float) getWidth() - kStrip - 20.0f - 8.0f, (float) kRuler };
}

void StudioComponent::resized()
{
    // Buttons are placed from the right edge, so they stay together there as the window widens.
    const int w = getWidth();
    playButton.setBounds (w - 560, 20, 76, 26);
    stopButton.setBounds (w - 478, 20, 76, 26);
    loopButton.setBounds (w - 396, 20, 76, 26);
    exportButton.setBounds (w - 300, 20, 96, 26);
    progressBar.setBounds (w - 190, 26, 160, 14);
    const int lanesTop = kHeader + kRuler;
    // Below the panel shown in an empty project: that ends 240 pixels under the ruler, its heading
    // follows at 264, and the first button at 290.
    for (size_t i = 0; i < recentButtons.size(); ++i)
    {
        recentButtons[i]->setBounds (60, lanesTop + 290 + (int) i * 32, std::min (w - 120, 720), 26);
        recentButtons[i]->setVisible (project.lanes().empty());
    }
    lanesView.setBounds (0, lanesTop, w, getHeight() - lanesTop - kScrollBar);
    timeBar.setBounds (kStrip, getHeight() - kScrollBar, w - kStrip - 12, kScrollBar);
    // Leaves room for the scroll bar when the lanes are taller than the view. A window of 1280 by
    // 760 has 652 pixels for them: five lanes (640) fit, six (768) bring the bar.
    const int laneWidth = w - (laneComponents.size() * kLaneHeight > (size_t) lanesView.getHeight() ? lanesView.getScrollBarThickness() : 0);
    // The viewport takes the height it can scroll from the holder's size.
    lanesHolder.setBounds (0, 0, laneWidth, (int) laneComponents.size() * kLaneHeight);
    for (size_t i = 0; i < laneComponents.size(); ++i)
        laneComponents[i]->setBounds (0, (int) i * kLaneHeight, laneWidth, kLaneHeight);
}

// plateImage() asks for the half art and paint() for the other, on displays scaled above 1. A
// gradient from light at the top left to dark at the bottom goes over either.
void StudioComponent::paintPlate (juce::Graphics& g, float W, float H, bool halfArt)
{
    if (halfArt)
        art::tile (g, art::rackPlateHalf(), { 0.0f, 0.0f, W, H }, { -137.0f, -61.0f }, 1.0f);
    else
        art::tile (g, art::rackPlate(), { 0.0f, 0.0f, W, H }, { -137.0f, -61.0f });
    g.setGradientFill (juce::ColourGradient (juce::Colours::white.withAlpha ((juce::uint8) 0x0d), 0.0f, 0.0f,
                                             juce::Colours::black.withAlpha ((juce::uint8) 0x4c), 0.3f * W, H, false));
    g.fillRect (0.0f, 0.0f, W, H);
}

// The plate under everything, drawn once per size: redrawn with every lane
// that changed, it cost the message thread more than the lane itself.
const juce::Image& StudioComponent::plateImage()
{
    // At least one pixel each way, as an image of size zero is not valid. The reference returned
    // stays good, but the picture behind it is replaced at the next change of size.
    if (backdrop.getWidth() != std::max (1, getWidth()) || backdrop.getHeight() != std::max (1, getHeight()))
    {
        backdrop = juce::Image (juce::Image::RGB, std::max (1, getWidth()), std::max (1, getHeight()), false);
        juce::Graphics p (backdrop);
        paintPlate (p, (float) backdrop.getWidth(), (float) backdrop.getHeight(), true);
    }
    return backdrop;
}

// Draws what belongs to the window itself: plate, name, status, ruler and the invitation of an
// empty project. The lanes are children and draw themselves on top.
void StudioComponent::paint (juce::Graphics& g)
{
    const auto W = (float) getWidth(), H = (float) getHeight();
    if (g.getInternalContext().getPhysicalPixelScaleFactor() <= 1.0f)
        g.drawImageAt (plateImage(), 0, 0);
    else
        paintPlate (g, W, H, false);

    const auto brandFont = ui::engraved (26.0f, true, 0.14f);
    // The first word is measured so that the second can be set 14 pixels behind it, whatever font
    // is found.
    const auto bw = std::ceil (compat::GlyphArrangement::getStringBounds (brandFont, "ORVIK").getWidth());
    ui::plateText (g, "ORVIK", { 20.0f, 8.0f, 200.0f, 32.0f }, juce::Justification::bottomLeft, brandFont, ui::plateInk());
    ui::plateText (g, "TAVLO STUDIO", { 20.0f + bw + 14.0f, 8.0f, 260.0f, 30.0f }, juce::Justification::bottomLeft,
                   ui::engraved (16.0f, true, 0.42f), ui::skin().nameInk);
    g.setFont (ui::uiFont (11.5f, ! statusIsError));
    g.setColour (statusIsError ? ui::colours::rec : ui::colours::dim);
    g.drawFittedText (status, juce::Rectangle<int> (20, 46, std::max (10, getWidth() - 600), 18),
                      juce::Justification::centredLeft, 1, 0.8f);

    // The ruler: seconds along the shared time view, the loop range on it.
    const auto ruler = rulerArea();
    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x70));
    g.fillRect (ruler);
    const double steps[] { 0.1, 0.2, 0.5, 1, 2, 5, 10, 15, 30, 60, 120, 300 };
    double step = steps[0];
    // Takes the first, and so finest, step that leaves at least 70 pixels per label. For 60 s on
    // 922 pixels, 2 s would need 2100 pixels and is passed over; 5 s needs 840 and is taken.
    for (auto s : steps)
        if (view.seconds / s * 70.0 <= ruler.getWidth())
        {
            step = s;
            break;
        }
    g.setFont (ui::uiFont (10.0f, false));
    // Begins at the first multiple of the step inside the view: from 7 s with a step of 5, at 10.
    // The marks therefore keep to round times while scrolling.
    for (double t = std::ceil (view.start / step) * step; t <= view.start + view.seconds; t += step)
    {
        const auto x = view.xOf (t, ruler);
        g.setColour (ui::colours::border.brighter (0.4f));
        g.drawVerticalLine ((int) x, ruler.getY() + 12.0f, ruler.getBottom());
        g.setColour (ui::colours::dim);
        g.drawText (timeText (t), juce::Rectangle<float> (x + 3.0f, ruler.getY(), 60.0f, 13.0f), juce::Justification::centredLeft);
    }
    // Also drawn when the loop is off, only fainter, so the range is there to be switched on
    // again.
    if (loopEnd > loopStart)
    {
        const auto x0 = view.xOf (loopStart, ruler), x1 = view.xOf (loopEnd, ruler);
        g.setColour (ui::colours::straw.withAlpha ((juce::uint8) (loopOn ? 0x80 : 0x30)));
        g.fillRect (juce::Rectangle<float> (x0, ruler.getBottom() - 5.0f, x1 - x0, 5.0f).getIntersection (ruler));
    }
    if (player != nullptr)
    {
        const auto x = view.xOf (player->position(), ruler);
        if (x >= ruler.getX() && x <= ruler.getRight())
        {
            g.setColour (ui::colours::lamp);
            g.fillRect (x - 1.0f, ruler.getY(), 2.0f, ruler.getHeight());
        }
    }

    if (project.lanes().empty())
    {
        const auto area = juce::Rectangle<float> (40.0f, (float) kHeader + kRuler + 40.0f, W - 80.0f, 200.0f);
        screenBackground (g, area);
        g.setColour (ui::colours::dim);
        g.setFont (ui::uiFont (15.0f, false));
        g.drawFittedText ("Drop a guide and its takes here, or press Ctrl+O.\nThe first file is the guide; "
                          "every other file is a take aligned to it.",
                          area.reduced (20.0f).toNearestInt(), juce::Justification::centred, 3);
        if (! recentButtons.empty())
            ui::plateText (g, "RECENT SESSIONS", { 60.0f, area.getBottom() + 24.0f, 400.0f, 18.0f },
                           juce::Justification::centredLeft, ui::engraved (11.0f, true, 0.3f), ui::plateInkDim());
    }
}

// Receives clicks on the window itself; the ruler is the part that reacts. The time under the
// pointer moves the playhead and becomes the fixed end of a loop, should a drag follow.
void StudioComponent::mouseDown (const juce::MouseEvent& e)
{
    const auto ruler = rulerArea();
    if (! ruler.contains (e.position))
        return;
    loopAnchor = view.timeAt (e.position.x, ruler);
    loopDragging = false;
    if (player != nullptr)
        player->setPosition (loopAnchor);
    repaint();
}

// Dragging on the ruler sets the loop range.
void StudioComponent::mouseDrag (const juce::MouseEvent& e)
{
    const auto ruler = rulerArea();
    // A movement under 4 pixels still counts as a click, so placing the playhead does not wipe out
    // the loop range.
    if (! ruler.contains (e.mouseDownPosition) || e.getDistanceFromDragStart() < 4)
        return;
    const auto t = std::max (0.0, view.timeAt (e.position.x, ruler));
    // The pointer may go to either side of the anchor: from 8 s back to 3 s gives 3 to 8.
    loopStart = std::min (loopAnchor, t);
    loopEnd = std::max (loopAnchor, t);
    loopOn = true;
    projectChanged();
    repaint();
}

// With the command key the wheel zooms; otherwise it scrolls in time. The two zoom factors cancel
// out, 0.8 * 1.25 = 1, so one notch back restores the span unless a limit was met.
void StudioComponent::mouseWheelMove (const juce::MouseEvent& e, const juce::MouseWheelDetails& wheel)
{
    if (e.mods.isCommandDown())
        zoom (wheel.deltaY > 0 ? 0.8 : 1.25);
    else
    {
        autoFit = false;
        // One full unit of the wheel is half the visible span, so the speed feels the same at any
        // zoom. Sideways movement wins if there is some.
        const auto delta = (wheel.deltaX != 0.0f ? wheel.deltaX : wheel.deltaY) * view.seconds * 0.5;
        // The end of the material can be brought to the middle of the view: 100 s seen 20 s at a
        // time scrolls as far as 90.
        view.start = juce::jlimit (0.0, std::max (0.0, totalSeconds() - view.seconds * 0.5), view.start - delta);
        timerCallback();
        repaint();
    }
}

void StudioComponent::zoom (double factor)
{
    autoFit = false;
    const double centre = player != nullptr && player->position() >= view.start
                                  && player->position() <= view.start + view.seconds
                              ? player->position()
                              : view.start + view.seconds * 0.5;
    // Between half a second and 1.2 times the material, the upper limit being at least 1 s.
    view.seconds = juce::jlimit (0.5, std::max (1.0, totalSeconds() * 1.2), view.seconds * factor);
    // The view does not start before 0, so near the beginning the centre gives way.
    view.start = std::max (0.0, centre - view.seconds * 0.5);
    timerCallback();
    repaint();
}

// Shows everything with 2% to spare: 100 s gives a view of 102. It also turns the automatic fit
// back on, so files that finish reading later widen the view again. projectChanged calls this, so
// it must not call back there.
void StudioComponent::fit()
{
    view.start = 0.0;
    view.seconds = totalSeconds() * 1.02;
    autoFit = true;
    timerCallback();
    repaint();
}

// Returns true for a key it has used; false passes the key on.
bool StudioComponent::keyPressed (const juce::KeyPress& key)
{
    const auto cmd = juce::ModifierKeys::commandModifier;
    const auto shift = juce::ModifierKeys::shiftModifier;
    const auto code = key.getKeyCode();
    // Keeps the three modifiers that matter and drops other flags, such as mouse buttons. The
    // comparisons below are exact, so Ctrl+Shift+S is not mistaken for Ctrl+S.
    const auto mods = key.getModifiers().getRawFlags() & (cmd | shift | juce::ModifierKeys::altModifier);
    // The first selected lane from the top. 0 belongs to no lane, so with nothing selected the
    // calls below find nothing and do nothing.
    auto selected = [this] {
        for (const auto& l : project.lanes())
            if (l.selected)
                return l.id;
        return 0;
    };
    if (key == juce::KeyPress::spaceKey) { togglePlay(); return true; }
    if (key == juce::KeyPress::returnKey || key == juce::KeyPress::homeKey) { if (player != nullptr) player->stop(); return true; }
    // Letters are tested in both cases, as the key code may come as either.
    if (mods == cmd && (code == 'O' || code == 'o')) { chooseFiles(); return true; }
    if (mods == (cmd | shift) && (code == 'O' || code == 'o')) { chooseSession(); return true; }
    if (mods == cmd && (code == 'S' || code == 's')) { save (false); return true; }
    if (mods == (cmd | shift) && (code == 'S' || code == 's')) { save (true); return true; }
    if (mods == cmd && (code == 'E' || code == 'e')) { exportTakes (false); return true; }
    if (mods == (cmd | shift) && (code == 'E' || code == 'e')) { exportTakes (true); return true; }
    if (mods == cmd && (code == 'Z' || code == 'z')) { project.undo().undo(); return true; }
    if ((mods == (cmd | shift) && (code == 'Z' || code == 'z')) || (mods == cmd && (code == 'Y' || code == 'y')))
    { project.undo().redo(); return true; }
    if (mods == cmd && (code == 'G' || code == 'g')) { project.makeGuide (selected()); return true; }
    if (mods == 0 && (code == 'L' || code == 'l')) { loopOn = ! loopOn; projectChanged(); repaint(); return true; }
    if (mods == 0 && (code == 'C' || code == 'c'))
    {
        // The pointer is looked up afresh, and null when nothing is selected; the key is used up
        // all the same.
        if (auto* l = project.find (selected()))
            project.setCompare (l->id, ! l->compare);
        return true;
    }
    if (mods == 0 && (code == '=' || code == '+')) { zoom (0.5); return true; }
    if (mods == 0 && code == '-') { zoom (2.0); return true; }
    if (mods == 0 && (code == 'F' || code == 'f')) { fit(); return true; }
    if (mods == 0 && key == juce::KeyPress::deleteKey) { project.remove (selected()); return true; }
    return false;
}

// Takes any drop; filesDropped sorts out what it is.
bool StudioComponent::isInterestedInFileDrag (const juce::StringArray&)
{
    return true;
}

// A session among the files is opened alone: the files before it were only collected, and those
// after it are not looked at. The suffix is matched in any case.
void StudioComponent::filesDropped (const juce::StringArray& files, int, int)
{
    std::vector<fs::path> audio;
    for (const auto& f : files)
    {
        if (f.endsWithIgnoreCase (kSessionSuffix))
        {
            openSession (f.toStdString());
            return;
        }
        audio.emplace_back (f.toStdString());
    }
    openFiles (audio);
}

// The common entry for dropped and chosen files. A folder is reported and left out, while the
// files beside it still open.
void StudioComponent::openFiles (const std::vector<fs::path>& files)
{
    std::vector<fs::path> audio;
    for (const auto& f : files)
        if (juce::File (f.string()).isDirectory())
            setStatus (upper ("\u201c" + f.filename().string() + "\u201d is a folder: open the audio files in it."), true);
        else
            audio.push_back (fs::absolute (f));
    project.open (audio);
}

void StudioComponent::chooseFiles()
{
    // The chooser is a member because the dialog runs on after this function returns; destroying
    // it would close the dialog.
    chooser = std::make_unique<juce::FileChooser> (project.lanes().empty() ? "Open a guide and its takes" : "Add takes",
                                                   juce::File(), "*.wav;*.aif;*.aiff;*.flac;*.ogg;*.opus;*.mp3;*.caf;*.w64;*.rf64;*.au");
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles
                              | juce::FileBrowserComponent::canSelectMultipleItems,
                          [this] (const juce::FileChooser& c) {
                              // A cancelled dialog gives no results, and opening an empty list
                              // changes nothing.
                              std::vector<fs::path> files;
                              for (const auto& f : c.getResults())
                                  files.emplace_back (f.getFullPathName().toStdString());
                              openFiles (files);
                          });
}

void StudioComponent::chooseSession()
{
    // Asks about unsaved changes before the file dialog, which appears only if the user goes on.
    confirmDiscard ([this] {
        chooser = std::make_unique<juce::FileChooser> ("Open a session", juce::File(), juce::String ("*") + kSessionSuffix);
        chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectFiles,
                              [this] (const juce::FileChooser& c) {
                                  if (c.getResult() != juce::File())
                                      openSession (c.getResult().getFullPathName().toStdString());
                              });
    });
}

// A session that is refused leaves the project as it was and is not remembered. Right after
// loading no file has been read yet, so fit() mainly turns the automatic fit on and the view grows
// as the audio arrives.
void StudioComponent::openSession (const fs::path& file)
{
    if (auto e = project.load (file); ! e.empty())
        setStatus (upper (e), true);
    else
    {
        remember (file);
        setStatus ("Opened " + upper (file.filename().string()), false);
    }
    fit();
}

// `then` runs only after a save that worked. confirmDiscard relies on that: after a failed or
// cancelled save, whatever would have discarded the changes does not happen.
void StudioComponent::save (bool choose, std::function<void()> then)
{
    if (! choose && ! project.sessionFile.empty())
    {
        if (auto e = project.save (project.sessionFile); ! e.empty())
            setStatus (upper (e), true);
        else
        {
            setStatus ("Saved " + upper (project.sessionFile.filename().string()), false);
            if (then)
                then();
        }
        return;
    }
    juce::File start;
    // Suggests a file called "session" in the guide's folder, so the relative paths stay short.
    if (! project.lanes().empty())
        start = juce::File (project.lanes().front().file.string()).getSiblingFile ("session").withFileExtension (kSessionSuffix);
    chooser = std::make_unique<juce::FileChooser> ("Save the session", start, juce::String ("*") + kSessionSuffix);
    // `then` is copied into the callback, since the dialog outlives this call.
    chooser->launchAsync (juce::FileBrowserComponent::saveMode | juce::FileBrowserComponent::warnAboutOverwriting,
                          [this, then] (const juce::FileChooser& c) {
                              auto f = c.getResult();
                              if (f == juce::File())
                                  return;
                              // Without the suffix, the open dialog's filter and filesDropped
                              // would not know the file as a session.
                              if (! f.hasFileExtension (kSessionSuffix))
                                  f = f.withFileExtension (kSessionSuffix);
                              if (auto e = project.save (f.getFullPathName().toStdString()); ! e.empty())
                                  setStatus (upper (e), true);
                              else
                              {
                                  remember (project.sessionFile);
                                  setStatus ("Saved " + f.getFileName(), false);
                                  if (then)
                                      then();
                              }
                          });
}

void StudioComponent::exportTakes (bool selectedOnly)
{
    // The first export picks a folder called "aligned" beside the guide. It then stays as the
    // setting, and is saved with the session, until another is chosen.
    if (project.exportSettings.folder.empty() && ! project.lanes().empty())
        project.exportSettings.folder = project.lanes().front().file.parent_path() / "aligned";
    std::vector<int> ids;
    if (selectedOnly)
        for (const auto& l : project.lanes())
            if (l.selected && ! project.isGuide (l))
                ids.push_back (l.id);
    // Must stop here: to the project, an empty list means all takes.
    if (selectedOnly && ids.empty())
    {
        setStatus ("Select a take first (click its lane), or export them all with Ctrl+E.", true);
        return;
    }
    // Comes before the export is asked for, because that may call back at once with an error,
    // which this text would otherwise cover up.
    setStatus (upper (project.busy() ? "Exporting once every take is aligned\u2026" : "Exporting\u2026"), false);
    project.exportTakes (ids, [this] (const std::string& message, bool ok) { setStatus (upper (message), ! ok); });
}

void StudioComponent::chooseExportFolder()
{
    chooser = std::make_unique<juce::FileChooser> ("Export the aligned takes to", juce::File (project.exportSettings.folder.string()));
    chooser->launchAsync (juce::FileBrowserComponent::openMode | juce::FileBrowserComponent::canSelectDirectories,
                          [this] (const juce::FileChooser& c) {
                              // Cancelling returns an empty File, and the folder stays as it was.
                              if (c.getResult() != juce::File())
                              {
                                  project.exportSettings.folder = c.getResult().getFullPathName().toStdString();
                                  setStatus ("Takes will be exported to " + c.getResult().getFullPathName(), false);
                              }
                          });
}

void StudioComponent::togglePlay()
{
    // Covers both a window made without audio and a player that found no device, each with its own
    // reason.
    if (player == nullptr || ! player->canPlay())
    {
        setStatus ("Can't play: " + (player != nullptr ? player->problem : juce::String ("no audio output"))
                       + ". Choose a device under Audio > Audio Settings.", true);
        return;
    }
    if (player->playing())
        player->pause();
    else
        player->play();
}

void StudioComponent::showDevices()
{
    if (player == nullptr)
        return;
    // No inputs, one or two outputs, no MIDI, channels shown as stereo pairs. It works on the
    // player's own device manager, so a choice takes effect at once and there is nothing to
    // confirm.
    auto* selector = new juce::AudioDeviceSelectorComponent (player->devices, 0, 0, 1, 2, false, false, true, false);
    selector->setSize (520, 360);
    juce::DialogWindow::LaunchOptions o;
    // The dialog takes ownership and deletes the selector when it closes.
    o.content.setOwned (selector);
    o.dialogTitle = "Audio Settings";
    o.dialogBackgroundColour = ui::colours::panel;
    o.escapeKeyTriggersCloseButton = true;
    o.useNativeTitleBar = true;
    o.resizable = false;
    o.launchAsync();
}

// Runs `then` now if there is nothing to lose, otherwise after the user has answered. Callers must
// therefore put all that follows into `then`, not after the call.
void StudioComponent::confirmDiscard (std::function<void()> then)
{
    if (! project.dirty() || project.lanes().empty())
    {
        then();
        return;
    }
    juce::AlertWindow::showYesNoCancelBox (
        juce::MessageBoxIconType::QuestionIcon, "Save the session?",
        upper ("\u201c" + project.sessionName() + "\u201d has changes that are not saved."), "Save", "Don't Save",
        "Cancel", this, juce::ModalCallbackFunction::create ([this, then] (int result) {
            // 1 is Save and 2 is Don't Save. Cancel gives 0, matches neither and leaves everything
            // as it is. A session without a file is asked for one first.
            if (result == 1)
                save (project.sessionFile.empty(), then);   // goes on only once it is saved
            else if (result == 2)
                then();
        }));
}

// Files that are gone are left out of the answer; the stored list itself is not rewritten here.
juce::StringArray StudioComponent::recentSessions() const
{
    juce::RecentlyOpenedFilesList list;
    list.restoreFromString (settings().getUserSettings()->getValue ("recentSessions"));
    list.removeNonExistentFiles();
    return list.getAllFilenames();
}

// Reads the stored list, puts this session at its top and writes it to disk straight away, so it
// is kept even if the app ends badly.
void StudioComponent::remember (const fs::path& session)
{
    juce::RecentlyOpenedFilesList list;
    list.restoreFromString (settings().getUserSettings()->getValue ("recentSessions"));
    list.addFile (juce::File (fs::absolute (session).string()));
    settings().getUserSettings()->setValue ("recentSessions", list.toString());
    settings().saveIfNeeded();
}

// Makes the buttons for an empty project, six at most. projectChanged later hides them instead of
// deleting them, so a button is still alive when its own click has opened a session.
void StudioComponent::offerRecentSessions()
{
    recentButtons.clear();
    for (const auto& f : recentSessions())
    {
        if (recentButtons.size() >= 6)
            break;
        const juce::File file (f);
        auto b = std::make_unique<juce::TextButton> ("OPEN " + file.getFileNameWithoutExtension().toUpperCase()
                                                     + "   (" + file.getParentDirectory().getFullPathName() + ")");
        b->onClick = [this, f] { openSession (f.toStdString()); };
        b->setTooltip (f);
        addAndMakeVisible (*b);
        recentButtons.push_back (std::move (b));
    }
    // Gives the new buttons their places, and hides them if the project already has lanes.
    resized();
}

// The positions here are the indices that getMenuForIndex tests, so the two must change together.
juce::StringArray StudioComponent::getMenuBarNames()
{
    return { "File", "Edit", "Play", "View", "Audio" };
}

// Built anew whenever it is asked for, so ticks, enabled items and recent sessions show the
// present state.
juce::PopupMenu StudioComponent::getMenuForIndex (int index, const juce::String&)
{
    juce::PopupMenu m;
    // The keys are only shown beside the text; keyPressed is what acts on them, so a new shortcut
    // has to be entered in both.
    auto item = [&m] (const juce::String& text, const juce::String& keys, bool enabled, std::function<void()> action, bool ticked = false) {
        juce::PopupMenu::Item i (text);
        i.shortcutKeyDescription = keys;
        i.isEnabled = enabled;
        i.isTicked = ticked;
        i.action = std::move (action);
        m.addItem (std::move (i));
    };
    const bool any = ! project.lanes().empty();
    if (index == 0)
    {
        item ("Open Guide and Takes...", "Ctrl+O", true, [this] { chooseFiles(); });
        item ("Open Session...", "Ctrl+Shift+O", true, [this] { chooseSession(); });
        juce::PopupMenu recent;
        for (const auto& f : recentSessions())
            recent.addItem (juce::File (f).getFileName(), [this, f] { confirmDiscard ([this, f] { openSession (f.toStdString()); }); });
        m.addSubMenu ("Recent Sessions", recent, recent.getNumItems() > 0);
        m.addSeparator();
        item ("Save Session", "Ctrl+S", any, [this] { save (false); });
        item ("Save Session As...", "Ctrl+Shift+S", any, [this] { save (true); });
        m.addSeparator();
        item ("Export All Takes", "Ctrl+E", any, [this] { exportTakes (false); });
        item ("Export Selected Takes", "Ctrl+Shift+E", any, [this] { exportTakes (true); });
        item ("Export Folder...", {}, true, [this] { chooseExportFolder(); });
        juce::PopupMenu format;
        // The second of each pair is what goes into the export settings and from there into the
        // session document, so changing one affects sessions already saved.
        for (auto [label, value] : { std::pair<const char*, const char*> { "Same as each take", "" }, { "WAV", "wav" }, { "AIFF", "aiff" }, { "FLAC", "flac" } })
        {
            const std::string v = value;
            format.addItem (label, true, project.exportSettings.container == v, [this, v] { project.exportSettings.container = v; });
        }
        m.addSubMenu ("Export Format", format);
        juce::PopupMenu depth;
        for (auto [label, value] : { std::pair<const char*, const char*> { "Same as each take", "" }, { "16 bit", "16" }, { "24 bit", "24" }, { "32 bit", "32" }, { "32 bit float", "float" } })
        {
            const std::string v = value;
            depth.addItem (label, true, project.exportSettings.depth == v, [this, v] { project.exportSettings.depth = v; });
        }
        m.addSubMenu ("Export Bit Depth", depth);
        item ("Export Time Maps (CSV)", {}, true, [this] { project.exportSettings.maps = ! project.exportSettings.maps; },
              project.exportSettings.maps);
        m.addSeparator();
        // Only a request, which leaves the application the chance to ask about unsaved changes
        // first.
        item ("Quit", "Ctrl+Q", true, [] { juce::JUCEApplicationBase::getInstance()->systemRequestedQuit(); });
    }
    else if (index == 1)
    {
        item ("Undo " + project.undo().getUndoDescription(), "Ctrl+Z", project.undo().canUndo(), [this] { project.undo().undo(); });
        item ("Redo " + project.undo().getRedoDescription(), "Ctrl+Shift+Z", project.undo().canRedo(), [this] { project.undo().redo(); });
        m.addSeparator();
        // The loop must end after the first hit: makeGuide reorders the list being walked, and its
        // iterators do not survive that.
        item ("Make Selected the Guide", "Ctrl+G", any, [this] {
            for (const auto& l : project.lanes())
                if (l.selected) { project.makeGuide (l.id); break; }
        });
        // Stops at the first hit for the same reason, as the lane is erased from the list. With
        // several selected, the topmost is closed.
        item ("Close Selected File", "Delete", any, [this] {
            for (const auto& l : project.lanes())
                if (l.selected) { project.remove (l.id); break; }
        });
    }
    else if (index == 2)
    {
        item ("Play / Pause", "Space", true, [this] { togglePlay(); });
        item ("Stop", "Return", true, [this] { if (player != nullptr) player->stop(); });
        item ("Loop", "L", true, [this] { loopOn = ! loopOn; projectChanged(); repaint(); }, loopOn);
        // Goes through all selected lanes, where the C key takes the first. No break is needed,
        // since setCompare changes a flag and leaves the list in place.
        item ("Compare Selected Take (A/B)", "C", any, [this] {
            for (const auto& l : project.lanes())
                if (l.selected) project.setCompare (l.id, ! l.compare);
        });
    }
    else if (index == 3)
    {
        // The same factors as the keys: half the span in, twice the span out.
        item ("Zoom In", "+", true, [this] { zoom (0.5); });
        item ("Zoom Out", "-", true, [this] { zoom (2.0); });
        item ("Fit", "F", true, [this] { fit(); });
    }
    else if (index == 4)
        item ("Audio Settings...", {}, player != nullptr, [this] { showDevices(); });
    return m;
}

} // namespace studio
