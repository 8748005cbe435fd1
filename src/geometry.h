// Geometry: the hit record, the abstract Geometry, the analytic primitives
// and the nodes that place a geometry with a shader in the world.
//
// Geometries work in their own object space with the ray parameter t (the
// direction need not have unit length). Normals face the outer side of the
// surface; shaders turn them toward the incoming ray.
#pragma once

#include <string>

#include "matrix.h"
#include "scene.h"
#include "vector.h"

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
};

class Plane : public Geometry {
  public:
    double y = 0;
    double size = 0;  // half edge of the limiting square; 0 or less: unlimited
    Texture* bumps = nullptr;

    void registerProperties(SceneParser& parser) override;
    double intersect(Ray ray, IntersectionInfo* info) override;
    std::string getName() const override;
};

class Sphere : public Geometry {
  public:
    Vector pos = Vector(0, 0, 0);
    double R = 1;

    void setPosition(const Vector& p) { pos = p; }
    void setRadius(double r) { R = r; }
    void registerProperties(SceneParser& parser) override;
    double intersect(Ray ray, IntersectionInfo* info) override;
    std::string getName() const override;
};

class Cube : public Geometry {
  public:
    Vector pos = Vector(0, 0, 0);
    double side = 1;

    void registerProperties(SceneParser& parser) override;
    double intersect(Ray ray, IntersectionInfo* info) override;
    std::string getName() const override;
};

// Closed cylinder with its axis parallel to y, from pos.y to pos.y + h.
class Cylinder : public Geometry {
  public:
    Vector pos = Vector(0, 0, 0);
    double R = 1;
    double h = 1;

    void registerProperties(SceneParser& parser) override;
    double intersect(Ray ray, IntersectionInfo* info) override;
    std::string getName() const override;
};

class Shader;

// Binds a geometry to a shader and places it with an object-to-world
// transform. The only thing rays are tested against.
class Node : public SceneElement {
  public:
    Geometry* geometry = nullptr;
    Shader* shader = nullptr;
    Transform T;   // object to world
    Transform IT;  // world to object, refreshed by beginFrame

    ElementType getElementType() const override { return ELEM_NODE; }
    void registerProperties(SceneParser& parser) override;
    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    void beginFrame() override;

    // World-space hit parameter along `ray`, or MISS_DIST. With `info`, the
    // record is filled in world space, using T as of the last beginFrame:
    // p by T, the normal by the inverse transpose of T's linear part,
    // normalized (so it stays perpendicular to the surface under non-uniform
    // scales). A node without a geometry is never hit. With
    // scene.settings.dbg set, every hit is reported on standard error.
    double intersect(Ray ray, IntersectionInfo* info);

  private:
    // Snapshots taken by beginFrame, so that changes to T take effect only
    // at the next frame (IT is the public world-to-object counterpart).
    Transform objectToWorld;
    Matrix normalMatrix = Matrix(1.0);  // inverse transpose of T's linear part
};
