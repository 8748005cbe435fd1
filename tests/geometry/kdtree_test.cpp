// The kd-tree: its shape against a plain rendering of the construction
// rules, its answers against the plain loop over all triangles (on ordinary
// meshes, the meshes of data/ and meshes made to be hard: faces in cutting
// planes, coincident and overlapping faces), the bound on futile cuts, and
// the walk's order at a cut.
#include <gtest/gtest.h>

#include <cstring>

#include <algorithm>
#include <array>
#include <cmath>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "geometry/kdtree.h"
#include "geometry/mesh.h"
#include "hit_agreement.h"
#include "mesh_test_support.h"
#include "support/knot_mesh.h"

namespace {

using meshtest::loadText;

// --- generated meshes -------------------------------------------------------

std::string vertexLine(const Vector& p) {
    char buffer[128];
    snprintf(buffer, sizeof(buffer), "v %.9g %.9g %.9g\n", p.x, p.y, p.z);
    return buffer;
}

// A closed grid surface of rows x cols quads, each split into two
// triangles, with texture coordinates; `point(i, j)` places the vertices.
// wrapRows/wrapCols join the last row/column to the first.
template <class F>
std::string gridObj(int rows, int cols, bool wrapRows, bool wrapCols, F point) {
    std::string obj;
    int vr = wrapRows ? rows : rows + 1, vc = wrapCols ? cols : cols + 1;
    for (int i = 0; i < vr; i++)
        for (int j = 0; j < vc; j++) obj += vertexLine(point(i, j));
    for (int i = 0; i <= rows; i++)
        for (int j = 0; j <= cols; j++)
            obj += "vt " + std::to_string(double(j) / cols) + " " + std::to_string(double(i) / rows) + "\n";
    auto v = [&](int i, int j) { return (i % vr) * vc + (j % vc) + 1; };
    auto t = [&](int i, int j) { return i * (cols + 1) + j + 1; };
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            int a = v(i, j), b = v(i, j + 1), c = v(i + 1, j + 1), d = v(i + 1, j);
            int ta = t(i, j), tb = t(i, j + 1), tc = t(i + 1, j + 1), td = t(i + 1, j);
            obj += "f " + std::to_string(a) + "/" + std::to_string(ta) + " " + std::to_string(b) + "/" +
                   std::to_string(tb) + " " + std::to_string(c) + "/" + std::to_string(tc) + "\n";
            obj += "f " + std::to_string(a) + "/" + std::to_string(ta) + " " + std::to_string(c) + "/" +
                   std::to_string(tc) + " " + std::to_string(d) + "/" + std::to_string(td) + "\n";
        }
    return obj;
}

std::string torusObj(int rows, int cols) {
    return gridObj(rows, cols, true, true, [&](int i, int j) {
        double a = 2 * PI * i / rows, b = 2 * PI * j / cols;
        double r = 2 + 0.7 * std::cos(b);
        return Vector(r * std::cos(a), 0.7 * std::sin(b), r * std::sin(a));
    });
}

std::string sphereObj(int rows, int cols) {
    return gridObj(rows, cols, false, true, [&](int i, int j) {
        double theta = PI * i / rows, phi = 2 * PI * j / cols;
        return Vector(std::sin(theta) * std::cos(phi), std::cos(theta), std::sin(theta) * std::sin(phi)) * 1.5;
    });
}

// An open tube: its long triangles straddle every cut along its axis.
std::string tubeObj(int rows, int cols) {
    return gridObj(rows, cols, false, true, [&](int i, int j) {
        double phi = 2 * PI * j / cols;
        return Vector(std::cos(phi), 6.0 * i / rows, std::sin(phi));
    });
}

// A flat, wavy-edged sheet in the plane z = 0: a box of zero depth.
std::string sheetObj(int rows, int cols) {
    return gridObj(rows, cols, false, false, [&](int i, int j) {
        return Vector(j + 0.3 * std::sin(i * 0.7), i + 0.2 * std::cos(j * 1.3), 0);
    });
}

// Random triangles of varied sizes, overlapping and crossing.
std::string soupObj(int count, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> pos(-3, 3), size(-0.8, 0.8);
    std::string obj;
    for (int i = 0; i < count; i++) {
        Vector a(pos(rng), pos(rng), pos(rng));
        obj += vertexLine(a);
        obj += vertexLine(a + Vector(size(rng), size(rng), size(rng)));
        obj += vertexLine(a + Vector(size(rng), size(rng), size(rng)));
        obj += "vt 0 0\nvt 1 0\nvt 0 1\nf -3/-3 -2/-2 -1/-1\n";
    }
    return obj;
}

// `count` large triangles turned about the centre of the unit disc: all of
// them cover the middle, and every cut there copies nearly all of them into
// both children. `tilt` places the disc in a slanted plane.
std::string overlappingFan(bool tilt, int count = 1000) {
    std::string obj;
    for (int i = 0; i < count; i++) {
        for (int k = 0; k < 3; k++) {
            double a = 2 * PI * i / count + 2 * k;
            Vector p(std::cos(a), std::sin(a), 0);
            obj += vertexLine(tilt ? Vector(p.x, p.y * 0.8, p.y * 0.6 + p.x * 0.3) : p);
        }
        obj += "f -3 -2 -1\n";
    }
    return obj;
}

