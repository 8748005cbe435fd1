// The node hierarchy against the plain loops over the nodes: the same
// nearest node and record, the same closest distance and the same shadow
// answers, for generated node sets with shared geometries, exact ties, NaN
// distances, unbounded and singular nodes, and rays along the axes.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/generated_nodes.h"
#include "geometry/node_hierarchy.h"

namespace {

using namespace node_sets;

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
                         setShapeName);

// The rays of an area light's samples: the candidates gathered once per
// shaded point must answer every sample's shadow ray as the plain loop does.
TEST_P(NodeHierarchyTest, AreaLightCandidatesAnswerAsThePlainLoop) {
    NodeSet set(GetParam().seed + 100, GetParam().nodes);
    NodeHierarchy hierarchy;
    hierarchy.build(set.nodes);

    int gathered = 0, refused = 0, blocked = 0, open = 0, clear = 0;
    for (int l = 0; l < 6; l++) {
        // A rectangle light: width x height in its own plane z = 0, turned
        // and moved; a negative width spans the same rectangle.
        Transform T;
        T.rotate(set.uniform(-3, 3), set.uniform(-3, 3), set.uniform(-3, 3));
        T.translate(Vector(set.uniform(-10, 10), set.uniform(4, 12), set.uniform(-10, 10)));
        const double width = l == 3 ? -3 : set.uniform(0.5, 6), height = set.uniform(0.5, 6);
        const Vector corners[4] = {T.transformPoint(Vector(-0.5 * width, -0.5 * height, 0)),
                                   T.transformPoint(Vector(0.5 * width, -0.5 * height, 0)),
                                   T.transformPoint(Vector(0.5 * width, 0.5 * height, 0)),
                                   T.transformPoint(Vector(-0.5 * width, 0.5 * height, 0))};
        for (int i = 0; i < 300; i++) {
            Vector start(set.uniform(-12, 12), set.uniform(-6, 6), set.uniform(-12, 12));
            if (i % 30 == 7) start = T.transformPoint(Vector(2 * width, 0.25 * height, 0));  // in the light's plane
            NodeHierarchy::Candidates candidates;
            if (!hierarchy.gatherCandidates(start, corners, candidates)) {
                EXPECT_EQ(candidates.count, 0);
                refused++;
                continue;
            }
            gathered++;
            // Nothing near the pyramid and the unbounded nodes all moving
            // away: the shaders skip the rays, so none may be blocked.
            const bool allClear = candidates.count == 0 && hierarchy.unboundedMissToward(start, corners);
            clear += allClear;
            for (int k = 0; k < 16; k++) {
                // Jittered cells of a 4 x 4 grid, and the four corners.
                double x = (k % 4 + set.uniform(0, 1)) / 4, y = (k / 4 + set.uniform(0, 1)) / 4;
                if (k < 4) {
                    x = k & 1;
                    y = k >> 1;
                }
                const Vector sample = T.transformPoint(Vector((x - 0.5) * width, (y - 0.5) * height, 0));
                double distance;
                const Ray ray = shadowRay(start, sample, distance);
                const bool expected = plainBlocked(set.nodes, ray, distance);
                ASSERT_EQ(hierarchy.blockedAmong(candidates, ray, distance), expected)
                    << "light " << l << " start " << i << " sample " << k;
                if (allClear) {
                    ASSERT_FALSE(expected) << "light " << l << " start " << i << " sample " << k;
                }
                (expected ? blocked : open)++;
            }
        }
    }
    EXPECT_GT(gathered, 100);
    EXPECT_GT(refused, 0);  // the starts in the light's plane, and crowded pyramids
    if (GetParam().nodes <= 7) {
        EXPECT_GT(clear, 0);  // small sets leave room around the pyramids
    }
    EXPECT_GT(open, 1000);
    if (GetParam().nodes >= 40) {
        EXPECT_GT(blocked, 500);
    }
}

