// Scene files an attacker might write: non-finite numbers, absurd counts,
// degenerate cameras and transforms, files that are not regular files,
// overlong comments, byte-order marks, deep or costly layered shaders, CSG
// elements sharing their operands, many names, and images named several
// times. Each fault has its smallest input in tests/scene/fixtures.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/heightfield.h"
#include "geometry/mesh.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "io/bitmap.h"
#include "catalog/element_classes.h"
#include "render/camera.h"
#include "scene/scene.h"
#include "scene/scene_parser.h"
#include "shading/environments.h"
#include "shading/layered.h"
#include "shading/shaders.h"
#include "shading/textures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const std::string FIXTURES = std::string(QUORIN_SOURCE_DIR) + "/tests/scene/fixtures/";
const std::string CAM = "Camera {\n}\n";

// Replaces '@' with the scene file and '$' with its folder (separator
// included).
std::string expand(const std::string& pattern, const std::string& file) {
    std::string dir = file.substr(0, file.rfind('/') + 1);
    std::string out;
    for (char c : pattern) {
        if (c == '@')
            out += file;
        else if (c == '$')
            out += dir;
        else
            out += c;
    }
    return out;
}

struct ParseResult {
    bool ok;
    std::string out, err;
};

ParseResult parseFile(Scene& sc, const std::string& file) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = loadScene(sc, file.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    std::string out = testing::internal::GetCapturedStdout();
    return {ok, out, err};
}

// ---------------------------------------------------------------------------
// The fixtures: result, messages on standard error and standard output.

