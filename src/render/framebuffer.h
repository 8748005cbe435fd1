// The framebuffer a frame is rendered into: the linear colours of a
// rectangle of the frame (the whole frame, or a part of it), row by row from
// the top, plus the rectangles the renderer works on.
#pragma once

#include <vector>

#include "math/color.h"

// The window shows frames of at most 1024 x 1024 pixels (its own pixel
// buffer); frames rendered into a file may be up to 16384 x 16384.
const int VFB_MAX_SIZE = 1024;
const int MAX_FRAME_SIZE = 16384;

struct Rect {
    int x, y, w, h;
    Rect() = default;
    Rect(int x_, int y_, int w_, int h_) : x(x_), y(y_), w(w_), h(h_) {}
    bool empty() const { return w <= 0 || h <= 0; }
    bool contains(const Rect& r) const { return r.x >= x && r.y >= y && r.x + r.w <= x + w && r.y + r.h <= y + h; }
};

// The common part of two rectangles; empty (w or h 0) when they do not meet.
Rect intersection(const Rect& a, const Rect& b);

// The bucket list of a frame, as many as its size needs.
struct RegionsList {
    int numRects = 0;
    std::vector<Rect> rects;
};

const int BUCKET_SIZE = 64;

// Fills `l` with the 64 x 64 buckets of a width x height frame, row by row
// from the top and left to right, narrower in the last column and lower in
// the last row. Sizes are limited to MAX_FRAME_SIZE; nothing for an empty
// frame.
void splitIntoBuckets(int width, int height, RegionsList& l);

class Framebuffer {
  public:
    // A whole frame of width x height pixels, black; sizes are limited to
    // 0 ... MAX_FRAME_SIZE.
    Framebuffer(int width, int height);
    // The pixels of `area` of a frame, black, addressed in frame positions;
    // the area is limited like the sizes above.
    explicit Framebuffer(const Rect& area);

    // The area held: (0, 0, width, height) for a whole frame.
    const Rect& area() const { return held; }
    int width() const { return held.w; }
    int height() const { return held.h; }
    // Frame positions: the caller keeps (x, y) inside area().
    Color& at(int x, int y) { return pixels[static_cast<size_t>(y - held.y) * held.w + (x - held.x)]; }
    const Color& at(int x, int y) const { return pixels[static_cast<size_t>(y - held.y) * held.w + (x - held.x)]; }

  private:
    Rect held;
    std::vector<Color> pixels;
};
