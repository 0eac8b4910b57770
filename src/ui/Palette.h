/*
 * Defines the colour constants as inline variables, so that many source files can include them and
 * still share one object apiece, and declares two functions that build fonts.
 */
#pragma once

// The colours and type every part of the editor draws with. Message thread
// only.

#include <juce_graphics/juce_graphics.h>

namespace ui
{

namespace colours
{
// Written as ARGB: the leading ff byte is the alpha, so these colours are opaque.
inline const juce::Colour panel   { 0xff1b1a19 };
inline const juce::Colour border  { 0xff38332d };
inline const juce::Colour well    { 0xff0a0a0a };
inline const juce::Colour text    { 0xffeee2c9 };
inline const juce::Colour dim     { 0xffa69a87 };
inline const juce::Colour copper  { 0xffc8925e };
inline const juce::Colour lamp    { 0xffffb84d };
inline const juce::Colour compare { 0xffff6b5b };
inline const juce::Colour rec     { 0xffff4d4d };
inline const juce::Colour ice     { 0xff6fd3f5 };
inline const juce::Colour sand    { 0xffd9b98c };
inline const juce::Colour lilac   { 0xffc79bf2 };
inline const juce::Colour mint    { 0xff7fdca6 };
inline const juce::Colour straw   { 0xffffd166 };
inline const juce::Colour rose    { 0xffff7ab0 };
} // namespace colours

juce::Font uiFont (float height, bool bold);
// A larger kerning sets the letters further apart: paintSection drops from 0.3 to 0.08 for long
// titles.
juce::Font engraved (float height, bool bold, float kerning);

} // namespace ui
