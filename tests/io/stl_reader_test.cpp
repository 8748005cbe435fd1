// The STL reader: ASCII facets in their variations, binary records (also
// under a header that begins with "solid"), corners merged into shared
// vertices, facets that are dropped, and the files refused with their
// reasons (broken structure, truncated files, sizes that fit no form).
#include "io/stl_reader.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using Corners = std::array<int, 3>;
using Facet = std::array<float, 9>;  // three corners

// Gathers what one run of the reader leaves behind. The path is kept because the warnings quote
// it, so an expected text can only be built once the file has been written.
struct Read {
    bool ok = false;
    MeshData data;
    std::string out;
    std::string file;
};

// Writes the bytes to a file, since the reader takes a path, and captures standard output around
// that one call. The capture must start before the read and be fetched right after it: gtest
// allows one capture of a stream at a time. The bytes come as a std::string, so they may hold
// zeros, as binary records do.
Read readBytes(const std::string& bytes) {
    TempDir dir;
    Read r;
    r.file = dir.write("mesh.stl", bytes);
    testing::internal::CaptureStdout();
    r.ok = readStlFile(r.file.c_str(), r.data);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Flattens the triangles into plain arrays, which compare with == as whole lists. The indices
// count from 1, because vertex 0 is a placeholder that no facet uses.
std::vector<Corners> vertexIndices(const MeshData& data) {
    std::vector<Corners> out;
    for (const MeshTriangle& t : data.triangles) out.push_back({t.v[0], t.v[1], t.v[2]});
    return out;
}

// Appends the value's bytes as they lie in memory, so the type of the variable passed decides the
// layout in the file and `size` must match it.
void appendLE(std::string& out, const void* value, size_t size) {
    // The machines this runs on are little-endian; the file is too.
    out.append(static_cast<const char*>(value), size);
}

// A binary STL file: the 80-byte header (padded with zeros), the count
// (that of the facets unless given) and one record per facet with a facet
// normal and attribute bytes that the reader must not use.
std::string binaryStl(const std::string& header, const std::vector<Facet>& facets, int64_t count = -1) {
    // A longer header is cut to 80 bytes and a shorter one filled up, so the count always starts
    // at byte 80.
    std::string out = header.substr(0, 80);
    out.resize(80, '\0');
    // -1 stands for "count the facets". The parameter has 64 bits so that a false count as large
    // as 0xFFFFFFFF can still be told from that mark.
    uint32_t n = static_cast<uint32_t>(count >= 0 ? count : static_cast<int64_t>(facets.size()));
    appendLE(out, &n, 4);
    for (const Facet& f : facets) {
        // This normal is neither of unit length nor at right angles to the facets used here, so a
        // reader that took it over would be noticed.
        const float normal[3] = {7, 8, 9};
        appendLE(out, normal, 12);
        appendLE(out, f.data(), 36);
        const uint16_t attributes = 0xBEEF;
        // The record is now 12 + 36 + 2 = 50 bytes long. The fields are appended one by one
        // because a struct of them could be padded to 52.
        appendLE(out, &attributes, 2);
    }
    return out;
}

std::string brokenWarning(const std::string& file, const std::string& reason) {
    return "Warning: mesh file `" + file + "' is a broken STL file: " + reason + "\n";
}

// Compares the whole output, so a second warning or a different reason fails as well. A refused
// file must also leave both lists empty, without even the placeholder vertex, whereas an empty but
// valid file keeps that one.
void expectRefused(const Read& r, const std::string& reason) {
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.out, brokenWarning(r.file, reason));
    EXPECT_TRUE(r.data.vertices.empty());
    EXPECT_TRUE(r.data.triangles.empty());
}

// No normals, no texture coordinates: the placeholders only.
void expectPlainLists(const MeshData& data) {
    EXPECT_EQ(data.normals.size(), 1u);
    EXPECT_FALSE(data.hasNormals());
    EXPECT_EQ(data.texCoords.size(), 1u);
    // The next line reads vertex 0, so the list must not be empty. An ASSERT in a helper leaves
    // only the helper; the calling test goes on.
    ASSERT_FALSE(data.vertices.empty());
    EXPECT_EQ(data.vertices[0].length(), 0);
    for (const MeshTriangle& t : data.triangles)
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(t.t[j], 0);
            EXPECT_EQ(t.n[j], 0);
        }
}

