/*
 * Draws the four sample scenes from formulas and fixed colour tables into an 8-bit RGB picture,
 * computing every pixel without any random source. DrawSampleScene makes the size at least 1 x 1,
 * allocates a zero-filled picture and hands it to one painter per scene. Each painter works out a
 * floating Colour in 0..255 for a pixel and passes it to Put, which rounds and clamps it into the
 * bytes. DrawChart and the public ChartPatch share one patch layout, so a caller can find any
 * patch in a drawn chart. The landscape takes its texture from a small hash-based value noise.
 */
#include "camera/samples/sample_scenes.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kPi = 3.14159265358979323846;

struct Colour {
    double r, g, b; // 0..255
};

// Linear blend from a to b. Clamping t makes an out-of-range weight return an end colour instead
// of extrapolating: the sky's y / 0.55 goes past 1 below the horizon and then gives exactly
// sky_horizon. For example, t = 0.25 between 0 and 200 gives 50.
Colour Mix(Colour a, Colour b, double t) {
    t = std::clamp(t, 0.0, 1.0);
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}

Colour Scale(Colour c, double f) {
    return {c.r * f, c.g * f, c.b * f};
}

// Rounds each channel to the nearest integer and clamps it to 0..255, so colours that Scale pushes
// out of range saturate instead of wrapping: 270.3 becomes 255 and -3 becomes 0.
void Put(RgbPicture& picture, uint32_t x, uint32_t y, Colour c) {
    uint8_t* p = picture.At(x, y);
    p[0] = static_cast<uint8_t>(std::clamp(std::lround(c.r), 0L, 255L));
    p[1] = static_cast<uint8_t>(std::clamp(std::lround(c.g), 0L, 255L));
    p[2] = static_cast<uint8_t>(std::clamp(std::lround(c.b), 0L, 255L));
}

// Fully saturated colour of hue h (0..1, red at 0).
Colour Hue(double h) {
    // Each channel is a trapezoid around the hue circle. With t = 6 * ((h + offset) mod 1), it is
    // 255 where |t - 3| >= 2, 0 where |t - 3| <= 1, and ramps in between. At h = 0, red has t = 0
    // and gives 255, green has t = 4 and gives 0, and blue has t = 2 and gives 0. At h = 1/3,
    // green has t = 0 and is the only channel at 255.
    auto channel = [h](double offset) {
        double t = std::fmod(h + offset, 1.0) * 6.0;
        return 255.0 * std::clamp(std::fabs(t - 3.0) - 1.0, 0.0, 1.0);
    };
    return {channel(0.0), channel(2.0 / 3.0), channel(1.0 / 3.0)};
}

// Smooth deterministic noise in 0..1 (value noise on an integer lattice).
double LatticeValue(int x, int y) {
    // Unsigned 32-bit arithmetic wraps by definition, so the multiply and xor-shift hash is well
    // defined for negative coordinates too. The low 16 bits divided by 65535 give a value in 0..1.
    uint32_t n = static_cast<uint32_t>(x) * 374761393u + static_cast<uint32_t>(y) * 668265263u;
    n = (n ^ (n >> 13)) * 1274126177u;
    return ((n ^ (n >> 16)) & 0xFFFF) / 65535.0;
}

double ValueNoise(double x, double y) {
    int xi = static_cast<int>(std::floor(x));
    int yi = static_cast<int>(std::floor(y));
    double fx = x - xi;
    double fy = y - yi;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    double top = LatticeValue(xi, yi) + (LatticeValue(xi + 1, yi) - LatticeValue(xi, yi)) * fx;
    double bottom =
        LatticeValue(xi, yi + 1) + (LatticeValue(xi + 1, yi + 1) - LatticeValue(xi, yi + 1)) * fx;
    return top + (bottom - top) * fy;
}

// Three octaves at rising frequency. The weights 0.5, 0.3 and 0.2 sum to 1, so the result stays
// within 0..1 like a single octave.
double Fractal(double x, double y) {
    return 0.5 * ValueNoise(x, y) + 0.3 * ValueNoise(2.1 * x, 2.1 * y) +
           0.2 * ValueNoise(4.3 * x, 4.3 * y);
}

