// The box-triangle overlap test, the one box operation that is not inline:
// it runs only while a kd-tree is built.
#include "geometry/bbox.h"

namespace {

// The interval a box covers along `axis` (not necessarily of unit length).
void boxInterval(const BBox& box, const Vector& axis, double& lo, double& hi) {
    lo = hi = 0;
    for (int a = 0; a < 3; a++) {
        const double p = axis[a] * box.vmin[a], q = axis[a] * box.vmax[a];
        lo += std::min(p, q);
        hi += std::max(p, q);
    }
}

}  // namespace

bool BBox::intersectTriangle(const Vector& A, const Vector& B, const Vector& C) const {
    // Separating axes: the closed triangle and the closed box are apart
    // exactly when their shadows on one of these axes lie strictly apart:
    // the box's three axes, the triangle's normal and the nine cross
    // products of a triangle edge with a box axis. Touching counts as
    // overlapping, so a triangle lying in the plane of a box face overlaps
    // the box wherever it covers part of that face. An axis that comes out
    // zero (a degenerate triangle's normal, an edge along a box axis)
    // separates nothing: its shadows are both the point 0.
    // The comparisons are written so that a NaN (coordinates that overflow)
    // never separates.
    auto apart = [](double a, double b, double c, double lo, double hi) {
        return (a < lo && b < lo && c < lo) || (a > hi && b > hi && c > hi);
    };
    for (int a = 0; a < 3; a++)
        if (apart(A[a], B[a], C[a], vmin[a], vmax[a])) return false;
    const Vector edges[3] = {B - A, C - B, A - C};
    Vector axes[10];
    axes[0] = edges[0] ^ (C - A);
    for (int e = 0; e < 3; e++) {
        axes[1 + 3 * e] = Vector(0, -edges[e].z, edges[e].y);  // x axis x edge
        axes[2 + 3 * e] = Vector(edges[e].z, 0, -edges[e].x);  // y axis x edge
        axes[3 + 3 * e] = Vector(-edges[e].y, edges[e].x, 0);  // z axis x edge
    }
    for (const Vector& axis : axes) {
        double lo, hi;
        boxInterval(*this, axis, lo, hi);
        if (!(lo <= hi)) continue;  // not a number: no separation shown
        if (apart(axis * A, axis * B, axis * C, lo, hi)) return false;
    }
    return true;
}
