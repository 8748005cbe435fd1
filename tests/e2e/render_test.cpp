// Whole renders of small scenes whose pixels can be worked out by hand,
// checked on F12 screenshots of the real program, and the scene-file errors
// and settings that decide whether and how the window opens.
#include <cmath>
#include <regex>
#include <string>

#include "harness.h"
#include "io/bitmap.h"

namespace {

using namespace e2e;

// Runs a scene to the end of its frame, saves one screenshot and quits.
class RenderTest : public testing::Test {
  protected:
    // Renders `sceneText` and loads the F12 screenshot into `shot`.
    void renderAndCapture(const std::string& sceneText, Bitmap& shot) {
        writeFile(work.file("scene.quorin"), sceneText);
        ASSERT_TRUE(proc.start({"scene.quorin"}, work.path));
        ASSERT_TRUE(proc.waitForWindow(window));
        ASSERT_TRUE(proc.waitForStdout("Rendertime:"));
        ASSERT_TRUE(sendKey(window, "F12"));
        ASSERT_TRUE(proc.waitForStdout("Screenshot saved as `quorin_0000.bmp'...\n"));
        ASSERT_TRUE(waitForCompleteBMP(work.file("quorin_0000.bmp")));
        ASSERT_TRUE(pressKey(window, "Escape"));
        int status = -1;
        ASSERT_TRUE(proc.waitForExit(status));
        EXPECT_EQ(status, 0) << proc.describe();
        ASSERT_TRUE(shot.loadBMP(work.file("quorin_0000.bmp").c_str()));
    }

    TempDir work;
    QuorinProcess proc;
    std::string window;
};

// 8-bit value of a channel as the screenshot stores it.
int to8Bit(double c) {
    if (!(c > 0)) return 0;
    if (c > 1) c = 1;
    return static_cast<int>(static_cast<float>(c) * 255.0f);
}

int channel(const Bitmap& bmp, int x, int y, int index) {
    Color c = bmp.getPixel(x, y);
    float v = index == 0 ? c.r : (index == 1 ? c.g : c.b);
    return static_cast<int>(std::lround(v * 255.0f));
}

// Direction through the top-left corner of pixel (x, y) for an unrotated
// camera with fov 90 across the diagonal and a square frame of `size`
// pixels: the screen corners lie at +-k with k = 1 / sqrt(2), at distance 1.
void cameraDirection(int x, int y, int size, double& dx, double& dy, double& dz) {
    const double k = 1.0 / std::sqrt(2.0);
    dx = -k + 2 * k * x / size;
    dy = k - 2 * k * y / size;
    dz = 1;
    double len = std::sqrt(dx * dx + dy * dy + dz * dz);
    dx /= len;
    dy /= len;
    dz /= len;
}

// A wall 100 units ahead, facing the camera, lit by a light of 10000 at the
// eye. A pixel whose ray has unit direction d meets the wall at distance
// 100 / d.z, so the light arriving is 10000 / (100 / d.z)^2 times the cosine
// d.z: exactly d.z^3, times the wall's colour (1, 0.5, 0.25).
TEST_F(RenderTest, LitWallFollowsTheInverseSquareLaw) {
    const int size = 32;
    Bitmap shot;
    renderAndCapture(
        "GlobalSettings {\n"
        "  frameWidth 32\n"
        "  frameHeight 32\n"
        "}\n"
        "Camera {\n"
        "  pos (0, 0, 0)\n"
        "  fov 90\n"
        "  aspectRatio 1\n"
        "}\n"
        "PointLight {\n"
        "  pos (0, 0, 0)\n"
        "  color (10000, 10000, 10000)\n"
        "}\n"
        "Plane wall {\n"
        "}\n"
        "Flat paint {\n"
        "  color (1, 0.5, 0.25)\n"
        "}\n"
        "// The plane's normal (0, 1, 0) turned to face the camera (0, 0, -1).\n"
        "Node {\n"
        "  geometry wall\n"
        "  shader paint\n"
        "  rotate (0, 1.5707963267948966, 0)\n"
        "  translate (0, 0, 100)\n"
        "}\n",
        shot);
    ASSERT_EQ(shot.getWidth(), size);
    ASSERT_EQ(shot.getHeight(), size);
    const double paint[3] = {1, 0.5, 0.25};
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double dx, dy, dz;
            cameraDirection(x, y, size, dx, dy, dz);
            double light = dz * dz * dz;
            for (int i = 0; i < 3; i++)
                ASSERT_NEAR(channel(shot, x, y, i), to8Bit(light * paint[i]), 1) << "pixel " << x << "," << y;
        }
    // The centre pixel looks straight at the light's foot: full red.
    EXPECT_EQ(channel(shot, 16, 16, 0), 255);
    EXPECT_EQ(channel(shot, 16, 16, 1), 127);
    EXPECT_EQ(channel(shot, 16, 16, 2), 63);
}

