#include "app/display.h"

#include <SDL.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "app/window_input.h"
#include "io/bitmap.h"

namespace {

const int MAGNIFIER_ORIGIN_X = 480;  // the magnified region starts at column 480
const int MAGNIFIER_ORIGIN_Y = 240;  // and row 240
const int MAGNIFIER_ZOOM = 16;

// A framebuffer cell, or black for a window position the framebuffer does
// not cover (a doubled or oversized window reaches beyond 1024).
inline Color cellAt(Color (*fb)[VFB_MAX_SIZE], int x, int y) {
    if (x >= VFB_MAX_SIZE || y >= VFB_MAX_SIZE) return Color(0, 0, 0);
    return fb[y][x];
}

inline Uint32* surfaceRow(SDL_Surface* screen, int y) {
    return reinterpret_cast<Uint32*>(static_cast<Uint8*>(screen->pixels) + static_cast<size_t>(y) * screen->pitch);
}

inline Uint32 toSurfacePixel(const SDL_Surface* screen, const Color& c) {
    const SDL_PixelFormat* f = screen->format;
    return c.toRGB32(f->Rshift, f->Gshift, f->Bshift);
}

// Intersects `rect` with the window surface. False when nothing is left.
bool clipToScreen(const SDL_Surface* screen, const Rect& rect, Rect& clipped) {
    if (!screen) return false;
    int x0 = std::max(rect.x, 0), y0 = std::max(rect.y, 0);
    // 64-bit sums: x + w of an absurd rectangle must not overflow.
    long long x1 = std::min<long long>(static_cast<long long>(rect.x) + rect.w, screen->w);
    long long y1 = std::min<long long>(static_cast<long long>(rect.y) + rect.h, screen->h);
    if (x1 <= x0 || y1 <= y0) return false;
    clipped = Rect(x0, y0, static_cast<int>(x1 - x0), static_cast<int>(y1 - y0));
    return true;
}

// A clipped rectangle always fits SDL's 16-bit fields (surfaces are smaller
// than 32768 pixels).
SDL_Rect toSDLRect(const Rect& r) {
    SDL_Rect s;
    s.x = static_cast<Sint16>(r.x);
    s.y = static_cast<Sint16>(r.y);
    s.w = static_cast<Uint16>(r.w);
    s.h = static_cast<Uint16>(r.h);
    return s;
}

void printAndFlush(const char* format, const char* name) {
    printf(format, name);
    fflush(stdout);
}

}  // namespace

// The framebuffer starts black.
Display::Display() : framebuffer(new Color[VFB_MAX_SIZE][VFB_MAX_SIZE]()) {}

Display::~Display() { close(); }

bool Display::open(int frameWidth, int frameHeight) {
    // A fresh window is neither doubled nor aborted.
    doubled = false;
    abortedByUser = false;
    if (SDL_Init(SDL_INIT_VIDEO) < 0) {
        printf("Cannot initialize SDL: %s\n", SDL_GetError());
        return false;
    }
    screen = SDL_SetVideoMode(frameWidth, frameHeight, 32, 0);
    if (!screen) {
        printf("Cannot set video mode %dx%d - %s\n", frameWidth, frameHeight, SDL_GetError());
        SDL_Quit();
        return false;
    }
    SDL_WM_SetCaption("Quorin rules", NULL);
    hookWindowInput();
    // The framebuffer starts black; clearing its rows now (a no-op on the
    // values) brings its pages in before the render clock runs, instead of
    // while the first buckets are being shown.
    int rows = std::min(frameHeight, VFB_MAX_SIZE);
    for (int y = 0; y < rows; y++) std::fill(framebuffer[y], framebuffer[y] + VFB_MAX_SIZE, Color(0, 0, 0));
    return true;
}

void Display::close() {
    if (!screen) return;
    SDL_Quit();
    screen = nullptr;
}

bool Display::resize(int width, int height) {
    doubled = false;
    if (screen && screen->w == width && screen->h == height) return true;
    InputHeldDuringModeChange keepInput;
    screen = SDL_SetVideoMode(width, height, 32, 0);
    if (!screen) {
        printf("Cannot set video mode %dx%d - %s\n", width, height, SDL_GetError());
        return false;
    }
    return true;
}

int Display::width() const { return screen ? screen->w : 0; }
int Display::height() const { return screen ? screen->h : 0; }

void Display::showAll() {
    if (!screen) return;
    Color(*fb)[VFB_MAX_SIZE] = framebuffer.get();
    for (int y = 0; y < screen->h; y++) {
        Uint32* row = surfaceRow(screen, y);
        for (int x = 0; x < screen->w; x++) {
            // Doubled, every framebuffer cell covers 2 x 2 window pixels.
            row[x] = toSurfacePixel(screen, doubled ? cellAt(fb, x / 2, y / 2) : cellAt(fb, x, y));
        }
    }
    SDL_Flip(screen);
}

void Display::drawRect(const Rect& rect, const Color& color) {
    Rect r;
    if (!clipToScreen(screen, rect, r)) return;
    SDL_Rect sr = toSDLRect(r);
    SDL_FillRect(screen, &sr, toSurfacePixel(screen, color));
}

void Display::refreshRect(const Rect& rect) {
    Rect r;
    // An empty rectangle must not reach SDL_UpdateRect: (0, 0, 0, 0) means
    // the whole window there.
    if (!clipToScreen(screen, rect, r)) return;
    SDL_UpdateRect(screen, r.x, r.y, r.w, r.h);
}

