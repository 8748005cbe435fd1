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
    // The most operand evaluations one ray may cost: the geometries that are
    // not CSG elements, counted once for every path to them through the
    // operands (an element used as both operands counts twice, as both are
    // intersected). Shared operands make the cost grow with the power of the
    // nesting, so the parser refuses an element beyond this; far above what a
    // real model needs.
    static constexpr long long MAX_OPERAND_EVALUATIONS = 4096;

    void registerProperties(SceneParser& parser) override;
    // On a miss returns exactly MISS_DIST and leaves `info` untouched.
    double intersect(Ray ray, IntersectionInfo* info) override;
    std::string getName() const override;
    // The box around both operands (false when either has none), grown by
    // the distance lost to the crossing steps. Once beginFrame has run, the
    // box it computed: an element shared by many others is bounded once per
    // frame, not once per path to it.
    bool getBounds(BBox& box) const override;
    // Computes the box from the operands' boxes. The scene prepares its
    // geometries in the order they were defined, operands first, so the
    // boxes of CSG operands are this frame's.
    void beginFrame() override;
    // The crossings of the combined solid's boundary: the merged operand
    // lists, keeping each crossing where the boolean rule changes its
    // answer, so that an enclosing CSG element sees entries and exits alike.
    int getAllIntersections(Ray ray, IntersectionInfo* result) override;
    // Whether a point inside the left operand exactly when insideLeft and
    // inside the right operand exactly when insideRight is in the solid.
    virtual bool boolOp(bool insideLeft, bool insideRight) const = 0;

    // Checks a finished definition: both operands present, the element not
    // reachable from its own operands, CSG nesting at most MAX_NESTING deep
    // and at most MAX_OPERAND_EVALUATIONS per ray. Returns "" when sound,
    // otherwise the problem as a phrase that follows the element's name
    // ("has no left operand", ...). Visits every element below once.
    std::string checkOperands() const;
    bool checkDefinition(const DefinitionSite& site) const override;
    // The operand evaluations of one ray (see MAX_OPERAND_EVALUATIONS) over
    // the operands present, counted up to just above that limit; 0 when a
    // cycle or a nesting too deep lies below. Visits every element below
    // once.
    long long operandEvaluations() const;

  private:
    // The box computed by beginFrame, and whether there is one.
    bool boundsPrepared = false;
    bool preparedBounded = false;
    BBox preparedBounds;
    // The box of the operands as they are now.
    bool computeBounds(BBox& box) const;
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
