// Frames beyond the window's size and frames in parts: --size, --region,
// --print-size, --print-files and --join of the program, and
// tools/render-split.sh on this machine, over (a stand-in for) ssh and with
// failing parts.
#include <sys/stat.h>
#include <unistd.h>


#include <algorithm>
#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "harness.h"
#include "support/random_scene.h"

namespace {

using namespace e2e;

const std::string SOURCE_DIR = QUORIN_SOURCE_DIR;
const std::string SPLIT_TOOL = SOURCE_DIR + "/tools/render-split.sh";

struct Picture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;
    bool ok() const { return !rgb.empty(); }
    const unsigned char* at(int x, int y) const { return &rgb[(static_cast<size_t>(y) * width + x) * 3]; }
};

Picture readPNG(const std::string& path) {
    Picture p;
    p.rgb = decodePNG(path, p.width, p.height);
    return p;
}

// The part (x0, y0) ... (x1, y1), exclusive, of a picture.
Picture crop(const Picture& p, int x0, int y0, int x1, int y1) {
    Picture c;
    c.width = x1 - x0;
    c.height = y1 - y0;
    for (int y = y0; y < y1; y++) c.rgb.insert(c.rgb.end(), p.at(x0, y), p.at(x1, y));
    return c;
}

// Every `factor` x `factor` block of pixels averaged into one.
std::vector<double> boxDownscale(const Picture& p, int factor) {
    int w = p.width / factor, h = p.height / factor;
    std::vector<double> out(static_cast<size_t>(w) * h * 3, 0.0);
    for (int y = 0; y < h * factor; y++)
        for (int x = 0; x < w * factor; x++)
            for (int c = 0; c < 3; c++)
                out[(static_cast<size_t>(y / factor) * w + x / factor) * 3 + c] += p.at(x, y)[c];
    for (double& v : out) v /= factor * factor;
    return out;
}

std::string shown(const std::vector<std::string>& args) {
    std::string s;
    for (const std::string& a : args) s += " [" + a + "]";
    return s;
}

class BigFramesTest : public testing::Test {
  protected:
    // The program without a display, in the work directory.
    CommandResult run(const std::vector<std::string>& args, double timeout = 240) {
        std::vector<std::string> argv = {"env", "-C", work.path, "-u", "DISPLAY", QUORIN_BINARY};
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, timeout);
    }
    // Runs and expects success.
    void ok(const std::vector<std::string>& args, double timeout = 240) {
        CommandResult r = run(args, timeout);
        ASSERT_TRUE(r.started && !r.timedOut) << shown(args);
        ASSERT_EQ(r.status, 0) << shown(args) << "\n" << r.out << r.err;
    }
    // The command line is refused with status 2 and `message` first on
    // standard error; nothing is rendered or written.
    void refused(const std::vector<std::string>& args, const std::string& message, bool withUsage = true) {
        std::vector<std::string> before = filesIn(work.path);
        CommandResult r = run(args);
        EXPECT_EQ(r.status, 2) << shown(args) << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(message + "\n", 0), 0u) << shown(args) << "\n" << r.err;
        EXPECT_EQ(r.err.find("Usage: quorin") != std::string::npos, withUsage) << shown(args);
        EXPECT_EQ(r.out.find("Rendertime"), std::string::npos) << shown(args) << ": nothing rendered";
        EXPECT_EQ(filesIn(work.path), before) << shown(args);
    }
    TempDir work;
};

