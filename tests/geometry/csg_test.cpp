// Constructive solid geometry: the crossing lists, the merge, the union
// shortcut, nesting, nodes, the operand checks of the scene parser and the
// boxes prepared for a frame.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/csg.h"
#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"
#include "support/temp_dir.h"

namespace {

// Crossings fall short by this much per earlier crossing of the same list.
const double STEP = 1e-6;

void expectVectorNear(const Vector& actual, const Vector& expected, double tolerance = 1e-9) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Planes x = k + offset for the integers k from `first` to `last`: without
// bounds, every ray along x crosses without end.
class Layers : public Geometry {
  public:
    double first = -1e18, last = 1e18, offset = 0;

    double intersect(Ray ray, IntersectionInfo* info) override {
        if (ray.dir.x == 0) return MISS_DIST;
        double x = ray.start.x - offset;
        double k = ray.dir.x > 0 ? std::max(std::floor(x) + 1, first) : std::min(std::ceil(x) - 1, last);
        if (k < first || k > last) return MISS_DIST;
        double t = (k - x) / ray.dir.x;
        if (info) {
            info->dist = t;
            info->p = ray.start + ray.dir * t;
            info->norm = Vector(1, 0, 0);
            info->geometry = this;
            info->u = info->v = 0;
        }
        return t;
    }
    std::string getName() const override { return "Layers"; }
};

int countOccurrences(const std::string& text, const std::string& what) {
    int count = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) count++;
    return count;
}

const char LIMIT_WARNING[] = "warn: MAX_INTERSECTIONS limit is reached, CSG results may be inaccurate\n";

// Two unit spheres at x = -0.5 (left operand) and x = +0.5 (right operand).
class TwoSpheres : public testing::Test {
  protected:
    void SetUp() override {
        leftSphere.pos = Vector(-0.5, 0, 0);
        rightSphere.pos = Vector(0.5, 0, 0);
        for (CsgOp* op : std::vector<CsgOp*>{&csgUnion, &csgInter, &csgDiff}) {
            op->left = &leftSphere;
            op->right = &rightSphere;
        }
    }

    Sphere leftSphere, rightSphere;
    CsgUnion csgUnion;
    CsgInter csgInter;
    CsgDiff csgDiff;
};

// ---------------------------------------------------------------------------
// The crossing list

TEST_F(TwoSpheres, CrossingListCountsFromTheOriginalStartAndEndsWithAMiss) {
    IntersectionInfo list[Geometry::MAX_INTERSECTIONS];
    int n = leftSphere.getAllIntersections(Ray(Vector(-5, 0, 0), Vector(1, 0, 0)), list);
    ASSERT_EQ(n, 3);
    EXPECT_NEAR(list[0].dist, 3.5, 1e-12);
    EXPECT_NEAR(list[1].dist, 5.5 - STEP, 1e-12);
    expectVectorNear(list[1].p, Vector(0.5, 0, 0));  // the points are exact
    EXPECT_GE(list[2].dist, MISS_DIST);

    // From inside: one crossing, so an even count.
    n = leftSphere.getAllIntersections(Ray(Vector(-0.5, 0, 0), Vector(1, 0, 0)), list);
    EXPECT_EQ(n, 2);
    // A miss: only the end record.
    n = leftSphere.getAllIntersections(Ray(Vector(-5, 3, 0), Vector(1, 0, 0)), list);
    EXPECT_EQ(n, 1);
    EXPECT_GE(list[0].dist, MISS_DIST);
}

