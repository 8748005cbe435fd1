// The mesh file entry: the reader is chosen by content whatever the name,
// UTF-16 OBJ text is read as UTF-8, glTF files are recognised, and the
// warnings for files in no format read and for files without triangles.
#include "io/mesh_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "io/obj_reader.h"
#include "support/temp_dir.h"

namespace {

struct Read {
    bool ok = false;
    MeshData data;
    std::string out;
    std::string file;
};

Read readAs(const std::string& name, const std::string& bytes) {
    TempDir dir;
    Read r;
    r.file = dir.write(name, bytes);
    testing::internal::CaptureStdout();
    r.ok = readMeshFile(r.file.c_str(), r.data);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

const char OBJ_SQUARE[] = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nf 1 2 3 4\n";

const char PLY_TRIANGLE[] =
    "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
    "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n";

const char STL_TRIANGLE[] =
    "solid t\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid "
    "t\n";

// A binary STL file of two triangles whose header reads like the start of
// an ASCII one.
std::string binaryStlLikeAscii() {
    std::string out = "solid fake\nfacet normal 0 0 1\nouter loop\n";
    out.resize(80, ' ');
    const uint32_t count = 2;
    out.append(reinterpret_cast<const char*>(&count), 4);
    const float facets[2][12] = {{0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 0, 1, 1, 0, 0, 1, 1, 0, 0, 1, 0}};
    for (const auto& f : facets) {
        out.append(reinterpret_cast<const char*>(f), 48);
        out.append(2, '\0');
    }
    return out;
}

std::string utf16(const std::string& ascii, bool bigEndian, bool byteOrderMark = true) {
    std::string out;
    if (byteOrderMark) out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) {
        if (bigEndian) out.push_back('\0');
        out.push_back(c);
        if (!bigEndian) out.push_back('\0');
    }
    return out;
}

std::string noTriangles(const std::string& file) { return "Warning: mesh file `" + file + "' has no triangles\n"; }

// The formats named after OBJ grow when a reader is plugged in; the start
// of the list is fixed.
void expectNoFormat(const Read& r) {
    EXPECT_FALSE(r.ok);
    const std::string start = "Warning: mesh file `" + r.file + "' is in no format Quorin reads (OBJ, PLY, STL";
    EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
    EXPECT_EQ(r.out.substr(r.out.size() - 2), ")\n") << r.out;
    EXPECT_EQ(r.out.find('\n'), r.out.size() - 1) << "one line: " << r.out;
    EXPECT_TRUE(r.data.vertices.empty());
    EXPECT_TRUE(r.data.triangles.empty());
}

TEST(MeshFileTest, ContentDecidesTheFormatNotTheName) {
    struct Case {
        const char* label;
        const char* name;
        std::string bytes;
        size_t vertices, triangles;
    };
    const Case cases[] = {
        {"PLY named .obj", "model.obj", PLY_TRIANGLE, 3, 1},
        {"PLY with CRLF after its mark", "model", std::string("ply\r\n") + (PLY_TRIANGLE + 4), 3, 1},
        {"ASCII STL named .ply", "model.ply", STL_TRIANGLE, 3, 1},
        {"ASCII STL whose first solid is empty", "model.obj", "solid a\nendsolid a\n" + std::string(STL_TRIANGLE), 3,
         1},
        {"binary STL with a header that begins with solid", "model.obj", binaryStlLikeAscii(), 4, 2},
        {"OBJ named .stl", "model.stl", OBJ_SQUARE, 4, 2},
        {"OBJ named .ply", "model.ply", OBJ_SQUARE, 4, 2},
        // "solid" alone does not make an STL file: the next line decides.
        {"OBJ whose first line says solid", "model.stl", "solid\n" + std::string(OBJ_SQUARE), 4, 2},
        {"OBJ with a UTF-8 byte-order mark", "model.obj", "\xEF\xBB\xBF" + std::string(OBJ_SQUARE), 4, 2},
        {"UTF-16 OBJ, little-endian", "model.obj", utf16(OBJ_SQUARE, false), 4, 2},
        {"UTF-16 OBJ, big-endian", "model.obj", utf16(OBJ_SQUARE, true), 4, 2},
        // A JSON object that does not name "asset" is no glTF file: OBJ.
        {"braces without an asset", "model.gltf", "{ \"x\": 1 }\n" + std::string(OBJ_SQUARE), 4, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Read r = readAs(c.name, c.bytes);
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.data.vertices.size(), c.vertices + 1);
        EXPECT_EQ(r.data.triangles.size(), c.triangles);
        EXPECT_EQ(r.out, "");
    }
}

// UTF-16 text reads as its UTF-8 form would: the same lists and the same
// messages, with the same line numbers.
TEST(MeshFileTest, Utf16ObjReadsAsUtf8) {
    const std::string text =
        "# a comment with \xF0\x9F\x98\x80 in it\r\nv 0 0 0\r\nv 1 0 0\r\nv 1 x 0\r\nv 0 1 0\r\nvt 0.5 0.25\r\n"
        "f 1/1 2/1 3/1\r\n";
    TempDir dir;
    std::string utf8File = dir.write("utf8.obj", text);
    MeshData expected;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(readObjFile(utf8File.c_str(), expected));
    std::string expectedOut = testing::internal::GetCapturedStdout();
    ASSERT_NE(expectedOut.find("line 4"), std::string::npos) << expectedOut;

    // The emoji as a surrogate pair: U+1F600.
    auto encode = [](bool bigEndian) {
        std::string out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
        const std::string before = "# a comment with ",
                          after =
                              " in it\r\nv 0 0 0\r\nv 1 0 0\r\nv 1 x 0\r\nv 0 1 0\r\nvt 0.5 0.25\r\nf 1/1 2/1 3/1\r\n";
        auto unit = [&](uint16_t u) {
            out.push_back(static_cast<char>(bigEndian ? u >> 8 : u & 0xFF));
            out.push_back(static_cast<char>(bigEndian ? u & 0xFF : u >> 8));
        };
        for (char c : before) unit(static_cast<unsigned char>(c));
        unit(0xD83D);
        unit(0xDE00);
        for (char c : after) unit(static_cast<unsigned char>(c));
        return out;
    };
    for (bool bigEndian : {false, true}) {
        SCOPED_TRACE(bigEndian ? "big-endian" : "little-endian");
        Read r = readAs("mesh.obj", encode(bigEndian));
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.out, "Warning: mesh file `" + r.file + "': skipped 1 malformed line(s), the first is line 4\n");
        ASSERT_EQ(r.data.vertices.size(), expected.vertices.size());
        for (size_t i = 0; i < expected.vertices.size(); i++) EXPECT_EQ(r.data.vertices[i].x, expected.vertices[i].x);
        ASSERT_EQ(r.data.texCoords.size(), 2u);
        EXPECT_EQ(r.data.texCoords[1].y, 0.25);
        ASSERT_EQ(r.data.triangles.size(), 1u);
        EXPECT_EQ(r.data.triangles[0].v[2], 3);
    }
    // Broken UTF-16 is decoded with replacement characters, never read past
    // its end: a lone half of a surrogate pair, an odd last byte.
    Read lone = readAs("mesh.obj", utf16("v 0 0 0\nv 1 0 0\nv 0 1 0\n# ", false) + "\x3D\xD8" +
                                       utf16("\nf 1 2 3\n", false, false) + "x");
    ASSERT_TRUE(lone.ok) << lone.out;
    EXPECT_EQ(lone.data.triangles.size(), 1u);
    EXPECT_EQ(lone.out, "");
    // A mark and nothing else: no triangles.
    Read empty = readAs("mesh.obj", "\xFF\xFE");
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.out, noTriangles(empty.file));
}

