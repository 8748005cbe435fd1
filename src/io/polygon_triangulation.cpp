// Splitting polygons into triangles: the Newell normal and the plane it
// gives, the convexity test that keeps convex polygons as fans, and ear
// clipping for the rest.
#include "io/polygon_triangulation.h"

#include <algorithm>
#include <cmath>

namespace {

// Relative tolerance of the turn at a corner: a turn whose sine is within it
// counts as straight, so that corners in a line and rounding in the input
// never make a convex polygon concave.
const double TURN_TOLERANCE = 1e-9;

struct Point2 {
    double x, y;
};

// Twice the signed area of the triangle (a, b, c): positive when it turns
// counter-clockwise.
double orientation(const Point2& a, const Point2& b, const Point2& c) {
    return (b.x - a.x) * (c.y - a.y) - (b.y - a.y) * (c.x - a.x);
}

double distance(const Point2& a, const Point2& b) { return std::hypot(b.x - a.x, b.y - a.y); }

// The turn at b on the way a -> b -> c: 1 left, -1 right, 0 straight (or
// back, or a corner that repeats its neighbour), within the tolerance.
int turn(const Point2& a, const Point2& b, const Point2& c) {
    double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
    double limit = TURN_TOLERANCE * distance(a, b) * distance(b, c);
    if (cross > limit) return 1;
    if (cross < -limit) return -1;
    return 0;
}

void fan(size_t count, std::vector<std::array<int, 3>>& triangles) {
    triangles.clear();
    for (size_t k = 1; k + 1 < count; k++) triangles.push_back({0, static_cast<int>(k), static_cast<int>(k + 1)});
}

// The corners in the best-fit plane, in coordinates that turn
// counter-clockwise around its normal. False when the polygon has no plane.
bool projectToPlane(const std::vector<Vector>& corners, std::vector<Point2>& points) {
    const size_t n = corners.size();
    // Relative to the first corner and scaled to about unit size, so that
    // neither large coordinates nor large offsets overflow or lose the
    // polygon's shape.
    const Vector origin = corners[0];
    double extent = 0;
    for (const Vector& c : corners) extent = std::max(extent, largestMagnitude(c - origin));
    if (!(extent > 0) || !std::isfinite(extent)) return false;
    std::vector<Vector> q(n);
    for (size_t i = 0; i < n; i++) q[i] = (corners[i] - origin) * (1.0 / extent);

    // The Newell normal: twice the vector area of the polygon. Zero when the
    // polygon encloses no area (in a line, or self-crossing lobes that
    // cancel).
    Vector normal(0, 0, 0);
    for (size_t i = 0; i < n; i++) {
        const Vector& a = q[i];
        const Vector& b = q[(i + 1) % n];
        normal.x += (a.y - b.y) * (a.z + b.z);
        normal.y += (a.z - b.z) * (a.x + b.x);
        normal.z += (a.x - b.x) * (a.y + b.y);
    }
    double length = normal.length();
    if (!(length > 1e-14) || !std::isfinite(length)) return false;
    normal.scale(1.0 / length);

    // e1 and e2 span the plane with e1 x e2 = normal.
    Vector axis(0, 0, 0);
    double ax = std::fabs(normal.x), ay = std::fabs(normal.y), az = std::fabs(normal.z);
    if (ax <= ay && ax <= az)
        axis.x = 1;
    else if (ay <= az)
        axis.y = 1;
    else
        axis.z = 1;
    Vector e1 = normal ^ axis;
    e1.normalize();
    Vector e2 = normal ^ e1;
    points.resize(n);
    for (size_t i = 0; i < n; i++) points[i] = {q[i] * e1, q[i] * e2};
    return true;
}

// Convex in the plane: no corner turns right, and the outline goes around
// once (a star drawn in one stroke turns left everywhere, but twice around).
bool isConvex(const std::vector<Point2>& p) {
    const size_t n = p.size();
    double turning = 0;
    for (size_t i = 0; i < n; i++) {
        const Point2& a = p[(i + n - 1) % n];
        const Point2& b = p[i];
        const Point2& c = p[(i + 1) % n];
        if (turn(a, b, c) < 0) return false;
        double cross = (b.x - a.x) * (c.y - b.y) - (b.y - a.y) * (c.x - b.x);
        double dot = (b.x - a.x) * (c.x - b.x) + (b.y - a.y) * (c.y - b.y);
        turning += std::atan2(std::fabs(cross), dot);
    }
    return turning < 3 * PI;
}

bool samePoint(const Point2& a, const Point2& b) { return a.x == b.x && a.y == b.y; }

// Ear clipping on the counter-clockwise outline p. False when no ear is
// left before the end (an outline that crosses itself) or the work limit
// is reached.
bool clipEars(const std::vector<Point2>& p, std::vector<std::array<int, 3>>& triangles) {
    const int n = static_cast<int>(p.size());
    std::vector<int> prev(n), next(n);
    for (int i = 0; i < n; i++) {
        prev[i] = (i + n - 1) % n;
        next[i] = (i + 1) % n;
    }
    // Only corners that do not turn left can lie in an ear of a simple
    // outline: those are the ones each ear is tested against.
    std::vector<char> notLeft(n), listed(n), removed(n, 0);
    std::vector<int> blockers;
    auto update = [&](int v) {
        notLeft[v] = turn(p[prev[v]], p[v], p[next[v]]) <= 0;
        if (notLeft[v] && !listed[v]) {
            listed[v] = 1;
            blockers.push_back(v);
        }
    };
    for (int i = 0; i < n; i++) {
        listed[i] = 0;
        update(i);
    }
    // Steps allowed: well above what ordinary outlines need (about one pass
    // over the blocking corners per ear), so that only contrived ones reach it.
    long long budget = 16LL * n * n + 1024;
    triangles.clear();
    int remaining = n;
    int current = 0;
    int sinceLastEar = 0;
    while (remaining > 3) {
        if (sinceLastEar > remaining || --budget < 0) return false;
        const int a = prev[current], b = current, c = next[current];
        int t = turn(p[a], p[b], p[c]);
        bool ear = t == 0;  // no area: cutting it off changes nothing
        if (t > 0) {
            ear = true;
            for (size_t k = 0; k < blockers.size() && ear; k++) {
                if (--budget < 0) return false;
                int v = blockers[k];
                if (removed[v] || !notLeft[v] || v == a || v == b || v == c) continue;
                // A corner at the place of one of the ear's own (an outline
                // that touches itself there) does not block it.
                if (samePoint(p[v], p[a]) || samePoint(p[v], p[b]) || samePoint(p[v], p[c])) continue;
                if (orientation(p[a], p[b], p[v]) >= 0 && orientation(p[b], p[c], p[v]) >= 0 &&
                    orientation(p[c], p[a], p[v]) >= 0)
                    ear = false;
            }
        }
        if (!ear) {
            current = next[current];
            sinceLastEar++;
            continue;
        }
        triangles.push_back({a, b, c});
        removed[b] = 1;
        next[a] = c;
        prev[c] = a;
        remaining--;
        update(a);
        update(c);
        // Drop the corners that left the outline or turn left by now.
        size_t kept = 0;
        for (int v : blockers) {
            if (removed[v] || !notLeft[v]) {
                listed[v] = 0;
                continue;
            }
            blockers[kept++] = v;
        }
        blockers.resize(kept);
        // The corner before the ear changed most: test it first (outlines
        // that wind like spirals have their ears there, one after another).
        current = a;
        sinceLastEar = 0;
    }
    triangles.push_back({prev[current], current, next[current]});
    return true;
}

}  // namespace