const char TRIANGLE[] =
    "solid testTriangle\n"
    "  facet normal 0.0 0.0 1.0\n"
    "    outer loop\n"
    "      vertex 1.0 1.0 0.0\n"
    "      vertex -1.0 1.0 0.0\n"
    "      vertex 0.0 -1.0 0.0\n"
    "    endloop\n"
    "  endfacet\n"
    "endsolid testTriangle\n";

std::string facet(const std::string& a, const std::string& b, const std::string& c) {
    return "facet normal 0 0 1\nouter loop\nvertex " + a + "\nvertex " + b + "\nvertex " + c + "\nendloop\nendfacet\n";
}

TEST(StlReaderTest, AsciiFiles) {
    struct Case {
        const char* label;
        std::string text;
        // Counts the distinct corners only; the placeholder is added where the sizes are compared.
        size_t vertices;
        std::vector<Corners> triangles;
    };
    // Vertices are numbered in the order in which their places first appear. In "two facets share
    // an edge" the second facet starts with 0 1 0, which is already vertex 3, then 1 0 0, which is
    // vertex 2, and only 1 1 0 is new and becomes 4: hence {3, 2, 4}. The last case shows that a
    // facet without area is kept, as {1, 2, 1}, and not dropped.
    const Case cases[] = {
        {"one triangle", TRIANGLE, 3, {{1, 2, 3}}},
        {"two facets share an edge",
         "solid\n" + facet("0 0 0", "1 0 0", "0 1 0") + facet("0 1 0", "1 0 0", "1 1 0") + "endsolid\n",
         4,
         {{1, 2, 3}, {3, 2, 4}}},
        {"-0 and 0 are one place",
         "solid\n" + facet("0 0 0", "1 0 0", "0 1 0") + facet("-0 0 -0", "0 1 0", "-1 0 0") + "endsolid\n",
         4,
         {{1, 2, 3}, {1, 3, 4}}},
        {"two solids",
         "solid a\n" + facet("0 0 0", "1 0 0", "0 1 0") + "endsolid a\nsolid b\n" + facet("3 3 0", "2 3 0", "0 2 0") +
             "endsolid b\n",
         6,
         {{1, 2, 3}, {4, 5, 6}}},
        {"an empty solid", "solid emptySolid\nendsolid\n", 0, {}},
        {"an empty solid, then a full one", "solid e\nendsolid e\n" + std::string(TRIANGLE), 3, {{1, 2, 3}}},
        {"capitals, tabs, CRLF, blank lines, names with blanks",
         "SOLID my part\r\n\r\n\tFACET NORMAL 0 0 1\r\n\t\tOUTER LOOP\r\n\t\t\tVERTEX 1e0 0 0\r\n"
         "\t\t\tVertex 0 2.5E-1 0\r\n\t\t\tvertex +0 0 -1.5\r\n\t\tENDLOOP\r\n\tENDFACET\r\nENDSOLID my part\r\n",
         3,
         {{1, 2, 3}}},
        {"a facet without its normal",
         "solid\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid",
         3,
         {{1, 2, 3}}},
        {"a convex quad: the fan",
         "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 "
         "0\nendloop\nendfacet\nendsolid\n",
         4,
         {{1, 2, 3}, {1, 3, 4}}},
        {"a facet with a repeated corner", "solid\n" + facet("0 0 0", "1 0 0", "0 0 0") + "endsolid\n", 2, {{1, 2, 1}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Read r = readBytes(c.text);
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.out, "");
        // One more than the corners, for the placeholder at index 0.
        EXPECT_EQ(r.data.vertices.size(), c.vertices + 1);
        EXPECT_EQ(vertexIndices(r.data), c.triangles);
        expectPlainLists(r.data);
    }
    // Index 6 is the case with capitals and CRLF, so a case added before it moves this number. It
    // is read again to check the values behind the spellings 1e0, 2.5E-1 and -1.5, all of them
    // exact in binary.
    Read r = readBytes(cases[6].text);
    ASSERT_EQ(r.data.vertices.size(), 4u);
    EXPECT_EQ(r.data.vertices[1].x, 1);
    EXPECT_EQ(r.data.vertices[2].y, 0.25);
    EXPECT_EQ(r.data.vertices[3].z, -1.5);
}

// A concave facet outline is cut into ears like a concave OBJ face.
TEST(StlReaderTest, ConcaveFacetIsCutIntoEars) {
    // An L whose fan from the first corner covers the notch at (1, 1).
    Read r = readBytes(
        "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 3 0\nvertex 0 0 0\nvertex 3 0 0\nvertex 3 1 0\n"
        "vertex 1 1 0\nvertex 1 3 0\nendloop\nendfacet\nendsolid\n");
    ASSERT_TRUE(r.ok) << r.out;
    // An outline of six corners is cut into 6 - 2 = 4 triangles.
    ASSERT_EQ(r.data.triangles.size(), 4u);
    double area = 0;
    for (const MeshTriangle& t : r.data.triangles) {
        const Vector& a = r.data.vertices[t.v[0]];
        const Vector& b = r.data.vertices[t.v[1]];
        const Vector& c = r.data.vertices[t.v[2]];
        // Half the z of the cross product is the signed area, positive when the corners run
        // counter-clockwise, as the outline does.
        double z = ((b - a) ^ (c - a)).z / 2;
        // Zero is allowed, since a triangle with its corners in one line covers nothing. A
        // negative area would mean a flipped triangle.
        EXPECT_GE(z, 0);
        area += z;
        Vector centroid = (a + b + c) / 3;
        // The notch is the part where both x and y exceed 1, so a centroid there betrays a
        // triangle that covers it.
        if (z > 0) {
            EXPECT_TRUE(centroid.x < 1 || centroid.y < 1) << "a triangle covers the notch";
        }
    }
    // The L is a 1 x 3 upright and a 2 x 1 foot: 3 + 2 = 5. A sum that is too large means
    // overlapping triangles, one that is too small a gap.
    EXPECT_DOUBLE_EQ(area, 5);
}

TEST(StlReaderTest, AsciiFacetsThatAreNotFiniteAreDropped) {
    // The second facet has a NaN and the third a number too large for a double, which is read as
    // infinity. The last facet must come out as {2, 3, 4}: had a dropped facet left its bad corner
    // in the list, 1 1 0 would get a higher number than 4.
    Read r = readBytes("solid\n" + facet("0 0 0", "1 0 0", "0 1 0") + facet("0 0 0", "nan 0 0", "0 1 0") +
                       facet("0 0 0", "1 0 0", "0 1e999 0") + facet("1 0 0", "0 1 0", "1 1 0") + "endsolid\n");
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "Warning: mesh file `" + r.file + "': skipped 2 facet(s) with coordinates that are not finite\n");
    EXPECT_EQ(vertexIndices(r.data), (std::vector<Corners>{{1, 2, 3}, {2, 3, 4}}));
    for (const Vector& v : r.data.vertices) EXPECT_TRUE(std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z));
}

