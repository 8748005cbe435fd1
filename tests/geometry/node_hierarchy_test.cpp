// The node hierarchy against the plain loops over the nodes: the same
// nearest node and record, the same closest distance and the same shadow
// answers, for generated node sets with shared geometries, exact ties, NaN
// distances, unbounded and singular nodes, and rays along the axes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/csg.h"
#include "geometry/node.h"
#include "geometry/node_hierarchy.h"
#include "geometry/primitives.h"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A unit sphere whose distances turn NaN for rays starting below y = 0 in
// its object space; bounded like the sphere.
class NaNBelowSphere : public Sphere {
  public:
    double intersect(Ray ray, IntersectionInfo* info) override {
        if (ray.start.y < 0) return kNaN;
        return Sphere::intersect(ray, info);
    }
};

bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

struct PlainResult {
    double dist = MISS_DIST;
    Node* node = nullptr;
    IntersectionInfo info;
};

// The plain loop of the ray tracing core.
PlainResult plainNearest(const std::vector<Node*>& nodes, const Ray& ray) {
    PlainResult best;
    for (Node* node : nodes) {
        IntersectionInfo info;
        double d = node->intersect(ray, &info);
        if (d < best.dist) {
            best.dist = d;
            best.node = node;
            best.info = info;
        }
    }
    return best;
}

bool plainBlocked(const std::vector<Node*>& nodes, const Ray& ray, double maxDist) {
    for (Node* node : nodes)
        if (maxDist > node->intersect(ray, nullptr)) return true;
    return false;
}

// A generated scene: geometries shared between nodes, random placements,
// copies of earlier nodes (exact ties), unbounded planes and a node that
// cannot be inverted.
class NodeSet {
  public:
    std::vector<std::unique_ptr<Geometry>> geometries;
    std::vector<std::unique_ptr<Node>> owned;
    std::vector<Node*> nodes;

    explicit NodeSet(unsigned seed, int count) : rng(seed) {
        auto sphere = std::make_unique<Sphere>();
        sphere->R = 0.7;
        auto cube = std::make_unique<Cube>();
        cube->side = 1.3;
        auto cylinder = std::make_unique<Cylinder>();
        cylinder->h = 1.5;
        cylinder->R = 0.5;
        auto square = std::make_unique<Plane>();
        square->size = 1.5;
        square->y = 0.25;
        auto plane = std::make_unique<Plane>();
        plane->y = -3;
        auto nanSphere = std::make_unique<NaNBelowSphere>();
        auto diff = std::make_unique<CsgDiff>();
        diff->left = cube.get();
        diff->right = sphere.get();
        auto uni = std::make_unique<CsgUnion>();
        uni->left = cylinder.get();
        uni->right = sphere.get();
        std::vector<Geometry*> bounded = {sphere.get(), cube.get(), cylinder.get(), square.get(),
                                          nanSphere.get(), diff.get(), uni.get()};
        geometries.push_back(std::move(sphere));
        geometries.push_back(std::move(cube));
        geometries.push_back(std::move(cylinder));
        geometries.push_back(std::move(square));
        geometries.push_back(std::move(nanSphere));
        geometries.push_back(std::move(diff));
        geometries.push_back(std::move(uni));
        Geometry* unboundedPlane = plane.get();
        geometries.push_back(std::move(plane));

        std::uniform_int_distribution<int> pick(0, static_cast<int>(bounded.size()) - 1);
        for (int i = 0; i < count; i++) {
            auto node = std::make_unique<Node>();
            const int kind = i % 11;
            if (kind == 3 && !owned.empty()) {
                // A copy of an earlier node: every hit ties with it.
                const Node& earlier = *owned[std::uniform_int_distribution<int>(0, i - 1)(rng)];
                node->geometry = earlier.geometry;
                node->T = earlier.T;
            } else if (kind == 7) {
                node->geometry = unboundedPlane;
                node->T.rotate(uniform(-0.3, 0.3), uniform(-0.3, 0.3), 0);
                node->T.translate(Vector(0, uniform(-2, 0), 0));
            } else if (kind == 5 || kind == 6) {
                // Unrotated: the hits lie on the faces of the world box (a
                // flat one for the square), where only the padding keeps
                // the rounded hit points inside.
                node->geometry = kind == 5 ? bounded[3] : bounded[1];
                node->T.scale(uniform(0.5, 2), uniform(0.5, 2), uniform(0.5, 2));
                node->T.translate(Vector(uniform(-8, 8), uniform(-4, 4), uniform(-8, 8)));
            } else if (kind == 9) {
                node->geometry = bounded[std::uniform_int_distribution<int>(0, 2)(rng)];
                node->T.scale(1, 0, 1);  // flattened: cannot be inverted
            } else {
                node->geometry = bounded[pick(rng)];
                const double s = uniform(0.3, 2.0);
                node->T.scale(s * uniform(0.5, 1.5), s, s * uniform(0.5, 1.5));
                node->T.rotate(uniform(-3, 3), uniform(-3, 3), uniform(-3, 3));
                node->T.translate(Vector(uniform(-8, 8), uniform(-4, 4), uniform(-8, 8)));
            }
            node->beginFrame();
            nodes.push_back(node.get());
            owned.push_back(std::move(node));
        }
    }

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

