// The window as a live view: with --watch a saved scene file or image is
// read again and rendered in the same window, also when its directory was
// replaced, and a broken save keeps the picture; the arrow keys move the
// camera and P prints it as scene text that renders the moved view.
#include <signal.h>
#include <stdio.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "io/bitmap.h"

namespace {

using namespace e2e;

// A floor seen from above, lit by the ambient light alone: every pixel is
// the floor colour times 1. %s: the frame width, the floor shader's colour
// line (or texture line), then extra elements.
const char* const FLOOR_SCENE =
    "GlobalSettings {\n"
    "    frameWidth %d\n"
    "    frameHeight 48\n"
    "    ambientLight (1, 1, 1)\n"
    "}\n"
    "Camera {\n"
    "    pos (0, 5, 0)\n"
    "    pitch -1.2\n"
    "    fov 60\n"
    "}\n"
    "%s"
    "Plane floor {\n"
    "}\n"
    "Flat floorShader {\n"
    "    %s\n"
    "}\n"
    "Node {\n"
    "    geometry floor\n"
    "    shader floorShader\n"
    "}\n";

std::string floorScene(const std::string& shaderLine, int width = 64, const std::string& extra = "") {
    char text[2048];
    snprintf(text, sizeof(text), FLOOR_SCENE, width, extra.c_str(), shaderLine.c_str());
    return text;
}

const std::string RED = "color (1, 0, 0)";
const std::string GREEN = "color (0, 1, 0)";
const std::string BLUE = "color (0, 0, 1)";

// What an editor does that saves by rename.
void saveByRename(const std::string& path, const std::string& content) {
    writeFile(path + ".swp", content);
    ASSERT_EQ(rename((path + ".swp").c_str(), path.c_str()), 0);
}

// Every pixel of a BMP as 0xRRGGBB, row by row; empty when unreadable.
std::vector<uint32_t> pixelsOf(const std::string& path, int& width, int& height) {
    Bitmap bmp;
    if (!bmp.loadBMP(path.c_str())) return {};
    width = bmp.getWidth();
    height = bmp.getHeight();
    std::vector<uint32_t> pixels;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) pixels.push_back(bmp.getPixel(x, y).toRGB32());
    return pixels;
}

// A BMP of one colour.
void writeImage(const std::string& path, const Color& c) {
    Bitmap image;
    image.generateEmptyImage(4, 4);
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++) image.setPixel(x, y, c);
    ASSERT_TRUE(image.saveBMP(path.c_str()));
}

class LiveViewTest : public testing::Test {
  protected:
    void start(const std::vector<std::string>& args) {
        ASSERT_TRUE(proc.start(args, work.path));
        ASSERT_TRUE(proc.waitForWindow(window));
    }

    // Waits for the n-th finished frame.
    void waitForFrame(size_t n) { ASSERT_TRUE(proc.waitForStdout("Rendertime:", n)); }

    // Presses F12, waits for the screenshot and returns its pixels. Keys are
    // handled in order, so the picture is the one after every key before.
    std::vector<uint32_t> screenshot(int expectedWidth = 64) {
        char name[32];
        snprintf(name, sizeof(name), "quorin_%04d.bmp", shots++);
        EXPECT_TRUE(sendKey(window, "F12"));
        EXPECT_TRUE(proc.waitForStdout(std::string("Screenshot saved as `") + name + "'...\n"));
        EXPECT_TRUE(waitForCompleteBMP(work.file(name)));
        int w = 0, h = 0;
        std::vector<uint32_t> pixels = pixelsOf(work.file(name), w, h);
        EXPECT_EQ(w, expectedWidth);
        EXPECT_EQ(h, 48);
        return pixels;
    }

    // Every pixel of the screenshot is `rgb`.
    void expectAll(const std::vector<uint32_t>& pixels, uint32_t rgb) {
        ASSERT_FALSE(pixels.empty());
        size_t wrong = 0;
        for (uint32_t p : pixels) wrong += p != rgb;
        EXPECT_EQ(wrong, 0u) << "first pixel " << std::hex << pixels[0] << ", expected " << rgb << proc.describe();
    }

