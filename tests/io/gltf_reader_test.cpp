// The glTF reader: the change to the left-handed world, node transforms,
// meshes placed twice, strips, fans and index sizes, the places a buffer
// comes from, materials, sparse accessors, the bound on what is read, and
// damaged files, which get one warning each.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "io/gltf_reader.h"
#include "support/gltf_builder.h"
#include "support/temp_dir.h"

namespace {

using gltftest::Gltf;
using Corners = std::array<int, 3>;

// Keeps the printed text beside the data, so a test can check both what was read and which
// warnings came with it.
struct Read {
    bool ok = false;
    MeshData data;
    std::string out;  // printed on standard output
};

// The capture brackets only the call to the reader, so out holds what the reader printed and
// nothing of the test's own. GetCapturedStdout also ends the capture, which has to happen before
// the next read can start one. Only the test on bounds passes a maxElements of its own; the other
// tests run with the default limit.
Read readPath(const std::string& path, size_t maxElements = GLTF_MAX_ELEMENTS) {
    Read r;
    testing::internal::CaptureStdout();
    r.ok = readGltfFile(path.c_str(), r.data, maxElements);
    r.out = testing::internal::GetCapturedStdout();
    return r;
}

// Reads glTF text (or GLB bytes) through a file in a fresh folder.
Read readText(const std::string& text, const char* name = "model.gltf") {
    // The folder object lives until the return value has been built, so the file is in place for
    // the whole read. Tests that need the file's path for an expected warning make their own
    // TempDir and call readPath instead.
    TempDir dir;
    return readPath(dir.write(name, text));
}

// Takes the position indices alone, in output order. Comparing the result therefore checks the
// winding and the order of the triangles together, and a triangle rotated to start at another
// corner counts as different.
std::vector<Corners> vertexCorners(const MeshData& data) {
    std::vector<Corners> out;
    for (const MeshTriangle& t : data.triangles) out.push_back({t.v[0], t.v[1], t.v[2]});
    return out;
}

void expectVector(const Vector& actual, const Vector& expected, const char* what = "") {
    EXPECT_NEAR(actual.x, expected.x, 1e-6) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-6) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-6) << what;
}

// The length must not be zero. The normals test uses this on both sides to compare directions
// without regard to length.
Vector unit(Vector v) { return v * (1 / v.length()); }

// Builds the complete line, final newline included, for tests that compare the whole output with
// EXPECT_EQ. An extra warning would then fail the test as well as a wrong one.
std::string warning(const std::string& file, const std::string& reason) {
    return "Warning: cannot read glTF file `" + file + "': " + reason + "\n";
}

// glTF's (x, y, z) is (x, y, -z) here, and a triangle's corners A, B, C
// come out as A, C, B, so that (B - A) x (C - A) keeps facing outward.
TEST(GltfReaderTest, OneTriangleInTheLeftHandedWorld) {
    Read r = readText(gltftest::oneTriangle().json());
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out, "");
    const MeshData& d = r.data;
    // Three vertices and a placeholder at index 0. Real vertices therefore start at 1, and glTF's
    // index i becomes i + 1 throughout these tests.
    ASSERT_EQ(d.vertices.size(), 4u);
    expectVector(d.vertices[0], Vector(0, 0, 0), "placeholder");
    expectVector(d.vertices[1], Vector(0.5, 0, -1));
    expectVector(d.vertices[2], Vector(1.5, 0, -2));
    expectVector(d.vertices[3], Vector(0.5, 1, -3));
    ASSERT_TRUE(d.hasNormals());
    ASSERT_EQ(d.normals.size(), 4u);
    // Normals have z negated like positions, and have a placeholder at index 0 too.
    expectVector(d.normals[1], Vector(0, 0, -1));
    expectVector(d.normals[3], Vector(0.6, 0, -0.8));
    ASSERT_EQ(d.texCoords.size(), 4u);
    // Texture coordinates are kept in a Vector whose z is 0. Neither u nor v is flipped by the
    // change of handedness.
    expectVector(d.texCoords[2], Vector(1, 0, 0), "u, v as given");
    expectVector(d.texCoords[3], Vector(0, 1, 0), "u, v as given");
    ASSERT_EQ(d.triangles.size(), 1u);
    const MeshTriangle& t = d.triangles[0];
    EXPECT_EQ((Corners{t.v[0], t.v[1], t.v[2]}), (Corners{1, 3, 2}));
    // In glTF one index selects all the attributes of a vertex, so the normal and texture corners
    // must be reordered exactly as the position corners are. If only the positions were swapped, B
    // would be shaded with C's normal.
    EXPECT_EQ((Corners{t.n[0], t.n[1], t.n[2]}), (Corners{1, 3, 2}));
    EXPECT_EQ((Corners{t.t[0], t.t[1], t.t[2]}), (Corners{1, 3, 2}));
    // A primitive that names no material gets -1, which is no valid index into materials.
    EXPECT_EQ(t.material, -1);
    EXPECT_TRUE(d.materials.empty());
}

TEST(GltfReaderTest, WithoutNormalsOrTextureCoordinates) {
    // The two arguments leave out the normals and the texture coordinates. The file stays valid,
    // since of the three attributes only the positions are needed here.
    Read r = readText(gltftest::oneTriangle(false, false).json());
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_FALSE(r.data.hasNormals());
    ASSERT_EQ(r.data.triangles.size(), 1u);
    const MeshTriangle& t = r.data.triangles[0];
    // Index 0 means that the corner has no normal; this is why real entries start at 1. The next
    // check holds the texture coordinates to the same rule.
    EXPECT_EQ((Corners{t.n[0], t.n[1], t.n[2]}), (Corners{0, 0, 0}));
    EXPECT_EQ((Corners{t.t[0], t.t[1], t.t[2]}), (Corners{0, 0, 0}));
}

// The same triangle from every place a buffer can be: a data: URI, the GLB
// binary chunk, a file beside the model or in a folder below it, a name
// with an escaped blank.
TEST(GltfReaderTest, BufferSources) {
    // The lambdas in the table hold this by reference, and it is const, so each case writes the
    // same geometry and differs only in where the bytes are kept.
    const Gltf g = gltftest::oneTriangle();
    struct Case {
        const char* label;
        std::function<std::string(const TempDir&)> write;  // returns the model's path
    };
    const Case cases[] = {
        {"data: URI", [&](const TempDir& d) { return d.write("m.gltf", g.json()); }},
        {"GLB", [&](const TempDir& d) { return d.write("m.glb", g.glb()); }},
        {"file beside",
         [&](const TempDir& d) {
             // The raw buffer goes into a file of its own, and the name passed to json() is the
             // URI the model gives for it. The URI is resolved against the model's folder, not the
             // working folder.
             d.write("m.bin", g.bin);
             return d.write("m.gltf", g.json("m.bin"));
         }},
        {"file below, ./ and a folder",
         [&](const TempDir& d) {
             // The leading ./ must not count as leaving the folder, and a folder below the model's
             // is allowed. DamagedFiles has the URIs that climb out and are refused.
             d.write("parts/m.bin", g.bin);
             return d.write("m.gltf", g.json("./parts/m.bin"));
         }},
        {"escaped blank",
         [&](const TempDir& d) {
             // The file on disk has a real blank while the URI has %20, so it is found only if the
             // reader undoes the escape before opening it.
             d.write("my buffer.bin", g.bin);
             return d.write("m.gltf", g.json("my%20buffer.bin"));
         }},
    };
    // The reference is itself read from a data: URI. The first case therefore compares two equal
    // reads, and the others are measured against it.
    Read reference = readText(g.json());
    ASSERT_TRUE(reference.ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        // The case writes its files first and returns the model's path, so a buffer file is in
        // place before the model that names it is read.
        Read r = readPath(c.write(dir));
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.out, "");
        // This one is fatal because the loop below indexes both vectors with the same i.
        ASSERT_EQ(r.data.vertices.size(), reference.data.vertices.size());
        for (size_t i = 0; i < r.data.vertices.size(); i++)
            expectVector(r.data.vertices[i], reference.data.vertices[i]);
        EXPECT_EQ(vertexCorners(r.data), vertexCorners(reference.data));
    }
}