    // Rays from around and inside the scene: toward a node's origin (many
    // hits, and along the same line as its copies), in random directions,
    // and along the axes (zero direction components).
    Ray randomRay(int i) {
        Ray ray;
        ray.start = Vector(uniform(-12, 12), uniform(-6, 6), uniform(-12, 12));
        if (i % 5 == 0) {
            static const Vector axes[6] = {Vector(1, 0, 0), Vector(-1, 0, 0), Vector(0, 1, 0),
                                           Vector(0, -1, 0), Vector(0, 0, 1), Vector(0, 0, -1)};
            ray.dir = axes[(i / 5) % 6];
        } else if (i % 5 == 1) {
            ray.dir = normalized(Vector(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)));
        } else {
            const Node& target = *nodes[std::uniform_int_distribution<int>(0, static_cast<int>(nodes.size()) - 1)(rng)];
            Vector aim = target.T.transformPoint(Vector(uniform(-0.5, 0.5), uniform(-0.5, 0.5), uniform(-0.5, 0.5)));
            ray.dir = aim - ray.start;
            // Unnormalized directions are allowed: distances are ray parameters.
            if (i % 2) ray.dir.normalize();
        }
        return ray;
    }

  private:
    std::mt19937 rng;
};

struct SetShape {
    unsigned seed;
    int nodes;
};

class NodeHierarchyTest : public ::testing::TestWithParam<SetShape> {};

