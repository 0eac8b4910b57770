#pragma once

// The few JUCE 8 calls this code is written against that JUCE 7 (as shipped by
// Debian) lacks. With JUCE 8 this header only forwards to JUCE itself.

#include <juce_graphics/juce_graphics.h>

#if JUCE_MAJOR_VERSION < 8
namespace juce
{
// The height-and-style subset of JUCE 8's font description, convertible to the
// JUCE 7 Font it describes, so `juce::Font (juce::FontOptions (h, style))` reads
// the same under both versions.
class FontOptions
{
public:
    FontOptions (float fontHeight, int styleFlags) noexcept
        : height (fontHeight), style (styleFlags) {}

    float getHeight() const noexcept { return height; }
    int getStyleFlags() const noexcept { return style; }

    operator Font() const { return Font (height, style); }

private:
    float height;
    int style;
};
} // namespace juce
#endif

namespace compat
{
#if JUCE_MAJOR_VERSION >= 8
using GlyphArrangement = juce::GlyphArrangement;
#else
// JUCE 8's static string measurement: the bounds of one line of text laid out
// at the origin, white space included.
struct GlyphArrangement
{
    static juce::Rectangle<float> getStringBounds (const juce::Font& font, juce::StringRef text)
    {
        juce::GlyphArrangement arrangement;
        arrangement.addLineOfText (font, text, 0.0f, 0.0f);
        return arrangement.getBoundingBox (0, arrangement.getNumGlyphs(), true);
    }

    static float getStringWidth (const juce::Font& font, juce::StringRef text)
    {
        return getStringBounds (font, text).getWidth();
    }
};
#endif
} // namespace compat
