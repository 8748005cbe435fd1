// Axis-aligned boxes and the ray-triangle test.
//
// The box is closed: points on its faces belong to it. Rays need not have
// unit-length directions; every distance is the ray parameter t of
// start + t * dir. All operations but the box-triangle overlap test are small
// and inline: the kd-tree walk runs them at every node it visits.
#pragma once

#include <algorithm>
#include <cmath>

#include "math/matrix.h"
#include "math/vector.h"

// Solves A + lambda2 (B - A) + lambda3 (C - A) = start + gamma dir by Cramer's
// rule. `gamma` is in and out: on entry the largest distance accepted (an
// equal one is), on a hit the distance found. Edges and corners count as
// inside; hits at gamma <= 1e-9 (behind or at the start) do not count, nor do
// rays with |dir . (AB x AC)| < 1e-9. lambda2 and lambda3 may be written on a
// miss. The comparisons are written so that a NaN anywhere (coordinates that
// overflow) is a miss, never a hit.
inline bool intersectTriangleDirectPre(const Ray& ray, const Vector& A, const Vector& AB, const Vector& AC,
                                       const Vector& H, double& lambda2, double& lambda3, double& gamma) {
    const Vector& D = ray.dir;
    double Dcr = D * H;
    if (!(std::fabs(Dcr) >= 1e-9)) return false;
    double rDcr = 1.0 / (-Dcr);
    Vector s = ray.start - A;
    double g = (H * s) * rDcr;
    if (!(g > 1e-9) || g > gamma) return false;
    double l2 = -rDcr * (D * (s ^ AC));
    lambda2 = l2;
    if (!(l2 >= 0 && l2 <= 1)) return false;
    double l3 = -rDcr * (D * (AB ^ s));
    lambda3 = l3;
    if (!(l3 >= 0 && l3 <= 1) || l2 + l3 > 1) return false;
    gamma = g;
    return true;
}

inline bool intersectTriangleDirect(const Ray& ray, const Vector& A, const Vector& B, const Vector& C,
                                    double& lambda2, double& lambda3, double& gamma) {
    Vector AB = B - A, AC = C - A;
    return intersectTriangleDirectPre(ray, A, AB, AC, AB ^ AC, lambda2, lambda3, gamma);
}

struct BBox {
    Vector vmin, vmax;

    BBox() = default;  // corners unset
    BBox(const Vector& lo, const Vector& hi) : vmin(lo), vmax(hi) {}

    // Contains no point; grows to the first point added.
    void makeEmpty() {
        vmin.set(1e99, 1e99, 1e99);
        vmax.set(-1e99, -1e99, -1e99);
    }

    void add(const Vector& p) {
        vmin.x = std::min(vmin.x, p.x);
        vmin.y = std::min(vmin.y, p.y);
        vmin.z = std::min(vmin.z, p.z);
        vmax.x = std::max(vmax.x, p.x);
        vmax.y = std::max(vmax.y, p.y);
        vmax.z = std::max(vmax.z, p.z);
    }

    bool inside(const Vector& p) const {
        return vmin.x <= p.x && p.x <= vmax.x && vmin.y <= p.y && p.y <= vmax.y && vmin.z <= p.z &&
               p.z <= vmax.z;
    }

    // Whether the half-line meets the box. An axis along which the ray moves
    // away from the box, or hardly moves, has its walls skipped; the other
    // axes are still tried.
    bool testIntersect(const Ray& ray) const {
        const Vector& S = ray.start;
        const Vector& D = ray.dir;
        if (inside(S)) return true;
        for (int d = 0; d < 3; d++) {
            if (skipAxis(S, D, d)) continue;
            int a = d == 0 ? 1 : 0, b = d == 2 ? 1 : 2;
            double rd = 1.0 / D[d];
            for (int side = 0; side < 2; side++) {
                double t = ((side ? vmax[d] : vmin[d]) - S[d]) * rd;
                if (t >= 0 && onWall(S, D, t, a) && onWall(S, D, t, b)) return true;
            }
        }
        return false;
    }

    // The ray parameter at which the ray enters the box: 0 when the start is
    // inside, MISS_DIST-like 1e99 when no wall is met.
    double closestIntersection(const Ray& ray) const {
        const Vector& S = ray.start;
        const Vector& D = ray.dir;
        if (inside(S)) return 0;
        double best = 1e99;
        for (int d = 0; d < 3; d++) {
            if (skipAxis(S, D, d)) continue;
            int a = d == 0 ? 1 : 0, b = d == 2 ? 1 : 2;
            double rd = 1.0 / D[d];
            for (int side = 0; side < 2; side++) {
                double t = ((side ? vmax[d] : vmin[d]) - S[d]) * rd;
                if (t >= 0 && onWall(S, D, t, a) && onWall(S, D, t, b) && t < best) best = t;
            }
        }
        return best;
    }

    // Whether the closed triangle ABC and the closed box overlap.
    bool intersectTriangle(const Vector& A, const Vector& B, const Vector& C) const;

    // left: the lower part (up to `where`), right: the upper part.
    void split(int axis, double where, BBox& left, BBox& right) const {
        left = *this;
        right = *this;
        left.vmax[axis] = where;
        right.vmin[axis] = where;
    }

    // Whether the ray meets the part of the plane coordinate[axis] = where
    // that lies within the box. A ray running within 1e-9 of the plane meets
    // it wherever it is.
    bool intersectWall(int axis, double where, const Ray& ray) const {
        const Vector& S = ray.start;
        const Vector& D = ray.dir;
        if (std::fabs(D[axis]) < 1e-9) return std::fabs(S[axis] - where) < 1e-9;
        double t = (where - S[axis]) / D[axis];
        if (t < 0) return false;
        int a = axis == 0 ? 1 : 0, b = axis == 2 ? 1 : 2;
        return onWall(S, D, t, a) && onWall(S, D, t, b);
    }

  private:
    bool skipAxis(const Vector& S, const Vector& D, int d) const {
        return (D[d] < 0 && S[d] < vmin[d]) || (D[d] > 0 && S[d] > vmax[d]) || std::fabs(D[d]) < 1e-9;
    }
    bool onWall(const Vector& S, const Vector& D, double t, int a) const {
        double c = S[a] + t * D[a];
        return vmin[a] <= c && c <= vmax[a];
    }
};
