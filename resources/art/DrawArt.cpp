// Draws the seven panel images into a folder as PNG files.
//
//   tavlo-draw-art OUT_DIR
//
// Every pixel is computed here (shaded signed-distance shapes and periodic
// value noise), so the art is reproducible and owes nothing to photographs.
// Images are drawn at twice the size they are shown at.

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>

namespace
{

constexpr float pi = 3.14159265358979f;

struct RGBA
{
    float r = 0, g = 0, b = 0, a = 0; // straight (not premultiplied), 0..1
};

float clamp01 (float v) { return std::min (1.0f, std::max (0.0f, v)); }

float smooth (float e0, float e1, float x)
{
    const auto t = clamp01 ((x - e0) / (e1 - e0));
    return t * t * (3.0f - 2.0f * t);
}

RGBA rgb (int r, int g, int b, float a = 1.0f) { return { r / 255.0f, g / 255.0f, b / 255.0f, a }; }

RGBA scaled (RGBA c, float k) { return { clamp01 (c.r * k), clamp01 (c.g * k), clamp01 (c.b * k), c.a }; }

RGBA mixed (RGBA x, RGBA y, float t)
{
    return { x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t };
}

// Porter-Duff "over" for straight-alpha colours; coverage scales the source.
void over (RGBA& dst, RGBA src, float coverage = 1.0f)
{
    const auto sa = clamp01 (src.a * coverage);
    const auto da = dst.a;
    const auto oa = sa + da * (1.0f - sa);
    if (oa <= 0.0f)
    {
        dst = {};
        return;
    }
    dst.r = (src.r * sa + dst.r * da * (1.0f - sa)) / oa;
    dst.g = (src.g * sa + dst.g * da * (1.0f - sa)) / oa;
    dst.b = (src.b * sa + dst.b * da * (1.0f - sa)) / oa;
    dst.a = oa;
}

std::uint32_t hashInts (int x, int y, int seed)
{
    auto h = (std::uint32_t) x * 374761393u + (std::uint32_t) y * 668265263u + (std::uint32_t) seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return h ^ (h >> 16);
}

float hash01 (int x, int y, int seed) { return (float) (hashInts (x, y, seed) & 0xffffff) / (float) 0xffffff; }

// Value noise on a lattice that wraps every periodX by periodY cells, so a
// texture made of it tiles without a seam.
float periodicNoise (float x, float y, int periodX, int periodY, int seed)
{
    const auto x0 = (int) std::floor (x), y0 = (int) std::floor (y);
    const auto fx = x - (float) x0, fy = y - (float) y0;
    auto at = [&] (int i, int j)
    {
        return hash01 (((i % periodX) + periodX) % periodX, ((j % periodY) + periodY) % periodY, seed);
    };
    const auto sx = fx * fx * (3.0f - 2.0f * fx), sy = fy * fy * (3.0f - 2.0f * fy);
    const auto top = at (x0, y0) + (at (x0 + 1, y0) - at (x0, y0)) * sx;
    const auto bottom = at (x0, y0 + 1) + (at (x0 + 1, y0 + 1) - at (x0, y0 + 1)) * sx;
    return top + (bottom - top) * sy;
}

// Signed distance from p to a rounded rectangle (negative inside).
float roundedBox (float px, float py, float cx, float cy, float halfW, float halfH, float radius)
{
    const auto qx = std::abs (px - cx) - (halfW - radius);
    const auto qy = std::abs (py - cy) - (halfH - radius);
    const auto outside = std::hypot (std::max (qx, 0.0f), std::max (qy, 0.0f));
    return outside + std::min (std::max (qx, qy), 0.0f) - radius;
}

// Coverage of a shape at signed distance d, anti-aliased over one pixel.
float cover (float d) { return clamp01 (0.5f - d); }

juce::Image render (int w, int h, bool withAlpha, const std::function<RGBA (float, float)>& shade)
{
    juce::Image image (withAlpha ? juce::Image::ARGB : juce::Image::RGB, w, h, true);
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);

    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const auto c = shade ((float) x + 0.5f, (float) y + 0.5f);
            const auto a = withAlpha ? clamp01 (c.a) : 1.0f;
            data.setPixelColour (x, y, juce::Colour::fromFloatRGBA (clamp01 (c.r), clamp01 (c.g), clamp01 (c.b), a));
        }
    return image;
}

