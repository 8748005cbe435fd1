// The frame renderer: the preview pass, the 64 x 64 buckets with adaptive
// anti-aliasing, depth of field and stereo, and the render time.
#include "render/frame_renderer.h"

#include <cstdio>

#include <SDL.h>

#include "app/display.h"
#include "render/camera.h"
#include "render/tracer.h"
#include "scene/scene.h"

bool needsSmoothing[VFB_MAX_SIZE][VFB_MAX_SIZE];
RegionsList renderRegions;

namespace {

// Sub-pixel offsets of the anti-aliasing samples; entry 0 is the pixel's
// first sample, already in the framebuffer.
const double kernel[5][2] = {
    {0.0, 0.0}, {0.6, 0.0}, {0.0, 0.6}, {0.6, 0.6}, {0.3, 0.3},
};

const int PREVIEW_CELL = 16;

// Preview pass: one traced sample per 16 x 16 cell, painted over the cell,
// bucket by bucket.
void renderPreview(bool depthOfField) {
    Camera& cam = *scene.camera;
    for (int i = 0; i < renderRegions.numRects; i++) {
        const Rect& r = renderRegions.rects[i];
        for (int dy = 0; dy < r.h; dy += PREVIEW_CELL) {
            for (int dx = 0; dx < r.w; dx += PREVIEW_CELL) {
                int x = r.x + dx, y = r.y + dy;
                Ray ray = depthOfField ? cam.getDOFRay(x, y) : cam.getScreenRay(x, y, 0);
                vfb[y][x] = raytrace(ray);
                int w = r.w - dx < PREVIEW_CELL ? r.w - dx : PREVIEW_CELL;
                int h = r.h - dy < PREVIEW_CELL ? r.h - dy : PREVIEW_CELL;
                drawRect(Rect(x, y, w, h), vfb[y][x]);
            }
        }
        refreshRect(r);
    }
}

void renderRegionDOF(const Rect& r) {
    Camera& cam = *scene.camera;
    int samples = cam.samples;
    for (int y = r.y; y < r.y + r.h; y++) {
        for (int x = r.x; x < r.x + r.w; x++) {
            Color sum(0, 0, 0);
            for (int i = 0; i < samples; i++) {
                double jx = x + randomFloat();  // first draw jitters x
                double jy = y + randomFloat();  // second draw jitters y
                sum += raytrace(cam.getDOFRay(jx, jy));
            }
            // A pixel without lens samples stays black.
            vfb[y][x] = samples > 0 ? sum / static_cast<float>(samples) : Color(0, 0, 0);
        }
    }
}

void renderRegionAA(const Rect& r, bool previewDone) {
    for (int y = 0; y < r.h; y++) {
        for (int x = 0; x < r.w; x++) {
            // The preview sample of a cell corner serves as that pixel's first sample.
            if (previewDone && x % PREVIEW_CELL == 0 && y % PREVIEW_CELL == 0) continue;
            vfb[r.y + y][r.x + x] = computeScreenColor(r.x + x, r.y + y);
        }
    }
    if (!scene.settings.wantAA) return;
    markEdges(r, scene.settings.aaThresh);
    for (int y = r.y; y < r.y + r.h; y++) {
        for (int x = r.x; x < r.x + r.w; x++) {
            if (!needsSmoothing[y][x]) continue;
            Color accum = vfb[y][x];
            for (int k = 1; k < 5; k++) accum += computeScreenColor(x + kernel[k][0], y + kernel[k][1]);
            vfb[y][x] = accum / 5.0f;
        }
    }
}

}  // namespace

Color computeScreenColor(double x, double y) {
    const Camera& cam = *scene.camera;
    if (cam.stereoSeparation > 0) {
        Color left = raytrace(cam.getScreenRay(x, y, -1));
        Color right = raytrace(cam.getScreenRay(x, y, +1));
        left = left.saturate(0.3f);
        right = right.saturate(0.3f);
        return left * cam.leftEyeMask + right * cam.rightEyeMask;
    }
    return raytrace(cam.getScreenRay(x, y, 0));
}

float maxDifference(const Color& c1, const Color& c2, const Color& c3, const Color& c4) {
    const Color* c[4] = {&c1, &c2, &c3, &c4};
    float maxDiff = 0;
    for (int i = 0; i < 4; i++)
        for (int j = i + 1; j < 4; j++) {
            float d = colorDifference(*c[i], *c[j]);
            if (d > maxDiff) maxDiff = d;
        }
    return maxDiff;
}

void markEdges(const Rect& r, double threshold) {
    for (int y = r.y; y < r.y + r.h; y++) {
        for (int x = r.x; x < r.x + r.w; x++) {
            // Right neighbour, or the left one in the last column; below, or
            // above in the last row. A region one pixel wide or high uses the
            // pixel itself, so the test never leaves the region.
            int nx = x + 1 < r.x + r.w ? x + 1 : (x > r.x ? x - 1 : x);
            int ny = y + 1 < r.y + r.h ? y + 1 : (y > r.y ? y - 1 : y);
            needsSmoothing[y][x] = maxDifference(vfb[y][x], vfb[y][nx], vfb[ny][x], vfb[ny][nx]) > threshold;
        }
    }
}

void renderScene() {
    scene.beginFrame();
    bool depthOfField = scene.camera->fNumber < 1e99;
    bool prepass = scene.settings.wantPrepass;
    if (prepass) {
        getRenderRegions(renderRegions);
        renderPreview(depthOfField);
    } else {
        renderRegions.numRects = 1;
        renderRegions.rects[0] = Rect(0, 0, frameWidth(), frameHeight());
    }

    Uint32 startTime = SDL_GetTicks();
    for (int i = 0; i < renderRegions.numRects; i++) {
        const Rect& r = renderRegions.rects[i];
        if (depthOfField)
            renderRegionDOF(r);
        else
            renderRegionAA(r, prepass);
        if (userWantsToExit()) break;
        updateRect(r, vfb);
    }
    printf("Rendertime: %d ms\n", static_cast<int>(SDL_GetTicks() - startTime));
    fflush(stdout);
}