void triangulatePolygon(const std::vector<Vector>& corners, std::vector<std::array<int, 3>>& triangles) {
    const size_t n = corners.size();
    std::vector<Point2> points;
    if (n <= 3 || n > MAX_EAR_CLIPPING_CORNERS || !projectToPlane(corners, points) || isConvex(points)) {
        fan(n, triangles);
        return;
    }
    // An outline that crosses itself may leave no ear; it has no inside to
    // keep to, and the fan is as good a split as any.
    if (!clipEars(points, triangles)) fan(n, triangles);
}

void triangulateFans(MeshData& data, const std::vector<PolygonFan>& fans) {
    struct Corner {
        int v, t, n;
    };
    std::vector<Corner> corners;
    std::vector<Vector> positions;
    std::vector<std::array<int, 3>> split;
    std::vector<MeshTriangle>& triangles = data.triangles;
    for (const PolygonFan& f : fans) {
        if (f.count < 2 || static_cast<size_t>(f.first) + f.count > triangles.size()) continue;
        // The corners back from the fan: c0, c1 and c2 of its first triangle,
        // then the third corner of each further one.
        corners.clear();
        const MeshTriangle& first = triangles[f.first];
        for (int j = 0; j < 3; j++) corners.push_back({first.v[j], first.t[j], first.n[j]});
        for (size_t k = 1; k < f.count; k++) {
            const MeshTriangle& t = triangles[f.first + k];
            corners.push_back({t.v[2], t.t[2], t.n[2]});
        }
        positions.clear();
        for (const Corner& c : corners) {
            if (c.v < 1 || static_cast<size_t>(c.v) >= data.vertices.size()) break;
            positions.push_back(data.vertices[c.v]);
        }
        if (positions.size() != corners.size()) continue;
        triangulatePolygon(positions, split);
        for (size_t k = 0; k < split.size() && k < f.count; k++) {
            MeshTriangle& t = triangles[f.first + k];
            for (int j = 0; j < 3; j++) {
                const Corner& c = corners[split[k][j]];
                t.v[j] = c.v;
                t.t[j] = c.t;
                t.n[j] = c.n;
            }
        }
    }
}
