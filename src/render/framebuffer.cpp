/*
 * Limits frame sizes and areas, cuts a frame into buckets and allocates its black pixels; both
 * constructors pass through clampArea, so the pixel count comes from limited sizes.
 */
#include "render/framebuffer.h"

#include <algorithm>

namespace {

int clampSize(int size) { return std::min(std::max(size, 0), MAX_FRAME_SIZE); }

Rect clampArea(const Rect& r) {
    int x = std::min(std::max(r.x, 0), MAX_FRAME_SIZE), y = std::min(std::max(r.y, 0), MAX_FRAME_SIZE);
    // The size is also cut to what remains right of x and below y: x 16000 with w 1000 leaves w
    // 384.
    return Rect(x, y, std::min(clampSize(r.w), MAX_FRAME_SIZE - x), std::min(clampSize(r.h), MAX_FRAME_SIZE - y));
}

}  // namespace

Rect intersection(const Rect& a, const Rect& b) {
    int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    int x1 = std::min(a.x + a.w, b.x + b.w), y1 = std::min(a.y + a.h, b.y + b.h);
    return Rect(x0, y0, std::max(x1 - x0, 0), std::max(y1 - y0, 0));
}

void splitIntoBuckets(int width, int height, RegionsList& l) {
    l.numRects = 0;
    l.rects.clear();
    int W = clampSize(width), H = clampSize(height);
    if (W <= 0 || H <= 0) return;
    // Rounds up without an extra column for exact multiples: width 128 gives 2, width 129 gives 3,
    // the last 1 pixel wide.
    int columns = (W - 1) / BUCKET_SIZE + 1, rows = (H - 1) / BUCKET_SIZE + 1;
    l.rects.reserve(static_cast<size_t>(columns) * rows);
    for (int by = 0; by < rows; by++) {
        for (int bx = 0; bx < columns; bx++) {
            int x = bx * BUCKET_SIZE, y = by * BUCKET_SIZE;
            l.rects.emplace_back(x, y, std::min(x + BUCKET_SIZE, W) - x, std::min(y + BUCKET_SIZE, H) - y);
        }
    }
    l.numRects = static_cast<int>(l.rects.size());
}

Framebuffer::Framebuffer(int width, int height) : Framebuffer(Rect(0, 0, width, height)) {}

// held is declared before pixels, so it is already clamped when it sizes them.
Framebuffer::Framebuffer(const Rect& area)
    : held(clampArea(area)), pixels(static_cast<size_t>(held.w) * held.h, Color(0, 0, 0)) {}
