// The OBJ reader: fan triangulation and ears for concave faces, corner forms
// and relative indices, lines that are no records and the counts of lines,
// long lines and zero bytes, the malformed-line warning, files that cannot
// be read, and the plain lists it hands over.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "io/obj_reader.h"
#include "support/temp_dir.h"

namespace {

using Corners = std::array<int, 3>;

struct Read {
    bool ok = false;
    MeshData data;
    std::string out;   // printed on standard output
    std::string file;  // the name the text was read from
};

// Reads OBJ text through a file.
Read readText(const std::string& text) {
    TempDir dir;
    Read r;
    r.file = dir.write("mesh.obj", text);
    testing::internal::CaptureStdout();
    r.ok = readObjFile(r.file.c_str(), r.data);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

std::vector<Corners> vertexIndices(const MeshData& data) {
    std::vector<Corners> out;
    for (const MeshTriangle& t : data.triangles) out.push_back({t.v[0], t.v[1], t.v[2]});
    return out;
}

std::string skippedWarning(const std::string& file, int count, int firstLine) {
    return "Warning: mesh file `" + file + "': skipped " + std::to_string(count) +
           " malformed line(s), the first is line " + std::to_string(firstLine) + "\n";
}

const char FIVE_VERTICES[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv -1 0.5 0\n";

TEST(ObjReaderTest, FanTriangulation) {
    struct Case {
        const char* label;
        const char* face;
        std::vector<Corners> triangles;
    };
    const Case cases[] = {
        {"triangle", "f 1 2 3\n", {{1, 2, 3}}},
        {"quad", "f 1 2 3 4\n", {{1, 2, 3}, {1, 3, 4}}},
        {"pentagon", "f 1 2 3 4 5\n", {{1, 2, 3}, {1, 3, 4}, {1, 4, 5}}},
        {"two tokens only: ignored", "f 1 2\n", {}},
        {"trailing blanks and CR", "f 3 2 1 \t\r\n", {{3, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Read r = readText(std::string(FIVE_VERTICES) + c.face);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(vertexIndices(r.data), c.triangles);
        EXPECT_EQ(r.out, "");
    }
}

TEST(ObjReaderTest, CornerTokenForms) {
    struct Case {
        const char* token;
        Corners vtn;
    };
    const Case cases[] = {
        {"3", {3, 0, 0}},       {"3/2", {3, 2, 0}},     {"3//1", {3, 0, 1}}, {"3/2/1", {3, 2, 1}},
        {"3/", {3, 0, 0}},      {"3/2/", {3, 2, 0}},    {"3/2/1/9", {3, 2, 1}}, {"3//", {3, 0, 0}},
        {"-1/-1/-1", {3, 2, 2}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.token);
        std::string text = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvn 0 0 1\nvn 0 0 -1\n";
        text += std::string("f ") + c.token + " 1/1/1 2/1/1\n";
        Read r = readText(text);
        ASSERT_EQ(r.data.triangles.size(), 1u) << r.out;
        const MeshTriangle& t = r.data.triangles[0];
        EXPECT_EQ((Corners{t.v[0], t.t[0], t.n[0]}), c.vtn);
        EXPECT_EQ(r.out, "");
    }
}

// Records the reader skips silently, and long comments.
TEST(ObjReaderTest, LinesThatAreNotRecords) {
    struct Case {
        const char* label;
        std::string text;
        size_t vertices;  // v lines read
        size_t uvs;       // vt lines read
    };
    const std::string longComment = "#" + std::string(1022, 'x');
    const std::string hugeComment = "# " + std::string(MAX_OBJ_LINE_LENGTH + 10, 'v');
    const Case cases[] = {
        {"comment", "# v 1 2 3\nv 1 2 3\n", 1, 0},
        {"blank before the hash: not a comment, but no keyword either", "  # v 1 2 3\nv 1 2 3\n", 1, 0},
        {"hash later on a line is ordinary", "v 1 2 3 # note\n", 1, 0},
        {"unknown keywords, and materials no face uses", "o thing\ng group one\ns off\nusemtl red\nmtllib a.mtl\nv 1 2 3\n", 1, 0},
        {"vt with one number takes no index", "vt 0.5\nvt 0.25 0.75\n", 0, 1},
        {"vt with a third number", "vt 0.25 0.75 1\n", 0, 1},
        {"a long comment goes on to its line end", longComment + "v 1 2 3\n", 0, 0},
        {"a comment line of 1023 characters and its line end", longComment + "\nv 1 2 3\n", 1, 0},
        {"a comment longer than a line may be", hugeComment + "\nv 1 2 3\n", 1, 0},
        {"no line end at the end of the file", "v 1 2 3", 1, 0},
        {"a UTF-8 byte-order mark before the first record", "\xEF\xBB\xBFv 1 2 3\nv 4 5 6\n", 2, 0},
        {"a UTF-8 byte-order mark before a first comment", "\xEF\xBB\xBF# made by hand\nv 1 2 3\n", 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Read r = readText(c.text);
        ASSERT_TRUE(r.ok);
        EXPECT_EQ(r.data.vertices.size(), c.vertices + 1);
        EXPECT_EQ(r.data.texCoords.size(), c.uvs + 1);
        EXPECT_EQ(r.out, "");
    }
    Read r = readText("vt 0.5\nvt 0.25 0.75\n");
    EXPECT_EQ(r.data.texCoords[1].x, 0.25);
    EXPECT_EQ(r.data.texCoords[1].y, 0.75);
    EXPECT_EQ(r.data.texCoords[1].z, 0);
}

TEST(ObjReaderTest, NegativeIndicesCountBackFromTheLatest) {
    Read r = readText(
        "v 0 0 0\nv 1 0 0\nv 0 1 0\n"
        "vt 0 0\nvt 1 0\nvt 0 1\n"
        "vn 0 0 1\n"
        "f -3/-3/-1 -2/-2/-1 -1/-1/-1\n"
        "v 5 5 5\nv 6 5 5\n"
        "f -5 -2 -1\n"
        "f 1/-1 -4/1 -1/-2\n");
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.data.triangles.size(), 3u);
    const MeshTriangle& a = r.data.triangles[0];
    EXPECT_EQ((Corners{a.v[0], a.v[1], a.v[2]}), (Corners{1, 2, 3}));
    EXPECT_EQ((Corners{a.t[0], a.t[1], a.t[2]}), (Corners{1, 2, 3}));
    EXPECT_EQ((Corners{a.n[0], a.n[1], a.n[2]}), (Corners{1, 1, 1}));
    EXPECT_EQ(vertexIndices(r.data)[1], (Corners{1, 4, 5}));
    const MeshTriangle& c = r.data.triangles[2];
    EXPECT_EQ((Corners{c.v[0], c.v[1], c.v[2]}), (Corners{1, 2, 5}));
    EXPECT_EQ((Corners{c.t[0], c.t[1], c.t[2]}), (Corners{3, 1, 2}));
}

// A concave face is cut into ears once all vertices are read (the face
// comes first here): n - 2 triangles inside the outline that cover its
// area, each corner with its own texture and normal index. A convex face
// keeps its fan.
TEST(ObjReaderTest, ConcaveFacesAreCutIntoEars) {
    // An L whose fan from the first corner would cover the notch.
    const double L[6][2] = {{0, 3}, {0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}};
    std::string text = "f 1/1/6 2/2/5 3/3/4 4/4/3 5/5/2 6/6/1\nf 7 8 9 10\n";
    for (const auto& p : L) text += "v " + std::to_string(p[0]) + " " + std::to_string(p[1]) + " 0\n";
    for (int i = 0; i < 6; i++) text += "vt 0 " + std::to_string(i) + "\nvn 0 0 " + std::to_string(i + 1) + "\n";
    text += "v 5 0 0\nv 6 0 0\nv 6 1 0\nv 5 1 0\n";
    Read r = readText(text);
    ASSERT_EQ(r.out, "");
    ASSERT_EQ(r.data.triangles.size(), 6u);
    EXPECT_EQ(vertexIndices(r.data)[4], (Corners{7, 8, 9}));
    EXPECT_EQ(vertexIndices(r.data)[5], (Corners{7, 9, 10}));

    auto cross = [](double ax, double ay, double bx, double by, double cx, double cy) {
        return (bx - ax) * (cy - ay) - (by - ay) * (cx - ax);
    };
    // Inside the L: x in [0, 1] or y in [0, 1], within [0, 3] x [0, 3].
    auto insideL = [](double x, double y) { return x > 0 && y > 0 && x < 3 && y < 3 && (x < 1 || y < 1); };
    double area = 0;
    for (int i = 0; i < 4; i++) {
        const MeshTriangle& t = r.data.triangles[i];
        double x[3], y[3];
        for (int j = 0; j < 3; j++) {
            ASSERT_TRUE(t.v[j] >= 1 && t.v[j] <= 6);
            x[j] = L[t.v[j] - 1][0];
            y[j] = L[t.v[j] - 1][1];
            EXPECT_EQ(t.t[j], t.v[j]);
            EXPECT_EQ(t.n[j], 7 - t.v[j]);
        }
        double a = cross(x[0], y[0], x[1], y[1], x[2], y[2]) / 2;
        EXPECT_GE(a, 0) << "triangle " << i << " turns against the face";
        area += a;
        if (a > 0) {
            EXPECT_TRUE(insideL((x[0] + x[1] + x[2]) / 3, (y[0] + y[1] + y[2]) / 3)) << "triangle " << i;
        }
    }
    EXPECT_DOUBLE_EQ(area, 5);
}

// The counts of lines that tell an OBJ file from other text.
TEST(ObjReaderTest, SummaryCountsRecordsAndOtherLines) {
    struct Case {
        const char* label;
        const char* text;
        size_t records, other;
    };
    const Case cases[] = {
        {"empty", "", 0, 0},
        {"comments and blank lines only", "# one\n\n   \n\t# two\n", 0, 0},
        {"records of every kind",
         "v 1 2 3\nvt 0 0\nvn 0 0 1\nf 1 1 1\no thing\ng\ns off\nusemtl m\nmtllib m.mtl\n", 9, 0},
        {"malformed records count too", "v 1\nf x\n", 2, 0},
        {"other text", "OFF\n4 1 0\n0 0 0\n", 0, 3},
        {"both", "solid x\nv 1 2 3\n", 1, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string file = dir.write("mesh.obj", c.text);
        MeshData data;
        ObjReadSummary summary;
        summary.records = summary.otherLines = 99;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(readObjFile(file.c_str(), data, &summary));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(summary.records, c.records);
        EXPECT_EQ(summary.otherLines, c.other);

        // The same text from memory gives the same.
        MeshData fromText;
        ObjReadSummary textSummary;
        testing::internal::CaptureStdout();
        EXPECT_TRUE(readObjText(c.text, strlen(c.text), file.c_str(), fromText, &textSummary));
        testing::internal::GetCapturedStdout();
        EXPECT_EQ(textSummary.records, c.records);
        EXPECT_EQ(textSummary.otherLines, c.other);
        EXPECT_EQ(fromText.vertices.size(), data.vertices.size());
        EXPECT_EQ(fromText.triangles.size(), data.triangles.size());
    }
}

// Every malformed record is skipped; one warning per file names the first
// offending line and how many lines were skipped.
TEST(ObjReaderTest, MalformedLinesAreSkippedWithOneWarning) {
    using namespace std::string_literals;
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";  // lines 1-4
    // A face line beyond the limit: skipped whole and named, the next line
    // is read with its own number.
    std::string tooLong = "f 1 2 3";
    while (tooLong.size() <= MAX_OBJ_LINE_LENGTH) tooLong += " 4 3 2 1 2 3 4 1 2 3";
    struct Case {
        const char* label;
        std::string text;
        std::vector<Corners> triangles;
        size_t vertices;
        int skipped, firstLine;
    };
    const Case cases[] = {
        {"vertex index past the end", quad + "f 1 2 5\nf 1 2 3\n", {{1, 2, 3}}, 4, 1, 5},
        {"vertex index 0", quad + "f 0 1 2\n", {}, 4, 1, 5},
        {"negative index before the first vertex", quad + "f -5 1 2\nf 1 2 3\n", {{1, 2, 3}}, 4, 1, 5},
        // One entry read: -1 names it, -2 leads before it.
        {"negative texture index before the first", quad + "vt 0 0\nf 1/-2 2 3\n", {}, 4, 1, 6},
        {"negative normal index before the first", quad + "vn 0 0 1\nf 1//-2 2 3\n", {}, 4, 1, 6},
        {"negative texture index on the only one", quad + "vt 0 0\nf 1/-1 2 3\n", {{1, 2, 3}}, 4, 0, 0},
        {"negative normal index on the only one", quad + "vn 0 0 1\nf 1//-1 2//1 3//1\n", {{1, 2, 3}}, 4, 0, 0},
        {"negative texture index without any", quad + "f 1/-1 2 3\n", {}, 4, 1, 5},
        {"missing vertex index", quad + "f /1 2 3\n", {}, 4, 1, 5},
        {"index that is not a number", quad + "f 1 two 3\n", {}, 4, 1, 5},
        {"texture index that is not a number", quad + "f 1/x 2 3\n", {}, 4, 1, 5},
        {"texture index past the end", quad + "vt 0 0\nf 1/2 2/1 3/1\n", {}, 4, 1, 6},
        {"normal index past the end", quad + "vn 0 0 1\nf 1//1 2//2 3//1\n", {}, 4, 1, 6},
        // Without any vn line the mesh generates the normals and replaces
        // these indices.
        {"normal index in a file without normals", quad + "f 1//7 2//7 3//7\n", {{1, 2, 3}}, 4, 0, 0},
        {"huge index", quad + "f 1 2 99999999999999999999\n", {}, 4, 1, 5},
        {"whole polygon dropped", quad + "f 1 2 3 4 9\nf 4 3 2\n", {{4, 3, 2}}, 4, 1, 5},
        {"v with two numbers", "v 1 2\n" + quad + "f 1 2 3\n", {{1, 2, 3}}, 4, 1, 1},
        {"v with a word", quad + "v 1 x 2\n", {}, 4, 1, 5},
        {"vn with two numbers", quad + "vn 1 0\n", {}, 4, 1, 5},
        {"vt with a word", quad + "vt u v\n", {}, 4, 1, 5},
        {"v with NaN", quad + "v nan 0 0\n", {}, 4, 1, 5},
        {"v out of range", quad + "v 1e999 0 0\n", {}, 4, 1, 5},
        {"several: counted, first named", quad + "f 1 2 3\nv 1\nv 1 x 1\nf 1 2 9\nf 9 1 2\n", {{1, 2, 3}}, 4, 3, 7},
        {"forward reference is fine", "f 1 2 3\n" + quad, {{1, 2, 3}}, 4, 0, 0},
        {"the first named even when found last", quad + "f 1 2 9\nv 1 1\n", {}, 4, 2, 5},
        // Lines are read whole up to the limit, counted by their line ends.
        {"a line beyond the limit", quad + tooLong + "\nf 1 2 3\nv 1 2\n", {{1, 2, 3}}, 4, 2, 5},
        {"a line beyond the limit at the end without a line end", quad + "f 1 2 3\n" + tooLong, {{1, 2, 3}}, 4, 1,
         6},
        {"exactly at the limit", quad + "f 4 3 2" + std::string(MAX_OBJ_LINE_LENGTH - 7, ' ') + "\n", {{4, 3, 2}}, 4,
         0, 0},
        {"a zero byte: the line is skipped", quad + "f 1 2 3\0 4\nf 4 3 2\n"s, {{4, 3, 2}}, 4, 1, 5},
        {"a zero byte in a vertex", quad + "v 9 9\0" "9\nf 1 2 3\nv x 1\n"s, {{1, 2, 3}}, 4, 2, 5},
        {"lines after a zero byte keep their numbers", quad + "# one\0two\nf 1 2 3\nv x 1\n"s, {{1, 2, 3}}, 4, 1,
         7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Read r = readText(c.text);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(vertexIndices(r.data), c.triangles);
        EXPECT_EQ(r.data.vertices.size(), c.vertices + 1);
        EXPECT_EQ(r.out, c.skipped ? skippedWarning(r.file, c.skipped, c.firstLine) : "");
    }
}

// Lines are read whole up to MAX_OBJ_LINE_LENGTH (the longer ones and zero
// bytes are in the table of malformed lines): a face of a hundred thousand
// corners is one face.
TEST(ObjReaderTest, AFaceOfAHundredThousandCornersIsOneLine) {
    // A convex polygon of 100000 corners on a circle, on one line of about
    // 589000 characters (the reader took 1023 at a time).
    const int corners = 100000;
    std::string text;
    for (int i = 0; i < corners; i++) {
        const double a = 2 * 3.14159265358979 * i / corners;
        text += "v " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
    }
    std::string face = "f";
    for (int i = 1; i <= corners; i++) face += " " + std::to_string(i);
    ASSERT_GT(face.size(), 500000u);
    Read r = readText(text + face + "\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "");
    ASSERT_EQ(r.data.triangles.size(), static_cast<size_t>(corners - 2));
    EXPECT_EQ(vertexIndices(r.data).back(), (Corners{1, corners - 1, corners}));
}

// Each list starts with a zero placeholder; normals stay as written (the
// mesh scales them), and a zero one is kept.
TEST(ObjReaderTest, ListsAsWritten) {
    Read r = readText("v 1 2 3\nv 4 5 6\nv 7 8 9\nvt 0.5 0.25\nvn 0 0 2\nvn 0 0 0\nf 1/1/1 2/1/2 3/1/1\n");
    ASSERT_TRUE(r.ok);
    for (const std::vector<Vector>* list : {&r.data.vertices, &r.data.normals, &r.data.texCoords}) {
        ASSERT_FALSE(list->empty());
        EXPECT_EQ((*list)[0].x, 0);
        EXPECT_EQ((*list)[0].y, 0);
        EXPECT_EQ((*list)[0].z, 0);
    }
    ASSERT_EQ(r.data.vertices.size(), 4u);
    EXPECT_EQ(r.data.vertices[2].y, 5);
    ASSERT_EQ(r.data.normals.size(), 3u);
    EXPECT_EQ(r.data.normals[1].z, 2);
    EXPECT_EQ(r.data.normals[2].length(), 0);
    EXPECT_TRUE(r.data.hasNormals());
    const MeshTriangle& t = r.data.triangles.at(0);
    EXPECT_EQ((Corners{t.n[0], t.n[1], t.n[2]}), (Corners{1, 2, 1}));

    Read plain = readText("v 1 2 3\nv 4 5 6\nv 7 8 9\nf 1 2 3\n");
    EXPECT_FALSE(plain.data.hasNormals());
    EXPECT_EQ(plain.data.normals.size(), 1u);
    EXPECT_EQ(plain.data.texCoords.size(), 1u);
}

TEST(ObjReaderTest, FileThatCannotBeRead) {
    TempDir dir;
    // What the data held before is gone after a failed read.
    MeshData data;
    data.vertices.assign(3, Vector(1, 1, 1));
    data.triangles.push_back(MeshTriangle{{1, 2, 2}, {0, 0, 0}, {0, 0, 0}});
    std::string missing = dir.path + "/none.obj";
    // A directory has no lines; a device that never ends is refused before
    // reading.
    std::vector<std::string> paths = {dir.path, missing};
    if (access("/dev/zero", R_OK) == 0) paths.push_back("/dev/zero");
    for (const std::string& path : paths) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readObjFile(path.c_str(), data));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: cannot read mesh file `" + path + "'\n");
        EXPECT_TRUE(data.vertices.empty());
        EXPECT_TRUE(data.normals.empty());
        EXPECT_TRUE(data.texCoords.empty());
        EXPECT_TRUE(data.triangles.empty());
    }
}

// A second read replaces what the first gave.
TEST(ObjReaderTest, SecondReadReplacesTheFirst) {
    TempDir dir;
    std::string first = dir.write("a.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvt 1 1\nf 1 2 3\n");
    std::string second = dir.write("b.obj", "v 5 0 0\nv 6 0 0\nv 5 1 0\nv 5 0 1\nf 1 2 3\nf 1 3 4\n");
    MeshData data;
    ASSERT_TRUE(readObjFile(first.c_str(), data));
    ASSERT_TRUE(readObjFile(second.c_str(), data));
    EXPECT_EQ(data.vertices.size(), 5u);
    EXPECT_EQ(data.vertices[1].x, 5);
    EXPECT_EQ(data.normals.size(), 1u);
    EXPECT_EQ(data.texCoords.size(), 1u);
    EXPECT_EQ(vertexIndices(data), (std::vector<Corners>{{1, 2, 3}, {1, 3, 4}}));
}

// Materials: usemtl names a material of the libraries mtllib names (read
// once the whole file is, so the order of the two does not matter); each
// triangle gets the index of its material among them, -1 where none.
TEST(ObjReaderTest, MaterialsOfTheFaces) {
    TempDir dir;
    dir.write("a.mtl", "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\n");
    dir.write("b c.mtl", "newmtl blue sky\nKd 0 0 1\nnewmtl red\nKd 0.5 0 0\n");
    dir.write("d.mtl", "newmtl grey\nKd 0.5\n");
    dir.write("e.mtl", "newmtl \nKd 0 0 1\n");
    const std::string quad = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    struct Case {
        const char* label;
        std::string text;
        std::vector<int> materials;      // per triangle
        std::vector<std::string> names;  // of the materials read
        std::string warning;             // '@' stands for the OBJ file
    };
    const Case cases[] = {
        {"no materials", quad + "f 1 2 3\n", {-1}, {}, ""},
        {"one library", quad + "mtllib a.mtl\nf 1 2 3\nusemtl green\nf 1 3 4\nusemtl red\nf 1 2 4\n",
         {-1, 1, 0}, {"red", "green"}, ""},
        {"usemtl before mtllib", quad + "usemtl green\nf 1 2 3 4\nmtllib a.mtl\n", {1, 1}, {"red", "green"}, ""},
        {"a library name with a blank", quad + "mtllib b c.mtl\nusemtl blue sky\nf 1 2 3\n", {0},
         {"blue sky", "red"}, ""},
        {"two libraries on one line; the first of a name wins", quad + "mtllib a.mtl d.mtl\nusemtl grey\nf 1 2 3\n"
         "usemtl red\nf 1 3 4\n", {2, 0}, {"red", "green", "grey"}, ""},
        {"a material no library defines", quad + "mtllib a.mtl\nusemtl blue\nf 1 2 3\n", {-1}, {"red", "green"},
         "Warning: mesh file `@': material `blue' is not defined\n"},
        {"the unnamed material, selected by a bare usemtl", quad + "mtllib e.mtl\nusemtl\nf 1 2 3\nusemtl \nf 1 3 4\n",
         {0, 0}, {""}, ""},
        {"a library named twice is read once", quad + "mtllib a.mtl\nmtllib a.mtl\nusemtl green\nf 1 2 3\n", {1},
         {"red", "green"}, ""},
        {"a library that is missing", quad + "mtllib none.mtl\nusemtl red\nf 1 2 3\n", {-1}, {},
         "Warning: mesh file `@': cannot read material library `$none.mtl'\n"
         "Warning: mesh file `@': material `red' is not defined\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = dir.write("mesh.obj", c.text);
        MeshData data;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(readObjFile(file.c_str(), data));
        const std::string out = testing::internal::GetCapturedStdout();
        std::vector<int> materials;
        for (const MeshTriangle& t : data.triangles) materials.push_back(t.material);
        EXPECT_EQ(materials, c.materials);
        std::vector<std::string> names;
        for (const MeshMaterial& m : data.materials) {
            names.push_back(m.name);
            EXPECT_TRUE(m.vFromBottom) << m.name;
        }
        EXPECT_EQ(names, c.names);
        std::string warning;
        for (char ch : c.warning) {
            if (ch == '@')
                warning += file;
            else if (ch == '$')
                warning += dir.path + "/";
            else
                warning += ch;
        }
        EXPECT_EQ(out, warning);
        EXPECT_EQ(data.warnings, warning.empty() ? 0 : 1 + (c.warning.find("library") != std::string::npos));
    }
}

// What a read gave, everything of it, and what it printed.
struct FullRead {
    bool ok = false;
    MeshData data;
    ObjReadSummary summary;
    std::string out;
};

FullRead readInStretches(const std::string& text, size_t stretches, const std::string& file) {
    FullRead r;
    testing::internal::CaptureStdout();
    r.ok = readObjTextInStretches(text.data(), text.size(), stretches, file.c_str(), r.data, &r.summary);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

void expectSameVectors(const std::vector<Vector>& a, const std::vector<Vector>& b, const char* what) {
    ASSERT_EQ(a.size(), b.size()) << what;
    for (size_t i = 0; i < a.size(); i++)
        ASSERT_TRUE(a[i].x == b[i].x && a[i].y == b[i].y && a[i].z == b[i].z) << what << " " << i;
}

void expectSameRead(const FullRead& a, const FullRead& b) {
    EXPECT_EQ(a.ok, b.ok);
    EXPECT_EQ(a.out, b.out);
    EXPECT_EQ(a.summary.records, b.summary.records);
    EXPECT_EQ(a.summary.otherLines, b.summary.otherLines);
    expectSameVectors(a.data.vertices, b.data.vertices, "vertices");
    expectSameVectors(a.data.normals, b.data.normals, "normals");
    expectSameVectors(a.data.texCoords, b.data.texCoords, "texture coordinates");
    ASSERT_EQ(a.data.triangles.size(), b.data.triangles.size());
    for (size_t i = 0; i < a.data.triangles.size(); i++) {
        const MeshTriangle &s = a.data.triangles[i], &t = b.data.triangles[i];
        for (int j = 0; j < 3; j++) {
            ASSERT_EQ(s.v[j], t.v[j]) << "triangle " << i;
            ASSERT_EQ(s.t[j], t.t[j]) << "triangle " << i;
            if (a.data.hasNormals()) {
                ASSERT_EQ(s.n[j], t.n[j]) << "triangle " << i;
            }
        }
        ASSERT_EQ(s.material, t.material) << "triangle " << i;
    }
    ASSERT_EQ(a.data.materials.size(), b.data.materials.size());
    for (size_t m = 0; m < a.data.materials.size(); m++) EXPECT_EQ(a.data.materials[m].name, b.data.materials[m].name);
    EXPECT_EQ(a.data.namesMaterials, b.data.namesMaterials);
    EXPECT_EQ(a.data.warnings, b.data.warnings);
    EXPECT_EQ(a.data.referencedFiles, b.data.referencedFiles);
}

// Large files are read in stretches at once: whatever the stretches, the
// read is that of the whole file in one go, for indices that count back
// across stretches (and before the first element), materials in force
// across them, polygons, malformed lines and their numbers, a byte-order
// mark, line ends and a last line without one.
TEST(ObjReaderTest, ReadInStretchesAsInOneGo) {
    TempDir dir;
    dir.write("a.mtl", "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\n");
    const std::string grid = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 2 0 0\nv 2 1 0\n"
                             "vt 0 0\nvt 1 0\nvt 1 1\nvn 0 0 1\nvn 0 0 -1\n";
    struct Case {
        const char* label;
        std::string text;
    };
    const Case cases[] = {
        {"indices counting back across stretches",
         grid + "f -6/-3/-2 -5/-2/-2 -4/-1/-1\nv 3 3 3\nf -1 -2 -3\n# a comment\nvt 0.5 0.5\nvn 1 0 0\n"
                "f -7/-1/-1 -6/-2/-2 -5/-3/-3\nf 1 2 -1\n"},
        {"indices counting back before the first element",
         grid + "f -7 -1 -2\nf 1 2 3\nf -1/-4 -2 -3\nf 1//-3 2//-1 3//-1\nf 4 5 6\n"},
        {"the first line counting back", "f -1 -2 -3\nv 0 0 0\nv 1 0 0\nv 0 1 0\nf -1 -2 -3\n"},
        {"faces too short for a triangle, counting back", grid + "f -9 -1\nf -1 -2\nf 1/-4 2/-1\nf -2 -1\n"},
        {"materials across stretches",
         grid + "mtllib a.mtl\nf 1 2 3\nusemtl green\nf 1 3 4\nf 2 3 4\nusemtl red\nf 1 2 4\nusemtl\nf 2 5 6\n"
                "usemtl green\nf 1 2 5\nf 3 4 6\nusemtl blue\nf 1 3 5\nusemtl red\nf 4 5 6\n"},
        {"polygons, convex and concave",
         grid + "f 1 2 3 4\nf 1/1 5/2 6/3 3/1 2/2\nf 1 2 99 4\nf 2 5 6 3\nf -6 -5 -4 -3\nf 1 2\nf 1 5 6 3 2\n"},
        {"malformed lines",
         grid + "v 1 x 2\nf 1 2 3\nvt q\nf 1 2 77\nvn 1 2\nv nan 0 0\nf 1 2 3\nf 1/a 2 3\n" +
             std::string("v 1 2\0" "3\n", 8) + "f 2 3 4\nf 9 9 9\n"},
        {"a byte-order mark and carriage returns",
         "\xEF\xBB\xBFv 0 0 0\r\nv 1 0 0\r\nv 0 1 0\r\nf 1 2 3\r\n\xEF\xBB\xBFv 1 1 1\r\nf 1 2 3\r\nf -1 -2 -3"},
        {"no records", "hello\nworld\n\n\n# only comments\n"},
        {"empty", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string file = dir.path + "/mesh.obj";
        const FullRead whole = readInStretches(c.text, 1, file);
        const size_t lines = static_cast<size_t>(std::count(c.text.begin(), c.text.end(), '\n')) + 1;
        // Down to a stretch for each line, and more stretches than lines.
        for (size_t stretches : {size_t(2), size_t(3), size_t(5), lines, lines + 3, c.text.size() + 1}) {
            SCOPED_TRACE(stretches);
            expectSameRead(readInStretches(c.text, stretches, file), whole);
        }
    }
}

// The same for random OBJ text of every kind of line, well formed and not,
// in many stretches.
TEST(ObjReaderTest, RandomTextReadInStretchesAsInOneGo) {
    std::mt19937 random(7);
    auto pick = [&](int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); };
    auto index = [&]() {
        const int i = pick(12) - 5;
        return std::to_string(i == 0 ? 1 : i);
    };
    std::string text;
    for (int line = 0; line < 3000; line++) {
        switch (pick(12)) {
            case 0: case 1: case 2:
                text += "v " + std::to_string(pick(100) * 0.25) + " " + std::to_string(pick(100) * 0.5) + " " +
                        std::to_string(pick(7)) + "\n";
                break;
            case 3: text += "vt " + std::to_string(pick(5) * 0.25) + " 0.5\n"; break;
            case 4: text += "vn 0 " + std::to_string(pick(3)) + " 1\n"; break;
            case 5: text += "usemtl m" + std::to_string(pick(4)) + "\n"; break;
            case 6: text += pick(2) ? "# comment\n" : "v 1 oops 2\n"; break;
            default: {
                std::string face = "f";
                const int corners = 3 + pick(3);
                for (int k = 0; k < corners; k++) {
                    face += " " + index();
                    if (pick(3) == 0) face += "/" + index();
                    if (pick(3) == 0) face += "//" + index();
                }
                text += face + "\n";
            }
        }
    }
    const std::string file = "random.obj";
    const FullRead whole = readInStretches(text, 1, file);
    ASSERT_TRUE(whole.ok);
    ASSERT_GT(whole.data.triangles.size(), 500u);
    ASSERT_NE(whole.out, "");  // some lines were malformed
    for (size_t stretches : {size_t(2), size_t(7), size_t(64), size_t(1000), size_t(3000)}) {
        SCOPED_TRACE(stretches);
        expectSameRead(readInStretches(text, stretches, file), whole);
    }
}

// A file large enough to be read in stretches by the program (on a machine
// of four cores or more) gives what the read in one go gives.
TEST(ObjReaderTest, LargeFileReadAsInOneGo) {
    std::string text;
    const int rows = 300, cols = 300;
    for (int i = 0; i <= rows; i++)
        for (int j = 0; j <= cols; j++)
            text += "v " + std::to_string(j * 0.001) + " " + std::to_string(i * 0.001) + " 0.25\n";
    // Quads, materials in bands, some faces counting back, some malformed.
    for (int i = 0; i < rows; i++) {
        if (i % 50 == 0) text += "usemtl band" + std::to_string(i / 50) + "\n";
        for (int j = 0; j < cols; j++) {
            const int a = i * (cols + 1) + j + 1;
            text += "f " + std::to_string(a) + " " + std::to_string(a + 1) + " " + std::to_string(a + cols + 2) + " " +
                    std::to_string(a + cols + 1) + "\n";
            if (j % 97 == 0) text += "v 0.5 0.5 " + std::to_string(i) + "\nf -1 -2 -3\n";
            if (j % 101 == 0) text += "f -1000000 1 2\nv 1 zero 2\n";
        }
    }
    ASSERT_GT(text.size(), size_t(4) << 20);
    TempDir dir;
    const std::string file = dir.write("large.obj", text);
    FullRead fromFile;
    testing::internal::CaptureStdout();
    fromFile.ok = readObjFile(file.c_str(), fromFile.data, &fromFile.summary);
    fromFile.out = testing::internal::GetCapturedStdout();
    const FullRead whole = readInStretches(text, 1, file);
    EXPECT_EQ(whole.data.triangles.size(), size_t(2 * rows * cols + rows * 4));
    EXPECT_EQ(whole.data.warnings, 1 + rows / 50);  // the skipped lines, and each material no library defines
    expectSameRead(fromFile, whole);
}

}  // namespace