TEST(StlReaderTest, BrokenAsciiFilesAreRefused) {
    const std::string one = facet("0 0 0", "1 0 0", "0 1 0");
    const char neither[] =
        "neither binary (84 bytes and 50 for each triangle counted in the header) nor ASCII (starting with "
        "`solid')";
    struct Case {
        const char* label;
        std::string text;
        std::string reason;
    };
    const Case cases[] = {
        {"empty", "", neither},
        {"no solid", "hello world\n", neither},
        {"no endsolid after the last facet", "solid\n" + one, "the file ends before `endsolid'"},
        {"ends within a facet", "solid\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\n",
         "the file ends before `endsolid'"},
        {"no outer loop", "solid\nfacet normal 0 0 1\nvertex 0 0 0\n", "line 3: expected `outer loop', found `vertex'"},
        {"outer without loop", "solid\nfacet normal 0 0 1\nouter\n", "line 3: expected `outer loop', found `outer'"},
        {"a vertex of two numbers", "solid\nfacet\nouter loop\nvertex 0 0\n", "line 4: a vertex needs three numbers"},
        {"a vertex of four numbers", "solid\nfacet\nouter loop\nvertex 0 0 0 0\n",
         "line 4: a vertex needs three numbers"},
        {"a word for a coordinate", "solid\nfacet\nouter loop\nvertex 0 zero 0\n",
         "line 4: a vertex needs three numbers"},
        {"two vertices", "solid\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nendloop\n",
         "line 6: a facet with fewer than three vertices"},
        {"no endfacet", "solid\nfacet\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nfacet\n",
         "line 8: expected `endfacet', found `facet'"},
        {"something else in a solid", "solid\n" + one + "color 1 0 0\nendsolid\n",
         "line 9: expected `facet' or `endsolid', found `color'"},
        {"something else in a loop", "solid\nfacet\nouter loop\nnormal 0 0 1\n",
         "line 4: expected `vertex' or `endloop', found `normal'"},
        {"text after endsolid", "solid\n" + one + "endsolid\ntrailing text\n",
         "line 10: expected `solid', found `trailing'"},
        {"binary bytes shown safely", "solid\n\x01\x02\x7f\n",
         "line 2: expected `facet' or `endsolid', found `" + std::string(3, '?') + "'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        expectRefused(readBytes(c.text), c.reason);
    }
}

TEST(StlReaderTest, BinaryFiles) {
    // The six distinct places are numbered as in ASCII files. The third facet starts at -0, which
    // must meet vertex 1, so it becomes {1, 5, 6}.
    const std::vector<Facet> facets = {
        {0, 0, 0, 1, 0, 0, 0, 1, 0},
        {0, 1, 0, 1, 0, 0, 1, 1, 0.5f},
        {-0.0f, 0, 0, 0, 2, 0, 0, 0, 2},
    };
    struct Case {
        const char* label;
        std::string header;
    };
    // A header may say anything, also what an ASCII file starts with.
    const Case cases[] = {
        {"plain header", "Binary STL written by a test"},
        {"header that begins with solid", "solid part\n  facet normal 0 0 1\n    outer loop\n"},
        {"header of zeros", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Read r = readBytes(binaryStl(c.header, facets));
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.out, "");
        ASSERT_EQ(r.data.vertices.size(), 7u);
        EXPECT_EQ(vertexIndices(r.data), (std::vector<Corners>{{1, 2, 3}, {3, 2, 4}, {1, 5, 6}}));
        EXPECT_EQ(r.data.vertices[4].z, 0.5);
        EXPECT_EQ(r.data.vertices[5].y, 2);
        EXPECT_EQ(r.data.vertices[6].z, 2);
        expectPlainLists(r.data);
    }
    // No triangles at all: 84 bytes.
    Read empty = readBytes(binaryStl("solid empty", {}));
    // A count of zero is a valid mesh, not an error; only the placeholder vertex is there.
    EXPECT_TRUE(empty.ok);
    EXPECT_EQ(empty.out, "");
    EXPECT_TRUE(empty.data.triangles.empty());
    EXPECT_EQ(empty.data.vertices.size(), 1u);

    // More records than one batch of reading, with vertices shared between
    // neighbours.
    std::vector<Facet> strip;
    // Facet i has the corners (i, 0), (i + 1, 0) and (i, 1), so its second corner is the first one
    // of facet i + 1.
    for (int i = 0; i < 2500; i++) strip.push_back({float(i), 0, 0, float(i + 1), 0, 0, float(i), 1, 0});
    Read big = readBytes(binaryStl("strip", strip));
    ASSERT_TRUE(big.ok) << big.out;
    ASSERT_EQ(big.data.triangles.size(), 2500u);
    // The placeholder, 2501 places along y = 0 and 2500 along y = 1.
    EXPECT_EQ(big.data.vertices.size(), 1u + 2501 + 2500);
    // Each facet after the first finds its first corner in the list and adds two, so second
    // corners are numbered 2, 4, 6 and so on. This checks the merging at the far end of the strip.
    EXPECT_EQ(big.data.triangles[2499].v[1], big.data.triangles[2498].v[1] + 2);
}

TEST(StlReaderTest, BinaryFacetsThatAreNotFiniteAreDropped) {
    const float nan = std::nanf(""), inf = HUGE_VALF;
    // The bad value sits in the first corner of one facet and in the last corner of another. The
    // final facet has one new corner, which must become vertex 4: neither dropped facet may use up
    // a number.
    Read r = readBytes(binaryStl("x", {{0, 0, 0, 1, 0, 0, 0, 1, 0},
                                       {0, 0, nan, 1, 0, 0, 0, 1, 0},
                                       {0, 0, 0, 1, 0, 0, 0, -inf, 0},
                                       {1, 1, 1, 1, 0, 0, 0, 1, 0}}));
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.out, "Warning: mesh file `" + r.file + "': skipped 2 facet(s) with coordinates that are not finite\n");
    EXPECT_EQ(vertexIndices(r.data), (std::vector<Corners>{{1, 2, 3}, {4, 2, 3}}));
}

