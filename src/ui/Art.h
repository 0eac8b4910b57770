#pragma once

// The panel art: the embedded images, and drawing them stretched as nine
// patches or repeated as a texture. Message thread only.

#include <juce_graphics/juce_graphics.h>

#include <vector>

namespace art
{

// One patch of a nine-patch drawing: where it comes from in the image and the
// transform that places it on screen.
struct Patch
{
    juce::Rectangle<int> source;
    float scaleX, scaleY, x, y;
};

// The patches art::nine draws, in drawing order (top row first).
std::vector<Patch> ninePatches (int imageWidth, int imageHeight, juce::Rectangle<float> target, int inset);

void nine (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target, int inset);
// Fills area with the image repeated, one image pixel per imageScale units
// (art is made at twice its size, hence 0.5), an image corner on origin.
void tile (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Point<float> origin,
           float imageScale = 0.5f);

// The image at half its size (2 x 2 box average), for drawing art 1:1 on
// displays with one physical pixel per unit.
juce::Image halfSize (const juce::Image& image);

// The embedded images, decoded once and then served from JUCE's image cache.
juce::Image buttonUp();
juce::Image buttonDown();
juce::Image lampOff();
juce::Image lampGlow();
juce::Image rackKnob();
juce::Image rackPlate();
juce::Image rackPlateHalf(); // made once from rackPlate() and kept in the image cache
juce::Image screw();

} // namespace art