// The background is filled first. The gap that ChartPatch leaves around each patch then shows it
// as a border between patches.
void DrawChart(RgbPicture& picture) {
    const Colour background{46, 46, 46};
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            Put(picture, x, y, background);
        }
    }
    for (int row = 0; row < kChartRows; ++row) {
        for (int column = 0; column < kChartColumns; ++column) {
            PatchRect patch = ChartPatch(picture.width, picture.height, row, column);
            const uint8_t* c = kChartColours[row][column];
            for (uint32_t y = patch.y0; y < patch.y1; ++y) {
                for (uint32_t x = patch.x0; x < patch.x1; ++x) {
                    Put(picture, x, y, {double(c[0]), double(c[1]), double(c[2])});
                }
            }
        }
    }
}

void DrawGradients(RgbPicture& picture) {
    // Dividing by width - 1 makes the last column reach t = 1 exactly. The max keeps a
    // one-pixel-wide picture from dividing by zero.
    const double w = std::max(1u, picture.width - 1);
    // Three horizontal bands. Rows left over when the height is not a multiple of 3 fall into the
    // bottom band: height 100 gives band 33, so the bottom band is rows 66..99.
    const uint32_t band = std::max(1u, picture.height / 3);
    for (uint32_t y = 0; y < picture.height; ++y) {
        for (uint32_t x = 0; x < picture.width; ++x) {
            double t = x / w;
            Colour c;
            if (y < band) {
                // Hue sweep, darkening toward the bottom of the band.
                c = Scale(Hue(t), 1.0 - 0.6 * y / band);
            } else if (y < 2 * band) {
                // Smooth grey ramp above a 16-step wedge.
                double level = (y < band + band / 2) ? t : std::floor(t * 15.999) / 15.0;
                // The wedge's floor(t * 15.999) / 15 gives 16 steps from 0 to 1. t = 1 lands on
                // 15/15 rather than a seventeenth step of 16/15, and t = 0.5 lands on 7/15.
                c = {255 * level, 255 * level, 255 * level};
            } else {
                // The bottom band splits into red, green and blue stripes. The min catches
                // leftover rows: with height 100, row 99 computes 33 * 3 / 33 = 3 and is clamped
                // to 2.
                uint32_t stripe = std::min(2u, (y - 2 * band) * 3 / std::max(1u, band));
                c = {stripe == 0 ? 255 * t : 0.0, stripe == 1 ? 255 * t : 0.0,
                     stripe == 2 ? 255 * t : 0.0};
            }
            Put(picture, x, y, c);
        }
    }
}