// A red-tinted mirror ball in front of a checkered wall, with a grey wall
// behind the camera. Everything is lit by ambient light only, so a surface
// shows exactly its colour: the ball's centre mirrors the grey wall through
// its tint, and the checker shows its two colours in unit squares.
TEST_F(RenderTest, MirrorAndCheckerTexture) {
    const int size = 64;
    Bitmap shot;
    renderAndCapture(
        "GlobalSettings {\n"
        "  frameWidth 64\n"
        "  frameHeight 64\n"
        "  ambientLight (1, 1, 1)\n"
        "}\n"
        "Camera {\n"
        "  fov 90\n"
        "  aspectRatio 1\n"
        "}\n"
        "// The wall's plane maps u = x / 256 and v = y / 256 here, so this\n"
        "// size gives squares of one unit.\n"
        "Checker squares {\n"
        "  col1 (1, 1, 0)\n"
        "  col2 (0, 0, 1)\n"
        "  size 0.00390625\n"
        "}\n"
        "Flat checkered {\n"
        "  texture squares\n"
        "}\n"
        "Flat grey {\n"
        "  color (0.8, 0.8, 0.8)\n"
        "}\n"
        "Reflection tintedMirror {\n"
        "  color (1, 0.5, 0.5)\n"
        "}\n"
        "Plane wall {\n"
        "}\n"
        "Sphere ball {\n"
        "}\n"
        "Node front {\n"
        "  geometry wall\n"
        "  shader checkered\n"
        "  rotate (0, 1.5707963267948966, 0)\n"
        "  translate (0, 0, 5)\n"
        "}\n"
        "Node back {\n"
        "  geometry wall\n"
        "  shader grey\n"
        "  rotate (0, -1.5707963267948966, 0)\n"
        "  translate (0, 0, -5)\n"
        "}\n"
        "Node mirrorBall {\n"
        "  geometry ball\n"
        "  shader tintedMirror\n"
        "  translate (0, 0, 3)\n"
        "}\n",
        shot);
    ASSERT_EQ(shot.getWidth(), size);
    ASSERT_EQ(shot.getHeight(), size);

    // The ball's centre: grey 0.8 filtered by (1, 0.5, 0.5).
    for (int y = 30; y <= 34; y++)
        for (int x = 30; x <= 34; x++) {
            EXPECT_EQ(channel(shot, x, y, 0), 204) << x << "," << y;
            EXPECT_EQ(channel(shot, x, y, 1), 102) << x << "," << y;
            EXPECT_EQ(channel(shot, x, y, 2), 102) << x << "," << y;
        }

    // Checker pixels well inside their squares and clear of the ball: the
    // ray meets the wall at 5 / d.z along d; the square is (floor x, floor y).
    struct Probe {
        int x, y;
    } probes[] = {{56, 24}, {56, 40}, {8, 24}, {8, 40}, {24, 6}, {40, 58}, {3, 3}, {60, 60}};
    for (const Probe& p : probes) {
        double dx, dy, dz;
        cameraDirection(p.x, p.y, size, dx, dy, dz);
        double wx = dx * 5 / dz, wy = dy * 5 / dz;
        int sx = static_cast<int>(std::floor(wx)), sy = static_cast<int>(std::floor(wy));
        bool first = (std::abs(sx) + std::abs(sy)) % 2 == 0;
        SCOPED_TRACE(testing::Message() << "pixel " << p.x << "," << p.y << " square " << sx << "," << sy);
        EXPECT_EQ(channel(shot, p.x, p.y, 0), first ? 255 : 0);
        EXPECT_EQ(channel(shot, p.x, p.y, 1), first ? 255 : 0);
        EXPECT_EQ(channel(shot, p.x, p.y, 2), first ? 0 : 255);
    }
}