// A crossing list cut off at the limit is counted per geometry; the first
// since the count was reset is said at once, the number when asked (at the
// end of a frame).
TEST(CsgLimit, WarningOncePerGeometryAndCount) {
    Layers layers;
    IntersectionInfo list[Geometry::MAX_INTERSECTIONS];
    testing::internal::CaptureStderr();
    int n = layers.getAllIntersections(Ray(Vector(0.5, 0, 0), Vector(1, 0, 0)), list);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), LIMIT_WARNING);
    EXPECT_EQ(n, Geometry::MAX_INTERSECTIONS);
    EXPECT_LT(list[63].dist, MISS_DIST);  // no end record
    EXPECT_NEAR(list[63].p.x, 64, 1e-9);
    EXPECT_EQ(layers.intersectionLimitCount(), 1);

    // Left operand endless, right a sphere beyond its first 64 crossings: no
    // entry among them, so the 64th left crossing is the hit. Each intersect
    // call cuts the left list off once more, without a word.
    Sphere far;
    far.pos = Vector(100, 0, 0);
    CsgInter inter;
    inter.left = &layers;
    inter.right = &far;
    IntersectionInfo info;
    Ray ray(Vector(0.5, 0, 0), Vector(1, 0, 0));
    testing::internal::CaptureStderr();
    double d1 = inter.intersect(ray, &info);
    double d2 = inter.intersect(ray, nullptr);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(layers.intersectionLimitCount(), 3);
    EXPECT_EQ(inter.intersectionLimitCount(), 0);
    EXPECT_NEAR(d1, 63.5 - 63 * STEP, 1e-9);
    EXPECT_EQ(d2, d1);
    EXPECT_NEAR(info.p.x, 64, 1e-9);

    // The count, with the geometry's name when it has one.
    testing::internal::CaptureStderr();
    layers.reportIntersectionLimit();
    far.reportIntersectionLimit();  // never cut off: nothing
    strcpy(layers.name, "slabs");
    layers.reportIntersectionLimit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "warn: MAX_INTERSECTIONS limit is reached, CSG results may be inaccurate (3 times in this frame)\n"
              "warn: MAX_INTERSECTIONS limit is reached, CSG results may be inaccurate (3 times in this frame, by "
              "`slabs')\n");

    // Reset (a new frame): said again once.
    layers.resetIntersectionLimitCount();
    CsgDiff both;
    both.left = &layers;
    both.right = &layers;
    testing::internal::CaptureStderr();
    both.intersect(ray, nullptr);
    both.intersect(ray, nullptr);
    layers.reportIntersectionLimit();
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              std::string(LIMIT_WARNING) +
                  "warn: MAX_INTERSECTIONS limit is reached, CSG results may be inaccurate (4 times in this frame, "
                  "by `slabs')\n");

    // An ordinary collection counts nothing.
    testing::internal::CaptureStderr();
    far.getAllIntersections(ray, list);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(far.intersectionLimitCount(), 0);
}

// Threads count together: every cut-off list once, one warning in all.
TEST(CsgLimit, ThreadsCountWithoutLosingAny) {
    Layers layers;
    const Ray ray(Vector(0.5, 0, 0), Vector(1, 0, 0));
    testing::internal::CaptureStderr();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&] {
            IntersectionInfo list[Geometry::MAX_INTERSECTIONS];
            for (int i = 0; i < 500; i++) layers.getAllIntersections(ray, list);
        });
    for (std::thread& th : threads) th.join();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), LIMIT_WARNING);
    EXPECT_EQ(layers.intersectionLimitCount(), 2000);
}

// ---------------------------------------------------------------------------
// The merge and the union

struct CsgCase {
    const char* label;
    const char* op;  // "union", "inter" or "diff"
    Vector start, dir;
    double dist;     // MISS_DIST for a miss
    Vector p, norm;
    const char* from;  // "left" or "right": whose surface was hit
};

TEST_F(TwoSpheres, RaysFromBothSidesAndFromInside) {
    const Vector px(1, 0, 0), nx(-1, 0, 0);
    const CsgCase cases[] = {
        {"inter from -x", "inter", Vector(-5, 0, 0), px, 4.5, Vector(-0.5, 0, 0), nx, "right"},
        {"inter from +x", "inter", Vector(5, 0, 0), nx, 4.5, Vector(0.5, 0, 0), px, "left"},
        {"diff from -x", "diff", Vector(-5, 0, 0), px, 3.5, Vector(-1.5, 0, 0), nx, "left"},
        // Enters the difference where it leaves the right sphere, with that
        // sphere's outward normal; two earlier crossings of the right list.
        {"diff from +x", "diff", Vector(5, 0, 0), nx, 5.5 - STEP, Vector(-0.5, 0, 0), nx, "right"},
        {"union from -x", "union", Vector(-5, 0, 0), px, 3.5, Vector(-1.5, 0, 0), nx, "left"},
        {"union from +x", "union", Vector(5, 0, 0), nx, 3.5, Vector(1.5, 0, 0), px, "right"},
        {"inter, miss both", "inter", Vector(-5, 3, 0), px, MISS_DIST, {}, {}, ""},
        {"diff, miss both", "diff", Vector(-5, 3, 0), px, MISS_DIST, {}, {}, ""},
        {"union, miss both", "union", Vector(-5, 3, 0), px, MISS_DIST, {}, {}, ""},
        // x = 1.2 lies in the right sphere only.
        {"inter, right only", "inter", Vector(1.2, -5, 0), Vector(0, 1, 0), MISS_DIST, {}, {}, ""},
        {"diff, right only", "diff", Vector(1.2, -5, 0), Vector(0, 1, 0), MISS_DIST, {}, {}, ""},
        {"union, right only", "union", Vector(1.2, -5, 0), Vector(0, 1, 0), 5 - std::sqrt(1 - 0.7 * 0.7),
         Vector(1.2, -std::sqrt(1 - 0.7 * 0.7), 0), Vector(0.7, -std::sqrt(1 - 0.7 * 0.7), 0), "right"},
        // Starting inside the combined solid: the surface through which the
        // ray leaves is not reported, and nothing is entered again.
        {"inter from inside", "inter", Vector(0, 0, 0), px, MISS_DIST, {}, {}, ""},
        {"diff from inside", "diff", Vector(-1, 0, 0), nx, MISS_DIST, {}, {}, ""},
        // The union reports the nearest surface even inside the other operand.
        {"union from inside", "union", Vector(0, 0, 0), px, 0.5, Vector(0.5, 0, 0), px, "left"},
    };
    for (const CsgCase& c : cases) {
        SCOPED_TRACE(c.label);
        CsgOp* op = strcmp(c.op, "union") == 0 ? static_cast<CsgOp*>(&csgUnion)
                    : strcmp(c.op, "inter") == 0 ? static_cast<CsgOp*>(&csgInter)
                                                 : static_cast<CsgOp*>(&csgDiff);
        Ray ray(c.start, c.dir);
        IntersectionInfo info;
        info.u = 12345;
        double withRecord = op->intersect(ray, &info);
        double withoutRecord = op->intersect(ray, nullptr);
        EXPECT_EQ(withRecord, withoutRecord);
        if (c.dist == MISS_DIST) {
            EXPECT_EQ(withRecord, MISS_DIST);  // exactly, as nodes compare
            EXPECT_EQ(info.u, 12345);          // record untouched
            continue;
        }
        EXPECT_NEAR(withRecord, c.dist, 1e-12);
        EXPECT_EQ(info.dist, withRecord);
        expectVectorNear(info.p, c.p);
        expectVectorNear(info.norm, c.norm);
        EXPECT_EQ(info.geometry, strcmp(c.from, "left") == 0 ? static_cast<Geometry*>(&leftSphere)
                                                             : static_cast<Geometry*>(&rightSphere));
    }
}