// The twelve triangles of the box lo ... hi, facing out (or in).
std::string boxFaces(const Vector& lo, const Vector& hi, bool outward) {
    std::string obj;
    for (int c = 0; c < 8; c++)
        obj += vertexLine(Vector(c & 1 ? hi.x : lo.x, c & 2 ? hi.y : lo.y, c & 4 ? hi.z : lo.z));
    // Corners counted from 1 within the eight above; each quad seen from outside counterclockwise.
    const int quads[6][4] = {{1, 5, 7, 3}, {2, 4, 8, 6}, {1, 2, 6, 5}, {3, 7, 8, 4}, {1, 3, 4, 2}, {5, 6, 8, 7}};
    for (const auto& q : quads) {
        int a = q[0] - 9, b = q[1] - 9, c = q[2] - 9, d = q[3] - 9;  // relative to the eight just written
        if (!outward) std::swap(b, d);
        obj += "f " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + "\n";
        obj += "f " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + "\n";
    }
    return obj;
}

// A closed box whose faces are two large triangles each, around a soup of
// small triangles that makes the tree cut the box into many cells: every
// face lies in a plane of the box's surface, on the boundary of the cells
// next to it, and covers most of them.
std::string lidBox(bool outward) {
    return soupObj(300, 3) + boxFaces(Vector(-4, -4, -4), Vector(4, 4, 4), outward);
}

// Unit cubes on an integer lattice in the box 0 ... 8: the tree cuts at
// multiples of 1/8 of the box, so many faces lie in cutting planes; faces
// of neighbouring cubes coincide, facing opposite ways.
std::string voxelObj(unsigned seed) {
    std::mt19937 rng(seed);
    std::string obj =
        boxFaces(Vector(0, 0, 0), Vector(1, 1, 1), true) + boxFaces(Vector(7, 7, 7), Vector(8, 8, 8), true);
    for (int x = 0; x < 8; x++)
        for (int y = 0; y < 8; y++)
            for (int z = 0; z < 8; z++)
                if (rng() % 5 == 0) obj += boxFaces(Vector(x, y, z), Vector(x + 1, y + 1, z + 1), true);
    return obj;
}

// Parallel layers of a square grid, in the planes z = 0, 1, ..., 4 of the
// box 0 ... 4: a flat mesh in each of the cutting planes along z.
std::string layersObj() {
    std::string obj;
    for (int z = 0; z <= 4; z++)
        obj += gridObj(6, 6, false, false, [&](int i, int j) { return Vector(j * 4.0 / 6, i * 4.0 / 6, z); });
    return obj;
}

std::string dataObj(const char* name) {
    std::string path = std::string(QUORIN_SOURCE_DIR) + "/data/" + name;
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) {
        ADD_FAILURE() << "missing " << path;
        return "";
    }
    std::string text;
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    fclose(f);
    return text;
}

struct NamedMesh {
    std::string name;
    std::string obj;
};

std::vector<NamedMesh> generatedMeshes() {
    return {
        {"torus", torusObj(24, 16)}, {"sphere", sphereObj(20, 24)}, {"tube", tubeObj(3, 40)},
        {"sheet", sheetObj(12, 14)}, {"soup", soupObj(400, 7)},
    };
}

// Every OBJ file of data/.
std::vector<NamedMesh> dataMeshes() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(std::string(QUORIN_SOURCE_DIR) + "/data"))
        if (entry.path().extension() == ".obj") names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::vector<NamedMesh> meshes;
    for (const std::string& name : names) meshes.push_back({"data/" + name, dataObj(name.c_str())});
    EXPECT_GE(meshes.size(), 3u);
    return meshes;
}

std::vector<NamedMesh> ordinaryMeshes() {
    std::vector<NamedMesh> meshes = generatedMeshes();
    for (NamedMesh& m : dataMeshes()) meshes.push_back(std::move(m));
    return meshes;
}

// --- the construction rules, written out plainly ------------------------------

struct RefNode {
    int axis = AXIS_UNDEF;
    double splitPos = 0;
    std::vector<int> triangles;
    std::unique_ptr<RefNode> children[2];
};

// A triangle is listed in a cell when it overlaps the cell grown by the
// tree's margin.
bool refOverlaps(const Mesh& m, const BBox& box, int i) {
    const Triangle& t = m.triangles[i];
    return grownCell(box, cellMargin(m.bbox)).intersectTriangle(m.vertices[t.v[0]], m.vertices[t.v[1]],
                                                                 m.vertices[t.v[2]]);
}

// The triangle's box.
BBox refBox(const Mesh& m, int i) {
    BBox b;
    b.makeEmpty();
    for (int k = 0; k < 3; k++) b.add(m.vertices[m.triangles[i].v[k]]);
    return b;
}