// A binary file whose size does not fit its count (cut short, or with bytes
// added) is no binary STL file.
TEST(StlReaderTest, BinaryFilesOfTheWrongSizeAreRefused) {
    const std::vector<Facet> two = {{0, 0, 0, 1, 0, 0, 0, 1, 0}, {1, 1, 0, 1, 0, 0, 0, 1, 0}};
    const char neither[] =
        "neither binary (84 bytes and 50 for each triangle counted in the header) nor ASCII (starting with "
        "`solid')";
    // Two facets make 84 + 2 * 50 = 184 bytes. The variants below have 183, 134 and 185 bytes,
    // then the right size under a huge count, and last 83 bytes, which cut the count itself short.
    std::string whole = binaryStl("made by a test", two);
    expectRefused(readBytes(whole.substr(0, whole.size() - 1)), neither);
    expectRefused(readBytes(whole.substr(0, 84 + 50)), neither);
    expectRefused(readBytes(whole + "x"), neither);
    expectRefused(readBytes(binaryStl("made by a test", two, 0xFFFFFFFF)), neither);
    expectRefused(readBytes(whole.substr(0, 83)), neither);
    // Under a header that begins with "solid" it is read as ASCII, and
    // refused as such.
    Read r = readBytes(binaryStl("solid made by a test", two, 3));
    EXPECT_FALSE(r.ok);
    // Which ASCII error the binary bytes lead to is left open, so only the start of the warning is
    // compared. The empty reason still ends in a newline, which is cut off before rfind, from
    // position 0, tests whether the output begins with the rest.
    const std::string prefix = brokenWarning(r.file, "");
    EXPECT_EQ(r.out.rfind(prefix.substr(0, prefix.size() - 1), 0), 0u) << r.out;
    EXPECT_TRUE(r.data.triangles.empty());
}

