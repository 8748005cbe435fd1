// The display module on SDL's dummy video driver: window size, bucket
// planning, pixel conversion into the surface, doubling, the magnifier,
// screenshots and the interactive loop driven by queued events.
#include <SDL.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "app/display.h"
#include "io/bitmap.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

void touch(const char* name) {
    FILE* f = fopen(name, "wb");
    ASSERT_NE(f, nullptr) << name;
    fclose(f);
}

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb& o) const { return r == o.r && g == o.g && b == o.b; }
};

std::ostream& operator<<(std::ostream& os, const Rgb& c) {
    return os << "(" << c.r << ", " << c.g << ", " << c.b << ")";
}

// Every test gets its own window of the size it asks for.
class DisplayTest : public testing::Test {
  protected:
    void SetUp() override { setenv("SDL_VIDEODRIVER", "dummy", 1); }
    void TearDown() override { display.close(); }

    Display display;
    // The window's framebuffer (black when the display is made).
    Color (*const vfb)[VFB_MAX_SIZE] = display.pixels();

    void open(int w, int h) {
        ASSERT_TRUE(display.open(w, h));
        // Drop whatever SDL queued while opening the window.
        SDL_Event ev;
        while (SDL_PollEvent(&ev)) {
        }
    }

    // The 8-bit channels of a window pixel, decoded with the surface's own
    // shifts.
    static Rgb pixel(int x, int y) {
        SDL_Surface* s = SDL_GetVideoSurface();
        Uint32 v = *reinterpret_cast<Uint32*>(static_cast<Uint8*>(s->pixels) + y * s->pitch + 4 * x);
        const SDL_PixelFormat* f = s->format;
        return {int(v >> f->Rshift & 0xff), int(v >> f->Gshift & 0xff), int(v >> f->Bshift & 0xff)};
    }

    static void pushKey(SDLKey key) {
        SDL_Event ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = SDL_KEYDOWN;
        ev.key.state = SDL_PRESSED;
        ev.key.keysym.sym = key;
        ASSERT_EQ(SDL_PushEvent(&ev), 0);
    }
    static void pushType(Uint8 type) {
        SDL_Event ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = type;
        ASSERT_EQ(SDL_PushEvent(&ev), 0);
    }
    static void pushClick(Uint8 type, Uint16 x, Uint16 y) {
        SDL_Event ev;
        memset(&ev, 0, sizeof(ev));
        ev.type = type;
        ev.button.type = type;
        ev.button.button = SDL_BUTTON_LEFT;
        ev.button.x = x;
        ev.button.y = y;
        ASSERT_EQ(SDL_PushEvent(&ev), 0);
    }

    // What the interactive loop hands over of the clicks.
    struct RecordedClicks : ClickHandler {
        std::vector<std::string> seen;
        void clicked(const SDL_MouseButtonEvent& event) override {
            seen.push_back(std::string(event.type == SDL_MOUSEBUTTONDOWN ? "down " : "up ") +
                           std::to_string(event.x) + "," + std::to_string(event.y));
        }
    };
    RecordedClicks clicks;
};

// ---------------------------------------------------------------------------
// Window and frame size

TEST_F(DisplayTest, FrameSizeFollowsTheWindow) {
    EXPECT_EQ(display.width(), 0);
    EXPECT_EQ(display.height(), 0);
    open(64, 48);
    EXPECT_EQ(display.width(), 64);
    EXPECT_EQ(display.height(), 48);
    EXPECT_FALSE(display.doubleSized());
    EXPECT_FALSE(display.aborted());
    char* title = nullptr;
    SDL_WM_GetCaption(&title, nullptr);
    ASSERT_NE(title, nullptr);
    EXPECT_STREQ(title, "Quorin rules");
    display.close();
    EXPECT_EQ(display.width(), 0);
    EXPECT_EQ(display.height(), 0);
}

TEST_F(DisplayTest, InitFailuresAreReported) {
    setenv("SDL_VIDEODRIVER", "no_such_driver", 1);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(display.open(64, 48));
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, std::string("Cannot initialize SDL: ") + SDL_GetError() + "\n");
    EXPECT_EQ(display.width(), 0);
}