// The cut by the surface-area heuristic: planes between 32 equal slices of
// each axis, on float values more than two margins inside the cell; a
// triangle counts on the lower side when the part of its box inside the
// cell starts below the slice boundary, on the upper side when that part
// ends above it (slices counted from the part's ends); cost 1 + (area below
// x count below + area above x count above) / area, times 0.8 when a side
// is empty; the first of the cheapest, if cheaper than the count itself.
bool refCut(const Mesh& m, const std::vector<int>& T, const BBox& box, int& axis, float& pos) {
    auto halfArea = [](double x, double y, double z) { return x * y + y * z + z * x; };
    const Vector e = box.vmax - box.vmin;
    const double margin = cellMargin(m.bbox);
    const int bins = 32;
    double best = static_cast<double>(T.size());
    axis = -1;
    for (int a = 0; a < 3; a++) {
        if (!(e[a] > 0)) continue;
        auto sliceOf = [&](double v) {
            double scaled = (v - box.vmin[a]) * (bins / e[a]);
            return scaled > 0 ? (scaled < bins - 1 ? static_cast<int>(scaled) : bins - 1) : 0;
        };
        float previous = static_cast<float>(box.vmin[a]);
        for (int k = 1; k < bins; k++) {
            const float p = static_cast<float>(box.vmin[a] + e[a] * k / bins);
            if (!(p - box.vmin[a] > 2 * margin && box.vmax[a] - p > 2 * margin) || p == previous) continue;
            previous = p;
            long long below = 0, above = 0;
            for (int i : T) {
                const BBox t = refBox(m, i);
                below += sliceOf(std::max(t.vmin[a], box.vmin[a])) < k;
                above += sliceOf(std::min(t.vmax[a], box.vmax[a])) >= k;
            }
            const int b = (a + 1) % 3, c = (a + 2) % 3;
            double cost = 1 + (halfArea(p - box.vmin[a], e[b], e[c]) * below +
                               halfArea(box.vmax[a] - p, e[b], e[c]) * above) /
                                  halfArea(e.x, e.y, e.z);
            if (below == 0 || above == 0) cost *= 0.8;
            if (cost < best) {
                best = cost;
                axis = a;
                pos = p;
            }
        }
    }
    return axis >= 0;
}

// Cells of fewer than 20 triangles, below depth 64, or without a cut that
// pays are leaves; so is a cell after three cuts in a row that left all its
// triangles on both sides.
std::unique_ptr<RefNode> refBuild(const Mesh& m, const std::vector<int>& T, const BBox& box, int depth,
                                  int futile = 0) {
    auto node = std::make_unique<RefNode>();
    int axis;
    float cut;
    if (T.size() < 20 || depth > 64 || !refCut(m, T, box, axis, cut)) {
        node->triangles = T;
        return node;
    }
    BBox lower, upper;
    box.split(axis, cut, lower, upper);
    std::vector<int> lowerList, upperList;
    for (int i : T) {
        if (refOverlaps(m, lower, i)) lowerList.push_back(i);
        if (refOverlaps(m, upper, i)) upperList.push_back(i);
    }
    const size_t n = T.size();
    if (lowerList.size() == n && upperList.size() == n && ++futile >= 3) {
        node->triangles = T;
        return node;
    }
    if (lowerList.size() < n || upperList.size() < n) futile = 0;
    node->axis = axis;
    node->splitPos = cut;
    node->children[0] = refBuild(m, lowerList, lower, depth + 1, futile);
    node->children[1] = refBuild(m, upperList, upper, depth + 1, futile);
    return node;
}

// Compares the flat tree below `index` with the reference; counts nodes.
void expectSameTree(const KDTree& tree, int index, const RefNode& ref, int& nodes) {
    nodes++;
    const KDNode& node = tree.nodes[index];
    ASSERT_EQ(node.axis(), ref.axis) << "node " << index;
    if (node.isLeaf()) {
        std::vector<int> list;
        for (int k = node.first(); k < node.first() + node.count(); k++) list.push_back(tree.triangleAt(k));
        ASSERT_EQ(list, ref.triangles) << "leaf " << index;
        return;
    }
    ASSERT_EQ(node.splitPos(), ref.splitPos) << "node " << index;
    expectSameTree(tree, node.first(), *ref.children[0], nodes);
    expectSameTree(tree, node.first() + 1, *ref.children[1], nodes);
}

TEST(KDTreeBuildTest, OrdinaryMeshesGetExactlyTheRuleTree) {
    for (const NamedMesh& nm : ordinaryMeshes()) {
        SCOPED_TRACE(nm.name);
        Mesh mesh;
        std::string out = loadText(mesh, nm.obj);
        ASSERT_NE(mesh.root, nullptr);
        EXPECT_EQ(out.find("work limit"), std::string::npos) << "ordinary meshes stay within the budget";
        // Only triangles with an area enter (the sphere's poles have none).
        std::vector<int> all;
        for (size_t i = 0; i < mesh.triangles.size(); i++) {
            const Triangle& t = mesh.triangles[i];
            const Vector& A = mesh.vertices[t.v[0]];
            const Vector H = (mesh.vertices[t.v[1]] - A) ^ (mesh.vertices[t.v[2]] - A);
            if (H.length() > 0) all.push_back(static_cast<int>(i));
        }
        auto ref = refBuild(mesh, all, mesh.bbox, 0);
        int nodes = 0;
        expectSameTree(*mesh.root, 0, *ref, nodes);
        EXPECT_EQ(static_cast<size_t>(nodes), mesh.root->nodes.size());
    }
}

