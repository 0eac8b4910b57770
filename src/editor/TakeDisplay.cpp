// The TAKE section's screen and the figures it is drawn from. Message thread
// only; its paint reads the take picture the worker publishes (never waiting
// for it) and the play position the audio thread writes.

#include "editor/TakeDisplay.h"

#include "editor/HostName.h"

#include "compat/JuceCompat.h"
#include "ui/Palette.h"
#include "ui/Plate.h"

#include <algorithm>
#include <cmath>

// Paints the take as overlaid envelopes above two correction lanes, with a legend, a playhead and
// the take's length. The constructor reads the host's name once, for the text of the empty screen.
// On each paint the picture is copied first, layoutFor then divides up the component, and the
// static helpers turn the copied values into scales, texts and positions. Those helpers use no
// member state, so they give the same figures without a component or a processor. What is drawn
// later lies over what came before, and a picture without points ends the paint after the legend
// and a hint.
TakeDisplay::TakeDisplay (TavloProcessor& p) : processor (p), hostName (hostname::current())
{
    // The frame's dark fill covers every pixel (its corners lie outside the
    // bounds), so the panel under the screen never needs painting; this
    // matters at 20 repaints a second.
    setOpaque (true);
}

// Shares out the height from the top: legend, envelope pane, gap, timing lane, gap, pitch lane.
// For h = 220 there are 200 px inside the margins: legend 14, pane 104.16, gap 6, then two lanes
// of 35.92 with 4 between them, ending at y = 210.
TakeDisplay::Layout TakeDisplay::layoutFor (float w, float h)
{
    Layout layout;
    // Margins are 14 px left and right and 10 px top and bottom. The clamps to zero here, and the
    // std::min calls below, keep every size from going negative in a tiny component; at h = 30 the
    // legend takes the 10 px left and the rest is zero.
    const auto cw = std::max (w - 28.0f, 0.0f);
    const auto ch = std::max (h - 20.0f, 0.0f);
    const auto lh = std::min (ch, 14.0f);
    const auto rest = ch - lh;
    const auto ph = 0.56f * rest;
    const auto gap = std::min (rest - ph, 6.0f);
    const auto lanes = rest - ph - gap;
    const auto between = std::min (lanes, 4.0f);

    layout.legend = { 14.0f, 10.0f, cw, lh };
    layout.pane = { 14.0f, 10.0f + lh, cw, ph };
    layout.offsetTop = layout.pane.getBottom() + gap;
    layout.offsetHeight = (lanes - between) * 0.5f;
    layout.pitchTop = layout.offsetTop + layout.offsetHeight + between;
    layout.pitchHeight = layout.offsetHeight;
    return layout;
}

float TakeDisplay::offsetScale (const std::vector<float>& offsetMs)
{
    // Starting at 5 keeps an empty list or tiny offsets from giving a zero scale, which the lane
    // divides by. A largest offset of -12.3 ms gives 15; exactly 15 stays 15.
    auto largest = 5.0f;
    for (auto v : offsetMs)
        largest = std::max (largest, std::abs (v));
    return 5.0f * std::ceil (largest / 5.0f);
}

float TakeDisplay::pitchScale (const std::vector<float>& pitchCents)
{
    // The floor of 10 cents does the same for pitch, and keeps very small moves looking small. A
    // largest move of 34 cents gives 40.
    auto largest = 10.0f;
    for (auto v : pitchCents)
        largest = std::max (largest, std::abs (v));
    return 10.0f * std::ceil (largest / 10.0f);
}

float TakeDisplay::envelopeGain (const std::vector<float>& envelope)
{
    // With a peak of 0.5 the gain is 1.9. A quiet take peaking at 0.1 gets 0.95 / 0.25 = 3.8 and
    // so fills 38 % of the half height; silence cannot divide by zero.
    auto peak = 0.25f;
    for (auto v : envelope)
        peak = std::max (peak, v);
    return 0.95f / peak;
}

juce::String TakeDisplay::takeLengthText (double takeSeconds)
{
    return juce::String (takeSeconds, 1) + " s TAKE";
}

juce::String TakeDisplay::emptyText (const juce::String& hostName)
{
    return "No take yet.  Press CAPTURE (top), then play the section " + hostname::inHost (hostName) + " once.";
}

double TakeDisplay::playheadFraction (std::int64_t playPosition, std::int64_t takeStart,
                                     double takeSeconds, double takeSampleRate, double hostSampleRate)
{
    // The negated comparison also turns away a NaN sample rate, which a plain <= 0 test would let
    // through.
    if (playPosition < 0 || takeSeconds <= 0.0 || ! (takeSampleRate > 0.0))
        return -1.0;
    const double host = hostSampleRate > 0.0 ? hostSampleRate : takeSampleRate;
    // Brings the take's start to the host's rate before the two are subtracted. A start of 441000
    // at 44.1 kHz is 480000 at 48 kHz; with a 4 s take, play position 576000 then gives 96000 /
    // 192000 = 0.5.
    const double start = (double) takeStart * (host / takeSampleRate);
    const auto f = ((double) playPosition - start) / (takeSeconds * host);
    // Outside the take there is no playhead. A NaN fails both comparisons and ends up as -1 too.
    return f >= 0.0 && f <= 1.0 ? f : -1.0;
}