// The vertices (1, 0, 0), (0, 1, 0), (0, 0, 1) placed by the given nodes;
// the expected positions are in this program's frame (z negated).
TEST(GltfReaderTest, NodeTransforms) {
    struct Case {
        const char* label;
        std::vector<std::string> nodes;  // node 0 is the scene's root
        std::array<Vector, 3> expected;
        Corners corners;
    };
    // The winding of a node that does not mirror: the file's (0 1 2) becomes (0 2 1) through the
    // change of handedness, then 1 is added for the placeholder.
    const Corners reversed = {1, 3, 2};
    // The combined case traced for the first vertex: (1, 0, 0) is scaled to (2, 0, 0), turned to
    // (0, 0, -2), moved to (1, 0, -2), and comes out as (1, 0, 2) with z negated. In the case of
    // huge numbers the square of 1e300 overflows a double, so a length taken as a plain sum of
    // squares would be infinite. For parent and child, (0, 0, 1) is doubled by the child before
    // the parent moves it to z = 7; the other order would give 12.
    const Case cases[] = {
        {"none", {"{\"mesh\":0}"}, {Vector(1, 0, 0), Vector(0, 1, 0), Vector(0, 0, -1)}, reversed},
        {"translation",
         {"{\"mesh\":0,\"translation\":[1,2,3]}"},
         {Vector(2, 2, -3), Vector(1, 3, -3), Vector(1, 2, -4)},
         reversed},
        // 90 degrees about +Y: +X goes to -Z, +Z to +X.
        {"rotation",
         {"{\"mesh\":0,\"rotation\":[0,0.70710678,0,0.70710678]}"},
         {Vector(0, 0, 1), Vector(0, 1, 0), Vector(1, 0, 0)},
         reversed},
        {"unnormalized rotation",
         {"{\"mesh\":0,\"rotation\":[0,2,0,2]}"},
         {Vector(0, 0, 1), Vector(0, 1, 0), Vector(1, 0, 0)},
         reversed},
        {"rotation of huge numbers",
         {"{\"mesh\":0,\"rotation\":[0,1e300,0,1e300]}"},
         {Vector(0, 0, 1), Vector(0, 1, 0), Vector(1, 0, 0)},
         reversed},
        {"scale", {"{\"mesh\":0,\"scale\":[2,3,4]}"}, {Vector(2, 0, 0), Vector(0, 3, 0), Vector(0, 0, -4)}, reversed},
        // Scale first, then rotate, then translate.
        {"translation, rotation, scale",
         {"{\"mesh\":0,\"translation\":[1,0,0],\"rotation\":[0,0.70710678,0,0.70710678],\"scale\":[2,1,1]}"},
         {Vector(1, 0, 2), Vector(1, 1, 0), Vector(2, 0, 0)},
         reversed},
        // The same transform as a column-major matrix.
        {"matrix",
         {"{\"mesh\":0,\"matrix\":[0,0,-2,0, 0,1,0,0, 1,0,0,0, 1,0,0,1]}"},
         {Vector(1, 0, 2), Vector(1, 1, 0), Vector(2, 0, 0)},
         reversed},
        {"parent and child",
         {"{\"translation\":[0,0,5],\"children\":[1]}", "{\"mesh\":0,\"scale\":[2,2,2]}"},
         {Vector(2, 0, -5), Vector(0, 2, -5), Vector(0, 0, -7)},
         reversed},
        // A mirroring node turns the winding around itself: the two reversals cancel.
        {"mirror",
         {"{\"mesh\":0,\"scale\":[-1,1,1]}"},
         {Vector(-1, 0, 0), Vector(0, 1, 0), Vector(0, 0, -1)},
         {1, 2, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Gltf g;
        // The three positions are the unit vectors, so each vertex shows one column of the node's
        // linear part plus the translation. A transposed matrix or a wrong order of factors
        // therefore shows up in some vertex.
        g.mesh("\"POSITION\":" + std::to_string(g.floats({1, 0, 0, 0, 1, 0, 0, 0, 1})));
        g.nodes = c.nodes;
        Read r = readText(g.json());
        ASSERT_TRUE(r.ok) << r.out;
        // One placement gives three vertices and the placeholder, also for the case with two
        // nodes, because only the child there has a mesh.
        ASSERT_EQ(r.data.vertices.size(), 4u);
        // The offset of 1 steps over the placeholder at index 0.
        for (int i = 0; i < 3; i++) expectVector(r.data.vertices[i + 1], c.expected[i]);
        EXPECT_EQ(vertexCorners(r.data), std::vector<Corners>{c.corners});
    }
}

// Normals go through the inverse transpose of the node's linear part, then
// have z negated.
TEST(GltfReaderTest, NormalsFollowTheInverseTranspose) {
    // The normal is given in the file's frame and the expected direction in the program's, so the
    // expected z already has its sign changed.
    struct Case {
        const char* label;
        std::string node;
        Vector normal;    // in the file
        Vector expected;  // direction here
    };
    // For the uneven scale the inverse transpose halves x, so (1, 1, 1) becomes (0.5, 1, 1) and
    // then (0.5, 1, -1); scaling it like a position would give x = 2. The mirror case fixes the
    // sign: the matrix of cofactors alone would turn (1, 0, 0) into (1, 0, 0), since it is the
    // inverse transpose times a determinant of -1. The flattened node has no inverse at all, yet
    // the normal across the flattened direction must survive.
    const Case cases[] = {
        {"none", "{\"mesh\":0}", Vector(1, 1, 1), Vector(1, 1, -1)},
        {"uneven scale", "{\"mesh\":0,\"scale\":[2,1,1]}", Vector(1, 1, 1), Vector(0.5, 1, -1)},
        {"rotation", "{\"mesh\":0,\"rotation\":[0,0.70710678,0,0.70710678]}", Vector(1, 0, 0), Vector(0, 0, 1)},
        {"mirror", "{\"mesh\":0,\"scale\":[-1,1,1]}", Vector(1, 0, 0), Vector(-1, 0, 0)},
        {"flattened", "{\"mesh\":0,\"scale\":[1,1,0]}", Vector(0, 0, 1), Vector(0, 0, -1)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Gltf g;
        float nx = static_cast<float>(c.normal.x), ny = static_cast<float>(c.normal.y),
              nz = static_cast<float>(c.normal.z);
        int p = g.floats({1, 0, 0, 0, 1, 0, 0, 0, 1});
        // All three corners get the same normal, so checking one of them is enough.
        int n = g.floats({nx, ny, nz, nx, ny, nz, nx, ny, nz});
        g.mesh("\"POSITION\":" + std::to_string(p) + ",\"NORMAL\":" + std::to_string(n));
        g.nodes = {c.node};
        Read r = readText(g.json());
        ASSERT_TRUE(r.ok) << r.out;
        ASSERT_EQ(r.data.normals.size(), 4u);
        // Only directions are compared, because the file's normals need not have length one and
        // this test sets no rule for the length that comes out. Index 1 is the first real normal.
        expectVector(unit(r.data.normals[1]), unit(c.expected));
    }
}

TEST(GltfReaderTest, ScenesAndPlacements) {
    // A case lists one x offset for each placement it expects. The list thus fixes both how many
    // copies of the mesh are emitted and the order in which the nodes are visited.
    struct Case {
        const char* label;
        std::vector<std::string> nodes, scenes;
        std::string scene;             // the default scene; empty: none
        std::vector<double> xOffsets;  // of each placement, in order
    };
    // Depth first: root 0 visits its children in the listed order 2, 1 and then comes root 3,
    // which gives the offsets 2, 1, 3. Without a default scene the listed scene is not used: it
    // names only node 0, yet node 2 is drawn as well because no node has it as a child. Node 1 is
    // drawn once, through its parent.
    const Case cases[] = {
        {"a mesh placed by two nodes is emitted twice",
         {"{\"mesh\":0,\"translation\":[10,0,0]}", "{\"mesh\":0,\"translation\":[-10,0,0]}"},
         {"{\"nodes\":[0,1]}"},
         "0",
         {10, -10}},
        {"children in order, depth first",
         {"{\"children\":[2,1]}", "{\"mesh\":0,\"translation\":[1,0,0]}", "{\"mesh\":0,\"translation\":[2,0,0]}",
          "{\"mesh\":0,\"translation\":[3,0,0]}"},
         {"{\"nodes\":[0,3]}"},
         "0",
         {2, 1, 3}},
        {"the default scene only",
         {"{\"mesh\":0}", "{\"mesh\":0,\"translation\":[7,0,0]}"},
         {"{\"nodes\":[0]}", "{\"nodes\":[1]}"},
         "1",
         {7}},
        {"no default scene: every root node",
         {"{\"children\":[1]}", "{\"mesh\":0,\"translation\":[4,0,0]}", "{\"mesh\":0,\"translation\":[5,0,0]}"},
         {"{\"nodes\":[0]}"},
         "",
         {4, 5}},
        {"no scene at all: every root node", {"{\"mesh\":0,\"translation\":[6,0,0]}"}, {}, "", {6}},
        {"a node without a mesh", {"{\"translation\":[1,1,1]}"}, {"{\"nodes\":[0]}"}, "0", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Gltf g;
        // The first vertex lies at the origin, so after placement its position is the node's
        // translation itself.
        g.mesh("\"POSITION\":" + std::to_string(g.floats({0, 0, 0, 1, 0, 0, 0, 1, 0})));
        g.nodes = c.nodes;
        g.scenes = c.scenes;
        g.scene = c.scene;
        g.withScenes = !c.scenes.empty();
        Read r = readText(g.json());
        ASSERT_TRUE(r.ok) << r.out;
        // The node without a mesh expects no triangles, and the read must still succeed. The next
        // check then leaves only the placeholder vertex.
        ASSERT_EQ(r.data.triangles.size(), c.xOffsets.size());
        ASSERT_EQ(r.data.vertices.size(), 1 + 3 * c.xOffsets.size());
        for (size_t k = 0; k < c.xOffsets.size(); k++) {
            // Each placement has vertices of its own.
            const MeshTriangle& t = r.data.triangles[k];
            // Placement k starts after the placeholder and three vertices for each earlier one.
            // The second placement has k = 1, starts at 4 and has the corners 4, 6, 5.
            const int first = static_cast<int>(1 + 3 * k);
            EXPECT_EQ((Corners{t.v[0], t.v[1], t.v[2]}), (Corners{first, first + 2, first + 1}));
            expectVector(r.data.vertices[first], Vector(c.xOffsets[k], 0, 0));
            // A second vertex, one unit further along x, shows that the whole triangle was moved
            // and not just its first corner.
            expectVector(r.data.vertices[first + 1], Vector(c.xOffsets[k] + 1, 0, 0));
        }
    }
}

// Five vertices, indexed 0 ... 4 or not indexed: lists (the last two corners
// left over), strips and fans, each triangle reversed; points and lines
// draw nothing.
TEST(GltfReaderTest, PrimitiveModes) {
    struct Case {
        int mode;  // -1: not given (triangles)
        std::vector<Corners> expected;
    };
    // In a strip every second triangle already has two corners exchanged to keep its facing. Its
    // second one, (1 3 2), is reversed to (1 2 3) and with 1 added becomes (2 3 4), so it looks
    // unreversed beside its neighbours. In the fan (1 2 0) becomes (1 0 2) and then (2 1 3), so
    // the shared vertex comes second in each triangle.
    const Case cases[] = {
        {-1, {{1, 3, 2}}},
        {4, {{1, 3, 2}}},
        // glTF's strip: (0 1 2), (1 3 2), (2 3 4).
        {5, {{1, 3, 2}, {2, 3, 4}, {3, 5, 4}}},
        // glTF's fan: (1 2 0), (2 3 0), (3 4 0).
        {6, {{2, 1, 3}, {3, 1, 4}, {4, 1, 5}}},
        {0, {}},
        {1, {}},
        {2, {}},
        {3, {}},
    };
    // The indices 0 ... 4 name the vertices in their own order, so both ways of drawing must give
    // the same triangles. A difference points to the path that makes up the corners when there are
    // no indices.
    for (bool indexed : {true, false}) {
        for (const Case& c : cases) {
            SCOPED_TRACE("mode " + std::to_string(c.mode) + (indexed ? " indexed" : " not indexed"));
            Gltf g;
            int p = g.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 2, 1, 0, 2, 2, 0});
            // The value -1 tells the builder to write no indices; below, a mode of -1 likewise
            // stands for a mode that is not given.
            int i = indexed ? g.indices({0, 1, 2, 3, 4}) : -1;
            g.mesh("\"POSITION\":" + std::to_string(p), i, c.mode);
            Read r = readText(g.json());
            // Points and lines are accepted and yield no triangles. They are not an error, unlike
            // the unknown mode 9 in DamagedFiles.
            ASSERT_TRUE(r.ok) << r.out;
            // The two corners left over in a list are dropped without a warning too.
            EXPECT_EQ(r.out, "");
            EXPECT_EQ(vertexCorners(r.data), c.expected);
        }
    }
}

TEST(GltfReaderTest, IndexSizes) {
    // The same six index values are stored in one, two and four bytes each, and the result must
    // not depend on the width.
    for (int type : {gltftest::UNSIGNED_BYTE, gltftest::UNSIGNED_SHORT, gltftest::UNSIGNED_INT}) {
        SCOPED_TRACE(type);
        Gltf g;
        int p = g.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0});
        g.mesh("\"POSITION\":" + std::to_string(p), g.indices({3, 0, 1, 1, 2, 3}, type));
        Read r = readText(g.json());
        ASSERT_TRUE(r.ok) << r.out;
        // The first triangle traced: (3 0 1) is reversed to (3 1 0), and adding 1 gives (4 2 1).
        EXPECT_EQ(vertexCorners(r.data), (std::vector<Corners>{{4, 2, 1}, {2, 4, 3}}));
    }
}