TEST(HostileScene, Fixtures) {
    const std::string nan = "@:2: Error: Not a finite number: nan\n";
    const std::string inf = "@:2: Error: Not a finite number: inf\n";
    struct Case {
        const char* fixture;
        bool ok;
        std::string err;
        std::string out;
    } cases[] = {
        // Non-finite numbers are refused where they are read.
        {"checker_size_nan.quorin", false, nan, ""},
        {"camera_pitch_nan.quorin", false, nan, ""},
        {"camera_fov_nan.quorin", false, nan, ""},
        {"camera_yaw_inf.quorin", false, inf, ""},
        {"number_beyond_double.quorin", false, "@:2: Error: Not a finite number: 1e999\n", ""},
        {"color_beyond_float.quorin", false, "@:2: Error: Not a finite number: 1e39\n", ""},
        {"node_scale_inf.quorin", false, "Syntax error on line 8: Not a finite number: inf\n", ""},
        {"glossiness_nan.quorin", false, "Syntax error on line 2: Not a finite number: nan\n", ""},
        // A denormal size is finite; its lookups are defined (see the texture tests).
        {"checker_size_denormal.quorin", true, "", ""},
        {"checker_size_zero.quorin", false, "@:1: Error: Checker `c' has size 0\n", ""},
        // Degenerate cameras and transforms.
        {"camera_fnumber_zero.quorin", false, "@:1: Error: Camera `' has fNumber 0; it must be positive\n", ""},
        {"camera_fnumber_negative.quorin", false, "@:1: Error: Camera `' has fNumber -2; it must be positive\n", ""},
        {"camera_dof_without_focus.quorin", false,
         "@:1: Error: Camera `' has depth of field with autofocus off but no positive focalPlaneDist\n", ""},
        {"node_scale_zero.quorin", false, "@:5: Error: node `n' has a singular transform (a scale of 0)\n", ""},
        {"node_scale_tiny.quorin", true, "", ""},
        // Sample counts.
        {"camera_samples_huge.quorin", false,
         "@:1: Error: Camera `': samples must be at most 10000, got 2147483647\n", ""},
        {"sphere_light_samples_huge.quorin", false,
         "@:1: Error: SphereLight `l': samples must be at most 10000, got 2147483647\n", ""},
        {"rect_light_samples_huge.quorin", false,
         "@:1: Error: RectLight `l': xSubd x ySubd must be at most 10000, got 10100\n", ""},
        {"rect_light_subd_huge.quorin", false, "Syntax error on line 2: xSubd must be at most 10000\n", ""},
        {"glossiness_samples_huge.quorin", false, "@: Error: GLOSSINESS_SAMPLES must be at most 10000, got 10001\n",
         ""},
        // Every bounce recurses through every level of layering.
        {"layering_deep_with_many_bounces.quorin", false,
         "@: Error: Layered shaders nested 11 deep with 2000 bounces (maxReflectionLevel + maxRefractionLevel) could "
         "overflow the stack; at most 10 levels for these limits\n",
         ""},
        {"layer_of_itself.quorin", false, "Syntax error on line 2: Layered shader cannot contain itself: lay\n", ""},
        // Thirty levels of unions, each using the one below as both operands:
        // 2^30 operand evaluations per ray. Level 13 is the first beyond the
        // limit.
        {"csg_shared_operands.quorin", false,
         "@:52: Error: CSG element `d13' is too costly (more than 4096 operand evaluations per ray)\n", ""},
        // Text-level faults.
        {"byte_order_mark.quorin", true, "", ""},
        {"long_comment.quorin", true, "", ""},
        {"long_comment_after_content.quorin", true, "", ""},
        // An image that fails to load is reported by the loader and by the parser.
        {"empty_image.quorin", true, "@:2: Warning: the image `$empty.bmp' could not be loaded\n",
         "loadImage: `$empty.bmp' is not an image in a format Quorin reads (BMP, PNG, JPEG, TGA, HDR).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fixture);
        std::string file = FIXTURES + c.fixture;
        ASSERT_TRUE(fs::is_regular_file(file));
        Scene sc;
        ParseResult r = parseFile(sc, file);
        EXPECT_EQ(r.ok, c.ok);
        EXPECT_EQ(r.err, expand(c.err, file));
        EXPECT_EQ(r.out, expand(c.out, file));
    }
}

// The settings a long comment hides stay hidden; content before the comment
// on the same line still counts.
TEST(HostileScene, LongCommentsDoNotLeakIntoContent) {
    Scene sc;
    ASSERT_TRUE(parseFile(sc, FIXTURES + "long_comment.quorin").ok);
    EXPECT_EQ(sc.settings.frameWidth, 640);
    Scene after;
    ASSERT_TRUE(parseFile(after, FIXTURES + "long_comment_after_content.quorin").ok);
    EXPECT_EQ(after.settings.frameWidth, 320);

    // Line numbers still count every piece read, and a line break right
    // after a piece ends the comment.
    TempDir dir;
    std::string text = "#" + std::string(3000, 'x') + "\n}\n";
    std::string file = dir.write("scene.txt", text);
    Scene pieces;
    ParseResult r = parseFile(pieces, file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Excess `}' on line 4\n");
    // A long line that is not a comment is still read in pieces.
    file = dir.write("scene.txt", "GlobalSettings {\ndbg true" + std::string(1015, ' ') + "foo 1\n}\n" + CAM);
    Scene content;
    r = parseFile(content, file);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.err, file + ":3: Warning: the property `foo' isn't recognized!\n");
}

// Only a byte-order mark at the very start is skipped.
TEST(HostileScene, ByteOrderMarkOnlyAtTheStart) {
    TempDir dir;
    std::string file = dir.write("scene.txt", CAM + "\xEF\xBB\xBF" "Camera {\n}\n");
    Scene sc;
    ParseResult r = parseFile(sc, file);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.err, "Unknown object class `\xEF\xBB\xBF" "Camera' on line 3\n");
}

// A node scaled down to 1e-5 is inverted like any other: a ray half a unit
// away misses it, one through its centre hits it.
TEST(HostileScene, TinyScaleIsNotSingular) {
    Scene sc;
    ASSERT_TRUE(parseFile(sc, FIXTURES + "node_scale_tiny.quorin").ok);
    Node& node = *sc.nodes.at(0);
    node.beginFrame();
    EXPECT_EQ(node.intersect(Ray(Vector(0.5, 0, -10), Vector(0, 0, 1)), nullptr), MISS_DIST);
    EXPECT_NEAR(node.intersect(Ray(Vector(0, 0, -10), Vector(0, 0, 1)), nullptr), 10, 1e-4);
}

// ---------------------------------------------------------------------------
// Files that are not regular files are refused before anything is read.

TEST(HostileScene, SceneMustBeARegularFile) {
    TempDir dir;
    std::string fifo = dir.path + "/pipe.quorin";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.path, std::string("/dev/zero")}) {
        SCOPED_TRACE(path);
        Scene sc;
        ParseResult r = parseFile(sc, path);
        EXPECT_FALSE(r.ok);
        EXPECT_EQ(r.err, "Cannot open scene file `" + path + "': not a regular file!\n");
    }
}