// A hollow ball: the ray starts in the shell, leaves it into the hole, and
// the reported hit is where it enters the shell again.
TEST(CsgMerge, StartInsideReportsTheNextEntry) {
    Sphere outer, hole;
    outer.R = 3;
    CsgDiff shell;
    shell.left = &outer;
    shell.right = &hole;
    IntersectionInfo info;
    double d = shell.intersect(Ray(Vector(-2, 0, 0), Vector(1, 0, 0)), &info);
    EXPECT_NEAR(d, 3 - STEP, 1e-12);
    expectVectorNear(info.p, Vector(1, 0, 0));
    expectVectorNear(info.norm, Vector(1, 0, 0));  // the hole's outward normal
    EXPECT_EQ(info.geometry, &hole);
}

// Two coincident spheres: at equal distances the right crossing comes first.
// Taken left first, the difference would be entered at the near surface.
TEST(CsgMerge, EqualDistancesTakeTheRightOperandFirst) {
    Sphere a, b;
    CsgDiff diff;
    diff.left = &a;
    diff.right = &b;
    IntersectionInfo info;
    double d = diff.intersect(Ray(Vector(-5, 0, 0), Vector(1, 0, 0)), &info);
    EXPECT_NEAR(d, 6 - STEP, 1e-12);
    EXPECT_EQ(info.geometry, &b);

    CsgInter inter;
    inter.left = &a;
    inter.right = &b;
    d = inter.intersect(Ray(Vector(-5, 0, 0), Vector(1, 0, 0)), &info);
    EXPECT_NEAR(d, 4, 1e-12);
    EXPECT_EQ(info.geometry, &a);  // the second toggle enters the solid

    CsgUnion uni;
    uni.left = &a;
    uni.right = &b;
    d = uni.intersect(Ray(Vector(-5, 0, 0), Vector(1, 0, 0)), &info);
    EXPECT_NEAR(d, 4, 1e-12);
    EXPECT_EQ(info.geometry, &b);
}