// --region: the picture of a region holds exactly the pixels of the same
// part of the whole frame's picture, with the edge test of the whole
// frame's buckets reaching past the region's borders.
TEST_F(BigFramesTest, ARegionHoldsThePixelsOfTheWholeFrame) {
    struct Case {
        const char* name;
        std::string scene;
    } cases[] = {
        {"anti-aliasing in buckets", randomScene(true, "")},
        {"anti-aliasing in one region", randomScene(false, "")},
        {"stereo with anti-aliasing", randomScene(true, "stereoSeparation 0.4")},
        {"depth of field", randomScene(true, "fNumber 6\n    samples 3\n    autofocus false\n    focalPlaneDist 8")},
    };
    // In a 150 x 100 frame of 64 x 64 buckets.
    const int regions[][4] = {{10, 5, 70, 70}, {64, 0, 128, 64}, {63, 63, 65, 65}, {0, 99, 150, 100}};
    for (const Case& c : cases) {
        writeFile(work.file("scene.quorin"), c.scene);
        ok({"-j", "2", "-o", "whole.png", "scene.quorin"});
        if (HasFatalFailure()) return;
        Picture whole = readPNG(work.file("whole.png"));
        ASSERT_TRUE(whole.ok());
        for (const auto& r : regions) {
            std::string region = std::to_string(r[0]) + "," + std::to_string(r[1]) + "," + std::to_string(r[2]) + "," +
                                 std::to_string(r[3]);
            ok({"-j", "3", "--region", region, "-o", "part.png", "scene.quorin"});
            if (HasFatalFailure()) return;
            Picture part = readPNG(work.file("part.png"));
            ASSERT_TRUE(part.ok()) << c.name << " " << region;
            EXPECT_EQ(part.width, r[2] - r[0]) << c.name << " " << region;
            EXPECT_EQ(part.height, r[3] - r[1]) << c.name << " " << region;
            EXPECT_TRUE(part.rgb == crop(whole, r[0], r[1], r[2], r[3]).rgb) << c.name << " " << region;
        }
    }
}

TEST_F(BigFramesTest, BadRegionsAreRefused) {
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    const std::string expected = " (expected X0,Y0,X1,Y1 with X0 < X1 and Y0 < Y1)";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        bool usage;
    } cases[] = {
        {{"--region", "abc", "-o", "a.png", "scene.quorin"}, "quorin: bad region `abc'" + expected, true},
        {{"--region", "1,2,3", "-o", "a.png", "scene.quorin"}, "quorin: bad region `1,2,3'" + expected, true},
        {{"--region", "1,2,3,4,5", "-o", "a.png", "scene.quorin"}, "quorin: bad region `1,2,3,4,5'" + expected, true},
        {{"--region", "-1,0,5,5", "-o", "a.png", "scene.quorin"}, "quorin: bad region `-1,0,5,5'" + expected, true},
        {{"--region", "5,5,5,10", "-o", "a.png", "scene.quorin"}, "quorin: bad region `5,5,5,10'" + expected, true},
        {{"--region", "0,9,10,3", "-o", "a.png", "scene.quorin"}, "quorin: bad region `0,9,10,3'" + expected, true},
        {{"--region=0,0,10,10", "scene.quorin"}, "quorin: option `--region' renders into a file; it needs `-o'", true},
        // Known to lie outside only once the scene is read: no usage then.
        {{"--region", "0,0,151,10", "-o", "a.png", "scene.quorin"},
         "quorin: region `0,0,151,10' is not inside the 150x100 frame", false},
        {{"--region", "140,90,160,101", "-o", "a.png", "scene.quorin"},
         "quorin: region `140,90,160,101' is not inside the 150x100 frame", false},
        {{"-s", "100x50", "--region", "0,0,150,10", "-o", "a.png", "scene.quorin"},
         "quorin: region `0,0,150,10' is not inside the 100x50 frame", false},
    };
    for (const Case& c : cases) refused(c.args, c.message, c.usage);
}

