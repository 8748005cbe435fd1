// Splitting polygons into triangles: convex polygons keep the fan exactly,
// concave ones are cut into ears that stay inside the outline and cover its
// area, in any plane and either turning sense; polygons without a proper
// outline fall back to the fan without hanging; the re-split of fans stored
// in mesh data keeps each corner's indices.
#include "io/polygon_triangulation.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cmath>
#include <string>
#include <vector>

namespace {

using Triangles = std::vector<std::array<int, 3>>;

struct Point {
    double x, y;
};

Triangles fanOf(size_t n) {
    Triangles t;
    for (size_t k = 1; k + 1 < n; k++) t.push_back({0, static_cast<int>(k), static_cast<int>(k + 1)});
    return t;
}

// A plane through (3, -2, 5) tilted on two axes, so that the split never
// sees the outline in a coordinate plane.
Vector embed(const Point& p) {
    const Vector origin(3, -2, 5);
    const Vector e1 = normalized(Vector(1, 0.5, -0.25));
    Vector e2 = Vector(-0.2, 1, 0.7);
    e2 = normalized(e2 - e1 * (e2 * e1));
    return origin + e1 * p.x + e2 * p.y;
}

std::vector<Vector> embedAll(const std::vector<Point>& points) {
    std::vector<Vector> out;
    for (const Point& p : points) out.push_back(embed(p));
    return out;
}

double signedArea(const std::vector<Point>& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); i++) {
        const Point& u = p[i];
        const Point& v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return a / 2;
}

double triangleArea(const Point& a, const Point& b, const Point& c) {
    return ((b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x)) / 2;
}

// Even-odd rule; points on the outline count as neither, so callers test
// centroids, which lie strictly inside a triangle of positive area.
bool inside(const std::vector<Point>& poly, Point q) {
    bool in = false;
    for (size_t i = 0, j = poly.size() - 1; i < poly.size(); j = i++) {
        const Point& a = poly[i];
        const Point& b = poly[j];
        if ((a.y > q.y) != (b.y > q.y) && q.x < (b.x - a.x) * (q.y - a.y) / (b.y - a.y) + a.x) in = !in;
    }
    return in;
}

