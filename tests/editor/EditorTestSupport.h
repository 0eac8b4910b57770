#pragma once

// Helpers shared by the editor tests: synthetic mouse events, offscreen
// rendering and colour comparisons.

#include "DemoSession.h"
#include "editor/PluginEditor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>

namespace edtest
{

inline juce::MouseEvent mouseAt (juce::Component& c, juce::Point<float> p,
                                 juce::ModifierKeys mods = {})
{
    const auto now = juce::Time::getCurrentTime();
    return juce::MouseEvent (juce::Desktop::getInstance().getMainMouseSource(), p, mods,
                             0.0f, 0.0f, 0.0f, 0.0f, 0.0f, &c, &c, now, p, now, 1, false);
}

// Renders `draw` into a fresh ARGB image of the given size, cleared to `background`.
inline juce::Image render (int w, int h, const std::function<void (juce::Graphics&)>& draw,
                           juce::Colour background = juce::Colours::transparentBlack)
{
    juce::Image image (juce::Image::ARGB, w, h, true);
    juce::Graphics g (image);
    g.fillAll (background);
    draw (g);
    return image;
}

inline juce::Image snapshot (juce::Component& c)
{
    return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
}

inline int colourDistance (juce::Colour a, juce::Colour b)
{
    return std::abs (a.getRed() - b.getRed()) + std::abs (a.getGreen() - b.getGreen())
         + std::abs (a.getBlue() - b.getBlue());
}

// The smallest distance to `target` among the pixels of `area`.
inline int closestTo (const juce::Image& image, juce::Rectangle<int> area, juce::Colour target)
{
    int best = 1 << 30;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            best = std::min (best, colourDistance (image.getPixelAt (x, y), target));
    return best;
}

// How many pixels of `area` differ from its top-left pixel: a cheap "something was drawn here".
inline int inkPixels (const juce::Image& image, juce::Rectangle<int> area, juce::Colour background, int tolerance = 60)
{
    int count = 0;
    for (int y = area.getY(); y < area.getBottom(); ++y)
        for (int x = area.getX(); x < area.getRight(); ++x)
            if (colourDistance (image.getPixelAt (x, y), background) > tolerance)
                ++count;
    return count;
}

} // namespace edtest
