/*
 * Draws the plug-in window and keeps it in step with the processor by polling. A timer re-reads
 * the processor's atomics, parameters and session 20 times a second, stores the results in the
 * child components and asks for repaints, so painting works from state gathered beforehand or
 * copied under a brief lock. User actions go the other way: clicks and edits change the processor
 * or the session, and the next tick brings the result back to the screen. The layout pass stores
 * the panel rectangles that painting later uses, so the spacing in the two must agree. The
 * calculations for scales, texts and rows sit in helpers that take their input as arguments.
 */
#include "PluginEditor.h"

#include <algorithm>
#include <cmath>

namespace
{
// An id that has no parameter reads as 0, which callers see as "off" or as role 0, so a mistyped
// id gives a plausible value and no error.
float parameterValue (const TavloProcessor& p, const char* id)
{
    if (auto* value = p.parameters.getRawParameterValue (id))
        return value->load();
    return 0.0f;
}

// The raw value is taken as a whole-number index. collectRows matches it against its group numbers
// and statusText treats 0 as the Lead.
int roleOf (const TavloProcessor& p)
{
    return (int) parameterValue (p, "role");
}

// One oblong rack mounting slot with its screw.
void rackSlot (juce::Graphics& g, juce::Point<float> centre)
{
    // The slot is 15 wide and 24 high around the centre; the 7.5 radius used below is half the
    // width, so both ends become full half circles.
    const juce::Rectangle<float> s (centre.x - 7.5f, centre.y - 12.0f, 15.0f, 24.0f);

    g.setColour (juce::Colours::black.withAlpha ((juce::uint8) 0x80));
    // The same shape one unit higher, drawn first, leaves a thin dark rim above the slot once the
    // slot itself covers the rest.
    g.fillRoundedRectangle (s.translated (0.0f, -1.0f), 7.5f);
    g.setColour (juce::Colour (0xff060607));
    g.fillRoundedRectangle (s, 7.5f);
    g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x1f));
    // The light line lies half a unit below the slot's lower edge and stops 3 units short of
    // either side, where the rounded end curves away.
    g.drawLine (s.getX() + 3.0f, s.getY() + 24.5f, s.getX() + 12.0f, s.getY() + 24.5f, 1.0f);

    const auto screw = art::screw();
    if (! screw.isValid())
        return;

    // The screw head is shown 6 units across out of a 33 % wide image bead.
    const auto iw = (float) screw.getWidth();
    // The image width cancels out, so any valid image is drawn about 18.2 units square (6 / 0.33),
    // whatever its resolution.
    const auto side = (6.0f * iw) / (0.33f * iw);
    g.drawImage (screw, juce::Rectangle<float> (side, side).withCentre ({ centre.x, centre.y + 2.0f }),
                 juce::RectanglePlacement::stretchToFit);
}
} // namespace

//==============================================================================
SessionList::SessionList (TavloProcessor& p) : processor (p) {}

// The default branch serves group 4 as well as any number outside the known groups, so a bad index
// still gets a colour.
juce::Colour SessionList::groupColour (int group)
{
    switch (group)
    {
        case 0:  return ui::colours::ice;
        case 1:  return ui::colours::rose;
        case 2:  return ui::colours::straw;
        case 3:  return ui::colours::lilac;
        default: return ui::colours::mint;
    }
}

// Makes one pass over the instances for each group, so rows come out by group and, within a group,
// in session order. Roles 0, 3, 3 and 1 give seven rows: a header and one row for group 0, the
// same for group 1, then a header and two rows for group 3. An instance whose role is outside 0 to
// 4 gets no row. The list is read without locking here, so the caller must hold the session lock,
// as refreshRows does.
std::vector<SessionList::Row> SessionList::collectRows (const juce::Array<TavloProcessor*>& instances,
                                                        const TavloProcessor* self)
{
    std::vector<Row> rows;

    for (int group = 0; group < 5; ++group)
    {
        std::vector<Row> members;

        for (auto* p : instances)
        {
            // The null test must come first, because roleOf dereferences the pointer.
            if (p == nullptr || roleOf (*p) != group)
                continue;

            Row row;
            row.group = group;
            row.instance = p;
            row.name = p->getTrackName();
            // Switches are stored as floats, so 0.5 separates off (0) from on (1).
            row.alignOn = parameterValue (*p, "align_on") > 0.5f;
            // Group 0 counts as a guide whatever its own switch says.
            row.isGuide = parameterValue (*p, "group_guide") > 0.5f || group == 0;
            row.isSelf = p == self;
            row.state = p->status.load();
            members.push_back (row);
        }

        // Without this skip an empty group would get a header whose switch looks on, since all_of
        // is true for an empty range.
        if (members.empty())
            continue;

        Row header;
        header.isHeader = true;
        header.group = group;
        header.name = kRoleGroupNames[group];
        // A single member that is off makes the whole header read as off, which decides what a
        // click on it does in mouseDown.
        header.alignOn = std::all_of (members.begin(), members.end(), [] (const Row& r) { return r.alignOn; });
        header.count = (int) members.size();

        rows.push_back (header);
        rows.insert (rows.end(), members.begin(), members.end());
    }
    return rows;
}

