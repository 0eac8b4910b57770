// The panel art: the embedded images, and drawing them stretched as nine
// patches or repeated as a texture. Message thread only.

#include "ui/Art.h"

#include "OrvikArt.h"

#include <algorithm>
#include <cstdint>

namespace art
{

// Turns images into drawing calls in two ways: cutting one into up to nine pieces that are scaled
// separately, or laying it edge to edge. ninePatches only computes geometry and touches no
// graphics context; nine hands its result to the context in the same order. halfSize makes a
// smaller copy of an image, which rackPlateHalf stores in the image cache that also serves the
// accessors near the end. nine and tile leave the context's opacity or fill changed, so a caller
// has to set its own colour before it draws on.
std::vector<Patch> ninePatches (int W, int H, juce::Rectangle<float> target, int inset)
{
    std::vector<Patch> patches;
    const auto e = (float) inset;
    // The inset counts image pixels, and a corner takes half as many units on screen. With an
    // inset of 22 and a target 60 wide, the columns are 11, 38 and 11 units wide.
    const auto c = 0.5f * e;

    const float colX[3] { target.getX(), target.getX() + c, target.getRight() - c };
    const float colW[3] { c, target.getWidth() - 2.0f * c, c };
    const int srcX[3] { 0, inset, W - inset };
    const int srcW[3] { inset, W - 2 * inset, inset };

    const float rowY[3] { target.getY(), target.getY() + c, target.getBottom() - c };
    const float rowH[3] { c, target.getHeight() - 2.0f * c, c };
    const int srcY[3] { 0, inset, H - inset };
    const int srcH[3] { inset, H - 2 * inset, inset };

    // The left and middle patches (and the top and middle rows) reach 0.75
    // units into their neighbour so that no seam shows between them.
    auto scale = [] (int index, float extent, int source)
    {
        // The source extent is the divisor, so the loops call this only after their checks have
        // ruled out zero. An 11 unit corner from 22 pixels gets 11.75 / 22, about 0.534, in the
        // first column and exactly 0.5 in the last, which has no neighbour to reach into.
        return index < 2 ? (extent + 0.75f) / (float) source : extent / (float) source;
    };

    for (int row = 0; row < 3; ++row)
    {
        // A target lower than two corners has no room for a middle row, so that row is left out
        // and the corner rows overlap. With an inset of 0 the outer rows vanish instead and the
        // middle one covers the whole target.
        if (rowH[row] <= 0.0f || srcH[row] <= 0)
            continue;

        for (int col = 0; col < 3; ++col)
        {
            if (colW[col] <= 0.0f || srcW[col] <= 0)
                continue;

            patches.push_back ({ { srcX[col], srcY[row], srcW[col], srcH[row] },
                                 scale (col, colW[col], srcW[col]),
                                 scale (row, rowH[row], srcH[row]),
                                 colX[col], rowY[row] });
        }
    }
    return patches;
}

void nine (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> target, int inset)
{
    g.setOpacity (1.0f);
    if (! image.isValid())
        return;

    // Scaling comes before the translation, so that x and y stay in target units. Drawing in list
    // order lets each patch cover the strip its left or upper neighbour has pushed into it.
    for (const auto& p : ninePatches (image.getWidth(), image.getHeight(), target, inset))
        g.drawImageTransformed (image.getClippedImage (p.source),
                                juce::AffineTransform::scale (p.scaleX, p.scaleY).translated (p.x, p.y));
}

void tile (juce::Graphics& g, const juce::Image& image, juce::Rectangle<float> area, juce::Point<float> origin,
           float imageScale)
{
    const juce::FillType texture (image, juce::AffineTransform::scale (imageScale).translated (origin));
    const auto whole = area.getSmallestIntegerContainer();

    // Drawn pixel for pixel on whole-pixel positions, the texture is plain
    // copies of the image: far cheaper than a repeating fill, same pixels.
    if (imageScale == 1.0f && image.isValid() && whole.toFloat() == area
        && origin == origin.toInt().toFloat()
        && g.getInternalContext().getPhysicalPixelScaleFactor() == 1.0f)
    {
        const auto w = image.getWidth(), h = image.getHeight();
        const auto o = origin.toInt();
        // Division that rounds down for negative a too, with b above zero. For a = -5 and b = 4 it
        // gives -2, where plain C++ division gives -1 and would start one tile too late, leaving a
        // bare strip at the edge.
        auto floorDiv = [] (int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
        // Restores the clip and the opacity at the end of this block, before the fill type is set
        // below.
        const juce::Graphics::ScopedSaveState state (g);
        g.reduceClipRegion (whole);
        g.setOpacity (1.0f);
        // Starts with the tile that holds the area's top left corner, which may begin outside the
        // area; the clip cuts off the excess. With the origin at 10, the area at 0 and tiles 64
        // wide, tx starts at -1 and the first tile is drawn at -54.
        for (int ty = floorDiv (whole.getY() - o.y, h); o.y + ty * h < whole.getBottom(); ++ty)
            for (int tx = floorDiv (whole.getX() - o.x, w); o.x + tx * w < whole.getRight(); ++tx)
                g.drawImageAt (image, o.x + tx * w, o.y + ty * h);
    }
    else
    {
        g.setFillType (texture);
        g.fillRect (area);
    }
    // Both branches leave the texture as the current fill, so the context ends up alike whichever
    // one ran.
    g.setFillType (texture);
}

juce::Image halfSize (const juce::Image& image)
{
    // Integer division leaves out the last column or row of an odd size: 7 pixels wide becomes 3.
    const auto w = image.getWidth() / 2, h = image.getHeight() / 2;
    juce::Image half (image.getFormat(), std::max (1, w), std::max (1, h), false);
    if (w < 1 || h < 1)
        return half;

    const juce::Image::BitmapData src (image, juce::Image::BitmapData::readOnly);
    juce::Image::BitmapData dst (half, juce::Image::BitmapData::writeOnly);

    // A plain 2 x 2 box average: it keeps a texture's period, so the result still tiles.
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            int sum[4] {};
            for (int k = 0; k < 4; ++k)
            {
                // k runs through the four pixels of the block: bit 0 picks the column, bit 1 the
                // row.
                const auto c = src.getPixelColour (2 * x + (k & 1), 2 * y + (k >> 1));
                sum[0] += c.getAlpha(); sum[1] += c.getRed(); sum[2] += c.getGreen(); sum[3] += c.getBlue();
            }
            // Adding 2 before dividing by 4 rounds to nearest: a sum of 6 gives 2, not 1. The
            // largest sum, 4 x 255, still gives 255 and fits the byte. Alpha is summed first but
            // is the constructor's last argument.
            dst.setPixelColour (x, y, juce::Colour ((juce::uint8) ((sum[1] + 2) / 4), (juce::uint8) ((sum[2] + 2) / 4),
                                                    (juce::uint8) ((sum[3] + 2) / 4), (juce::uint8) ((sum[0] + 2) / 4)));
        }
    return half;
}

juce::Image buttonUp()   { return juce::ImageCache::getFromMemory (OrvikArt::button_up_png, OrvikArt::button_up_pngSize); }
juce::Image buttonDown() { return juce::ImageCache::getFromMemory (OrvikArt::button_down_png, OrvikArt::button_down_pngSize); }
juce::Image lampOff()    { return juce::ImageCache::getFromMemory (OrvikArt::lamp_off_png, OrvikArt::lamp_off_pngSize); }
juce::Image lampGlow()   { return juce::ImageCache::getFromMemory (OrvikArt::lamp_glow_png, OrvikArt::lamp_glow_pngSize); }
juce::Image rackKnob()   { return juce::ImageCache::getFromMemory (OrvikArt::rack_knob_png, OrvikArt::rack_knob_pngSize); }
juce::Image rackPlate()  { return juce::ImageCache::getFromMemory (OrvikArt::rack_plate_png, OrvikArt::rack_plate_pngSize); }

// The key is altered with an XOR because JUCE files an image loaded from memory under the address
// of its bytes. With the bare address this lookup could return the full-size plate.
juce::Image rackPlateHalf()
{
    // Keyed by the address of the embedded bytes, which is unique and lives as long as the process.
    const auto key = (juce::int64) reinterpret_cast<std::uintptr_t> (OrvikArt::rack_plate_png) ^ 0x48616c66;
    // An invalid image means the cache holds no entry, either on first use or after JUCE has
    // released an unused one; the half is then built again.
    auto image = juce::ImageCache::getFromHashCode (key);
    if (! image.isValid())
    {
        image = halfSize (rackPlate());
        juce::ImageCache::addImageToCache (image, key);
    }
    return image;
}
juce::Image screw()      { return juce::ImageCache::getFromMemory (OrvikArt::screw_png, OrvikArt::screw_pngSize); }

} // namespace art
