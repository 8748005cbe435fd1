// Tests of the scene file parser with the class table: its messages and line
// numbers, value conversions, name lookups, file name resolution, the global
// settings and the scene container it fills.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <typeindex>
#include <typeinfo>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "io/utilities.h"
#include "lights/lights.h"
#include "render/camera.h"
#include "scene/scene.h"
#include "scene/scene_parser.h"
#include "shading/environments.h"
#include "shading/shaders.h"
#include "shading/textures.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

// Parses `text` as a scene file into `sc`; returns the result and stores
// what was printed on standard error.
bool parseText(const TempDir& dir, const std::string& text, Scene& sc, std::string& err,
               std::string* fileName = nullptr) {
    // The name is fixed, so a second call with the same folder replaces the previous text. The
    // path goes to `fileName` before the parse because messages quote it and callers need it to
    // build what they expect.
    std::string file = dir.write("scene.txt", text);
    if (fileName) *fileName = file;
    // Googletest allows one capture of a stream at a time, so the capture opened here has to be
    // closed before this helper is called again. Standard output is left alone, so anything
    // loaders print there still reaches the test log.
    testing::internal::CaptureStderr();
    bool ok = loadScene(sc, file.c_str());
    // Fetching the text also ends the capture. It happens straight after the load, so failure
    // reports printed later by the test are not swallowed.
    err = testing::internal::GetCapturedStderr();
    return ok;
}

// Replaces every '@' of `pattern` with `fileName`.
std::string withFileName(const std::string& pattern, const std::string& fileName) {
    // One pass over the pattern, so an `@` inside the file name itself is not replaced again. With
    // `/t/scene.txt`, "@:2: Error: x" becomes "/t/scene.txt:2: Error: x"; a pattern without `@`
    // comes back unchanged.
    std::string out;
    for (char c : pattern) {
        if (c == '@')
            out += fileName;
        else
            out += c;
    }
    return out;
}

const std::string CAM = "Camera {\n}\n";

// ---------------------------------------------------------------------------
// The parser: one table of scene texts with their result and exact messages.
// '@' in an expected message stands for the scene file's path.

struct ParseCase {
    // Shown through SCOPED_TRACE when a case fails; it plays no part in the parse.
    const char* title;
    std::string text;
    bool ok;
    // The whole of standard error, not an extract: an empty string means that nothing at all may
    // be printed, so an unexpected warning fails a case whose `ok` is right.
    std::string err;
};