// Besides drawing, this pass records where each drawn row's switch lies, because mouseDown tests
// clicks against those stored rectangles and not against a layout of its own.
void SessionList::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    g.setFont (ui::uiFont (9.5f, true));
    g.setColour (ui::colours::dim);
    g.drawText ("ALIGN", juce::Rectangle<int> (w - 44, 0, std::min (44, w), std::min (16, h)),
                juce::Justification::centred, true);

    auto y = 18;

    if (rows.empty())
    {
        g.setFont (ui::uiFont (11.0f, false));
        g.drawText ("Add ORVIK Tavlo to each vocal track.", juce::Rectangle<int> (0, 18, w, h - 18),
                    juce::Justification::centredTop, true);
        return;
    }

    for (auto& row : rows)
    {
        // Stops at the first row that would not fit whole. With a height of 100, rows start at 18,
        // 40 and 62; the next would start at 84 with 16 pixels left, so three are drawn.
        if (h - y < 22)
            break;

        const auto c = groupColour (row.group);

        if (row.isHeader)
        {
            g.setColour (c.withAlpha ((juce::uint8) 0x1f));
            g.fillRoundedRectangle (0.0f, (float) y + 1.0f, (float) w, 20.0f, 5.0f);
            g.setColour (c);
            g.setFont (ui::uiFont (10.5f, true));
            g.drawText (row.name + "  (" + juce::String (row.count) + ")",
                        juce::Rectangle<int> (8, y, w - 8, 22), juce::Justification::centredLeft, true);
        }
        else
        {
            if (row.isSelf)
            {
                g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x0d));
                g.fillRoundedRectangle (0.0f, (float) y + 1.0f, (float) w, 20.0f, 5.0f);
            }

            // Armed and Capturing share one colour, and a state not named here falls through to
            // the dim dot.
            const auto dot = row.state == TavloProcessor::Armed || row.state == TavloProcessor::Capturing ? ui::colours::rec
                           : row.state == TavloProcessor::Analysing ? ui::colours::straw
                           : row.state == TavloProcessor::Ready ? ui::colours::mint
                                                                : ui::colours::dim;
            g.setColour (dot);
            g.fillEllipse (7.0f, (float) y + 8.0f, 6.0f, 6.0f);

            g.setColour (row.isSelf ? ui::colours::text : ui::colours::text.withAlpha ((juce::uint8) 0xcc));
            g.setFont (ui::uiFont (11.5f, row.isSelf));
            // The suffix is left off in group 0, where isGuide is set for each row and would tell
            // nothing.
            const auto name = row.isGuide && row.group != 0 ? row.name + "  (guide)" : row.name;
            g.drawText (name, juce::Rectangle<int> (18, y, w - 110, 22), juce::Justification::centredLeft, true);
        }

        // The switch. A Lead always guides, so its switch never looks active.
        const juce::Rectangle<int> sw (w - 39, y + 3, 34, 16);
        // mouseDown grows this rectangle by 4 pixels on each side, to 42 by 24. Rows are 22 apart,
        // so neighbouring targets overlap by 2 pixels, and the search gives that strip to the
        // upper row.
        row.hitArea = sw;
        // This applies to a Lead's own row; the header of its group is still coloured by its
        // alignOn value.
        const bool inactive = ! row.isHeader && row.group == 0;
        const auto swf = sw.toFloat();

        g.setColour (inactive || ! row.alignOn ? ui::colours::well : ui::colours::ice.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (swf, 8.0f);
        g.setColour (inactive || ! row.alignOn ? ui::colours::border : ui::colours::ice);
        g.drawRoundedRectangle (swf.reduced (0.5f), 8.0f, 1.0f);
        g.setColour (inactive ? ui::colours::border : row.alignOn ? ui::colours::ice : ui::colours::dim);
        // The knob keeps following alignOn even when the colours are inactive. It is 8 wide in a
        // 34 wide switch, so offsets 4 and 22 both leave a margin of 4.
        g.fillEllipse (swf.getX() + (row.alignOn ? 22.0f : 4.0f), swf.getY() + 4.0f, 8.0f, 8.0f);

        y += 22;
    }
}

