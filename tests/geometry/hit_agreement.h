// Shared helper of the kd-tree and mesh corpus tests: rays of many kinds
// traced through a mesh's kd-tree and by the plain loop over all its
// triangles, counting where the two disagree.
//
// The tree must give the plain loop's distance for every ray, with a record
// and without. Its record is the plain loop's too, except where two
// triangles are hit at exactly the same distance: then it must be the record
// of one of them (a tie, counted apart). Its shadow test (any hit below a
// limit) must answer as the plain loop's distance does, for limits just
// below, at and above that distance.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "geometry/kdtree.h"
#include "geometry/mesh.h"

namespace meshtest {

struct Agreement {
    int rays = 0;
    int hits = 0;       // rays the plain loop finds a hit for
    int differ = 0;     // a distance, or a record outside ties, not the plain loop's
    int ties = 0;       // records of another triangle hit at the same distance
    std::string first;  // what the first difference was

    void add(const Agreement& o) {
        rays += o.rays;
        hits += o.hits;
        differ += o.differ;
        ties += o.ties;
        if (first.empty()) first = o.first;
    }
};

inline bool sameRecord(const IntersectionInfo& a, const IntersectionInfo& b) {
    return a.dist == b.dist && a.p.x == b.p.x && a.p.y == b.p.y && a.p.z == b.p.z && a.norm.x == b.norm.x &&
           a.norm.y == b.norm.y && a.norm.z == b.norm.z && a.u == b.u && a.v == b.v && a.material == b.material;
}

// Whether `record` is what some triangle hit at exactly `dist` fills in.
inline bool recordOfATriangleAt(const Mesh& mesh, const Ray& ray, double dist, const IntersectionInfo& record) {
    for (int i = 0; i < static_cast<int>(mesh.triangles.size()); i++) {
        double d = dist, l2, l3;
        if (!mesh.hitTriangle(ray, i, d, l2, l3) || d != dist) continue;
        IntersectionInfo info;
        mesh.fillHitRecord(ray, i, d, l2, l3, &info);
        if (sameRecord(info, record)) return true;
    }
    return false;
}

// Traces `ray` both ways and adds the outcome to `result`.
inline void compareRay(Mesh& mesh, const Ray& ray, const char* kind, Agreement& result) {
    result.rays++;
    IntersectionInfo tree, plain;
    const bool used = mesh.useKDTree;
    mesh.useKDTree = true;
    const double dt = mesh.intersect(ray, &tree);
    const double dtNoRecord = mesh.intersect(ray, nullptr);
    mesh.useKDTree = false;
    const double dp = mesh.intersect(ray, &plain);
    mesh.useKDTree = used;
    if (dp != MISS_DIST) result.hits++;
    std::string problem;
    // The shadow test as a node asks it (distances divided by `scale`).
    bool shadowsAgree = true;
    for (double scale : {1.0, 2.5}) {
        const double at = dp / scale;
        mesh.useKDTree = true;
        for (double limit : {at, std::nextafter(at, 1e300), at * 0.999, at * 1.001, 1.0, MISS_DIST})
            shadowsAgree = shadowsAgree && mesh.blocks(ray, scale, limit) == (dp < MISS_DIST && limit > at);
    }
    // The plain loop's own shadow test, once.
    mesh.useKDTree = false;
    shadowsAgree = shadowsAgree && mesh.blocks(ray, 1, std::nextafter(dp, 1e300)) == (dp < MISS_DIST);
    mesh.useKDTree = used;
    if (!shadowsAgree) {
        problem = "the shadow test, plain loop distance " + std::to_string(dp);
    } else if (dt != dp || dtNoRecord != dp) {
        problem = "distance " + std::to_string(dt) + " (" + std::to_string(dtNoRecord) + " without a record), " +
                  "plain loop " + std::to_string(dp);
    } else if (dp != MISS_DIST && !sameRecord(tree, plain)) {
        if (recordOfATriangleAt(mesh, ray, dp, tree)) {
            result.ties++;
            return;
        }
        problem = "a record of no triangle hit at the distance";
    }
    if (problem.empty()) return;
    result.differ++;
    if (result.first.empty()) {
        char where[256];
        snprintf(where, sizeof(where), " (%s ray from %.17g %.17g %.17g along %.17g %.17g %.17g)", kind, ray.start.x,
                 ray.start.y, ray.start.z, ray.dir.x, ray.dir.y, ray.dir.z);
        result.first = problem + where;
    }
}

// `perKind` rays of each kind: from outside toward a point of the box; from
// inside, any way; from a cutting plane of the tree, any way and along the
// plane; parallel to an axis; toward a corner of a triangle and a point of
// its edge; in the plane of a triangle (grazing it) and at a slight angle to
// it. The mesh must have its tree.
inline Agreement compareTreeWithPlainLoop(Mesh& mesh, int perKind, unsigned seed) {
    Agreement result;
    if (!mesh.root || mesh.triangles.empty()) {
        ADD_FAILURE() << "the mesh has no kd-tree";
        return result;
    }
    std::vector<std::pair<int, double>> cuts;
    for (const KDNode& n : mesh.root->nodes)
        if (!n.isLeaf()) cuts.push_back({n.axis(), n.splitPos()});

    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0, 1), sym(-1, 1);
    const BBox& box = mesh.bbox;
    const Vector size = box.vmax - box.vmin;
    const double reach = size.length() + 1e-3 * largestMagnitude(box.vmax) + 1e-300;
    auto inBox = [&] {
        return Vector(box.vmin.x + unit(rng) * size.x, box.vmin.y + unit(rng) * size.y,
                      box.vmin.z + unit(rng) * size.z);
    };
    auto direction = [&] {
        Vector d(sym(rng), sym(rng), sym(rng));
        return d.length() < 1e-3 ? Vector(0, 0, 1) : normalized(d);
    };
    auto corner = [&](int i, int k) { return mesh.vertices[mesh.triangles[i].v[k]]; };
    auto triangle = [&] { return static_cast<int>(rng() % mesh.triangles.size()); };
    // A ray from outside the box through `target`, along `dir`.
    auto through = [&](const Vector& target, const Vector& dir, const char* kind) {
        compareRay(mesh, Ray(target - dir * reach * (1 + unit(rng)), dir), kind, result);
    };