std::vector<ParseCase> parseCases() {
    // The parser reads at most 1023 characters at a time. "dbg true" has 8, so 1015 blanks fill
    // one piece exactly and the "foo 1" that follows is read as a separate line. Pieces count as
    // lines: the header is 1, the padded setting 2 and `foo` 3, although it stands on the file's
    // second line.
    const std::string paddedDbg = "dbg true" + std::string(1023 - 8, ' ');
    return {
        {"minimal scene", CAM, true, ""},
        {"named and unnamed headers", "Sphere s1 {\n}\nGlobalSettings {\n}\n" + CAM, true, ""},
        {"tabs separate tokens", "Sphere\ts\t{\n\tR\t2\n}\n" + CAM, true, ""},
        {"brace glued to the name", "Sphere s1{\n}\n", false,
         "A singleton object definition should end with a `{' (on line 1)\n"},
        {"lone closing brace", "}\n", false, "Excess `}' on line 1\n"},
        {"lone opening brace", "{\n", false, "Unexpected token `{' on line 1\n"},
        {"lone keyword", CAM + "Sphere\n", false, "Unexpected token `Sphere' on line 3\n"},
        {"three tokens without brace", "Sphere s1 x\n", false,
         "A object definition should end with a `{' (on line 1)\n"},
        {"four tokens", "Sphere a b {\n", false, "Unexpected content no line 1!\n"},
        {"misspelt class", "Spheer s {\n}\n", false, "Unknown object class `Spheer' on line 1\n"},
        {"keywords are case-sensitive", "sphere {\n}\n", false, "Unknown object class `sphere' on line 1\n"},
        {"parse stops at the first error", "}\n{\n", false, "Excess `}' on line 1\n"},
        {"property name alone", "GlobalSettings {\nwantAA\n}\n", false,
         "Unexpected token in object definition on line 2: `wantAA'\n"},
        {"end of file inside a definition", CAM + "Sphere s {\nR 2\n", false, "Unfinished object definition at EOF!\n"},
        {"unrecognised property only warns", "GlobalSettings {\nfoo 1\n}\n" + CAM, true,
         "@:2: Warning: the property `foo' isn't recognized!\n"},
        {"definitions do not nest", "Sphere s {\nSphere a b {\n}\n" + CAM, true,
         "@:2: Warning: the property `Sphere' isn't recognized!\n"},
        {"conversion error", "GlobalSettings {\nframeWidth abc\n}\n" + CAM, false, "@:2: Error: Invalid integer\n"},
        {"registered values keep their quotes", "Sphere s {\nR \"2\"\n}\n", false, "@:2: Error: Invalid double\n"},
        {"setProperty value loses its quotes",
         "Sphere g {\n}\nFlat f {\n}\nNode n {\ngeometry g\nshader f\ntranslate \"1 2 3\"\n}\n" + CAM, true, ""},
        {"setProperty error", "Node n {\nscale 1 2\n}\n", false, "Syntax error on line 2: Expected three double values\n"},
        {"blank and comment lines count",
         "// header comment\n\n   \t\n# another\nGlobalSettings { // settings\n}\n}\n", false,
         "Excess `}' on line 7\n"},
        {"CRLF line ends", "Sphere s {\r\nR 2\r\n}\r\n" + std::string("Camera {\r\n}\r\n"), true, ""},
        {"CRLF line numbers", "GlobalSettings {\r\nframeWidth 800\r\n}\r\n}\r\n", false, "Excess `}' on line 4\n"},
        {"reference to an element defined later", "Node n {\ngeometry s\n}\nSphere s {\n}\n", false,
         "@:2: Error: No such geometry: s\n"},
        {"unknown shader", "Sphere s {\n}\nNode n {\ngeometry s\nshader f\n}\n", false,
         "@:5: Error: No such shader: f\n"},
        {"long name in a lookup message is cut at 127 characters",
         "Node n {\ngeometry " + std::string(200, 'g') + "\n}\n", false,
         "@:2: Error: No such geometry: " + std::string(127 - 18, 'g') + "\n"},
        {"node without geometry", "Flat f {\n}\nNode n {\nshader f\n}\n" + CAM, false,
         "@:3: Error: node `n' has no geometry\n"},
        {"node without shader", "Sphere s {\n}\nNode n {\ngeometry s\n}\n" + CAM, false,
         "@:3: Error: node `n' has no shader\n"},
        {"unnamed empty node", "Node {\n}\n", false, "@:1: Error: node `' has no geometry\n"},
        {"sphere light without samples", "SphereLight l {\nradius 2\n}\n" + CAM, true,
         "@:1: Warning: SphereLight `l' has no samples and gives no light\n"},
        {"sphere light with negative samples", CAM + "SphereLight {\nsamples -2\n}\n", true,
         "@:3: Warning: SphereLight `' has no samples and gives no light\n"},
        {"sphere light with samples", "SphereLight l {\nsamples 4\n}\n" + CAM, true, ""},
        {"frame width zero", "GlobalSettings {\nframeWidth 0\n}\n" + CAM, false,
         "@: Error: frameWidth must be between 1 and 1024, got 0\n"},
        {"frame width above the framebuffer", "GlobalSettings {\nframeWidth 1025\n}\n" + CAM, false,
         "@: Error: frameWidth must be between 1 and 1024, got 1025\n"},
        {"frame height above the framebuffer", "GlobalSettings {\nframeHeight 2000\n}\n" + CAM, false,
         "@: Error: frameHeight must be between 1 and 1024, got 2000\n"},
        {"frame size at the limits", "GlobalSettings {\nframeWidth 1024\nframeHeight 1\n}\n" + CAM, true, ""},
        {"reflection depth beyond the stack's reach", "GlobalSettings {\nmaxReflectionLevel 1001\n}\n" + CAM, false,
         "@: Error: maxReflectionLevel must be at most 1000, got 1001\n"},
        {"refraction depth beyond the stack's reach", "GlobalSettings {\nmaxRefractionLevel 99999\n}\n" + CAM,
         false, "@: Error: maxRefractionLevel must be at most 1000, got 99999\n"},
        {"depth limits at their largest", "GlobalSettings {\nmaxReflectionLevel 1000\nmaxRefractionLevel 1000\n}\n" + CAM,
         true, ""},
        {"no camera", "Sphere s {\n}\n", false, "@: Error: the scene has no camera\n"},
        {"empty file", "", false, "@: Error: the scene has no camera\n"},
        {"name of 63 characters", "Sphere " + std::string(63, 'x') + " {\n}\n" + CAM, true, ""},
        {"name of 64 characters", "Sphere " + std::string(64, 'x') + " {\n}\n", false,
         "Object name too long (at most 63 characters) on line 1\n"},
        {"line longer than 1023 characters is read in pieces", "GlobalSettings {\n" + paddedDbg + "foo 1\n}\n" + CAM,
         true, "@:3: Warning: the property `foo' isn't recognized!\n"},
        {"line of 1023 characters leaves its line break as a line",
         "#" + std::string(1022, 'x') + "\n}\n", false, "Excess `}' on line 3\n"},
        {"line of 1022 characters is read whole", "#" + std::string(1021, 'x') + "\n}\n", false,
         "Excess `}' on line 2\n"},
    };
}

// Runs the table against exact messages. One folder serves all the cases because parseText
// rewrites the same file, and the path it hands back fills the `@` of the expected text.
TEST(SceneParser, MessagesAndResults) {
    TempDir dir;
    for (const ParseCase& c : parseCases()) {
        SCOPED_TRACE(c.title);
        // A new scene for each case, since loading adds to the scene it is given: a camera left by
        // one case would still be there for the cases that expect none.
        Scene sc;
        std::string err, file;
        bool ok = parseText(dir, c.text, sc, err, &file);
        EXPECT_EQ(ok, c.ok);
        EXPECT_EQ(err, withFileName(c.err, file));
    }
}