// Changes parameters and leaves the row itself alone, so the switch moves when the next refresh
// rebuilds the rows. The session lock is held from the membership test to the last parameter
// change.
void SessionList::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();
    const auto hit = std::find_if (rows.begin(), rows.end(), [position] (const Row& row)
                                   { return row.hitArea.expanded (4).contains (position); });
    if (hit == rows.end())
        return;

    auto& session = *processor.session;
    const juce::ScopedLock sl (session.lock);
    // A header is on when its whole group is on, so clicking a mixed group first switches everyone
    // on, and a second click switches everyone off. With two of three members on, the header reads
    // off and the first click sends 1 to all three.
    const auto newValue = hit->alignOn ? 0.0f : 1.0f;

    if (hit->isHeader)
    {
        // Members are found by their role at this moment, not by the rows on screen, so a track
        // that has just changed group is treated as part of its new one.
        for (auto* p : session.instances)
            if (p != nullptr && roleOf (*p) == hit->group)
                p->setParam ("align_on", newValue);
    }
    else if (session.instances.contains (hit->instance))
    {
        // Only an instance still in the session may be touched: the row may
        // outlive the track it was built from by one refresh.
        hit->instance->setParam ("align_on", newValue);
    }
}

//==============================================================================
TakeDisplay::TakeDisplay (TavloProcessor& p) : processor (p)
{
    // The frame's dark fill covers every pixel (its corners lie outside the
    // bounds), so the panel under the screen never needs painting; this
    // matters at 20 repaints a second.
    setOpaque (true);
}

TakeDisplay::Layout TakeDisplay::layoutFor (float w, float h)
{
    Layout layout;
    const auto cw = std::max (w - 28.0f, 0.0f);
    const auto ch = std::max (h - 20.0f, 0.0f);
    const auto lh = std::min (ch, 14.0f);
    const auto rest = ch - lh;
    const auto ph = 0.68f * rest;
    // The gap may use no more than what the pane leaves over, which keeps offsetHeight from going
    // below zero.
    const auto gap = std::min (rest - ph, 6.0f);

    layout.legend = { 14.0f, 10.0f, cw, lh };
    layout.pane = { 14.0f, 10.0f + lh, cw, ph };
    layout.offsetTop = layout.pane.getBottom() + gap;
    layout.offsetHeight = rest - ph - gap;
    return layout;
}

// Finds the range of the offset strip in milliseconds: the largest absolute offset rounded up to a
// multiple of 5. A largest offset of -7.2 gives 10, exactly 5 stays 5, and an empty list gives 5.
// The result is never zero, so paint can divide by it.
float TakeDisplay::offsetScale (const std::vector<float>& offsetMs)
{
    auto largest = 5.0f;
    for (auto v : offsetMs)
        largest = std::max (largest, std::abs (v));
    return 5.0f * std::ceil (largest / 5.0f);
}

// Scales the loudest point to 95 % of the half height. The floor of 0.25 limits the gain to 3.8,
// so a nearly silent take stays small: a peak of 0.5 gets gain 1.9 and reaches 0.95, while a peak
// of 0.1 reaches just 0.38.
float TakeDisplay::envelopeGain (const std::vector<float>& envelope)
{
    auto peak = 0.25f;
    for (auto v : envelope)
        peak = std::max (peak, v);
    return 0.95f / peak;
}

juce::String TakeDisplay::takeLengthText (double takeSeconds)
{
    return juce::String (takeSeconds, 1) + " s TAKE";
}

// Positions are in samples, and -1 means that no playhead is to be drawn. For a 4 second take at
// 48000 Hz starting at sample 96000, position 192000 gives 96000 / 192000 = 0.5.
double TakeDisplay::playheadFraction (std::int64_t playPosition, std::int64_t takeStart,
                                     double takeSeconds, double takeSampleRate)
{
    if (playPosition < 0 || takeSeconds <= 0.0)
        return -1.0;
    const auto f = (double) (playPosition - takeStart) / (takeSeconds * takeSampleRate);
    // A sample rate of zero makes the quotient infinite or not a number; both fail this range test
    // and end as -1.
    return f >= 0.0 && f <= 1.0 ? f : -1.0;
}

// Lays the entries out from left to right with a running x position. The entries come in the order
// that paint's swatch colours rely on, so a change to the labels needs the same change there.
std::vector<TakeDisplay::LegendEntry> TakeDisplay::legendFor (const Layout& layout)
{
    const auto font = ui::uiFont (10.5f, true);
    const auto right = layout.legend.getRight();
    const auto top = layout.legend.getY();
    const auto lh = layout.legend.getHeight();
    auto x = layout.legend.getX();
    auto take = [&] (float wanted)
    {
        // Clipping to the space left means that, once the legend is full, later slots get zero
        // width at the right edge and do not run past it.
        const auto width = std::max (0.0f, std::min (wanted, right - x));
        const auto start = x;
        x += width;
        return std::make_pair (start, width);
    };

    std::vector<LegendEntry> entries;
    for (const char* label : { "GUIDE", "ORIGINAL", "ALIGNED" })
    {
        LegendEntry entry;
        entry.label = label;
        const auto slot = take (10.0f);
        // The swatch keeps its 10 by 4 size and is centred on the slot, so in a slot cut to 6 wide
        // it overhangs by 2 on both sides.
        entry.swatch = { slot.first + (slot.second - 10.0f) * 0.5f, top + (lh - 4.0f) * 0.5f, 10.0f, 4.0f };
        take (5.0f);
        // The text is measured with the same font that paint draws it in. Rounding up and adding 4
        // keeps a label that has room from being shortened with an ellipsis.
        const auto textWidth = std::ceil (compat::GlyphArrangement::getStringBounds (font, entry.label).getWidth()) + 4.0f;
        const auto box = take (textWidth);
        entry.text = { box.first, top, box.second, lh };
        take (14.0f);
        entries.push_back (entry);
    }
    return entries;
}