TEST_F(DisplayTest, DoubleSizeHappensOnce) {
    open(64, 48);
    display.makeDoubleSize();
    EXPECT_TRUE(display.doubleSized());
    EXPECT_EQ(display.width(), 128);
    EXPECT_EQ(display.height(), 96);
    display.makeDoubleSize();
    EXPECT_EQ(display.width(), 128);
    EXPECT_EQ(display.height(), 96);
    // A new window starts undoubled again.
    display.close();
    open(64, 48);
    EXPECT_FALSE(display.doubleSized());
    EXPECT_EQ(display.width(), 64);
}

// Exit statuses of the child process of FailedDoublingIsSilent (away from
// the small statuses a runtime uses when it gives up on its own).
enum DoublingOutcome {
    DOUBLING_FAILED_SILENTLY = 40,
    DOUBLING_PRINTED = 41,
    DOUBLING_LEFT_A_WINDOW = 42,
    DOUBLING_NOT_PROVOKED = 43,
    DOUBLING_SETUP_FAILED = 44,
};

// Runs in a forked child: opens a 1024 x 1024 window, caps the address space
// a few MiB above what the process already uses, so that the 16 MiB surface
// of the doubled window cannot be allocated, and doubles it.
int doubleUnderMemoryCap(Display& display) {
    FILE* out = tmpfile();
    if (!out || dup2(fileno(out), STDOUT_FILENO) < 0) return DOUBLING_SETUP_FAILED;
    if (!display.open(1024, 1024)) return DOUBLING_SETUP_FAILED;
    fflush(stdout);
    long pages = 0;
    FILE* statm = fopen("/proc/self/statm", "r");
    if (!statm || fscanf(statm, "%ld", &pages) != 1) return DOUBLING_SETUP_FAILED;
    fclose(statm);
    rlimit cap;
    cap.rlim_cur = cap.rlim_max = static_cast<rlim_t>(pages) * sysconf(_SC_PAGESIZE) + (8u << 20);
    if (setrlimit(RLIMIT_AS, &cap) != 0) return DOUBLING_SETUP_FAILED;
    display.makeDoubleSize();
    fflush(stdout);
    if (display.width() == 2048) return DOUBLING_NOT_PROVOKED;
    if (display.width() != 0 || display.height() != 0) return DOUBLING_LEFT_A_WINDOW;
    struct stat st;
    if (fstat(STDOUT_FILENO, &st) != 0) return DOUBLING_SETUP_FAILED;
    return st.st_size == 0 ? DOUBLING_FAILED_SILENTLY : DOUBLING_PRINTED;
}

TEST_F(DisplayTest, FailedDoublingIsSilent) {
    // A doubled window that cannot be opened leaves no window (drawing does
    // nothing, the frame size reads 0) and prints nothing.
    fflush(stdout);
    fflush(stderr);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) _exit(doubleUnderMemoryCap(display));
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status)) << "child status " << status;
    int outcome = WEXITSTATUS(status);
    if (outcome == DOUBLING_NOT_PROVOKED) GTEST_SKIP() << "the memory cap did not make the doubling fail";
    // An instrumented runtime may end the process itself when memory runs out.
    if (outcome < DOUBLING_FAILED_SILENTLY || outcome > DOUBLING_SETUP_FAILED)
        GTEST_SKIP() << "the child ended with status " << outcome << " under the memory cap";
    ASSERT_NE(outcome, DOUBLING_SETUP_FAILED);
    EXPECT_EQ(outcome, DOUBLING_FAILED_SILENTLY)
        << (outcome == DOUBLING_PRINTED ? "a failed doubling printed a message" : "a failed doubling left a window");
}

// ---------------------------------------------------------------------------
// Buckets

TEST_F(DisplayTest, RenderRegionsWithoutWindowAreEmpty) {
    RegionsList l;
    l.numRects = 99;
    display.getRenderRegions(l);
    EXPECT_EQ(l.numRects, 0);
}