    void escapeAndExpectZero() {
        ASSERT_TRUE(pressKey(window, "Escape"));
        int status = -1;
        ASSERT_TRUE(proc.waitForExit(status));
        EXPECT_EQ(status, 0) << proc.describe();
    }

    TempDir work;
    QuorinProcess proc;
    std::string window;
    int shots = 0;
};

TEST_F(LiveViewTest, SavesRenderAgainAndBrokenSavesKeepThePicture) {
    const std::string scene = work.file("floor.quorin");
    writeFile(scene, floorScene(RED));
    start({"--watch", "floor.quorin"});
    waitForFrame(1);
    expectAll(screenshot(), 0xff0000);

    // A new colour and a new frame size, written in place.
    writeFile(scene, floorScene(GREEN, 80));
    waitForFrame(2);
    ASSERT_TRUE(waitForWindowSize(window, 80, 48));
    expectAll(screenshot(80), 0x00ff00);
    ASSERT_TRUE(proc.waitForStdout("Scene reloaded: preview shown "));

    // A broken save: the parser's message, as a run on the broken file
    // prints it, then the line that the picture stays.
    const std::string broken = floorScene(GREEN, 80) + "Sphere {\n    radius\n}\n";
    writeFile(work.file("broken_copy.quorin"), broken);
    CommandResult alone = runCommand({QUORIN_BINARY, "-o", work.file("x.png"), work.file("broken_copy.quorin")});
    ASSERT_EQ(alone.status, 255) << alone.err;
    const std::string parserMessage = alone.err;
    ASSERT_NE(parserMessage, "");

    std::string errBefore = proc.stderrText();
    writeFile(scene, broken);
    ASSERT_TRUE(proc.waitForStdout("Scene parsing failed, the previous picture stays.\n"));
    EXPECT_EQ(proc.stderrText().substr(errBefore.size()), parserMessage);
    expectAll(screenshot(80), 0x00ff00);
    EXPECT_TRUE(proc.running());

    // Mended, saved the way many editors save: renders again.
    saveByRename(scene, floorScene(BLUE));
    waitForFrame(3);
    ASSERT_TRUE(waitForWindowSize(window, 64, 48));
    expectAll(screenshot(), 0x0000ff);

    escapeAndExpectZero();
    std::string out = proc.stdoutText();
    EXPECT_EQ(countOccurrences(out, "Rendertime:"), 3u) << out;
    EXPECT_EQ(countOccurrences(out, "Scene parsing failed, the previous picture stays.\n"), 1u) << out;
    EXPECT_EQ(countOccurrences(out, "bailing out"), 0u) << out;
}

TEST_F(LiveViewTest, ChangedImageRendersAgain) {
    writeImage(work.file("tex.bmp"), Color(1, 0, 0));
    writeFile(work.file("floor.quorin"),
              floorScene("texture tex", 64, "BitmapTexture tex {\n    file \"tex.bmp\"\n}\n"));
    start({"-w", "floor.quorin"});
    waitForFrame(1);
    std::vector<uint32_t> red = screenshot();
    writeImage(work.file("tex.bmp"), Color(0, 0, 1));
    waitForFrame(2);
    std::vector<uint32_t> blue = screenshot();
    escapeAndExpectZero();
    // The texture is filtered, so pixels at its seams mix in other texels;
    // each pixel keeps its brightness and changes from red to blue.
    ASSERT_EQ(red.size(), blue.size());
    size_t fullRed = 0;
    for (size_t i = 0; i < red.size(); i++) {
        EXPECT_EQ(red[i] & 0x00ffff, 0u) << i;
        EXPECT_EQ(blue[i], red[i] >> 16) << i;
        fullRed += red[i] == 0xff0000;
    }
    EXPECT_GT(fullRed, red.size() / 2);
}

