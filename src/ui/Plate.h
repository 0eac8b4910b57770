#pragma once

// The engraved rack plate: its ink colours, text cut into it and the titled
// section frames. Message thread only.

#include <juce_graphics/juce_graphics.h>

namespace ui
{

// The colours of the engraved plate. One per process; the editor fills it in.
struct RackSkin
{
    juce::Colour ink     { 0xfffff2ee };
    juce::Colour inkDim  { 0xffe0aaa4 };
    juce::Colour nameInk { 0xffffd9a0 };
    juce::Colour screen  { 0xff6dff8e };
    juce::Colour pointer { 0xfff2ebdc };
};

RackSkin& skin();
juce::Colour plateInk();
juce::Colour plateInkDim();

// Text engraved into the plate: a one-unit dark shadow under the ink.
void plateText (juce::Graphics& g, const juce::String& text, juce::Rectangle<float> area,
                juce::Justification justification, juce::Font font, juce::Colour colour);

// One titled section frame of the plate (groove, accent bar, title, subtitle).
void paintSection (juce::Graphics& g, juce::Rectangle<int> area, const juce::String& title,
                   const juce::String& subtitle, juce::Colour accent);

} // namespace ui
