// Pictures the project draws itself, for the demo camera, the tests and the
// benchmarks: nothing is downloaded or copied.
#ifndef CAMERA_SAMPLES_SAMPLE_SCENES_H
#define CAMERA_SAMPLES_SAMPLE_SCENES_H

#include "camera/samples/rgb_picture.h"

#include <cstdint>

enum class SampleScene {
    ColourChart,      // 6 x 4 patches: assorted colours, primaries and secondaries, a grey row
    Gradients,        // a hue sweep, a grey ramp and wedge, red, green and blue ramps
    Landscape,        // sky, sun, hills, meadow, a house, a tree and a fence
    ResolutionTarget, // a spoke star, a zone plate and line pairs on white
};

constexpr SampleScene kAllSampleScenes[] = {SampleScene::ColourChart, SampleScene::Gradients,
                                            SampleScene::Landscape, SampleScene::ResolutionTarget};

// The chart's patch colours, row by row; the last row is the grey row.
constexpr int kChartColumns = 6;
constexpr int kChartRows = 4;
extern const uint8_t kChartColours[kChartRows][kChartColumns][3];

// Draws the scene at any size of at least 1 x 1.
RgbPicture DrawSampleScene(SampleScene scene, uint32_t width, uint32_t height);

// The rectangle of chart patch (row, column) in a chart of the given size.
struct PatchRect {
    uint32_t x0, y0, x1, y1; // x1 and y1 exclusive
};
PatchRect ChartPatch(uint32_t width, uint32_t height, int row, int column);

#endif