TEST(HostileScene, NamedFilesMustBeRegularFiles) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir.path + "/pipe.bmp").c_str(), 0600), 0);
    fs::create_directory(dir.path + "/folder.bmp");
    struct {
        const char* element;
        const char* property;
        const char* warning;
        bool toStdout;
        bool refusesProperty = false;  // the element reports the property as not taken
    } users[] = {
        {"BitmapTexture", "file", "Warning: cannot load image file `%s'\n", false},
        {"CubemapEnvironment", "posx", "Warning: cannot find texture file `%s'\n", true},
        {"SphericalEnvironment", "texture", "Warning: cannot find texture file `%s\n", true},
        {"Mesh", "file", "Warning: Cannot find mesh file `%s'\n", true},
        {"Mesh", "bump", "Warning: cannot load bump map `%s'\n", true},
        {"Heightfield", "file", "Warning: cannot get heightmap bitmap (%s)!\n", true, true},
    };
    for (const auto& u : users) {
        for (const char* name : {"pipe.bmp", "folder.bmp"}) {
            SCOPED_TRACE(std::string(u.element) + " " + name);
            std::string file = dir.write("scene.txt", std::string(u.element) + " e {\n" + u.property + " " + name +
                                                          "\n}\n" + CAM);
            Scene sc;
            ParseResult r = parseFile(sc, file);
            EXPECT_TRUE(r.ok);
            char warning[256];
            snprintf(warning, sizeof(warning), u.warning, name);
            std::string notRegular = file + ":2: Warning: `" + dir.path + "/" + name + "' is not a regular file\n";
            std::string refused = u.refusesProperty ? file + ":2: Warning: the property `" + u.property +
                                                          "' isn't recognized!\n"
                                                    : "";
            EXPECT_EQ(r.err, notRegular + (u.toStdout ? "" : warning) + refused);
            EXPECT_EQ(r.out, u.toStdout ? warning : "");
        }
    }
}

// The mesh and heightfield readers refuse such files themselves too, without
// blocking, when called with a name that was never resolved by the parser.
TEST(HostileScene, MeshAndHeightfieldReadersRefuseNonRegularFiles) {
    TempDir dir;
    const std::string fifo = dir.path + "/pipe.obj";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {fifo, dir.path}) {
        SCOPED_TRACE(path);
        Mesh mesh;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(mesh.loadFromFile(path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: cannot read mesh file `" + path + "'\n");
        EXPECT_TRUE(mesh.triangles.empty());

        Heightfield field;
        testing::internal::CaptureStdout();
        EXPECT_FALSE(field.load(path.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "loadImage: `" + path +
                                                              "' is not a regular file.\nWarning: cannot load "
                                                              "heightfield bitmap (" +
                                                              path + ")!\n");
        EXPECT_FALSE(field.hasGrid());
    }
}

// ---------------------------------------------------------------------------
// Images are loaded once per scene and shared by everything that names them.

