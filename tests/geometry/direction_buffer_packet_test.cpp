// Four rays from the direction buffer's point searched together: every lane
// must get exactly what the single search gives its ray (the distance, the
// node and the whole hit record, bit for bit), whether the four rays share
// a cell or not.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/direction_buffer.h"
#include "geometry/generated_nodes.h"
#include "geometry/mesh.h"
#include "geometry/primitives.h"
#include "mesh_test_support.h"
#include "shading/shaders.h"
#include "shading/textures.h"

namespace {

using namespace node_sets;

// The lanes exist on processors with AVX2; elsewhere the four rays are
// searched one by one, which is the single search itself.
#define REQUIRE_LANES() \
    if (!DirectionBuffer::avx2Available()) GTEST_SKIP() << "the four-lane search needs AVX2"

bool sameVector(const Vector& a, const Vector& b) {
    return sameDouble(a.x, b.x) && sameDouble(a.y, b.y) && sameDouble(a.z, b.z);
}

// Searches `rays` as a packet and one by one, and reports every lane that
// differs. Returns the number of lanes with a hit.
int expectPacketMatchesSingleRays(const DirectionBuffer& buffer, const Ray (&rays)[4], bool wantCoordinates,
                                  const std::string& what) {
    double dist[4];
    IntersectionInfo info[4];
    Node* node[4];
    for (IntersectionInfo& record : info) record.wantSurfaceCoordinates = wantCoordinates;
    buffer.nearestFromPacket(rays, dist, info, node);
    int hits = 0;
    for (int k = 0; k < 4; k++) {
        IntersectionInfo single;
        single.wantSurfaceCoordinates = wantCoordinates;
        Node* singleNode = nullptr;
        const double d = buffer.nearestFrom(rays[k], single, singleNode);
        const std::string where = what + ", lane " + std::to_string(k);
        EXPECT_TRUE(sameDouble(dist[k], d)) << where << ": " << dist[k] << " against " << d;
        EXPECT_EQ(node[k], singleNode) << where;
        if (!singleNode || node[k] != singleNode) continue;
        hits++;
        EXPECT_TRUE(sameVector(info[k].p, single.p)) << where;
        EXPECT_TRUE(sameVector(info[k].norm, single.norm)) << where;
        EXPECT_TRUE(sameDouble(info[k].dist, single.dist)) << where;
        EXPECT_EQ(info[k].geometry, single.geometry) << where;
        EXPECT_TRUE(sameDouble(info[k].u, single.u) && sameDouble(info[k].v, single.v)) << where;
        EXPECT_EQ(info[k].wantSurfaceCoordinates, single.wantSurfaceCoordinates) << where;
    }
    return hits;
}

class PacketSearchTest : public ::testing::TestWithParam<SetShape> {};

TEST_P(PacketSearchTest, EveryLaneGetsTheSingleSearchsAnswer) {
    REQUIRE_LANES();
    NodeSet set(GetParam().seed + 70, GetParam().nodes);
    const Vector points[] = {Vector(0, 10, -22), Vector(0.5, 0.25, -0.75), Vector(-300, 90, 500),
                             set.nodes[0]->T.transformPoint(Vector(0.1, 0.1, 0.1))};  // inside a node's box
    int hits = 0;
    for (const Vector& point : points) {
        for (int cells : {1, 16, 128}) {
            DirectionBuffer buffer;
            buffer.build(point, set.nodes, cells);
            for (int i = 0; i < 240; i++) {
                // A direction toward a node, or a random one.
                const Node& target = *set.nodes[i % set.nodes.size()];
                Vector aim = i % 3 ? target.T.transformPoint(Vector(set.uniform(-0.6, 0.6), set.uniform(-0.6, 0.6),
                                                                    set.uniform(-0.6, 0.6))) -
                                         point
                                   : Vector(set.uniform(-1, 1), set.uniform(-1, 1), set.uniform(-1, 1));
                Ray rays[4];
                const int kind = i % 5;
                for (int k = 0; k < 4; k++) {
                    rays[k].start = point;
                    if (kind == 0) {
                        // Neighbouring pixels: small steps across the view,
                        // mostly in one cell, now and then across a border.
                        rays[k].dir = aim + Vector(0.01 * k, 0.002 * k, 0) * aim.length();
                    } else if (kind == 1) {
                        // Four unrelated directions: four cells.
                        rays[k].dir = Vector(set.uniform(-1, 1), set.uniform(-1, 1), set.uniform(-1, 1));
                    } else if (kind == 2) {
                        rays[k].dir = aim;  // the same ray four times
                    } else if (kind == 3) {
                        // A lane without a usable direction among others.
                        const Vector none[3] = {Vector(0, 0, 0), Vector(kNaN, 1, 0), Vector(1e308, 1e308, 0) * 10.0};
                        rays[k].dir = k == i % 4 ? none[i % 3] : aim + Vector(0, 0.003 * k, 0);
                    } else {
                        // Along the axes: zero components, infinite inverses.
                        static const Vector axes[6] = {Vector(1, 0, 0),  Vector(-1, 0, 0), Vector(0, 1, 0),
                                                       Vector(0, -1, 0), Vector(0, 0, 1),  Vector(0, 0, -1)};
                        rays[k].dir = axes[(i + k) % 6];
                    }
                    // Unnormalized directions are allowed: distances are ray
                    // parameters.
                    if ((i + k) % 3) rays[k].dir.normalize();
                }
                const std::string what = "cells " + std::to_string(cells) + ", packet " + std::to_string(i);
                for (bool wantCoordinates : {false, true})
                    hits += expectPacketMatchesSingleRays(buffer, rays, wantCoordinates, what);
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(hits, 1000);
}

INSTANTIATE_TEST_SUITE_P(GeneratedSets, PacketSearchTest,
                         ::testing::Values(SetShape{31, 1}, SetShape{32, 7}, SetShape{33, 40}, SetShape{34, 150}),
                         setShapeName);

// Which nodes the packet tests itself: exactly spheres, planes without
// bumps and meshes, never a class derived from them (its own intersect
// must run).
TEST(PacketSearch, OnlyPlainSpheresPlanesAndMeshesAreTestedInLanes) {
    Sphere sphere;
    NaNBelowSphere derived;
    Plane plane, bumpy;
    Checker bumps;
    bumpy.bumps = &bumps;
    Cube cube;
    Mesh mesh;
    struct Case {
        const char* name;
        Geometry* geometry;
        Node::PacketShape shape;
    } cases[] = {
        {"sphere", &sphere, Node::PACKET_SPHERE}, {"derived sphere", &derived, Node::PACKET_NONE},
        {"plane", &plane, Node::PACKET_PLANE},    {"plane with bumps", &bumpy, Node::PACKET_NONE},
        {"cube", &cube, Node::PACKET_NONE},       {"no geometry", nullptr, Node::PACKET_NONE},
        {"mesh", &mesh, Node::PACKET_MESH},
    };
    for (const Case& c : cases) {
        Node node;
        node.geometry = c.geometry;
        node.beginFrame();
        EXPECT_EQ(node.packetShape(), c.shape) << c.name;
    }

    // A geometry swapped in after beginFrame is not taken for the one the
    // shape was found for: its own test answers.
    Node node;
    node.geometry = &sphere;
    node.beginFrame();
    Cube large;
    large.side = 3;
    node.geometry = &large;
    EXPECT_EQ(node.packetShape(), Node::PACKET_NONE);
    const Ray ray(Vector(1.2, 1.2, -5), Vector(0, 0, 1));  // misses the unit sphere, hits the cube
    IntersectionInfo info;
    EXPECT_EQ(node.intersect(ray, &info), 3.5);
    EXPECT_EQ(info.geometry, &large);
}

// The packet's own arithmetic on the cases that decide a hit: a ray from
// inside a sphere (the far root), a ray grazing it, a sphere behind the
// point, equal distances to a sphere and a plane (the tie rule), a plane seen
// edge on, and a limited plane missed beside its square; under a rotated,
// non-uniformly scaled placement as well.
TEST(PacketSearch, DecisiveCasesMatchTheSingleSearch) {
    REQUIRE_LANES();
    Sphere sphere;
    Plane plane, square;
    square.size = 1;
    square.y = -0.5;
    for (bool placed : {false, true}) {
        Node ball, ground, tile;
        ball.geometry = &sphere;
        ground.geometry = &plane;
        tile.geometry = &square;
        ground.T.translate(Vector(0, 1, 0));  // touches the sphere's top
        tile.T.translate(Vector(3, 0, 0));
        if (placed) {
            for (Node* n : {&ball, &ground, &tile}) {
                n->T.scale(1.5, 0.75, 1.25);
                n->T.rotate(0.3, -0.2, 0.1);
            }
        }
        for (Node* n : {&ball, &ground, &tile}) n->beginFrame();
        const std::vector<Node*> nodes = {&ball, &ground, &tile};
        const Vector eyes[] = {Vector(0, 5, 0), Vector(0, 0, 0), Vector(0, 0, -5), Vector(3, 1, -4)};
        for (const Vector& eye : eyes) {
            DirectionBuffer buffer;
            buffer.build(eye, nodes, 16);
            const Vector directions[] = {Vector(0, -1, 0),   Vector(0, 0, 1),  Vector(1, 0, 0),      Vector(0, 1e-9, 1),
                                         Vector(1, 0.2, 1),  Vector(0, 0, -1), Vector(0.2, -1, 0.3), Vector(-3, -1, 4),
                                         Vector(1, -0.3, 0), Vector(3, 0, 4),  Vector(0, 1, 0),      Vector(2, -1, 4)};
            for (int first = 0; first + 4 <= 12; first += 4) {
                Ray rays[4];
                for (int k = 0; k < 4; k++) rays[k] = Ray(eye, normalized(directions[first + k]));
                expectPacketMatchesSingleRays(buffer, rays, false,
                                              std::string(placed ? "placed" : "unplaced") + ", eye " +
                                                  std::to_string(eye.x) + " " + std::to_string(eye.y) + " " +
                                                  std::to_string(eye.z) + ", rays from " + std::to_string(first));
            }
        }
    }
}

// A grid of rows x cols quads bent into a torus (radii 1 and 0.35), as
// OBJ text.
std::string torusText(int rows, int cols) {
    std::string text;
    char line[128];
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            const double a = 6.283185307179586 * i / rows, b = 6.283185307179586 * j / cols;
            snprintf(line, sizeof line, "v %.9g %.9g %.9g\n", (1 + 0.35 * std::cos(b)) * std::cos(a),
                     0.35 * std::sin(b), (1 + 0.35 * std::cos(b)) * std::sin(a));
            text += line;
        }
    for (int i = 0; i < rows; i++)
        for (int j = 0; j < cols; j++) {
            const int v00 = i * cols + j + 1, v01 = i * cols + (j + 1) % cols + 1;
            const int v10 = (i + 1) % rows * cols + j + 1, v11 = (i + 1) % rows * cols + (j + 1) % cols + 1;
            snprintf(line, sizeof line, "f %d %d %d\nf %d %d %d\n", v00, v10, v11, v00, v11, v01);
            text += line;
        }
    return text;
}

// Nodes holding meshes among others: a torus with its kd-tree, placed twice
// (rotated and non-uniformly scaled, and plain), the same torus searched by
// the plain loop (useKDTree off), a mesh too small for a tree, and a sphere
// through the first torus. Four rays of neighbouring pixels, of unrelated
// directions and along the axes, from outside and from inside the meshes'
// boxes: every lane gets the single search's answer, records included.
TEST(PacketSearch, MeshNodesMatchTheSingleSearch) {
    REQUIRE_LANES();
    Mesh torus, plainTorus, small;
    meshtest::loadText(torus, torusText(40, 24));
    plainTorus.useKDTree = false;
    meshtest::loadText(plainTorus, torusText(40, 24));
    meshtest::loadText(small, torusText(3, 3));
    ASSERT_NE(torus.root, nullptr);
    ASSERT_EQ(small.root, nullptr);
    Sphere sphere;
    Node placed, plain, loop, tiny, ball;
    placed.geometry = &torus;
    placed.T.scale(1.5, 0.75, 1.25);
    placed.T.rotate(0.3, -0.2, 0.1);
    plain.geometry = &torus;
    plain.T.translate(Vector(3, 0, 0));
    loop.geometry = &plainTorus;
    loop.T.translate(Vector(-3, 0.5, 0));
    tiny.geometry = &small;
    tiny.T.translate(Vector(0, 2, 1));
    ball.geometry = &sphere;
    ball.T.scale(0.4, 0.4, 0.4);
    ball.T.translate(Vector(1.2, 0, 0));
    const std::vector<Node*> nodes = {&placed, &plain, &loop, &tiny, &ball};
    for (Node* n : nodes) n->beginFrame();
    for (Node* n : nodes) EXPECT_EQ(n->packetShape(), n == &ball ? Node::PACKET_SPHERE : Node::PACKET_MESH);

    std::mt19937 rng(11);
    std::uniform_real_distribution<double> sym(-1, 1);
    const Vector eyes[] = {Vector(0, 4, -9), Vector(0.9, 0.05, 0.2), Vector(3, 0, 0), Vector(-2, 0.5, 0)};
    int hits = 0;
    for (const Vector& eye : eyes) {
        for (int cells : {1, 16}) {
            DirectionBuffer buffer;
            buffer.build(eye, nodes, cells);
            for (int i = 0; i < 300; i++) {
                const Vector aim =
                    nodes[i % nodes.size()]->T.transformPoint(Vector(sym(rng), sym(rng), sym(rng))) - eye;
                Ray rays[4];
                for (int k = 0; k < 4; k++) {
                    rays[k].start = eye;
                    if (i % 4 == 0)
                        rays[k].dir = Vector(sym(rng), sym(rng), sym(rng));
                    else if (i % 4 == 1)
                        rays[k].dir = Vector(k == i / 4 % 3 ? 1 : 0, k == 3 ? -1 : 0, k == 1 ? 0 : 1);
                    else
                        rays[k].dir = aim + Vector(0.004 * k, 0.001 * k, 0) * aim.length();
                    if (rays[k].dir.length() > 0) rays[k].dir.normalize();
                }
                const std::string what = "cells " + std::to_string(cells) + ", packet " + std::to_string(i);
                for (bool wantCoordinates : {false, true})
                    hits += expectPacketMatchesSingleRays(buffer, rays, wantCoordinates, what);
                if (HasFailure()) return;
            }
        }
    }
    EXPECT_GT(hits, 1000);
}

}  // namespace
