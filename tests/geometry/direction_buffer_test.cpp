// The light buffer against the plain loop over the nodes: the same shadow
// answers for shadow rays built as the shaders build them, from starts all
// around the scene, through the corners of node boxes (the rays that graze
// the cells' edges), very near the light and beyond the buffer's reach.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geometry/generated_nodes.h"
#include "geometry/direction_buffer.h"
#include "geometry/primitives.h"

namespace {

using namespace node_sets;

class TowardPointTest : public ::testing::TestWithParam<SetShape> {};

TEST_P(TowardPointTest, BlockedMatchesThePlainLoop) {
    NodeSet set(GetParam().seed, GetParam().nodes);
    std::vector<Vector> lights = {Vector(3, 20, -5), Vector(0.5, 0.25, -0.75), Vector(900, 400, -700),
                                  Vector(-8, -4, 8)};
    // A light inside a node's box, and one on the axis through a node's
    // origin.
    lights.push_back(set.nodes[0]->T.transformPoint(Vector(0.1, 0.1, 0.1)));
    lights.push_back(set.nodes.back()->T.transformPoint(Vector(0, 0, 0)) + Vector(0, 10, 0));

    int blocked = 0, open = 0;
    for (const Vector& light : lights) {
        DirectionBuffer buffer;
        buffer.build(light, set.nodes, 16);
        for (int i = 0; i < 1500; i++) {
            Vector start;
            BBox box;
            const Node& node = *set.nodes[i % set.nodes.size()];
            if (i % 4 == 0 && node.getWorldBounds(box)) {
                // Beyond a box corner as seen from the light: the ray passes
                // exactly through the corner.
                const Vector corner((i & 8) ? box.vmax.x : box.vmin.x, (i & 16) ? box.vmax.y : box.vmin.y,
                                    (i & 32) ? box.vmax.z : box.vmin.z);
                start = light + (corner - light) * (1.0 + set.uniform(0, 2));
            } else if (i % 50 == 1) {
                start = light + Vector(set.uniform(-1, 1), set.uniform(-1, 1), set.uniform(-1, 1)) * 1e-9;
            } else if (i % 50 == 3) {
                start = Vector(set.uniform(-1, 1), set.uniform(-1, 1), set.uniform(-1, 1)) * 1e9;  // beyond reach
            } else {
                start = Vector(set.uniform(-12, 12), set.uniform(-6, 6), set.uniform(-12, 12));
            }
            double distance;
            const Ray ray = shadowRay(start, light, distance);
            const bool expected = plainBlocked(set.nodes, ray, distance);
            ASSERT_EQ(buffer.blockedToward(ray, distance), expected)
                << "light " << light.x << " " << light.y << " " << light.z << ", start " << i;
            (expected ? blocked : open)++;
        }
    }
    EXPECT_GT(open, 500);
    if (GetParam().nodes >= 40) {
        EXPECT_GT(blocked, 500);
    }
}

INSTANTIATE_TEST_SUITE_P(GeneratedSets, TowardPointTest,
                         ::testing::Values(SetShape{11, 1}, SetShape{12, 7}, SetShape{13, 40}, SetShape{14, 150},
                                           SetShape{15, 600}),
                         setShapeName);

// Rays that start at the buffer's point (camera rays): the nearest hit, its
// node and its record must be the plain loop's, ties and NaNs included.
TEST_P(TowardPointTest, NearestFromThePointMatchesThePlainLoop) {
    NodeSet set(GetParam().seed + 50, GetParam().nodes);
    std::vector<Vector> points = {Vector(0, 10, -22), Vector(0.5, 0.25, -0.75), Vector(-300, 90, 500)};
    points.push_back(set.nodes[0]->T.transformPoint(Vector(0.1, 0.1, 0.1)));  // inside a node's box

    int hits = 0, ties = 0;
    for (const Vector& point : points) {
        for (int cells : {1, 16, 128}) {
            DirectionBuffer buffer;
            buffer.build(point, set.nodes, cells);
            for (int i = 0; i < 800; i++) {
                Ray ray;
                ray.start = point;
                BBox box;
                const Node& node = *set.nodes[i % set.nodes.size()];
                if (i % 4 == 0 && node.getWorldBounds(box)) {
                    // Through a box corner.
                    ray.dir = Vector((i & 8) ? box.vmax.x : box.vmin.x, (i & 16) ? box.vmax.y : box.vmin.y,
                                     (i & 32) ? box.vmax.z : box.vmin.z) - point;
                } else if (i % 4 == 1) {
                    ray.dir = node.T.transformPoint(Vector(set.uniform(-0.5, 0.5), set.uniform(-0.5, 0.5),
                                                           set.uniform(-0.5, 0.5))) - point;
                } else if (i % 20 == 2) {
                    static const Vector axes[6] = {Vector(1, 0, 0), Vector(-1, 0, 0), Vector(0, 1, 0),
                                                   Vector(0, -1, 0), Vector(0, 0, 1), Vector(0, 0, -1)};
                    ray.dir = axes[(i / 20) % 6];
                } else {
                    ray.dir = Vector(set.uniform(-1, 1), set.uniform(-1, 1), set.uniform(-1, 1));
                }
                // Unnormalized directions are allowed: distances are ray parameters.
                if (i % 3) ray.dir.normalize();
                const PlainResult plain = plainNearest(set.nodes, ray);
                IntersectionInfo info;
                Node* hit = nullptr;
                const double d = buffer.nearestFrom(ray, info, hit);
                ASSERT_TRUE(sameDouble(d, plain.dist)) << "cells " << cells << " ray " << i << ": " << d
                                                       << " against " << plain.dist;
                ASSERT_EQ(hit, plain.node) << "cells " << cells << " ray " << i;
                if (!plain.node) continue;
                hits++;
                EXPECT_TRUE(sameDouble(info.p.x, plain.info.p.x) && sameDouble(info.p.y, plain.info.p.y) &&
                            sameDouble(info.p.z, plain.info.p.z));
                EXPECT_TRUE(sameDouble(info.norm.x, plain.info.norm.x) && sameDouble(info.norm.y, plain.info.norm.y) &&
                            sameDouble(info.norm.z, plain.info.norm.z));
                EXPECT_EQ(info.geometry, plain.info.geometry);
                int equal = 0;
                for (Node* other : set.nodes) equal += other->intersect(ray, nullptr) == plain.dist;
                ties += equal > 1;
            }
        }
    }
    EXPECT_GT(hits, 1000);
    if (GetParam().nodes >= 40) {
        EXPECT_GT(ties, 20);
    }
}

TEST(DirectionBuffer, RaysWithoutADirectionTestEveryNode) {
    NodeSet set(22, 40);
    const Vector point(1, 2, -3);
    DirectionBuffer buffer;
    buffer.build(point, set.nodes, 32);
    const Vector directions[3] = {Vector(0, 0, 0), Vector(kNaN, 1, 0), Vector(1e308, 1e308, 0) * 10.0};
    for (const Vector& dir : directions) {
        Ray ray;
        ray.start = point;
        ray.dir = dir;
        const PlainResult plain = plainNearest(set.nodes, ray);
        IntersectionInfo info;
        Node* hit = nullptr;
        EXPECT_TRUE(sameDouble(buffer.nearestFrom(ray, info, hit), plain.dist));
        EXPECT_EQ(hit, plain.node);
    }
}

TEST(DirectionBuffer, EqualDistancesGoToTheNodeDefinedFirst) {
    // A unit sphere and an unlimited plane touching its top: a ray straight
    // down meets both at distance 4. Nodes without bounds are tested first,
    // so the tie rule, not the order of the tests, must pick the winner.
    Sphere sphere;
    Plane plane;  // unlimited: tested for every ray
    for (bool sphereFirst : {true, false}) {
        Node round, flat;
        round.geometry = &sphere;
        flat.geometry = &plane;
        flat.T.translate(Vector(0, 1, 0));
        round.beginFrame();
        flat.beginFrame();
        const std::vector<Node*> nodes = sphereFirst ? std::vector<Node*>{&round, &flat}
                                                     : std::vector<Node*>{&flat, &round};
        const Vector eye(0, 5, 0);
        DirectionBuffer buffer;
        buffer.build(eye, nodes, 16);
        IntersectionInfo info;
        Node* node = nullptr;
        EXPECT_EQ(buffer.nearestFrom(Ray(eye, Vector(0, -1, 0)), info, node), 4);
        EXPECT_EQ(node, nodes[0]) << (sphereFirst ? "sphere first" : "plane first");
        EXPECT_EQ(info.geometry, nodes[0]->geometry);
    }
}

// Hundreds of large boxes close around the point would fill the cells with
// tens of millions of references; past the budget the largest go to the
// every-ray list, and the answers stay those of the plain loop.
TEST(DirectionBuffer, CrowdedCellsStayWithinTheirBudget) {
    Cube cube;
    cube.side = 10;
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::vector<std::unique_ptr<Node>> owned;
    std::vector<Node*> nodes;
    for (int i = 0; i < 400; i++) {
        Vector c(unit(rng), unit(rng), unit(rng));
        c = c * (6.0 / largestMagnitude(c));  // every box leaves the point out
        owned.push_back(std::make_unique<Node>());
        owned.back()->geometry = &cube;
        owned.back()->T.translate(c);
        owned.back()->beginFrame();
        nodes.push_back(owned.back().get());
    }
    const Vector point(0, 0, 0);
    DirectionBuffer buffer;
    buffer.build(point, nodes, 128);
    for (int i = 0; i < 300; i++) {
        Ray ray;
        ray.start = point;
        ray.dir = normalized(Vector(unit(rng), unit(rng), unit(rng)));
        const PlainResult plain = plainNearest(nodes, ray);
        IntersectionInfo info;
        Node* hit = nullptr;
        ASSERT_TRUE(sameDouble(buffer.nearestFrom(ray, info, hit), plain.dist)) << "ray " << i;
        ASSERT_EQ(hit, plain.node) << "ray " << i;
        double distance;
        const Ray back = shadowRay(ray.dir * 20.0, point, distance);
        ASSERT_EQ(buffer.blockedToward(back, distance), plainBlocked(nodes, back, distance)) << "ray " << i;
    }
}

TEST(DirectionBuffer, ShadowEdgeCasesTakeThePlainLoop) {
    NodeSet set(21, 40);
    const Vector light(2, 9, -3);
    DirectionBuffer buffer;
    buffer.build(light, set.nodes, 16);
    EXPECT_EQ(buffer.point().x, light.x);

    // A start on the light itself: a ray of no length and no direction.
    Ray onLight;
    onLight.start = light;
    onLight.dir = Vector(0, 0, 0);
    EXPECT_EQ(buffer.blockedToward(onLight, 0.0), plainBlocked(set.nodes, onLight, 0.0));
    // A light beyond the miss distance: every node blocks, hit or not.
    double distance;
    Ray far = shadowRay(Vector(0, 0, 0), Vector(0, 3e99, 0), distance);
    EXPECT_EQ(buffer.blockedToward(far, distance), plainBlocked(set.nodes, far, distance));
    EXPECT_TRUE(buffer.blockedToward(far, distance));
    // A start that is not a number.
    Ray nan = shadowRay(Vector(kNaN, 0, 0), light, distance);
    EXPECT_EQ(buffer.blockedToward(nan, distance), plainBlocked(set.nodes, nan, distance));

    // No nodes at all, and a rebuilt buffer that forgets the old nodes.
    DirectionBuffer empty;
    empty.build(light, {}, 16);
    Ray ray = shadowRay(Vector(1, 1, 1), light, distance);
    EXPECT_FALSE(empty.blockedToward(ray, distance));
    buffer.build(light, {}, 16);
    EXPECT_FALSE(buffer.blockedToward(ray, distance));
}

}  // namespace