    for (int k = 0; k < perKind; k++) {
        through(inBox(), direction(), "outside");
        compareRay(mesh, Ray(inBox(), direction()), "inside", result);
        if (!cuts.empty()) {
            const auto& cut = cuts[rng() % cuts.size()];
            Vector s = inBox();
            s[cut.first] = cut.second;
            compareRay(mesh, Ray(s, direction()), "cutting plane", result);
            Vector along = direction();
            along[cut.first] = 0;
            if (along.length() > 1e-3) compareRay(mesh, Ray(s, normalized(along)), "along a cutting plane", result);
        }
        Vector axisDir(0, 0, 0);
        axisDir[rng() % 3] = (rng() % 2) ? 1 : -1;
        through(inBox(), axisDir, "axis-parallel");

        int i = triangle();
        through(corner(i, rng() % 3), direction(), "through a corner");
        i = triangle();
        int e = rng() % 3;
        const double w = unit(rng);
        through(corner(i, e) * (1 - w) + corner(i, (e + 1) % 3) * w, direction(), "through an edge");

        // In the plane of a triangle: through a point of it, along a
        // direction within its plane, and tilted out of it by 1e-7.
        i = triangle();
        const Vector A = corner(i, 0), B = corner(i, 1), C = corner(i, 2);
        Vector n = (B - A) ^ (C - A);
        if (!normalizeSafely(n)) continue;
        const double a = unit(rng), b = unit(rng) * (1 - a);
        const Vector point = A + (B - A) * a + (C - A) * b;
        Vector inPlane = direction() ^ n;
        if (!normalizeSafely(inPlane)) continue;
        through(point, inPlane, "grazing");
        through(point, normalized(inPlane + n * 1e-7), "nearly grazing");
    }
    return result;
}

}  // namespace meshtest