TEST_F(DisplayTest, RenderRegionsTileTheFrame) {
    struct Case {
        int w, h, count;
        Rect second, last;  // second: the next bucket in row-major order
    } cases[] = {
        {640, 480, 80, Rect(64, 0, 64, 64), Rect(576, 448, 64, 32)},
        {1024, 1024, 256, Rect(64, 0, 64, 64), Rect(960, 960, 64, 64)},
        {100, 70, 4, Rect(64, 0, 36, 64), Rect(64, 64, 36, 6)},
        {64, 130, 3, Rect(0, 64, 64, 64), Rect(0, 128, 64, 2)},
        {1, 1, 1, Rect(0, 0, 1, 1), Rect(0, 0, 1, 1)},
    };
    for (const Case& c : cases) {
        open(c.w, c.h);
        RegionsList l;
        display.getRenderRegions(l);
        std::string where = std::to_string(c.w) + "x" + std::to_string(c.h);
        ASSERT_EQ(l.numRects, c.count) << where;
        auto same = [](const Rect& a, const Rect& b) { return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h; };
        EXPECT_TRUE(same(l.rects[0], Rect(0, 0, std::min(64, c.w), std::min(64, c.h)))) << where;
        if (c.count > 1) {
            EXPECT_TRUE(same(l.rects[1], c.second)) << where;
        }
        EXPECT_TRUE(same(l.rects[c.count - 1], c.last)) << where;
        // Together they cover the frame exactly once.
        std::vector<int> covered(size_t(c.w) * c.h, 0);
        for (int i = 0; i < l.numRects; i++) {
            const Rect& r = l.rects[i];
            ASSERT_TRUE(r.x >= 0 && r.y >= 0 && r.w > 0 && r.h > 0 && r.x + r.w <= c.w && r.y + r.h <= c.h) << where;
            for (int y = r.y; y < r.y + r.h; y++)
                for (int x = r.x; x < r.x + r.w; x++) covered[size_t(y) * c.w + x]++;
        }
        for (int n : covered) ASSERT_EQ(n, 1) << where;
        display.close();
    }
}

// ---------------------------------------------------------------------------
// Drawing into the surface

TEST_F(DisplayTest, UpdateRectConvertsOnlyItsPixels) {
    open(8, 6);
    display.drawRect(Rect(0, 0, 8, 6), Color(0, 0, 1));  // blue everywhere first
    vfb[1][2] = Color(1.5f, 0.5f, -0.2f);        // clamped: 255, 127, 0
    vfb[2][3] = Color(0.2f, 0.4f, 0.6f);
    vfb[0][0] = Color(1, 1, 1);  // outside the rectangle: must stay blue
    display.updateRect(Rect(2, 1, 2, 2));
    EXPECT_EQ(pixel(2, 1), (Rgb{255, 127, 0}));
    EXPECT_EQ(pixel(3, 2), (Rgb{51, 102, 153}));
    EXPECT_EQ(pixel(3, 1), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(0, 0), (Rgb{0, 0, 255}));
    EXPECT_EQ(pixel(4, 1), (Rgb{0, 0, 255}));
    EXPECT_EQ(pixel(2, 3), (Rgb{0, 0, 255}));
}