// --size acts as the scene's own frameWidth and frameHeight would: the camera
// keeps its field of view and takes the new aspect ratio. A render at the
// new size, scaled down, is the scene written with the smaller size.
TEST_F(BigFramesTest, SizeRendersTheSceneAtThatSize) {
    const std::string scene = readFile(SOURCE_DIR + "/data/transforms.quorin");
    ASSERT_NE(scene.find("frameWidth  480"), std::string::npos);
    struct Case {
        int width, height, factor;
    } cases[] = {{1920, 1080, 4}, {4096, 4096, 8}};
    for (const Case& c : cases) {
        const std::string size = std::to_string(c.width) + "x" + std::to_string(c.height);
        ok({"--size", size, "-o", "big.png", SOURCE_DIR + "/data/transforms.quorin"}, 600);
        if (HasFatalFailure()) return;
        const int w = c.width / c.factor, h = c.height / c.factor;
        std::string small = std::regex_replace(scene, std::regex("frameWidth  480"), "frameWidth " + std::to_string(w));
        small = std::regex_replace(small, std::regex("frameHeight 360"), "frameHeight " + std::to_string(h));
        writeFile(work.file("small.quorin"), small);
        ok({"-o", "small.png", "small.quorin"});
        if (HasFatalFailure()) return;

        Picture big = readPNG(work.file("big.png")), reference = readPNG(work.file("small.png"));
        ASSERT_TRUE(big.ok() && reference.ok());
        EXPECT_EQ(big.width, c.width);
        EXPECT_EQ(big.height, c.height);
        ASSERT_EQ(reference.width, w);
        std::vector<double> scaled = boxDownscale(big, c.factor);
        ASSERT_EQ(scaled.size(), reference.rgb.size());
        double sum = 0;
        long far = 0;  // channels more than a quarter of the range apart
        for (size_t i = 0; i < scaled.size(); i++) {
            double d = std::fabs(scaled[i] - reference.rgb[i]);
            sum += d;
            if (d > 64) far++;
        }
        const double mean = sum / scaled.size();
        // Only edges differ (the big picture resolves them finer); a changed
        // view or aspect ratio moves every edge and the whole floor.
        EXPECT_LT(mean, 1.5) << size;
        EXPECT_LT(far, static_cast<long>(scaled.size() / 1000)) << size;
    }
    // And exactly the scene's own size: the same pixels as the scene written
    // with that size.
    ok({"-s", "300x200", "-o", "sized.png", SOURCE_DIR + "/data/transforms.quorin"});
    std::string own = std::regex_replace(scene, std::regex("frameWidth  480"), "frameWidth 300");
    writeFile(work.file("own.quorin"), std::regex_replace(own, std::regex("frameHeight 360"), "frameHeight 200"));
    ok({"-o", "own.png", "own.quorin"});
    EXPECT_TRUE(readPNG(work.file("sized.png")).rgb == readPNG(work.file("own.png")).rgb);
}

TEST_F(BigFramesTest, BadSizesAreRefused) {
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    const std::string expected = " (expected WIDTHxHEIGHT, each 1 to 16384)";
    for (const char* size : {"0x10", "10x0", "20000x10", "10x16385", "abc", "10x", "x10", "10x10x", "10 x10", "+10x10",
                             "-10x10", "10X10", ""})
        refused({"-s", size, "-o", "a.png", "scene.quorin"}, std::string("quorin: bad frame size `") + size + "'" +
                                                                 expected);
    refused({"--size=20000x10", "-o", "a.png", "scene.quorin"}, "quorin: bad frame size `20000x10'" + expected);
    refused({"-s", "100x100", "scene.quorin"}, "quorin: option `--size' renders into a file; it needs `-o'");
}

