// Meshes: building from what the mesh readers give and what is printed while
// loading (also for files without triangles or in no format read), normals,
// properties and their order, triangle intersection, smooth normals and bump
// maps.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/kdtree.h"
#include "geometry/mesh.h"
#include "geometry/node.h"
#include "mesh_test_support.h"
#include "scene/scene.h"
#include "support/temp_dir.h"

namespace {

using meshtest::loadText;

using Corners = std::array<int, 3>;

// What the mesh prints while loading, in order: the reader's warning about
// skipped lines, the triangle count, the kd-tree's time.
TEST(MeshLoadTest, MessagesInOrder) {
    std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 x 1\n";  // line 4 is malformed
    for (int i = 0; i < 21; i++) obj += "f 1 2 3\n";
    Mesh mesh;
    std::string file;
    std::string out = loadText(mesh, obj, &file);
    const std::string expected = "Warning: mesh file `" + file +
                                 "': skipped 1 malformed line(s), the first is line 4\nLoaded " + file +
                                 ": 21 triangles\nKD tree took ";
    ASSERT_EQ(out.substr(0, expected.size()), expected);
    std::string rest = out.substr(expected.size());
    ASSERT_GT(rest.size(), 4u);
    EXPECT_EQ(rest.substr(rest.size() - 4), " ms\n");
    EXPECT_EQ(rest.find_first_not_of("0123456789"), rest.size() - 4) << rest;
}

// A file that cannot be read leaves no mesh, whatever was loaded before:
// only the reader's warning is printed.
TEST(MeshLoadTest, FileThatCannotBeRead) {
    TempDir dir;
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    ASSERT_EQ(mesh.triangles.size(), 1u);
    std::string missing = dir.path + "/none.obj";
    testing::internal::CaptureStdout();
    EXPECT_FALSE(mesh.loadFromFile(missing.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Warning: cannot read mesh file `" + missing + "'\n");
    EXPECT_TRUE(mesh.triangles.empty());
    EXPECT_TRUE(mesh.vertices.empty());
    EXPECT_EQ(mesh.root, nullptr);
    BBox box;
    EXPECT_FALSE(mesh.getBounds(box));
    EXPECT_EQ(mesh.intersect(Ray(Vector(0.2, 0.2, -5), Vector(0, 0, 1)), nullptr), MISS_DIST);
}

// A file read without a triangle is reported, and loads an empty mesh; a
// file in no format read is refused like one that cannot be read. Either
// replaces what was loaded before.
TEST(MeshLoadTest, FilesWithoutTrianglesAndFilesInNoFormat) {
    TempDir dir;
    const std::string points = dir.write("points.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\n");
    const std::string off = dir.write("model.obj", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 2\n");
    const std::string triangle = "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n";
    struct Case {
        const std::string& file;
        bool loaded;
        std::string out;
    };
    const Case cases[] = {
        {points, true, "Warning: mesh file `" + points + "' has no triangles\nLoaded " + points + ": 0 triangles\n"},
        {off, false, "Warning: mesh file `" + off + "' is in no format Quorin reads (OBJ, PLY, STL)\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        Mesh mesh;
        loadText(mesh, triangle);
        ASSERT_EQ(mesh.triangles.size(), 1u);
        testing::internal::CaptureStdout();
        EXPECT_EQ(mesh.loadFromFile(c.file.c_str()), c.loaded);
        std::string out = testing::internal::GetCapturedStdout();
        // glTF joins the list of formats read when its reader is plugged in.
        if (!c.loaded && out.find(", glTF)") != std::string::npos) out.replace(out.find(", glTF)"), 7, ")");
        EXPECT_EQ(out, c.out);
        EXPECT_TRUE(mesh.triangles.empty());
        EXPECT_EQ(mesh.root, nullptr);
        BBox box;
        EXPECT_FALSE(mesh.getBounds(box));
        EXPECT_EQ(mesh.intersect(Ray(Vector(0.2, 0.2, -5), Vector(0, 0, 1)), nullptr), MISS_DIST);
    }
}

// The same folded pair of triangles from OBJ, PLY and STL files (whatever
// their names) gives the same mesh. The STL file's facet normals point
// anywhere: the mesh's normals come from the corner order, smooth across
// the shared edge.
TEST(MeshLoadTest, EveryFormatBuildsTheSameMesh) {
    TempDir dir;
    const std::string obj = dir.write("fold.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\n");
    const std::string ply = dir.write(
        "fold.txt",
        "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
        "element face 2\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n"
        "3 0 1 2\n3 1 0 3\n");
    const std::string stl = dir.write(
        "fold.obj.stl",
        "solid fold\nfacet normal 1 0 0\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nendloop\nendfacet\n"
        "facet normal 1 0 0\nouter loop\nvertex 1 0 0\nvertex 0 0 0\nvertex 0 0 1\nendloop\nendfacet\nendsolid fold\n");
    const double s = std::sqrt(0.5);
    for (const std::string& file : {obj, ply, stl}) {
        SCOPED_TRACE(file);
        Mesh mesh;
        mesh.isSmooth = true;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(mesh.loadFromFile(file.c_str()));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Loaded " + file + ": 2 triangles\n");
        ASSERT_EQ(mesh.vertices.size(), 5u);
        ASSERT_EQ(mesh.triangles.size(), 2u);
        EXPECT_EQ(mesh.faceNormal(0).z, 1);
        EXPECT_EQ(mesh.faceNormal(1).y, 1);
        // Both corners of the shared edge have the normal between the faces.
        for (int corner = 0; corner < 2; corner++) {
            const Vector& n = mesh.normals[mesh.triangles[0].n[corner]];
            EXPECT_NEAR((n - Vector(0, s, s)).length(), 0, 1e-12);
        }
        IntersectionInfo info;
        ASSERT_EQ(mesh.intersect(Ray(Vector(0.25, 0.25, 2), Vector(0, 0, -1)), &info), 2);
        EXPECT_GT(info.norm.y, 0);
        EXPECT_GT(info.norm.z, info.norm.y);
    }
}

TEST(MeshLoadTest, ReadsWhatItPrintsAndNames) {
    // A cube: 8 vertices, 6 quads.
    const char cube[] =
        "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nv 0 0 1\nv 1 0 1\nv 1 1 1\nv 0 1 1\n"
        "f 1 4 3 2\nf 5 6 7 8\nf 1 2 6 5\nf 2 3 7 6\nf 3 4 8 7\nf 4 1 5 8\n";
    Mesh mesh;
    std::string file;
    std::string out = loadText(mesh, cube, &file);
    EXPECT_EQ(out, "Loaded " + file + ": 12 triangles\n");
    EXPECT_EQ(mesh.getName(), "Mesh with 9 vertices, 12 triangles\n");
    EXPECT_EQ(mesh.vertices[7].x, 1);
    EXPECT_EQ(mesh.bbox.vmin.x, 0);
    EXPECT_EQ(mesh.bbox.vmax.z, 1);
    // Every face normal points out of the cube: the corner order decides.
    for (int i = 0; i < static_cast<int>(mesh.triangles.size()); i++) {
        const Triangle& t = mesh.triangles[i];
        Vector centre = (mesh.vertices[t.v[0]] + mesh.vertices[t.v[1]] + mesh.vertices[t.v[2]]) / 3;
        EXPECT_GT(mesh.faceNormal(i) * (centre - Vector(0.5, 0.5, 0.5)), 0);
        EXPECT_NEAR(mesh.faceNormal(i).length(), 1, 1e-12);
    }
}

// The click diagnostic names the mesh by its getName text (which ends in a
// line feed of its own).
TEST(MeshLoadTest, ClickDiagnosticNamesTheMesh) {
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    Node node;
    node.geometry = &mesh;
    node.beginFrame();
    testing::internal::CaptureStderr();
    node.reportHit(node.intersect(Ray(Vector(0.25, 0.25, -2), Vector(0, 0, 1)), nullptr), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "intersected at dist 2.000000 with Mesh with 4 vertices, 1 triangles\n\n");
}

TEST(MeshLoadTest, BoxHoldsOnlyUsedVertices) {
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 50 50 50\nf 1 2 3\n");
    EXPECT_EQ(mesh.bbox.vmax.x, 1);
    EXPECT_EQ(mesh.bbox.vmax.z, 0);
}

TEST(MeshLoadTest, SecondFileReplacesTheFirst) {
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    loadText(mesh, "v 5 0 0\nv 6 0 0\nv 5 1 0\nv 5 0 1\nf 1 2 3\nf 1 3 4\n");
    EXPECT_EQ(mesh.vertices.size(), 5u);
    EXPECT_EQ(mesh.triangles.size(), 2u);
    EXPECT_EQ(mesh.vertices[1].x, 5);
    EXPECT_EQ(mesh.bbox.vmin.x, 5);
}

// ---------------------------------------------------------------------------
// Normals

TEST(MeshNormalsTest, GeneratedWhenTheFileHasNone) {
    // Two triangles folded along the edge 1-2 at a right angle, facing +z and +y.
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 1\nf 1 2 3\nf 2 1 4\n");
    ASSERT_TRUE(mesh.hasNormals);
    ASSERT_EQ(mesh.normals.size(), mesh.vertices.size());
    for (const Triangle& t : mesh.triangles)
        for (int k = 0; k < 3; k++) EXPECT_EQ(t.n[k], t.v[k]);
    const double s = std::sqrt(0.5);
    const Vector expected[] = {{0, 0, 0}, {0, s, s}, {0, s, s}, {0, 0, 1}, {0, 1, 0}};
    for (int i = 1; i < 5; i++) {
        SCOPED_TRACE(i);
        EXPECT_NEAR(mesh.normals[i].x, expected[i].x, 1e-12);
        EXPECT_NEAR(mesh.normals[i].y, expected[i].y, 1e-12);
        EXPECT_NEAR(mesh.normals[i].z, expected[i].z, 1e-12);
    }
}

TEST(MeshNormalsTest, FileNormalsAreKeptAndNormalized) {
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 2\nvn 0 0 0\nf 1//1 2 3//2\n");
    ASSERT_EQ(mesh.normals.size(), 3u);
    const Triangle& t = mesh.triangles[0];
    EXPECT_EQ((Corners{t.n[0], t.n[1], t.n[2]}), (Corners{1, 0, 2}));  // 0: the placeholder
    EXPECT_EQ(mesh.normals[1].z, 1);
    EXPECT_EQ(mesh.normals[2].length(), 0) << "a zero normal stays zero";
}

// Zero-length vectors from degenerate input: nothing becomes NaN, and the
// hit record always carries a unit normal.
TEST(MeshNormalsTest, DegenerateInputGivesDefinedNormals) {
    struct Case {
        const char* label;
        const char* obj;
        bool smooth;
    };
    const Case cases[] = {
        {"zero vn at every corner", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 0\nf 1//1 2//1 3//1\n", true},
        {"corners without normals", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nf 1 2 3\n", true},
        {"vertex normals that cancel", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvn 0 0 1\nvn 0 0 -1\nf 1//1 2//2 3//1\n", true},
        // The two faces share all corners but face opposite ways: the
        // generated vertex normals sum to zero.
        {"generated normals that cancel", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\nf 1 3 2\n", true},
        {"flat", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Mesh mesh;
        mesh.isSmooth = c.smooth;
        loadText(mesh, c.obj);
        for (const Vector& n : mesh.normals) EXPECT_FALSE(std::isnan(n.x) || std::isnan(n.y) || std::isnan(n.z));
        IntersectionInfo info;
        double d = mesh.intersect(Ray(Vector(0.2, 0.2, 1), Vector(0, 0, -1)), &info);
        ASSERT_EQ(d, 1);
        EXPECT_NEAR(info.norm.length(), 1, 1e-12);
        EXPECT_NEAR(std::fabs(info.norm.z), 1, 1e-12);
    }
}

TEST(MeshNormalsTest, DegenerateTrianglesAreNeverHit) {
    struct Case {
        const char* label;
        const char* obj;
    };
    const Case cases[] = {
        {"two equal corners", "v 0 0 0\nv 1 0 0\nf 1 2 2\n"},
        {"three in a row", "v 0 0 0\nv 1 1 0\nv 2 2 0\nf 1 2 3\n"},
        {"one point", "v 0.5 0.5 0\nf 1 1 1\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Mesh mesh;
        mesh.isSmooth = true;
        loadText(mesh, c.obj);
        ASSERT_EQ(mesh.triangles.size(), 1u);
        EXPECT_EQ(mesh.faceNormal(0).length(), 0);
        for (const Vector& dir : {Vector(0, 0, 1), Vector(1, 1, 0), Vector(1, 0.999, 1e-3), Vector(-1, -1, 0)}) {
            IntersectionInfo info;
            EXPECT_EQ(mesh.intersect(Ray(Vector(0.5, 0.5, -1e-3) - dir * 0.5, dir), &info), MISS_DIST);
        }
    }
}

// ---------------------------------------------------------------------------
// Intersection

TEST(MeshIntersectTest, HitRecord) {
    // A unit square in z = 0 facing -z, with texture coordinates.
    const char square[] =
        "v 0 0 0\nv 0 1 0\nv 1 1 0\nv 1 0 0\n"
        "vt 0 0\nvt 0 2\nvt 4 2\nvt 4 0\n"
        "vn 0 0 -1\nvn 0.6 0 -0.8\n"
        "f 1/1/1 2/2/1 3/3/2 4/4/2\n";
    struct Case {
        const char* label;
        bool smooth;
        Vector start, dir;
        double dist;
        Vector p, norm;
        double u, v;
    };
    const double n2 = 1 / std::sqrt(0.9);  // (0.3, 0, -0.9): half of each corner normal
    const Case cases[] = {
        {"flat, first triangle", false, {0.25, 0.5, -2}, {0, 0, 1}, 2, {0.25, 0.5, 0}, {0, 0, -1}, 1, 1},
        {"flat, second triangle", false, {0.75, 0.25, -2}, {0, 0, 2}, 1, {0.75, 0.25, 0}, {0, 0, -1}, 3, 0.5},
        {"from behind: the normal is not turned", false, {0.5, 0.25, 3}, {0, 0, -1}, 3, {0.5, 0.25, 0}, {0, 0, -1},
         2, 0.5},
        {"smooth, on a corner", true, {0, 0, -1}, {0, 0, 1}, 1, {0, 0, 0}, {0, 0, -1}, 0, 0},
        {"smooth, half-way", true, {0.5, 0.25, -1}, {0, 0, 1}, 1, {0.5, 0.25, 0}, {0.3 * n2, 0, -0.9 * n2}, 2, 0.5},
        {"miss", false, {1.5, 0.5, -1}, {0, 0, 1}, MISS_DIST, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Mesh mesh;
        mesh.isSmooth = c.smooth;
        loadText(mesh, square);
        IntersectionInfo info;
        info.u = -99;
        double d = mesh.intersect(Ray(c.start, c.dir), &info);
        EXPECT_EQ(mesh.intersect(Ray(c.start, c.dir), nullptr), d);
        if (c.dist == MISS_DIST) {
            EXPECT_EQ(d, MISS_DIST);
            EXPECT_EQ(info.dist, MISS_DIST);
            EXPECT_EQ(info.u, -99) << "record written on a miss";
            continue;
        }
        EXPECT_DOUBLE_EQ(d, c.dist);
        EXPECT_EQ(info.dist, d);
        EXPECT_EQ(info.geometry, &mesh);
        EXPECT_NEAR((info.p - c.p).length(), 0, 1e-12);
        EXPECT_NEAR((info.norm - c.norm).length(), 0, 1e-12);
        EXPECT_NEAR(info.u, c.u, 1e-12);
        EXPECT_NEAR(info.v, c.v, 1e-12);
    }
}

TEST(MeshIntersectTest, WithoutTextureCoordinatesUVIsZero) {
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    IntersectionInfo info;
    ASSERT_EQ(mesh.intersect(Ray(Vector(0.2, 0.3, -1), Vector(0, 0, 1)), &info), 1);
    EXPECT_EQ(info.u, 0);
    EXPECT_EQ(info.v, 0);
}

// Hits on a mesh whose faces name no texture coordinates and no material
// are recorded without reading the triangle: the record must be, bit for
// bit, what the triangle's corners give when they do name coordinates, all
// zero; a mesh with a material keeps it.
TEST(MeshIntersectTest, RecordsOfPlainFacesAreThoseOfZeroCoordinates) {
    // A bumpy sheet of 2 x 6 x 6 triangles (a tree above 20), three ways.
    std::string plain, zeroCoordinates = "vt 0 0\n", material = "mtllib red.mtl\nusemtl red\n";
    for (int y = 0; y <= 6; y++)
        for (int x = 0; x <= 6; x++) {
            const std::string v = "v " + std::to_string(x * 0.5) + " " + std::to_string(y * 0.5) + " " +
                                  std::to_string(0.1 * ((x * 7 + y * 3) % 5)) + "\n";
            plain += v;
            zeroCoordinates += v;
            material += v;
        }
    for (int y = 0; y < 6; y++)
        for (int x = 0; x < 6; x++) {
            const int a = y * 7 + x + 1, b = a + 1, c = a + 8, d = a + 7;
            char f[96];
            snprintf(f, sizeof f, "f %d %d %d\nf %d %d %d\n", a, b, c, a, c, d);
            plain += f;
            material += f;
            snprintf(f, sizeof f, "f %d/1 %d/1 %d/1\nf %d/1 %d/1 %d/1\n", a, b, c, a, c, d);
            zeroCoordinates += f;
        }
    int hits = 0;
    for (bool smooth : {false, true}) {
        Mesh meshes[3];
        const std::string* texts[3] = {&plain, &zeroCoordinates, &material};
        TempDir dir;
        dir.write("red.mtl", "newmtl red\nKd 1 0 0\n");
        for (int m = 0; m < 3; m++) {
            meshes[m].isSmooth = smooth;
            const std::string file = dir.write("mesh" + std::to_string(m) + ".obj", *texts[m]);
            testing::internal::CaptureStdout();
            meshes[m].loadFromFile(file.c_str());
            testing::internal::GetCapturedStdout();
            ASSERT_NE(meshes[m].root, nullptr);
        }
        for (int i = 0; i < 200; i++) {
            const Ray ray(Vector(0.17 * (i % 19), 0.13 * (i % 23), -2), normalized(Vector(0.01 * (i % 7), 0.02, 1)));
            IntersectionInfo info[3];
            double d[3];
            for (int m = 0; m < 3; m++) d[m] = meshes[m].intersect(ray, &info[m]);
            ASSERT_EQ(d[0], d[1]) << "ray " << i;
            ASSERT_EQ(d[0], d[2]) << "ray " << i;
            if (d[0] == MISS_DIST) continue;
            hits++;
            EXPECT_EQ(std::memcmp(&info[0].u, &info[1].u, sizeof(double)), 0) << "ray " << i;
            EXPECT_EQ(std::memcmp(&info[0].v, &info[1].v, sizeof(double)), 0) << "ray " << i;
            EXPECT_EQ(info[0].material, -1);
            EXPECT_EQ(info[1].material, -1);
            EXPECT_EQ(info[2].material, 0) << "ray " << i;
            for (int m = 1; m < 3; m++) {
                EXPECT_TRUE(info[0].p.x == info[m].p.x && info[0].p.y == info[m].p.y && info[0].p.z == info[m].p.z);
                EXPECT_TRUE(info[0].norm.x == info[m].norm.x && info[0].norm.y == info[m].norm.y &&
                            info[0].norm.z == info[m].norm.z);
            }
        }
    }
    EXPECT_GT(hits, 200);
}

TEST(MeshIntersectTest, IntersectTriangleLowersMinDistAndGivesThePoint) {
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    Ray ray(Vector(0.2, 0.3, -1), Vector(0, 0, 0.5));
    double minDist = 1.9;
    Vector p;
    EXPECT_FALSE(mesh.intersectTriangle(ray, 0, minDist, nullptr, &p));
    EXPECT_EQ(minDist, 1.9);
    minDist = 2;  // equal distance accepted
    EXPECT_TRUE(mesh.intersectTriangle(ray, 0, minDist, nullptr, &p));
    EXPECT_EQ(minDist, 2);
    EXPECT_NEAR((p - Vector(0.2, 0.3, 0)).length(), 0, 1e-15);
    IntersectionInfo info;
    minDist = 1e99;
    EXPECT_TRUE(mesh.intersectTriangle(ray, 0, minDist, &info, nullptr));
    EXPECT_EQ(info.dist, 2);
}

// Of two triangles hit at the same distance the later one fills the record,
// in the plain loop and within a kd-tree leaf alike.
TEST(MeshIntersectTest, EqualDistanceHitsGoToTheLaterTriangle) {
    for (bool tree : {false, true}) {
        SCOPED_TRACE(tree ? "kd-tree" : "plain loop");
        std::string obj = "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 0 0 0\nv 0 1 0\nv 1 0 0\n";
        obj += "f 1 2 3\nf 4 5 6\n";  // the same triangle, facing the other way
        // Twenty more copies, so that the mesh gets a tree; a copy of the
        // pair ends the list of every leaf.
        for (int i = 0; i < 20; i++) obj += "f 1 2 3\n";
        obj += "f 1 2 3\nf 4 5 6\n";
        Mesh mesh;
        mesh.useKDTree = tree;
        loadText(mesh, obj);
        ASSERT_EQ(mesh.root != nullptr, tree);
        IntersectionInfo info;
        ASSERT_EQ(mesh.intersect(Ray(Vector(0.2, 0.2, -1), Vector(0, 0, 1)), &info), 1);
        EXPECT_EQ(info.norm.z, -1) << "the last triangle in the list faces -z";
    }
}

TEST(MeshIntersectTest, BoxMissReturnsTheMissValue) {
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    IntersectionInfo info;
    info.u = 7;
    EXPECT_EQ(mesh.intersect(Ray(Vector(5, 5, -1), Vector(0, 0, 1)), &info), MISS_DIST);
    EXPECT_EQ(info.u, 7);
    Mesh empty;
    EXPECT_EQ(empty.intersect(Ray(Vector(0, 0, -1), Vector(0, 0, 1)), &info), MISS_DIST);
}

// A node's shadow test of a mesh (the walk that stops at the first blocker)
// answers as its nearest hit does: maxDist > intersect(ray, nullptr), under
// scales, turns and moves, for limits around the hit distance, beyond the
// miss distance (where even a miss blocks) and not a number; with and
// without the kd-tree.
TEST(MeshIntersectTest, NodeShadowTestAgreesWithTheNearestHit) {
    std::string obj;
    for (int i = 0; i < 30; i++) {
        const double x = i % 6, y = i / 6;
        obj += "v " + std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(0.1 * i) + "\n";
        obj += "v " + std::to_string(x + 1.5) + " " + std::to_string(y) + " 0\n";
        obj += "v " + std::to_string(x) + " " + std::to_string(y + 1.5) + " 0.3\n";
        obj += "f -3 -2 -1\n";
    }
    Mesh mesh;
    loadText(mesh, obj);
    ASSERT_NE(mesh.root, nullptr);
    struct Case {
        const char* label;
        Vector scale, rotate, translate;
    };
    const Case cases[] = {
        {"identity", {1, 1, 1}, {0, 0, 0}, {0, 0, 0}},
        {"scaled unevenly, turned and moved", {2, 0.5, 3}, {0.3, -0.7, 1.1}, {5, -2, 7}},
        {"scaled down", {0.01, 0.01, 0.01}, {0, 0, 0}, {0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Node node;
        node.geometry = &mesh;
        node.T.scale(c.scale.x, c.scale.y, c.scale.z);
        node.T.rotate(c.rotate.x, c.rotate.y, c.rotate.z);
        node.T.translate(c.translate);
        node.beginFrame();
        int hits = 0;
        for (bool tree : {true, false}) {
            mesh.useKDTree = tree;
            for (int k = 0; k < 200; k++) {
                const Vector target = node.T.transformPoint(Vector(0.03 * k, 0.025 * k, 0.1));
                const Vector start = target + Vector(0.3 * std::sin(k), 10, -0.2 * std::cos(k));
                const Ray ray(start, normalized(target - start));
                const double d = node.intersect(ray, nullptr);
                if (d != MISS_DIST) hits++;
                for (double maxDist : {d, std::nextafter(d, 0.0), std::nextafter(d, 1e300), 0.5 * d, 1.0, 1e99,
                                       std::nextafter(1e99, 1e300), std::nan("")})
                    ASSERT_EQ(node.blocks(ray, maxDist), maxDist > d) << "ray " << k << ", limit " << maxDist;
            }
        }
        EXPECT_GT(hits, 100);
    }
}

// ---------------------------------------------------------------------------
// The kd-tree threshold

TEST(MeshIntersectTest, TreeOnlyAboveTwentyTriangles) {
    for (int count : {20, 21}) {
        SCOPED_TRACE(count);
        std::string obj;
        for (int i = 0; i < count; i++) {
            obj += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i + 0.5) + " 0 0\nv " + std::to_string(i) +
                   " 1 0\n";
            obj += "f -3 -2 -1\n";
        }
        Mesh mesh;
        std::string out = loadText(mesh, obj);
        ASSERT_EQ(mesh.triangles.size(), static_cast<size_t>(count));
        if (count == 20) {
            EXPECT_EQ(mesh.root, nullptr);
            EXPECT_EQ(out.find("KD tree took"), std::string::npos);
        } else {
            ASSERT_NE(mesh.root, nullptr);
            EXPECT_EQ(mesh.root->nodes[0].axis(), AXIS_X);
            EXPECT_NE(out.find("KD tree took "), std::string::npos);
            EXPECT_EQ(out.substr(out.size() - 4), " ms\n");
        }
    }
}

// ---------------------------------------------------------------------------
// Properties through the scene parser, and their order

struct SceneMesh {
    Scene scene;
    Mesh* mesh = nullptr;
    std::string out;
};

void parseMesh(const TempDir& dir, const std::string& body, SceneMesh& result) {
    std::string file = dir.write("scene.txt", "Camera {\n}\nMesh m {\n" + body + "}\n");
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = loadScene(result.scene, file.c_str());
    result.out = testing::internal::GetCapturedStdout();
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << err;
    ASSERT_EQ(result.scene.geometries.size(), 1u);
    result.mesh = dynamic_cast<Mesh*>(result.scene.geometries[0]);
    ASSERT_NE(result.mesh, nullptr);
}

std::string stripObj() {
    // 22 triangles in a strip along x, vertices averaging (11, 0.5, 0).
    std::string obj;
    for (int i = 0; i <= 22; i++) obj += "v " + std::to_string(i) + " 0 0\nv " + std::to_string(i) + " 1 0\n";
    for (int i = 0; i < 22; i++)
        obj += "vt 0 0\nf " + std::to_string(2 * i + 1) + " " + std::to_string(2 * i + 3) + " " +
               std::to_string(2 * i + 2) + "\n";
    return obj;
}

TEST(MeshPropertiesTest, OrderDecidesWhatTakesEffect) {
    TempDir dir;
    dir.write("strip.obj", stripObj());
    struct Case {
        const char* label;
        std::string body;
        bool recentered, tree;
    };
    const Case cases[] = {
        {"defaults", "file strip.obj\n", false, true},
        {"recenter before file", "recenter true\nfile strip.obj\n", true, true},
        {"recenter after file", "file strip.obj\nrecenter true\n", false, true},
        {"useKDTree false before file", "useKDTree false\nfile \"strip.obj\"\n", false, false},
        {"useKDTree false after file: tree built, not used", "file strip.obj\nuseKDTree false\n", false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SceneMesh sm;
        parseMesh(dir, c.body, sm);
        Mesh& mesh = *sm.mesh;
        ASSERT_EQ(mesh.triangles.size(), 22u);
        EXPECT_DOUBLE_EQ(mesh.bbox.vmin.x, c.recentered ? -11 : 0);
        EXPECT_DOUBLE_EQ(mesh.bbox.vmin.y, c.recentered ? -0.5 : 0);
        EXPECT_EQ(mesh.root != nullptr, c.tree);
        double x = c.recentered ? -10.7 : 0.3, y = c.recentered ? -0.3 : 0.2;
        EXPECT_EQ(mesh.intersect(Ray(Vector(x, y, -1), Vector(0, 0, 1)), nullptr), 1);
    }
}

// fit scales and moves the model so that its box is centred at the origin
// with the largest side as long as asked; like recenter, it must come before
// the file, and said after it, it warns and changes nothing.
TEST(MeshPropertiesTest, FitIntoABox) {
    TempDir dir;
    dir.write("strip.obj", stripObj());  // x 0 ... 22, y 0 ... 1, z 0
    struct Case {
        const char* label;
        std::string body;
        double scale;  // of the strip's 22 units; 0: untouched
        std::string out;
    };
    const Case cases[] = {
        {"fit 2", "fit 2\nfile strip.obj\n", 2.0 / 22, ""},
        {"fit with recenter", "recenter true\nfit 11\nfile strip.obj\n", 0.5, ""},
        {"fit after file", "file strip.obj\nfit 2\n", 0, "Warning: Mesh `m': `fit' must come before `file' to take effect\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        SceneMesh sm;
        parseMesh(dir, c.body, sm);
        Mesh& mesh = *sm.mesh;
        EXPECT_NE(sm.out.find("Loaded "), std::string::npos);
        if (c.out.empty())
            EXPECT_EQ(sm.out.find("Warning"), std::string::npos) << sm.out;
        else
            EXPECT_NE(sm.out.find(c.out), std::string::npos) << sm.out;
        if (c.scale == 0) {
            EXPECT_DOUBLE_EQ(mesh.bbox.vmin.x, 0);
            EXPECT_DOUBLE_EQ(mesh.bbox.vmax.x, 22);
            continue;
        }
        EXPECT_NEAR(mesh.bbox.vmin.x, -11 * c.scale, 1e-12);
        EXPECT_NEAR(mesh.bbox.vmax.x, 11 * c.scale, 1e-12);
        EXPECT_NEAR(mesh.bbox.vmin.y, -0.5 * c.scale, 1e-12);
        EXPECT_NEAR(mesh.bbox.vmax.y, 0.5 * c.scale, 1e-12);
        EXPECT_NEAR(mesh.bbox.vmin.z, 0, 1e-12);
        // The ray test and the tree follow the moved vertices.
        EXPECT_NEAR(mesh.intersect(Ray(Vector(0.1 * c.scale, 0.2 * c.scale, -1), Vector(0, 0, 1)), nullptr), 1,
                    1e-12);
    }
    // Sizes that are not positive are refused with the line.
    for (const char* size : {"0", "-3", "x"}) {
        SCOPED_TRACE(size);
        Scene sc;
        const std::string file =
            dir.write("bad.txt", std::string("Camera {\n}\nMesh m {\nfit ") + size + "\nfile strip.obj\n}\n");
        testing::internal::CaptureStderr();
        EXPECT_FALSE(loadScene(sc, file.c_str()));
        const std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(err, std::string("Syntax error on line 4: ") +
                           (size[0] == 'x' ? "Invalid double" : "fit must be positive") + "\n");
    }
}

TEST(MeshPropertiesTest, RegisteredAndFileProperties) {
    TempDir dir;
    dir.write("strip.obj", stripObj());
    SceneMesh sm;
    parseMesh(dir, "isSmooth true\nbumpScaling 2.5\nfile strip.obj\nbump none.bmp\nsize 3\n", sm);
    EXPECT_TRUE(sm.mesh->isSmooth);
    EXPECT_EQ(sm.mesh->bumpScaling, 2.5f);
    EXPECT_FALSE(sm.mesh->hasBump);
    EXPECT_NE(sm.out.find("Warning: cannot load bump map `none.bmp'\n"), std::string::npos) << sm.out;

    SceneMesh missing;
    parseMesh(dir, "file nothing.obj\n", missing);
    EXPECT_EQ(missing.out, "Warning: Cannot find mesh file `nothing.obj'\n");
    EXPECT_TRUE(missing.mesh->triangles.empty());
    EXPECT_EQ(missing.mesh->intersect(Ray(Vector(0.3, 0.2, -1), Vector(0, 0, 1)), nullptr), MISS_DIST);
}

// ---------------------------------------------------------------------------
// Bump maps

std::string writeBump(const TempDir& dir, int w, int h, float (*intensity)(int x, int y)) {
    Bitmap bmp;
    bmp.generateEmptyImage(w, h);
    for (int y = 0; y < h; y++)
        for (int x = 0; x < w; x++) {
            float i = intensity(x, y);
            bmp.setPixel(x, y, Color(i, i, i));
        }
    std::string path = dir.path + "/bump.bmp";
    EXPECT_TRUE(bmp.saveBMP(path.c_str()));
    return path;
}

TEST(BumpMapTest, PreparedImageHoldsWrappedDifferences) {
    TempDir dir;
    // Intensity x * 0.2 + y * 0.1 on a 4 x 3 image (24-bit BMP: steps of 1/255).
    std::string path = writeBump(dir, 4, 3, [](int x, int y) { return x * 0.2f + y * 0.1f; });
    Bitmap source;
    ASSERT_TRUE(source.loadBMP(path.c_str()));
    Mesh mesh;
    loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
    mesh.prepareBumpMap(path.c_str());
    ASSERT_EQ(mesh.bump.getWidth(), 4);
    ASSERT_EQ(mesh.bump.getHeight(), 3);
    for (int y = 0; y < 3; y++)
        for (int x = 0; x < 4; x++) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            Color c = mesh.bump.getPixel(x, y);
            float here = source.getPixel(x, y).intensity();
            EXPECT_FLOAT_EQ(c.r, here - source.getPixel((x + 1) % 4, y).intensity());
            EXPECT_FLOAT_EQ(c.g, here - source.getPixel(x, (y + 1) % 3).intensity());
            EXPECT_EQ(c.b, 0);
        }
    // u runs along +x and v along +y on this triangle.
    ASSERT_EQ(mesh.bumpDirections.size(), 1u);
    const BumpDirections& t = mesh.bumpDirections[0];
    EXPECT_NEAR((t.dNdx - Vector(1, 0, 0)).length(), 0, 1e-12);
    EXPECT_NEAR((t.dNdy - Vector(0, 1, 0)).length(), 0, 1e-12);
}

TEST(BumpMapTest, LookupAndBumpedNormal) {
    TempDir dir;
    // Column 0 is bright, the rest dark: pixel (0, y) has r = 1 - 0 = 1 and
    // (3, y) has r = 0 - 1 = -1; g is zero everywhere.
    std::string path = writeBump(dir, 4, 4, [](int x, int) { return x == 0 ? 1.0f : 0.0f; });
    // Texture coordinates equal x and y on a triangle in z = 0 facing +z.
    const char obj[] = "v -2 -2 0\nv 10 -2 0\nv -2 10 0\nvt -2 -2\nvt 10 -2\nvt -2 10\nf 1/1 2/2 3/3\n";
    struct Case {
        const char* label;
        double x, y;
        Vector norm;
    };
    const double s = std::sqrt(0.5);
    const Case cases[] = {
        {"column 0", 0.1, 0.1, {s, 0, s}},
        {"u just below 0 truncates to column 0", -0.1, 0.1, {s, 0, s}},
        {"column 3", 0.9, 0.5, {-s, 0, s}},
        {"zero pixel leaves the normal", 0.4, 0.5, {0, 0, 1}},
        {"u >= 1 is outside: black", 1.0, 0.5, {0, 0, 1}},
        {"v below -1 is outside", 0.1, -1.5, {0, 0, 1}},
        {"far outside", 3.5, 3.5, {0, 0, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Mesh mesh;
        loadText(mesh, obj);
        mesh.prepareBumpMap(path.c_str());
        IntersectionInfo info;
        ASSERT_EQ(mesh.intersect(Ray(Vector(c.x, c.y, 1), Vector(0, 0, -1)), &info), 1);
        EXPECT_NEAR((info.norm - c.norm).length(), 0, 1e-6);
    }
}

TEST(BumpMapTest, DefinedResultsForDegenerateCases) {
    TempDir dir;
    std::string path = writeBump(dir, 4, 4, [](int x, int) { return x == 0 ? 1.0f : 0.0f; });
    const char flatMapping[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0.1 0.1\nvt 0.2 0.2\nvt 0.3 0.3\nf 1/1 2/2 3/3\n";
    const char identity[] = "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n";

    // Texture coordinates in a row: no direction, so no bump.
    Mesh degenerate;
    loadText(degenerate, flatMapping);
    degenerate.prepareBumpMap(path.c_str());
    ASSERT_EQ(degenerate.bumpDirections.size(), 1u);
    EXPECT_EQ(degenerate.bumpDirections[0].dNdx.length(), 0);
    EXPECT_EQ(degenerate.bumpDirections[0].dNdy.length(), 0);
    IntersectionInfo info;
    ASSERT_EQ(degenerate.intersect(Ray(Vector(0.05, 0.05, 1), Vector(0, 0, -1)), &info), 1);
    EXPECT_EQ(info.norm.z, 1);

    // A bump scaling of 0 changes nothing.
    Mesh scaled;
    scaled.bumpScaling = 0;
    loadText(scaled, identity);
    scaled.prepareBumpMap(path.c_str());
    ASSERT_EQ(scaled.intersect(Ray(Vector(0.1, 0.1, 1), Vector(0, 0, -1)), &info), 1);
    EXPECT_EQ(info.norm.z, 1);

    // A bump map given before the file: the triangles read later have no
    // directions, and the map changes no normal.
    Mesh early;
    early.prepareBumpMap(path.c_str());
    loadText(early, identity);
    EXPECT_TRUE(early.hasBump);
    EXPECT_TRUE(early.bumpDirections.empty());
    ASSERT_EQ(early.intersect(Ray(Vector(0.1, 0.1, 1), Vector(0, 0, -1)), &info), 1);
    EXPECT_EQ(info.norm.z, 1);

    // A file that is no image: the map stays empty and reads black.
    std::string notImage = dir.write("bad.bmp", "this is no bitmap");
    Mesh broken;
    loadText(broken, identity);
    testing::internal::CaptureStdout();
    broken.prepareBumpMap(notImage.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_TRUE(broken.hasBump);
    ASSERT_EQ(broken.intersect(Ray(Vector(0.1, 0.1, 1), Vector(0, 0, -1)), &info), 1);
    EXPECT_EQ(info.norm.z, 1);
}

// Huge scalings of either sign (the products overflow to infinity) still
// give a unit normal: the bumped normal falls back when it is not finite.
TEST(BumpMapTest, HugeScalingsKeepAUnitNormal) {
    TempDir dir;
    std::string path = writeBump(dir, 4, 4, [](int x, int y) { return (x * 7 + y * 3) % 5 * 0.25f; });
    for (float scaling : {1e30f, -1e30f, 3.4e38f}) {
        SCOPED_TRACE(scaling);
        Mesh mesh;
        mesh.bumpScaling = scaling;
        loadText(mesh, "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\nf 1/1 2/2 3/3\n");
        mesh.prepareBumpMap(path.c_str());
        for (double x : {0.05, 0.3, 0.55, 0.8})
            for (double y : {0.05, 0.1}) {
                IntersectionInfo info;
                ASSERT_EQ(mesh.intersect(Ray(Vector(x, y, 1), Vector(0, 0, -1)), &info), 1);
                EXPECT_NEAR(info.norm.length(), 1, 1e-9);
            }
    }
}

}  // namespace