TEST_F(DisplayTest, RectanglesAreClippedToTheWindow) {
    open(8, 6);
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) vfb[y][x] = Color(0, 1, 0);
    struct Case {
        Rect rect;
        int x0, y0, x1, y1;  // the window part it covers, exclusive ends
    } cases[] = {
        {Rect(-3, -2, 5, 4), 0, 0, 2, 2},
        {Rect(6, 4, 100, 100), 6, 4, 8, 6},
        {Rect(5, 0, 70000, 1), 5, 0, 8, 1},  // wider than SDL's 16-bit fields
        {Rect(-70000, 3, 140000, 1), 0, 3, 8, 4},
        {Rect(20, 20, 5, 5), 0, 0, 0, 0},  // entirely outside
        {Rect(2, 2, 0, 3), 0, 0, 0, 0},    // empty
    };
    for (const Case& c : cases) {
        std::string where = std::to_string(c.rect.x) + "," + std::to_string(c.rect.y) + " " +
                            std::to_string(c.rect.w) + "x" + std::to_string(c.rect.h);
        display.drawRect(Rect(0, 0, 8, 6), Color(0, 0, 0));
        display.drawRect(c.rect, Color(1, 0, 0));
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 8; x++) {
                bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(pixel(x, y), inside ? (Rgb{255, 0, 0}) : (Rgb{0, 0, 0})) << "drawRect " << where << " at " << x << "," << y;
            }
        display.drawRect(Rect(0, 0, 8, 6), Color(0, 0, 0));
        display.updateRect(c.rect);
        display.refreshRect(c.rect);
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 8; x++) {
                bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(pixel(x, y), inside ? (Rgb{0, 255, 0}) : (Rgb{0, 0, 0})) << "updateRect " << where << " at " << x << "," << y;
            }
        // Drawn for a later batch present: the same pixels, and the window
        // part it covered, which is what gets presented.
        display.drawRect(Rect(0, 0, 8, 6), Color(0, 0, 0));
        Rect drawn(-1, -1, -1, -1);
        const bool any = display.drawPixels(c.rect, drawn);
        ASSERT_EQ(any, c.x1 > c.x0) << where;
        if (any) {
            EXPECT_EQ(drawn.x, c.x0) << where;
            EXPECT_EQ(drawn.y, c.y0) << where;
            EXPECT_EQ(drawn.w, c.x1 - c.x0) << where;
            EXPECT_EQ(drawn.h, c.y1 - c.y0) << where;
            display.presentRects({drawn});
        }
        for (int y = 0; y < 6; y++)
            for (int x = 0; x < 8; x++) {
                bool inside = x >= c.x0 && x < c.x1 && y >= c.y0 && y < c.y1;
                ASSERT_EQ(pixel(x, y), inside ? (Rgb{0, 255, 0}) : (Rgb{0, 0, 0})) << "drawFramebufferRect " << where << " at " << x << "," << y;
            }
    }
}

TEST_F(DisplayTest, DrawingWithoutWindowDoesNothing) {
    display.drawRect(Rect(0, 0, 10, 10), Color(1, 1, 1));
    display.refreshRect(Rect(0, 0, 10, 10));
    display.updateRect(Rect(0, 0, 10, 10));
    Rect drawn;
    EXPECT_FALSE(display.drawPixels(Rect(0, 0, 10, 10), drawn));
    display.presentRects({Rect(0, 0, 10, 10)});
    display.showAll();
    display.makeDoubleSize();
    EXPECT_FALSE(display.doubleSized());
    EXPECT_EQ(display.width(), 0);
}

TEST_F(DisplayTest, DoubledDisplayShowsEachCellAsTwoByTwo) {
    open(4, 3);
    vfb[0][0] = Color(1, 0, 0);
    vfb[0][1] = Color(0, 1, 0);
    vfb[2][3] = Color(0, 0, 1);
    display.makeDoubleSize();
    display.showAll();
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 8; x++) {
            Rgb expected{0, 0, 0};
            if (x / 2 == 0 && y / 2 == 0) expected = {255, 0, 0};
            if (x / 2 == 1 && y / 2 == 0) expected = {0, 255, 0};
            if (x / 2 == 3 && y / 2 == 2) expected = {0, 0, 255};
            ASSERT_EQ(pixel(x, y), expected) << x << "," << y;
        }
}

TEST_F(DisplayTest, WindowBeyondTheFramebufferShowsBlack) {
    // A doubled 1024 x 1024 window is 2048 wide; updating it reads only the
    // framebuffer's 1024 columns and shows black beyond.
    open(1024, 8);
    display.makeDoubleSize();
    ASSERT_EQ(display.width(), 2048);
    vfb[3][1023] = Color(1, 1, 1);
    display.drawRect(Rect(0, 0, 2048, 16), Color(1, 0, 0));
    display.updateRect(Rect(0, 0, 2048, 16));
    EXPECT_EQ(pixel(1023, 3), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel(1024, 3), (Rgb{0, 0, 0}));
    EXPECT_EQ(pixel(2047, 15), (Rgb{0, 0, 0}));
}

// ---------------------------------------------------------------------------
// Magnifier