void DrawLandscape(RgbPicture& picture) {
    // Coordinates are normalised to 0..1, so every shape scales with the picture. The sun and the
    // tree crown multiply their x offsets by w / h so they stay round at any aspect ratio.
    const double w = picture.width;
    const double h = picture.height;
    const Colour sky_top{40, 90, 180}, sky_horizon{170, 205, 235};
    const Colour mountain{105, 115, 140}, grass_light{120, 170, 60}, grass_dark{50, 100, 35};
    const Colour wall{170, 40, 35}, roof{70, 50, 45}, window{235, 235, 220};
    const Colour bark{95, 65, 40}, leaves{45, 110, 40}, fence{225, 215, 190};
    for (uint32_t yi = 0; yi < picture.height; ++yi) {
        for (uint32_t xi = 0; xi < picture.width; ++xi) {
            const double x = xi / w; // 0..1 across
            const double y = yi / h; // 0..1 down
            // ridge and meadow give the y of the mountain edge and of the meadow edge for each x.
            // Each later test below overwrites c, so items drawn later cover earlier ones: sky,
            // mountain, meadow, house, roof, trunk, crown, then fence.
            const double ridge = 0.42 - 0.08 * std::sin(6.0 * x + 0.5) - 0.04 * std::sin(17.0 * x);
            const double meadow = 0.55 + 0.03 * std::sin(4.0 * x + 1.0);
            Colour c = Mix(sky_top, sky_horizon, y / 0.55);
            // Sun with a soft glow.
            double sun = std::hypot((x - 0.78) * w / h, y - 0.15);
            // Inside a radius of 0.06 the pixel is the sun's colour. Outside, the glow weight is
            // 0.35 * e^(-12(d - 0.06)): at d = 0.16 this is about 0.105.
            c = Mix(c, {255, 250, 225}, sun < 0.06 ? 1.0 : 0.35 * std::exp(-(sun - 0.06) * 12));
            if (y > ridge) {
                // The weight grows toward the meadow line and with the noise, so the mountain
                // fades into the horizon colour. Below the meadow the weight turns negative and
                // Mix clamps it to 0, though the meadow overwrites those pixels anyway.
                c = Mix(mountain, sky_horizon, (meadow - y) * 2.5 * Fractal(x * 30, y * 30));
            }
            if (y > meadow) {
                double texture = Fractal(x * 80, y * 160);
                // Grass darkens with depth below the meadow line, and the noise scales its
                // brightness between 0.75 and 1.25. The y frequency is twice the x frequency, so
                // the texture is stretched horizontally.
                c = Scale(Mix(grass_light, grass_dark, (y - meadow) * 1.5), 0.75 + 0.5 * texture);
            }
            // A house: wall with two windows under a roof.
            if (x > 0.12 && x < 0.36 && y > 0.58 && y < 0.8) {
                c = wall;
                bool in_window =
                    (y > 0.63 && y < 0.71) && ((x > 0.16 && x < 0.21) || (x > 0.27 && x < 0.32));
                if (in_window) {
                    // Each window gets one vertical bar at its centre (x 0.185 or 0.295) and both
                    // share a horizontal bar at y = 0.67.
                    bool bar = std::fabs(x - 0.185) < 0.003 || std::fabs(x - 0.295) < 0.003 ||
                               std::fabs(y - 0.67) < 0.004;
                    c = bar ? Colour{60, 60, 60} : window;
                }
            }
            // The roof is a triangle centred on x = 0.24. Its half-width grows from 0 at y = 0.46
            // to 0.14 at y = 0.58, so the eaves span 0.10..0.38 and overhang the wall, which spans
            // 0.12..0.36.
            if (y > 0.46 && y <= 0.58 && std::fabs(x - 0.24) < 0.14 * (y - 0.46) / 0.12) {
                c = roof;
            }
            // A tree: trunk and a round, textured crown.
            if (x > 0.575 && x < 0.6 && y > 0.6 && y < 0.82) {
                c = bark;
            }
            // The crown is tested after the trunk, so where they overlap (y 0.6..0.64) leaves
            // cover the bark.
            double crown = std::hypot((x - 0.588) * w / h, y - 0.52);
            if (crown < 0.12) {
                c = Scale(leaves, 0.6 + 0.8 * Fractal(x * 120, y * 120));
            }
            // A fence of thin posts and two rails in the foreground.
            if (y > 0.82 && y < 0.93) {
                // 48 posts span the width, each taking the first 18% of its 1/48 period.
                double post = std::fmod(x * 48.0, 1.0);
                bool rail = std::fabs(y - 0.85) < 0.006 || std::fabs(y - 0.9) < 0.006;
                if (post < 0.18 || rail) {
                    c = fence;
                }
            }
            Put(picture, xi, yi, c);
        }
    }
}

