// Constructive solid geometry: the union, intersection and difference of two
// geometries of the scene, intersected in the CSG element's object space.
#pragma once

#include <string>

#include "geometry/geometry.h"

// Two operands combined by a boolean rule. Intersection and difference find
// the first point where the ray enters the combined solid by merging the
// crossing lists of both operands; the union takes the nearer operand hit.
class CsgOp : public Geometry {
  public:
    Geometry* left = nullptr;   // not owned
    Geometry* right = nullptr;  // not owned

    // The deepest chain of CSG elements a scene may build through operands.
    // Each level keeps two crossing lists on the stack of the intersecting
    // thread, so the depth is bounded.
    static constexpr int MAX_NESTING = 64;

    void registerProperties(SceneParser& parser) override;
    // On a miss returns exactly MISS_DIST and leaves `info` untouched.
    double intersect(Ray ray, IntersectionInfo* info) override;
    std::string getName() const override;
    // The box around both operands (false when either has none), grown by
    // the distance lost to the crossing steps.
    bool getBounds(BBox& box) const override;
    // The crossings of the combined solid's boundary: the merged operand
    // lists, keeping each crossing where the boolean rule changes its
    // answer, so that an enclosing CSG element sees entries and exits alike.
    int getAllIntersections(Ray ray, IntersectionInfo* result) override;
    // Whether a point inside the left operand exactly when insideLeft and
    // inside the right operand exactly when insideRight is in the solid.
    virtual bool boolOp(bool insideLeft, bool insideRight) const = 0;

    // Checks a finished definition: both operands present, the element not
    // reachable from its own operands, and CSG nesting at most MAX_NESTING
    // deep. Returns "" when sound, otherwise the problem as a phrase that
    // follows the element's name ("has no left operand", ...).
    std::string checkOperands() const;
    bool checkDefinition(const DefinitionSite& site) const override;
};

class CsgUnion : public CsgOp {
  public:
    double intersect(Ray ray, IntersectionInfo* info) override;
    bool boolOp(bool insideLeft, bool insideRight) const override { return insideLeft || insideRight; }
};

class CsgInter : public CsgOp {
  public:
    bool boolOp(bool insideLeft, bool insideRight) const override { return insideLeft && insideRight; }
};

class CsgDiff : public CsgOp {
  public:
    bool boolOp(bool insideLeft, bool insideRight) const override { return insideLeft && !insideRight; }
};