TEST_F(DisplayTest, MagnifierEnlargesTheCentralRegion) {
    // Source cells (480 + i, 240 + j) carry (i, j) in red and green.
    for (int j = 0; j < 8; j++)
        for (int i = 0; i < 8; i++) vfb[240 + j][480 + i] = Color(float(i), float(j), 0.5f);
    vfb[0][64] = Color(7, 7, 7);  // outside a 64 x 48 window: untouched
    vfb[48][0] = Color(7, 7, 7);
    magnify(vfb, 64, 48);
    struct Case {
        int x, y;
        bool grid;
        int i, j;  // source cell when not on the grid
    } cases[] = {
        {0, 0, true, 0, 0},   {1, 5, true, 0, 0},   {5, 1, true, 0, 0},  {16, 3, true, 0, 0},
        {17, 20, true, 0, 0}, {20, 33, true, 0, 0}, {2, 2, false, 0, 0}, {15, 15, false, 0, 0},
        {18, 2, false, 1, 0}, {40, 34, false, 2, 2}, {63, 47, false, 3, 2},
    };
    for (const Case& c : cases) {
        const Color& got = vfb[c.y][c.x];
        float r = c.grid ? 0 : float(c.i), g = c.grid ? 0 : float(c.j), b = c.grid ? 0 : 0.5f;
        EXPECT_TRUE(got.r == r && got.g == g && got.b == b) << "cell " << c.x << "," << c.y;
    }
    EXPECT_EQ(vfb[0][64].r, 7);
    EXPECT_EQ(vfb[48][0].r, 7);
}

TEST_F(DisplayTest, MagnifierTwiceMagnifiesTheMagnifiedImage) {
    for (int y = 0; y < VFB_MAX_SIZE; y++)
        for (int x = 0; x < VFB_MAX_SIZE; x++) vfb[y][x] = Color(1, 1, 1);
    magnify(vfb, 1024, 1024);
    EXPECT_EQ(vfb[2][2].r, 1);
    // The first pass put a grid line at (480, 240); the second pass copies
    // the framebuffer afresh and enlarges that black cell.
    magnify(vfb, 1024, 1024);
    EXPECT_EQ(vfb[2][2].r, 0);
    EXPECT_EQ(vfb[34][34].r, 1);  // from (482, 242), white after the first pass
}

TEST_F(DisplayTest, MagnifierOnAnOversizedWindowStaysInTheFramebuffer) {
    vfb[240 + 63][480 + 63] = Color(0.25f, 0, 0);
    magnify(vfb, 2048, 2048);  // a doubled 1024 x 1024 window
    EXPECT_EQ(vfb[1023][1023].r, 0.25f);
}

// ---------------------------------------------------------------------------
// Screenshots (written to the working directory: the tests that make them
// run in a ScopedWorkDir)

TEST_F(DisplayTest, ScreenshotMatchesTheFramebuffer) {
    ScopedWorkDir wd;
    open(5, 3);
    vfb[0][0] = Color(1.5f, 0.5f, -0.2f);
    vfb[2][4] = Color(0.2f, 0.4f, 0.6f);
    vfb[0][5] = Color(1, 1, 1);  // outside the window: not in the picture
    ASSERT_TRUE(display.makeScreenshot("shot.bmp"));
    Bitmap bmp;
    ASSERT_TRUE(bmp.loadBMP("shot.bmp"));
    ASSERT_EQ(bmp.getWidth(), 5);
    ASSERT_EQ(bmp.getHeight(), 3);
    Color c = bmp.getPixel(0, 0);
    EXPECT_FLOAT_EQ(c.r, 1);
    EXPECT_FLOAT_EQ(c.g, 127 / 255.0f);
    EXPECT_FLOAT_EQ(c.b, 0);
    c = bmp.getPixel(4, 2);
    EXPECT_FLOAT_EQ(c.r, 51 / 255.0f);
    EXPECT_FLOAT_EQ(c.g, 102 / 255.0f);
    EXPECT_FLOAT_EQ(c.b, 153 / 255.0f);
    EXPECT_FLOAT_EQ(bmp.getPixel(4, 0).r, 0);
}