// The component is declared opaque, so the fills at the start must cover its whole area before
// anything else is drawn. Without a picture, drawing ends after the legend and the hint; otherwise
// the envelopes, the offset curve and the playhead follow in layers.
void TakeDisplay::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    // The frame: a faint light lip under a dark bezel, both 3 px larger than
    // the screen. Clipped to the component, the lip is wholly under the bezel
    // and the bezel shows only in the screen's rounded corners, so only those
    // corners are filled.
    {
        const juce::Graphics::ScopedSaveState state (g);
        juce::RectangleList<int> corners;
        const auto iw = getWidth(), ih = getHeight();
        for (auto corner : { juce::Point<int> (0, 0), { iw - 6, 0 }, { 0, ih - 6 }, { iw - 6, ih - 6 } })
            corners.add ({ corner.x, corner.y, 6, 6 });
        // Limits the bezel fill to four 6 pixel squares, matching the 6 pixel corner radius of the
        // screen drawn over it. The saved state puts the full clip region back at the end of this
        // block.
        g.reduceClipRegion (corners);
        g.setColour (juce::Colour (0xff050605));
        g.fillRoundedRectangle (-3.0f, -3.0f, w + 6.0f, h + 6.0f, 8.0f);
    }

    g.setGradientFill (juce::ColourGradient (juce::Colour (0xff0b0807).interpolatedWith (ui::skin().screen, 0.05f),
                                             0.0f, 0.0f, juce::Colour (0xff030303), 0.0f, h, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, h, 6.0f);
    g.setGradientFill (juce::ColourGradient (juce::Colours::black.withAlpha ((juce::uint8) 0xb2), 0.0f, 0.0f,
                                             juce::Colours::transparentBlack, 0.0f, 12.0f, false));
    g.fillRoundedRectangle (0.0f, 0.0f, w, 12.0f, 6.0f);

    // Never wait for the worker: a busy lock paints the empty picture this once.
    TavloProcessor::Display picture;
    {
        const juce::ScopedTryLock tl (processor.displayLock);
        // The picture is copied so that the lock is released before the drawing starts, and the
        // worker is held up for the length of the copy alone.
        if (tl.isLocked())
            picture = processor.display;
    }

    const auto layout = layoutFor (w, h);
    const auto& pane = layout.pane;
    const auto cw = pane.getWidth();
    const auto legendFont = ui::uiFont (10.5f, true);

    // Indexed in step with the entries of legendFor: guide, original, aligned. There must be at
    // least as many colours as entries.
    const juce::Colour swatches[] { juce::Colours::white.withAlpha ((juce::uint8) 0x8c),
                                    ui::colours::rec.withAlpha ((juce::uint8) 0xcc),
                                    ui::colours::ice };
    const auto legend = legendFor (layout);
    g.setFont (legendFont);
    for (size_t i = 0; i < legend.size(); ++i)
    {
        g.setColour (swatches[i]);
        g.fillRoundedRectangle (legend[i].swatch, 2.0f);
        g.setColour (ui::colours::dim);
        g.drawText (legend[i].label, legend[i].text, juce::Justification::centredLeft, true);
    }

    if (picture.numPoints <= 0)
    {
        g.setColour (ui::colours::dim);
        g.setFont (ui::uiFont (13.0f, false));
        g.drawText ("No take yet.  Press CAPTURE (top), then play the section in Logic once.",
                    pane.withTrimmedTop (10.0f).withHeight (pane.getHeight()), juce::Justification::centred, true);
        return;
    }

    const auto midY = pane.getY() + pane.getHeight() * 0.5f;
    const auto half = pane.getHeight() * 0.5f;

    // Builds a closed outline mirrored about the middle line. The gain is worked out for each
    // envelope separately, so the curves show shape and timing, and their heights do not compare
    // loudness between them.
    auto envelopePath = [&] (const std::vector<float>& env)
    {
        juce::Path path;
        const auto n = (int) env.size();
        const auto gain = envelopeGain (env);
        // A single point has no interval to divide by, so it gets a step of 0 and sits at the left
        // edge.
        const auto step = n > 1 ? cw / (float) (n - 1) : 0.0f;
        path.startNewSubPath (pane.getX(), midY);
        for (int i = 0; i < n; ++i)
            path.lineTo (pane.getX() + (float) i * step, midY - std::min (env[(size_t) i] * gain, 1.0f) * half);
        // Walks back from right to left along the lower half, so that closing the path gives one
        // shape that can be filled as well as stroked.
        for (int i = n - 1; i >= 0; --i)
            path.lineTo (pane.getX() + (float) i * step, midY + std::min (env[(size_t) i] * gain, 1.0f) * half);
        path.closeSubPath();
        return path;
    };

    const juce::PathStrokeType outline (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    // The filled aligned envelope goes first; drawn later, it would tint the outlines of the take
    // and the guide.
    g.setColour (ui::colours::ice.withAlpha ((juce::uint8) 0x8c));
    g.fillPath (envelopePath (picture.alignedEnv));
    g.setColour (ui::colours::rec.withAlpha ((juce::uint8) 0x99));
    g.strokePath (envelopePath (picture.takeEnv), outline);
    if (picture.hasGuide)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x8c));
        g.strokePath (envelopePath (picture.guideEnv), outline);
    }

    const auto oy = layout.offsetTop, oh = layout.offsetHeight;
    const auto scale = offsetScale (picture.offsetMs);
    const auto mid = oy + oh * 0.5f;
    // Leaves 2 pixels above and below the curve at full deflection.
    const auto amp = oh * 0.5f - 2.0f;

    if (cw > 0.0f)
    {
        g.setColour (ui::colours::border.withAlpha ((juce::uint8) 0x99));
        g.drawHorizontalLine ((int) mid, 14.0f, 14.0f + cw);
        g.setColour (ui::colours::border.withAlpha ((juce::uint8) 0x4c));
        g.drawHorizontalLine ((int) (mid - amp), 14.0f, 14.0f + cw);
        g.drawHorizontalLine ((int) (mid + amp), 14.0f, 14.0f + cw);
    }

    {
        juce::Path curve;
        // The count is capped by the real length of offsetMs, so the loop cannot read past its end
        // if the two differ.
        const auto n = std::min (picture.numPoints, (int) picture.offsetMs.size());
        const auto step = n > 1 ? cw / (float) (n - 1) : 0.0f;
        for (int i = 0; i < n; ++i)
        {
            // Positive offsets go up, towards the "earlier" label, and negative ones down. At
            // scale 10 an offset of 7.2 lies 0.72 of amp above the middle.
            const juce::Point<float> p (14.0f + (float) i * step,
                                        mid - juce::jlimit (-1.0f, 1.0f, picture.offsetMs[(size_t) i] / scale) * amp);
            if (i == 0)
                curve.startNewSubPath (p);
            else
                curve.lineTo (p);
        }
        g.setColour (ui::colours::ice);
        g.strokePath (curve, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));
    }

    g.setColour (ui::colours::dim.withAlpha ((juce::uint8) 0xcc));
    g.setFont (ui::uiFont (9.5f, true));
    const auto scaleText = juce::String ((int) scale);
    g.drawText ("TIMING MOVED", juce::Rectangle<float> (16.0f, oy, 120.0f, 11.0f), juce::Justification::centredLeft, true);
    g.drawText ("earlier " + scaleText + " ms", juce::Rectangle<float> (14.0f + cw - 110.0f, oy, 110.0f, 11.0f),
                juce::Justification::centredRight, true);
    g.drawText ("later " + scaleText + " ms", juce::Rectangle<float> (14.0f + cw - 110.0f, oy + oh - 11.0f, 110.0f, 11.0f),
                juce::Justification::centredRight, true);

    // Position, start and rate are read live from the processor, while the length comes from the
    // copied picture.
    const auto f = playheadFraction (processor.playPosition.load(), processor.takeStart.load(),
                                     picture.takeSeconds, processor.takeSampleRate.load());
    if (f >= 0.0)
    {
        // Uses the same origin and width as the envelopes and the offset curve, so the line
        // crosses all of them at the same moment of the take.
        const auto x = pane.getX() + (float) f * cw;
        g.setColour (ui::colours::text.withAlpha ((juce::uint8) 0xcc));
        g.drawLine (x, pane.getY(), x, oy + oh, 1.2f);
    }

    g.setColour (ui::colours::dim);
    g.setFont (legendFont);
    g.drawText (takeLengthText (picture.takeSeconds), layout.legend, juce::Justification::centredRight, true);
}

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
      tightnessKnob (p.parameters, "tightness", "Tightness", ui::colours::ice, false),
      sessionList (p),
      mixKnob (p.parameters, "mix", "Mix", ui::colours::sand, false),
      outputKnob (p.parameters, "output", "Output", ui::colours::sand, true)
{
    // skin is a reference, so these colours are written into the object that later ui::skin()
    // calls read, among them those in the paint methods here.
    auto& skin = ui::skin();
    skin.ink = juce::Colour (0xfffff2ee);
    skin.inkDim = juce::Colour (0xffe0aaa4);
    skin.nameInk = juce::Colour (0xffffd9a0);
    skin.screen = juce::Colour (0xff6dff8e);
    skin.pointer = juce::Colour (0xfff2ebdc);

    // The editor keeps a pointer to look, which is why the destructor has to clear it again.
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
    look.setColour (juce::ComboBox::outlineColourId, border);
    look.setColour (juce::Label::textColourId, text);

    captureButton.setColour (juce::ToggleButton::tickColourId, rec);
    compareButton.setColour (juce::ToggleButton::tickColourId, ui::colours::compare);
    gainMatchButton.setColour (juce::ToggleButton::tickColourId, sand);
    alignButton.setColour (juce::ToggleButton::tickColourId, ice);
    groupGuideButton.setColour (juce::ToggleButton::tickColourId, ice);

    // CAPTURE shows the session's armed state, never its own click.
    captureButton.setClickingTogglesState (false);
    captureButton.onClick = [this] { captureClicked(); };

    captureButton.setTooltip ("Arms every ORVIK Tavlo track. Then play the section in Logic once; stop to finish.");
    compareButton.setTooltip ("Hear this track's original (unaligned) audio");
    gainMatchButton.setTooltip ("Automatically level-match the processed track to the original");
    alignButton.setTooltip ("Align this track to its guide (the Lead, or its group's guide)");
    groupGuideButton.setTooltip ("Make this track the guide for its group (e.g. BGVs align to this BGV)");
    tightnessKnob.slider.setTooltip ("How tightly the timing follows the guide (100% = locked)");
    trackNameLabel.setTooltip ("Track name (double-click to rename)");

    // The arguments mean no editing on a single click, editing on a double click, and keeping the
    // typed text when the label loses focus.
    trackNameLabel.setEditable (false, true, false);
    trackNameLabel.setColour (juce::Label::textColourId, text);
    trackNameLabel.setColour (juce::Label::backgroundWhenEditingColourId, well);
    trackNameLabel.onTextChange = [this] { trackNameEdited(); };

    for (auto* child : std::initializer_list<juce::Component*> {
             &captureButton, &compareButton, &gainMatchButton, &takeDisplay, &trackNameLabel, &roleSelector,
             &alignButton, &groupGuideButton, &tightnessKnob, &sessionList, &inputMeter, &outputMeter,
             &mixKnob, &outputKnob })
        addAndMakeVisible (child);

    // setSize calls resized before it returns, so the children and the panel rectangles are in
    // place before the first timerCallback below.
    setSize (1192, 680);

    // The 50 ms interval also sets how fast the meters fall, because meterLevel subtracts a fixed
    // step per tick.
    startTimer (50);
    // Fills in the texts, rows and meters at once, so the window does not open with blank values
    // until the first tick.
    timerCallback();
}