// The torus with each of its faces named twice, the copies after all the
// originals: only the copies enter the tree.
std::string doubledTorusObj() {
    std::string obj = torusObj(160, 130), faces;
    for (size_t at = obj.find("\nf "); at != std::string::npos; at = obj.find("\nf ", at + 1))
        faces += obj.substr(at + 1, obj.find('\n', at + 1) - at);
    return obj + faces;
}

TEST(KDTreeBuildTest, SameTreeForAnyThreadCount) {
    const struct {
        const char* name;
        std::string obj;
    } meshes[] = {
        // 41,600 triangles: the top lists are divided among threads.
        {"torus", torusObj(160, 130)},
        {"overlapping faces: cells cut short by the budget", overlappingFan(false)},
        // 83,200 triangles, whose repeats the threads look for at once.
        {"torus named twice", doubledTorusObj()},
    };
    for (const auto& m : meshes) {
        SCOPED_TRACE(m.name);
        Mesh mesh;
        mesh.useKDTree = false;
        loadText(mesh, m.obj);
        KDTree one;
        one.build(mesh, 1);
        if (std::string(m.name) == "torus named twice") {
            const int half = static_cast<int>(mesh.triangles.size() / 2);
            ASSERT_EQ(one.members.size(), static_cast<size_t>(half));
            for (int k = 0; k < half; k++) ASSERT_EQ(one.members[k], half + k) << k;
        }
        for (int threads : {2, 3, 8}) {
            SCOPED_TRACE(threads);
            KDTree more;
            more.build(mesh, threads);
            EXPECT_EQ(more.members, one.members);
            ASSERT_EQ(more.nodes.size(), one.nodes.size());
            for (size_t i = 0; i < one.nodes.size(); i++) {
                ASSERT_EQ(more.nodes[i].axis(), one.nodes[i].axis()) << i;
                ASSERT_EQ(more.nodes[i].first(), one.nodes[i].first()) << i;
                if (one.nodes[i].isLeaf())
                    ASSERT_EQ(more.nodes[i].count(), one.nodes[i].count()) << i;
                else
                    ASSERT_EQ(more.nodes[i].splitPos(), one.nodes[i].splitPos()) << i;
            }
            EXPECT_EQ(more.indices, one.indices);
            ASSERT_EQ(more.records.size(), one.records.size());
            EXPECT_EQ(0, std::memcmp(more.records.data(), one.records.data(), one.records.size() * sizeof(KDRecord)));
        }
    }
}

// The heuristic cuts empty space away: 24 small triangles near the corner
// x, y, z < 0.03 and one large triangle in the plane x = 1 (the box is the
// unit cube, cut into 32 slices). Along x, the first slice boundary (1/32)
// costs 1 + (24 x 1.0625 + 1 x 2.9375) / 3 = 10.48; along y or z the large
// triangle lies on both sides there: 1 + (25 x 1.0625 + 1 x 2.9375) / 3 =
// 10.83; farther boundaries cost more, and the leaf costs 25.
TEST(KDTreeBuildTest, TheCutHugsAClusterOfTriangles) {
    std::string obj = "v 1 0 0\nv 1 1 0\nv 1 0 1\nf -3 -2 -1\n";
    for (int i = 0; i < 24; i++) {
        const double x = 0.0005 * i;
        obj += vertexLine(Vector(x, 0, 0)) + vertexLine(Vector(x + 0.01, 0.01, 0)) +
               vertexLine(Vector(x, 0.01, 0.01)) + "f -3 -2 -1\n";
    }
    Mesh mesh;
    loadText(mesh, obj);
    ASSERT_NE(mesh.root, nullptr);
    const KDNode& root = mesh.root->nodes[0];
    ASSERT_EQ(root.axis(), AXIS_X);
    EXPECT_EQ(root.splitPos(), 1.0 / 32);
    const KDNode& upper = mesh.root->nodes[root.first() + 1];
    ASSERT_TRUE(upper.isLeaf());
    ASSERT_EQ(upper.count(), 1);
    EXPECT_EQ(mesh.root->triangleAt(upper.first()), 0);
}

// The triangles listed in the leaves, each once.
std::vector<int> listedTriangles(const KDTree& tree) {
    std::vector<int> listed;
    for (size_t k = 0; k < tree.indices.size(); k++) listed.push_back(tree.triangleAt(static_cast<int>(k)));
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    return listed;
}

