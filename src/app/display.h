// The window: the floating-point framebuffer, its presentation in an SDL 1.2
// window, the render-time abort poll and the interactive loop after
// rendering (double size, magnifier, screenshots, diagnostic clicks).
#pragma once

#include <SDL.h>

#include <vector>

#include "math/color.h"
#include "render/framebuffer.h"

// The window's framebuffer, indexed vfb[y][x]: the rendered frame, copied in
// bucket by bucket as it is shown; the frame occupies its top-left corner.
// The interactive loop (magnifier, screenshots) works on it.
extern Color vfb[VFB_MAX_SIZE][VFB_MAX_SIZE];

bool initGraphics(int frameWidth, int frameHeight);
void closeGraphics();
// Makes the window exactly width x height, not doubled (a scene read again
// may have a new frame size). False, with the message of initGraphics, when
// the video mode cannot be set.
bool resizeWindow(int width, int height);
// Size of the current window surface; 0 without a window.
int frameWidth();
int frameHeight();
void displayVFB(Color (*vfb)[VFB_MAX_SIZE]);
void drawRect(const Rect& rect, const Color& color);
void refreshRect(const Rect& rect);
// Converts `rect` of `vfb` (clipped to the window, into `drawn`) into the
// window surface without presenting it; false when nothing of it is on
// the window.
bool drawFramebufferRect(const Rect& rect, Color (*vfb)[VFB_MAX_SIZE], Rect& drawn);
// Presents rectangles drawn into the surface, all in one request.
void presentRects(const std::vector<Rect>& rects);
// drawFramebufferRect, then presents the rectangle.
void updateRect(const Rect& rect, Color (*vfb)[VFB_MAX_SIZE]);
bool userWantsToExit();
void makeDoubleSize();
// Writes the window-sized picture of the framebuffer (black beyond it) as a
// BMP file. Returns whether the file was written.
bool makeScreenshot(const char* filename);
// The F12 key: saves "quorin_%04d.bmp" in the working directory under the
// first index below indexLimit whose file cannot be opened, and prints the
// outcome on standard output. Returns whether a file was written.
const int SCREENSHOT_INDEX_LIMIT = 1000000;
bool saveNumberedScreenshot(int indexLimit = SCREENSHOT_INDEX_LIMIT);
// The T key: overwrites the framebuffer cells inside a window of
// width x height with the region at column 480, row 240 enlarged 16 times
// (2-pixel black grid lines between the cells).
void magnify(Color (*fb)[VFB_MAX_SIZE], int width, int height);
// What the interactive loop does with a mouse button pressed or released on
// the window.
class ClickHandler {
  public:
    virtual ~ClickHandler() = default;
    virtual void clicked(const SDL_MouseButtonEvent& event) = 0;
};
// The interactive loop after rendering until Escape or a quit request;
// clicks go to `onClick`.
void waitForUserExit(ClickHandler& onClick);
// Acts on one event of the interactive loop (Escape, D, T, F12, clicks, a
// quit request); true when the loop must end.
bool handleInteractiveEvent(SDL_Event& ev, ClickHandler& onClick);
void getRenderRegions(RegionsList& l);

// The display state, readable by the renderer and tests.
bool displayAborted();
bool displayDoubleSized();