TEST_F(RenderTest, FrameSizeComesFromTheSettings) {
    writeFile(work.file("scene.quorin"),
              "GlobalSettings {\n  frameWidth 320\n}\n"
              "GlobalSettings {\n  frameHeight 200\n}\n"
              "Camera {\n}\n");
    ASSERT_TRUE(proc.start({"scene.quorin"}, work.path));
    ASSERT_TRUE(proc.waitForWindow(window));
    ASSERT_TRUE(proc.waitForStdout("Rendertime:"));
    int w = 0, h = 0;
    ASSERT_TRUE(windowSize(window, w, h));
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    ASSERT_TRUE(pressKey(window, "Escape")) << proc.describe();
    int status = -1;
    ASSERT_TRUE(proc.waitForExit(status));
    EXPECT_EQ(status, 0);
}

// Escape while the frame is being rendered ends the program after the
// current bucket: every bucket of this frame costs about a second (thousands
// of lens samples per pixel), the whole frame minutes, so the program can
// only be back within the timeout if the abort worked.
TEST_F(RenderTest, EscapeDuringRenderingAbortsTheFrame) {
    writeFile(work.file("scene.quorin"),
              "GlobalSettings {\n  frameWidth 640\n  frameHeight 480\n}\n"
              "Camera {\n  fNumber 2\n  autofocus false\n  focalPlaneDist 5\n  samples 8000\n}\n");
    ASSERT_TRUE(proc.start({"scene.quorin"}, work.path));
    ASSERT_TRUE(proc.waitForWindow(window));
    ASSERT_TRUE(pressKey(window, "Escape"));
    int status = -1;
    ASSERT_TRUE(proc.waitForExit(status, 40));
    EXPECT_EQ(status, 0) << proc.describe();
    // The render time is still reported, and nothing of the interactive
    // loop follows it.
    EXPECT_TRUE(std::regex_match(proc.stdoutText(), std::regex("Rendertime: [0-9]+ ms\n"))) << proc.describe();
}

// Scenes that must not open a window: the parser's message on standard
// error, the bail-out line on standard output, status 255 (-1).
TEST(BadScene, ParseFailuresExitWithoutWindow) {
    struct Case {
        std::string text;
        std::string stderrText;
    } cases[] = {
        {"GlobalSettings {\n  frameWidth 320\n}\n\nSphere s1{\n}\n",
         "A singleton object definition should end with a `{' (on line 5)\n"},
        {"Camera {\n}\nSphere s {\n  R abc\n}\n", "scene.quorin:4: Error: Invalid double\n"},
        {"Camera {\n}\nNode n {\n  geometry missing\n}\n", "scene.quorin:4: Error: No such geometry: missing\n"},
        {"Camera {\n", "Unfinished object definition at EOF!\n"},
    };
    for (const Case& c : cases) {
        TempDir work;
        writeFile(work.file("scene.quorin"), c.text);
        QuorinProcess proc;
        ASSERT_TRUE(proc.start({"scene.quorin"}, work.path));
        int status = 0;
        ASSERT_TRUE(proc.waitForExit(status));
        EXPECT_EQ(status, 255) << proc.describe();
        EXPECT_EQ(proc.stdoutText(), "Scene parsing failed, bailing out!\n");
        EXPECT_EQ(proc.stderrText(), c.stderrText);
        EXPECT_FALSE(windowExists());
    }
}

}  // namespace