// Only triangles a hit can report enter the tree: not those no ray can hit,
// nor one that a later triangle repeats exactly (same corners, normals,
// texture corners and material: it ties with the later one at every hit,
// and the later one fills the record). Copies that differ in any of these,
// or name their corners in another order, all enter.
TEST(KDTreeBuildTest, OnlyTrianglesAHitCanReportEnterTheTree) {
    std::string obj = "vt 0 0\nvt 1 0\nvt 0 1\nvn 0 0 1\nvn 0 0 -1\n";
    obj += soupObj(30, 11);  // triangles 0 ... 29, corners -3 -2 -1 with texture corners -3 -2 -1
    obj += "v 0 0 0\nv 1 1 1\nv 2 2 2\nv 5 5 5\nv 1e300 0 0\nv 0 1e300 0\n";
    obj += "f -6 -5 -4\n";  // 30: corners in a line
    obj += "f -6 -6 -5\n";  // 31: a corner repeated
    obj += "f -3 -3 -3\n";  // 32: a point
    obj += "f -2 -1 -6\n";  // 33: edges whose cross product overflows
    obj += "f -6 -2 -1\n";  // 34: the same, another corner first
    obj += "v 0 0 1\nv 1 0 1\nv 0 1 1\n";
    obj += "f -3/1/1 -2/2/1 -1/3/1\n";  // 35: repeated exactly by 38, so it stays out
    obj += "f -2/2/1 -1/3/1 -3/1/1\n";  // 36: the same corners in another order
    obj += "f -3/1/2 -2/2/2 -1/3/2\n";  // 37: other normals
    obj += "f -3/1/1 -2/2/1 -1/3/1\n";  // 38
    obj += "f -3/2/1 -2/2/1 -1/3/1\n";  // 39: another texture corner
    obj += "f -3/1/1 -2/2/1 -1/3/1\n";  // 40: given another material below
    Mesh mesh;
    mesh.useKDTree = false;
    loadText(mesh, obj);
    ASSERT_EQ(mesh.triangles.size(), 41u);
    std::vector<Triangle> faces = mesh.triangles.copy();
    faces[40].material = 0;
    mesh.triangles = SharedArray<Triangle>(std::move(faces));
    KDTree tree;
    tree.build(mesh);
    std::vector<int> expected;
    for (int i = 0; i < 41; i++)
        if (i < 30 || i > 35) expected.push_back(i);
    EXPECT_EQ(listedTriangles(tree), expected);
}

// Two clusters of small triangles near the ends of the double range: the
// mesh's box is too wide for a double (its extent is infinite), and the
// slices of its cells are not numbers. The tree is built all the same, and
// rays at the triangles get the plain loop's hits.
TEST(KDTreeBuildTest, AMeshWiderThanADoubleGetsATree) {
    auto exactLine = [](const Vector& p) {
        char buffer[128];
        snprintf(buffer, sizeof(buffer), "v %.17g %.17g %.17g\n", p.x, p.y, p.z);
        return std::string(buffer);
    };
    std::string obj;
    for (double side : {-1.0, 1.0})
        for (int i = 0; i < 30; i++) {
            // In the plane z = 0, 1e293 wide (some fifty steps of a double there).
            const Vector base(side * 1.5e308, i, 0);
            obj += exactLine(base) + exactLine(base + Vector(side * 1e293, 0, 0)) +
                   exactLine(base + Vector(0, 0.5, 0)) + "f -3 -2 -1\n";
        }
    Mesh mesh;
    loadText(mesh, obj);
    ASSERT_NE(mesh.root, nullptr);
    Mesh plain;
    plain.useKDTree = false;
    loadText(plain, obj);
    for (double side : {-1.0, 1.0})
        for (int i = 0; i < 30; i++) {
            SCOPED_TRACE(i);
            // Down through triangle i.
            const Ray ray(Vector(side * (1.5e308 + 0.3e293), i + 0.1, 1), Vector(0, 0, -1));
            IntersectionInfo viaTree, viaLoop;
            const double d = mesh.intersect(ray, &viaTree);
            EXPECT_EQ(d, plain.intersect(ray, &viaLoop));
            EXPECT_NE(d, MISS_DIST);
            EXPECT_TRUE(meshtest::sameRecord(viaTree, viaLoop));
        }
}