TEST_F(DisplayTest, ScreenshotOfDoubledWindowIsBlackBeyondTheFramebuffer) {
    ScopedWorkDir wd;
    open(640, 480);
    display.makeDoubleSize();
    vfb[0][0] = Color(1, 0, 0);
    vfb[959][1023] = Color(0, 1, 0);
    vfb[100][700] = Color(0, 0, 1);  // beyond the rendered frame, inside the framebuffer
    ASSERT_TRUE(display.makeScreenshot("big.bmp"));
    Bitmap bmp;
    ASSERT_TRUE(bmp.loadBMP("big.bmp"));
    ASSERT_EQ(bmp.getWidth(), 1280);
    ASSERT_EQ(bmp.getHeight(), 960);
    EXPECT_FLOAT_EQ(bmp.getPixel(0, 0).r, 1);
    EXPECT_FLOAT_EQ(bmp.getPixel(1023, 959).g, 1);
    EXPECT_FLOAT_EQ(bmp.getPixel(700, 100).b, 1);  // window coordinates, unscaled
    int lit = 0;
    for (int y = 0; y < 960; y++)
        for (int x = 1024; x < 1280; x++) {
            Color p = bmp.getPixel(x, y);
            if (p.r != 0 || p.g != 0 || p.b != 0) lit++;
        }
    EXPECT_EQ(lit, 0);
}

TEST_F(DisplayTest, NumberedScreenshotsFillTheGaps) {
    ScopedWorkDir wd;
    open(4, 4);
    touch("quorin_0000.bmp");
    touch("quorin_0002.bmp");
    testing::internal::CaptureStdout();
    EXPECT_TRUE(display.saveNumberedScreenshot());
    EXPECT_TRUE(display.saveNumberedScreenshot());
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Screenshot saved as `quorin_0001.bmp'...\nScreenshot saved as `quorin_0003.bmp'...\n");
    for (const char* name : {"quorin_0001.bmp", "quorin_0003.bmp"}) {
        Bitmap bmp;
        EXPECT_TRUE(bmp.loadBMP(name)) << name;
        EXPECT_EQ(bmp.getWidth(), 4) << name;
    }
    EXPECT_EQ(fs::file_size("quorin_0000.bmp"), 0u);  // existing files are left alone
    EXPECT_EQ(fs::file_size("quorin_0002.bmp"), 0u);
}

TEST_F(DisplayTest, NumberedScreenshotFailures) {
    ScopedWorkDir wd;
    // Without a window there is nothing to save: not reported as saved.
    testing::internal::CaptureStdout();
    EXPECT_FALSE(display.saveNumberedScreenshot());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot save screenshot `quorin_0000.bmp'!\n");
    EXPECT_FALSE(fs::exists("quorin_0000.bmp"));

    // Every index below the limit taken: the search ends.
    open(4, 4);
    touch("quorin_0000.bmp");
    touch("quorin_0001.bmp");
    testing::internal::CaptureStdout();
    EXPECT_FALSE(display.saveNumberedScreenshot(2));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cannot save screenshot `quorin_0002.bmp'!\n");
    EXPECT_FALSE(fs::exists("quorin_0002.bmp"));
}

// ---------------------------------------------------------------------------
// Events

TEST_F(DisplayTest, AbortPollDuringRendering) {
    open(4, 4);
    EXPECT_FALSE(display.userWantsToExit());  // empty queue

    // Other keys and clicks are consumed and dropped.
    pushKey(SDLK_F12);
    pushType(SDL_MOUSEBUTTONDOWN);
    pushKey(SDLK_d);
    EXPECT_FALSE(display.userWantsToExit());
    SDL_Event ev;
    EXPECT_EQ(SDL_PollEvent(&ev), 0);
    EXPECT_FALSE(display.aborted());

    // Escape stops at once and leaves later events queued.
    pushKey(SDLK_t);
    pushKey(SDLK_ESCAPE);
    pushKey(SDLK_F12);
    EXPECT_TRUE(display.userWantsToExit());
    EXPECT_TRUE(display.aborted());
    ASSERT_EQ(SDL_PollEvent(&ev), 1);
    EXPECT_EQ(ev.type, SDL_KEYDOWN);
    EXPECT_EQ(ev.key.keysym.sym, SDLK_F12);
}

