// The kit's two faces: plain captions and the letter-spaced engraving on the
// plate. Message thread only.

#include "ui/Palette.h"

#include "compat/JuceCompat.h"

namespace ui
{

juce::Font uiFont (float height, bool bold)
{
    return juce::Font (juce::FontOptions (height, bold ? juce::Font::bold : juce::Font::plain));
}

juce::Font engraved (float height, bool bold, float kerning)
{
    auto font = uiFont (height, bold);
    font.setExtraKerningFactor (kerning);
    return font;
}

} // namespace ui