// Duplicated, overlapping and degenerate faces: the build ends with a tree
// in proportion to the triangles that entered it (the references its cuts
// made within the work budget, plus the root's list; the nodes bounded by
// the references), a warning naming the file where the budget made cells
// leaves early (many distinct triangles over one area), and hits that are
// the plain loop's. The OBJ polygons that name four corners over and over
// ("f 1 2 3 4 1 2 3 4 ...") cut into tens of thousands of triangles, half of
// them without an area and the rest copies of three.
TEST(KDTreeBuildTest, OverlappingFacesBuildASmallTree) {
    struct Case {
        const char* label;
        std::string obj;
        bool budgetMet;
    };
    std::string copies = "v 0 0 0\nv 1 0.2 0.1\nv 0.3 1 -0.2\n";
    for (int i = 0; i < 1000; i++) copies += "f 1 2 3\n";
    std::string axisCopies = "v 0 0 0\nv 1 0 0\nv 0 1 0\n";
    for (int i = 0; i < 1000; i++) axisCopies += "f 1 2 3\n";
    std::string copiesInMesh = torusObj(24, 16);
    for (int i = 0; i < 1000; i++) copiesInMesh += "f 1 2 3\n";
    std::string corners;
    for (int k = 0; k < 125; k++) corners += " 1 2 3 4";
    std::string packed = "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n";
    for (int line = 0; line < 60; line++) packed += "f" + corners + "\n";
    const Case cases[] = {
        {"1000 copies of a slanted triangle", copies, false},
        {"1000 copies of a triangle in an axis plane", axisCopies, false},
        {"1000 overlapping triangles in one plane", overlappingFan(false), true},
        {"1000 overlapping triangles in a slanted plane", overlappingFan(true), false},
        {"1000 copies of one face of a torus", copiesInMesh, false},
        {"60 lines of 500 corners of a square", packed, false},
        {"3000 overlapping triangles in one plane", overlappingFan(false, 3000), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Mesh mesh;
        std::string file;
        std::string out = loadText(mesh, c.obj, &file);
        ASSERT_NE(mesh.root, nullptr);
        // Triangles with an area, the last of each set of exact copies.
        std::set<std::array<int, 3>> seen;
        size_t entered = 0;
        for (size_t i = mesh.triangles.size(); i-- > 0;) {
            const Triangle& t = mesh.triangles[i];
            const Vector& A = mesh.vertices[t.v[0]];
            if (((mesh.vertices[t.v[1]] - A) ^ (mesh.vertices[t.v[2]] - A)).length() > 0 &&
                seen.insert({t.v[0], t.v[1], t.v[2]}).second)
                entered++;
        }
        EXPECT_EQ(listedTriangles(*mesh.root).size(), entered);
        const size_t references = mesh.root->indices.size();
        EXPECT_LE(references, (KD_WORK_PER_TRIANGLE + 1) * entered) << "triangle references";
        EXPECT_LE(mesh.root->nodes.size(), 2 * references + 1) << "nodes";

        const std::string warning = "Warning: mesh file `" + file +
                                    "': the kd-tree build reached its work limit (many overlapping faces); the "
                                    "cells beyond it stay uncut, so rays through them test more triangles\n";
        const size_t at = out.find(warning);
        EXPECT_EQ(at != std::string::npos, c.budgetMet) << out;
        if (at != std::string::npos) {
            EXPECT_EQ(out.rfind(warning), at) << "one warning";
            EXPECT_LT(out.find("KD tree took "), at) << out;
        }

        meshtest::Agreement a = meshtest::compareTreeWithPlainLoop(mesh, 5, 77);
        EXPECT_EQ(a.differ, 0) << a.first;
        EXPECT_GT(a.hits, 0);
    }
}

// --- the walk against the plain loop -------------------------------------------

// Meshes made to be hard for the walk: faces in the planes of the box and of
// the cuts, coincident and overlapping faces, flat meshes.
std::vector<NamedMesh> hardMeshes() {
    std::string copies = "v 0 0 0\nv 1 0.2 0.1\nv 0.3 1 -0.2\n";
    for (int i = 0; i < 100; i++) copies += "f 1 2 3\nf 3 2 1\n";
    return {
        {"box faces facing out, in the planes of the box", lidBox(true)},
        {"box faces facing in", lidBox(false)},
        {"cubes on a lattice: faces in cutting planes, coincident faces", voxelObj(5)},
        {"flat layers in the cutting planes", layersObj()},
        {"overlapping triangles in one plane", overlappingFan(false)},
        {"overlapping triangles in a slanted plane", overlappingFan(true)},
        {"copies of a triangle, both ways round", copies},
    };
}

// Each set of meshes: every ray of the helper's kinds gets the plain loop's
// distance, and its record (ties apart, which are counted and printed).
TEST(KDTreeWalkTest, SameHitAsThePlainLoop) {
    const struct {
        const char* label;
        std::vector<NamedMesh> meshes;
        int perKind;  // rays of each kind per mesh
    } sets[] = {
        {"generated meshes", generatedMeshes(), 400},
        {"hard meshes", hardMeshes(), 400},
        {"meshes of data/", dataMeshes(), 400},
        // The peer benchmark's knot of 100,000 triangles, as it renders it
        // (fewer rays: the plain loop tests every triangle for each).
        {"the benchmark's knot", {{"mesh100k", knot::knotObj(1000, 50)}}, 120},
    };
    for (const auto& set : sets) {
        meshtest::Agreement all;
        for (const NamedMesh& nm : set.meshes) {
            SCOPED_TRACE(nm.name);
            Mesh mesh;
            mesh.isSmooth = true;
            loadText(mesh, nm.obj);
            ASSERT_NE(mesh.root, nullptr);
            meshtest::Agreement a = meshtest::compareTreeWithPlainLoop(mesh, set.perKind, 12345);
            EXPECT_EQ(a.differ, 0) << a.first;
            EXPECT_GT(a.hits, a.rays / 10) << "too few rays hit to show anything";
            all.add(a);
        }
        printf("hit agreement, %s: %zu meshes, %d rays, %d hits, %d differ, %d ties\n", set.label,
               set.meshes.size(), all.rays, all.hits, all.differ, all.ties);
    }
}

// Four rays from one point walked together (the camera's neighbouring
// pixels): every lane asked for gets exactly its own walk's hit (distance,
// triangle, weights and record, bit for bit), and the mesh's four-ray
// intersect exactly its single intersect's distance and record, for rays
// from outside, from inside, from a cutting plane and along it, along the
// axes, through corners and edges, and with any set of lanes asked for.
// Rays with differing starts or signs take the single walks; packets of
// the walked-together kind are counted so that the test shows it ran.
TEST(KDTreeWalkTest, FourRaysFromOnePointGetTheirOwnHits) {
    std::vector<NamedMesh> meshes = generatedMeshes();
    for (const auto& set : {hardMeshes(), dataMeshes()}) meshes.insert(meshes.end(), set.begin(), set.end());
    meshes.push_back({"the benchmark's knot", knot::knotObj(1000, 50)});
    int together = 0, hits = 0, packets = 0;
    for (const NamedMesh& nm : meshes) {
        SCOPED_TRACE(nm.name);
        Mesh mesh;
        mesh.isSmooth = true;
        loadText(mesh, nm.obj);
        ASSERT_NE(mesh.root, nullptr);
        const KDTree& tree = *mesh.root;
        std::vector<std::pair<int, double>> cuts;
        for (const KDNode& n : tree.nodes)
            if (!n.isLeaf()) cuts.push_back({n.axis(), n.splitPos()});
        std::mt19937 rng(77);
        std::uniform_real_distribution<double> unit(0, 1), sym(-1, 1);
        const BBox& box = mesh.bbox;
        const Vector size = box.vmax - box.vmin;
        auto inBox = [&] {
            return Vector(box.vmin.x + unit(rng) * size.x, box.vmin.y + unit(rng) * size.y,
                          box.vmin.z + unit(rng) * size.z);
        };
        auto corner = [&](int i, int k) { return mesh.vertices[mesh.triangles[i].v[k]]; };
        auto triangle = [&] { return static_cast<int>(rng() % mesh.triangles.size()); };
        for (int p = 0; p < 300; p++) {
            const int kind = p % 6;
            Vector start = inBox(), aim = inBox();
            if (kind == 0) start = aim - Vector(sym(rng), sym(rng), sym(rng)) * (3 * size.length() + 1);
            if (kind == 1 && !cuts.empty()) {
                const auto& cut = cuts[rng() % cuts.size()];
                start[cut.first] = cut.second;
            }
            if (kind == 4) {
                const int i = triangle(), e = rng() % 3;
                aim = corner(i, e) * 0.5 + corner(i, (e + 1) % 3) * (unit(rng) < 0.5 ? 0.5 : 0.0);
            }
            Ray rays[4];
            for (int k = 0; k < 4; k++) {
                rays[k].start = start;
                Vector d = aim - start;
                if (kind == 2) {
                    // Any four directions: mixed signs most of the time.
                    d = Vector(sym(rng), sym(rng), sym(rng));
                } else if (kind == 3) {
                    // Along an axis, or in a plane of two (zero components,
                    // of either sign).
                    d = Vector(0, 0, 0);
                    d[p / 6 % 3] = 1;
                    if (k % 2) d[(p / 6 + 1) % 3] = (k & 2 ? -0.0 : 0.3);
                } else if (kind == 1 && !cuts.empty() && k % 2) {
                    d[cuts[rng() % cuts.size()].first] = 0;  // along the plane
                } else {
                    d = d + Vector(1e-3 * k, 3e-4 * k, -2e-4 * k) * size.length();  // neighbouring pixels
                }
                rays[k].dir = d.length() > 0 ? normalized(d) : Vector(0, 0, 1);
            }
            const int lanes = p % 31 < 16 ? 15 : 1 + p % 15;
            packets++;
            bool same = true;
            for (int k = 0; k < 4; k++)
                for (int a = 0; a < 3; a++)
                    same =
                        same && rays[k].start[a] == rays[0].start[a] && (rays[k].dir[a] >= 0) == (rays[0].dir[a] >= 0);
            together += same && lanes == 15;

            KDHit four[4];
            tree.nearestFour(rays, lanes, four);
            double dist[4];
            IntersectionInfo info[4];
            mesh.intersectFour(rays, lanes, dist, info);
            for (int k = 0; k < 4; k++) {
                const std::string where = "packet " + std::to_string(p) + ", lane " + std::to_string(k);
                if (!(lanes >> k & 1)) {
                    EXPECT_EQ(four[k].triangle, -1) << where;
                    continue;
                }
                const KDHit one = tree.nearest(rays[k]);
                ASSERT_EQ(four[k].dist, one.dist) << where;
                ASSERT_EQ(four[k].triangle, one.triangle) << where;
                ASSERT_EQ(four[k].lambda2, one.lambda2) << where;
                ASSERT_EQ(four[k].lambda3, one.lambda3) << where;
                ASSERT_EQ(four[k].record, one.record) << where;
                IntersectionInfo single;
                ASSERT_EQ(dist[k], mesh.intersect(rays[k], &single)) << where;
                if (dist[k] == MISS_DIST) continue;
                hits++;
                ASSERT_TRUE(meshtest::sameRecord(info[k], single)) << where;
            }
        }
    }
    printf("four rays together: %d packets (%d walked together with every lane), %d hits\n", packets, together, hits);
    EXPECT_GT(together, packets / 3);
    EXPECT_GT(hits, packets);
}

// The leaves' triangles tested with AVX2 and without: the same distances,
// triangles and weights, bit for bit, and the same shadow answers.
TEST(KDTreeWalkTest, SameAnswersWithAndWithoutVectorInstructions) {
    Mesh mesh;
    loadText(mesh, torusObj(60, 40) + soupObj(300, 5));
    ASSERT_NE(mesh.root, nullptr);
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0, 1), sym(-1, 1);
    int hits = 0;
    for (int k = 0; k < 3000; k++) {
        const Vector target(sym(rng) * 3, sym(rng) * 3, sym(rng) * 3);
        Vector dir(sym(rng), sym(rng), sym(rng));
        if (dir.length() < 1e-3) continue;
        dir.normalize();
        const Ray ray(k % 2 ? target : target - dir * 10, dir);
        const KDHit best = mesh.root->nearest(ray), plain = mesh.root->nearest(ray, true);
        ASSERT_EQ(best.dist, plain.dist) << "ray " << k;
        ASSERT_EQ(best.triangle, plain.triangle) << "ray " << k;
        ASSERT_EQ(best.lambda2, plain.lambda2) << "ray " << k;
        ASSERT_EQ(best.lambda3, plain.lambda3) << "ray " << k;
        if (best.triangle >= 0) hits++;
        const double limit = unit(rng) * 12;
        ASSERT_EQ(mesh.root->anyHitBelow(ray, 1, limit), mesh.root->anyHitBelow(ray, 1, limit, true)) << "ray " << k;
    }
    EXPECT_GT(hits, 1000);
}