// The same tie inside a nested element: the crossing list the difference of
// two coincident spheres hands to an enclosing intersection follows the same
// rule, so that a large sphere around it changes nothing. Taken left first,
// the nested list would open at the near surface.
TEST(CsgMerge, EqualDistancesInsideANestedElement) {
    Sphere a, b, big;
    big.R = 10;
    CsgDiff diff;
    diff.left = &a;
    diff.right = &b;
    CsgInter diffThenBig, bigThenDiff;
    diffThenBig.left = &diff;
    diffThenBig.right = &big;
    bigThenDiff.left = &big;
    bigThenDiff.right = &diff;
    struct Case {
        const char* label;
        CsgOp* op;
        Vector start;  // the ray runs along +x
    };
    const Case cases[] = {
        {"the difference alone", &diff, Vector(-5, 0, 0)},
        {"left operand of an intersection, start inside the large sphere", &diffThenBig, Vector(-5, 0, 0)},
        {"right operand of an intersection, start inside the large sphere", &bigThenDiff, Vector(-5, 0, 0)},
        {"left operand of an intersection, start outside the large sphere", &diffThenBig, Vector(-20, 0, 0)},
        {"right operand of an intersection, start outside the large sphere", &bigThenDiff, Vector(-20, 0, 0)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Ray ray(c.start, Vector(1, 0, 0));
        IntersectionInfo info;
        double d = c.op->intersect(ray, &info);
        // Entered where the ray leaves the right sphere, at its far side,
        // with that sphere's record; the near surface (x = -1) is no entry.
        EXPECT_NEAR(d, -c.start.x + 1, 1e-5);
        EXPECT_EQ(info.dist, d);
        expectVectorNear(info.p, Vector(1, 0, 0));
        expectVectorNear(info.norm, Vector(1, 0, 0));
        EXPECT_EQ(info.geometry, &b);
        EXPECT_EQ(c.op->intersect(ray, nullptr), d);
    }
}

// A die face: a cube minus a union of two pip spheres, itself cut by a slab.
TEST(CsgMerge, NestedElements) {
    Cube cube;
    cube.side = 2;
    Sphere pipA, pipB;
    pipA.pos = Vector(-1, 0, 0);
    pipA.R = 0.5;
    pipB.pos = Vector(1, 0, 0);
    pipB.R = 0.5;
    CsgUnion pips;
    pips.left = &pipA;
    pips.right = &pipB;
    CsgDiff die;
    die.left = &cube;
    die.right = &pips;

    IntersectionInfo info;
    // Through a pip: the solid starts where the ray leaves the pip.
    double d = die.intersect(Ray(Vector(-5, 0, 0), Vector(1, 0, 0)), &info);
    EXPECT_NEAR(d, 4.5 - STEP, 1e-12);
    expectVectorNear(info.p, Vector(-0.5, 0, 0));
    expectVectorNear(info.norm, Vector(1, 0, 0));
    EXPECT_EQ(info.geometry, &pipA);
    // Beside the pips: the cube face.
    d = die.intersect(Ray(Vector(-5, 0.8, 0), Vector(1, 0, 0)), &info);
    EXPECT_NEAR(d, 4, 1e-12);
    EXPECT_EQ(info.geometry, &cube);

    // The nested element as the left operand of an intersection with a slab
    // x >= 0.2: entry at the slab face, inside the die.
    Cube slab;
    slab.pos = Vector(5.2, 0, 0);
    slab.side = 10;
    CsgInter cut;
    cut.left = &die;
    cut.right = &slab;
    d = cut.intersect(Ray(Vector(-5, 0, 0), Vector(1, 0, 0)), &info);
    EXPECT_NEAR(d, 5.2, 1e-5);
    expectVectorNear(info.p, Vector(0.2, 0, 0), 1e-9);
    EXPECT_EQ(info.geometry, &slab);
    // Starting in the right pip's hole of the nested die: outside the cut.
    d = cut.intersect(Ray(Vector(0.8, 0, 0), Vector(1, 0, 0)), &info);
    EXPECT_EQ(d, MISS_DIST);

    // The die as the right operand, the ray starting inside its solid part:
    // the slab minus the die is entered where the ray leaves the die. This
    // needs the die's exits in its crossing list, not only its entries.
    Cube wide;
    wide.side = 6;
    CsgDiff hollow;
    hollow.left = &wide;
    hollow.right = &die;
    d = hollow.intersect(Ray(Vector(0, 0.8, 0), Vector(1, 0, 0)), &info);
    EXPECT_NEAR(d, 1, 1e-12);
    expectVectorNear(info.p, Vector(1, 0.8, 0));
    expectVectorNear(info.norm, Vector(1, 0, 0));
    EXPECT_EQ(info.geometry, &cube);
}

// The crossing list of a CSG element holds the boundary of the combined
// solid: entries and exits, without the surfaces inside it.
TEST_F(TwoSpheres, CsgCrossingListsFollowTheCombinedBoundary) {
    struct ListCase {
        const char* label;
        CsgOp* op;
        Vector start, dir;
        std::vector<double> xs;  // x of each crossing, then the end record
    };
    const ListCase cases[] = {
        {"union from -x", &csgUnion, Vector(-5, 0, 0), Vector(1, 0, 0), {-1.5, 1.5}},
        {"inter from -x", &csgInter, Vector(-5, 0, 0), Vector(1, 0, 0), {-0.5, 0.5}},
        {"diff from -x", &csgDiff, Vector(-5, 0, 0), Vector(1, 0, 0), {-1.5, -0.5}},
        {"diff from +x", &csgDiff, Vector(5, 0, 0), Vector(-1, 0, 0), {-0.5, -1.5}},
        {"inter from inside", &csgInter, Vector(0, 0, 0), Vector(1, 0, 0), {0.5}},
        {"union, miss", &csgUnion, Vector(-5, 3, 0), Vector(1, 0, 0), {}},
    };
    for (const ListCase& c : cases) {
        SCOPED_TRACE(c.label);
        IntersectionInfo list[Geometry::MAX_INTERSECTIONS];
        int n = c.op->getAllIntersections(Ray(c.start, c.dir), list);
        ASSERT_EQ(n, static_cast<int>(c.xs.size()) + 1);
        for (size_t i = 0; i < c.xs.size(); i++) {
            EXPECT_NEAR(list[i].p.x, c.xs[i], 1e-9);
            EXPECT_NEAR(list[i].dist, std::fabs(c.xs[i] - c.start.x), 1e-5);
        }
        EXPECT_GE(list[n - 1].dist, MISS_DIST);
    }
}

// A CSG element's own list is cut off at the limit too, and counted as its
// own.
TEST(CsgLimit, CombinedListIsCutOffOnce) {
    // Two stacks of 40 slabs side by side: 40 crossings each, 80 boundary
    // crossings of their union.
    Layers near, beyond;
    near.first = 1;
    near.last = 40;
    beyond.first = 41;
    beyond.last = 80;
    beyond.offset = 0.5;
    CsgUnion both;
    both.left = &near;
    both.right = &beyond;
    IntersectionInfo list[Geometry::MAX_INTERSECTIONS];
    Ray ray(Vector(0.25, 0, 0), Vector(1, 0, 0));
    testing::internal::CaptureStderr();
    EXPECT_EQ(near.getAllIntersections(ray, list), 41);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    int n = both.getAllIntersections(ray, list);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), LIMIT_WARNING);
    EXPECT_EQ(both.intersectionLimitCount(), 1);
    EXPECT_EQ(near.intersectionLimitCount(), 0);
    EXPECT_EQ(n, Geometry::MAX_INTERSECTIONS);
    EXPECT_NEAR(list[39].p.x, 40, 1e-9);
    EXPECT_NEAR(list[40].p.x, 41.5, 1e-9);
    EXPECT_NEAR(list[63].p.x, 64.5, 1e-9);

    // An endless left operand: its list and the combined one are both cut
    // off, one warning each, the first time.
    Layers endless;
    Sphere far;
    far.pos = Vector(1000, 0, 0);
    CsgDiff diff;
    diff.left = &endless;
    diff.right = &far;
    testing::internal::CaptureStderr();
    n = diff.getAllIntersections(ray, list);
    diff.getAllIntersections(ray, list);
    EXPECT_EQ(countOccurrences(testing::internal::GetCapturedStderr(), LIMIT_WARNING), 2);
    EXPECT_EQ(n, Geometry::MAX_INTERSECTIONS);
    EXPECT_EQ(endless.intersectionLimitCount(), 2);
    EXPECT_EQ(diff.intersectionLimitCount(), 2);
}

