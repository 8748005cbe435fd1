// Geometry: the miss distance, the hit record and the abstract Geometry.
//
// Geometries work in their own object space with the ray parameter t (the
// direction need not have unit length). Normals face the outer side of the
// surface; shaders turn them toward the incoming ray.
#pragma once

#include <atomic>
#include <string>

#include "geometry/bbox.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "scene/scene_element.h"

// The distance that means "nothing was hit", everywhere in the renderer.
const double MISS_DIST = 1e99;

class Geometry;
class Texture;

struct IntersectionInfo {
    Vector p;        // hit point
    double dist;     // ray parameter of the hit: p = start + dir * dist
    Vector norm;     // normal of the outer side at p
    Geometry* geometry;
    double u, v;     // surface coordinates, unscaled and unwrapped
    // Set by the caller: false when nothing will read u and v (a scene
    // without textures), so that a geometry whose coordinates are costly may
    // leave them 0.
    bool wantSurfaceCoordinates = true;
    // The geometry's own material of the surface hit (a mesh's material
    // index), or -1: the node's shader decides.
    int material = -1;

    IntersectionInfo() : dist(MISS_DIST) {}
};

class Geometry : public SceneElement {
  public:
    ElementType getElementType() const override { return ELEM_GEOMETRY; }
    // Returns the t of the first accepted hit, or exactly MISS_DIST. `info`
    // may be null (distance only); on a miss it is left untouched.
    virtual double intersect(Ray ray, IntersectionInfo* info) = 0;
    // One-line description for diagnostics.
    virtual std::string getName() const = 0;
    // An object-space box that holds the point start + dir * t of every hit
    // intersect can report, for any ray with a unit-length direction (small
    // rounding excepted: callers pad it). False when there is no such finite
    // box (unlimited planes, geometries whose distances are not measured
    // along the ray); such geometries are tested for every ray. Valid until
    // the geometry's properties change; read by the nodes in beginFrame.
    virtual bool getBounds(BBox& box) const {
        (void)box;
        return false;
    }
    // A box that every ray with a hit meets somewhere (at a parameter >= 0,
    // for unit-length directions, small rounding excepted), though the
    // distances reported need not lie in it; false when there is none. The
    // bounds, for the geometries that have them.
    virtual bool getHitRegion(BBox& box) const { return getBounds(box); }
    // True, with the level, for a geometry that lies in its object plane
    // y = level and is missed by every ray that starts above that plane and
    // moves up, or starts below it and moves down (the planes).
    virtual bool getFlatLevel(double& level) const {
        (void)level;
        return false;
    }

    // Whether the geometry brings materials of its own (a mesh file's), so
    // that a node may show it without a shader.
    virtual bool providesMaterials() const { return false; }

    // The most crossings collected per geometry and ray.
    static constexpr int MAX_INTERSECTIONS = 64;
    // How far beyond a crossing the default getAllIntersections starts its
    // next search, in ray parameter units; each step leaves the distances of
    // the later crossings short by this much.
    static constexpr double CROSSING_STEP = 1e-6;
    // Collects the crossings of `ray` with this geometry, nearest first, into
    // `result` (room for MAX_INTERSECTIONS records), each distance counted
    // from the start of `ray`. Returns the number of records used: the
    // crossings plus one end record with a distance of at least MISS_DIST,
    // or MAX_INTERSECTIONS without an end record when the list was cut off
    // (which is counted, see below). The default steps through the surface
    // by repeated intersect calls, which suits every closed geometry.
    virtual int getAllIntersections(Ray ray, IntersectionInfo* result);

    // The crossing lists of this geometry cut off since the count was last
    // reset (the frame's preparation resets it): the first is said on
    // standard error at once, the number by reportIntersectionLimit at the
    // end of the frame. Any number of threads may count at once.
    void resetIntersectionLimitCount() { limitCount.store(0, std::memory_order_relaxed); }
    long long intersectionLimitCount() const { return limitCount.load(std::memory_order_relaxed); }
    // Says on standard error how often the limit was reached, when it was.
    void reportIntersectionLimit() const;

  protected:
    // Counts a crossing list cut off; the first since the reset is said on
    // standard error, in one write, so concurrent calls never interleave
    // within the line.
    void warnIntersectionLimit();

  private:
    std::atomic<long long> limitCount{0};
};