// Texture coordinates in normalized bytes and shorts, and quantized
// positions (signed shorts as they are) in a view with a stride.
TEST(GltfReaderTest, IntegerComponents) {
    Gltf h;
    int pos = h.floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The length is given explicitly because the data contains zero bytes, at which a string built
    // from the literal alone would end.
    int t8 = h.accessor(std::string("\x00\xff\xff\x00\x80\x80", 6), gltftest::UNSIGNED_BYTE, "VEC2", 3,
                        ",\"normalized\":true");
    int t16 = h.accessor(std::string("\xff\xff\x00\x00\x00\x00\xff\xff\x00\x80\x00\x80", 12), gltftest::UNSIGNED_SHORT,
                         "VEC2", 3, ",\"normalized\":true");
    h.mesh("\"POSITION\":" + std::to_string(pos) + ",\"TEXCOORD_0\":" + std::to_string(t8));
    h.mesh("\"POSITION\":" + std::to_string(pos) + ",\"TEXCOORD_0\":" + std::to_string(t16));
    // Each mesh gets a node of its own in one scene. The byte coordinates then land at indices 1
    // to 3 and the short ones at 4 to 6, after the placeholder.
    h.nodes = {"{\"mesh\":0}", "{\"mesh\":1}"};
    h.scenes = {"{\"nodes\":[0,1]}"};
    Read r = readText(h.json());
    ASSERT_TRUE(r.ok) << r.out;
    ASSERT_EQ(r.data.texCoords.size(), 7u);
    expectVector(r.data.texCoords[1], Vector(0, 1, 0));
    expectVector(r.data.texCoords[2], Vector(1, 0, 0));
    // Normalized bytes are divided by 255 and shorts by 65535, so the largest value gives exactly
    // 1. The expected 128 / 255 is about 0.50196, and 32768 / 65535 exceeds one half by about
    // 7.6e-6. Both are further from one half than the tolerance, so dividing by 256 or 65536 would
    // fail.
    expectVector(r.data.texCoords[3], Vector(128 / 255.0, 128 / 255.0, 0));
    expectVector(r.data.texCoords[4], Vector(1, 0, 0));
    expectVector(r.data.texCoords[5], Vector(0, 1, 0));
    expectVector(r.data.texCoords[6], Vector(32768 / 65535.0, 32768 / 65535.0, 0));

    // Three vertices of 6 bytes, 8 bytes apart.
    Gltf g;
    g.bin = std::string(
        "\x01\x00\x02\x00\x03\x00\x00\x00"
        "\x04\x00\xfe\xff\x06\x00\x00\x00"
        "\x07\x00\x08\x00\x09\x00\x00\x00",
        24);
    // The view ends with the last element's data and leaves out the padding after it: two strides
    // of 8 and one element of 6 make 22. A reader that asked for three full strides, 24 bytes,
    // would wrongly refuse this view.
    g.bufferViews = {"{\"buffer\":0,\"byteLength\":22,\"byteStride\":8}"};
    // This accessor is not marked as normalized, so its integers are taken over as they are: 7
    // stays 7 and is not divided down to a fraction.
    g.accessors = {"{\"bufferView\":0,\"componentType\":5122,\"count\":3,\"type\":\"VEC3\"}"};
    g.mesh("\"POSITION\":0");
    Read s = readText(g.json());
    ASSERT_TRUE(s.ok) << s.out;
    ASSERT_EQ(s.data.vertices.size(), 4u);
    expectVector(s.data.vertices[1], Vector(1, 2, -3));
    // The negative y shows that the components are read as signed. Taken as unsigned, the same two
    // bytes would give 65534.
    expectVector(s.data.vertices[2], Vector(4, -2, -6));
    expectVector(s.data.vertices[3], Vector(7, 8, -9));
}

