// The SESSION section's list of every track and its ALIGN switch. Message
// thread only; its rows are copies, taken under the session lock, of what
// the worker (status) and the host (parameters, track names) write.

#include "editor/SessionList.h"

#include "ui/Palette.h"

#include <algorithm>

// Draws the session's tracks as coloured groups with one switch per line, and turns a click on a
// switch into a change of the align_on parameter. The work passes through the rows: collectRows
// builds them as copies while the session lock is held, paint lays them out and notes in each
// drawn row where its switch lies, and mouseDown searches those areas. A rebuilt row therefore
// needs a paint before it can be hit at its switch. A click changes the processors and leaves the
// rows alone, so the new state shows once the rows are rebuilt.
SessionList::SessionList (TavloProcessor& p) : processor (p) {}

juce::Colour SessionList::groupColour (int group)
{
    // Index 4 and any index outside 0 to 4 share the default colour, so every input yields a
    // colour.
    switch (group)
    {
        case 0:  return ui::colours::ice;
        case 1:  return ui::colours::rose;
        case 2:  return ui::colours::straw;
        case 3:  return ui::colours::lilac;
        default: return ui::colours::mint;
    }
}

std::vector<SessionList::Row> SessionList::collectRows (const juce::Array<TavloProcessor*>& instances,
                                                        const TavloProcessor* self)
{
    std::vector<Row> rows;

    // One pass over the instances per role group puts the rows in group order while keeping the
    // session's order inside a group. An instance whose role index is outside 0 to 4 gets no row.
    for (int group = 0; group < 5; ++group)
    {
        std::vector<Row> members;

        for (auto* p : instances)
        {
            if (p == nullptr || p->roleIndex() != group)
                continue;

            Row row;
            row.group = group;
            row.instance = p;
            row.name = p->getTrackName();
            row.alignOn = p->isAlignOn();
            // Group 0 counts as a guide whatever its own setting says; paint adds the "(guide)"
            // suffix only in the other groups.
            row.isGuide = p->isGroupGuide() || group == 0;
            row.isSelf = p == self;
            row.state = p->getStatus();
            members.push_back (row);
        }

        // An empty group gets no header. This also keeps all_of below from reporting "on" for a
        // group without members.
        if (members.empty())
            continue;

        Row header;
        header.isHeader = true;
        header.group = group;
        header.name = kRoleGroupNames[group];
        // The group switch is on only when every member is. With two of three tracks on it shows
        // off, so a click on it turns all three on; once the rows are rebuilt, the next click
        // turns all three off.
        header.alignOn = std::all_of (members.begin(), members.end(), [] (const Row& r) { return r.alignOn; });
        header.count = (int) members.size();

        rows.push_back (header);
        rows.insert (rows.end(), members.begin(), members.end());
    }
    return rows;
}

void SessionList::paint (juce::Graphics& g)
{
    const auto w = getWidth(), h = getHeight();

    g.setFont (ui::uiFont (9.5f, true));
    g.setColour (ui::colours::dim);
    // The 44 px box has its centre at w - 22, the same as the switches below it, which run from w
    // - 39 to w - 5.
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
        // Only whole 22 px lines are drawn. At a height of 100 the lines start at 18, 40 and 62;
        // the next would start at 84 with 16 px left, so the list ends there.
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

            const auto dot = row.state == TavloProcessor::Armed || row.state == TavloProcessor::Capturing ? ui::colours::rec
                           : row.state == TavloProcessor::Analysing ? ui::colours::straw
                           : row.state == TavloProcessor::Ready ? ui::colours::mint
                                                                : ui::colours::dim;
            g.setColour (dot);
            g.fillEllipse (7.0f, (float) y + 8.0f, 6.0f, 6.0f);

            g.setColour (row.isSelf ? ui::colours::text : ui::colours::text.withAlpha ((juce::uint8) 0xcc));
            g.setFont (ui::uiFont (11.5f, row.isSelf));
            const auto name = row.isGuide && row.group != 0 ? row.name + "  (guide)" : row.name;
            g.drawText (name, juce::Rectangle<int> (18, y, w - 110, 22), juce::Justification::centredLeft, true);
        }

        // The switch. A Lead always guides, so its switch never looks active.
        const juce::Rectangle<int> sw (w - 39, y + 3, 34, 16);
        // Kept in component coordinates for mouseDown, which has no layout of its own.
        row.hitArea = sw;
        const bool inactive = ! row.isHeader && row.group == 0;
        const auto swf = sw.toFloat();

        g.setColour (inactive || ! row.alignOn ? ui::colours::well : ui::colours::ice.withAlpha ((juce::uint8) 0x40));
        g.fillRoundedRectangle (swf, 8.0f);
        g.setColour (inactive || ! row.alignOn ? ui::colours::border : ui::colours::ice);
        g.drawRoundedRectangle (swf.reduced (0.5f), 8.0f, 1.0f);
        g.setColour (inactive ? ui::colours::border : row.alignOn ? ui::colours::ice : ui::colours::dim);
        // The 8 px knob sits 4 px from the left end when off and, at 22 of 34 px, 4 px from the
        // right end when on.
        g.fillEllipse (swf.getX() + (row.alignOn ? 22.0f : 4.0f), swf.getY() + 4.0f, 8.0f, 8.0f);

        y += 22;
    }
}

void SessionList::mouseDown (const juce::MouseEvent& e)
{
    const auto position = e.getPosition();
    // The 4 px margin makes the 16 px high switch easier to hit. On a 22 px pitch the enlarged
    // areas of neighbouring lines overlap by 2 px, and there the upper line wins because the
    // search stops at the first match.
    const auto hit = std::find_if (rows.begin(), rows.end(), [position] (const Row& row)
                                   { return row.hitArea.expanded (4).contains (position); });
    if (hit == rows.end())
        return;

    // The new value is the opposite of what the row shows, not of the parameter's present value,
    // so a click does what the user saw even if the host has changed the parameter since the last
    // refresh.
    const auto newValue = hit->alignOn ? 0.0f : 1.0f;
    processor.getSession().withInstances ([&] (const juce::Array<TavloProcessor*>& instances)
    {
        if (hit->isHeader)
        {
            // Membership is read from the live role, so a track that changed group since the rows
            // were built is treated by its present group.
            for (auto* p : instances)
                if (p != nullptr && p->roleIndex() == hit->group)
                    p->setParam ("align_on", newValue);
        }
        else if (instances.contains (hit->instance))
        {
            // Only an instance still in the session may be touched: the row may
            // outlive the track it was built from by one refresh.
            hit->instance->setParam ("align_on", newValue);
        }
    });
}