TEST(CsgNode, TransformedLikeAnyGeometry) {
    Sphere l, r;
    l.pos = Vector(-0.5, 0, 0);
    r.pos = Vector(0.5, 0, 0);
    CsgDiff diff;
    diff.left = &l;
    diff.right = &r;
    Node node;
    node.geometry = &diff;
    node.T.scale(2, 2, 2);
    node.T.translate(Vector(0, 1, 0));
    node.beginFrame();

    IntersectionInfo info;
    // Object ray from (-5, 0, 0): hit at object x = -1.5, world x = -3.
    double d = node.intersect(Ray(Vector(-10, 1, 0), Vector(1, 0, 0)), &info);
    EXPECT_NEAR(d, 7, 1e-12);
    expectVectorNear(info.p, Vector(-3, 1, 0));
    expectVectorNear(info.norm, Vector(-1, 0, 0));
    // From the other side: the hole's far surface at object x = -0.5.
    d = node.intersect(Ray(Vector(10, 1, 0), Vector(-1, 0, 0)), &info);
    EXPECT_NEAR(d, 11, 1e-5);
    expectVectorNear(info.p, Vector(-1, 1, 0), 1e-5);
    expectVectorNear(info.norm, Vector(-1, 0, 0));
    // Missing the object: a node miss.
    EXPECT_EQ(node.intersect(Ray(Vector(-10, 8, 0), Vector(1, 0, 0)), &info), MISS_DIST);

    // The diagnostic click names the CSG element with its operands.
    testing::internal::CaptureStderr();
    node.reportHit(node.intersect(Ray(Vector(-10, 1, 0), Vector(1, 0, 0)), nullptr), nullptr);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(err, "intersected at dist 7.000000 with CsgOp with left:<Sphere at (-0.50, 0.00, 0.00) R = 1.00> "
                   "right:<Sphere at (0.50, 0.00, 0.00) R = 1.00>\n");
}

TEST_F(TwoSpheres, GetNameNamesBothOperands) {
    EXPECT_EQ(csgDiff.getName(), "CsgOp with left:<Sphere at (-0.50, 0.00, 0.00) R = 1.00> right:<Sphere at (0.50, "
                                 "0.00, 0.00) R = 1.00>");
    CsgUnion outer;
    outer.left = &csgInter;
    outer.right = &leftSphere;
    EXPECT_EQ(outer.getName(), "CsgOp with left:<" + csgInter.getName() + "> right:<" + leftSphere.getName() + ">");
}