// A plane's verdict for a whole quadrilateral of shadow rays must hold for
// each ray: where it says every ray moves away, quickMiss says so for every
// ray, and the plane reports no hit.
TEST(NodeHierarchy, PlanesMissingEveryRayTowardALightAreSure) {
    std::mt19937 rng(5);
    auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
    Plane plane;  // unlimited
    int sure = 0, unsure = 0;
    for (int p = 0; p < 40; p++) {
        Node node;
        node.geometry = &plane;
        node.T.rotate(uniform(-0.5, 0.5), uniform(-0.5, 0.5), uniform(-0.5, 0.5));
        node.T.translate(Vector(0, uniform(-1, 1), 0));
        node.beginFrame();
        for (int q = 0; q < 50; q++) {
            Transform T;
            T.rotate(uniform(-3, 3), uniform(-3, 3), uniform(-3, 3));
            T.translate(Vector(uniform(-5, 5), uniform(-3, 8), uniform(-5, 5)));
            const double w = uniform(0.1, 4), h = uniform(0.1, 4);
            const Vector corners[4] = {T.transformPoint(Vector(-w / 2, -h / 2, 0)), T.transformPoint(Vector(w / 2, -h / 2, 0)),
                                       T.transformPoint(Vector(w / 2, h / 2, 0)), T.transformPoint(Vector(-w / 2, h / 2, 0))};
            // Starts around the plane, and one exactly level with a corner.
            Vector start(uniform(-6, 6), uniform(-3, 3), uniform(-6, 6));
            if (q == 7) start = corners[2];
            if (!node.quickMissesToward(start, corners)) {
                unsure++;
                continue;
            }
            sure++;
            for (int k = 0; k < 20; k++) {
                const double x = k < 4 ? (k & 1) : uniform(0, 1), y = k < 4 ? (k >> 1) : uniform(0, 1);
                const Vector sample = T.transformPoint(Vector((x - 0.5) * w, (y - 0.5) * h, 0));
                double distance;
                const Ray ray = shadowRay(start, sample, distance);
                ASSERT_TRUE(node.quickMiss(ray)) << "plane " << p << " light " << q << " sample " << k;
                ASSERT_EQ(node.intersect(ray, nullptr), MISS_DIST);
            }
        }
    }
    // A start exactly on the plane, or corners across it or level with the
    // start, are never sure.
    Node level;
    level.geometry = &plane;
    level.beginFrame();
    const Vector up[4] = {Vector(-1, 5, -1), Vector(1, 5, -1), Vector(1, 5, 1), Vector(-1, 5, 1)};
    EXPECT_FALSE(level.quickMissesToward(Vector(0, 0, 0), up));
    EXPECT_TRUE(level.quickMissesToward(Vector(0, 1, 0), up));
    const Vector across[4] = {Vector(-1, 5, -1), Vector(1, 5, -1), Vector(1, -5, 1), Vector(-1, 5, 1)};
    EXPECT_FALSE(level.quickMissesToward(Vector(0, 1, 0), across));
    const Vector flush[4] = {Vector(-1, 1, -1), Vector(1, 5, -1), Vector(1, 5, 1), Vector(-1, 5, 1)};
    EXPECT_FALSE(level.quickMissesToward(Vector(0, 1, 0), flush));
    EXPECT_GT(sure, 200);
    EXPECT_GT(unsure, 200);
    // Not a plane: never sure.
    Sphere sphere;
    Node round;
    round.geometry = &sphere;
    round.beginFrame();
    const Vector corners[4] = {Vector(-1, 9, -1), Vector(1, 9, -1), Vector(1, 9, 1), Vector(-1, 9, 1)};
    EXPECT_FALSE(round.quickMissesToward(Vector(0, 5, 0), corners));
}

TEST(NodeHierarchy, CandidatesOfDegenerateOrCrowdedPyramidsAreRefused) {
    NodeSet set(31, 600);
    NodeHierarchy hierarchy;
    hierarchy.build(set.nodes);
    NodeHierarchy::Candidates candidates;
    const Vector square[4] = {Vector(-1, 10, -1), Vector(1, 10, -1), Vector(1, 10, 1), Vector(-1, 10, 1)};
    // The start in the light's plane, a light of no width, a corner that is
    // not a number.
    EXPECT_FALSE(hierarchy.gatherCandidates(Vector(5, 10, 0), square, candidates));
    const Vector line[4] = {Vector(-1, 10, 0), Vector(1, 10, 0), Vector(1, 10, 0), Vector(-1, 10, 0)};
    EXPECT_FALSE(hierarchy.gatherCandidates(Vector(0, 0, 0), line, candidates));
    const Vector broken[4] = {Vector(-1, 10, -1), Vector(kNaN, 10, -1), Vector(1, 10, 1), Vector(-1, 10, 1)};
    EXPECT_FALSE(hierarchy.gatherCandidates(Vector(0, 0, 0), broken, candidates));
    // A light as large as the scene seen from its middle: more nodes than
    // the candidate list holds.
    const Vector huge[4] = {Vector(-50, 20, -50), Vector(50, 20, -50), Vector(50, 20, 50), Vector(-50, 20, 50)};
    EXPECT_FALSE(hierarchy.gatherCandidates(Vector(0, -10, 0), huge, candidates));
    EXPECT_EQ(candidates.count, 0);
    // A small light far above: few candidates, gathered.
    const Vector small[4] = {Vector(-0.1, 100, -0.1), Vector(0.1, 100, -0.1), Vector(0.1, 100, 0.1),
                             Vector(-0.1, 100, 0.1)};
    EXPECT_TRUE(hierarchy.gatherCandidates(Vector(0, 50, 0), small, candidates));
    EXPECT_EQ(candidates.count, 0);
}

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
