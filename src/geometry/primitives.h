// The analytic primitives: plane, sphere, cube and cylinder, in object space.
#pragma once

#include <cmath>
#include <string>

#include "geometry/geometry.h"
#include "math/vector.h"

class Texture;

class Plane : public Geometry {
  public:
    double y = 0;
    double size = 0;  // half edge of the limiting square; 0 or less: unlimited
    Texture* bumps = nullptr;

    void registerProperties(SceneParser& parser) override;
    double intersect(Ray ray, IntersectionInfo* info) override;
    bool getBounds(BBox& box) const override;
    bool getFlatLevel(double& level) const override {
        level = y;
        return true;
    }
    std::string getName() const override;
};

class Sphere : public Geometry {
  public:
    Vector pos = Vector(0, 0, 0);
    double R = 1;

    void setPosition(const Vector& p) { pos = p; }
    void setRadius(double r) { R = r; }
    void registerProperties(SceneParser& parser) override;
    double intersect(Ray ray, IntersectionInfo* info) override { return hit(ray, info); }
    bool getBounds(BBox& box) const override;
    std::string getName() const override;

    // The test itself, inline for the nodes that call it directly.
    double hit(const Ray& ray, IntersectionInfo* info) {
        Vector H = ray.start - pos;
        double A = ray.dir * ray.dir;
        double B = 2 * (ray.dir * H);
        double C = H * H - R * R;
        double disc = B * B - 4 * A * C;
        if (disc < 0) return MISS_DIST;

        // Nearest root in front of the start; from inside the sphere that is
        // the far side. A root of exactly 0 counts as a hit.
        double sqrtDisc = std::sqrt(disc);
        double t = (-B - sqrtDisc) / (2 * A);
        if (t < 0) {
            t = (-B + sqrtDisc) / (2 * A);
            if (t < 0) return MISS_DIST;
        }

        if (info) {
            info->dist = t;
            info->p = ray.start + ray.dir * t;
            info->geometry = this;
            Vector rel = info->p - pos;
            info->norm = normalized(rel);  // outward, also for a ray from inside
            if (info->wantSurfaceCoordinates)
                setSurfaceCoordinates(rel, *info);
            else
                info->u = info->v = 0;
        }
        return t;
    }

  private:
    // u and v of the hit at `rel` from the centre.
    void setSurfaceCoordinates(const Vector& rel, IntersectionInfo& info) const;
};

class Cube : public Geometry {
  public:
    Vector pos = Vector(0, 0, 0);
    double side = 1;

    void registerProperties(SceneParser& parser) override;
    double intersect(Ray ray, IntersectionInfo* info) override;
    bool getBounds(BBox& box) const override;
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
    bool getBounds(BBox& box) const override;
    std::string getName() const override;
};