TEST(GltfReaderTest, SparseAccessorReplacesElements) {
    Gltf g;
    // This call makes accessor p and view 0. The accessor's text is replaced further down, while
    // the view stays as the base that the sparse element overrides.
    int p = g.floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    std::string values;
    for (float f : {5.0f, 6.0f, 7.0f}) {
        uint32_t bits;
        // Copying the bits with memcpy gives the float's representation without breaking the
        // aliasing rules, and appendLE then writes it in the little-endian order that glTF buffers
        // use.
        memcpy(&bits, &f, 4);
        gltftest::appendLE(values, bits, 4);
    }
    // The index takes one byte, and three more fill it up to four, so the float data appended next
    // starts at a multiple of four. These two calls also add accessors, but the mesh uses neither;
    // only their views are needed.
    g.accessor(std::string("\x02\x00\x00\x00", 4), gltftest::UNSIGNED_BYTE, "SCALAR", 1);  // view 1: indices
    g.accessor(values, gltftest::FLOAT, "VEC3", 1);                                        // view 2: values
    // The values start at view 2 and replace element 2 alone, because the one sparse index is 2.
    g.accessors[p] =
        "{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"sparse\":{\"count\":1,"
        "\"indices\":{\"bufferView\":1,\"componentType\":5121},\"values\":{\"bufferView\":2}}}";
    g.mesh("\"POSITION\":" + std::to_string(p));
    Read r = readText(g.json());
    ASSERT_TRUE(r.ok) << r.out;
    ASSERT_EQ(r.data.vertices.size(), 4u);
    // Element 1 still has its value from the base, so the replacement did not reach its neighbour.
    expectVector(r.data.vertices[2], Vector(1, 0, 0));
    // Element 2 of the accessor is vertex 3 here. The replaced position has z negated as well, so
    // the substitution comes before the change of frame.
    expectVector(r.data.vertices[3], Vector(5, 6, -7));

    // Without a buffer view the base is all zeros.
    g.accessors[p] =
        "{\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"sparse\":{\"count\":1,"
        "\"indices\":{\"bufferView\":1,\"componentType\":5121},\"values\":{\"bufferView\":2}}}";
    // The mesh, the views and the buffer are the ones used above; only the accessor's text has
    // changed since the first read.
    r = readText(g.json());
    ASSERT_TRUE(r.ok) << r.out;
    expectVector(r.data.vertices[1], Vector(0, 0, 0));
    expectVector(r.data.vertices[3], Vector(5, 6, -7));
}