// The scene's directory deleted and made again, or moved away and made
// again: the next save there renders again, as editors and build tools
// follow a path. Each save writes a new file and renames it into place, so
// the program reads it whole whichever it sees first, the new directory
// with the file in it or the rename.
TEST_F(LiveViewTest, SceneDirectoryReplacedIsFollowed) {
    ASSERT_EQ(mkdir(work.file("sub").c_str(), 0755), 0);
    writeFile(work.file("sub/floor.quorin"), floorScene(RED));
    start({"--watch", "sub/floor.quorin"});
    waitForFrame(1);
    expectAll(screenshot(), 0xff0000);

    CommandResult removed = runCommand({"rm", "-rf", work.file("sub")});
    ASSERT_EQ(removed.status, 0) << removed.err;
    ASSERT_EQ(mkdir(work.file("sub").c_str(), 0755), 0);
    saveByRename(work.file("sub/floor.quorin"), floorScene(GREEN));
    ASSERT_TRUE(proc.waitForStdout("Scene reloaded: ", 1)) << proc.describe();
    waitForFrame(2);
    expectAll(screenshot(), 0x00ff00);

    ASSERT_EQ(rename(work.file("sub").c_str(), work.file("sub2").c_str()), 0);
    ASSERT_EQ(mkdir(work.file("sub").c_str(), 0755), 0);
    saveByRename(work.file("sub/floor.quorin"), floorScene(BLUE));
    ASSERT_TRUE(proc.waitForStdout("Scene reloaded: ", 2)) << proc.describe();
    waitForFrame(3);
    expectAll(screenshot(), 0x0000ff);

    escapeAndExpectZero();
    std::string out = proc.stdoutText();
    EXPECT_EQ(countOccurrences(out, "Rendertime:"), 3u) << out;
    EXPECT_EQ(countOccurrences(out, "Scene parsing failed"), 0u) << out;
}

TEST_F(LiveViewTest, SaveDuringRenderingStartsTheNewFrame) {
    // Depth of field with many lens samples: a frame of many seconds (16
    // buckets of a few seconds each on one core); a save stops the frame
    // after the buckets in hand.
    const std::string slow =
        floorScene(RED, 1024, "Camera {\n    pos (0, 5, 0)\n    pitch -1.2\n    fNumber 4\n    samples 4000\n}\n");
    writeFile(work.file("floor.quorin"), slow);
    start({"--watch", "floor.quorin"});
    ASSERT_EQ(countOccurrences(proc.stdoutText(), "Rendertime:"), 0u) << "the slow frame finished at once";
    auto saved = std::chrono::steady_clock::now();
    writeFile(work.file("floor.quorin"), floorScene(GREEN));
    waitForFrame(1);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - saved).count();
    expectAll(screenshot(), 0x00ff00);
    escapeAndExpectZero();
    // The slow frame was stopped, not finished and not reported.
    EXPECT_EQ(countOccurrences(proc.stdoutText(), "Rendertime:"), 1u) << proc.describe();
    EXPECT_LT(seconds, 30.0);
}

