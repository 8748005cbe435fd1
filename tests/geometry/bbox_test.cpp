// Boxes and the ray-triangle test.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "geometry/bbox.h"

namespace {

// Checks the ray-triangle function and the box class against results worked out by hand, mostly on
// the unit box below. A typical test walks a table of labelled rows, builds the ray or triangle
// from the row and compares the answer with the row's expected one; the label goes into the trace,
// so a failure names its row. The tests share only this constant box and can run in any order.
// Many rows sit right on a boundary, because whether the limit itself counts is part of what is
// pinned down.
const BBox UNIT(Vector(0, 0, 0), Vector(1, 1, 1));

// The last argument of the call works both ways: it brings in the farthest distance still accepted
// and takes out the distance of the hit. With A at the origin and B and C one unit along x and y,
// l2 and l3 are simply the x and y of the hit point, since the point is A + l2 (B - A) + l3 (C -
// A).
TEST(TriangleDirectTest, Cases) {
    const Vector A(0, 0, 0), B(1, 0, 0), C(0, 1, 0);
    struct Case {
        const char* label;
        Vector start, dir;
        double maxDist;
        bool hit;
        // Read only for rows that hit; the zeros in the other rows are filler.
        double dist, l2, l3;
    };
    // Edges and corners belong to the triangle, and both faces can be hit. Distances count in
    // lengths of the direction vector: from z = -3 with direction (0, 0, 2) the plane is reached
    // at 3 / 2 = 1.5, not 3. A hit needs a distance above 1e-9, so a ray starting on the triangle
    // does not hit it again, while a distance equal to the incoming limit is still accepted.
    const Case cases[] = {
        {"inside", {0.25, 0.25, -1}, {0, 0, 1}, 1e99, true, 1, 0.25, 0.25},
        {"from behind the face", {0.25, 0.25, 1}, {0, 0, -1}, 1e99, true, 1, 0.25, 0.25},
        {"long direction: t is the ray parameter", {0.25, 0.5, -3}, {0, 0, 2}, 1e99, true, 1.5, 0.25, 0.5},
        {"edge AB", {0.5, 0, -1}, {0, 0, 1}, 1e99, true, 1, 0.5, 0},
        {"edge AC", {0, 0.5, -1}, {0, 0, 1}, 1e99, true, 1, 0, 0.5},
        {"edge BC", {0.5, 0.5, -1}, {0, 0, 1}, 1e99, true, 1, 0.5, 0.5},
        {"corner C", {0, 1, -1}, {0, 0, 1}, 1e99, true, 1, 0, 1},
        {"corner A", {0, 0, -1}, {0, 0, 1}, 1e99, true, 1, 0, 0},
        {"outside beyond BC", {0.6, 0.6, -1}, {0, 0, 1}, 1e99, false, 0, 0, 0},
        {"outside, negative lambda2", {-0.1, 0.5, -1}, {0, 0, 1}, 1e99, false, 0, 0, 0},
        {"outside, negative lambda3", {0.5, -0.1, -1}, {0, 0, 1}, 1e99, false, 0, 0, 0},
        {"behind the start", {0.25, 0.25, 1}, {0, 0, 1}, 1e99, false, 0, 0, 0},
        {"starting on the triangle", {0.25, 0.25, 0}, {0, 0, 1}, 1e99, false, 0, 0, 0},
        {"just off the triangle (gamma <= 1e-9)", {0.25, 0.25, -1e-10}, {0, 0, 1}, 1e99, false, 0, 0, 0},
        {"in the plane", {-1, 0.25, 0}, {1, 0, 0}, 1e99, false, 0, 0, 0},
        {"tiny direction: |D.H| < 1e-9", {0.25, 0.25, -1}, {0, 0, 1e-10}, 1e99, false, 0, 0, 0},
        {"equal distance accepted", {0.25, 0.25, -1}, {0, 0, 1}, 1, true, 1, 0.25, 0.25},
        {"farther than accepted", {0.25, 0.25, -1}, {0, 0, 1}, 0.999, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // No hit in the table has a weight of -7, so a hit that forgets to write l2 or l3 fails
        // the checks below.
        double l2 = -7, l3 = -7, gamma = c.maxDist;
        bool hit = intersectTriangleDirect(Ray(c.start, c.dir), A, B, C, l2, l3, gamma);
        EXPECT_EQ(hit, c.hit);
        if (c.hit) {
            EXPECT_DOUBLE_EQ(gamma, c.dist);
            EXPECT_NEAR(l2, c.l2, 1e-12);
            EXPECT_NEAR(l3, c.l3, 1e-12);
        } else {
            // Compared exactly, as the value must be untouched: a miss that changed it would spoil
            // the limit for a caller that tries several triangles in turn with one variable.
            EXPECT_EQ(gamma, c.maxDist) << "distance written on a miss";
        }
    }
}

// Comparisons with NaN are false, so a check written as "reject if below zero" lets NaN through.
// These rows fail if the function is rearranged into that form without another guard.
TEST(TriangleDirectTest, NonFiniteInputIsNeverAHit) {
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        const char* label;
        Vector A, B, C;
    };
    // The last row has finite corners only: its edges are 2e200 long, and their cross product of
    // 4e400 exceeds the double range of about 1.8e308 and becomes infinite.
    const Case cases[] = {
        {"NaN corner", {nan, 0, 0}, {1, 0, 0}, {0, 1, 0}},
        {"infinite corner", {0, 0, 0}, {inf, 0, 0}, {0, 1, 0}},
        {"cross product overflows", {-1e200, -1e200, 0}, {1e200, -1e200, 0}, {-1e200, 1e200, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        double l2, l3, gamma = 1e99;
        EXPECT_FALSE(intersectTriangleDirect(Ray(Vector(0.1, 0.1, -1), Vector(0, 0, 1)), c.A, c.B, c.C, l2, l3, gamma));
        EXPECT_EQ(gamma, 1e99);
    }
}

// An empty box must contain no point and meet no ray, and must still grow correctly from the first
// point added. A closest intersection of 1e99 stands for no hit.
TEST(BBoxTest, EmptyBoxAndAdd) {
    BBox box;
    box.makeEmpty();
    const Vector points[] = {{0, 0, 0}, {1e98, -1e98, 5}, {-3, 2, 1}};
    for (const Vector& p : points) EXPECT_FALSE(box.inside(p));
    EXPECT_FALSE(box.testIntersect(Ray(Vector(0, 0, 0), Vector(1, 0, 0))));
    EXPECT_FALSE(box.testIntersect(Ray(Vector(-5, 0.5, 0.5), Vector(1, 0, 0))));
    EXPECT_EQ(box.closestIntersection(Ray(Vector(-5, 0, 0), Vector(1, 0, 0))), 1e99);

    // The first point has to become both corners of the box. If anything of the empty state were
    // left, the box would be too large or still contain nothing.
    box.add(Vector(2, -3, 4));
    EXPECT_TRUE(box.inside(Vector(2, -3, 4)));
    EXPECT_FALSE(box.inside(Vector(2, -3, 4.000001)));
    // Here x grows downwards and y upwards, while z stays a single value, so the box is flat at z
    // = 4 and remains valid.
    box.add(Vector(-1, 5, 4));
    EXPECT_EQ(box.vmin.x, -1);
    EXPECT_EQ(box.vmin.y, -3);
    EXPECT_EQ(box.vmax.y, 5);
    EXPECT_EQ(box.vmin.z, 4);
    EXPECT_EQ(box.vmax.z, 4);
}

// The walls count as inside and there is no tolerance: even 1e-12 beyond a wall is outside. A box
// grown by adding points relies on this, because its outermost points lie exactly on the walls.
TEST(BBoxTest, InsideIsClosed) {
    struct Case {
        const char* label;
        Vector p;
        bool inside;
    };
    const Case cases[] = {
        {"centre", {0.5, 0.5, 0.5}, true},       {"face", {0, 0.5, 0.5}, true},
        {"edge", {1, 1, 0.5}, true},             {"corner", {1, 1, 1}, true},
        {"just outside", {1 + 1e-12, 0.5, 0.5}, false}, {"below", {0.5, -1e-12, 0.5}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(UNIT.inside(c.p), c.inside);
    }
}

TEST(BBoxTest, RaysAgainstTheBox) {
    // With no thickness in z, a ray along z enters and leaves at the same distance, so a strict
    // comparison between the two would lose the hit.
    const BBox flat(Vector(0, 0, 0), Vector(1, 1, 0));
    struct Case {
        const char* label;
        BBox box;
        Vector start, dir;
        bool meets;
        // Measured in lengths of the direction vector, so direction (4, 0, 0) covers the one unit
        // to the box in 0.25. It is 0 for a start inside or on a wall, and 1e99 on a miss.
        double enter;  // closestIntersection
    };
    // A zero direction component never reaches the walls of its axis; there the start coordinate
    // alone decides, as in the row passing beside at y = 2. In the diagonal row the ray reaches
    // three walls at once, at distance 1.
    const Case cases[] = {
        {"from the left", UNIT, {-1, 0.5, 0.5}, {1, 0, 0}, true, 1},
        {"long direction", UNIT, {-1, 0.5, 0.5}, {4, 0, 0}, true, 0.25},
        {"start inside, pointing away", UNIT, {0.5, 0.5, 0.5}, {-1, 0, 0}, true, 0},
        {"start on a face", UNIT, {1, 0.5, 0.5}, {1, 0, 0}, true, 0},
        {"outside, pointing away", UNIT, {2, 0.5, 0.5}, {1, 0, 0}, false, 1e99},
        {"passing beside", UNIT, {-1, 2, 0.5}, {1, 0, 0}, false, 1e99},
        {"diagonal through a corner", UNIT, {-1, -1, -1}, {1, 1, 1}, true, 1},
        {"zero y component: only x and z walls", UNIT, {-1, 0.5, -1}, {1, 0, 1}, true, 1},
        {"grazing a face", UNIT, {-1, 1, 0.5}, {1, 0, 0}, true, 1},
        {"flat box crossed", flat, {0.5, 0.5, -2}, {0, 0, 1}, true, 2},
        {"flat box missed", flat, {1.5, 0.5, -2}, {0, 0, 1}, false, 1e99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ray ray(c.start, c.dir);
        EXPECT_EQ(c.box.testIntersect(ray), c.meets);
        EXPECT_DOUBLE_EQ(c.box.closestIntersection(ray), c.enter);
    }
}

TEST(BBoxTest, Split) {
    const BBox box(Vector(-1, -2, -3), Vector(1, 2, 3));
    for (int axis = 0; axis < 3; axis++) {
        SCOPED_TRACE(axis);
        BBox left, right;
        box.split(axis, 0.5, left, right);
        for (int a = 0; a < 3; a++) {
            EXPECT_EQ(left.vmin[a], box.vmin[a]);
            EXPECT_EQ(right.vmax[a], box.vmax[a]);
            EXPECT_EQ(left.vmax[a], a == axis ? 0.5 : box.vmax[a]);
            EXPECT_EQ(right.vmin[a], a == axis ? 0.5 : box.vmin[a]);
        }
    }
}

// The wall is the part of the plane coordinate[axis] = where that lies within the box. In the
// oblique row y reaches 0.5 at distance 0.5, at the point (0.6, 0.5, 0.55), which is inside.
TEST(BBoxTest, IntersectWall) {
    struct Case {
        const char* label;
        int axis;
        double where;
        Vector start, dir;
        bool meets;
    };
    // A ray running in the plane counts as meeting the wall even from (10, 10, 0.5), where it
    // never comes near the box. The true answer therefore does not prove that the ray touches the
    // box.
    const Case cases[] = {
        {"crossing x = 0.5 inside the box", 0, 0.5, {-1, 0.5, 0.5}, {1, 0, 0}, true},
        {"crossing the plane outside the box", 0, 0.5, {-1, 2, 0.5}, {1, 0, 0}, false},
        {"plane behind the start", 0, 0.5, {0.7, 0.5, 0.5}, {1, 0, 0}, false},
        {"oblique, crossing inside", 1, 0.5, {0.5, 0, 0.5}, {0.2, 1, 0.1}, true},
        {"in the plane, far from the box", 2, 0.5, {10, 10, 0.5}, {1, 0, 0}, true},
        {"parallel within 1e-9", 2, 0.5, {0.5, 0.5, 0.5 + 1e-10}, {1, 0, 0}, true},
        {"parallel, off the plane", 2, 0.5, {0.5, 0.5, 0.6}, {1, 0, 0}, false},
        {"nearly parallel counts as parallel", 2, 0.5, {0.5, 0.5, 0.6}, {1, 0, 1e-10}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(UNIT.intersectWall(c.axis, c.where, Ray(c.start, c.dir)), c.meets);
    }
}

TEST(BBoxTest, TriangleOverlap) {
    struct Case {
        const char* label;
        Vector A, B, C;
        bool overlaps;
    };
    // The rows cover different ways to overlap: by a corner, by an edge, or by the interior alone
    // when the triangle is far larger than the box. The slanted large one lies in z = x + 0.3y -
    // 0.15, which passes through the box's centre. In the last two rows the plane is x + y + z =
    // 3.1 or 3; the box reaches a sum of 3 at corner (1, 1, 1), so only the second touches it.
    const Case cases[] = {
        {"a corner inside", {0.5, 0.5, 0.5}, {5, 5, 5}, {5, 6, 5}, true},
        {"a corner on a face", {1, 0.5, 0.5}, {5, 5, 5}, {5, 6, 5}, true},
        {"an edge through the box", {-1, 0.5, 0.5}, {2, 0.5, 0.5}, {2, 5, 0.5}, true},
        {"a large triangle through the middle", {-10, -10, 0.5}, {20, -10, 0.5}, {-10, 20, 0.5}, true},
        {"a slanted large triangle through the box", {-10, -10, -13.15}, {20, -10, 16.85}, {-10, 20, -4.15}, true},
        {"apart", {2, 2, 2}, {3, 2, 2}, {2, 3, 2}, false},
        {"plane crosses the box, triangle beside it", {3, -10, 0.5}, {20, -10, 0.5}, {3, 20, 0.5}, false},
        {"plane through a box face only outside", {-10, -10, 2}, {20, -10, 2}, {-10, 20, 2}, false},
        {"slanted, its plane passing by a corner", {3.1, 0, 0}, {0, 3.1, 0}, {0, 0, 3.1}, false},
        {"slanted, its plane through a corner", {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(UNIT.intersectTriangle(c.A, c.B, c.C), c.overlaps);
        // Rotating the corners keeps the facing but changes which corner and edge come first, so a
        // test that treats one of them specially shows up.
        EXPECT_EQ(UNIT.intersectTriangle(c.C, c.A, c.B), c.overlaps) << "corner order";
    }
}

// A triangle lying in the plane of a box face overlaps the closed box where
// it covers part of that face, whichever way it faces and whichever face it
// is, also when it covers the whole face with no corner or edge inside; one
// a little beyond the face, or beside it in the plane, does not.
TEST(BBoxTest, TriangleInTheWallPlanes) {
    for (int axis = 0; axis < 3; axis++) {
        for (double wall : {0.0, 1.0}) {
            // A large triangle in the plane coordinate[axis] = level.
            auto at = [&](double level, double a0, double b0, double a1, double b1, double a2, double b2) {
                Vector p[3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
                const double a[3] = {a0, a1, a2}, b[3] = {b0, b1, b2};
                for (int k = 0; k < 3; k++) {
                    p[k][axis] = level;
                    // The other two axes follow cyclically, so the same numbers describe any face:
                    // for axis 1, a goes to z and b to x.
                    p[k][(axis + 1) % 3] = a[k];
                    p[k][(axis + 2) % 3] = b[k];
                }
                return std::vector<Vector>(p, p + 3);
            };
            struct Case {
                const char* label;
                std::vector<Vector> corners;
                bool overlaps;
            };
            // One thousandth outwards from the wall: -0.001 for the wall at 0 and 1.001 for the
            // one at 1.
            const double beyond = wall == 0 ? -1e-3 : 1 + 1e-3;
            // The covering triangle is the region a >= -10, b >= -10, a + b <= 10, which holds the
            // whole unit square while its corners and edges stay clear of it. Swapping its last
            // two corners reverses the normal.
            const Case cases[] = {
                {"covering the face", at(wall, -10, -10, 20, -10, -10, 20), true},
                {"covering the face, facing the other way", at(wall, -10, -10, -10, 20, 20, -10), true},
                {"covering part of the face", at(wall, 0.5, -10, 20, -10, 0.5, 20), true},
                {"touching the face at an edge", at(wall, 1, -10, 20, -10, 1, 20), true},
                {"beyond the face", at(beyond, -10, -10, 20, -10, -10, 20), false},
                {"beside the face in its plane", at(wall, 1.001, -10, 20, -10, 1.001, 20), false},
            };
            for (const Case& c : cases) {
                SCOPED_TRACE(std::string(c.label) + ", axis " + std::to_string(axis) + ", wall " +
                             std::to_string(wall));
                EXPECT_EQ(UNIT.intersectTriangle(c.corners[0], c.corners[1], c.corners[2]), c.overlaps);
                EXPECT_EQ(UNIT.intersectTriangle(c.corners[2], c.corners[0], c.corners[1]), c.overlaps);
            }
        }
    }
}

// Degenerate triangles are tested as the segments or points they are.
TEST(BBoxTest, DegenerateTriangleOverlap) {
    struct Case {
        const char* label;
        Vector A, B, C;
        bool overlaps;
    };
    // A repeated corner makes the cross product of the edges zero, leaving no plane normal to test
    // with. In the second row the bounding boxes do overlap, but x + y is 2.7 along the segment
    // and at most 2 in the box, so comparing extents along x, y and z is not enough to reject it.
    const Case cases[] = {
        {"a segment through the box", {-1, 0.5, 0.5}, {2, 0.6, 0.4}, {2, 0.6, 0.4}, true},
        {"a segment passing by an edge of the box", {0.5, 2.2, 0.5}, {2.2, 0.5, 0.5}, {0.5, 2.2, 0.5}, false},
        {"a segment across the box, no end inside", {0.5, -1, 2}, {0.5, 2, -1}, {0.5, -1, 2}, true},
        {"three points in a line", {-1, -1, -1}, {3, 3, 3}, {1, 1, 1.5}, true},
        {"a point on a face", {0.5, 0.5, 1}, {0.5, 0.5, 1}, {0.5, 0.5, 1}, true},
        {"a point outside", {0.5, 0.5, 1.01}, {0.5, 0.5, 1.01}, {0.5, 0.5, 1.01}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(UNIT.intersectTriangle(c.A, c.B, c.C), c.overlaps);
    }
}

}  // namespace