// The folder exists but the file was never written. parseText cannot be used here because it would
// create the file. The message has no line number, as nothing was read.
TEST(SceneParser, MissingFile) {
    TempDir dir;
    std::string file = dir.path + "/absent.txt";
    Scene sc;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(loadScene(sc, file.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot open scene file `" + file + "'!\n");
}

TEST(SceneParser, SceneDirectoryLength) {
    TempDir dir;
    // A directory whose name, with its final separator, has 255 characters
    // fits; one more does not.
    const size_t base = dir.path.size() + 1;
    // Leaves room for a subfolder name. Without this check a long temporary path would make the
    // unsigned subtraction below wrap round to a huge length.
    ASSERT_LT(base + 2, 255u);
    for (size_t dirLength : {size_t(255), size_t(256)}) {
        SCOPED_TRACE(dirLength);
        // Solves base + name + 1 = dirLength for the name, the 1 being the separator after it.
        // With a base of 21, a length of 255 gives 233 letters and 256 gives 234.
        std::string sub = std::string(dirLength - base - 1, 'd');
        std::string file = dir.write(sub + "/scene.txt", CAM);
        Scene sc;
        testing::internal::CaptureStderr();
        bool ok = loadScene(sc, file.c_str());
        std::string err = testing::internal::GetCapturedStderr();
        // The two lengths sit on either side of the limit: 255 has to load without a word, and 256
        // has to fail with a message that starts with the scene's path and carries no line number.
        if (dirLength == 255) {
            EXPECT_TRUE(ok);
            EXPECT_EQ(err, "");
        } else {
            EXPECT_FALSE(ok);
            EXPECT_EQ(err, file + ": Error: the directory of the scene file is longer than 255 characters\n");
        }
    }
}

// Different kinds are interleaved on purpose: `a` and `b` are separated by a shader, a texture and
// a light, yet must end up next to each other in the geometry list.
TEST(SceneParser, ElementsJoinTheirListsInFileOrder) {
    TempDir dir;
    Scene sc;
    std::string err;
    ASSERT_TRUE(parseText(dir,
                          "Sphere a {\n}\n"
                          "Flat f {\n}\n"
                          "Checker t {\n}\n"
                          "PointLight l {\n}\n"
                          "Cube b {\n}\n"
                          "Node n {\ngeometry b\nshader f\n}\n"
                          "Camera first {\n}\n"
                          "SphericalEnvironment e1 {\n}\n"
                          "Camera second {\n}\n"
                          "CubemapEnvironment e2 {\n}\n"
                          "GlobalSettings main {\n}\n",
                          sc, err))
        << err;
    // A second camera or environment is accepted silently; replacing the first is not worth a
    // warning.
    EXPECT_EQ(err, "");
    // The sizes are asserted, not just expected, because the lines below index the lists and would
    // read past the end of a shorter one.
    ASSERT_EQ(sc.geometries.size(), 2u);
    EXPECT_STREQ(sc.geometries[0]->name, "a");
    EXPECT_STREQ(sc.geometries[1]->name, "b");
    // The name alone would not show which class was built; the cast proves that the `Cube` keyword
    // made a Cube.
    EXPECT_NE(dynamic_cast<Cube*>(sc.geometries[1]), nullptr);
    ASSERT_EQ(sc.shaders.size(), 1u);
    ASSERT_EQ(sc.textures.size(), 1u);
    ASSERT_EQ(sc.lights.size(), 1u);
    ASSERT_EQ(sc.nodes.size(), 1u);
    // The node names `b`, the second geometry, so a lookup that simply returned the first entry
    // would fail here.
    EXPECT_EQ(sc.nodes[0]->geometry, sc.geometries[1]);
    EXPECT_EQ(sc.nodes[0]->shader, sc.shaders[0]);
    // A later camera or environment replaces the earlier one.
    ASSERT_NE(sc.camera, nullptr);
    EXPECT_STREQ(sc.camera->name, "second");
    ASSERT_NE(sc.environment, nullptr);
    EXPECT_STREQ(sc.environment->name, "e2");
    // A settings block goes into no list: its name is written to the scene's own settings object.
    EXPECT_STREQ(sc.settings.name, "main");
}

TEST(SceneParser, CommentsIndentationAndLineEndsDoNotReachValues) {
    TempDir dir;
    for (const char* eol : {"\n", "\r\n"}) {
        // Line ends are invisible in a failure report, so the trace spells out which of the two
        // was in use.
        SCOPED_TRACE(eol[0] == '\r' ? "CRLF" : "LF");
        std::string e = eol;
        Scene sc;
        std::string err;
        // The two spheres cover different spacing: comments after a blank and glued to the closing
        // parenthesis, both comment signs, and an indent of a blank and a tab.
        ASSERT_TRUE(parseText(dir,
                              "Sphere a {" + e + "R 2 // radius" + e + " \tpos 1 2 3" + e + "}" + e +
                                  "Sphere b {" + e + "R 3 # radius" + e + "pos (4, 5, 6)#centre" + e + "}" + e +
                                  "Camera {" + e + "}" + e,
                              sc, err))
            << err;
        const Sphere* a = dynamic_cast<Sphere*>(sc.geometries.at(0));
        const Sphere* b = dynamic_cast<Sphere*>(sc.geometries.at(1));
        // Both casts give null for a missing or wrong class, so this has to stop the test before
        // the pointers are used.
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->R, 2);
        EXPECT_EQ(b->R, 3);
        // The z value stands directly before the line end, which makes it the number a stray
        // carriage return would disturb.
        EXPECT_EQ(a->pos.z, 3);
        EXPECT_EQ(b->pos.x, 4);
        EXPECT_EQ(b->pos.z, 6);
    }
}

// The table above only shows that a quoted `translate` parses; here the numbers are checked too.
// Quotes come off for values that an element takes through setProperty, while a registered
// property such as a sphere's `R` keeps them and fails.
TEST(SceneParser, QuotedValueReachesSetPropertyWithoutQuotes) {
    TempDir dir;
    Scene sc;
    std::string err;
    ASSERT_TRUE(parseText(dir,
                          "Sphere g {\n}\nFlat f {\n}\n"
                          "Node n {\ngeometry g\nshader f\ntranslate \"(1, 2, 3)\"\n}\n" +
                              CAM,
                          sc, err))
        << err;
    // The reference points into the node, which the scene owns, so it is valid as long as `sc` is.
    const Vector& t = sc.nodes.at(0)->T.transl;
    EXPECT_EQ(t.x, 1);
    EXPECT_EQ(t.y, 2);
    EXPECT_EQ(t.z, 3);
}

// ---------------------------------------------------------------------------
// Value conversions

// Splits a property line like the parse loop does: the line itself stays
// intact, the tokens live in a copy.
struct PropertyLine {
    // `copy` is built from `line`, which works because `line` is declared first below: members are
    // initialised in order of declaration, not in the order written here.
    explicit PropertyLine(const std::string& text) : line(text.begin(), text.end()), copy(line) {
        // Both buffers get their own terminator, as both are handed on as C strings.
        line.push_back(0);
        copy.push_back(0);
        // Taken after the push_back, which may move the buffer and would leave an earlier pointer
        // dangling.
        char* p = copy.data();
        // Blanks become terminators and the start of each word is noted: "v 1 2" turns into the
        // tokens "v", "1" and "2", stored one after the other in the copy.
        while (*p) {
            while (*p && isBlank(*p)) *p++ = 0;
            // Trailing blanks lead here with nothing left; without the test an empty token would
            // be added at the end.
            if (!*p) break;
            tokens.push_back(p);
            while (*p && !isBlank(*p)) p++;
        }
    }
    std::vector<char> line, copy;
    // Pointers into `copy`, valid while this object lives. A copied PropertyLine would still point
    // into the buffer of the first.
    std::vector<char*> tokens;
};

// One target for each value kind. The numeric defaults are values that no conversion case expects,
// so a field that was not written can be told from one that was.
struct Fields {
    int i = 777;
    bool b = false;
    float f = 777;
    double d = 777;
    Vector v = Vector(7, 7, 7);
    Color c = Color(7, 7, 7);
    double t1 = 7, t2 = 7, t3 = 7;
};

// Converts `text` with the property its first token names; returns the
// SyntaxError message, or "" on success.
std::string convert(DefaultSceneParser& parser, const std::string& text) {
    // Holds the buffers until parseProperty has returned. Text without a word makes at(0) throw
    // instead of reading a token that isn't there.
    PropertyLine pl(text);
    PropertyHolder* hold = parser.findProperty(pl.tokens.at(0));
    // An unregistered name gives a text that differs from the conversion errors in these tests, so
    // a typing mistake in a table does not pass for a failed conversion.
    if (!hold) return "no such property";
    try {
        // The intact line goes along with the tokens: "v 1,2,3" splits into just two tokens, while
        // the line shows the value as it was written.
        parser.parseProperty(*hold, pl.line.data(), pl.tokens);
    } catch (const SyntaxError& err) {
        // Returned as a std::string, so the message outlives the exception object. Other exception
        // types are not caught and fail the test.
        return err.msg;
    }
    return "";
}

// The first letter of a line does double duty: it is the name of the registered property and the
// kind that picks the check in the switch. A new kind needs a registration and a switch branch.
TEST(PropertyConversion, ValueKinds) {
    struct ConversionCase {
        const char* line;
        const char* error;  // "" for success
        // Doubles serve for all the kinds and are cast where they are compared. INT_MAX survives
        // this, since a double holds 32-bit integers exactly.
        double e1, e2, e3;  // expected value(s) on success
    };
    // Numbers are read as far as they go: "12abc" gives 12, "99.9" gives 99 as an integer, and a
    // fourth vector number is ignored. An integer too large stops at INT_MAX instead of failing.
    // For a bool just "false" and "0" are false, so "False", "no" and "00" count as true. Float
    // kinds are held to the float range: 1e39 is refused although a double could hold it, while
    // -3e38 passes. The denormal 1e-320 is finite and accepted.
    const ConversionCase cases[] = {
        {"i 12", "", 12, 0, 0},
        {"i -7", "", -7, 0, 0},
        {"i +5", "", 5, 0, 0},
        {"i 12abc", "", 12, 0, 0},
        {"i 99.9", "", 99, 0, 0},
        {"i 5 6", "", 5, 0, 0},
        {"i 99999999999", "", INT_MAX, 0, 0},
        {"i abc", "Invalid integer", 0, 0, 0},
        {"i .5", "Invalid integer", 0, 0, 0},
        {"b false", "", 0, 0, 0},
        {"b 0", "", 0, 0, 0},
        {"b False", "", 1, 0, 0},
        {"b no", "", 1, 0, 0},
        {"b 1", "", 1, 0, 0},
        {"b 00", "", 1, 0, 0},
        {"b false,", "", 1, 0, 0},
        {"f 0.07", "", 0.07, 0, 0},
        {"f -1.5e2", "", -150, 0, 0},
        {"f 2.5x", "", 2.5, 0, 0},
        {"f abc", "Invalid float", 0, 0, 0},
        {"d 0.22", "", 0.22, 0, 0},
        {"d 3 4", "", 3, 0, 0},
        {"d .", "Invalid double", 0, 0, 0},
        {"v (1, 2, 3)", "", 1, 2, 3},
        {"v 1 2 3", "", 1, 2, 3},
        {"v 1,2,3", "", 1, 2, 3},
        {"v\t-1\t2.5\t3e1 99", "", -1, 2.5, 30},
        {"v 1 2", "Invalid vector", 0, 0, 0},
        {"v (1, 2, x)", "Invalid vector", 0, 0, 0},
        {"c (0.1, 0.2, 0.3)", "", 0.1, 0.2, 0.3},
        {"c 0.1 0.2 0.3", "", 0.1, 0.2, 0.3},
        {"c 0.1,0.2,0.3", "", 0.1, 0.2, 0.3},
        {"c 1 2", "Invalid color", 0, 0, 0},
        {"t (1,2,3)", "", 1, 2, 3},
        {"t 4 5 6", "", 4, 5, 6},
        {"t 1 2", "Invalid double-triplet", 0, 0, 0},
        // Scene files hold finite numbers only.
        {"f nan", "Not a finite number: nan", 0, 0, 0},
        {"f 1e39", "Not a finite number: 1e39", 0, 0, 0},
        {"f -3e38", "", -3e38, 0, 0},
        {"d inf", "Not a finite number: inf", 0, 0, 0},
        {"d -Infinity", "Not a finite number: -Infinity", 0, 0, 0},
        {"d 1e999", "Not a finite number: 1e999", 0, 0, 0},
        {"d NaN(123)", "Not a finite number: NaN(123)", 0, 0, 0},
        {"d 1e-320", "", 1e-320, 0, 0},
        {"v 1 nan 3", "Not a finite number: nan", 0, 0, 0},
        {"c (1, 2, inf)", "Not a finite number: inf", 0, 0, 0},
        {"t -1e400 0 0", "Not a finite number: -1e400", 0, 0, 0},
    };
    for (const ConversionCase& c : cases) {
        SCOPED_TRACE(c.line);
        // Declared before the parser, which is given pointers to these members, so the targets
        // outlive it.
        Fields f;
        // Never registered with the parser; it supplies the values a field must still have after a
        // failed conversion.
        const Fields untouched;
        DefaultSceneParser parser(createElement);
        // Registration binds a name to an address, and converting a line then writes straight to
        // that member.
        parser.addIntProp("i", &f.i);
        parser.addBoolProp("b", &f.b);
        parser.addFloatProp("f", &f.f);
        parser.addDoubleProp("d", &f.d);
        parser.addVectorProp("v", &f.v);
        parser.addColorProp("c", &f.c);
        parser.addDouble3Prop("t", &f.t1, &f.t2, &f.t3);
        char kind = c.line[0];
        // A bool starts opposite to the expected value, so the write shows.
        if (kind == 'b') f.b = c.e1 == 0;

        EXPECT_EQ(convert(parser, c.line), c.error);
        // On an error the checks below compare with the defaults instead of with e1 to e3.
        bool ok = c.error[0] == 0;
        switch (kind) {
            case 'i':
                EXPECT_EQ(f.i, ok ? static_cast<int>(c.e1) : untouched.i);
                break;
            case 'b':
                // No `untouched` here: the table has no failing bool, as text other than the two
                // false words is taken as true.
                EXPECT_EQ(f.b, c.e1 != 0);
                break;
            case 'f':
                // Cast first, because 0.07 as a float differs from 0.07 as a double and a plain
                // comparison would fail.
                EXPECT_EQ(f.f, ok ? static_cast<float>(c.e1) : untouched.f);
                break;
            case 'd':
                EXPECT_EQ(f.d, ok ? c.e1 : untouched.d);
                break;
            case 'v':
                // A failed vector is not written in part: "v 1 nan 3" starts with a readable 1,
                // yet x has to stay 7.
                EXPECT_EQ(f.v.x, ok ? c.e1 : untouched.v.x);
                EXPECT_EQ(f.v.y, ok ? c.e2 : untouched.v.y);
                EXPECT_EQ(f.v.z, ok ? c.e3 : untouched.v.z);
                break;
            case 'c':
                // Colour components are floats, hence the same cast as for a single float.
                EXPECT_EQ(f.c.r, ok ? static_cast<float>(c.e1) : untouched.c.r);
                EXPECT_EQ(f.c.g, ok ? static_cast<float>(c.e2) : untouched.c.g);
                EXPECT_EQ(f.c.b, ok ? static_cast<float>(c.e3) : untouched.c.b);
                break;
            case 't':
                // The three targets are separate variables but count as one value: after "t -1e400
                // 0 0" the second and third must still be 7, not 0.
                EXPECT_EQ(f.t1, ok ? c.e1 : untouched.t1);
                EXPECT_EQ(f.t2, ok ? c.e2 : untouched.t2);
                EXPECT_EQ(f.t3, ok ? c.e3 : untouched.t3);
                break;
            default:
                FAIL() << "unknown kind";
        }
    }
}

// Two targets under one name: the value has to reach the second, and the first has to keep its 0.
TEST(PropertyConversion, LaterRegistrationOfANameWins) {
    int first = 0, second = 0;
    DefaultSceneParser parser(createElement);
    parser.addIntProp("n", &first);
    parser.addIntProp("n", &second);
    EXPECT_EQ(convert(parser, "n 5"), "");
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 5);
    // Null is the answer for an unknown name; `convert` relies on it.
    EXPECT_EQ(parser.findProperty("m"), nullptr);
}

// Each reference kind looks in its own list, finds the first of equal
// names, compares case-sensitively and names the kind when it fails.
TEST(PropertyConversion, ElementReferences) {
    TempDir dir;
    Scene sc;
    DefaultSceneParser parser(createElement);
    // The name `x` is given to a geometry, shader, texture, node and light alike, so a lookup in
    // the wrong list would return the wrong element. `other` comes first to keep the right
    // geometry away from index 0.
    const std::string file = dir.write("scene.txt",
                                       "Cube other {\n}\nSphere x {\n}\nSphere x {\n}\n"
                                       "Flat x {\n}\nPhong x {\n}\nChecker x {\n}\n"
                                       "Node x {\ngeometry other\nshader x\n}\nPointLight x {\n}\n" +
                                           CAM);
    // Parsed through this parser instead of loadScene, because the lookups below ask the same
    // object for elements of the scene it has read.
    ASSERT_TRUE(parser.parse(file.c_str(), &sc));
    ASSERT_EQ(sc.geometries.size(), 3u);
    // Index 0 is the cube `other`; 1 and 2 are the two spheres called `x`, and the earlier one has
    // to win.
    Geometry* firstX = sc.geometries[1];

    Geometry* geometry = nullptr;
    Shader* shader = nullptr;
    Texture* texture = nullptr;
    Node* node = nullptr;
    Light* light = nullptr;
    parser.addGeometryProp("geometry", &geometry);
    parser.addShaderProp("shader", &shader);
    parser.addTextureProp("texture", &texture);
    parser.addNodeProp("node", &node);
    parser.addLightProp("light", &light);

    struct RefCase {
        const char* property;
        const char* prefix;
        // The address of the variable registered for the property, so that the loop can read back
        // what the lookup wrote.
        void** stored;
        SceneElement* expected;
    };
    const RefCase cases[] = {
        {"geometry", "No such geometry: ", reinterpret_cast<void**>(&geometry), firstX},
        {"shader", "No such shader: ", reinterpret_cast<void**>(&shader), sc.shaders[0]},
        {"texture", "No such texture: ", reinterpret_cast<void**>(&texture), sc.textures[0]},
        {"node", "No such node: ", reinterpret_cast<void**>(&node), sc.nodes[0]},
        {"light", "No such light: ", reinterpret_cast<void**>(&light), sc.lights[0]},
    };
    for (const RefCase& c : cases) {
        SCOPED_TRACE(c.property);
        std::string p = c.property;
        // The success comes first, so that the two failures after it start from a reference that
        // is already set.
        EXPECT_EQ(convert(parser, p + " x"), "");
        EXPECT_EQ(*c.stored, static_cast<void*>(c.expected));
        // Differs from the stored name in case alone, and must be treated as unknown.
        EXPECT_EQ(convert(parser, p + " X"), std::string(c.prefix) + "X");
        EXPECT_EQ(convert(parser, p + " y"), std::string(c.prefix) + "y");
        // A failed lookup leaves the reference as it was.
        EXPECT_EQ(*c.stored, static_cast<void*>(c.expected));
    }
}

// ---------------------------------------------------------------------------
// File names relative to the scene file

// Runs in a temporary working directory, so that relative scene paths can be
// used as they are written in a scene.
class ScenePathTest : public testing::Test {
  protected:
    // Googletest builds a new fixture object for each test, so files written by one test are not
    // there for the next.
    ScopedWorkDir dir;
};

TEST_F(ScenePathTest, SceneDirectory) {
    dir.write("data/scene.txt", CAM);
    dir.write("scene.txt", CAM);
    // On a POSIX system this is a file called `b\scene.txt` in folder `a`. The parser still treats
    // the backslash as a separator, as the expected directory shows.
    dir.write("a/b\\scene.txt", CAM);
    // Pairs of scene path and expected directory. The final separator is kept, so a file name can
    // be appended directly; a bare file name gives an empty directory, and a leading `./` is not
    // tidied away.
    const char* cases[][2] = {
        {"data/scene.txt", "data/"},
        {"scene.txt", ""},
        {"a/b\\scene.txt", "a/b\\"},
        {"./data/scene.txt", "./data/"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c[0]);
        Scene sc;
        DefaultSceneParser parser(createElement);
        EXPECT_TRUE(parser.parse(c[0], &sc));
        EXPECT_STREQ(parser.sceneRootDir, c[1]);
    }
}

// Two files share the name tex/wood.bmp, one beside each scene. Resolving against the working
// directory instead of the scene's folder would also find a file, but the wrong one, and the first
// case would show it.
TEST_F(ScenePathTest, ResolveFullPath) {
    dir.write("data/scene.txt", CAM);
    dir.write("data/tex/wood.bmp", "x");
    dir.write("tex/wood.bmp", "x");
    const std::string absolute = dir.path + "/data/tex/wood.bmp";

    struct PathCase {
        const char* sceneFile;
        std::string path;
        bool found;
        // What the buffer holds afterwards: the scene's folder joined with the name when that file
        // is found, and the unchanged name when it is not or when the path was absolute.
        std::string resolved;
    };
    const PathCase cases[] = {
        {"data/scene.txt", "tex/wood.bmp", true, "data/tex/wood.bmp"},
        {"scene.txt", "tex/wood.bmp", true, "tex/wood.bmp"},
        {"data/scene.txt", "tex/oak.bmp", false, "tex/oak.bmp"},
        {"data/scene.txt", absolute, true, absolute},
    };
    // Needed by the second case, whose scene lies directly in the working directory.
    dir.write("scene.txt", CAM);
    for (const PathCase& c : cases) {
        SCOPED_TRACE(std::string(c.sceneFile) + " + " + c.path);
        Scene sc;
        DefaultSceneParser parser(createElement);
        ASSERT_TRUE(parser.parse(c.sceneFile, &sc));
        // The name is resolved in place and may grow: "tex/wood.bmp" has 12 characters and becomes
        // "data/tex/wood.bmp" with 17. The buffer therefore has the size of a full line, not of
        // the name.
        char path[MAX_LINE_LENGTH + 1];
        strcpy(path, c.path.c_str());
        testing::internal::CaptureStderr();
        EXPECT_EQ(parser.resolveFullPath(path), c.found);
        // A file that is not found is told by the return value alone; this call prints nothing
        // about it.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(std::string(path), c.resolved);
    }
}

TEST_F(ScenePathTest, OverlongFileName) {
    dir.write("data/scene.txt", CAM);
    // "data/" and 250 characters make 255: still accepted.
    const std::string fits(250, 'f');
    dir.write("data/" + fits, "x");
    // One more than fits: 5 + 251 = 256. The name by itself is still short enough for common file
    // systems, which allow 255 bytes for one name.
    const std::string tooLong(251, 'f');
    // The file really exists, so the refusal below can come from the length alone and not from a
    // missing file.
    dir.write("data/" + tooLong, "x");

    Scene sc;
    DefaultSceneParser parser(createElement);
    const std::string sceneFile = "data/scene.txt";
    ASSERT_TRUE(parser.parse(sceneFile.c_str(), &sc));

    char path[MAX_LINE_LENGTH + 1];
    strcpy(path, fits.c_str());
    EXPECT_TRUE(parser.resolveFullPath(path));
    EXPECT_EQ(std::string(path), "data/" + fits);

    strcpy(path, tooLong.c_str());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(parser.resolveFullPath(path));
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "data/scene.txt:2: Warning: the file name `data/" + tooLong + "' is longer than 255 characters\n");
    // A refused name is left as it was, without the folder in front.
    EXPECT_EQ(std::string(path), tooLong);
}

// ---------------------------------------------------------------------------
// Global settings

TEST(GlobalSettingsTest, DefaultsWithoutASettingsBlock) {
    TempDir dir;
    Scene sc;
    std::string err;
    ASSERT_TRUE(parseText(dir, CAM, sc, err)) << err;
    const GlobalSettings& s = sc.settings;
    EXPECT_EQ(s.frameWidth, 640);
    EXPECT_EQ(s.frameHeight, 480);
    EXPECT_EQ(s.ambientLight.r, 0);
    EXPECT_EQ(s.ambientLight.g, 0);
    EXPECT_EQ(s.ambientLight.b, 0);
    EXPECT_TRUE(s.wantAA);
    EXPECT_TRUE(s.wantPrepass);
    // `aaThresh` is compared with a double and `GLOSSY_THRESHOLD` below with a float literal, in
    // line with their types: 0.07f is not equal to 0.07.
    EXPECT_EQ(s.aaThresh, 0.22);
    EXPECT_EQ(s.maxReflectionLevel, 3);
    EXPECT_EQ(s.maxRefractionLevel, 3);
    EXPECT_EQ(s.GLOSSINESS_SAMPLES, 35);
    EXPECT_EQ(s.CHECK_SAMPLES, 8);
    EXPECT_EQ(s.GLOSSY_THRESHOLD, 0.07f);
    EXPECT_FALSE(s.dbg);
    EXPECT_STREQ(s.name, "");
}

// The second block must not reset what the first one set: the width comes from the first block and
// the height from the second.
TEST(GlobalSettingsTest, TwoBlocksChangeTheSameSettings) {
    TempDir dir;
    Scene sc;
    std::string err;
    ASSERT_TRUE(parseText(dir,
                          "GlobalSettings {\nframeWidth 800\nGLOSSY_THRESHOLD 0.1\nwantAA false\n}\n"
                          "GlobalSettings {\nframeHeight 600\nambientLight (0.1, 0.2, 0.3)\n}\n" +
                              CAM,
                          sc, err))
        << err;
    EXPECT_EQ(sc.settings.frameWidth, 800);
    EXPECT_EQ(sc.settings.frameHeight, 600);
    EXPECT_EQ(sc.settings.GLOSSY_THRESHOLD, 0.1f);
    EXPECT_FALSE(sc.settings.wantAA);
    EXPECT_EQ(sc.settings.ambientLight.g, 0.2f);
    // Named in neither block, so it keeps its default of true.
    EXPECT_TRUE(sc.settings.wantPrepass);
}

// ---------------------------------------------------------------------------
// The scene container

// Counts the destructions of its instances.
int deletedCameras = 0;
// The scene deletes it as a Camera, and the virtual destructor leads here. Cameras created by the
// parser are plain ones and are not counted.
struct CountedCamera : Camera {
    ~CountedCamera() override { deletedCameras++; }
};

template <class T>
T* named(const char* name) {
    T* element = new T;
    strcpy(element->name, name);
    return element;
}

TEST(SceneTest, FailedParseKeepsItsElementsAndClearsCleanly) {
    TempDir dir;
    // The count would otherwise carry over when the test is repeated within one process.
    deletedCameras = 0;
    {
        Scene sc;
        // The scene owns the camera from here on; the test must not delete it.
        sc.add(new CountedCamera);  // replaced by the file's camera below
        std::string err;
        EXPECT_FALSE(parseText(dir,
                               "Sphere s {\n}\nFlat f {\n}\nChecker t {\n}\nPointLight l {\n}\n"
                               "Camera c {\n}\nSphericalEnvironment e1 {\n}\nSphericalEnvironment e2 {\n}\n"
                               "GlobalSettings {\nframeWidth 100\n}\n"
                               "Node n {\ngeometry s\nshader nosuch\n}\n",
                               sc, err));
        EXPECT_EQ(err, withFileName("@:20: Error: No such shader: nosuch\n", dir.path + "/scene.txt"));
        EXPECT_EQ(sc.geometries.size(), 1u);
        EXPECT_EQ(sc.shaders.size(), 1u);
        EXPECT_EQ(sc.textures.size(), 1u);
        EXPECT_EQ(sc.lights.size(), 1u);
        // The node whose shader was not found is in the list too: it joined before its properties
        // were complete. A scene left by a failed parse can therefore hold unfinished nodes.
        EXPECT_EQ(sc.nodes.size(), 1u);
        ASSERT_NE(sc.camera, nullptr);
        EXPECT_STREQ(sc.camera->name, "c");
        // Settings read before the error stay in force as well.
        EXPECT_EQ(sc.settings.frameWidth, 100);
        EXPECT_EQ(deletedCameras, 0) << "a replaced camera lives until the scene is cleared";

        sc.clear();
        // One, for the counted camera that the file's camera `c` had replaced.
        EXPECT_EQ(deletedCameras, 1);
        EXPECT_TRUE(sc.geometries.empty() && sc.shaders.empty() && sc.textures.empty() && sc.lights.empty() &&
                    sc.nodes.empty());
        EXPECT_EQ(sc.camera, nullptr);
        EXPECT_EQ(sc.environment, nullptr);
        // Clearing also puts the settings back to their defaults, here from 100 to 640.
        EXPECT_EQ(sc.settings.frameWidth, 640);

        // A scene can be filled again after clear() and is destroyed with its
        // replaced camera.
        sc.add(new CountedCamera);
        // The file's camera again replaces the counted one, and the extra brace then fails the
        // parse. The scene goes out of scope with the replaced camera still in its care.
        EXPECT_FALSE(parseText(dir, "Camera {\n}\n}\n", sc, err));
    }
    // One from clear() and one from the scene's destructor. A higher count would mean a double
    // deletion, a lower one a leak.
    EXPECT_EQ(deletedCameras, 2);
}

// ---------------------------------------------------------------------------
// Strict reading: a warning about a file the scene names fails the parse
// after the whole file was read; without --strict the same scene renders.

TEST(StrictParse, WarningsAboutFilesFailIt) {
    TempDir dir;
    // The first face is sound and the second has `x` for an index, so the file yields a triangle
    // and a warning.
    dir.write("broken.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 2 x\n");
    dir.write("notes.bmp", "this is no image");
    // The length is given because of the zero byte: 4 bytes and the 8 characters of " no mesh"
    // make 12. Without it the string would end after two bytes.
    dir.write("binary.dat", std::string("\x01\x02\x00\x03 no mesh", 12));
    // Vertices without a face: readable, but with no triangles.
    dir.write("points.obj", "v 0 0 0\nv 1 0 0\n");
    // The second face names vertex 7, while the three vertices are numbered 0 to 2.
    dir.write("faces.ply", "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                           "property float z\nelement face 2\nproperty list uchar int vertex_indices\nend_header\n"
                           "0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n3 0 1 7\n");
    struct Case {
        const char* label;
        std::string text;
        // The exact number the refusal has to quote, so a problem counted twice or missed fails
        // the case.
        int warnings;
    };
    // Unrecognised properties count as well as files: the last case adds one missing mesh and one
    // unknown `radius` to make 2. The clean scene shows that strict reading by itself refuses
    // nothing.
    const Case cases[] = {
        {"a clean scene", "Sphere s {\n}\n", 0},
        {"a mesh file that is missing", "Mesh m {\nfile none.obj\n}\n", 1},
        {"a mesh file with a line not understood", "Mesh m {\nfile broken.obj\n}\n", 1},
        {"a mesh file in no format read", "Mesh m {\nfile binary.dat\n}\n", 1},
        {"a mesh file without triangles", "Mesh m {\nfile points.obj\n}\n", 1},
        {"a PLY file with a face not understood", "Mesh m {\nfile faces.ply\n}\n", 1},
        {"a bump map that is missing", "Mesh m {\nbump none.bmp\n}\n", 1},
        {"an image that does not load", "BitmapTexture t {\nfile notes.bmp\n}\n", 1},
        {"an image that is missing", "BitmapTexture t {\nfile none.bmp\n}\n", 1},
        {"an environment image that is missing", "SphericalEnvironment e {\ntexture none.bmp\n}\n", 1},
        {"a cube face that is missing", "CubemapEnvironment e {\nposx none.bmp\n}\n", 1},
        {"a height image that is missing", "Heightfield h {\nfile none.bmp\n}\n", 2},  // and `file' unrecognized
        {"a property not understood", "Sphere s {\nradius 2\n}\n", 1},
        {"two problems", "Mesh m {\nfile none.obj\n}\nSphere s {\nradius 2\n}\n", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = dir.write("scene.txt", CAM + c.text);
        // The same file is read both ways, so the outcomes differ by the flag alone.
        for (bool strict : {false, true}) {
            Scene sc;
            // Mesh and image loaders print here. The text is captured to keep the log quiet and
            // dropped further down, as its wording is checked elsewhere.
            testing::internal::CaptureStdout();
            testing::internal::CaptureStderr();
            const bool ok = loadScene(sc, file.c_str(), strict);
            testing::internal::GetCapturedStdout();
            const std::string err = testing::internal::GetCapturedStderr();
            // Without the flag, warnings do not fail the load; with it, a single one is enough.
            EXPECT_EQ(ok, !strict || c.warnings == 0) << err;
            const std::string refusal = file + ": Error: " + std::to_string(c.warnings) +
                                        " warning(s) about the scene's files, and --strict allows none\n";
            // Tests whether the output ends with the refusal, which comes after the individual
            // warnings. The sizes are compared first because the unsigned subtraction would wrap
            // round for a shorter output.
            const bool refused = err.size() >= refusal.size() && err.compare(err.size() - refusal.size(), refusal.size(), refusal) == 0;
            // Checked in both directions: the refusal has to be there in strict mode with
            // warnings, and must be absent otherwise.
            EXPECT_EQ(refused, strict && c.warnings > 0) << err;
        }
    }
}

}  // namespace
