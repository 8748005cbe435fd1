// Analytic primitives and nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/primitives.h"
#include "scene/scene.h"
#include "scene/scene_parser.h"
#include "shading/shaders.h"

namespace {

// NaN compares unequal even to itself, so this marker has to be tested with std::isnan and not
// with ==.
const double NO_CHECK = std::numeric_limits<double>::quiet_NaN();
const double HALF_PI = 1.5707963267948966;

// Fills a record with a byte pattern no geometry would write, so that any
// write on a miss shows up. The one field a caller sets for the geometry
// keeps a valid value.
IntersectionInfo sentinelRecord() {
    IntersectionInfo info;
    // The cast to void* tells the compiler that overwriting a class object byte by byte is
    // intended.
    memset(static_cast<void*>(&info), 0xA5, sizeof(info));
    info.wantSurfaceCoordinates = true;
    return info;
}

bool sameBytes(const IntersectionInfo& a, const IntersectionInfo& b) {
    // Comparing raw bytes catches a write to any field, including those that HitCase does not
    // list.
    return memcmp(static_cast<const void*>(&a), static_cast<const void*>(&b), sizeof(a)) == 0;
}

void expectVectorNear(const Vector& actual, const Vector& expected, double tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// One ray against one geometry. The distance is the ray parameter, counted in multiples of dir, so
// it equals a length only when dir has length 1. For a miss p, norm, u and v are ignored, which is
// why the tables leave them empty or zero. The geometry is borrowed and must outlive the case.
struct HitCase {
    const char* label;
    Geometry* geometry;
    Vector start, dir;
    double dist;  // MISS_DIST for a miss
    Vector p, norm;
    double u, v;  // NO_CHECK where the case is not about texture coordinates
};

// Runs one case without a record and with a sentinel-filled one.
void checkHitCase(const HitCase& c, double tolerance = 1e-9) {
    SCOPED_TRACE(c.label);
    Ray ray(c.start, c.dir);
    IntersectionInfo info = sentinelRecord();
    // The copy is taken before either call, as the miss branch compares the record with it
    // afterwards.
    const IntersectionInfo untouched = info;
    double withoutRecord = c.geometry->intersect(ray, nullptr);
    double withRecord = c.geometry->intersect(ray, &info);
    if (c.dist == MISS_DIST) {
        EXPECT_EQ(withoutRecord, MISS_DIST);
        EXPECT_EQ(withRecord, MISS_DIST);
        EXPECT_TRUE(sameBytes(info, untouched)) << "record written on a miss";
        return;
    }
    EXPECT_NEAR(withoutRecord, c.dist, tolerance);
    // Asking for a record must not change the distance, so this check is exact while the one
    // against the hand-written value has a tolerance.
    EXPECT_EQ(withRecord, withoutRecord);
    EXPECT_EQ(info.dist, withRecord);
    EXPECT_EQ(info.geometry, c.geometry);
    expectVectorNear(info.p, c.p, tolerance);
    expectVectorNear(info.norm, c.norm, tolerance);
    if (!std::isnan(c.u)) {
        EXPECT_NEAR(info.u, c.u, tolerance);
    }
    if (!std::isnan(c.v)) {
        EXPECT_NEAR(info.v, c.v, tolerance);
    }
}

TEST(PrimitiveTest, Plane) {
    Plane plane;  // y = 0, unlimited
    Plane bounded;
    // The size is the reach from the centre, not the full width: 10 covers x and z from -10 to 10,
    // so a hit at x = 10 counts and one at 10.5 does not.
    bounded.size = 10;
    Plane raised;
    raised.y = 2;
    raised.size = 1;
    // In the slanted case the start is at height 4 and the direction falls by 2, so the parameter
    // is 4 / 2 = 2 and the point is (2 * 2, 0, 2 * 1) = (4, 0, 2). The coordinates are x / 256 and
    // z / 256. The almost parallel ray would meet the plane at parameter 1e8, yet it has to count
    // as a miss.
    const HitCase cases[] = {
        {"from above", &plane, Vector(3, 5, -4), Vector(0, -1, 0), 5, Vector(3, 0, -4), Vector(0, 1, 0), 3 / 256.0,
         -4 / 256.0},
        {"from below the normal still faces +y", &plane, Vector(0, -3, 0), Vector(0, 2, 0), 1.5, Vector(0, 0, 0),
         Vector(0, 1, 0), 0, 0},
        {"slanted, non-unit direction", &plane, Vector(0, 4, 0), Vector(2, -2, 1), 2, Vector(4, 0, 2),
         Vector(0, 1, 0), 4 / 256.0, 2 / 256.0},
        {"almost parallel misses", &plane, Vector(0, 1, 0), Vector(1, -1e-8, 0), MISS_DIST, {}, {}, 0, 0},
        {"above pointing up misses", &plane, Vector(0, 1, 0), Vector(0, 1, 0), MISS_DIST, {}, {}, 0, 0},
        {"below pointing down misses", &plane, Vector(0, -1, 0), Vector(0.2, -1, 0), MISS_DIST, {}, {}, 0, 0},
        {"start on the plane hits at 0", &plane, Vector(2, 0, 3), Vector(0, 1, 0), 0, Vector(2, 0, 3),
         Vector(0, 1, 0), 2 / 256.0, 3 / 256.0},
        {"size 10: x = 10 is inside", &bounded, Vector(10, 5, 0), Vector(0, -1, 0), 5, Vector(10, 0, 0),
         Vector(0, 1, 0), NO_CHECK, NO_CHECK},
        {"size 10: x = 10.5 is outside", &bounded, Vector(10.5, 5, 0), Vector(0, -1, 0), MISS_DIST, {}, {}, 0, 0},
        {"size 10: z = -10.5 is outside", &bounded, Vector(0, 5, -10.5), Vector(0, -1, 0), MISS_DIST, {}, {}, 0, 0},
        {"size 0 cuts nothing away", &plane, Vector(1e6, 5, -1e6), Vector(0, -1, 0), 5, Vector(1e6, 0, -1e6),
         Vector(0, 1, 0), NO_CHECK, NO_CHECK},
        {"the square is centred on the origin at any height", &raised, Vector(0.5, 0, 0.5), Vector(0, 1, 0), 2,
         Vector(0.5, 2, 0.5), Vector(0, 1, 0), NO_CHECK, NO_CHECK},
        {"raised plane, outside its square", &raised, Vector(1.5, 0, 0), Vector(0, 1, 0), MISS_DIST, {}, {}, 0, 0},
    };
    for (const HitCase& c : cases) checkHitCase(c);
}

TEST(PrimitiveTest, Sphere) {
    Sphere unit;
    Sphere offset;
    offset.setPosition(Vector(1, 2, 3));
    offset.setRadius(2);
    // Sine and cosine of 45 degrees. On the sphere of radius 2 the point halfway up is 2 * s,
    // about 1.414, away from the centre in both x and y.
    const double s = std::sqrt(0.5);
    // The expected u follows the angle around the y axis: 0.25 at -z, 0.5 at +x, 0.75 at +z and 1
    // at -x, where the seam lies. The expected v runs from 0 at the top to 1 at the bottom, so 45
    // degrees up gives 0.25. For the moved sphere the near surface is at z = 3 - 2 = 1, which is 8
    // away from the start at z = -7.
    const HitCase cases[] = {
        {"from outside", &unit, Vector(0, 0, -5), Vector(0, 0, 1), 4, Vector(0, 0, -1), Vector(0, 0, -1), 0.25, 0.5},
        {"from inside hits the far side, normal outward", &unit, Vector(0, 0, 0), Vector(0, 0, 1), 1, Vector(0, 0, 1),
         Vector(0, 0, 1), 0.75, 0.5},
        {"sphere behind the start", &unit, Vector(0, 0, 5), Vector(0, 0, 1), MISS_DIST, {}, {}, 0, 0},
        {"passing beside", &unit, Vector(1.01, 0, -5), Vector(0, 0, 1), MISS_DIST, {}, {}, 0, 0},
        {"top point has v = 0", &unit, Vector(0, 5, 0), Vector(0, -1, 0), 4, Vector(0, 1, 0), Vector(0, 1, 0), 0.5, 0},
        {"bottom point has v = 1", &unit, Vector(0, -5, 0), Vector(0, 1, 0), 4, Vector(0, -1, 0), Vector(0, -1, 0),
         NO_CHECK, 1},
        {"grazing ray touches", &unit, Vector(1, 0, -5), Vector(0, 0, 1), 5, Vector(1, 0, 0), Vector(1, 0, 0), 0.5,
         0.5},
        {"on the surface leaving it: hit at 0", &unit, Vector(0, 0, -1), Vector(0, 0, -1), 0, Vector(0, 0, -1),
         Vector(0, 0, -1), NO_CHECK, NO_CHECK},
        {"non-unit direction gives the ray parameter", &unit, Vector(-5, 0, 0), Vector(2, 0, 0), 2, Vector(-1, 0, 0),
         Vector(-1, 0, 0), 1, 0.5},
        {"moved and resized", &offset, Vector(1, 2, -7), Vector(0, 0, 1), 8, Vector(1, 2, 1), Vector(0, 0, -1), 0.25,
         0.5},
        {"45 degrees up", &offset, Vector(1 + 2 * s, 2 + 2 * s + 10, 3), Vector(0, -1, 0), 10,
         Vector(1 + 2 * s, 2 + 2 * s, 3), Vector(s, s, 0), 0.5, 0.25},
    };
    for (const HitCase& c : cases) checkHitCase(c);
}

// Without a reader of the surface coordinates the sphere leaves them 0 and
// skips their costly angles; everything else in the record is the same.
TEST(PrimitiveTest, SphereSkipsCoordinatesNobodyReads) {
    Sphere sphere;
    sphere.setPosition(Vector(1, 2, 3));
    sphere.setRadius(2);
    // The rays cover two starts outside the sphere and one at its centre. The last one leaves
    // through the top point, where v is 0 even when computed, so only u can prove below that the
    // full record was filled in.
    const Ray rays[] = {Ray(Vector(1, 2, -7), Vector(0, 0, 1)), Ray(Vector(4, 5, 6), normalized(Vector(-1, -1.2, -0.9))),
                        Ray(Vector(1, 2, 3), Vector(0, 1, 0))};
    for (const Ray& ray : rays) {
        IntersectionInfo full, bare;
        // The other record keeps its default flag, and the final check on u relies on that default
        // asking for the coordinates.
        bare.wantSurfaceCoordinates = false;
        const double d = sphere.intersect(ray, &full);
        // Exact equality is meant here and below: skipping the angles must not alter the rest of
        // the calculation.
        ASSERT_EQ(sphere.intersect(ray, &bare), d);
        EXPECT_EQ(bare.dist, full.dist);
        EXPECT_EQ(bare.p.x, full.p.x);
        EXPECT_EQ(bare.p.y, full.p.y);
        EXPECT_EQ(bare.p.z, full.p.z);
        EXPECT_EQ(bare.norm.x, full.norm.x);
        EXPECT_EQ(bare.norm.y, full.norm.y);
        EXPECT_EQ(bare.norm.z, full.norm.z);
        EXPECT_EQ(bare.geometry, full.geometry);
        EXPECT_EQ(bare.u, 0);
        EXPECT_EQ(bare.v, 0);
        EXPECT_NE(full.u, 0);  // the rays above do not hit the seam
    }
}

TEST(PrimitiveTest, Cube) {
    Cube unit;
    Cube moved;
    moved.pos = Vector(10, 0, 0);
    // The side is the whole edge and pos is the centre, so this cube reaches 1 unit each way and
    // its top face is at y = 1.
    moved.side = 2;
    // The expected u is x + y of the hit point and v is its z, both taken without subtracting the
    // cube's position: the moved cube is hit at (10.5, 1, 0.5) and gives u = 11.5. On an edge two
    // faces are met at the same parameter, and the table fixes which one wins: x- before y-, and
    // y+ before z+. A change in the order of the face tests would show up there.
    const HitCase cases[] = {
        {"x- face", &unit, Vector(-5, 0.2, 0.1), Vector(1, 0, 0), 4.5, Vector(-0.5, 0.2, 0.1), Vector(-1, 0, 0),
         -0.3, 0.1},
        {"edge of x- and y- reports x-", &unit, Vector(-1.5, -1.5, 0), Vector(1, 1, 0), 1, Vector(-0.5, -0.5, 0),
         Vector(-1, 0, 0), -1, 0},
        {"edge of y+ and z+ reports y+", &unit, Vector(0, 1.5, 1.5), Vector(0, -1, -1), 1, Vector(0, 0.5, 0.5),
         Vector(0, 1, 0), NO_CHECK, NO_CHECK},
        {"parallel to the x and y faces", &unit, Vector(0.3, -0.4, -5), Vector(0, 0, 1), 4.5, Vector(0.3, -0.4, -0.5),
         Vector(0, 0, -1), -0.1, -0.5},
        {"from inside: exit face, outward normal", &unit, Vector(0, 0, 0), Vector(0, 1, 0), 0.5, Vector(0, 0.5, 0),
         Vector(0, 1, 0), 0.5, 0},
        {"z+ face from behind", &unit, Vector(0, 0, 3), Vector(0, 0, -2), 1.25, Vector(0, 0, 0.5), Vector(0, 0, 1),
         NO_CHECK, NO_CHECK},
        {"start on a face, leaving: hit at 0", &unit, Vector(-0.5, 0.2, 0.1), Vector(-1, 0, 0), 0,
         Vector(-0.5, 0.2, 0.1), Vector(-1, 0, 0), NO_CHECK, NO_CHECK},
        {"passing beside", &unit, Vector(0, 0.51, -5), Vector(0, 0, 1), MISS_DIST, {}, {}, 0, 0},
        {"cube behind the start", &unit, Vector(0, 0, 5), Vector(0, 0, 1), MISS_DIST, {}, {}, 0, 0},
        {"moved and resized", &moved, Vector(10.5, 5, 0.5), Vector(0, -1, 0), 4, Vector(10.5, 1, 0.5),
         Vector(0, 1, 0), 11.5, 0.5},
    };
    for (const HitCase& c : cases) checkHitCase(c);
}

TEST(PrimitiveTest, Cylinder) {
    Cylinder unit;  // bottom cap centre at the origin, R = 1, h = 1
    Cylinder moved;
    // The position is the centre of the bottom cap, so with height 3 this cylinder stands from y =
    // 2 to y = 5.
    moved.pos = Vector(1, 2, 3);
    moved.R = 2;
    moved.h = 3;
    // The expected v is the height as a fraction: a hit at y = 3 on the moved cylinder gives (3 -
    // 2) / 3. The expected u is the angle around the axis divided by pi, so it is 0 at +x, 1 at -x
    // and -0.5 at -z, a different range from the sphere's. Unlike in the other tables, a start on
    // the surface is not a hit at 0: going down from the top cap's plane, the ray reports the
    // bottom cap at 1.
    const HitCase cases[] = {
        {"down the axis: top cap, v = 1", &unit, Vector(0, 5, 0), Vector(0, -1, 0), 4, Vector(0, 1, 0),
         Vector(0, 1, 0), 0, 1},
        {"up the axis: bottom cap, v = 0", &unit, Vector(0.5, -2, 0), Vector(0, 1, 0), 2, Vector(0.5, 0, 0),
         Vector(0, -1, 0), 0, 0},
        {"horizontal: side only", &unit, Vector(-5, 0.5, 0), Vector(1, 0, 0), 4, Vector(-1, 0.5, 0), Vector(-1, 0, 0),
         1, 0.5},
        {"horizontal, non-unit direction", &unit, Vector(0, 0.25, -5), Vector(0, 0, 2), 2, Vector(0, 0.25, -1),
         Vector(0, 0, -1), -0.5, 0.25},
        {"horizontal above the top misses", &unit, Vector(-5, 1.5, 0), Vector(1, 0, 0), MISS_DIST, {}, {}, 0, 0},
        {"beside the side misses", &unit, Vector(-5, 0.5, 1.5), Vector(1, 0, 0), MISS_DIST, {}, {}, 0, 0},
        {"parallel to the axis outside the radius", &unit, Vector(2, 5, 0), Vector(0, -1, 0), MISS_DIST, {}, {}, 0, 0},
        {"cylinder behind the start", &unit, Vector(5, 0.5, 0), Vector(1, 0, 0), MISS_DIST, {}, {}, 0, 0},
        {"from inside through the side", &unit, Vector(0, 0.5, 0), Vector(1, 0, 0), 1, Vector(1, 0.5, 0),
         Vector(1, 0, 0), 0, 0.5},
        {"from inside through the top", &unit, Vector(0, 0.5, 0), Vector(0, 1, 0), 0.5, Vector(0, 1, 0),
         Vector(0, 1, 0), NO_CHECK, 1},
        {"from inside through the bottom", &unit, Vector(0, 0.5, 0), Vector(0, -2, 0), 0.25, Vector(0, 0, 0),
         Vector(0, -1, 0), NO_CHECK, 0},
        {"start in the top cap's plane skips that cap", &unit, Vector(0, 1, 0), Vector(0, -1, 0), 1, Vector(0, 0, 0),
         Vector(0, -1, 0), NO_CHECK, 0},
        {"start on the top cap moving out misses", &unit, Vector(0.5, 1, 0), Vector(0, 1, 0), MISS_DIST, {}, {}, 0, 0},
        {"start on the side moving out misses", &unit, Vector(1, 0.5, 0), Vector(1, 0, 0), MISS_DIST, {}, {}, 0, 0},
        // The infinite side would be met at y = 1.5; the top cap is the way in.
        {"entering through the top cap", &unit, Vector(-2, 2.5, 0), Vector(1, -1, 0), 1.5, Vector(-0.5, 1, 0),
         Vector(0, 1, 0), 1, 1},
        {"moved and resized, side", &moved, Vector(1, 3, -10), Vector(0, 0, 1), 11, Vector(1, 3, 1), Vector(0, 0, -1),
         -0.5, 1 / 3.0},
        {"moved and resized, top cap", &moved, Vector(2, 9, 3), Vector(0, -1, 0), 4, Vector(2, 5, 3), Vector(0, 1, 0),
         0, 1},
    };
    for (const HitCase& c : cases) checkHitCase(c);
}

TEST(PrimitiveTest, GetNameTexts) {
    Plane plane;
    plane.y = 1.5;
    plane.size = 10;
    Sphere sphere;
    sphere.pos = Vector(1, 2, 3);
    sphere.R = 0.5;
    Cube cube;
    cube.pos = Vector(1, -2, 3.25);
    cube.side = 2;
    Cylinder cylinder;
    cylinder.h = 3;
    cylinder.R = 2;
    // The third decimal makes the rounding visible: 0.126 must be printed as 0.13, not cut to
    // 0.12.
    cylinder.pos = Vector(0.126, 0, -1);
    struct Case {
        const Geometry* geometry;
        const char* expected;
    };
    const Case cases[] = {
        {&plane, "Plane at y = 1.50, size = 10.00"},
        {&sphere, "Sphere at (1.00, 2.00, 3.00) R = 0.50"},
        {&cube, "Cube at (1.00, -2.00, 3.25) side = 2.00"},
        {&cylinder, "Cylinder at (0.13, 0.00, -1.00), height 3.00, radius 2.00"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.geometry->getName(), c.expected);
}

// A bump texture that returns a fixed colour and remembers what it was shown.
class RecordingBumps : public Texture {
  public:
    // The channels go above 1 and below 0, so clamping on the way to the normal would be noticed.
    // All three are exact in binary, which allows the comparison with tolerance 0 below.
    Color result = Color(0.25f, 2.0f, -0.5f);
    int calls = 0;
    IntersectionInfo seen;
    Color getColor(Ray ray, IntersectionInfo& info) override {
        (void)ray;
        calls++;
        // The record is copied at the time of the call, because the plane goes on to change its
        // normal once the colour is returned.
        seen = info;
        return result;
    }
};

TEST(PrimitiveTest, PlaneBumpsSupplyTheUnnormalizedNormal) {
    RecordingBumps bumps;
    Plane plane;
    plane.bumps = &bumps;
    // The hit is at x = 512 and z = -256, which gives u = 512 / 256 = 2 and v = -256 / 256 = -1.
    Ray ray(Vector(512, 5, -256), Vector(0, -1, 0));

    EXPECT_DOUBLE_EQ(plane.intersect(ray, nullptr), 5);
    EXPECT_EQ(bumps.calls, 0) << "no texture lookup without a record";
    EXPECT_EQ(plane.intersect(Ray(Vector(0, 5, 0), Vector(0, 1, 0)), nullptr), MISS_DIST);
    EXPECT_EQ(bumps.calls, 0);

    // Starting from the byte pattern proves that the point, distance and coordinates seen by the
    // texture were written before the lookup, and are not leftovers.
    IntersectionInfo info = sentinelRecord();
    EXPECT_DOUBLE_EQ(plane.intersect(ray, &info), 5);
    EXPECT_EQ(bumps.calls, 1);
    EXPECT_DOUBLE_EQ(bumps.seen.u, 2);
    EXPECT_DOUBLE_EQ(bumps.seen.v, -1);
    EXPECT_DOUBLE_EQ(bumps.seen.dist, 5);
    expectVectorNear(bumps.seen.p, Vector(512, 0, -256), 0);
    // This vector is about 2.08 long, so a plane that normalized it would fail here.
    expectVectorNear(info.norm, Vector(0.25, 2.0, -0.5), 0);
    EXPECT_EQ(info.geometry, &plane);
}

// ----------------------------------------------------------------- nodes --

struct Step {
    const char* name;
    const char* value;
};

// Applies transform lines the way the parser hands them over.
void applySteps(Node& node, const std::vector<Step>& steps) {
    DefaultSceneParser parser;
    for (const Step& s : steps) {
        // setProperty gets a writable buffer, as string literals must not be modified. snprintf
        // cuts text that is longer than the buffer and still ends it with a null character.
        char value[MAX_LINE_LENGTH + 1];
        snprintf(value, sizeof(value), "%s", s.value);
        EXPECT_TRUE(node.setProperty(parser, s.name, value)) << s.name;
    }
}

class NodeTest : public testing::Test {
  protected:
    // A node over `geometry` with the given lines, ready for a frame.
    static void prepare(Node& node, Geometry* geometry, const std::vector<Step>& steps) {
        // The order matters: the lines change the node's transform, and beginFrame makes that
        // transform the one intersect uses. Lines applied after it would have no effect until the
        // next frame. The geometry stays owned by the test.
        node.geometry = geometry;
        applySteps(node, steps);
        node.beginFrame();
    }
};

TEST_F(NodeTest, HitsAreReportedInWorldSpace) {
    Sphere sphere;
    Sphere offCentre;
    offCentre.pos = Vector(2, 0, 0);
    Plane plane;
    Cylinder cylinder;
    // Like HitCase, but with the transform lines that are applied in order before the ray is shot.
    // Start, direction, distance, point and normal are all in world space.
    struct Case {
        const char* label;
        Geometry* geometry;
        std::vector<Step> steps;
        Vector start, dir;
        double dist;
        Vector p, norm;
        double u, v;
    };
    // A sphere scaled by 2 has its near point at z = -2, so the distance from z = -5 is 3, or 1.5
    // with a direction of length 2. The two orders of translate and scale agree because scaling
    // does not move the offset: if it did, the centre would be at x = 2 and the distance about
    // 3.27. The cylinder's quarter turn lays its axis along world +x, so the top cap faces the ray
    // at x = 1.
    const Case cases[] = {
        {"translate 0 1 0", &sphere, {{"translate", "0 1 0"}}, Vector(0, 1, -5), Vector(0, 0, 1), 4, Vector(0, 1, -1),
         Vector(0, 0, -1), 0.25, 0.5},
        {"scale 2 2 2", &sphere, {{"scale", "2 2 2"}}, Vector(0, 0, -5), Vector(0, 0, 1), 3, Vector(0, 0, -2),
         Vector(0, 0, -1), 0.25, 0.5},
        {"non-unit world direction gives the world ray parameter", &sphere, {{"scale", "2 2 2"}}, Vector(0, 0, -5),
         Vector(0, 0, 2), 1.5, Vector(0, 0, -2), Vector(0, 0, -1), NO_CHECK, NO_CHECK},
        {"translate 1 0 0 then scale 2 2 2", &sphere, {{"translate", "1 0 0"}, {"scale", "2 2 2"}}, Vector(1, 0, -5),
         Vector(0, 0, 1), 3, Vector(1, 0, -2), Vector(0, 0, -1), NO_CHECK, NO_CHECK},
        {"scale 2 2 2 then translate 1 0 0", &sphere, {{"scale", "2 2 2"}, {"translate", "1 0 0"}}, Vector(1, 0, -5),
         Vector(0, 0, 1), 3, Vector(1, 0, -2), Vector(0, 0, -1), NO_CHECK, NO_CHECK},
        // A quarter turn about z carries object +x to world -y.
        {"rotate 0 0 1.5707963: where the object went", &offCentre, {{"rotate", "0 0 1.5707963"}}, Vector(0, -2, -5),
         Vector(0, 0, 1), 4, Vector(0, -2, -1), Vector(0, 0, -1), NO_CHECK, NO_CHECK},
        {"rotate 0 0 1.5707963: where the object was", &offCentre, {{"rotate", "0 0 1.5707963"}}, Vector(2, 0, -5),
         Vector(0, 0, 1), MISS_DIST, {}, {}, 0, 0},
        {"pitch turns the plane's normal", &plane, {{"rotate", "0 1.5707963267948966 0"}}, Vector(3, 4, -5),
         Vector(0, 0, 1), 5, Vector(3, 4, 0), Vector(0, 0, -1), NO_CHECK, NO_CHECK},
        {"rotated and moved cylinder", &cylinder, {{"rotate", "0 0 1.5707963267948966"}, {"translate", "(0, 0, 10)"}},
         Vector(5, 0, 10), Vector(-1, 0, 0), 4, Vector(1, 0, 10), Vector(1, 0, 0), NO_CHECK, 1},
        {"miss", &sphere, {{"translate", "0 1 0"}}, Vector(0, -1, -5), Vector(0, 0, 1), MISS_DIST, {}, {}, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        // A fresh node starts without a transform, so lines from one case cannot add to those of
        // the next.
        Node node;
        prepare(node, c.geometry, c.steps);
        Ray ray(c.start, c.dir);
        IntersectionInfo info = sentinelRecord();
        const IntersectionInfo untouched = info;
        double withoutRecord = node.intersect(ray, nullptr);
        double withRecord = node.intersect(ray, &info);
        if (c.dist == MISS_DIST) {
            EXPECT_EQ(withoutRecord, MISS_DIST);
            EXPECT_EQ(withRecord, MISS_DIST);
            EXPECT_TRUE(sameBytes(info, untouched));
            continue;
        }
        // The part left out is about 2.7e-8, which moves a point 2 units from the axis by about
        // 5.4e-8, well within this tolerance.
        const double tolerance = 1e-6;  // 1.5707963 is not quite a quarter turn
        EXPECT_NEAR(withoutRecord, c.dist, tolerance);
        EXPECT_EQ(withRecord, withoutRecord);
        EXPECT_EQ(info.dist, withRecord);
        EXPECT_EQ(info.geometry, c.geometry);
        expectVectorNear(info.p, c.p, tolerance);
        expectVectorNear(info.norm, c.norm, tolerance);
        // Transforming a normal through a scale changes its length, so the node has to normalize
        // it again. The tighter tolerance holds because the length does not depend on the exact
        // angle.
        EXPECT_NEAR(info.norm.length(), 1, 1e-12);
        if (!std::isnan(c.u)) {
            EXPECT_NEAR(info.u, c.u, tolerance);
        }
        if (!std::isnan(c.v)) {
            EXPECT_NEAR(info.v, c.v, tolerance);
        }
    }
}

TEST_F(NodeTest, NonUniformScaleKeepsNormalsPerpendicular) {
    // The sphere scaled by (2, 1, 1) is the ellipsoid x^2/4 + y^2 + z^2 = 1,
    // whose normal follows the gradient (x/4, y, z).
    Sphere sphere;
    Node node;
    prepare(node, &sphere, {{"scale", "2 1 1"}});
    // Start and direction are paired by index. The last start lies inside the ellipsoid, since 1.9
    // * 1.9 / 4 + 0.1 * 0.1 is about 0.91, so that ray checks the outward normal at an exit point.
    const Vector starts[] = {Vector(1, 5, 0), Vector(-1.5, 0.2, -5), Vector(0.3, -0.6, 5), Vector(1.9, 0, 0.1)};
    const Vector dirs[] = {Vector(0, -1, 0), Vector(0, 0, 1), Vector(0, 0, -1), Vector(0, 0, -1)};
    for (int i = 0; i < 4; i++) {
        IntersectionInfo info;
        ASSERT_LT(node.intersect(Ray(starts[i], dirs[i]), &info), MISS_DIST) << i;
        const Vector& p = info.p;
        EXPECT_NEAR(p.x * p.x / 4 + p.y * p.y + p.z * p.z, 1, 1e-9);
        expectVectorNear(info.norm, normalized(Vector(p.x / 4, p.y, p.z)), 1e-9);
    }
    IntersectionInfo info;
    node.intersect(Ray(Vector(1, 5, 0), Vector(0, -1, 0)), &info);
    // At x = 1 the surface has y = sqrt(0.75), so the gradient is (0.25, 0.866, 0). The unit
    // sphere's normal there is (0.5, 0.866, 0); scaling it like a point would give (1, 0.866, 0),
    // leaning the wrong way. Normals need the inverse transpose, which halves x instead.
    expectVectorNear(info.norm, normalized(Vector(0.25, std::sqrt(0.75), 0)), 1e-12);
}

TEST_F(NodeTest, TransformLinesAndTheirErrors) {
    struct Case {
        const char* name;
        const char* value;
        bool accepted;
        const char* error;  // SyntaxError message, or null
        // The point (1, 1, 1) shows each axis separately: a scale appears as its factors and a
        // translation as its offsets plus 1. A line that is refused or fails must leave it where
        // it was.
        Vector imageOfOnes;  // T.transformPoint((1, 1, 1)) afterwards
    };
    // Numbers may be separated by spaces or commas and may stand in parentheses. The rotate case
    // shows that the first angle turns about y, as half a turn flips x and z only. An unknown name
    // returns false, and names are case-sensitive, while a known name with a bad value throws;
    // accepted is not looked at when an error is given.
    const Case cases[] = {
        {"scale", "1 2 3", true, nullptr, Vector(1, 2, 3)},
        {"scale", "(1, 2, 3)", true, nullptr, Vector(1, 2, 3)},
        {"translate", "1,2,3", true, nullptr, Vector(2, 3, 4)},
        {"rotate", "3.141592653589793 0 0", true, nullptr, Vector(-1, 1, -1)},
        {"scale", "1 2", true, "Expected three double values", Vector(1, 1, 1)},
        {"translate", "x y z", true, "Expected three double values", Vector(1, 1, 1)},
        {"shear", "1 2 3", false, nullptr, Vector(1, 1, 1)},
        {"Scale", "1 2 3", false, nullptr, Vector(1, 1, 1)},
    };
    DefaultSceneParser parser;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.name << " " << c.value);
        Node node;
        char value[MAX_LINE_LENGTH + 1];
        snprintf(value, sizeof(value), "%s", c.value);
        if (c.error) {
            try {
                node.setProperty(parser, c.name, value);
                // Reached only when the call returned normally, so a bad value that is silently
                // taken fails the test.
                ADD_FAILURE() << "no SyntaxError";
            } catch (const SyntaxError& e) {
                EXPECT_STREQ(e.msg, c.error);
            }
        } else {
            EXPECT_EQ(node.setProperty(parser, c.name, value), c.accepted);
        }
        // Checked after the error branch too: with only two numbers given, the scale must not be
        // applied in part.
        expectVectorNear(node.T.transformPoint(Vector(1, 1, 1)), c.imageOfOnes, 1e-12);
    }
}

TEST_F(NodeTest, TransformChangesWaitForTheNextFrame) {
    Sphere sphere;
    Node node;
    prepare(node, &sphere, {});
    Ray ray(Vector(0, 0, -5), Vector(0, 0, 1));
    Ray off(Vector(0.5, 0, -5), Vector(0, 0, 1));

    // These calls change the transform directly while a frame is in progress, so the intersections
    // up to the next beginFrame must still see the plain unit sphere.
    node.T.translate(Vector(0, 0, 3));
    node.T.scale(1, 1, 3);
    IntersectionInfo info;
    EXPECT_DOUBLE_EQ(node.intersect(ray, &info), 4);
    expectVectorNear(info.p, Vector(0, 0, -1), 1e-12);
    // The ray down the axis would give the same normal before and after the change. At x = 0.5 the
    // normal is slanted and does depend on the scale, so this ray shows that normals wait for the
    // frame as well.
    node.intersect(off, &info);
    expectVectorNear(info.norm, Vector(0.5, 0, -std::sqrt(0.75)), 1e-12);

    // The centre is now at z = 3 with a half-axis of 3 along z, so the near end is at z = 0 and
    // the distance from z = -5 grows from 4 to 5.
    node.beginFrame();
    // Now the ellipsoid x^2 + y^2 + ((z - 3) / 3)^2 = 1.
    EXPECT_DOUBLE_EQ(node.intersect(ray, &info), 5);
    expectVectorNear(info.p, Vector(0, 0, 0), 1e-12);
    node.intersect(off, &info);
    expectVectorNear(info.p, Vector(0.5, 0, 3 - 3 * std::sqrt(0.75)), 1e-12);
    // The gradient's z part is (z - 3) / 9. With z - 3 = -3 * sqrt(0.75) that comes to -sqrt(0.75)
    // / 3, against -sqrt(0.75) on the plain sphere.
    expectVectorNear(info.norm, normalized(Vector(0.5, 0, -std::sqrt(0.75) / 3)), 1e-9);
}

TEST_F(NodeTest, NodeWithoutGeometryIsNeverHit) {
    Node node;
    // The frame is begun without a geometry as well, so both calls have to cope with its absence.
    node.beginFrame();
    IntersectionInfo info = sentinelRecord();
    const IntersectionInfo untouched = info;
    EXPECT_EQ(node.intersect(Ray(Vector(0, 0, 0), Vector(0, 0, 1)), &info), MISS_DIST);
    EXPECT_TRUE(sameBytes(info, untouched));
}

TEST_F(NodeTest, DebugLinesGoToStandardError) {
    Sphere sphere;
    Node moved, scaled;
    prepare(moved, &sphere, {{"translate", "0 1 0"}});
    prepare(scaled, &sphere, {{"scale", "2 2 2"}});
    const char* name = "Sphere at (0.00, 0.00, 0.00) R = 1.00";
    struct Case {
        const char* label;
        Node* node;
        Vector start;
        bool withRecord;
        std::string expected;
    };
    // The scaled node tells world values from object ones: its hit is printed at z = -2 and
    // distance 3, while on the sphere itself the point is at z = -1. Without a record only the
    // first line is expected, as there is no point or normal to print.
    const Case cases[] = {
        {"hit with a record", &moved, Vector(0, 1, -5), true,
         std::string("intersected at dist 4.000000 with ") + name +
             "\nip: 0.0000000000 1.0000000000 -1.0000000000\nnorm: 0.0000000000 0.0000000000 -1.0000000000\n"},
        {"hit without a record", &moved, Vector(0, 1, -5), false,
         std::string("intersected at dist 4.000000 with ") + name + "\n"},
        {"world distance and point", &scaled, Vector(0, 0, -5), true,
         std::string("intersected at dist 3.000000 with ") + name +
             "\nip: 0.0000000000 0.0000000000 -2.0000000000\nnorm: 0.0000000000 0.0000000000 -1.0000000000\n"},
        {"miss", &moved, Vector(0, -1, -5), true, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        IntersectionInfo info;
        // A null record stands for a caller that wants the distance alone, and reportHit is given
        // the same pointer as intersect.
        IntersectionInfo* record = c.withRecord ? &info : nullptr;
        testing::internal::CaptureStderr();
        // The way the plain loops report under the click diagnostic.
        const double dist = c.node->intersect(Ray(c.start, Vector(0, 0, 1)), record);
        // The caller filters out misses, so the empty text expected for the miss comes from not
        // calling reportHit at all.
        if (dist != MISS_DIST) c.node->reportHit(dist, record);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.expected);
    }

    // Intersection itself prints nothing.
    testing::internal::CaptureStderr();
    IntersectionInfo info;
    moved.intersect(Ray(Vector(0, 1, -5), Vector(0, 0, 1)), &info);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
