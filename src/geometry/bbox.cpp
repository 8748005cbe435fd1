// The box-triangle overlap test, the one box operation that is not inline:
// it runs only while a kd-tree is built.
#include "geometry/bbox.h"

bool BBox::intersectTriangle(const Vector& A, const Vector& B, const Vector& C) const {
    // 1. A corner inside the box.
    if (inside(A) || inside(B) || inside(C)) return true;

    // 2. A triangle edge through the box: the two opposite half-lines along
    // the edge both meet the (convex) box exactly when the segment does.
    const Vector* corners[3][2] = {{&A, &B}, {&A, &C}, {&B, &C}};
    for (const auto& edge : corners) {
        const Vector& P = *edge[0];
        const Vector& Q = *edge[1];
        if (testIntersect(Ray(P, Q - P)) && testIntersect(Ray(Q, P - Q))) return true;
    }

    // 3. A box edge through the triangle. Only edges whose ends lie on
    // different sides of the triangle's plane can cross it; a point on the
    // plane counts as below.
    Vector Z = (B - A) ^ (C - A);
    double Dz = Z * A;
    auto side = [&](const Vector& q) { return Z * q - Dz <= 0 ? -1 : 1; };
    for (int mask = 0; mask < 7; mask++) {
        for (int d = 0; d < 3; d++) {
            if (mask & (1 << d)) continue;
            Vector p((mask & 1) ? vmax.x : vmin.x, (mask & 2) ? vmax.y : vmin.y, (mask & 4) ? vmax.z : vmin.z);
            Vector e = p;
            e[d] = vmax[d];
            if (side(p) == side(e)) continue;
            double l2, l3, gamma = 1.0000001;
            if (intersectTriangleDirect(Ray(p, e - p), A, B, C, l2, l3, gamma)) return true;
        }
    }
    return false;
}
