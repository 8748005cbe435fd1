// The framebuffer a frame is rendered into: width x height linear colours,
// row by row from the top, plus the rectangles the renderer works on.
#pragma once

#include <vector>

#include "math/color.h"

// Frames are at most 1024 x 1024 pixels.
const int VFB_MAX_SIZE = 1024;

struct Rect {
    int x, y, w, h;
    Rect() = default;
    Rect(int x_, int y_, int w_, int h_) : x(x_), y(y_), w(w_), h(h_) {}
};

// The bucket list of a frame: at most 256 buckets are used (a 1024 x 1024
// frame in 64 x 64 buckets).
struct RegionsList {
    int numRects;
    Rect rects[1024];
};

const int BUCKET_SIZE = 64;

// Fills `l` with the 64 x 64 buckets of a width x height frame, row by row
// from the top and left to right, narrower in the last column and lower in
// the last row. Sizes are limited to 1024; nothing for an empty frame.
void splitIntoBuckets(int width, int height, RegionsList& l);

class Framebuffer {
  public:
    // Black; sizes are limited to 0 ... 1024.
    Framebuffer(int width, int height);

    int width() const { return w; }
    int height() const { return h; }
    // The caller keeps 0 <= x < width() and 0 <= y < height().
    Color& at(int x, int y) { return pixels[static_cast<size_t>(y) * w + x]; }
    const Color& at(int x, int y) const { return pixels[static_cast<size_t>(y) * w + x]; }

  private:
    int w, h;
    std::vector<Color> pixels;
};