// The window holds at most 1024 x 1024 pixels and keeps its message; a file
// takes frames up to 16384 pixels each way.
TEST_F(BigFramesTest, SceneFramesLargerThanTheWindowRenderIntoAFile) {
    std::string scene = std::regex_replace(randomScene(true, ""), std::regex("frameWidth  150"), "frameWidth 2000");
    scene = std::regex_replace(scene, std::regex("frameHeight 100"), "frameHeight 9");
    writeFile(work.file("wide.quorin"), scene);
    ok({"-o", "wide.png", "wide.quorin"});
    Picture wide = readPNG(work.file("wide.png"));
    EXPECT_EQ(wide.width, 2000);
    EXPECT_EQ(wide.height, 9);

    CommandResult window = run({"wide.quorin"});
    EXPECT_EQ(window.status, 255);
    EXPECT_EQ(window.err, "wide.quorin: Error: frameWidth must be between 1 and 1024, got 2000\n");
    EXPECT_EQ(window.out, "Scene parsing failed, bailing out!\n");

    writeFile(work.file("huge.quorin"),
              std::regex_replace(randomScene(true, ""), std::regex("frameHeight 100"), "frameHeight 16385"));
    CommandResult huge = run({"-o", "huge.png", "huge.quorin"});
    EXPECT_EQ(huge.status, 255);
    EXPECT_EQ(huge.err, "huge.quorin: Error: frameHeight must be between 1 and 16384, got 16385\n");
    // --size replaces the scene's size, but the scene itself must be valid.
    CommandResult sized = run({"-s", "100x100", "-o", "huge.png", "huge.quorin"});
    EXPECT_EQ(sized.status, 255);
    EXPECT_FALSE(access(work.file("huge.png").c_str(), F_OK) == 0);
}

TEST_F(BigFramesTest, PrintSizeAndFiles) {
    CommandResult size = run({"--print-size", SOURCE_DIR + "/data/meshes.quorin"});
    EXPECT_EQ(size.status, 0);
    EXPECT_EQ(size.out, "640x480\n") << "only the size, not what loading the scene prints";
    size = run({"--size", "1920x1080", "--print-size", SOURCE_DIR + "/data/meshes.quorin"});
    EXPECT_EQ(size.out, "1920x1080\n");

    // Every file once, the scene first; a missing one is left out.
    writeFile(work.file("tex.bmp"), "");  // named twice; unreadable, so warned about
    writeFile(work.file("scene.quorin"), "Camera {\n}\nBitmapTexture a {\n    file tex.bmp\n}\n"
                                         "BitmapTexture b {\n    file \"tex.bmp\"\n}\n"
                                         "BitmapTexture c {\n    file missing.bmp\n}\n");
    CommandResult files = run({"--print-files", "scene.quorin"});
    EXPECT_EQ(files.status, 0) << files.err;
    EXPECT_EQ(files.out, "scene.quorin\ntex.bmp\n") << files.err;

    refused({"--print-size", "-o", "a.png", "scene.quorin"}, "quorin: option `--print-size' cannot go with `-o'");
    refused({"--print-files", "--region", "0,0,1,1", "scene.quorin"},
            "quorin: option `--print-files' cannot go with `--region'");
}