// A terrain of w x h squares (2 w h triangles) of gentle waves.
void writeGridObj(const std::string& path, int w, int h) {
    FILE* f = fopen(path.c_str(), "w");
    ASSERT_NE(f, nullptr);
    for (int j = 0; j <= h; j++)
        for (int i = 0; i <= w; i++) fprintf(f, "v %d %.3f %d\n", i, 5 * sin(i / 20.0) * cos(j / 20.0), j);
    for (int j = 0; j < h; j++)
        for (int i = 0; i < w; i++) {
            const int a = j * (w + 1) + i + 1, b = a + 1, c = a + w + 1, d = c + 1;
            fprintf(f, "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c);
        }
    ASSERT_EQ(fclose(f), 0);
}

// A save is read and prepared off the window's thread: while a scene of a
// large mesh is being read, Escape ends the program at once instead of
// after the read.
TEST_F(LiveViewTest, EscapeIsAnsweredWhileASaveIsRead) {
    const std::string bigScene =
        floorScene(RED) + "Mesh big {\n    file big.obj\n}\nNode {\n    geometry big\n    shader floorShader\n}\n";
    writeFile(work.file("big.quorin"), bigScene);
    // How long the read takes here, headless (the frame itself is tiny): the
    // mesh grows until it takes a while, however fast this machine reads.
    double readSeconds = 0;
    for (int w = 1000, h = 800; readSeconds <= 1.5 && w <= 4000; w *= 2, h *= 2) {
        writeGridObj(work.file("big.obj"), w, h);
        auto before = std::chrono::steady_clock::now();
        CommandResult headless =
            runCommand({QUORIN_BINARY, work.file("big.quorin"), "-o", work.file("big.png")}, 120);
        readSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - before).count();
        ASSERT_TRUE(headless.started && !headless.timedOut && headless.status == 0) << headless.out << headless.err;
    }
    ASSERT_GT(readSeconds, 1.5) << "the mesh must take a while to read for this test to tell anything";

    writeFile(work.file("floor.quorin"), floorScene(RED));
    start({"--watch", "floor.quorin"});
    waitForFrame(1);
    writeFile(work.file("floor.quorin"), bigScene);
    ASSERT_TRUE(pressKey(window, "Escape"));
    auto pressed = std::chrono::steady_clock::now();
    int status = -1;
    ASSERT_TRUE(proc.waitForExit(status));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - pressed).count();
    EXPECT_EQ(status, 0) << proc.describe();
    EXPECT_LT(seconds, std::min(1.0, readSeconds / 2)) << "read " << readSeconds << " s" << proc.describe();
    EXPECT_EQ(countOccurrences(proc.stdoutText(), "Rendertime:"), 1u) << proc.describe();
}

TEST_F(LiveViewTest, MoveDuringRenderingStartsTheMovedFrame) {
    // A frame of many seconds (see above), without --watch.
    writeFile(work.file("floor.quorin"),
              floorScene(RED, 1024, "Camera {\n    pos (0, 5, 0)\n    pitch -1.2\n    fNumber 4\n    samples 4000\n}\n"));
    start({"floor.quorin"});
    ASSERT_TRUE(sendKey(window, "Left"));
    // P answers while a frame renders, with the camera of that frame: the
    // turned camera shows once the first frame was stopped and the turned
    // one started.
    const std::string turned = "    yaw 0.08726646259971647\n";
    size_t printed = 0;
    for (size_t asked = 1; countOccurrences(proc.stdoutText(), turned) == 0; asked++) {
        ASSERT_LT(asked, 50u) << proc.describe();
        ASSERT_TRUE(sendKey(window, "p"));
        // A press can be lost while the program reads no events (between
        // two frames): SDL takes a release and a press of the same key with
        // equal times, as synthetic key events have, for key repeat and
        // drops both. No answer within a few seconds: ask again.
        if (!proc.waitForStdout("Camera {", printed + 1, 5)) continue;
        printed++;
        ASSERT_TRUE(proc.waitForStdout("}\n", printed));
    }
    EXPECT_EQ(countOccurrences(proc.stdoutText(), "Rendertime:"), 0u) << "a frame finished" << proc.describe();
    escapeAndExpectZero();
    // Escape stops the turned frame: its time is reported, as always.
    EXPECT_EQ(countOccurrences(proc.stdoutText(), "Rendertime:"), 1u) << proc.describe();
}

