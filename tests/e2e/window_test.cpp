// The window of the real program: screenshots, doubling, the diagnostic
// click and the ways to leave, driven through a private X server.
#include <signal.h>

#include <regex>
#include <string>

#include "harness.h"
#include "io/bitmap.h"

namespace {

using namespace e2e;

// A 64 x 48 frame of an empty scene: every ray misses, the picture is black.
const char* const TINY_SCENE =
    "GlobalSettings {\n"
    "    frameWidth 64\n"
    "    frameHeight 48\n"
    "}\n"
    "Camera {\n"
    "    pos 0 0 0\n"
    "    yaw 0\n"
    "    pitch 0\n"
    "    roll 0\n"
    "    aspectRatio 1.3333\n"
    "    fov 90\n"
    "}\n";

// Every test runs the program in a fresh working directory on the tiny
// scene, and waits until the frame is rendered and the window takes input.
class WindowTest : public testing::Test {
  protected:
    void SetUp() override {
        writeFile(work.file("tiny.quorin"), TINY_SCENE);
    }

    void startAndWaitForFrame() {
        ASSERT_TRUE(proc.start({"tiny.quorin"}, work.path));
        ASSERT_TRUE(proc.waitForWindow(window));
        // Keys pressed while rendering are dropped, so input starts after this.
        ASSERT_TRUE(proc.waitForStdout("Rendertime:"));
    }

    // Presses F12 and waits for the screenshot message; since events are
    // handled in order, everything sent before has been handled too.
    void screenshot(const std::string& expectedName) {
        ASSERT_TRUE(sendKey(window, "F12"));
        ASSERT_TRUE(proc.waitForStdout("Screenshot saved as `" + expectedName + "'...\n"));
        ASSERT_TRUE(waitForCompleteBMP(work.file(expectedName)));
    }

    void expectExitStatus(int expected) {
        int status = -1;
        ASSERT_TRUE(proc.waitForExit(status));
        EXPECT_EQ(status, expected) << proc.describe();
    }

    // Standard output must be the render time followed by exactly `rest`.
    void expectStdout(const std::string& rest) {
        std::string out = proc.stdoutText();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex("^Rendertime: [0-9]+ ms\n"))) << proc.describe();
        EXPECT_EQ(out.substr(size_t(m.length(0))), rest) << proc.describe();
    }

    TempDir work;
    QuorinProcess proc;
    std::string window;
};

TEST_F(WindowTest, ScreenshotsFillTheFirstGapInTheNumbering) {
    writeFile(work.file("quorin_0000.bmp"), "");
    writeFile(work.file("quorin_0002.bmp"), "");
    startAndWaitForFrame();
    screenshot("quorin_0001.bmp");
    screenshot("quorin_0003.bmp");
    ASSERT_TRUE(pressKey(window, "Escape"));
    expectExitStatus(0);
    expectStdout("Screenshot saved as `quorin_0001.bmp'...\nScreenshot saved as `quorin_0003.bmp'...\n");

    for (const char* name : {"quorin_0001.bmp", "quorin_0003.bmp"}) {
        Bitmap shot;
        ASSERT_TRUE(shot.loadBMP(work.file(name).c_str())) << name;
        EXPECT_EQ(shot.getWidth(), 64) << name;
        EXPECT_EQ(shot.getHeight(), 48) << name;
        int lit = 0;
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++) {
                Color c = shot.getPixel(x, y);
                if (c.r != 0 || c.g != 0 || c.b != 0) lit++;
            }
        EXPECT_EQ(lit, 0) << name << ": the empty scene renders black";
    }
    // The files that were there are left alone.
    EXPECT_EQ(readFile(work.file("quorin_0000.bmp")), "");
    EXPECT_EQ(readFile(work.file("quorin_0002.bmp")), "");
}

// Key events sent by another program carry no time stamp; a release and the
// next press of the same key must not be taken for keyboard auto-repeat, or
// every second screenshot of a quick series is lost.
TEST_F(WindowTest, EveryPressOfAQuickSeriesCounts) {
    startAndWaitForFrame();
    ASSERT_TRUE(sendKeysAtOnce(window, {"F12", "F12", "F12"}));
    ASSERT_TRUE(proc.waitForStdout("Screenshot saved as `quorin_0002.bmp'...\n"));
    ASSERT_TRUE(waitForCompleteBMP(work.file("quorin_0002.bmp")));
    ASSERT_TRUE(pressKey(window, "Escape"));
    expectExitStatus(0);
    expectStdout(
        "Screenshot saved as `quorin_0000.bmp'...\nScreenshot saved as `quorin_0001.bmp'...\n"
        "Screenshot saved as `quorin_0002.bmp'...\n");
}

TEST_F(WindowTest, DoubleSizeHappensOnce) {
    startAndWaitForFrame();
    int w = 0, h = 0;
    ASSERT_TRUE(windowSize(window, w, h));
    EXPECT_EQ(w, 64);
    EXPECT_EQ(h, 48);

    ASSERT_TRUE(sendKey(window, "d"));
    screenshot("quorin_0000.bmp");
    EXPECT_TRUE(waitForWindowSize(window, 128, 96));

    ASSERT_TRUE(sendKey(window, "d"));
    screenshot("quorin_0001.bmp");  // the second D has been handled by now
    ASSERT_TRUE(windowSize(window, w, h));
    EXPECT_EQ(w, 128);
    EXPECT_EQ(h, 96);

    for (const char* name : {"quorin_0000.bmp", "quorin_0001.bmp"}) {
        Bitmap shot;
        ASSERT_TRUE(shot.loadBMP(work.file(name).c_str())) << name;
        EXPECT_EQ(shot.getWidth(), 128) << name;
        EXPECT_EQ(shot.getHeight(), 96) << name;
    }
    ASSERT_TRUE(pressKey(window, "Escape"));
    expectExitStatus(0);
}