std::vector<TakeDisplay::LegendEntry> TakeDisplay::legendFor (const Layout& layout)
{
    // Must stay the same font as legendFont in paint, since the text boxes are measured with it.
    const auto font = ui::uiFont (10.5f, true);
    const auto right = layout.legend.getRight();
    const auto top = layout.legend.getY();
    const auto lh = layout.legend.getHeight();
    auto x = layout.legend.getX();
    // Hands out the row from left to right: returns the start and width of the next piece and
    // moves x past it. A piece is cut at the right edge, so once the row is full the later ones
    // get zero width.
    auto take = [&] (float wanted)
    {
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
        // The swatch keeps its 10 by 4 size and is centred on its slot, even when the slot was cut
        // short.
        entry.swatch = { slot.first + (slot.second - 10.0f) * 0.5f, top + (lh - 4.0f) * 0.5f, 10.0f, 4.0f };
        take (5.0f);
        const auto textWidth = std::ceil (compat::GlyphArrangement::getStringBounds (font, entry.label).getWidth()) + 4.0f;
        const auto box = take (textWidth);
        entry.text = { box.first, top, box.second, lh };
        take (14.0f);
        entries.push_back (entry);
    }
    return entries;
}

void TakeDisplay::paint (juce::Graphics& g)
{
    const auto w = (float) getWidth(), h = (float) getHeight();

    // The frame: a faint light lip under a dark bezel, both 3 px larger than
    // the screen. Clipped to the component, the lip is wholly under the bezel
    // and the bezel shows only in the screen's rounded corners, so only those
    // corners are filled.
    {
        // Restores the full clip region at the end of the block; otherwise everything after it
        // would be drawn in the corners alone.
        const juce::Graphics::ScopedSaveState state (g);
        juce::RectangleList<int> corners;
        const auto iw = getWidth(), ih = getHeight();
        // The 6 px squares match the 6 px corner radius of the screen filled below, so together
        // they cover the whole component, as setOpaque promises.
        for (auto corner : { juce::Point<int> (0, 0), { iw - 6, 0 }, { 0, ih - 6 }, { iw - 6, ih - 6 } })
            corners.add ({ corner.x, corner.y, 6, 6 });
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
    processor.tryCopyDisplay (picture);

    const auto layout = layoutFor (w, h);
    const auto& pane = layout.pane;
    const auto cw = pane.getWidth();
    const auto legendFont = ui::uiFont (10.5f, true);

    // Indexed alongside legendFor's entries: GUIDE, ORIGINAL, ALIGNED. A label added there needs a
    // colour here, and these hues must agree with the envelopes drawn below.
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
        // Trimming the top and then restoring the height moves the box down 10 px, so the text
        // sits a little below the pane's centre.
        g.drawText (emptyText (hostName),
                    pane.withTrimmedTop (10.0f).withHeight (pane.getHeight()), juce::Justification::centred, true);
        return;
    }

    const auto midY = pane.getY() + pane.getHeight() * 0.5f;
    const auto half = pane.getHeight() * 0.5f;

    // Builds a closed outline mirrored about the centre line: left to right along the top, then
    // back along the bottom. Each envelope has its own gain and is stretched over the full pane
    // width by its own point count, so heights of different envelopes don't compare as levels.
    auto envelopePath = [&] (const std::vector<float>& env)
    {
        juce::Path path;
        const auto n = (int) env.size();
        const auto gain = envelopeGain (env);
        const auto step = n > 1 ? cw / (float) (n - 1) : 0.0f;
        path.startNewSubPath (pane.getX(), midY);
        for (int i = 0; i < n; ++i)
            path.lineTo (pane.getX() + (float) i * step, midY - std::min (env[(size_t) i] * gain, 1.0f) * half);
        for (int i = n - 1; i >= 0; --i)
            path.lineTo (pane.getX() + (float) i * step, midY + std::min (env[(size_t) i] * gain, 1.0f) * half);
        path.closeSubPath();
        return path;
    };

    const juce::PathStrokeType outline (1.0f, juce::PathStrokeType::mitered, juce::PathStrokeType::butt);

    // The filled aligned take goes first so that the outlines of the original and the guide stay
    // visible over it.
    g.setColour (ui::colours::ice.withAlpha ((juce::uint8) 0x8c));
    g.fillPath (envelopePath (picture.alignedEnv));
    g.setColour (ui::colours::rec.withAlpha ((juce::uint8) 0x99));
    g.strokePath (envelopePath (picture.takeEnv), outline);
    if (picture.hasGuide)
    {
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) 0x8c));
        g.strokePath (envelopePath (picture.guideEnv), outline);
    }

    // Timing above, pitch below, drawn alike: a centre line, the full-scale
    // lines, the curve, and what full scale means at the right.
    auto lane = [&] (float top, float height, const std::vector<float>& values, float scale, const juce::String& title,
                     const juce::String& upText, const juce::String& downText)
    {
        // Positive values rise above the centre line, which is why upText names the positive
        // direction. With a scale of 10, a value of 6 is drawn at 0.6 of amp; the 2 px taken off
        // amp leave room for the curve's stroke at full scale.
        const auto mid = top + height * 0.5f;
        const auto amp = std::max (height * 0.5f - 2.0f, 0.0f);
        if (cw > 0.0f)
        {
            g.setColour (ui::colours::border.withAlpha ((juce::uint8) 0x99));
            g.drawHorizontalLine ((int) mid, 14.0f, 14.0f + cw);
            g.setColour (ui::colours::border.withAlpha ((juce::uint8) 0x4c));
            g.drawHorizontalLine ((int) (mid - amp), 14.0f, 14.0f + cw);
            g.drawHorizontalLine ((int) (mid + amp), 14.0f, 14.0f + cw);
        }

        juce::Path curve;
        // The smaller of the two counts keeps the index inside values if the list is shorter than
        // the picture's point count.
        const auto n = std::min (picture.numPoints, (int) values.size());
        const auto step = n > 1 ? cw / (float) (n - 1) : 0.0f;
        for (int i = 0; i < n; ++i)
        {
            // The 14 here, as in the lines and texts of the lane, is the left margin set in
            // layoutFor; change them together or the lanes no longer line up with the pane.
            const juce::Point<float> p (14.0f + (float) i * step,
                                        mid - juce::jlimit (-1.0f, 1.0f, values[(size_t) i] / scale) * amp);
            if (i == 0)
                curve.startNewSubPath (p);
            else
                curve.lineTo (p);
        }
        g.setColour (ui::colours::ice);
        g.strokePath (curve, juce::PathStrokeType (1.6f, juce::PathStrokeType::curved, juce::PathStrokeType::rounded));

        g.setColour (ui::colours::dim.withAlpha ((juce::uint8) 0xcc));
        g.setFont (ui::uiFont (9.5f, true));
        g.drawText (title, juce::Rectangle<float> (16.0f, top, 120.0f, 11.0f), juce::Justification::centredLeft, true);
        g.drawText (upText, juce::Rectangle<float> (14.0f + cw - 110.0f, top, 110.0f, 11.0f),
                    juce::Justification::centredRight, true);
        g.drawText (downText, juce::Rectangle<float> (14.0f + cw - 110.0f, top + height - 11.0f, 110.0f, 11.0f),
                    juce::Justification::centredRight, true);
    };

    const auto scale = offsetScale (picture.offsetMs);
    // The scale is a whole multiple of 5, so the cast loses nothing and the label states exactly
    // what the curve is divided by.
    const auto scaleText = juce::String ((int) scale);
    lane (layout.offsetTop, layout.offsetHeight, picture.offsetMs, scale, "TIMING MOVED", "earlier " + scaleText + " ms",
          "later " + scaleText + " ms");
    const auto cents = pitchScale (picture.pitchCents);
    const auto centsText = juce::String ((int) cents);
    lane (layout.pitchTop, layout.pitchHeight, picture.pitchCents, cents, "PITCH MOVED", "up " + centsText + " cents",
          "down " + centsText + " cents");
    // From the top of the timing lane to the bottom of the pitch lane, so that the playhead runs
    // through the pane and both lanes.
    const auto oy = layout.offsetTop, oh = layout.pitchTop + layout.pitchHeight - layout.offsetTop;

    const auto f = playheadFraction (processor.getPlayPosition(), processor.getTakeStart(),
                                     picture.takeSeconds, processor.getTakeSampleRate(), processor.getHostSampleRate());
    // Zero is a valid position, the very start of the take; a negative value means no playhead.
    if (f >= 0.0)
    {
        const auto x = pane.getX() + (float) f * cw;
        g.setColour (ui::colours::text.withAlpha ((juce::uint8) 0xcc));
        g.drawLine (x, pane.getY(), x, oy + oh, 1.2f);
    }

    g.setColour (ui::colours::dim);
    g.setFont (legendFont);
    // Shares the legend's row, aligned right, while the entries fill it from the left.
    g.drawText (takeLengthText (picture.takeSeconds), layout.legend, juce::Justification::centredRight, true);
}
