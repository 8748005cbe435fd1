// A ray prepared for many box tests, and the test itself: the parameter at
// which the ray enters an axis-aligned box. Used by the walks over node
// bounds (the node hierarchy and the light buffer).
#pragma once

#include <limits>

#include "geometry/bbox.h"
#include "math/vector.h"

// A ray prepared for box tests: its start, the inverse of its direction and,
// per axis, which corner of a box it meets first (1, the upper, when it
// moves toward lower values).
struct BoxRay {
    double sx, sy, sz, ix, iy, iz;
    int nx, ny, nz;

    explicit BoxRay(const Ray& ray)
        : sx(ray.start.x), sy(ray.start.y), sz(ray.start.z), ix(1.0 / ray.dir.x), iy(1.0 / ray.dir.y),
          iz(1.0 / ray.dir.z), nx(ix < 0), ny(iy < 0), nz(iz < 0) {}
};

// The part of the ray within the box, clipped to [0, limit]: true with the
// entry parameter when that part is not empty. Zero direction components
// give infinite inverses; a start exactly on a padded wall of such an axis
// gives NaN, which the comparisons ignore (the box then counts as entered),
// and the padding keeps every hit off that wall anyway.
inline bool enterBox(const BBox& box, const BoxRay& r, double limit, double& entry) {
    const Vector* corner = &box.vmin;  // corner[0] = vmin, corner[1] = vmax
    double tmin = 0, tmax = limit;
    double t0 = (corner[r.nx].x - r.sx) * r.ix, t1 = (corner[1 - r.nx].x - r.sx) * r.ix;
    if (t0 > tmin) tmin = t0;
    if (t1 < tmax) tmax = t1;
    t0 = (corner[r.ny].y - r.sy) * r.iy;
    t1 = (corner[1 - r.ny].y - r.sy) * r.iy;
    if (t0 > tmin) tmin = t0;
    if (t1 < tmax) tmax = t1;
    t0 = (corner[r.nz].z - r.sz) * r.iz;
    t1 = (corner[1 - r.nz].z - r.sz) * r.iz;
    if (t0 > tmin) tmin = t0;
    if (t1 < tmax) tmax = t1;
    entry = tmin;
    return tmin <= tmax;
}

// Whether the ray meets the box at any parameter >= 0 (for the guard boxes
// of nodes whose hits lie on rays through a box but not necessarily in it).
inline bool rayMeetsBox(const BBox& box, const Ray& ray) {
    double entry;
    return enterBox(box, BoxRay(ray), std::numeric_limits<double>::infinity(), entry);
}