TEST_F(WindowTest, ClickTracesOneDiagnosticRay) {
    startAndWaitForFrame();
    ASSERT_TRUE(click(window, 10, 20));
    ASSERT_TRUE(proc.waitForStdout("raytracing completed!\n"));
    // The release and anything else queued before F12 is handled by now.
    screenshot("quorin_0000.bmp");
    ASSERT_TRUE(pressKey(window, "Escape"));
    expectExitStatus(0);
    expectStdout("got mouse click from 10 20\nraytracing completed!\nScreenshot saved as `quorin_0000.bmp'...\n");
}

// Two spheres: one seen at frame pixel (30, 20), the other at (61, 41).
const char* const TWO_SPHERES_SCENE =
    "GlobalSettings {\n"
    "    frameWidth 100\n"
    "    frameHeight 80\n"
    "}\n"
    "Camera {\n"
    "    pos 0 0 0\n"
    "    fov 90\n"
    "}\n"
    "Sphere upperLeft {\n"
    "    R 1.5\n"
    "}\n"
    "Sphere lowerRight {\n"
    "    R 1\n"
    "}\n"
    "Flat white {\n"
    "    color (1, 1, 1)\n"
    "}\n"
    "Node {\n"
    "    geometry upperLeft\n"
    "    shader white\n"
    "    translate (-3.12, 3.12, 10)\n"
    "}\n"
    "Node {\n"
    "    geometry lowerRight\n"
    "    shader white\n"
    "    translate (1.72, -0.16, 10)\n"
    "}\n";

// The diagnostic output of one click at (x, y), after doubling the window
// first when `doubled`.
std::string clickDiagnostics(int x, int y, bool doubled) {
    TempDir work;
    writeFile(work.file("spheres.quorin"), TWO_SPHERES_SCENE);
    QuorinProcess proc;
    std::string window;
    EXPECT_TRUE(proc.start({"spheres.quorin"}, work.path));
    EXPECT_TRUE(proc.waitForWindow(window));
    EXPECT_TRUE(proc.waitForStdout("Rendertime:"));
    if (doubled) {
        EXPECT_TRUE(sendKey(window, "d"));
        EXPECT_TRUE(waitForWindowSize(window, 200, 160));
    }
    EXPECT_TRUE(click(window, x, y));
    EXPECT_TRUE(proc.waitForStdout("raytracing completed!\n"));
    EXPECT_TRUE(pressKey(window, "Escape"));
    int status = -1;
    EXPECT_TRUE(proc.waitForExit(status));
    EXPECT_EQ(status, 0) << proc.describe();
    std::string expectedOut = "got mouse click from " + std::to_string(x) + " " + std::to_string(y) + "\n";
    EXPECT_NE(proc.stdoutText().find(expectedOut + "raytracing completed!\n"), std::string::npos) << proc.describe();
    return proc.stderrText();
}

TEST(DoubledWindow, ClickTracesTheFramePixelUnderThePointer) {
    // Window pixel (61, 41) of the doubled window shows frame pixel (30, 20).
    std::string normal = clickDiagnostics(30, 20, false);
    std::string other = clickDiagnostics(61, 41, false);
    std::string doubled = clickDiagnostics(61, 41, true);
    ASSERT_NE(normal.find("intersected at dist"), std::string::npos) << normal;
    ASSERT_NE(other.find("intersected at dist"), std::string::npos) << other;
    ASSERT_NE(normal, other) << "the two pixels must see different spheres";
    EXPECT_EQ(doubled, normal);
}

TEST_F(WindowTest, EscapeExits) {
    startAndWaitForFrame();
    ASSERT_TRUE(pressKey(window, "Escape"));
    expectExitStatus(0);
    expectStdout("");
    EXPECT_EQ(proc.stderrText(), "");
}

TEST_F(WindowTest, TerminationRequestExits) {
    startAndWaitForFrame();
    ASSERT_TRUE(proc.signal(SIGTERM));
    expectExitStatus(0);
    expectStdout("");
}

TEST_F(WindowTest, ClosingTheWindowExits) {
    startAndWaitForFrame();
    ASSERT_TRUE(closeWindow(window));
    expectExitStatus(0);
    expectStdout("");
}

TEST(MissingScene, ExitsWithoutWindow) {
    struct Case {
        std::vector<std::string> args;
        std::string shownName;
    } cases[] = {
        {{"missing.quorin"}, "missing.quorin"},
        {{}, "data/meshes.quorin"},  // the default scene, absent from the working directory
    };
    for (const Case& c : cases) {
        TempDir work;
        QuorinProcess proc;
        ASSERT_TRUE(proc.start(c.args, work.path));
        int status = 0;
        ASSERT_TRUE(proc.waitForExit(status));
        EXPECT_EQ(status, 255) << proc.describe();  // SDL_main returned -1
        EXPECT_EQ(proc.stdoutText(), "Scene parsing failed, bailing out!\n");
        EXPECT_EQ(proc.stderrText(), "Cannot open scene file `" + c.shownName + "'!\n");
        EXPECT_FALSE(windowExists());
    }
}

}  // namespace