TEST(StlReaderTest, IsBinaryStl) {
    // The function gets the size of the file, its first bytes and how many of them were read. The
    // count is at bytes 80 to 83, lowest byte first.
    unsigned char start[84] = {};
    start[80] = 2;  // two triangles: 184 bytes
    EXPECT_TRUE(isBinaryStl(184, start, 84));
    EXPECT_FALSE(isBinaryStl(183, start, 84));
    EXPECT_FALSE(isBinaryStl(185, start, 84));
    EXPECT_FALSE(isBinaryStl(184, start, 83));  // the count was not read
    start[80] = 0;
    EXPECT_TRUE(isBinaryStl(84, start, 84));
    start[83] = 1;  // 2^24 triangles
    EXPECT_TRUE(isBinaryStl(84 + 50ULL * (1 << 24), start, 84));
    // The largest count asks for 50 * 4294967295 + 84 = 214748364834 bytes, which does not fit in
    // 32 bits.
    start[80] = start[81] = start[82] = start[83] = 0xFF;  // no overflow of the size
    EXPECT_TRUE(isBinaryStl(84 + 50ULL * 0xFFFFFFFFULL, start, 84));
    // The same size cut to 32 bits is 34, which arithmetic in 32 bits would take for a match.
    EXPECT_FALSE(isBinaryStl((84 + 50ULL * 0xFFFFFFFFULL) & 0xFFFFFFFFULL, start, 84));
}

TEST(StlReaderTest, FileThatCannotBeRead) {
    TempDir dir;
    MeshData data;
    // The list starts filled, to show that a failed read clears what the caller had in it.
    data.vertices.assign(3, Vector(1, 1, 1));
    // The first path is the directory itself, which on POSIX systems can often be opened but not
    // read as a file; the second does not exist. Both give the same warning.
    for (const std::string& path : {dir.path, dir.path + "/none.stl"}) {
        SCOPED_TRACE(path);
        testing::internal::CaptureStdout();
        EXPECT_FALSE(readStlFile(path.c_str(), data));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: cannot read mesh file `" + path + "'\n");
        EXPECT_TRUE(data.vertices.empty());
    }
}

}  // namespace
