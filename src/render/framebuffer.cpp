#include "render/framebuffer.h"

#include <algorithm>

namespace {

int clampSize(int size) { return std::min(std::max(size, 0), VFB_MAX_SIZE); }

}  // namespace

void splitIntoBuckets(int width, int height, RegionsList& l) {
    l.numRects = 0;
    int W = clampSize(width), H = clampSize(height);
    if (W <= 0 || H <= 0) return;
    int columns = (W - 1) / BUCKET_SIZE + 1, rows = (H - 1) / BUCKET_SIZE + 1;
    for (int by = 0; by < rows; by++) {
        for (int bx = 0; bx < columns; bx++) {
            int x = bx * BUCKET_SIZE, y = by * BUCKET_SIZE;
            l.rects[l.numRects++] = Rect(x, y, std::min(x + BUCKET_SIZE, W) - x, std::min(y + BUCKET_SIZE, H) - y);
        }
    }
}

Framebuffer::Framebuffer(int width, int height)
    : w(clampSize(width)), h(clampSize(height)), pixels(static_cast<size_t>(w) * h, Color(0, 0, 0)) {}
