// Rendering without a window: images written with -o, identical for any
// thread count and equal to what the window shows; the command-line options,
// their errors and the output files that cannot be written.
#include <sys/stat.h>


#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "io/bitmap.h"
#include "support/random_scene.h"

namespace {

using namespace e2e;

// The 8-bit RGB pixels of a BMP file, row by row from the top.
std::vector<unsigned char> decodeBMP(const std::string& path, int& width, int& height) {
    // When the file cannot be loaded the result is empty and width and height keep the values the
    // caller gave them, so callers must test for emptiness before they trust a comparison.
    Bitmap bmp;
    if (!bmp.loadBMP(path.c_str())) return {};
    width = bmp.getWidth();
    height = bmp.getHeight();
    std::vector<unsigned char> pixels;
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++) {
            // toRGB32 packs a pixel as 0xRRGGBB and the casts keep the low byte of each shift:
            // 0x123456 gives 0x12, 0x34, 0x56. Red comes first so that the bytes can be compared
            // directly with those of decodePNG.
            uint32_t rgb = bmp.getPixel(x, y).toRGB32();
            pixels.push_back(static_cast<unsigned char>(rgb >> 16));
            pixels.push_back(static_cast<unsigned char>(rgb >> 8));
            pixels.push_back(static_cast<unsigned char>(rgb));
        }
    return pixels;
}

// regex_match must consume the whole text, so "Rendertime: 12 ms\n" passes while a second line, a
// missing newline or leading output fails.
bool isRendertime(const std::string& out) { return std::regex_match(out, std::regex("Rendertime: [0-9]+ ms\n")); }

// Fixture for the tests that start the program through run() or render(). Googletest builds a new
// fixture object for each test, so each one works with its own TempDir.
class HeadlessTest : public testing::Test {
  protected:
    // Runs the program headless in the work directory; DISPLAY is removed
    // unless `keepDisplay`.
    CommandResult run(const std::vector<std::string>& args, bool keepDisplay = false) {
        // env -C changes the directory before it starts the program, so relative names in the
        // arguments, and in the messages that quote them, refer to the work directory while the
        // test itself stays where it is.
        std::vector<std::string> argv = {"env", "-C", work.path};
        // The -u option has to come before the program's name: env hands everything after that
        // name to the program as its own arguments.
        if (!keepDisplay) argv.insert(argv.end(), {"-u", "DISPLAY"});
        argv.push_back(QUORIN_BINARY);
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, 240);
    }
    // Renders `scene.quorin` into `output` and checks the run went well.
    void render(const std::vector<std::string>& options, const std::string& output) {
        std::vector<std::string> args = options;
        args.insert(args.end(), {"-o", output, "scene.quorin"});
        CommandResult r = run(args);
        // A failed ASSERT leaves only this helper, not the test that called it. A test that needs
        // the picture afterwards has to look at HasFatalFailure() itself.
        ASSERT_TRUE(r.started && !r.timedOut);
        ASSERT_EQ(r.status, 0) << r.out << r.err;
        EXPECT_TRUE(isRendertime(r.out)) << r.out;
        EXPECT_EQ(r.err, "") << "nothing on standard error when it is not a terminal";
    }
    TempDir work;
};

// Each scene is rendered with 1, 2 and 5 threads; the first picture becomes the reference and the
// later ones are compared with it as whole files, not as decoded pixels.
TEST_F(HeadlessTest, EveryThreadCountWritesTheSameBytes) {
    struct Case {
        const char* name;
        bool prepass;
        const char* camera;
    } cases[] = {
        {"depth of field, soft shadows, glossy", true,
         "fNumber 6\n    samples 4\n    autofocus false\n    focalPlaneDist 8"},
        {"anti-aliasing in buckets", true, ""},
        {"anti-aliasing in one region", false, ""},
    };
    for (const Case& c : cases) {
        // Overwrites the scene of the previous case, as render() reads the fixed name
        // scene.quorin.
        writeFile(work.file("scene.quorin"), randomScene(c.prepass, c.camera));
        std::string reference;
        for (const char* threads : {"1", "2", "5"}) {
            std::string out = std::string("j") + threads + ".png";
            render({"-j", threads}, out);
            if (HasFatalFailure()) return;
            std::string bytes = readFile(work.file(out));
            // Besides catching a truncated picture, this guarantees that the reference is not
            // empty after the first pass. The test for an empty reference below therefore holds
            // for -j 1 only, and 2 and 5 are really compared.
            ASSERT_GT(bytes.size(), 100u) << c.name;
            if (reference.empty())
                reference = bytes;
            else
                EXPECT_TRUE(bytes == reference) << c.name << ": -j " << threads << " differs from -j 1";
        }
        // The long option and a second run give the same bytes again.
        render({"--threads", "3"}, "again.png");
        // Three threads is a count the loop above does not use, so this line checks one more count
        // as well as the long option.
        EXPECT_TRUE(readFile(work.file("again.png")) == reference) << c.name;
    }
}