void DrawResolutionTarget(RgbPicture& picture) {
    const double w = picture.width;
    const double h = picture.height;
    // Each circle is centred in its own half at 0.45 h. Using min(w / 2, h) keeps both inside
    // their half and above the line pairs: the star's lowest point is 0.45 h + 0.42 h = 0.87 h,
    // under 0.9 h.
    const double star_radius = 0.42 * std::min(w / 2, h);
    const double plate_radius = 0.4 * std::min(w / 2, h);
    for (uint32_t yi = 0; yi < picture.height; ++yi) {
        for (uint32_t xi = 0; xi < picture.width; ++xi) {
            double level = 245;
            // Spoke star (36 black spokes) on the left half.
            double sx = xi - 0.25 * w;
            double sy = yi - 0.45 * h;
            double r = std::hypot(sx, sy);
            if (r < star_radius) {
                double angle = std::atan2(sy, sx);
                // sin(36θ) changes sign 72 times around the circle, which gives 36 black and 36
                // white wedges.
                level = std::sin(angle * 36) > 0 ? 20 : 245;
            }
            // Zone plate on the right half: rings that get finer outward.
            double zx = xi - 0.75 * w;
            double zy = yi - 0.45 * h;
            double zr = std::hypot(zx, zy);
            if (zr < plate_radius) {
                // The phase grows with r², so the local frequency is r / (2 R) cycles per pixel.
                // This reaches 0.5 at the rim, a two-pixel period. The level swings between 19 and
                // 245.
                level = 132 + 113 * std::cos(kPi * zr * zr / (2.0 * plate_radius));
            }
            // Line pairs along the bottom, from coarse to one pixel.
            if (yi > 0.9 * h) {
                // Eight equal groups across the width. Group g uses a period of 2 * (8 - g): 16
                // pixels at the left down to 2 at the right, one black and one white pixel.
                // Because xi < width, group stays at most 7, so period is at least 2.
                uint32_t group = xi * 8 / std::max(1u, picture.width);
                uint32_t period = 2u * (8 - group);
                level = (xi % period) < period / 2 ? 20 : 245;
            }
            Put(picture, xi, yi, {level, level, level});
        }
    }
}

} // namespace

// Chosen so that the chart as a whole averages to neutral, as automatic
// white balance assumes of a scene.
const uint8_t kChartColours[kChartRows][kChartColumns][3] = {
    {{112, 80, 66},
     {196, 150, 128},
     {90, 122, 160},
     {80, 120, 60},
     {110, 120, 180},
     {80, 190, 170}},
    {{224, 124, 50},
     {48, 118, 220},
     {196, 84, 120},
     {60, 176, 110},
     {150, 200, 64},
     {120, 92, 210}},
    {{40, 60, 160}, {70, 148, 72}, {180, 48, 56}, {236, 200, 40}, {190, 84, 160}, {20, 136, 176}},
    {{243, 243, 243},
     {200, 200, 200},
     {160, 160, 160},
     {122, 122, 122},
     {85, 85, 85},
     {52, 52, 52}},
};

// The products are 64-bit so they cannot overflow, and the edges are rounded down, so neighbouring
// cells tile without gaps or overlaps. For width 320 and column 1: x0 = 53, x1 = 106, gap 6, so
// the patch spans 59..100. Cells narrower than 8 pixels get no gap.
PatchRect ChartPatch(uint32_t width, uint32_t height, int row, int column) {
    // Cells of equal size with a gap of an eighth of a cell around each patch.
    uint64_t x0 = uint64_t{width} * column / kChartColumns;
    uint64_t x1 = uint64_t{width} * (column + 1) / kChartColumns;
    uint64_t y0 = uint64_t{height} * row / kChartRows;
    uint64_t y1 = uint64_t{height} * (row + 1) / kChartRows;
    uint64_t gap_x = (x1 - x0) / 8;
    uint64_t gap_y = (y1 - y0) / 8;
    return {uint32_t(x0 + gap_x), uint32_t(y0 + gap_y), uint32_t(x1 - gap_x), uint32_t(y1 - gap_y)};
}

// Zero sizes become 1. A scene value matching no case leaves the zero-filled picture black.
RgbPicture DrawSampleScene(SampleScene scene, uint32_t width, uint32_t height) {
    RgbPicture picture(std::max(1u, width), std::max(1u, height));
    switch (scene) {
    case SampleScene::ColourChart:
        DrawChart(picture);
        break;
    case SampleScene::Gradients:
        DrawGradients(picture);
        break;
    case SampleScene::Landscape:
        DrawLandscape(picture);
        break;
    case SampleScene::ResolutionTarget:
        DrawResolutionTarget(picture);
        break;
    }
    return picture;
}