// --- the near side at a cut, with trees made by hand ------------------------

// Two triangles in z = 0 meeting along x = 0.5: the left one (0) faces +z,
// the right one (1) -z; a third, listed nowhere, gives the box its depth
// (z from 0 to 1). The tree cuts at x = 0.5; the leaves list what the test
// gives them.
void handTree(Mesh& mesh, std::vector<int> lowerLeaf, std::vector<int> upperLeaf) {
    loadText(mesh,
             "v 0.5 0 0\nv 0.5 1 0\nv 0 0.5 0\nv 1 0.5 0\n"
             "f 1 2 3\n"   // left, facing +z
             "f 1 2 4\n"   // right, facing -z
             "v 0 0 1\nv 0.1 0 1\nv 0 0.1 1\nf 5 6 7\n");
    auto tree = std::make_unique<KDTree>();
    const int lower = static_cast<int>(lowerLeaf.size()), upper = static_cast<int>(upperLeaf.size());
    tree->nodes = {KDNode::inner(AXIS_X, 0.5f, 1), KDNode::leaf(0, lower), KDNode::leaf(lower, upper)};
    tree->indices.assign(lowerLeaf.begin(), lowerLeaf.end());
    tree->indices.insert(tree->indices.end(), upperLeaf.begin(), upperLeaf.end());
    tree->makeRecords(mesh);
    mesh.root = std::move(tree);
}