// glTF files are recognised, binary or JSON, and never read as OBJ text:
// these would give triangles as OBJ.
TEST(MeshFileTest, GltfIsRecognised) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    const std::string far(70000, ' ');  // beyond the first piece the search reads
    const Case cases[] = {
        {"binary glTF", std::string("glTF\x02\0\0\0\n", 9) + OBJ_SQUARE},
        {"JSON", "{\n\"asset\": {\"version\": \"2.0\"},\n" + std::string(OBJ_SQUARE) + "}\n"},
        {"JSON after blanks and a UTF-8 mark", "\xEF\xBB\xBF \r\n\t{\"asset\":{}}\n" + std::string(OBJ_SQUARE)},
        {"JSON naming its asset far from the start", "{\n" + std::string(OBJ_SQUARE) + far + "\"asset\": {}}\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Read r = readAs("model.obj", c.bytes);
        EXPECT_FALSE(r.ok);
        EXPECT_TRUE(r.data.triangles.empty());
        EXPECT_EQ(r.out.rfind("Warning: ", 0), 0u) << r.out;
        EXPECT_EQ(r.out.find("Loaded"), std::string::npos);
    }
}

// One warning for a file no reader understands, one for a file read
// without a triangle; other warnings are the readers' own.
TEST(MeshFileTest, WarningsForFilesWithoutTrianglesOrFormat) {
    struct Case {
        const char* label;
        std::string bytes;
    };
    std::string binary;
    for (int i = 0; i < 300; i++) binary.push_back(static_cast<char>((i * 37 + 11) % 256));
    const Case inNoFormat[] = {
        {"OFF text", "OFF\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n"},
        {"binary bytes", binary},
        {"a zero byte in the first 4096 bytes", std::string(OBJ_SQUARE) + '\0' + "\n# more\n"},
        {"the PLY mark without its line end", "plyx\nformat ascii 1.0\n"},
        {"UTF-16 text that is no OBJ", utf16("OFF\n3 1 0\n", true)},
        {"UTF-16 without a byte-order mark", utf16(OBJ_SQUARE, false, false)},
    };
    for (const Case& c : inNoFormat) {
        SCOPED_TRACE(c.label);
        expectNoFormat(readAs("model.obj", c.bytes));
    }

    struct Empty {
        const char* label;
        std::string bytes;
        std::string before;  // what the reader says first, "%s" for the file
    };
    const Empty empties[] = {
        {"empty file", "", ""},
        {"comments only", "# nothing here\n\n", ""},
        {"OBJ with vertices only", "v 0 0 0\nv 1 0 0\nv 0 1 0\n", ""},
        {"OBJ with lines and points", "v 0 0 0\nv 1 0 0\nl 1 2\np 1\nf 1 2\n", ""},
        {"OBJ whose faces are all malformed", "v 0 0 0\nf 1 2 x\n",
         "Warning: mesh file `%s': skipped 1 malformed line(s), the first is line 2\n"},
        {"PLY without faces",
         "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\nend_header\n0 "
         "0 0\n",
         ""},
        {"STL with an empty solid", "solid nothing\nendsolid nothing\n", ""},
        {"binary STL of no triangles", std::string(84, '\0'), ""},
    };
    for (const Empty& c : empties) {
        SCOPED_TRACE(c.label);
        Read r = readAs("model.obj", c.bytes);
        EXPECT_TRUE(r.ok);
        EXPECT_TRUE(r.data.triangles.empty());
        std::string before = c.before;
        size_t at = before.find("%s");
        if (at != std::string::npos) before.replace(at, 2, r.file);
        EXPECT_EQ(r.out, before + noTriangles(r.file));
        EXPECT_EQ(r.data.vertices.at(0).length(), 0);
    }

    // A file a reader refuses gets the reader's warning alone.
    Read broken = readAs("model.ply", "ply\nformat ascii 1.0\nelement vertex 5\nproperty float x\nend_header\n");
    EXPECT_FALSE(broken.ok);
    EXPECT_EQ(broken.out, "Warning: mesh file `" + broken.file +
                              "' is a broken PLY file: the element `vertex' has no properties x, y and z\n");
    TempDir dir;
    const std::string missing = dir.path + "/none.obj";
    MeshData data;
    data.vertices.assign(2, Vector(1, 1, 1));
    for (const std::string& path : {missing, dir.path}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readMeshFile(path.c_str(), data));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: cannot read mesh file `" + path + "'\n");
        EXPECT_TRUE(data.vertices.empty());
    }
}

}  // namespace