TEST(GltfReaderTest, Materials) {
    Gltf g;
    int p = g.floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
    // The primitive's own closing brace is left off, so that each use below can either add a
    // material or close the object at once.
    const std::string position = "{\"attributes\":{\"POSITION\":" + std::to_string(p) + "}";
    // Five primitives share the positions. The third names no material, which leaves material 2
    // defined but unused; it must be read all the same.
    g.meshes.push_back("{\"primitives\":[" + position + ",\"material\":0}," + position + ",\"material\":1}," +
                       position + "}," + position + ",\"material\":3}," + position + ",\"material\":4}]}");
    // The path from material to image has two steps: a material names a texture, and the texture
    // names an image. Here texture k names image k, so materials 0, 3 and 4 reach images 0, 1 and
    // 2.
    g.materials = {
        "{\"name\":\"wood\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.9,0.5,0.25,1],"
        "\"baseColorTexture\":{\"index\":0}}}",
        "{\"name\":\"glass\",\"alphaMode\":\"BLEND\",\"pbrMetallicRoughness\":{\"baseColorFactor\":[0.2,0.4,0.6,0.5]}}",
        "{\"name\":\"plain\"}",
        "{\"name\":\"embedded\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":1}}}",
        "{\"name\":\"outside\",\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":2}}}",
    };
    g.textures = {"{\"source\":0}", "{\"source\":1}", "{\"source\":2}"};
    g.images = {"{\"uri\":\"maps/wood%20grain.png\"}", "{\"uri\":\"data:image/png;base64,iVBORw0KGgo=\"}",
                "{\"uri\":\"../secret.png\"}"};
    TempDir dir;
    std::string file = dir.write("m.gltf", g.json());
    Read r = readPath(file);
    ASSERT_TRUE(r.ok) << r.out;
    // An image outside the folder costs the model only that texture, so the read succeeds with a
    // warning. A buffer outside the folder makes the whole read fail, because without it there is
    // no geometry.
    EXPECT_EQ(r.out, "Warning: glTF file `" + file +
                         "': texture image `../secret.png' lies outside the model's folder and is not used\n");
    const std::vector<MeshMaterial>& m = r.data.materials;
    // Materials keep the file's order and numbers, so the material index of a primitive can be
    // used directly.
    ASSERT_EQ(m.size(), 5u);
    EXPECT_EQ(m[0].name, "wood");
    // The factor 0.9 has no exact float value, so this comparison allows a few units in the last
    // place. The default white below is exact and uses EXPECT_EQ.
    EXPECT_FLOAT_EQ(m[0].diffuse.r, 0.9f);
    EXPECT_FLOAT_EQ(m[0].diffuse.g, 0.5f);
    EXPECT_FLOAT_EQ(m[0].diffuse.b, 0.25f);
    EXPECT_EQ(m[0].opacity, 1);
    // The path is the model's folder joined to the URI with %20 turned back into a blank, ready to
    // be opened as it stands.
    EXPECT_EQ(m[0].diffuseMap, dir.path + "/maps/wood grain.png");
    EXPECT_FLOAT_EQ(m[1].diffuse.b, 0.6f);
    // The opacity is the fourth component of the base colour factor; this material asks for alpha
    // mode BLEND.
    EXPECT_FLOAT_EQ(m[1].opacity, 0.5f);
    EXPECT_EQ(m[1].diffuseMap, "");
    // glTF's default base colour is white.
    EXPECT_EQ(m[2].diffuse.r, 1);
    EXPECT_EQ(m[2].diffuse.g, 1);
    EXPECT_EQ(m[2].diffuse.b, 1);
    // The image in a data: URI is kept as the bytes it encodes, for the
    // image reader; the one outside the folder is not used at all.
    EXPECT_EQ(m[3].diffuseMap, "");
    // The number is a position in embeddedImages, not the file's image number: this is image 1 of
    // the file but the first one kept. The check is fatal because the next lines index that
    // vector.
    ASSERT_EQ(m[3].embeddedMap, 0);
    ASSERT_EQ(r.data.embeddedImages.size(), 1u);
    EXPECT_EQ(r.data.embeddedImages[0].name, file + " (image 1)");
    const std::string pngSignature = "\x89PNG\r\n\x1a\n";
    // The bytes are only a signature with no picture after it. The reader must therefore keep them
    // as they are and leave it to the image reader to judge them.
    EXPECT_EQ(std::string(r.data.embeddedImages[0].bytes.begin(), r.data.embeddedImages[0].bytes.end()),
              pngSignature);
    EXPECT_EQ(m[4].diffuseMap, "");
    // An empty diffuseMap together with an embeddedMap of -1 means that the material has no
    // texture at all.
    EXPECT_EQ(m[4].embeddedMap, -1);
    for (int k : {0, 1, 2}) EXPECT_EQ(m[k].embeddedMap, -1);
    ASSERT_EQ(r.data.triangles.size(), 5u);
    // One entry per primitive, in the order the primitives stand in the mesh, with -1 for the one
    // that names no material.
    const int expected[] = {0, 1, -1, 3, 4};
    for (int k = 0; k < 5; k++) EXPECT_EQ(r.data.triangles[k].material, expected[k]);
}

// A texture named by a bare file name resolves against the working folder
// when the model is named without a folder.
TEST(GltfReaderTest, TextureBesideAModelNamedWithoutFolder) {
    Gltf g = gltftest::oneTriangle();
    // The mesh text ends in three closing characters: the primitive's brace, the array's bracket
    // and the mesh's brace. Inserting before them puts the material inside the primitive, so this
    // relies on the mesh having that ending.
    g.meshes[0].insert(g.meshes[0].size() - 3, ",\"material\":0");
    g.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}"};
    g.textures = {"{\"source\":0}"};
    g.images = {"{\"uri\":\"skin.png\"}"};
    TempDir dir;
    dir.write("m.gltf", g.json());
    // The working folder belongs to the whole process, so it is saved here and put back right
    // after the read. That comes before the ASSERT lines, which leave the function when they fail
    // and would otherwise let later tests run in this folder.
    std::string cwd = std::filesystem::current_path().string();
    std::filesystem::current_path(dir.path);
    Read r = readPath("m.gltf");
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(r.ok) << r.out;
    ASSERT_EQ(r.data.materials.size(), 1u);
    // With no folder in the model's name nothing is put in front of the image's name. In
    // particular it must not become /skin.png, which would point to the root folder.
    EXPECT_EQ(r.data.materials[0].diffuseMap, "skin.png");
    EXPECT_EQ(r.data.triangles[0].material, 0);
}