bool Display::drawPixels(const Rect& rect, Rect& drawn) {
    if (!clipToScreen(screen, rect, drawn)) return false;
    Color(*fb)[VFB_MAX_SIZE] = framebuffer.get();
    const Rect& r = drawn;
    for (int y = r.y; y < r.y + r.h; y++) {
        Uint32* row = surfaceRow(screen, y);
        for (int x = r.x; x < r.x + r.w; x++) row[x] = toSurfacePixel(screen, cellAt(fb, x, y));
    }
    return true;
}

void Display::presentRects(const std::vector<Rect>& rects) {
    if (!screen || rects.empty()) return;
    std::vector<SDL_Rect> sdlRects;
    sdlRects.reserve(rects.size());
    for (const Rect& r : rects) sdlRects.push_back(toSDLRect(r));
    SDL_UpdateRects(screen, static_cast<int>(sdlRects.size()), sdlRects.data());
}

void Display::updateRect(const Rect& rect) {
    Rect r;
    if (drawPixels(rect, r)) SDL_UpdateRect(screen, r.x, r.y, r.w, r.h);
}

bool Display::userWantsToExit() {
    SDL_Event ev;
    while (SDL_PollEvent(&ev)) {
        // Anything else pending while rendering (clicks, other keys) is dropped.
        if (ev.type == SDL_QUIT || (ev.type == SDL_KEYDOWN && ev.key.keysym.sym == SDLK_ESCAPE)) {
            abortedByUser = true;
            return true;
        }
    }
    return false;
}

void Display::makeDoubleSize() {
    if (doubled || !screen) return;
    doubled = true;
    // On failure the window is gone, silently: drawing then does nothing and
    // the frame size reads 0.
    InputHeldDuringModeChange keepInput;
    screen = SDL_SetVideoMode(2 * screen->w, 2 * screen->h, 32, 0);
}

bool Display::makeScreenshot(const char* filename) {
    Bitmap shot;
    shot.generateEmptyImage(width(), height());
    if (!shot.isOK()) return false;
    // Window coordinates without scaling; positions beyond the framebuffer
    // stay black.
    int w = std::min(shot.getWidth(), VFB_MAX_SIZE);
    int h = std::min(shot.getHeight(), VFB_MAX_SIZE);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) shot.setPixel(x, y, framebuffer[y][x]);
    return shot.saveBMP(filename);
}

bool Display::saveNumberedScreenshot(int indexLimit) {
    char name[32];
    int index = 0;
    // The first index whose file cannot be opened is free.
    for (; index < indexLimit; index++) {
        snprintf(name, sizeof(name), "quorin_%04d.bmp", index);
        FILE* f = fopen(name, "rb");
        if (!f) break;
        fclose(f);
    }
    if (index >= indexLimit) {
        snprintf(name, sizeof(name), "quorin_%04d.bmp", index);
        printAndFlush("Cannot save screenshot `%s'!\n", name);
        return false;
    }
    if (!makeScreenshot(name)) {
        printAndFlush("Cannot save screenshot `%s'!\n", name);
        return false;
    }
    printAndFlush("Screenshot saved as `%s'...\n", name);
    return true;
}

void magnify(Color (*fb)[VFB_MAX_SIZE], int width, int height) {
    // The enlarged cells come from a copy: the view overwrites its source.
    std::unique_ptr<Color[][VFB_MAX_SIZE]> tv(new Color[VFB_MAX_SIZE][VFB_MAX_SIZE]);
    memcpy(static_cast<void*>(tv.get()), fb, sizeof(Color) * VFB_MAX_SIZE * VFB_MAX_SIZE);
    // Each source cell becomes a 14 x 14 block framed by a 2-pixel black grid.
    // Source indices stay below 240 + 1024 / 16 and 480 + 1024 / 16.
    int w = std::min(width, VFB_MAX_SIZE), h = std::min(height, VFB_MAX_SIZE);
    for (int y = 0; y < h; y++) {
        for (int x = 0; x < w; x++) {
            if (x % MAGNIFIER_ZOOM <= 1 || y % MAGNIFIER_ZOOM <= 1)
                fb[y][x] = Color(0, 0, 0);
            else
                fb[y][x] = tv[MAGNIFIER_ORIGIN_Y + y / MAGNIFIER_ZOOM][MAGNIFIER_ORIGIN_X + x / MAGNIFIER_ZOOM];
        }
    }
}

void Display::magnify() { ::magnify(framebuffer.get(), width(), height()); }

bool Display::handleInteractiveEvent(SDL_Event& ev, ClickHandler& onClick) {
    switch (ev.type) {
        case SDL_QUIT:
            return true;
        case SDL_KEYDOWN:
            switch (ev.key.keysym.sym) {
                case SDLK_ESCAPE:
                    return true;
                case SDLK_d:
                    makeDoubleSize();
                    showAll();
                    break;
                case SDLK_t:
                    magnify();
                    showAll();
                    break;
                case SDLK_F12:
                    saveNumberedScreenshot();
                    break;
                default:
                    break;
            }
            return false;
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP:
            // The handler ignores releases itself.
            onClick.clicked(ev.button);
            return false;
        default:
            return false;
    }
}

void Display::waitForUserExit(ClickHandler& onClick) {
    if (abortedByUser) return;
    SDL_Event ev;
    for (;;) {
        if (!SDL_PollEvent(&ev)) {
            SDL_Delay(100);  // idle: almost no processor time
            continue;
        }
        if (handleInteractiveEvent(ev, onClick)) return;
    }
}

void Display::getRenderRegions(RegionsList& l) const {
    // Buckets cover the window as far as the framebuffer reaches; nothing
    // without a window.
    splitIntoBuckets(std::min(width(), VFB_MAX_SIZE), std::min(height(), VFB_MAX_SIZE), l);
}