TEST_F(DisplayTest, QuitRequestAbortsRendering) {
    open(4, 4);
    pushType(SDL_QUIT);
    EXPECT_TRUE(display.userWantsToExit());
    EXPECT_TRUE(display.aborted());
}

TEST_F(DisplayTest, InteractiveLoopSkippedAfterAbort) {
    ScopedWorkDir wd;
    open(4, 4);
    pushKey(SDLK_ESCAPE);
    ASSERT_TRUE(display.userWantsToExit());
    pushKey(SDLK_F12);
    display.waitForUserExit(clicks);  // returns at once, without handling the F12
    EXPECT_FALSE(fs::exists("quorin_0000.bmp"));
}

TEST_F(DisplayTest, InteractiveLoopKeys) {
    ScopedWorkDir wd;
    open(64, 48);
    vfb[1][1] = Color(1, 1, 1);
    pushKey(SDLK_a);  // ignored
    pushType(SDL_ACTIVEEVENT);
    pushKey(SDLK_F12);
    pushKey(SDLK_d);
    pushKey(SDLK_d);
    pushKey(SDLK_F12);
    pushKey(SDLK_ESCAPE);
    pushKey(SDLK_F12);  // after Escape: not handled
    testing::internal::CaptureStdout();
    display.waitForUserExit(clicks);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Screenshot saved as `quorin_0000.bmp'...\nScreenshot saved as `quorin_0001.bmp'...\n");
    EXPECT_TRUE(display.doubleSized());
    EXPECT_EQ(display.width(), 128);
    EXPECT_EQ(display.height(), 96);
    // D also redraws the doubled view.
    EXPECT_EQ(pixel(2, 2), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel(3, 3), (Rgb{255, 255, 255}));
    EXPECT_EQ(pixel(1, 1), (Rgb{0, 0, 0}));
    Bitmap first, second;
    ASSERT_TRUE(first.loadBMP("quorin_0000.bmp"));
    ASSERT_TRUE(second.loadBMP("quorin_0001.bmp"));
    EXPECT_EQ(first.getWidth(), 64);
    EXPECT_EQ(second.getWidth(), 128);
    EXPECT_FALSE(fs::exists("quorin_0002.bmp"));
}

TEST_F(DisplayTest, InteractiveLoopMagnifierAndQuit) {
    open(64, 48);
    vfb[240][480] = Color(0, 1, 0);
    pushKey(SDLK_t);
    pushType(SDL_QUIT);
    display.waitForUserExit(clicks);
    // The magnified view is in the framebuffer and on screen.
    EXPECT_EQ(vfb[2][2].g, 1);
    EXPECT_EQ(vfb[0][0].g, 0);
    EXPECT_EQ(pixel(2, 2), (Rgb{0, 255, 0}));
    EXPECT_EQ(pixel(16, 2), (Rgb{0, 0, 0}));
}

// Presses and releases of a mouse button go to the click handler, in order;
// the loop goes on after them.
TEST_F(DisplayTest, InteractiveLoopHandsClicksOver) {
    open(64, 48);
    pushClick(SDL_MOUSEBUTTONDOWN, 3, 4);
    pushClick(SDL_MOUSEBUTTONUP, 3, 4);
    pushClick(SDL_MOUSEBUTTONDOWN, 60, 40);
    pushKey(SDLK_ESCAPE);
    pushClick(SDL_MOUSEBUTTONDOWN, 1, 1);  // after Escape: not handled
    display.waitForUserExit(clicks);
    EXPECT_EQ(clicks.seen, (std::vector<std::string>{"down 3,4", "up 3,4", "down 60,40"}));
}

TEST_F(DisplayTest, InteractiveLoopWaitsForEscape) {
    open(4, 4);
    const auto delay = std::chrono::milliseconds(350);
    auto start = std::chrono::steady_clock::now();
    std::thread late([delay] {
        std::this_thread::sleep_for(delay);
        pushKey(SDLK_ESCAPE);
    });
    display.waitForUserExit(clicks);
    auto waited = std::chrono::steady_clock::now() - start;
    late.join();
    EXPECT_GE(waited, delay);
}

}  // namespace