// Images stored in a buffer view, as GLB files keep them: each is kept
// once, as the bytes of its view, however many materials use it.
TEST(GltfReaderTest, ImagesStoredInBufferViews) {
    // The contents begin like image files but are not pictures. That is enough here, because the
    // reader passes the bytes on without decoding them.
    const std::string first = "\x89PNG\r\n\x1a\n first image", second = "\xFF\xD8\xFF second image";
    for (bool glb : {true, false}) {
        SCOPED_TRACE(glb ? "GLB" : "glTF with its buffer in a data: URI");
        Gltf g = gltftest::oneTriangle();
        g.meshes[0].insert(g.meshes[0].size() - 3, ",\"material\":1");
        const int a = g.view(first), b = g.view(second);
        // The images are listed in the opposite order to their views, and the materials reach
        // image 1 first. The number of a view, the number of an image and the place among the kept
        // images therefore all differ, and confusing two of them fails a check below.
        g.images = {"{\"bufferView\":" + std::to_string(b) + ",\"mimeType\":\"image/jpeg\"}",
                    "{\"bufferView\":" + std::to_string(a) + ",\"mimeType\":\"image/png\"}"};
        // Textures 0 and 1 share image 1, so materials 0 and 1 arrive at the same image through
        // different textures. Keeping one copy per texture would give three images instead of two.
        g.textures = {"{\"source\":1}", "{\"source\":1}", "{\"source\":0}"};
        g.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}",
                       "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":1}}}",
                       "{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":2}}}", "{}"};
        TempDir dir;
        // The file is written after the views have been added, so the images share one buffer with
        // the triangle's data in both formats.
        const std::string file = dir.write(glb ? "m.glb" : "m.gltf", glb ? g.glb() : g.json());
        Read r = readPath(file);
        ASSERT_TRUE(r.ok) << r.out;
        EXPECT_EQ(r.out, "");
        const std::vector<MeshMaterial>& m = r.data.materials;
        ASSERT_EQ(m.size(), 4u);
        ASSERT_EQ(r.data.embeddedImages.size(), 2u);
        // In the order the materials first name them.
        EXPECT_EQ(m[0].embeddedMap, 0);
        EXPECT_EQ(m[1].embeddedMap, 0);
        EXPECT_EQ(m[2].embeddedMap, 1);
        EXPECT_EQ(m[3].embeddedMap, -1);
        for (const MeshMaterial& material : m) EXPECT_EQ(material.diffuseMap, "");
        const std::vector<unsigned char>& kept0 = r.data.embeddedImages[0].bytes;
        const std::vector<unsigned char>& kept1 = r.data.embeddedImages[1].bytes;
        // Equality of the whole string checks the extent as well as the start: bytes of a
        // neighbouring view or padding after the image would make it fail.
        EXPECT_EQ(std::string(kept0.begin(), kept0.end()), first);
        EXPECT_EQ(std::string(kept1.begin(), kept1.end()), second);
        // The name carries the file's own image number, so the first image kept is called image 1.
        EXPECT_EQ(r.data.embeddedImages[0].name, file + " (image 1)");
        EXPECT_EQ(r.data.embeddedImages[1].name, file + " (image 0)");
    }
}

// A corner whose position is not finite drops its triangles; the vertex
// becomes zero so that nothing that sums the vertices is spoiled.
TEST(GltfReaderTest, PositionsThatAreNotFinite) {
    Gltf g;
    const float inf = std::numeric_limits<float>::infinity();
    // Only the last of the four vertices has an infinite coordinate, and only the second triangle
    // below uses it.
    int p = g.floats({0, 0, 0, 1, 0, 0, 0, 1, 0, inf, 1, 0});
    g.mesh("\"POSITION\":" + std::to_string(p), g.indices({0, 1, 2, 1, 3, 2}));
    TempDir dir;
    std::string file = dir.write("m.gltf", g.json());
    Read r = readPath(file);
    // Such a position is not treated as damage to the file: the read succeeds and the warning
    // gives the number of triangles left out.
    ASSERT_TRUE(r.ok) << r.out;
    EXPECT_EQ(r.out,
              "Warning: glTF file `" + file + "': skipped 1 triangle(s) with a corner whose position is not finite\n");
    EXPECT_EQ(vertexCorners(r.data), (std::vector<Corners>{{1, 3, 2}}));
    // The vertex keeps its slot, so the indices of the others do not shift. Looking at x is
    // enough, since x is where the infinity was put.
    for (const Vector& v : r.data.vertices) EXPECT_TRUE(std::isfinite(v.x));
}

// Nodes can place one mesh any number of times: what is read is bounded
// before anything is allocated.
TEST(GltfReaderTest, BoundOnTrianglesAndVertices) {
    struct Case {
        bool shared;  // 4 triangles on 3 vertices, else 1 triangle on 3
        size_t limit;
        std::string reason;  // empty: read
    };
    // Three placements of three vertices make 9, which a limit of 9 allows and 8 does not; the
    // limit is inclusive and the placeholder does not count. With shared vertices there are 3
    // times 4 = 12 triangles on the same 9 vertices, so a limit of 11 is exceeded by the triangles
    // alone. Vertices and triangles are each held against the limit, not their sum.
    const Case cases[] = {
        {false, 9, ""},
        {false, 8, "it has more than 8 vertices"},
        {true, 12, ""},
        {true, 11, "it has more than 11 triangles"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.limit) + (c.shared ? " shared" : ""));
        Gltf g;
        int p = g.floats({0, 0, 0, 1, 0, 0, 0, 1, 0});
        g.mesh("\"POSITION\":" + std::to_string(p), c.shared ? g.indices({0, 1, 2, 0, 2, 1, 1, 2, 0, 2, 1, 0}) : -1);
        // Three nodes place the one mesh, so the counts are those after placement. The file's own
        // accessor holds only three positions and would pass either limit.
        g.nodes = {"{\"mesh\":0}", "{\"mesh\":0}", "{\"mesh\":0}"};
        g.scenes = {"{\"nodes\":[0,1,2]}"};
        TempDir dir;
        std::string file = dir.write("m.gltf", g.json());
        Read r = readPath(file, c.limit);
        if (c.reason.empty()) {
            EXPECT_TRUE(r.ok) << r.out;
            EXPECT_EQ(r.data.triangles.size(), c.shared ? 12u : 3u);
        } else {
            EXPECT_FALSE(r.ok);
            EXPECT_EQ(r.out, warning(file, c.reason));
            // A refused read leaves not even the placeholder vertex behind.
            EXPECT_TRUE(r.data.vertices.empty());
        }
    }

    // A billion zero positions that no buffer holds, drawn as a list and
    // through three indices.
    for (bool indexed : {false, true}) {
        SCOPED_TRACE(indexed ? "indexed" : "list");
        Gltf z;
        int i = indexed ? z.indices({0, 1, 2}) : -1;
        // An accessor without a buffer view stands for zeros, so a few characters of text can
        // declare any count, and the size of the file puts no bound on what would be allocated.
        z.accessors.push_back("{\"componentType\":5126,\"count\":1000000000,\"type\":\"VEC3\"}");
        // The positions are the accessor added last. Its number is 0 for the list and 1 with
        // indices, whose accessor was made first.
        z.mesh("\"POSITION\":" + std::to_string(z.accessors.size() - 1), i);
        TempDir dir;
        std::string file = dir.write("z.gltf", z.json());
        Read r = readPath(file);
        EXPECT_FALSE(r.ok);
        // The list makes 1000000000 / 3, about 333 million triangles, and is refused for those.
        // Through three indices there is a single triangle, so the vertices are what exceeds the
        // limit. The number in both messages is the default limit, as this read passes none.
        EXPECT_EQ(r.out, warning(file, indexed ? "it has more than 33554432 vertices"
                                               : "it has more than 33554432 triangles"));
    }
}