// Bump maps and height images go through the same cache as textures: a file
// named by all of them is read, and its failure reported by the loader, once.
TEST(HostileScene, BumpMapsAndHeightImagesShareTheSceneImages) {
    TempDir dir;
    dir.write("broken.bmp", "not an image");
    dir.write("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    std::string file = dir.write("scene.txt",
                                 "BitmapTexture t {\nfile broken.bmp\n}\n"
                                 "Mesh m {\nfile tri.obj\nbump broken.bmp\n}\n"
                                 "Heightfield h {\nfile broken.bmp\n}\n" +
                                     CAM);
    Scene sc;
    ParseResult r = parseFile(sc, file);
    ASSERT_TRUE(r.ok) << r.err;
    const std::string image = dir.path + "/broken.bmp";
    EXPECT_EQ(r.out, "loadImage: `" + image + "' is not an image in a format Quorin reads (BMP, PNG, JPEG, TGA, HDR).\n" +
                         "Loaded " + dir.path +
                         "/tri.obj: 1 triangles\nWarning: cannot load heightfield bitmap (" + image + ")!\n");
    auto notLoaded = [&](int line) {
        return file + ":" + std::to_string(line) + ": Warning: the image `" + image + "' could not be loaded\n";
    };
    EXPECT_EQ(r.err, notLoaded(2) + notLoaded(6) +
                         notLoaded(9) + file + ":9: Warning: the property `file' isn't recognized!\n");
    const Mesh* mesh = dynamic_cast<const Mesh*>(sc.geometries.at(0));
    ASSERT_NE(mesh, nullptr);
    EXPECT_TRUE(mesh->hasBump);
    EXPECT_FALSE(mesh->bump.isOK());
}

TEST(HostileScene, ImagesAreSharedWithinAScene) {
    TempDir dir;
    Bitmap image;
    image.generateEmptyImage(2, 2);
    image.setPixel(1, 1, Color(1, 0, 0));
    ASSERT_TRUE(image.saveBMP((dir.path + "/a.bmp").c_str()));
    ASSERT_TRUE(image.saveBMP((dir.path + "/b.bmp").c_str()));
    fs::create_directory(dir.path + "/sub");
    std::string file = dir.write("scene.txt",
                                 "BitmapTexture t1 {\nfile a.bmp\n}\n"
                                 "BitmapTexture t2 {\nfile a.bmp\n}\n"
                                 "BitmapTexture t3 {\nfile sub/../a.bmp\n}\n"
                                 "BitmapTexture t4 {\nfile b.bmp\n}\n"
                                 "CubemapEnvironment e {\nposx a.bmp\nnegz a.bmp\n}\n"
                                 "BitmapTexture broken1 {\nfile scene.txt\n}\n"
                                 "BitmapTexture broken2 {\nfile scene.txt\n}\n" +
                                     CAM);
    Scene sc;
    ParseResult r = parseFile(sc, file);
    ASSERT_TRUE(r.ok) << r.err;
    auto tex = [&](size_t i) { return static_cast<BitmapTexture*>(sc.textures.at(i))->bitmap; };
    ASSERT_NE(tex(0), nullptr);
    EXPECT_EQ(tex(1), tex(0));
    EXPECT_EQ(tex(2), tex(0)) << "another name of the same file";
    ASSERT_NE(tex(3), nullptr);
    EXPECT_NE(tex(3), tex(0)) << "another file";
    const CubemapEnvironment* env = static_cast<CubemapEnvironment*>(sc.environment);
    EXPECT_EQ(env->posx, tex(0));
    EXPECT_EQ(env->negz, tex(0));
    EXPECT_EQ(tex(0)->getPixel(1, 1).r, 1.0f);
    // A file that fails is read and reported by the loader once; every
    // element naming it gets the parser's warning.
    EXPECT_EQ(tex(4), nullptr);
    EXPECT_EQ(tex(5), nullptr);
    EXPECT_EQ(r.out, "loadImage: `" + dir.path +
                         "/scene.txt' is not an image in a format Quorin reads (BMP, PNG, JPEG, TGA, HDR).\n");
    EXPECT_EQ(r.err, file + ":18: Warning: the image `" + dir.path + "/scene.txt' could not be loaded\n" + file +
                         ":21: Warning: the image `" + dir.path + "/scene.txt' could not be loaded\n");
}

// ---------------------------------------------------------------------------
// Layered shaders: deep chains and shared sub-shaders end the parse with a
// message instead of overflowing the stack or taking exponential time.

