// The node: binds a geometry to a shader and places it in the world.
#pragma once

#include <vector>

#include "geometry/geometry.h"
#include "math/matrix.h"
#include "math/vector.h"
#include "scene/scene_element.h"

class Mesh;
class Shader;

// Binds a geometry to a shader and places it with an object-to-world
// transform. The only thing rays are tested against.
class Node : public SceneElement {
  public:
    Geometry* geometry = nullptr;
    Shader* shader = nullptr;
    // The shaders of the geometry's own materials, by material index, when
    // the node shows them (set when the scene is read; not owned).
    std::vector<Shader*> materialShaders;
    Transform T;   // object to world
    Transform IT;  // world to object, refreshed by beginFrame

    ElementType getElementType() const override { return ELEM_NODE; }
    void registerProperties(SceneParser& parser) override;
    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    // A node needs a geometry, a shader and a transform that can be undone.
    bool checkDefinition(const DefinitionSite& site) const override;
    void beginFrame() override;

    // World-space hit parameter along `ray`, or MISS_DIST. With `info`, the
    // record is filled in world space, using T as of the last beginFrame:
    // p by T, the normal by the inverse transpose of T's linear part,
    // normalized (so it stays perpendicular to the surface under non-uniform
    // scales). A node without a geometry is never hit.
    double intersect(Ray ray, IntersectionInfo* info);
    // The shadow test: maxDist > intersect(ray, nullptr), answered for a
    // mesh by a walk that stops at the first triangle showing it, and for
    // every other geometry by intersect itself.
    bool blocks(const Ray& ray, double maxDist);
    // intersect for the rays whose bits are set in `lanes` (bit k: rays[k]),
    // each with its record: dist[k] and info[k] get what
    // intersect(rays[k], &info[k]) gives; the other lanes are left as they
    // are. For a node whose packetShape is PACKET_MESH.
    void intersectFour(const Ray (&rays)[4], int lanes, double (&dist)[4], IntersectionInfo (&info)[4]);
    // The shader of a hit: the geometry's material where the node shows
    // materials and the hit has one, else the node's shader.
    Shader* shaderFor(const IntersectionInfo& info) const {
        const int m = info.material;
        return m >= 0 && static_cast<size_t>(m) < materialShaders.size() ? materialShaders[m] : shader;
    }
    // The click diagnostic's report of a hit intersect gave (`info` as it
    // filled it, or null), on standard error.
    void reportHit(double dist, const IntersectionInfo* info) const;

    // As of the last beginFrame: true with a world box that holds the point
    // ray.start + ray.dir * t of every hit intersect reports (padded for
    // rounding, so that t is never below the box's entry parameter); false
    // when the node cannot be bounded (no geometry, an unbounded geometry,
    // or a transform that cannot be inverted reliably).
    bool getWorldBounds(BBox& box) const {
        box = worldBounds;
        return bounded;
    }
    // For a node without world bounds, as of the last beginFrame: true with
    // a world box that every ray with a hit meets at some parameter >= 0
    // (padded like the bounds), though the hit distances need not lie in
    // it (a heightfield); false when there is none.
    bool getWorldGuard(BBox& box) const {
        box = worldBounds;
        return guarded;
    }

    // True when intersect would surely report no hit for `ray`, decided
    // cheaply: for a flat geometry (a plane), a ray that starts on one side
    // of its level and moves away from it. The start height and the
    // direction's sign are computed exactly as intersect computes them, so
    // the answer never differs from intersect's; false when undecided.
    bool quickMiss(const Ray& ray) const {
        if (!flat) return false;
        const double(&m)[3][3] = IT.m.m;
        const Vector& s = ray.start;
        const Vector& t = IT.transl;
        const double startY = IT.reversed ? m[1][0] * (s.x + t.x) + m[1][1] * (s.y + t.y) + m[1][2] * (s.z + t.z)
                                          : m[1][0] * s.x + m[1][1] * s.y + m[1][2] * s.z + t.y;
        const double dirY = m[1][0] * ray.dir.x + m[1][1] * ray.dir.y + m[1][2] * ray.dir.z;
        return (startY > flatLevel && dirY > 0) || (startY < flatLevel && dirY < 0);
    }

    // True when quickMiss is sure to be true for every shadow ray from
    // `start` toward a point of the convex quadrilateral `corners`, made as
    // the shaders make them (direction (p - start) / |p - start|): the start
    // lies off the plane and every corner lies beyond it on the same side by
    // more than the rounding of such a direction could undo.
    bool quickMissesToward(const Vector& start, const Vector (&corners)[4]) const;

    // The geometries whose hits the ray packets compute themselves, four
    // rays at a time, as of the last beginFrame: exactly a Sphere, or
    // exactly a Plane without bumps (not a class derived from either); and
    // exactly a Mesh, whose four rays intersectFour searches together.
    // Every other node is tested one ray at a time by intersect.
    enum PacketShape { PACKET_NONE, PACKET_SPHERE, PACKET_PLANE, PACKET_MESH };
    PacketShape packetShape() const { return geometry == shapeOf ? shape : PACKET_NONE; }
    // The snapshots intersect uses to carry a hit back into the world.
    const Transform& toWorld() const { return objectToWorld; }
    const Matrix& normalToWorld() const { return normalMatrix; }

  private:
    // Snapshots taken by beginFrame, so that changes to T take effect only
    // at the next frame (IT is the public world-to-object counterpart).
    Transform objectToWorld;
    Matrix normalMatrix = Matrix(1.0);  // inverse transpose of T's linear part
    bool bounded = false;
    bool guarded = false;
    BBox worldBounds;  // the bounds, or the guard box
    bool flat = false;       // the geometry lies in its plane y = flatLevel
    double flatLevel = 0;
    PacketShape shape = PACKET_NONE;
    const Geometry* shapeOf = nullptr;  // the geometry `shape` describes
    // The geometry as of the last beginFrame when it is exactly a Mesh (not
    // a class derived from it), whose shadow test blocks asks for; else null.
    const Mesh* mesh = nullptr;

    void computeWorldBounds();
    // `ray` in object space with a unit direction; `length` is the length
    // its direction had there, which turns object distances into world ones.
    Ray objectRayOf(const Ray& ray, double& length) const {
        Ray objectRay = IT.transformRay(ray);
        length = objectRay.dir.length();
        objectRay.dir.scale(1.0 / length);
        return objectRay;
    }
    // The padded world box holding T of `box`; false when T and IT do not
    // undo each other reliably or the box is not finite.
    bool worldBoxOf(const BBox& box, BBox& world) const;
    // intersect's answer for an object-space hit at `res` (or MISS_DIST) of
    // the ray objectRayOf made with `length` len: the world parameter, and
    // the record carried into the world.
    double worldHit(double res, double len, IntersectionInfo* info) const;
};