TavloEditor::~TavloEditor()
{
    // An open menu is a window of its own and could otherwise outlast the editor.
    juce::PopupMenu::dismissAllActiveMenus();
    // No tick may reach the members once their destruction begins.
    stopTimer();
    // look is a member and is destroyed with the editor, so the component has to let go of it
    // first.
    setLookAndFeel (nullptr);
}

// Toggles the shared session and leaves the button as it is; timerCallback reads the armed flag
// back and sets the button from it.
void TavloEditor::captureClicked()
{
    processorRef.session->toggleCapture();
}

// Runs when the user finishes an edit. The refresh in timerCallback does not trigger it, because
// it sets the label without a notification.
void TavloEditor::trackNameEdited()
{
    const auto name = trackNameLabel.getText().trim();
    // An empty name is refused; the next refresh shows the stored one again.
    if (name.isNotEmpty())
        processorRef.setTrackName (name);
}

// Cuts the window up from the outside in and saves the four panel rectangles for paint. At the
// default 1192 by 680 the body spans 56 to 1136 across and 74 to 662 down. Below the take panel,
// its 1080 pixels become 340 for the track, 596 for the session and 120 for the output, with two
// gaps of 12.
void TavloEditor::resized()
{
    const auto W = getWidth(), H = getHeight();

    auto header = juce::Rectangle<int> (0, 0, W, 68);
    auto span = header.withTrimmedLeft (66).withTrimmedRight (66);
    // With a header 68 high this is 4 + 19 = 23, so the 30 pixel buttons end at 53.
    const auto buttonTop = header.getY() + 4 + (header.getHeight() - 30) / 2;
    auto place = [buttonTop] (juce::Component& c, juce::Rectangle<int> slot)
    { c.setBounds (slot.getX(), buttonTop, slot.getWidth(), 30); };

    // Slots are taken from the right, so the first button placed is the rightmost. At the default
    // width GAIN MATCH starts at 966, COMPARE at 788 and CAPTURE at 602.
    place (gainMatchButton, span.removeFromRight (160));
    span.removeFromRight (8);
    place (compareButton, span.removeFromRight (170));
    span.removeFromRight (16);
    place (captureButton, span.removeFromRight (170));

    // The max calls keep the right and bottom edges from crossing the left and top ones in a
    // window smaller than its margins.
    auto body = juce::Rectangle<int>::leftTopRightBottom (56, 68 + 6, std::max (56, W - 56), std::max (68 + 6, H - 18));
    takeArea = body.removeFromTop (226);
    body.removeFromTop (12);
    trackArea = body.removeFromLeft (340);
    body.removeFromLeft (12);
    outputArea = body.removeFromRight (120);
    body.removeFromRight (12);
    sessionArea = body;

    takeDisplay.setBounds (takeArea.withTrimmedLeft (16).withTrimmedRight (16).withTrimmedTop (42).withTrimmedBottom (12));

    auto track = trackArea.reduced (16, 14);
    // These 30 pixels, taken off the track, session and output panels alike, keep the controls
    // clear of the headings that paint draws there.
    track.removeFromTop (30);
    trackNameLabel.setBounds (track.removeFromTop (24));
    track.removeFromTop (6);
    roleSelector.setBounds (track.removeFromTop (28));
    // The status line is painted into this gap: it starts 6 below the selector and is 16 high, so
    // it needs 22 of the 26 pixels.
    track.removeFromTop (26);
    auto row = track.removeFromTop (28);
    // At the default size the row is 308 wide: 150 for this button, a gap of 8, and the remaining
    // 150 for the other one.
    alignButton.setBounds (row.removeFromLeft (std::min (row.getWidth(), row.getWidth() / 2 - 4)));
    row.removeFromLeft (8);
    groupGuideButton.setBounds (row);
    track.removeFromTop (4);
    // Comes last in the panel and takes whatever height remains, so changing any height above
    // resizes the knob.
    tightnessKnob.setBounds (track.withSizeKeepingCentre (std::min (130, track.getWidth()), track.getHeight()));

    auto session = sessionArea.reduced (14);
    session.removeFromTop (30);
    sessionList.setBounds (session);

    auto output = outputArea.reduced (10, 14);
    output.removeFromTop (30);
    inputMeter.setBounds (output.removeFromTop (18));
    output.removeFromTop (4);
    outputMeter.setBounds (output.removeFromTop (18));
    output.removeFromTop (6);
    // removeFromTop also shrinks output, which from here on is the lower half and goes to the
    // output knob.
    auto upper = output.removeFromTop (output.getHeight() / 2);
    mixKnob.setBounds (upper.withTrimmedTop (1).withTrimmedBottom (1));
    outputKnob.setBounds (output.withTrimmedTop (1).withTrimmedBottom (1));
}

