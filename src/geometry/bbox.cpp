// The box-triangle overlap test, the one box operation that is not inline:
// it runs only while a kd-tree is built.
#include "geometry/bbox.h"

bool BBox::intersectTriangle(const Vector& A, const Vector& B, const Vector& C) const {
    // Separating axes: the closed triangle and the closed box are apart
    // exactly when their shadows on one of these axes lie strictly apart:
    // the box's three axes, the triangle's normal and the nine cross
    // products of a triangle edge with a box axis. Touching counts as
    // overlapping, so a triangle lying in the plane of a box face overlaps
    // the box wherever it covers part of that face. An axis that comes out
    // zero (a degenerate triangle's normal, an edge along a box axis)
    // separates nothing. Coordinates are taken from the box's centre, where
    // its shadow on an axis is -r ... r. The comparisons are written so that
    // a NaN (coordinates that overflow) never separates.
    auto apart = [](double p0, double p1, double p2, double r) {
        return (p0 > r && p1 > r && p2 > r) || (p0 < -r && p1 < -r && p2 < -r);
    };
    const Vector centre = (vmin + vmax) * 0.5, half = (vmax - vmin) * 0.5;
    const Vector v[3] = {A - centre, B - centre, C - centre};
    for (int a = 0; a < 3; a++)
        if (apart(v[0][a], v[1][a], v[2][a], half[a])) return false;

    const Vector edges[3] = {v[1] - v[0], v[2] - v[1], v[0] - v[2]};
    for (const Vector& e : edges) {
        const double ax = std::fabs(e.x), ay = std::fabs(e.y), az = std::fabs(e.z);
        // x axis x edge = (0, -e.z, e.y)
        if (apart(e.y * v[0].z - e.z * v[0].y, e.y * v[1].z - e.z * v[1].y, e.y * v[2].z - e.z * v[2].y,
                  half.y * az + half.z * ay))
            return false;
        // y axis x edge = (e.z, 0, -e.x)
        if (apart(e.z * v[0].x - e.x * v[0].z, e.z * v[1].x - e.x * v[1].z, e.z * v[2].x - e.x * v[2].z,
                  half.x * az + half.z * ax))
            return false;
        // z axis x edge = (-e.y, e.x, 0)
        if (apart(e.x * v[0].y - e.y * v[0].x, e.x * v[1].y - e.y * v[1].x, e.x * v[2].y - e.y * v[2].x,
                  half.x * ay + half.y * ax))
            return false;
    }
    const Vector n = edges[0] ^ edges[1];
    const double r = half.x * std::fabs(n.x) + half.y * std::fabs(n.y) + half.z * std::fabs(n.z);
    return !apart(n * v[0], n * v[1], n * v[2], r);
}