TEST_F(BigFramesTest, JoinStacksPartsAndRefusesWhatDoesNotFit) {
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    ok({"-o", "whole.png", "scene.quorin"});
    ok({"--region", "0,0,150,37", "-o", "top.png", "scene.quorin"});
    ok({"--region", "0,37,150,100", "-o", "bottom.bmp", "scene.quorin"});
    ok({"--region", "0,0,149,37", "-o", "narrow.png", "scene.quorin"});
    if (HasFatalFailure()) return;
    // PNG and BMP parts: the same picture, byte for byte, as the rows go
    // through the same writer.
    ok({"--join", "joined.png", "top.png", "bottom.bmp"});
    EXPECT_TRUE(readFile(work.file("joined.png")) == readFile(work.file("whole.png")));

    writeFile(work.file("text.png"), "not a picture");
    const std::string bmp = readFile(work.file("bottom.bmp"));
    writeFile(work.file("short.bmp"), bmp.substr(0, bmp.size() - 1));
    std::string rle = bmp;
    rle[30] = 1;  // run-length encoded
    writeFile(work.file("rle.bmp"), rle);
    struct Case {
        std::vector<std::string> parts;
        std::string reason;
    } cases[] = {
        {{"top.png", "narrow.png"}, "`narrow.png' is 149 pixels wide, `top.png' 150"},
        {{"top.png", "gone.png"}, "cannot read `gone.png': No such file or directory"},
        {{"text.png", "top.png"}, "cannot read `text.png': not a PNG or BMP image"},
        {{"top.png", "short.bmp"}, "cannot read `short.bmp': shorter than its pixels"},
        {{"rle.bmp"}, "cannot read `rle.bmp': only uncompressed 24-bit BMP files can be joined"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--join", "out.png"};
        args.insert(args.end(), c.parts.begin(), c.parts.end());
        CommandResult r = run(args);
        EXPECT_EQ(r.status, 3) << shown(args);
        EXPECT_EQ(r.err, "Cannot write `out.png': " + c.reason + "\n") << shown(args);
        EXPECT_NE(access(work.file("out.png").c_str(), F_OK), 0) << shown(args);
    }
    refused({"--join", "out.png"}, "quorin: option `--join' needs the part images to join");
    refused({"--join", "out.bmp", "top.png"}, "quorin: cannot write `out.bmp': --join writes .png files only");
    refused({"--join", "out.png", "-o", "x.png", "top.png"}, "quorin: option `--join' cannot go with `-o'");
    EXPECT_EQ(filesIn(work.path), (std::vector<std::string>{"bottom.bmp", "joined.png", "narrow.png", "rle.bmp",
                                                            "scene.quorin", "short.bmp", "text.png", "top.png",
                                                            "whole.png"}));
}

// tools/render-split.sh needs GNU parallel (installed by `make test`).
class RenderSplitTest : public BigFramesTest {
  protected:
    void SetUp() override {
        CommandResult which = runCommand({"sh", "-c", "command -v parallel"});
        ASSERT_EQ(which.status, 0) << "GNU parallel is needed: apt-get install parallel (make test installs it)";
    }
    // The tool in the work directory; `env` entries come first.
    CommandResult split(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
        std::vector<std::string> argv = {"env", "-C", work.path, std::string("QUORIN=") + QUORIN_BINARY};
        argv.insert(argv.end(), env.begin(), env.end());
        argv.push_back(SPLIT_TOOL);
        argv.insert(argv.end(), args.begin(), args.end());
        return runCommand(argv, 600);
    }
};

TEST_F(RenderSplitTest, PartsJoinIntoTheWholeFrame) {
    writeFile(work.file("scene.quorin"), randomScene(false, ""));
    ok({"-s", "203x131", "-o", "whole.png", "scene.quorin"});
    if (HasFatalFailure()) return;
    for (const char* parts : {"4", "7"}) {
        const std::string out = std::string("split") + parts + ".png";
        CommandResult r = split({"-p", parts, "-o", out, "scene.quorin", "--", "-s", "203x131", "-j", "2"});
        ASSERT_EQ(r.status, 0) << parts << " parts\n" << r.out << r.err;
        Picture joined = readPNG(work.file(out)), whole = readPNG(work.file("whole.png"));
        ASSERT_TRUE(joined.ok());
        EXPECT_EQ(joined.width, 203);
        EXPECT_EQ(joined.height, 131);
        EXPECT_TRUE(joined.rgb == whole.rgb) << parts << " parts";
    }
    EXPECT_EQ(filesIn(work.path), (std::vector<std::string>{"scene.quorin", "split4.png", "split7.png", "whole.png"}))
        << "nothing of the parts is left";
}

// The other machines are played by a stand-in for ssh that runs the command
// here, in a folder of its own as the login folder: the scene and its
// texture must be sent there and the parts brought back. Like a login, it
// sets HOME and SHELL (GNU parallel runs the command with the remote SHELL;
// a test run may have none).
TEST_F(RenderSplitTest, OtherMachinesGetTheSceneAndItsFiles) {
    CommandResult rsync = runCommand({"sh", "-c", "command -v rsync"});
    ASSERT_EQ(rsync.status, 0) << "rsync is needed: apt-get install rsync (make test installs it)";
    TempDir remote;
    auto standIn = [&](const std::string& shell) {
        writeFile(work.file("ssh"), "#!/bin/bash\n"
                                    "while [ $# -gt 0 ]; do\n"
                                    "  case $1 in -o|-l|-p) shift 2 ;; -*) shift ;; *) break ;; esac\n"
                                    "done\n"
                                    "shift\n"
                                    "[ \"${1:-}\" = -- ] && shift\n"
                                    "cd '" + remote.path + "' || exit 255\n"
                                    "export HOME='" + remote.path + "'\n" +
                                    shell + "\n"
                                    "exec bash -c \"$*\"\n");
        ASSERT_EQ(chmod(work.file("ssh").c_str(), 0755), 0);
    };
    standIn("export SHELL=/bin/bash");
    writeFile(work.file("logins"), work.file("ssh") + " elsewhere\n");
    ASSERT_EQ(mkdir(work.file("scenes").c_str(), 0755), 0);
    // A texture beside the scene: a part rendered without it would differ.
    std::string scene = randomScene(true, "");
    scene = std::regex_replace(scene, std::regex("Flat floorShader \\{\n    texture tiles\n\\}"),
                               "BitmapTexture wood {\n    file wood.bmp\n}\nFlat floorShader {\n    texture wood\n}");
    writeFile(work.file("scenes/scene.quorin"), scene);
    writeFile(work.file("scenes/wood.bmp"), readFile(SOURCE_DIR + "/data/wood.bmp"));
    ok({"--strict", "-o", "whole.png", "scenes/scene.quorin"});
    if (HasFatalFailure()) return;
    CommandResult r = split({"-p", "3", "-S", "logins", "-o", "split.png", "scenes/scene.quorin", "--", "--strict"},
                            {std::string("REMOTE_QUORIN=") + QUORIN_BINARY});
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_TRUE(readPNG(work.file("split.png")).rgb == readPNG(work.file("whole.png")).rgb);
    EXPECT_EQ(filesIn(remote.path), std::vector<std::string>{}) << "what was sent is removed";

    // A login without a SHELL: GNU parallel cannot start the command there
    // yet counts the part done. The missing bands are named, nothing joined.
    standIn("unset SHELL");
    r = split({"-p", "2", "-S", "logins", "-o", "broken.png", "scenes/scene.quorin", "--", "--strict"},
              {std::string("REMOTE_QUORIN=") + QUORIN_BINARY});
    EXPECT_EQ(r.status, 1) << r.err;
    for (const char* band : {"band 0 ", "band 1 "}) {
        EXPECT_NE(r.err.find(std::string("render-split.sh: ") + band +
                             "was reported done but its picture did not come back\n"),
                  std::string::npos)
            << r.err;
    }
    EXPECT_NE(access(work.file("broken.png").c_str(), F_OK), 0);
}

// A part that fails is tried again once; one that fails twice is reported
// with its command and no picture is left under the output name.
TEST_F(RenderSplitTest, AFailedPartIsRetriedOnceThenReported) {
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    ok({"-o", "whole.png", "scene.quorin"});
    if (HasFatalFailure()) return;
    // Fails the part starting at row 50 the first `FAILS` times it runs.
    writeFile(work.file("flaky"), std::string("#!/bin/bash\n"
                                              "for a in \"$@\"; do\n"
                                              "  if [ \"$a\" = 0,50,150,100 ]; then\n"
                                              "    n=$(cat \"$COUNT\" 2>/dev/null || echo 0)\n"
                                              "    echo $((n + 1)) > \"$COUNT\"\n"
                                              "    [ $n -lt $FAILS ] && { echo 'flaky: failing' >&2; exit 7; }\n"
                                              "  fi\n"
                                              "done\n"
                                              "exec '") + QUORIN_BINARY + "' \"$@\"\n");
    ASSERT_EQ(chmod(work.file("flaky").c_str(), 0755), 0);
    auto env = [&](const char* fails, const char* count) {
        return std::vector<std::string>{"QUORIN=" + work.file("flaky"), std::string("FAILS=") + fails,
                                        "COUNT=" + work.file(count)};
    };

    CommandResult once = split({"-p", "2", "-o", "out.png", "scene.quorin"}, env("1", "count1"));
    EXPECT_EQ(once.status, 0) << once.err;
    EXPECT_EQ(readFile(work.file("count1")), "2\n") << "failed once, then rendered";
    EXPECT_TRUE(readPNG(work.file("out.png")).rgb == readPNG(work.file("whole.png")).rgb);

    writeFile(work.file("out.png"), "the old picture");
    CommandResult twice = split({"-p", "2", "-o", "out.png", "scene.quorin"}, env("2", "count2"));
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(readFile(work.file("count2")), "2\n") << "tried twice, not more";
    EXPECT_NE(twice.err.find("flaky: failing"), std::string::npos) << twice.err;
    EXPECT_TRUE(std::regex_search(twice.err,
                                  std::regex("render-split.sh: band 1 failed on this machine \\(exit 7, signal 0\\) "
                                             "after a retry: .*flaky.* --region '?0,50,150,100'? -o .*part-1.bmp "
                                             "scene.quorin")))
        << twice.err;
    EXPECT_EQ(readFile(work.file("out.png")), "the old picture");
    EXPECT_EQ(filesIn(work.path),
              (std::vector<std::string>{"count1", "count2", "flaky", "out.png", "scene.quorin", "whole.png"}));
}

TEST_F(RenderSplitTest, BadCommandLinesAreRefused) {
    writeFile(work.file("scene.quorin"), randomScene(true, ""));
    ASSERT_EQ(mkdir(work.file("taken.png").c_str(), 0755), 0);
    struct Case {
        std::vector<std::string> args;
        std::string message;
        int status;
    } cases[] = {
        {{"-o", "a.png", "scene.quorin"}, "render-split.sh: the number of parts (-p) is missing", 2},
        {{"-p", "0", "-o", "a.png", "scene.quorin"}, "render-split.sh: bad number of parts `0'", 2},
        {{"-p", "2", "-o", "a.bmp", "scene.quorin"},
         "render-split.sh: cannot write `a.bmp': the file name must end in .png", 2},
        {{"-p", "101", "-o", "a.png", "scene.quorin"},
         "render-split.sh: cannot split a frame 100 pixels high into 101 parts", 2},
        {{"-p", "2", "-o", "a.png", "scene.quorin", "--", "--region", "0,0,1,1"},
         "render-split.sh: the option `--region' cannot be given for the parts", 2},
        {{"-p", "2", "-o", "a.png", "scene.quorin", "--", "-s", "0x1"}, "quorin: bad frame size `0x1'", 2},
        {{"-p", "2", "-o", "a.png", "missing.quorin"}, "Cannot open scene file `missing.quorin'!", 255},
        {{"-p", "2", "-o", "missing/a.png", "scene.quorin"}, "Cannot write `missing/a.png'", 3},
        {{"-p", "2", "-o", "taken.png", "scene.quorin"}, "Cannot write `taken.png': Is a directory", 3},
    };
    for (const Case& c : cases) {
        CommandResult r = split(c.args);
        EXPECT_EQ(r.status, c.status) << shown(c.args) << "\n" << r.err;
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << shown(c.args) << "\n" << r.err;
        EXPECT_EQ(filesIn(work.path), (std::vector<std::string>{"scene.quorin", "taken.png"})) << shown(c.args);
    }
    EXPECT_EQ(filesIn(work.file("taken.png")), std::vector<std::string>{});
}

}  // namespace