//==============================================================================
// Dark red brushed metal: long horizontal streaks over a faint mottle.
RGBA rackPlate (float x, float y)
{
    const auto row = y - 0.5f;
    const auto streakLong = periodicNoise (x / 64.0f, row, 8, 256, 11);
    const auto streakMid = periodicNoise (x / 16.0f, row, 32, 256, 12);
    const auto streakFine = periodicNoise (x / 4.0f, row, 128, 256, 13);
    const auto speck = hash01 ((int) x, (int) y, 14);
    const auto mottle = periodicNoise (x / 128.0f, y / 64.0f, 4, 4, 15);

    auto grain = 0.42f * streakLong + 0.3f * streakMid + 0.18f * streakFine + 0.1f * speck;
    // The odd deeper scratch, as on real brushed stock.
    if (hash01 ((int) row, 0, 16) > 0.93f)
        grain += 0.18f * periodicNoise (x / 48.0f, row, 10 + 0, 256, 17) * (hash01 ((int) row, 1, 16) > 0.5f ? 1.0f : -1.0f);

    const auto base = rgb (112, 30, 26);
    const auto k = 0.80f + 0.36f * grain + 0.10f * (mottle - 0.5f);
    auto c = scaled (base, k);
    // Metal desaturates in its highlights.
    const auto grey = (c.r + c.g + c.b) / 3.0f;
    c = mixed (c, { grey, grey, grey, 1.0f }, 0.10f * grain);
    return c;
}

//==============================================================================
// A raised (or pressed) rounded plate, with room for its shadow.
RGBA buttonPlate (float x, float y, bool pressed)
{
    const float w = 200, h = 64, radius = 13;
    const float cx = w / 2, cy = 31.0f, halfW = w / 2 - 3, halfH = 28.0f;

    RGBA out {};
    const auto d = roundedBox (x, y, cx, cy, halfW, halfH, radius);

    if (! pressed)
    {
        // Soft drop shadow under the raised plate.
        const auto ds = roundedBox (x, y, cx, cy + 2.0f, halfW, halfH, radius);
        over (out, rgb (0, 0, 0, 0.55f), 1.0f - smooth (-1.0f, 3.5f, ds));
    }
    else
    {
        // A faint catch light on the plate lip below the recess.
        const auto dl = roundedBox (x, y, cx, cy + 1.5f, halfW, halfH, radius);
        over (out, rgb (255, 255, 255, 0.10f), cover (dl) * (1.0f - cover (d)));
    }

    // Outer rim: the black edge of the hole the plate sits in.
    over (out, rgb (6, 6, 6), cover (d));

    const auto inner = d + 1.6f;
    if (inner < 1.0f)
    {
        const auto t = clamp01 ((y - (cy - halfH)) / (2 * halfH));
        auto body = pressed ? mixed (rgb (20, 19, 19), rgb (36, 34, 33), t)
                            : mixed (rgb (68, 64, 62), rgb (31, 29, 29), std::pow (t, 0.8f));
        const auto grain = periodicNoise (x / 12.0f, y, 64, 64, 21) - 0.5f;
        body = scaled (body, 1.0f + 0.10f * grain);

        // Bevel light from above: which way the edge faces decides its light.
        const auto e = 0.5f;
        const auto ny = roundedBox (x, y + e, cx, cy, halfW, halfH, radius) - roundedBox (x, y - e, cx, cy, halfW, halfH, radius);
        const auto edge = 1.0f - smooth (0.0f, pressed ? 6.0f : 3.2f, -inner);

        if (! pressed)
        {
            if (ny < 0) body = mixed (body, rgb (150, 142, 136), edge * -ny * 0.75f);
            if (ny > 0) body = mixed (body, rgb (8, 8, 8), edge * ny * 0.6f);
        }
        else
        {
            // Pressed in: the upper wall is in shadow, the lower one catches light.
            if (ny < 0) body = mixed (body, rgb (0, 0, 0), edge * -ny * 0.8f);
            if (ny > 0) body = mixed (body, rgb (70, 66, 64), edge * ny * 0.35f);
        }
        over (out, body, cover (inner));
    }
    return out;
}