TEST(HostileScene, LayeredNestingAndCost) {
    TempDir dir;
    // A chain of 30000 layered shaders, each a layer of the previous one.
    std::string chain = "Flat f0 {\n}\n";
    for (int i = 1; i <= 30000; i++)
        chain += "Layered f" + std::to_string(i) + " {\nlayer f" + std::to_string(i - 1) + ", (1, 1, 1)\n}\n";
    Scene deep;
    ParseResult r = parseFile(deep, dir.write("chain.txt", chain + CAM));
    EXPECT_FALSE(r.ok);
    // Level 33 is the first too deep: its layer line is line 3 + 3 * 32 + 1.
    EXPECT_EQ(r.err, "Syntax error on line 100: Layered shaders nested too deeply (at most 32 levels)\n");

    // The deepest layering the largest bounce limits allow (see the fixture
    // with one level more).
    std::string bounded = "GlobalSettings {\nmaxReflectionLevel 1000\nmaxRefractionLevel 1000\n}\nFlat l0 {\n}\n";
    for (int i = 1; i <= 10; i++)
        bounded += "Layered l" + std::to_string(i) + " {\nlayer l" + std::to_string(i - 1) + ", (1, 1, 1)\n}\n";
    Scene fits;
    r = parseFile(fits, dir.write("bounded.txt", bounded + CAM));
    EXPECT_TRUE(r.ok) << r.err;

    // 28 levels, each layering the one below twice.
    std::string shared = "Flat s0 {\n}\n";
    for (int i = 1; i <= 28; i++) {
        std::string below = "s" + std::to_string(i - 1);
        shared += "Layered s" + std::to_string(i) + " {\nlayer " + below + ", (1, 1, 1)\nlayer " + below +
                  ", (0.5, 0.5, 0.5)\n}\n";
    }
    Scene costly;
    r = parseFile(costly, dir.write("shared.txt", shared + CAM));
    EXPECT_FALSE(r.ok);
    // Level 13 would cost 2^14 - 1 evaluations; its second layer line is
    // line 2 + 4 * 12 + 3.
    EXPECT_EQ(r.err, "Syntax error on line 53: Layered shader too costly (more than 10000 shader evaluations per "
                     "hit)\n");
}

// ---------------------------------------------------------------------------
// Name lookups through the hash maps find what a scan from the start of
// the list found, including elements defined after an earlier lookup.

TEST(HostileScene, NameLookupsKeepTheirResults) {
    TempDir dir;
    Scene sc;
    ParseResult r = parseFile(sc, dir.write("names.txt",
                                            "Sphere g {\n}\nFlat a {\n}\nNode n1 {\ngeometry g\nshader a\n}\n"
                                            "Flat a {\n}\nPhong b {\n}\nNode n2 {\ngeometry g\nshader a\n}\n"
                                            "Node n3 {\ngeometry g\nshader b\n}\n" +
                                                CAM));
    ASSERT_TRUE(r.ok) << r.err;
    ASSERT_EQ(sc.shaders.size(), 3u);
    ASSERT_EQ(sc.nodes.size(), 3u);
    EXPECT_EQ(sc.nodes[0]->shader, sc.shaders[0]);
    EXPECT_EQ(sc.nodes[1]->shader, sc.shaders[0]) << "the earlier of two equal names";
    EXPECT_EQ(sc.nodes[2]->shader, sc.shaders[2]) << "defined after the first lookup";
    Scene unknown;
    r = parseFile(unknown, dir.write("unknown.txt", "Sphere g {\n}\nFlat a {\n}\nNode n {\ngeometry g\nshader c\n}\n"));
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.err.find("Error: No such shader: c\n"), std::string::npos) << r.err;

    // Many elements: every node finds its own geometry.
    std::string text = "Flat f {\n}\n";
    const int n = 20000;
    for (int i = 0; i < n; i++) text += "Sphere g" + std::to_string(i) + " {\n}\n";
    for (int i = n - 1; i >= 0; i -= 997)
        text += "Node n" + std::to_string(i) + " {\ngeometry g" + std::to_string(i) + "\nshader f\n}\n";
    Scene many;
    r = parseFile(many, dir.write("many.txt", text + CAM));
    ASSERT_TRUE(r.ok) << r.err;
    ASSERT_EQ(many.nodes.size(), 21u);
    for (const Node* node : many.nodes) EXPECT_EQ("g" + std::string(node->name + 1), node->geometry->name);
}

}  // namespace