// Crossing lists live on the stack of each call: threads sharing the
// elements get the same answers as one thread alone.
TEST_F(TwoSpheres, ConcurrentCallsAgreeWithSerialOnes) {
    std::vector<Ray> rays;
    for (int i = 0; i < 400; i++) {
        double a = i * 0.0157;
        rays.push_back(Ray(Vector(-5 * std::cos(a), 0.01 * i - 2, 5 * std::sin(a)),
                           normalized(Vector(std::cos(a), 0.3 - 0.001 * i, -std::sin(a)))));
    }
    std::vector<double> expected;
    for (const Ray& ray : rays) expected.push_back(csgDiff.intersect(ray, nullptr) + csgInter.intersect(ray, nullptr));
    std::vector<int> mismatches(4, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; t++)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; round++)
                for (size_t i = 0; i < rays.size(); i++) {
                    IntersectionInfo a, b;
                    double sum = csgDiff.intersect(rays[i], &a) + csgInter.intersect(rays[i], &b);
                    if (sum != expected[i]) mismatches[t]++;
                }
        });
    for (std::thread& th : threads) th.join();
    for (int t = 0; t < 4; t++) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
}

// ---------------------------------------------------------------------------
// The scene parser

// A scene file in a directory of its own.
class TempSceneFile {
  public:
    // Parses `text`; returns the result, standard error in `err`.
    bool parse(const std::string& text, Scene& sc, std::string& err) const {
        dir.write("scene.quorin", text);
        testing::internal::CaptureStderr();
        bool ok = loadScene(sc, path.c_str());
        err = testing::internal::GetCapturedStderr();
        return ok;
    }
    TempDir dir;
    std::string path = dir.file("scene.quorin");
};

const std::string OPERANDS = "Sphere a {\n}\nSphere b {\n pos (1, 0, 0)\n}\n";  // lines 1-5
const std::string CAMERA = "Camera {\n}\n";

TEST(CsgParse, OperandsAreCheckedWhenTheDefinitionCloses) {
    struct ParseCase {
        const char* label;
        std::string text;
        bool ok;
        std::string err;  // '@' stands for the scene file's path
    };
    const ParseCase cases[] = {
        {"both operands", OPERANDS + "CsgDiff d {\n left a\n right b\n}\n" + CAMERA, true, ""},
        {"no operands", OPERANDS + "CsgUnion u {\n}\n" + CAMERA, false,
         "@:6: Error: CSG element `u' has no left operand\n"},
        {"no right operand", OPERANDS + "CsgInter i {\n left a\n}\n" + CAMERA, false,
         "@:6: Error: CSG element `i' has no right operand\n"},
        {"no left operand", OPERANDS + "\n\nCsgDiff d {\n right b\n}\n" + CAMERA, false,
         "@:8: Error: CSG element `d' has no left operand\n"},
        {"itself as an operand", OPERANDS + "CsgUnion u {\n left a\n right u\n}\n" + CAMERA, false,
         "@:6: Error: CSG element `u' reaches itself through its operands\n"},
        {"itself on both sides", OPERANDS + "CsgDiff d {\n left d\n right d\n}\n" + CAMERA, false,
         "@:6: Error: CSG element `d' reaches itself through its operands\n"},
        {"unknown operand", OPERANDS + "CsgDiff d {\n left a\n right nothing\n}\n" + CAMERA, false,
         "@:8: Error: No such geometry: nothing\n"},
        {"nested", OPERANDS + "CsgUnion u {\n left a\n right b\n}\nCsgDiff d {\n left u\n right a\n}\n" + CAMERA,
         true, ""},
    };
    for (const ParseCase& c : cases) {
        SCOPED_TRACE(c.label);
        TempSceneFile file;
        Scene sc;
        std::string err;
        EXPECT_EQ(file.parse(c.text, sc, err), c.ok);
        std::string expected;
        for (char ch : c.err) expected += ch == '@' ? file.path : std::string(1, ch);
        EXPECT_EQ(err, expected);
    }
}

// A chain of unions, each the left operand of the next: `levels` CSG
// elements deep.
std::string unionChain(int levels, bool shareOperands) {
    std::string text = OPERANDS + "CsgUnion c1 {\n left a\n right b\n}\n";
    for (int i = 2; i <= levels; i++) {
        std::string prev = "c" + std::to_string(i - 1);
        text += "CsgUnion c" + std::to_string(i) + " {\n left " + prev + "\n right " + (shareOperands ? prev : "a") +
                "\n}\n";
    }
    return text + CAMERA;
}