//==============================================================================
juce::String TavloEditor::captureText (bool armed, int status)
{
    // The session's armed flag outranks this track's status, so a disarmed session reads CAPTURE
    // even if the status still says Capturing.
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
    // The number brings its own minus sign, so a sign is added just for zero and above: 2 gives
    // "MATCH +2.0 dB" and -3.5 gives "MATCH -3.5 dB".
    return "MATCH " + juce::String (gainMatchDb >= 0.0f ? "+" : "") + juce::String (gainMatchDb, 1) + " dB";
}

// guideLabel matters just in the Ready state of a track that is not the Lead, so callers may pass
// an empty string for other states.
juce::String TavloEditor::statusText (int status, int role, const juce::String& guideLabel)
{
    switch (status)
    {
        case TavloProcessor::Armed:     return "ARMED";
        case TavloProcessor::Capturing: return "CAPTURING";
        case TavloProcessor::Analysing: return "ANALYSING";
        case TavloProcessor::Ready:
            if (role == 0)
                return "LEAD - the guide for the session";
            // This is an exact, case-sensitive match on a label that doubles as a marker, so the
            // wording must stay the same as what getGuideLabel returns for that case.
            if (guideLabel == "align off")
                return "ALIGN OFF";
            return "ALIGNED TO  " + guideLabel.toUpperCase();
        default:                        return "EMPTY";
    }
}