TEST_F(HeadlessTest, PngAndBmpHoldTheSamePixels) {
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    render({}, "picture.png");
    render({}, "picture.BMP");  // the extension in any letter case
    int pw = 0, ph = 0, bw = 0, bh = 0;
    std::vector<unsigned char> png = decodePNG(work.file("picture.png"), pw, ph);
    std::vector<unsigned char> bmp = decodeBMP(work.file("picture.BMP"), bw, bh);
    // Both decoders must have delivered something before the comparison: two empty vectors would
    // be equal and let the test pass.
    ASSERT_FALSE(png.empty());
    ASSERT_FALSE(bmp.empty());
    // The sizes are checked apart from the pixels because the vectors do not carry them: 150 x 100
    // and 100 x 150 both give 45000 bytes.
    EXPECT_EQ(pw, 150);
    EXPECT_EQ(ph, 100);
    EXPECT_EQ(bw, 150);
    EXPECT_EQ(bh, 100);
    EXPECT_TRUE(png == bmp);
    // Not a blank picture.
    EXPECT_GT(std::count(png.begin(), png.end(), 0), 0);
    // The count is of colour bytes, not of pixels. With 45000 bytes, between 1 and 22499 of them
    // must be zero, which rules out an all-black picture as well as one without any zero byte.
    EXPECT_LT(std::count(png.begin(), png.end(), 0), static_cast<long>(png.size()) / 2);
}

TEST_F(HeadlessTest, WorksWithoutADisplay) {
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    // Calls runCommand directly because run() removes DISPLAY only; here SDL_VIDEODRIVER goes too,
    // so the environment cannot choose a video driver for the program.
    CommandResult r = runCommand({"env", "-u", "DISPLAY", "-u", "SDL_VIDEODRIVER", "-C", work.path, QUORIN_BINARY,
                                  "-o", "nodisplay.bmp", "scene.quorin"},
                                 240);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(isRendertime(r.out)) << r.out;
    EXPECT_TRUE(waitForCompleteBMP(work.file("nodisplay.bmp"), 1));
    EXPECT_FALSE(windowExists());
}