TEST(KDTreeWalkTest, NearSideAtTheCut) {
    struct Case {
        const char* label;
        double startX;
        double normalZ;  // which triangle filled the record; 0: no hit
    };
    const Case cases[] = {
        {"on the plane: the lower side is near", 0.5, 1},
        {"just above the plane: the upper side is near", 0.5 + 1e-12, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Mesh mesh;
        handTree(mesh, {0}, {1});
        IntersectionInfo info;
        // Straight down the plane x = startX onto the shared edge.
        ASSERT_EQ(mesh.intersect(Ray(Vector(c.startX, 0.5, -1), Vector(0, 0, 1)), &info), 1);
        EXPECT_EQ(info.norm.z, c.normalZ);
    }
}

// A ray parallel to the cut visits only the side it lies on; one lying in
// the plane, the lower side. The leaves list triangles on the wrong side,
// so that a triangle is found only when its leaf is visited; the shadow
// test visits the same leaves.
TEST(KDTreeWalkTest, ParallelRaysVisitOneSide) {
    struct Case {
        const char* label;
        std::vector<int> lowerLeaf, upperLeaf;
        double startX;
        bool hit;
    };
    const Case cases[] = {
        {"1e-10 below the plane, meeting the left triangle listed above: not found", {}, {0}, 0.5 - 1e-10, false},
        {"in the plane, the left triangle listed above: not found", {}, {0}, 0.5, false},
        {"in the plane, the right triangle listed below: found", {1}, {}, 0.5, true},
        {"1e-10 above the plane, meeting the right triangle listed below: not found", {1}, {}, 0.5 + 1e-10, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Mesh mesh;
        handTree(mesh, c.lowerLeaf, c.upperLeaf);
        const Ray ray(Vector(c.startX, 0.5, -1), Vector(0, 0, 1));
        EXPECT_EQ(mesh.intersect(ray, nullptr) == 1, c.hit);
        EXPECT_EQ(mesh.blocks(ray, 1, 2), c.hit);
    }
}

// A hit found in a cell but lying outside it is kept, and returned when no
// later cell confirms one.
TEST(KDTreeWalkTest, UnconfirmedHitIsStillReturned) {
    Mesh mesh;
    handTree(mesh, {1}, {});  // the right triangle, listed only on the left
    IntersectionInfo info;
    // Crosses the cut inside the box and hits the right triangle at x = 0.75.
    ASSERT_EQ(mesh.intersect(Ray(Vector(0.25, 0.5, 0.25), Vector(1, 0, -0.5)), &info), 0.5);
    EXPECT_EQ(info.norm.z, -1);
}

}  // namespace