// Works out the next value to show from the previous one, so it must be called once per tick. With
// -20 shown and a level of -40 the result is -21.2; with a level of -10 it is -10 at once. Levels
// are first limited to -60 to 6 dB.
float TavloEditor::meterLevel (float shown, float levelDb)
{
    // Jumps up at once, falls 1.2 dB a tick (24 dB a second).
    const auto v = juce::jlimit (-60.0f, 6.0f, levelDb);
    return shown < v ? v : shown - 1.2f;
}

// Collects into a local list under the lock and swaps it in afterwards, so the list on screen is
// replaced whole or left as it was.
void TavloEditor::refreshRows()
{
    std::vector<SessionList::Row> rows;
    {
        auto& session = *processorRef.session;
        const juce::ScopedTryLock tl (session.lock);
        // A worker pass holds the lock for its whole length; keep the old rows.
        if (! tl.isLocked())
            return;
        rows = SessionList::collectRows (session.instances, &processorRef);
    }
    // Needs no lock: the timer, painting and mouse handling all run on the message thread, so
    // nothing reads the list during the swap.
    sessionList.rows = std::move (rows);
    sessionList.repaint();
}

// The polling step that pulls processor and session state into the window. It repaints the parts
// that move and not the whole editor, whose background plate is costly to draw.
void TavloEditor::timerCallback()
{
    takeDisplay.repaint();
    refreshRows();

    inputMeter.level = meterLevel (inputMeter.level, processorRef.inputLevelDb.load());
    inputMeter.repaint();
    outputMeter.level = meterLevel (outputMeter.level, processorRef.outputLevelDb.load());
    outputMeter.repaint();

    // Writing the stored name during an edit would wipe out what the user is typing.
    if (! trackNameLabel.isBeingEdited())
    {
        const auto name = processorRef.getTrackName();
        // A notification here would call trackNameEdited and write the name straight back to the
        // processor.
        if (name != trackNameLabel.getText())
            trackNameLabel.setText (name, juce::dontSendNotification);
    }

    auto setText = [] (juce::Button& button, const juce::String& text)
    {
        if (button.getButtonText() != text)
            button.setButtonText (text);
    };

    const auto armed = processorRef.session->armed.load();
    const auto status = processorRef.status.load();
    // With a notification the change would count as a click, run captureClicked and toggle the
    // capture again.
    captureButton.setToggleState (armed, juce::dontSendNotification);
    setText (captureButton, captureText (armed, status));
    setText (compareButton, compareText (compareButton.getToggleState()));
    setText (gainMatchButton, gainMatchText (gainMatchButton.getToggleState(), processorRef.gainMatchDb.load()));

    const auto role = roleOf (processorRef);
    // The guide's label is fetched in the Ready state alone, the one in which statusText looks at
    // it.
    const auto line = statusText (status, role, status == TavloProcessor::Ready ? processorRef.getGuideLabel() : juce::String());
    // The line is painted by the editor itself and is not a component, so a change has to repaint
    // the track panel; comparing first avoids doing that on every tick.
    if (line != statusLine)
    {
        statusLine = line;
        repaint (trackArea);
    }

    // On the Lead these controls mean nothing; they stay usable but recede.
    const auto alpha = role == 0 ? 0.35f : 1.0f;
    for (auto* c : std::initializer_list<juce::Component*> { &alignButton, &groupGuideButton, &tightnessKnob })
        c->setAlpha (alpha);
}