TEST_F(LiveViewTest, CameraKeysMoveTheViewAndPPrintsIt) {
    // A checkered floor: turning shows a different picture.
    const std::string checker = "Checker tiles {\n    col1 (0.9, 0.9, 0.9)\n    col2 (0.1, 0.2, 0.3)\n"
                                "    size 0.00390625\n}\n";
    const std::string scene = floorScene("texture tiles", 64, checker);
    writeFile(work.file("floor.quorin"), scene);
    start({"floor.quorin"});  // camera keys work without --watch
    waitForFrame(1);
    std::vector<uint32_t> before = screenshot();

    ASSERT_TRUE(sendKey(window, "Left"));
    waitForFrame(2);
    ASSERT_TRUE(sendKey(window, "Prior"));  // PageUp: forward
    waitForFrame(3);
    std::vector<uint32_t> moved = screenshot();
    EXPECT_NE(moved, before) << "the view did not change";

    ASSERT_TRUE(sendKey(window, "p"));
    ASSERT_TRUE(proc.waitForStdout("}\n", 1));
    escapeAndExpectZero();

    std::string out = proc.stdoutText();
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("Camera \\{\n(    [A-Za-z]+ [^\n]+\n)+\\}\n"))) << out;
    std::string block = m.str(0);
    EXPECT_NE(block.find("    yaw 0.08726646259971647\n"), std::string::npos) << block;  // 5 degrees

    // The block pasted over the scene's camera renders the moved view.
    std::string pasted = scene;
    size_t from = pasted.find("Camera {");
    size_t to = pasted.find("}\n", from) + 2;
    pasted.replace(from, to - from, block);
    writeFile(work.file("pasted.quorin"), pasted);
    CommandResult r = runCommand({QUORIN_BINARY, "-o", work.file("pasted.bmp"), work.file("pasted.quorin")});
    ASSERT_EQ(r.status, 0) << r.err;
    int w = 0, h = 0;
    EXPECT_EQ(pixelsOf(work.file("pasted.bmp"), w, h), moved);
}

// A height image of 512 x 512 cells: `waves` picks one of two landscapes.
void writeHills(const std::string& path, int waves) {
    Bitmap image;
    image.generateEmptyImage(512, 512);
    for (int y = 0; y < 512; y++)
        for (int x = 0; x < 512; x++) {
            float h = waves == 1 ? 0.5f + 0.5f * static_cast<float>(sin(x / 30.0) * cos(y / 40.0))
                                 : 0.5f + 0.5f * static_cast<float>(cos(x / 12.0));
            image.setPixel(x, y, Color(h, h, h));
        }
    ASSERT_TRUE(image.saveBMP(path.c_str()));
}

// Seen from above and in front: a mesh on the left, terrain behind, all on
// a floor; ambient light only, so every surface shows its plain colour.
std::string assetScene(const std::string& meshColour, const std::string& floorLine, const std::string& extra = "") {
    return "GlobalSettings {\n    frameWidth 64\n    frameHeight 48\n    ambientLight (1, 1, 1)\n}\n"
           "Camera {\n    pos (0, 25, -30)\n    pitch -0.6\n    fov 75\n}\n" + extra +
           "Plane floor {\n}\n"
           "Flat floorShader {\n    " + floorLine + "\n}\n"
           "Mesh waves {\n    file grid.obj\n}\n"
           "Flat meshShader {\n    " + meshColour + "\n}\n"
           "Heightfield hills {\n    scale 120\n    useOptimization true\n    file hills.bmp\n}\n"
           "Flat hillShader {\n    color (1, 1, 0)\n}\n"
           "Node {\n    geometry floor\n    shader floorShader\n}\n"
           "Node {\n    geometry waves\n    shader meshShader\n    scale (0.4, 0.4, 0.4)\n"
           "    translate (-20, 1, -12)\n}\n"
           "Node {\n    geometry hills\n    shader hillShader\n    scale (0.06, 0.05, 0.04)\n"
           "    translate (-8, 0, 0)\n}\n";
}

