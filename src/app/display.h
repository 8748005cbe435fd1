// The window: its floating-point framebuffer, their presentation in an SDL
// 1.2 window, the render-time abort poll and the interactive loop after
// rendering (double size, magnifier, screenshots, diagnostic clicks).
#pragma once

#include <SDL.h>

#include <memory>
#include <vector>

#include "math/color.h"
#include "render/framebuffer.h"

// What the interactive loop does with a mouse button pressed or released on
// the window.
class ClickHandler {
  public:
    virtual ~ClickHandler() = default;
    virtual void clicked(const SDL_MouseButtonEvent& event) = 0;
};

// The F12 key saves "quorin_%04d.bmp" under the first free index below this.
const int SCREENSHOT_INDEX_LIMIT = 1000000;

// The T key's view: overwrites the framebuffer cells inside a window of
// width x height with the region at column 480, row 240 enlarged 16 times
// (2-pixel black grid lines between the cells).
void magnify(Color (*fb)[VFB_MAX_SIZE], int width, int height);

// The program's one window (SDL 1.2 has a single video surface). It owns the
// window's framebuffer, indexed [y][x]: the rendered frame, copied in bucket
// by bucket as it is shown; the frame occupies its top-left corner. The
// interactive loop (magnifier, screenshots) works on it.
class Display {
  public:
    Display();
    ~Display();
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;

    // Opens the window titled "Quorin rules"; false after printing why not.
    bool open(int frameWidth, int frameHeight);
    void close();
    // Makes the window exactly width x height, not doubled (a scene read
    // again may have a new frame size). False, with the message of open,
    // when the video mode cannot be set.
    bool resize(int width, int height);
    // Size of the current window surface; 0 without a window.
    int width() const;
    int height() const;
    // Whether the user quit while the frame was rendering.
    bool aborted() const { return abortedByUser; }
    // Whether the window shows every framebuffer cell as 2 x 2 pixels.
    bool doubleSized() const { return doubled; }

    Color (*pixels())[VFB_MAX_SIZE] { return framebuffer.get(); }

    // The whole framebuffer onto the window.
    void showAll();
    void drawRect(const Rect& rect, const Color& color);
    void refreshRect(const Rect& rect);
    // Converts `rect` of the framebuffer (clipped to the window, into
    // `drawn`) into the window surface without presenting it; false when
    // nothing of it is on the window.
    bool drawPixels(const Rect& rect, Rect& drawn);
    // Presents rectangles drawn into the surface, all in one request.
    void presentRects(const std::vector<Rect>& rects);
    // drawPixels, then presents the rectangle.
    void updateRect(const Rect& rect);
    // The render-time poll: true, and aborted() from then on, on Escape or
    // a quit request; every other pending event is dropped.
    bool userWantsToExit();
    void makeDoubleSize();
    // Writes the window-sized picture of the framebuffer (black beyond it)
    // as a BMP file. Returns whether the file was written.
    bool makeScreenshot(const char* filename);
    // The F12 key: saves "quorin_%04d.bmp" in the working directory under
    // the first index below indexLimit whose file cannot be opened, and
    // prints the outcome on standard output. Returns whether a file was
    // written.
    bool saveNumberedScreenshot(int indexLimit = SCREENSHOT_INDEX_LIMIT);
    // The T key on the window's framebuffer and size.
    void magnify();
    // The interactive loop after rendering until Escape or a quit request
    // (at once after an abort); clicks go to `onClick`.
    void waitForUserExit(ClickHandler& onClick);
    // Acts on one event of the interactive loop (Escape, D, T, F12, clicks,
    // a quit request); true when the loop must end.
    bool handleInteractiveEvent(SDL_Event& ev, ClickHandler& onClick);
    // The buckets of the window, as far as the framebuffer reaches; none
    // without a window.
    void getRenderRegions(RegionsList& l) const;

  private:
    SDL_Surface* screen = nullptr;
    bool doubled = false;
    bool abortedByUser = false;
    std::unique_ptr<Color[][VFB_MAX_SIZE]> framebuffer;
};