// Paints from back to front: plate, shading, edges, slots, lettering, panels and status line. The
// child components are drawn on top afterwards.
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
        // The middle pair appears from a height of 641 upwards; at the default 680 the slots are
        // centred at 30, 340 and 650.
        if (getHeight() >= 641)
            rackSlot (g, { x, H / 2.0f });
    }

    // At the default width this is 1120 - 60 = 1060, so lettering that starts at 66 may run to
    // 1126. The inner max keeps the result from going below zero in a narrow window.
    const auto hw = (float) (std::max (getWidth() - 72, 60) - 60);
    const auto brandFont = ui::engraved (28.0f, true, 0.14f);
    // The second word is placed 14 after the measured end of the first, so the text and font
    // measured here must match those drawn below.
    const auto bw = std::ceil (compat::GlyphArrangement::getStringBounds (brandFont, "ORVIK").getWidth());
    ui::plateText (g, "ORVIK", { 66.0f, 10.0f, hw, 32.0f }, juce::Justification::bottomLeft, brandFont, ui::plateInk());
    ui::plateText (g, "TAVLO", { 66.0f + bw + 14.0f, 10.0f, std::max (hw - bw - 14.0f, 0.0f), 30.0f },
                   juce::Justification::bottomLeft, ui::engraved (17.0f, true, 0.42f), ui::skin().nameInk);
    ui::plateText (g, juce::String ("Vocal alignment").toUpperCase(), { 66.0f, 46.0f, hw, 14.0f },
                   juce::Justification::centredLeft, ui::engraved (9.5f, true, 0.3f), ui::plateInkDim());

    // The rectangles were stored by resized, which also kept the controls clear of the headings.
    ui::paintSection (g, takeArea, "TAKE", {}, ui::colours::ice);
    ui::paintSection (g, trackArea, "THIS TRACK", "role and timing", ui::colours::ice);
    ui::paintSection (g, sessionArea, "SESSION", "every track, by group", ui::colours::lilac);
    ui::paintSection (g, outputArea, "MASTER", {}, ui::colours::sand);

    const auto selector = roleSelector.getBounds();
    g.setFont (ui::uiFont (10.5f, true));
    g.setColour (processorRef.status.load() == TavloProcessor::Ready ? ui::colours::ice : ui::colours::dim);
    // Shows the text that timerCallback stored last and places it relative to the selector, so it
    // follows the selector if the layout moves it.
    g.drawText (statusLine, juce::Rectangle<int> (selector.getX(), selector.getBottom() + 6, selector.getWidth(), 16),
                juce::Justification::centredLeft, true);
}