//==============================================================================
RGBA lampOff (float x, float y)
{
    const float cx = 24, cy = 24;
    const auto dx = x - cx, dy = y - cy;
    const auto r = std::hypot (dx, dy);

    RGBA out {};
    // Bezel: a thin dark metal ring, lit from above.
    over (out, rgb (0, 0, 0, 0.5f), cover (std::hypot (dx, dy - 1.0f) - 18.5f));
    const auto bezelLight = clamp01 (0.5f - 0.5f * dy / std::max (r, 1.0f));
    over (out, mixed (rgb (16, 15, 15), rgb (92, 86, 82), bezelLight * bezelLight), cover (r - 18.0f));

    // Glass bead: deep, almost black red with a warm glint of refraction below.
    const auto rr = r / 15.0f;
    auto glass = mixed (rgb (46, 14, 10), rgb (8, 4, 4), std::pow (clamp01 (rr), 1.4f));
    const auto lower = clamp01 ((dy / 15.0f - 0.2f) * 1.6f) * smooth (0.55f, 0.92f, rr) * (1.0f - smooth (0.92f, 1.0f, rr));
    glass = mixed (glass, rgb (120, 46, 24), 0.45f * lower);
    over (out, glass, cover (r - 15.0f));

    // Specular highlight towards the top left.
    const auto hs = std::hypot ((dx + 4.5f) / 5.0f, (dy + 6.0f) / 3.6f);
    over (out, rgb (255, 245, 235, 0.55f), 1.0f - smooth (0.3f, 1.0f, hs));
    return out;
}

RGBA lampGlow (float x, float y)
{
    const auto r = std::hypot (x - 24.0f, y - 24.0f);
    const auto a = std::pow (1.0f - smooth (8.0f, 23.5f, r), 1.3f);
    return { 1.0f, 1.0f, 1.0f, a };
}

//==============================================================================
// The knob seen from above: skirt, knurled grip and spun-metal cap. One knob
// radius (Rk on screen) is 100 pixels here.
RGBA rackKnob (float x, float y)
{
    const float cx = 160, cy = 160;
    const auto dx = x - cx, dy = y - cy;
    const auto r = std::hypot (dx, dy);
    const auto phi = std::atan2 (dy, dx);
    const auto ux = r > 0 ? dx / r : 0.0f, uy = r > 0 ? dy / r : 0.0f;

    // Light from above and in front of the panel.
    const float lx = 0.0f, ly = -0.62f, lz = 0.78f;
    auto lambert = [&] (float nx, float ny, float nz)
    {
        const auto n = std::sqrt (nx * nx + ny * ny + nz * nz);
        return std::max (0.0f, (nx * lx + ny * ly + nz * lz) / n);
    };

    RGBA out {};

    // Contact shadow on the plate, a little below the knob.
    const auto rs = std::hypot (dx, dy - 7.0f);
    over (out, rgb (0, 0, 0, 0.62f), 1.0f - smooth (118.0f, 148.0f, rs));

    // Skirt: a shallow cone, brushed in circles.
    {
        const auto ring = periodicNoise (r * 1.5f, 0.5f, 4096, 1, 31) - 0.5f;
        const auto slope = 0.45f;
        auto c = scaled (rgb (40, 38, 37), 0.55f + 0.75f * lambert (ux * slope, uy * slope, 1.0f));
        c = scaled (c, 1.0f + 0.12f * ring);
        const auto rim = smooth (123.0f, 127.0f, r) * clamp01 (-uy);
        c = mixed (c, rgb (150, 144, 138), 0.55f * rim);
        over (out, c, cover (r - 128.0f));
    }

    // Knurled grip: sixty teeth; each flank turns towards or away from the light.
    {
        const auto teeth = 60.0f;
        const auto s = std::sin (phi * teeth);
        const auto tangential = 0.9f * std::cos (phi * teeth);
        const auto tx = -uy, ty = ux;
        const auto nx = tx * tangential + ux * 0.35f, ny = ty * tangential + uy * 0.35f;
        auto c = scaled (rgb (46, 44, 43), 0.35f + 0.95f * lambert (nx, ny, 1.0f));
        c = scaled (c, 0.92f + 0.08f * s);
        const auto specular = std::pow (lambert (nx, ny, 1.0f), 24.0f);
        c = mixed (c, rgb (200, 196, 190), 0.35f * specular);
        // A chamfer on the grip's top edge.
        const auto chamfer = smooth (95.0f, 100.0f, r);
        c = mixed (c, rgb (20, 19, 19), 0.6f * chamfer * clamp01 (uy + 0.3f));
        c = mixed (c, rgb (130, 126, 120), 0.5f * chamfer * clamp01 (-uy));
        over (out, c, cover (r - 100.0f));
    }

    // Step down to the cap: a dark groove.
    over (out, rgb (10, 10, 10), cover (r - 74.0f));
    over (out, rgb (150, 146, 140, 0.5f * clamp01 (uy)), cover (r - 73.0f) * (1.0f - cover (r - 71.5f)));

    // Spun-metal cap: fine concentric rings and the bow-tie sheen that
    // circular machining throws towards the light.
    {
        const auto rings = periodicNoise (r * 2.3f, 0.5f, 4096, 1, 41) - 0.5f;
        const auto ringsFine = hash01 ((int) (r * 4.0f), 7, 42) - 0.5f;
        const auto vertical = std::pow (std::abs (std::sin (phi)), 5.0f);
        const auto side = std::pow (std::abs (std::cos (phi)), 9.0f);
        auto c = rgb (78, 76, 74);
        c = scaled (c, 0.82f + 0.55f * vertical * (dy < 0 ? 1.0f : 0.55f) + 0.10f * side - 0.10f * (dy / 70.0f));
        c = scaled (c, 1.0f + 0.09f * rings + 0.05f * ringsFine);
        // A slight dome darkens the cap's edge.
        c = scaled (c, 1.0f - 0.25f * smooth (52.0f, 70.0f, r));
        over (out, c, cover (r - 70.0f));
    }
    return out;
}