TEST(CsgParse, NestingIsBounded) {
    TempSceneFile file;
    {
        Scene sc;
        std::string err;
        EXPECT_TRUE(file.parse(unionChain(CsgOp::MAX_NESTING, false), sc, err)) << err;
        // A ray through the deepest element reaches the spheres.
        EXPECT_NEAR(sc.geometries.back()->intersect(Ray(Vector(-5, 0, 0), Vector(1, 0, 0)), nullptr), 4, 1e-12);
    }
    {
        Scene sc;
        std::string err;
        EXPECT_FALSE(file.parse(unionChain(CsgOp::MAX_NESTING + 1, false), sc, err));
        int line = 6 + 4 * CsgOp::MAX_NESTING;
        EXPECT_EQ(err, file.path + ":" + std::to_string(line) + ": Error: CSG element `c65' nests CSG elements more "
                                                                  "than 64 deep\n");
    }
    {
        // An element reached first on a short path and again on a longer
        // one: `top' nests 65 deep through `y', though `c63' was walked
        // first from `top' directly.
        Scene sc;
        std::string err;
        std::string text = unionChain(63, false);
        text.insert(text.size() - CAMERA.size(),
                    "CsgUnion y {\n left c63\n right a\n}\nCsgUnion top {\n left c63\n right y\n}\n");
        EXPECT_FALSE(file.parse(text, sc, err));
        EXPECT_EQ(err, file.path + ":" + std::to_string(6 + 4 * 64) +
                           ": Error: CSG element `top' nests CSG elements more than 64 deep\n");
    }
}

// Operand evaluations per ray: every use of a geometry that is no CSG
// element, along every path to it.
TEST(CsgParse, CostOfSharedOperandsIsBounded) {
    TempSceneFile file;
    {
        // Every element uses the previous one twice: c12 costs 2^12 = 4096,
        // the limit; c13 is refused at its definition (line 6 + 4 * 12).
        Scene sc;
        std::string err;
        EXPECT_FALSE(file.parse(unionChain(60, true), sc, err));
        EXPECT_EQ(err, file.path + ":54: Error: CSG element `c13' is too costly (more than 4096 operand "
                                   "evaluations per ray)\n");
    }
    {
        // Exactly at the limit, and one evaluation beyond it.
        Scene sc;
        std::string err;
        std::string text = unionChain(12, true);
        ASSERT_TRUE(file.parse(text, sc, err)) << err;
        EXPECT_EQ(static_cast<CsgOp*>(sc.geometries.back())->operandEvaluations(), 4096);
        text.insert(text.size() - CAMERA.size(), "CsgInter over {\n left c12\n right a\n}\n");
        Scene beyond;
        EXPECT_FALSE(file.parse(text, beyond, err));
        EXPECT_EQ(err, file.path + ":54: Error: CSG element `over' is too costly (more than 4096 operand "
                                   "evaluations per ray)\n");
    }

    // The figures of elements built in code: a chain, sharing, and the cap
    // just above the limit.
    Sphere s;
    CsgUnion pair, chain, twice, left;
    pair.left = pair.right = &s;
    chain.left = &pair;
    chain.right = &s;
    twice.left = twice.right = &chain;
    left.left = &s;
    EXPECT_EQ(pair.operandEvaluations(), 2);
    EXPECT_EQ(chain.operandEvaluations(), 3);
    EXPECT_EQ(twice.operandEvaluations(), 6);
    EXPECT_EQ(left.operandEvaluations(), 1);  // only what is there
    std::vector<CsgUnion> levels(40);
    levels[0].left = levels[0].right = &s;
    for (size_t i = 1; i < levels.size(); i++) levels[i].left = levels[i].right = &levels[i - 1];
    EXPECT_EQ(levels[11].operandEvaluations(), 4096);
    EXPECT_EQ(levels[39].operandEvaluations(), CsgOp::MAX_OPERAND_EVALUATIONS + 1);
    EXPECT_EQ(levels[39].checkOperands(), "is too costly (more than 4096 operand evaluations per ray)");
}

// A sphere that counts how often its box is asked for.
class CountedSphere : public Sphere {
  public:
    mutable int boundsCalls = 0;
    bool getBounds(BBox& box) const override {
        boundsCalls++;
        return Sphere::getBounds(box);
    }
};