TEST_P(NodeHierarchyTest, NearestClosestAndBlockedMatchThePlainLoops) {
    NodeSet set(GetParam().seed, GetParam().nodes);
    NodeHierarchy hierarchy;
    hierarchy.build(set.nodes);
    ASSERT_TRUE(hierarchy.builtFor(set.nodes));

    int hits = 0, ties = 0, nans = 0, shadowed = 0;
    for (int i = 0; i < 4000; i++) {
        const Ray ray = set.randomRay(i);
        const PlainResult plain = plainNearest(set.nodes, ray);

        IntersectionInfo info;
        Node* node = nullptr;
        const double d = hierarchy.nearest(ray, info, node);
        ASSERT_TRUE(sameDouble(d, plain.dist)) << "ray " << i << ": " << d << " against " << plain.dist;
        ASSERT_EQ(node, plain.node) << "ray " << i;
        if (plain.node) {
            hits++;
            EXPECT_TRUE(sameDouble(info.dist, plain.info.dist));
            EXPECT_TRUE(sameDouble(info.p.x, plain.info.p.x) && sameDouble(info.p.y, plain.info.p.y) &&
                        sameDouble(info.p.z, plain.info.p.z));
            EXPECT_TRUE(sameDouble(info.norm.x, plain.info.norm.x) && sameDouble(info.norm.y, plain.info.norm.y) &&
                        sameDouble(info.norm.z, plain.info.norm.z));
            EXPECT_EQ(info.geometry, plain.info.geometry);
            int equal = 0;
            for (Node* other : set.nodes) {
                const double e = other->intersect(ray, nullptr);
                if (e == plain.dist) equal++;
                if (e != e) nans++;
            }
            if (equal > 1) ties++;
        }
        ASSERT_TRUE(sameDouble(hierarchy.closest(ray), plain.dist)) << "ray " << i;

        // Shadow queries up to the nearest hit (exactly at it: not blocked by
        // it), a little beyond, and at random lengths.
        // Without a hit the limits lie beyond the miss distance, where every
        // node blocks.
        const double limits[4] = {plain.dist, plain.dist * 1.0000001, set.uniform(0, 30), 1e-3};
        for (double limit : limits) {
            const bool expected = plainBlocked(set.nodes, ray, limit);
            ASSERT_EQ(hierarchy.blocked(ray, limit), expected) << "ray " << i << " limit " << limit;
            shadowed += expected;
        }
    }
    // The generated rays do exercise what they are meant to.
    EXPECT_GT(hits, 1000);
    EXPECT_GT(shadowed, 1000);
    if (GetParam().nodes >= 40) {
        EXPECT_GT(ties, 20);
        EXPECT_GT(nans, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(GeneratedSets, NodeHierarchyTest,
                         ::testing::Values(SetShape{1, 1}, SetShape{2, 7}, SetShape{3, 40}, SetShape{4, 150},
                                           SetShape{5, 600}),
                         [](const ::testing::TestParamInfo<SetShape>& info) {
                             return "Nodes" + std::to_string(info.param.nodes);
                         });

TEST(NodeHierarchy, UnboundedAndSingularNodesStayOutOfTheTree) {
    Sphere sphere;
    Plane plane;  // unlimited
    Node placed, flat, infinite, empty;
    placed.geometry = &sphere;
    placed.T.translate(Vector(0, 0, 5));
    flat.geometry = &sphere;
    flat.T.scale(1, 1, 0);
    infinite.geometry = &plane;
    for (Node* node : {&placed, &flat, &infinite, &empty}) node->beginFrame();

    BBox box;
    ASSERT_TRUE(placed.getWorldBounds(box));
    EXPECT_LE(box.vmin.z, 4);
    EXPECT_GT(box.vmin.z, 3.99);
    EXPECT_GE(box.vmax.z, 6);
    EXPECT_LT(box.vmax.z, 6.01);
    EXPECT_FALSE(flat.getWorldBounds(box));
    EXPECT_FALSE(infinite.getWorldBounds(box));
    EXPECT_FALSE(empty.getWorldBounds(box));
}

TEST(NodeHierarchy, EqualDistancesGoToTheNodeDefinedFirst) {
    // Three copies of one sphere, in reverse positions in the tree's input:
    // the first of the list wins whatever order the walk takes.
    Sphere sphere;
    std::vector<std::unique_ptr<Node>> owned;
    std::vector<Node*> nodes;
    for (int i = 0; i < 9; i++) {
        owned.push_back(std::make_unique<Node>());
        owned.back()->geometry = &sphere;
        // Nodes 2, 5 and 8 share the place straight ahead; the others are off to the side.
        owned.back()->T.translate(i % 3 == 2 ? Vector(0, 0, 10) : Vector(3.0 * i, 20, 0));
        owned.back()->beginFrame();
        nodes.push_back(owned.back().get());
    }
    NodeHierarchy hierarchy;
    hierarchy.build(nodes);
    IntersectionInfo info;
    Node* node = nullptr;
    EXPECT_EQ(hierarchy.nearest(Ray(Vector(0, 0, 0), Vector(0, 0, 1)), info, node), 9);
    EXPECT_EQ(node, nodes[2]);
}

TEST(NodeHierarchy, StaleOrEmptyHierarchies) {
    NodeHierarchy hierarchy;
    std::vector<Node*> none;
    EXPECT_TRUE(hierarchy.builtFor(none));
    IntersectionInfo info;
    Node* node = &*std::make_unique<Node>();
    EXPECT_EQ(hierarchy.nearest(Ray(Vector(0, 0, 0), Vector(0, 0, 1)), info, node), MISS_DIST);
    EXPECT_EQ(node, nullptr);
    EXPECT_FALSE(hierarchy.blocked(Ray(Vector(0, 0, 0), Vector(0, 0, 1)), 1e99));

    Node added;
    std::vector<Node*> one = {&added};
    EXPECT_FALSE(hierarchy.builtFor(one));
}

}  // namespace