//==============================================================================
RGBA screw (float x, float y)
{
    const float cx = 28, cy = 28, R = 24.5f;
    const auto dx = x - cx, dy = y - cy;
    const auto r = std::hypot (dx, dy);

    RGBA out {};
    over (out, rgb (0, 0, 0, 0.6f), 1.0f - smooth (R - 2.0f, R + 3.0f, std::hypot (dx, dy - 2.0f)));

    // Domed head, lit from the upper left.
    const auto q = clamp01 (r / R);
    const auto dome = 0.55f;
    const auto nx = dx / R * dome, ny = dy / R * dome, nz = std::sqrt (std::max (0.05f, 1.0f - q * q * dome * dome));
    const auto len = std::sqrt (nx * nx + ny * ny + nz * nz);
    const float lx = -0.38f, ly = -0.6f, lz = 0.7f;
    const auto diffuse = std::max (0.0f, (nx * lx + ny * ly + nz * lz) / len);
    const auto specular = std::pow (diffuse, 30.0f);
    const auto marks = periodicNoise (r * 3.0f, 0.5f, 4096, 1, 51) - 0.5f;
    auto head = scaled (rgb (116, 112, 108), 0.35f + 0.8f * diffuse + 0.06f * marks);
    head = mixed (head, rgb (250, 246, 240), 0.45f * specular);
    head = mixed (head, rgb (20, 20, 20), 0.5f * smooth (R - 3.0f, R, r));
    over (out, head, cover (r - R));

    // The slot, turned a little off the horizontal.
    const auto angle = -0.52f;
    const auto along = dx * std::cos (angle) + dy * std::sin (angle);
    const auto across = -dx * std::sin (angle) + dy * std::cos (angle);
    const auto slotHalf = 3.2f;
    const auto slotD = std::max (std::abs (across) - slotHalf, std::abs (along) - (R - 2.5f));
    auto slot = mixed (rgb (14, 13, 13), rgb (70, 66, 62), smooth (0.0f, slotHalf, across) * 0.8f);
    slot = mixed (slot, rgb (4, 4, 4), 1.0f - smooth (-slotHalf, 0.0f, across));
    over (out, slot, cover (slotD) * cover (r - R));
    return out;
}

bool write (const juce::Image& image, const juce::File& file)
{
    file.deleteFile();
    juce::FileOutputStream stream (file);
    juce::PNGImageFormat png;
    return stream.openedOk() && png.writeImageToStream (image, stream);
}

} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf (stderr, "usage: tavlo-draw-art OUT_DIR\n");
        return 2;
    }

    const juce::File dir (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    dir.createDirectory();

    const struct
    {
        const char* name;
        juce::Image image;
    } images[] {
        { "button_up.png", render (200, 64, true, [] (float x, float y) { return buttonPlate (x, y, false); }) },
        { "button_down.png", render (200, 64, true, [] (float x, float y) { return buttonPlate (x, y, true); }) },
        { "lamp_off.png", render (48, 48, true, lampOff) },
        { "lamp_glow.png", render (48, 48, true, lampGlow) },
        { "rack_knob.png", render (320, 320, true, rackKnob) },
        { "rack_plate.png", render (512, 256, false, rackPlate) },
        { "screw.png", render (56, 56, true, screw) },
    };

    for (const auto& entry : images)
        if (! write (entry.image, dir.getChildFile (entry.name)))
        {
            std::fprintf (stderr, "could not write %s\n", entry.name);
            return 1;
        }

    return 0;
}