// The box of a CSG element is computed once per frame from its operands'
// boxes, however often the element is shared; the scene prepares operands
// first.
TEST(CsgBounds, ComputedOncePerElementAndFrame) {
    CountedSphere s;
    s.pos = Vector(1, 2, 3);
    // 24 levels, each using the one below twice: 2^24 paths to the sphere.
    std::vector<CsgUnion> levels(24);
    levels[0].left = levels[0].right = &s;
    for (size_t i = 1; i < levels.size(); i++) levels[i].left = levels[i].right = &levels[i - 1];
    for (CsgUnion& level : levels) level.beginFrame();
    EXPECT_EQ(s.boundsCalls, 2);
    Node node;
    node.geometry = &levels.back();
    node.beginFrame();
    EXPECT_EQ(s.boundsCalls, 2);
    BBox box;
    ASSERT_TRUE(node.getWorldBounds(box));
    // The sphere's box, grown by the crossing slack once per level.
    const double slack = 24 * 2 * Geometry::MAX_INTERSECTIONS * Geometry::CROSSING_STEP;
    EXPECT_NEAR(box.vmin.x, 0 - slack, 1e-5);
    EXPECT_NEAR(box.vmax.z, 4 + slack, 1e-5);

    // Unprepared elements (built in code, never prepared) compute the box
    // from their operands on every call.
    CsgDiff fresh;
    fresh.left = &s;
    fresh.right = &levels[0];
    s.boundsCalls = 0;
    BBox direct;
    ASSERT_TRUE(fresh.getBounds(direct));
    EXPECT_EQ(s.boundsCalls, 1);  // the prepared level 0 answers for itself
    EXPECT_NEAR(direct.vmin.y, 1 - 2 * 2 * Geometry::MAX_INTERSECTIONS * Geometry::CROSSING_STEP, 1e-9);

    // A scene's frame prepares its geometries in the order of definition.
    Scene sc;
    std::string err;
    TempSceneFile file;
    ASSERT_TRUE(file.parse(unionChain(12, true) + "Flat f {\n}\nNode {\n geometry c12\n shader f\n}\n", sc, err))
        << err;
    TraceableScene frame(sc);
    frame.prepare(16, 12);
    ASSERT_TRUE(sc.nodes[0]->getWorldBounds(box));
    EXPECT_NEAR(box.vmin.x, -1 - 12 * 2 * Geometry::MAX_INTERSECTIONS * Geometry::CROSSING_STEP, 1e-5);
    EXPECT_NEAR(box.vmax.x, 2 + 12 * 2 * Geometry::MAX_INTERSECTIONS * Geometry::CROSSING_STEP, 1e-5);
}

// Cycles cannot be written in a scene file beyond a self reference (operands
// are defined earlier), but elements built in code are checked the same way.
TEST(CsgParse, CyclesThroughOtherElementsAreFound) {
    Sphere s;
    CsgUnion a;
    CsgInter b;
    CsgDiff c;
    a.left = &s;
    a.right = &b;
    b.left = &c;
    b.right = &s;
    c.left = &s;
    c.right = &a;
    EXPECT_EQ(a.checkOperands(), "reaches itself through its operands");
    EXPECT_EQ(b.checkOperands(), "reaches itself through its operands");
    c.right = &s;
    EXPECT_EQ(a.checkOperands(), "");
    // A loop below the element that does not pass through it ends at the
    // nesting bound instead of recursing for ever.
    CsgUnion top;
    top.left = &b;
    top.right = &s;
    c.right = &b;
    EXPECT_EQ(top.checkOperands(), "nests CSG elements more than 64 deep");
    // Missing operands cannot be intersected.
    CsgDiff empty;
    EXPECT_EQ(empty.intersect(Ray(Vector(-5, 0, 0), Vector(1, 0, 0)), nullptr), MISS_DIST);
    CsgUnion half;
    half.left = &s;
    EXPECT_EQ(half.intersect(Ray(Vector(-5, 0, 0), Vector(1, 0, 0)), nullptr), MISS_DIST);
    EXPECT_EQ(half.getName(), "CsgOp with left:<" + s.getName() + "> right:<none>");
}

}  // namespace

namespace {

// The example scene parses without a message, and its pieces are solid
// where they should be: the die's pips are holes, the lens is thickest in
// its middle.
TEST(CsgExampleScene, DieAndLens) {
    Scene sc;
    std::string path = std::string(QUORIN_SOURCE_DIR) + "/data/csg.quorin";
    testing::internal::CaptureStderr();
    bool ok = loadScene(sc, path.c_str());
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok) << err;
    EXPECT_EQ(err, "");
    Geometry* die = nullptr;
    Geometry* lens = nullptr;
    for (Geometry* g : sc.geometries) {
        if (std::string(g->name) == "die") die = g;
        if (std::string(g->name) == "lens") lens = g;
    }
    ASSERT_NE(die, nullptr);
    ASSERT_NE(lens, nullptr);
    // Straight at the single pip of the -z face: the hit lies inside the
    // cube, at the bottom of the drilled hole.
    IntersectionInfo info;
    double d = die->intersect(Ray(Vector(0, 0, -5), Vector(0, 0, 1)), &info);
    EXPECT_NEAR(d, 5 - 1 + 0.17, 1e-5);
    // Beside it, the face itself.
    EXPECT_NEAR(die->intersect(Ray(Vector(0.3, 0.3, -5), Vector(0, 0, 1)), nullptr), 4, 1e-9);
    // Through the lens along its axis: 0.8 thick in the middle.
    IntersectionInfo front, back;
    ASSERT_LT(lens->intersect(Ray(Vector(0, 0, -5), Vector(0, 0, 1)), &front), MISS_DIST);
    ASSERT_LT(lens->intersect(Ray(Vector(0, 0, 5), Vector(0, 0, -1)), &back), MISS_DIST);
    EXPECT_NEAR(back.p.z - front.p.z, 0.8, 1e-9);
}

}  // namespace