// No scene file is written, so these options have to be answered without one.
TEST_F(HeadlessTest, HelpAndVersion) {
    for (const char* option : {"-h", "--help"}) {
        CommandResult r = run({option});
        EXPECT_EQ(r.status, 0) << option;
        // rfind with start position 0 can match only at the very beginning: the result is 0 when
        // the output starts with this line and npos otherwise.
        EXPECT_EQ(r.out.rfind("Usage: quorin [options] [scene-file]\n", 0), 0u) << r.out;
        EXPECT_NE(r.out.find("--threads"), std::string::npos);
        EXPECT_NE(r.out.find("--output"), std::string::npos);
        EXPECT_EQ(r.err, "");
    }
    CommandResult r = run({"--version"});
    EXPECT_EQ(r.status, 0);
    // The dots are escaped and the whole output must match: "quorin 1.2.3\n" passes, "quorin
    // 1.2\n" does not.
    EXPECT_TRUE(std::regex_match(r.out, std::regex("quorin [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << r.out;
    EXPECT_EQ(r.err, "");
}

TEST_F(HeadlessTest, BadOptionsPrintTheUsageAndExit2) {
    // The scene exists and is named in the arguments, so a failure comes from the options and not
    // from a missing scene.
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    struct Case {
        std::vector<std::string> args;
        std::string message;
    } cases[] = {
        {{"-j", "0", "-o", "a.png", "scene.quorin"}, "quorin: bad thread count `0' (expected 1 to 256)"},
        {{"-j", "abc", "-o", "a.png", "scene.quorin"}, "quorin: bad thread count `abc' (expected 1 to 256)"},
        {{"-j", "257", "scene.quorin"}, "quorin: bad thread count `257' (expected 1 to 256)"},
        {{"--threads=2x", "scene.quorin"}, "quorin: bad thread count `2x' (expected 1 to 256)"},
        {{"-j", "", "scene.quorin"}, "quorin: bad thread count `' (expected 1 to 256)"},
        {{"scene.quorin", "-o"}, "quorin: option `-o' needs a value"},
        {{"scene.quorin", "--output"}, "quorin: option `--output' needs a value"},
        {{"-o", "", "scene.quorin"}, "quorin: option `-o' needs a file name"},
        {{"-x", "scene.quorin"}, "quorin: unknown option `-x'"},
        {{"--frobnicate", "scene.quorin"}, "quorin: unknown option `--frobnicate'"},
        {{"-o", "a.jpg", "scene.quorin"}, "quorin: cannot write `a.jpg': the file name must end in .png or .bmp"},
        {{"-o", "png", "scene.quorin"}, "quorin: cannot write `png': the file name must end in .png or .bmp"},
        {{"-o", "dir/.png", "scene.quorin"}, "quorin: cannot write `dir/.png': the file name must end in .png or .bmp"},
    };
    for (const Case& c : cases) {
        std::string shown;
        // Brackets keep an empty argument visible in a failure message, as in " [-j] []
        // [scene.quorin]".
        for (const std::string& a : c.args) shown += " [" + a + "]";
        CommandResult r = run(c.args);
        // Status 2 stands for bad options; the tests below expect 3 for an output that cannot be
        // written and 255 for a scene that cannot be read.
        EXPECT_EQ(r.status, 2) << shown;
        EXPECT_EQ(r.out, "") << shown << ": nothing rendered";
        // The message must come first and the usage directly after it; the text after the usage
        // line is left open.
        EXPECT_EQ(r.err.rfind(c.message + "\nUsage: quorin [options] [scene-file]\n", 0), 0u)
            << shown << "\n" << r.err;
        // Comparing the full listing catches any file left behind, whatever its name, and not just
        // the requested output.
        EXPECT_EQ(filesIn(work.path), std::vector<std::string>{"scene.quorin"}) << shown;
    }
    // Some cases have no -o, so a program that overlooked the bad option there would go on to the
    // window instead of a file.
    EXPECT_FALSE(windowExists());
}

TEST_F(HeadlessTest, UnwritableOutputIsReportedAndLeavesNoFile) {
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    // A regular file used as a directory in "plain/out.bmp" makes the system report "Not a
    // directory".
    writeFile(work.file("plain"), "x");
    ASSERT_EQ(mkdir(work.file("taken.png").c_str(), 0755), 0);
    struct Case {
        std::string output;
        std::string reason;
        bool rendered;  // found out only when the file is put in place
    } cases[] = {
        {"missing/out.png", "No such file or directory", false},
        {"plain/out.bmp", "Not a directory", false},
        {"taken.png", "Is a directory", false},  // a directory of that name
    };
    for (const Case& c : cases) {
        CommandResult r = run({"-o", c.output, "scene.quorin"});
        EXPECT_EQ(r.status, 3) << c.output;
        EXPECT_EQ(r.err, "Cannot write `" + c.output + "': " + c.reason + "\n") << c.output;
        EXPECT_EQ(isRendertime(r.out), c.rendered) << c.output << ": " << r.out;
        // The listing must be the same after each case, so a temporary file left beside the output
        // would show up here.
        EXPECT_EQ(filesIn(work.path), (std::vector<std::string>{"plain", "scene.quorin", "taken.png"})) << c.output;
        // Looks inside the directory too: a picture moved into it instead of over it would not
        // appear in the listing above.
        EXPECT_EQ(filesIn(work.file("taken.png")).size(), 0u);
    }
    EXPECT_EQ(readFile(work.file("plain")), "x");
}

// -o writes where a symbolic link leads and keeps the link; a file already
// there keeps its permissions; a link to a directory is refused before
// anything is rendered.
TEST_F(HeadlessTest, OutputFollowsLinksAndKeepsPermissions) {
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    render({}, "reference.png");
    if (HasFatalFailure()) return;
    const std::string picture = readFile(work.file("reference.png"));
    ASSERT_EQ(mkdir(work.file("real").c_str(), 0755), 0);
    writeFile(work.file("real/kept.png"), "old");
    // 0640 differs from the 0644 a new file gets under the umask set below, so a file that was
    // replaced without its permissions being carried over is noticed.
    ASSERT_EQ(chmod(work.file("real/kept.png").c_str(), 0640), 0);
    // A relative target is resolved from the directory of the link, not from the test's current
    // directory, so this leads to real/kept.png in the work directory.
    ASSERT_EQ(symlink("real/kept.png", work.file("link.png").c_str()), 0);
    ASSERT_EQ(symlink("link.png", work.file("chain.png").c_str()), 0);
    ASSERT_EQ(symlink("real/new.png", work.file("dangling.png").c_str()), 0);
    ASSERT_EQ(symlink("real", work.file("dir.png").c_str()), 0);
    struct Case {
        const char* output;
        const char* written;  // where the picture must arrive
        mode_t mode;
    } cases[] = {
        {"link.png", "real/kept.png", 0640},
        {"chain.png", "real/kept.png", 0640},   // a link to a link
        {"dangling.png", "real/new.png", 0644},  // the file it names is created
    };
    // The program inherits the umask. Fixing it at 022 makes the mode of a newly created file
    // predictable: 0666 without the bits of 022 is 0644.
    mode_t old = umask(022);
    for (const Case& c : cases) {
        // Puts old content back first, since link.png and chain.png lead to the same file: the
        // picture from one case must not satisfy the comparison of the next.
        writeFile(work.file(c.written), "old");
        if (c.mode == 0640) chmod(work.file(c.written).c_str(), 0640);
        // Removes the file just written, so that dangling.png again points to nothing and the
        // program has to create the target.
        if (c.mode == 0644) unlink(work.file(c.written).c_str());
        render({}, c.output);
        struct stat st;
        // lstat describes the link itself where stat would follow it. Had the program renamed its
        // picture over the link, a regular file would be found here.
        ASSERT_EQ(lstat(work.file(c.output).c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << c.output << ": the link stays";
        ASSERT_EQ(stat(work.file(c.written).c_str(), &st), 0) << c.output;
        // The mask drops the file type and keeps the permission bits: 0100640 becomes 0640.
        EXPECT_EQ(st.st_mode & 07777, c.mode) << c.output;
        EXPECT_TRUE(readFile(work.file(c.written)) == picture) << c.output;
    }
    umask(old);

    CommandResult r = run({"-o", "dir.png", "scene.quorin"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Cannot write `dir.png': Is a directory\n");
    EXPECT_EQ(r.out, "") << "refused before rendering";
}

TEST_F(HeadlessTest, AReadOnlyOutputIsRefusedBeforeRendering) {
    // The superuser may write any file: the refusal binds other users only.
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    writeFile(work.file("readonly.png"), "keep me");
    // No one has write permission, the owner included. Renaming a new file over this one would
    // still succeed, because that needs write permission on the directory only, so the refusal
    // must come from a check of the file itself.
    ASSERT_EQ(chmod(work.file("readonly.png").c_str(), 0444), 0);
    CommandResult r = run({"-o", "readonly.png", "scene.quorin"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "Cannot write `readonly.png': Permission denied\n");
    EXPECT_EQ(r.out, "") << "refused before rendering";
    EXPECT_EQ(readFile(work.file("readonly.png")), "keep me");
}

TEST_F(HeadlessTest, SceneThatDoesNotParseWritesNothing) {
    CommandResult r = run({"-o", "out.png", "missing.quorin"});
    // Only the low eight bits of an exit code reach the parent, so 255 is also how -1 appears.
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.out, "Scene parsing failed, bailing out!\n");
    EXPECT_EQ(r.err, "Cannot open scene file `missing.quorin'!\n");
    EXPECT_TRUE(filesIn(work.path).empty());
}

TEST_F(HeadlessTest, ProgressLineOnlyOnATerminal) {
    // Under `script` standard error is a terminal: the line shows the share
    // done and the times, and is erased at the end.
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    // script passes the command to a shell; the single quotes keep a program path with spaces in
    // one piece.
    std::string command = std::string("'") + QUORIN_BINARY + "' -o tty.png scene.quorin";
    // -e hands on the program's exit status, without which the check below would say nothing about
    // the render; -q leaves out script's own messages. The terminal carries both output streams,
    // so the progress line arrives in r.out and not in r.err.
    CommandResult r = runCommand({"env", "-C", work.path, "script", "-qefc", command, "/dev/null"}, 240);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::smatch m;
    // A carriage return and the erase-to-end-of-line sequence precede each update. The remaining
    // time may be a number or a question mark: "42% done, 1.3 s elapsed, ? left" fits as well.
    std::regex progress("\r\033\\[K *[0-9]+% done, [0-9.]+ s elapsed, ([0-9.]+ s|\\?) left");
    EXPECT_TRUE(std::regex_search(r.out, m, progress)) << r.out;
    // Erased before the render time is printed.
    EXPECT_NE(r.out.find("\r\033[KRendertime: "), std::string::npos) << r.out;
}

// The window's screenshot of a finished frame (three threads) equals the
// headless picture (one thread), byte for byte, with and without stereo, and
// for frames that are one region, which the window shows bucket by bucket.
TEST(WindowAndHeadless, ScreenshotEqualsTheHeadlessBmp) {
    struct Case {
        const char* name;
        std::string scene;
    } cases[] = {
        {"soft shadows, glossy, anti-aliasing", randomScene(true, "")},
        {"stereo with the preview", randomScene(true, "stereoSeparation 0.4")},
        {"stereo without anti-aliasing", std::regex_replace(randomScene(true, "stereoSeparation 0.4"),
                                                            std::regex("wantPrepass true"),
                                                            "wantPrepass true\n    wantAA false")},
        {"one region with anti-aliasing", randomScene(false, "")},
        {"one region without anti-aliasing",
         std::regex_replace(randomScene(false, ""), std::regex("wantPrepass false"), "wantPrepass false\n    wantAA false")},
    };
    for (const Case& c : cases) {
        // A new directory for each case, so the program's first screenshot is expected as
        // quorin_0000.bmp every time.
        TempDir work;
        writeFile(work.file("scene.quorin"), c.scene);
        CommandResult r =
            runCommand({"env", "-C", work.path, QUORIN_BINARY, "-j", "1", "-o", "headless.bmp", "scene.quorin"}, 240);
        ASSERT_EQ(r.status, 0) << c.name << r.err;

        // Declared after the directory and therefore destroyed before it, also when an ASSERT
        // leaves the test early.
        QuorinProcess proc;
        std::string window;
        ASSERT_TRUE(proc.start({"-j", "3", "scene.quorin"}, work.path));
        ASSERT_TRUE(proc.waitForWindow(window));
        // F12 may be sent only after the frame is reported as finished; earlier, the screenshot
        // could hold a partly rendered picture.
        ASSERT_TRUE(proc.waitForStdout("Rendertime:", 1, 240));
        ASSERT_TRUE(sendKey(window, "F12"));
        ASSERT_TRUE(proc.waitForStdout("Screenshot saved as `quorin_0000.bmp'...\n"));
        // The message alone is not relied on: the file must also be complete before it is
        // compared.
        ASSERT_TRUE(waitForCompleteBMP(work.file("quorin_0000.bmp")));
        ASSERT_TRUE(pressKey(window, "Escape"));
        int status = -1;
        ASSERT_TRUE(proc.waitForExit(status));
        EXPECT_EQ(status, 0) << proc.describe();
        // Whole files are compared, so the BMP headers must agree as well as the pixels.
        EXPECT_TRUE(readFile(work.file("quorin_0000.bmp")) == readFile(work.file("headless.bmp"))) << c.name;
    }
}

}  // namespace