// Every triangle of positive area lies inside the outline (its centroid
// does) and turns the same way; together they cover the outline's area.
void expectSplitInside(const std::vector<Point>& poly, const Triangles& triangles) {
    ASSERT_EQ(triangles.size(), poly.size() - 2);
    const double area = signedArea(poly);
    double sum = 0;
    for (const auto& t : triangles) {
        for (int j : t) ASSERT_TRUE(j >= 0 && j < static_cast<int>(poly.size()));
        const Point &a = poly[t[0]], &b = poly[t[1]], &c = poly[t[2]];
        double ta = triangleArea(a, b, c);
        sum += ta;
        if (std::fabs(ta) < 1e-12 * std::fabs(area)) continue;
        EXPECT_GT(ta * area, 0) << "triangle " << t[0] << " " << t[1] << " " << t[2] << " turns the other way";
        Point centroid{(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3};
        EXPECT_TRUE(inside(poly, centroid)) << "triangle " << t[0] << " " << t[1] << " " << t[2] << " lies outside";
    }
    EXPECT_NEAR(sum, area, 1e-9 * std::fabs(area));
}

// Whether the fan of this outline would leave it: the concave cases must
// be ones the fan gets wrong, or they test nothing.
bool fanLeavesOutline(const std::vector<Point>& poly) {
    for (const auto& t : fanOf(poly.size())) {
        const Point &a = poly[t[0]], &b = poly[t[1]], &c = poly[t[2]];
        if (std::fabs(triangleArea(a, b, c)) < 1e-12) continue;
        if (!inside(poly, {(a.x + b.x + c.x) / 3, (a.y + b.y + c.y) / 3}) ||
            triangleArea(a, b, c) * signedArea(poly) < 0)
            return true;
    }
    return false;
}

// The same outline the other way round, from the same first corner.
std::vector<Point> reversed(const std::vector<Point>& p) {
    std::vector<Point> r = {p[0]};
    r.insert(r.end(), p.rbegin(), p.rend() - 1);
    return r;
}

// A star of `tips` points, starting at a tip (from where the fan fails).
std::vector<Point> star(int tips, double inner, double outer) {
    std::vector<Point> p;
    for (int i = 0; i < 2 * tips; i++) {
        double r = i % 2 == 0 ? outer : inner;
        double a = PI * i / tips;
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return p;
}

// A comb: a bar along the bottom with `teeth` teeth pointing up, starting
// in the notch between the first two teeth.
std::vector<Point> comb(int teeth) {
    std::vector<Point> p;
    for (int i = teeth - 1; i >= 0; i--) {
        double x = i * 2.0;
        p.push_back({x + 1.5, 1});
        p.push_back({x + 1.5, 5});
        p.push_back({x + 0.5, 5});
        p.push_back({x + 0.5, 1});
    }
    p.push_back({0, 1});
    p.push_back({0, 0});
    p.push_back({teeth * 2.0, 0});
    p.push_back({teeth * 2.0, 1});
    std::vector<Point> rotated(p.begin() + 3, p.end());
    rotated.insert(rotated.end(), p.begin(), p.begin() + 3);
    return reversed(rotated);
}

// A band that winds like a spiral: out along one edge, back along the
// other; ears are found only at its ends.
std::vector<Point> spiral(int corners) {
    std::vector<Point> p;
    for (int i = 0; i < corners / 2; i++) {
        double a = i * 0.3, r = 1 + i * 0.08;
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    for (int i = corners / 2 - 1; i >= 0; i--) {
        double a = i * 0.3, r = 1.5 + i * 0.08;
        p.push_back({r * std::cos(a), r * std::sin(a)});
    }
    return p;
}

TEST(PolygonTriangulationTest, ConvexPolygonsKeepTheFan) {
    struct Case {
        const char* label;
        std::vector<Point> points;
    };
    const Case cases[] = {
        {"square", {{0, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {"square turning the other way", {{0, 0}, {0, 1}, {1, 1}, {1, 0}}},
        {"regular hexagon", {{1, 0}, {0.5, 0.866}, {-0.5, 0.866}, {-1, 0}, {-0.5, -0.866}, {0.5, -0.866}}},
        {"corners in a line on the sides", {{0, 0}, {1, 0}, {2, 0}, {2, 1}, {2, 2}, {1, 2}, {0, 2}, {0, 1}}},
        {"corners in a line through the first corner", {{1, 0}, {2, 0}, {2, 2}, {0, 2}, {0, 0}}},
        {"a repeated corner", {{0, 0}, {1, 0}, {1, 0}, {1, 1}, {0, 1}}},
        {"the first corner repeated at the end", {{0, 0}, {1, 0}, {1, 1}, {0, 1}, {0, 0}}},
        {"a thin sliver", {{0, 0}, {1000, 0}, {1000, 1e-3}, {0, 1e-3}}},
        {"rounding in the last digit", {{0, 0}, {0.1 + 0.2, 0}, {0.3, 1}, {0.1, 1 + 1e-16}, {0, 0.5}}},
    };
    Triangles out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        triangulatePolygon(embedAll(c.points), out);
        EXPECT_EQ(out, fanOf(c.points.size()));
    }
    // A quad that is not quite planar (the corners of a twisted tube), and
    // one in a coordinate plane with huge coordinates.
    triangulatePolygon({Vector(0, 0, 0), Vector(1, 0, 0.02), Vector(1, 1, -0.01), Vector(0, 1, 0.03)}, out);
    EXPECT_EQ(out, fanOf(4));
    triangulatePolygon({Vector(1e300, 0, 0), Vector(1.5e300, 0, 0), Vector(1.5e300, 1e300, 0), Vector(1e300, 1e300, 0)},
                       out);
    EXPECT_EQ(out, fanOf(4));
}

TEST(PolygonTriangulationTest, ConcavePolygonsAreCutIntoEarsInside) {
    struct Case {
        const char* label;
        std::vector<Point> points;
    };
    // Both start at a corner that does not see all others.
    const std::vector<Point> L = {{0, 3}, {0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}};
    const std::vector<Point> arrow = {{-2, 2}, {4, 0}, {-2, -2}, {0, 0}};
    const Case cases[] = {
        {"L", L},
        {"L turning the other way", reversed(L)},
        {"arrow head", arrow},
        {"arrow head turning the other way", reversed(arrow)},
        {"star of five points", star(5, 0.4, 1)},
        {"star of twelve points", star(12, 0.2, 1)},
        {"comb", comb(6)},
        {"spiral", spiral(60)},
        {"spiral turning the other way", reversed(spiral(60))},
        {"L with corners in a line on its sides",
         {{0, 3}, {0, 1.5}, {0, 0}, {2, 0}, {3, 0}, {3, 1}, {2, 1}, {1, 1}, {1, 2}, {1, 3}}},
        {"L with a repeated corner", {{0, 3}, {0, 0}, {0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}}},
        {"U with its first corner repeated at the end",
         {{0, 3}, {0, 0}, {3, 0}, {3, 3}, {2, 3}, {2, 1}, {1, 1}, {1, 3}, {0, 3}}},
    };
    Triangles out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        ASSERT_TRUE(fanLeavesOutline(c.points)) << "the fan of this fixture is fine: it tests nothing";
        triangulatePolygon(embedAll(c.points), out);
        expectSplitInside(c.points, out);
    }
}

// Polygons with no proper outline: every one gets n - 2 triangles of valid
// corners, in no time, and those without a plane get the fan.
TEST(PolygonTriangulationTest, PolygonsWithoutAnOutlineEndWithTheFan) {
    struct Case {
        const char* label;
        std::vector<Vector> corners;
        bool fan;  // the fan is certain (no plane)
    };
    std::vector<Vector> pentagram;
    for (int i = 0; i < 5; i++) {
        double a = 2 * PI * (2 * i) / 5;
        pentagram.push_back(Vector(std::cos(a), std::sin(a), 0));
    }
    const double nan = std::nan("");
    const Case cases[] = {
        {"all corners in a line", {{0, 0, 0}, {1, 1, 1}, {3, 3, 3}, {2, 2, 2}, {-1, -1, -1}}, true},
        {"all corners at one point", {{1, 2, 3}, {1, 2, 3}, {1, 2, 3}, {1, 2, 3}}, true},
        {"a bow tie whose halves cancel", {{0, 0, 0}, {1, 1, 0}, {1, 0, 0}, {0, 1, 0}}, true},
        {"a corner that is not a number", {{0, 0, 0}, {1, 0, 0}, {nan, 1, 0}, {0, 1, 0}, {0.5, 0.5, 0}}, true},
        {"a corner at infinity", {{0, 0, 0}, {1, 0, 0}, {HUGE_VAL, 1, 0}, {0, 1, 0}}, true},
        {"a five-pointed star drawn in one stroke", pentagram, false},
        {"a figure eight with lobes of unequal size",
         {{0, 0, 0}, {2, 2, 0}, {2, 0, 0}, {0, 2, 0}, {-1, 3, 0}, {-1, -1, 0}},
         false},
        {"a spike out and back on one line",
         {{0, 0, 0}, {2, 0, 0}, {2, 1, 0}, {3, 1, 0}, {2, 1, 0}, {0, 1, 0}, {1, 0.5, 0}},
         false},
    };
    Triangles out;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        triangulatePolygon(c.corners, out);
        if (c.fan) {
            EXPECT_EQ(out, fanOf(c.corners.size()));
        }
        ASSERT_EQ(out.size(), c.corners.size() - 2);
        for (const auto& t : out)
            for (int j : t) EXPECT_TRUE(j >= 0 && j < static_cast<int>(c.corners.size()));
    }
    // Fewer than four corners.
    triangulatePolygon({Vector(0, 0, 0), Vector(1, 0, 0), Vector(0, 1, 0)}, out);
    EXPECT_EQ(out, fanOf(3));
    triangulatePolygon({Vector(0, 0, 0), Vector(1, 0, 0)}, out);
    EXPECT_TRUE(out.empty());
}

// Large outlines: up to the limit split properly and quickly, above it the
// fan.
TEST(PolygonTriangulationTest, LargeOutlines) {
    std::vector<Point> big = comb(static_cast<int>((MAX_EAR_CLIPPING_CORNERS - 4) / 4));
    ASSERT_EQ(big.size(), MAX_EAR_CLIPPING_CORNERS);
    Triangles out;
    auto start = std::chrono::steady_clock::now();
    triangulatePolygon(embedAll(big), out);
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    expectSplitInside(big, out);
    EXPECT_LT(seconds, 2.0);

    big = spiral(MAX_EAR_CLIPPING_CORNERS);
    start = std::chrono::steady_clock::now();
    triangulatePolygon(embedAll(big), out);
    seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    expectSplitInside(big, out);
    EXPECT_LT(seconds, 2.0);

    std::vector<Point> bigger = comb(static_cast<int>(MAX_EAR_CLIPPING_CORNERS / 4));
    ASSERT_GT(bigger.size(), MAX_EAR_CLIPPING_CORNERS);
    triangulatePolygon(embedAll(bigger), out);
    EXPECT_EQ(out, fanOf(bigger.size()));
}

// Fans stored in mesh data: a concave polygon is split anew in place, each
// corner keeping its own texture and normal index and the triangles their
// material; convex polygons, triangles and polygons on a vertex the data
// does not have stay as they were.
TEST(PolygonTriangulationTest, FansInMeshDataAreSplitInPlace) {
    MeshData data;
    data.vertices.push_back(Vector(0, 0, 0));
    // An L (vertices 1-6) whose fan leaves it, and a square (7-10).
    for (const Point& p :
         std::vector<Point>{{0, 3}, {0, 0}, {3, 0}, {3, 1}, {1, 1}, {1, 3}, {5, 0}, {6, 0}, {6, 1}, {5, 1}})
        data.vertices.push_back(Vector(p.x, p.y, 0));
    auto addFan = [&](std::vector<int> v, int material, std::vector<PolygonFan>& fans) {
        fans.push_back({static_cast<uint32_t>(data.triangles.size()), static_cast<uint32_t>(v.size() - 2)});
        for (size_t k = 1; k + 1 < v.size(); k++) {
            MeshTriangle t;
            const int c[3] = {v[0], v[k], v[k + 1]};
            for (int j = 0; j < 3; j++) {
                t.v[j] = c[j];
                t.t[j] = 100 + c[j];  // texture and normal indices told apart from the vertex
                t.n[j] = 200 + c[j];
            }
            t.material = material;
            data.triangles.push_back(t);
        }
    };
    std::vector<PolygonFan> fans;
    MeshTriangle single{{7, 8, 9}, {1, 2, 3}, {4, 5, 6}, 3};
    data.triangles.push_back(single);
    addFan({1, 2, 3, 4, 5, 6}, 1, fans);
    addFan({7, 8, 9, 10}, 2, fans);
    addFan({1, 2, 3, 4, 99}, 4, fans);  // vertex 99 does not exist
    const std::vector<MeshTriangle> before = data.triangles;

    triangulateFans(data, fans);
    ASSERT_EQ(data.triangles.size(), before.size());
    auto same = [](const MeshTriangle& a, const MeshTriangle& b) {
        for (int j = 0; j < 3; j++)
            if (a.v[j] != b.v[j] || a.t[j] != b.t[j] || a.n[j] != b.n[j]) return false;
        return a.material == b.material;
    };
    EXPECT_TRUE(same(data.triangles[0], single));
    for (size_t i = 5; i < before.size(); i++) EXPECT_TRUE(same(data.triangles[i], before[i])) << i;

    std::vector<Point> L;
    for (int i = 1; i <= 6; i++) L.push_back({data.vertices[i].x, data.vertices[i].y});
    ASSERT_TRUE(fanLeavesOutline(L));
    Triangles split;
    for (size_t i = 1; i <= 4; i++) {
        const MeshTriangle& t = data.triangles[i];
        EXPECT_EQ(t.material, 1);
        for (int j = 0; j < 3; j++) {
            EXPECT_EQ(t.t[j], 100 + t.v[j]);
            EXPECT_EQ(t.n[j], 200 + t.v[j]);
        }
        split.push_back({t.v[0] - 1, t.v[1] - 1, t.v[2] - 1});
    }
    expectSplitInside(L, split);
}

}  // namespace
