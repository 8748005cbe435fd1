// The analytic primitives: plane, sphere, cube and cylinder, in object space.
#pragma once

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
    double intersect(Ray ray, IntersectionInfo* info) override;
    bool getBounds(BBox& box) const override;
    std::string getName() const override;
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