// Damaged and unsupported files: one warning naming the file and the reason,
// nothing read, false.
TEST(GltfReaderTest, DamagedFiles) {
    // With positions only, the file has one accessor on one view of 36 bytes, three vertices of 12
    // bytes each. The cases below count on those numbers, and on new accessors and views starting
    // at 1.
    const Gltf triangle = gltftest::oneTriangle(false, false);
    // Each change works on its own copy, so the cases cannot affect one another and each file has
    // just the damage its label names.
    auto changed = [&](std::function<void(Gltf&)> change) {
        Gltf g = triangle;
        change(g);
        return g.json();
    };
    const std::string glb = triangle.glb();
    struct Case {
        const char* label;
        std::function<std::string(const TempDir&)> write;  // returns the path to read
        // Only the start is compared, so a case may stop where the rest of the message is not
        // under test, such as the wording that comes from the JSON parser.
        std::string reason;                                // the start of the reason
    };
    // The inner lambda holds the text by value, because it is called long after text() has
    // returned. edited() applies its change while the table is being built; only the writing waits
    // for the loop.
    auto text = [](std::string content) { return [content](const TempDir& d) { return d.write("m.gltf", content); }; };
    auto edited = [&](std::function<void(Gltf&)> change) { return text(changed(change)); };
    // The brackets are balanced and the version is valid, so the 100 levels are the only thing to
    // object to. They sit in extras, which holds nothing the reader uses, so the depth is checked
    // over the whole text.
    const std::string deep =
        "{\"asset\":{\"version\":\"2.0\"},\"extras\":" + std::string(100, '[') + std::string(100, ']') + "}";
    const Case cases[] = {
        {"missing file", [](const TempDir& d) { return d.file("none.gltf"); }, "the file cannot be opened"},
        {"folder", [](const TempDir& d) { return d.path; }, "the file is not a regular file"},
        {"empty file", text(""), "the file is empty"},
        {"not JSON", text("{\"asset\": "), "its JSON cannot be parsed: parse error at line 1, column 11"},
        {"nested too deep", text(deep), "its JSON is nested more than 64 levels deep"},
        {"glTF 1", edited([](Gltf& g) { g.version = "1.0"; }), "it is glTF version 1.0; only version 2 is read"},
        {"no version", text("{\"asset\":{}}"), "it names no asset version"},
        {"compressed geometry",
         edited([](Gltf& g) { g.extra = ",\"extensionsRequired\":[\"KHR_draco_mesh_compression\"]"; }),
         "it needs the extension KHR_draco_mesh_compression, which is not supported"},
        {"index beyond the vertices", edited([](Gltf& g) {
             // Three vertices allow the indices 0 to 2, so 3 is the smallest one out of range and
             // catches a comparison that is off by one.
             g.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"indices\":" +
                           std::to_string(g.indices({0, 1, 3})) + "}]}";
         }),
         "mesh 0 primitive 0 has index 3, beyond its 3 vertices"},
        {"accessor beyond its buffer view", edited([](Gltf& g) {
             // Four elements of 12 bytes need 48, and the view has 36.
             g.accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"count\":4,\"type\":\"VEC3\"}";
         }),
         "accessor 0 runs past the end of buffer view 0"},
        {"accessor offset beyond its buffer view", edited([](Gltf& g) {
             // The three elements would fit by themselves, but 4 + 36 = 40 passes the end of the
             // 36-byte view. The offset has to be part of the check.
             g.accessors[0] =
                 "{\"bufferView\":0,\"byteOffset\":4,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\"}";
         }),
         "accessor 0 runs past the end of buffer view 0"},
        {"stride shorter than an element",
         edited([](Gltf& g) { g.bufferViews[0] = "{\"buffer\":0,\"byteLength\":36,\"byteStride\":8}"; }),
         "accessor 0 has elements that overlap in their buffer view"},
        {"buffer view beyond its buffer",
         edited([](Gltf& g) { g.bufferViews[0] = "{\"buffer\":0,\"byteOffset\":4,\"byteLength\":36}"; }),
         "buffer view 0 runs past the end of buffer 0"},
        {"buffer view of a missing buffer",
         edited([](Gltf& g) { g.bufferViews[0] = "{\"buffer\":3,\"byteLength\":36}"; }),
         "buffer view 0 names buffer 3, which does not exist"},
        {"missing accessor",
         edited([](Gltf& g) { g.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":7}}]}"; }),
         "mesh 0 primitive 0 POSITION names accessor 7, which does not exist"},
        {"positions of two components", edited([](Gltf& g) {
             g.accessors[0] = "{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC2\"}";
         }),
         "accessor 0 (mesh 0 primitive 0 POSITION) has the wrong type"},
        {"32-bit texture coordinates", edited([](Gltf& g) {
             // The 24 bytes are exactly what three pairs of 32-bit numbers take, so the component
             // type is all that can be refused here.
             int t = g.accessor(std::string(24, '\0'), gltftest::UNSIGNED_INT, "VEC2", 3);
             g.meshes[0] =
                 "{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"TEXCOORD_0\":" + std::to_string(t) + "}}]}";
         }),
         "accessor 1 (mesh 0 primitive 0 TEXCOORD_0) has a component type that is not read there"},
        {"fewer normals than positions", edited([](Gltf& g) {
             int n = g.floats({0, 0, 1, 0, 0, 1});
             g.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0,\"NORMAL\":" + std::to_string(n) + "}}]}";
         }),
         "mesh 0 primitive 0 has 2 NORMAL elements for 3 positions"},
        {"sparse index out of range", edited([](Gltf& g) {
             // The accessor has three elements, so the sparse index 3 is the first one past its
             // end.
             g.accessor(std::string("\x03\x00\x00\x00", 4), gltftest::UNSIGNED_BYTE, "SCALAR", 1);
             g.accessors[0] =
                 "{\"bufferView\":0,\"componentType\":5126,\"count\":3,\"type\":\"VEC3\",\"sparse\":{"
                 "\"count\":1,\"indices\":{\"bufferView\":1,\"componentType\":5121},\"values\":{\"bufferView\":0}}}";
         }),
         "accessor 0 has a sparse index out of range"},
        {"unknown mode",
         edited([](Gltf& g) { g.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"mode\":9}]}"; }),
         "mesh 0 primitive 0 has the unknown mode 9"},
        {"missing material",
         edited([](Gltf& g) { g.meshes[0] = "{\"primitives\":[{\"attributes\":{\"POSITION\":0},\"material\":2}]}"; }),
         "mesh 0 primitive 0 names material 2, which does not exist"},
        {"missing texture",
         edited([](Gltf& g) { g.materials = {"{\"pbrMetallicRoughness\":{\"baseColorTexture\":{\"index\":0}}}"}; }),
         "material 0 names texture 0, which does not exist"},
        {"base colour beyond the float range",
         edited([](Gltf& g) { g.materials = {"{\"pbrMetallicRoughness\":{\"baseColorFactor\":[1e39,1,1,1]}}"}; }),
         "material 0 has a base colour factor that is not four colour values"},
        {"node cycle", edited([](Gltf& g) {
             // Without a check on nodes already visited, following the children would go round
             // between nodes 0 and 1 without end.
             g.nodes = {"{\"children\":[1]}", "{\"mesh\":0,\"children\":[0]}"};
         }),
         "node 0 is reached twice: the nodes do not form a tree"},
        {"node with two parents", edited([](Gltf& g) {
             // There is no cycle here, but node 2 has two parents, which glTF forbids. Placing one
             // mesh twice takes two nodes that name it, as in ScenesAndPlacements.
             g.nodes = {"{\"children\":[2]}", "{\"children\":[2]}", "{\"mesh\":0}"};
             g.scenes = {"{\"nodes\":[0,1]}"};
         }),
         "node 2 is reached twice: the nodes do not form a tree"},
        {"missing child", edited([](Gltf& g) { g.nodes = {"{\"children\":[5]}"}; }), "node 5 does not exist"},
        {"missing mesh", edited([](Gltf& g) { g.nodes = {"{\"mesh\":4}"}; }),
         "node 0 names mesh 4, which does not exist"},
        {"matrix of 15 numbers",
         edited([](Gltf& g) { g.nodes = {"{\"mesh\":0,\"matrix\":[1,0,0,0,0,1,0,0,0,0,1,0,0,0,0]}"}; }),
         "node 0 has a matrix that is not 16 numbers"},
        {"rotation of zero length", edited([](Gltf& g) { g.nodes = {"{\"mesh\":0,\"rotation\":[0,0,0,0]}"}; }),
         "node 0 has a rotation that is no quaternion"},
        {"transform overflows", edited([](Gltf& g) {
             // Each scale is finite, but their product would be 1e400 and a double ends near
             // 1.8e308. The check must therefore look at the combined transform, and the warning
             // names the node where the overflow appears.
             g.nodes = {"{\"scale\":[1e200,1,1],\"children\":[1]}", "{\"mesh\":0,\"scale\":[1e200,1,1]}"};
         }),
         "the transform of node 1 is not finite"},
        {"missing default scene", edited([](Gltf& g) { g.scene = "3"; }), "its default scene 3 does not exist"},
        {"missing buffer file", text(triangle.json("gone.bin")), "buffer file `gone.bin' cannot be opened"},
        {"buffer file of another size",
         [&](const TempDir& d) {
             // Dropping four bytes leaves 32 in the file, while the model still declares the
             // buffer's full 36.
             d.write("short.bin", triangle.bin.substr(4));
             return d.write("m.gltf", triangle.json("short.bin"));
         },
         "File size mismatch"},
        {"buffer above the folder",
         [&](const TempDir& d) {
             // The file really is there, one folder above the model. The read must therefore fail
             // because of where the URI points, not because nothing could be opened.
             d.write("above.bin", triangle.bin);
             return d.write("sub/m.gltf", triangle.json("../above.bin"));
         },
         "buffer URI `../above.bin' points outside the model's folder"},
        {"buffer climbing out of a folder below", text(triangle.json("a/../../x.bin")),
         "buffer URI `a/../../x.bin' points outside the model's folder"},
        {"escaped climb", text(triangle.json("%2e%2e/x.bin")),
         "buffer URI `%2e%2e/x.bin' points outside the model's folder"},
        {"absolute buffer path", text(triangle.json("/etc/hostname")),
         "buffer URI `/etc/hostname' points outside the model's folder"},
        {"data URI of another kind", text(triangle.json("data:text/csv,1,2,3")),
         "buffer 0 has a data URI of a kind that is not read (base64 data is)"},
        {"image beyond its buffer", edited([](Gltf& g) {
             // The end of this view is far past the small buffer, and its offset does not fit a
             // signed 32-bit integer. The change adds no material that uses the image, and the
             // file is refused all the same.
             g.bufferViews.push_back("{\"buffer\":0,\"byteOffset\":4000000000,\"byteLength\":4}");
             g.images = {"{\"bufferView\":1,\"mimeType\":\"image/png\"}"};
         }),
         "image 0 does not lie inside a buffer of the file"},
        {"truncated GLB", [&](const TempDir& d) { return d.write("m.glb", glb.substr(0, glb.size() - 8)); },
         "it is a truncated GLB file: its header gives " + std::to_string(glb.size()) + " bytes, the file has " +
             std::to_string(glb.size() - 8)},
        {"GLB cut in its header", [&](const TempDir& d) { return d.write("m.glb", glb.substr(0, 14)); },
         "it is a truncated GLB file"},
        {"GLB of version 1",
         [&](const TempDir& d) {
             // In a GLB file the version is a little-endian 32-bit number right after the four
             // bytes of the signature, so byte 4 is its low byte.
             std::string old = glb;
             old[4] = 1;
             return d.write("m.glb", old);
         },
         "it is a GLB file of version 1; only version 2 is read"},
        {"GLB with its JSON chunk past the end",
         [&](const TempDir& d) {
             // The JSON chunk's length starts at byte 12, after the 12-byte header. Setting its
             // two low bytes makes it at least 65535, more than this small file holds, while the
             // total length in the header stays right and passes its own check.
             std::string bad = glb;
             bad[12] = '\xff';
             bad[13] = '\xff';
             return d.write("m.glb", bad);
         },
         "the JSON chunk of the GLB file runs past its end"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A new folder for each case keeps a buffer file written by one from being found by
        // another.
        TempDir dir;
        const std::string file = c.write(dir);
        Read r = readPath(file);
        EXPECT_FALSE(r.ok);
        const std::string start = "Warning: cannot read glTF file `" + file + "': " + c.reason;
        // substr clamps the length when the output is shorter than expected, so an empty or short
        // output fails the comparison instead of throwing. The whole output is printed on failure
        // because the comparison shows only its start.
        EXPECT_EQ(r.out.substr(0, start.size()), start) << r.out;
        // Counting the newlines shows that there is exactly one warning, also when the text after
        // the compared start is not known.
        EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
        // Some of these files fail only in a late step, such as a missing buffer or a bad node,
        // and nothing read before that point may remain.
        EXPECT_TRUE(r.data.vertices.empty() && r.data.triangles.empty() && r.data.materials.empty());
    }
}

// A second read replaces the first, also when it fails.
TEST(GltfReaderTest, ReadReplacesEarlierContent) {
    TempDir dir;
    std::string good = dir.write("good.gltf", gltftest::oneTriangle().json());
    MeshData data;
    // One capture spans all three reads and keeps the warning of the failing one out of the test's
    // output.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(readGltfFile(good.c_str(), data));
    // Reading into the same object again must still give 4 vertices. Appending would give at least
    // 7 and leave two triangles.
    ASSERT_TRUE(readGltfFile(good.c_str(), data));
    EXPECT_EQ(data.vertices.size(), 4u);
    EXPECT_EQ(data.triangles.size(), 1u);
    // The data is full when this read fails, so the emptiness checked below must come from the
    // reader itself and not from a fresh object, as in DamagedFiles.
    EXPECT_FALSE(readGltfFile(dir.file("none.gltf").c_str(), data));
    // Ends the capture before the last check; the text is dropped, as the wording for a missing
    // file is tested in DamagedFiles.
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(data.vertices.empty() && data.triangles.empty());
}

}  // namespace