// With --watch, what the files of the scene gave is kept from one read to
// the next: a save that changes a colour re-renders without reading the
// mesh or the heightfield again, a changed height image and a newly named
// image are read, and every picture is the one a fresh start of the
// program on the saved scene renders.
TEST_F(LiveViewTest, SavesReadOnlyTheFilesThatChanged) {
    writeGridObj(work.file("grid.obj"), 40, 40);
    writeHills(work.file("hills.bmp"), 1);
    const std::string blueFloor = "color (0, 0, 1)";
    writeFile(work.file("scene.quorin"), assetScene(RED, blueFloor));
    start({"--watch", "scene.quorin"});
    waitForFrame(1);
    const std::string meshLoaded = "Loaded grid.obj: 3200 triangles\n";
    const std::string pyramidBuilt = "Heightfield acceleration struct built in ";
    ASSERT_EQ(countOccurrences(proc.stdoutText(), meshLoaded), 1u) << proc.describe();
    ASSERT_EQ(countOccurrences(proc.stdoutText(), pyramidBuilt), 1u) << proc.describe();
    std::vector<uint32_t> first = screenshot();

    // The picture of a fresh start of the program on the scene as saved.
    int renders = 0;
    auto headless = [&]() {
        const std::string out = work.file("headless" + std::to_string(renders++) + ".bmp");
        CommandResult r = runCommand({QUORIN_BINARY, "-o", out, work.file("scene.quorin")}, 120);
        EXPECT_EQ(r.status, 0) << r.out << r.err;
        int w = 0, h = 0;
        return pixelsOf(out, w, h);
    };
    auto count = [](const std::vector<uint32_t>& pixels, uint32_t rgb) {
        return static_cast<size_t>(std::count(pixels.begin(), pixels.end(), rgb));
    };
    EXPECT_EQ(first, headless());
    ASSERT_GT(count(first, 0xff0000), 20u) << "the mesh must be in view";
    ASSERT_GT(count(first, 0xffff00), 20u) << "the terrain must be in view";

    // One colour changed: nothing is read again.
    writeFile(work.file("scene.quorin"), assetScene(GREEN, blueFloor));
    waitForFrame(2);
    std::vector<uint32_t> recoloured = screenshot();
    EXPECT_EQ(recoloured, headless());
    EXPECT_EQ(count(recoloured, 0xff0000), 0u);
    EXPECT_EQ(count(recoloured, 0x00ff00), count(first, 0xff0000));
    std::string out = proc.stdoutText();
    EXPECT_EQ(countOccurrences(out, meshLoaded), 1u) << out;
    EXPECT_EQ(countOccurrences(out, "KD tree took"), 1u) << out;
    EXPECT_EQ(countOccurrences(out, pyramidBuilt), 1u) << out;
    EXPECT_EQ(countOccurrences(out, "Scene reloaded: preview shown "), 1u) << out;

    // The height image written anew (new content, new time): read and built
    // again, the mesh still not.
    writeHills(work.file("hills.bmp"), 2);
    waitForFrame(3);
    std::vector<uint32_t> newHills = screenshot();
    EXPECT_EQ(newHills, headless());
    EXPECT_NE(newHills, recoloured) << "the terrain must look different";
    out = proc.stdoutText();
    EXPECT_EQ(countOccurrences(out, pyramidBuilt), 2u) << out;
    EXPECT_EQ(countOccurrences(out, meshLoaded), 1u) << out;

    // A floor texture from an image the scene did not name before.
    writeImage(work.file("tiles.bmp"), Color(0, 1, 1));
    writeFile(work.file("scene.quorin"),
              assetScene(GREEN, "texture tiles", "BitmapTexture tiles {\n    file \"tiles.bmp\"\n}\n"));
    waitForFrame(4);
    std::vector<uint32_t> textured = screenshot();
    EXPECT_EQ(textured, headless());
    EXPECT_EQ(count(textured, 0x0000ff), 0u);
    // Filtered, the texture mixes in black beyond the image's edge here and
    // there: most of the floor shows the image's colour.
    EXPECT_GT(count(textured, 0x00ffff), count(newHills, 0x0000ff) * 3 / 4);
    out = proc.stdoutText();
    EXPECT_EQ(countOccurrences(out, pyramidBuilt), 2u) << out;
    EXPECT_EQ(countOccurrences(out, meshLoaded), 1u) << out;
    escapeAndExpectZero();
}

}  // namespace
