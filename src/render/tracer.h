// The ray tracing core.
#pragma once

#include "geometry/node_hierarchy.h"
#include "math/color.h"
#include "math/random.h"
#include "math/vector.h"
#include "scene/scene.h"

// Colour carried back along `ray`: the nearest node's shader, else the
// environment, else black; black beyond the bounce limits.
Color raytrace(Ray ray, SampleContext& ctx);
// Distance to the nearest node hit, or exactly 1e99.
double getClosestIntersection(const Ray& ray);

// The scene's node hierarchy when it is current and may answer for the plain
// loops over the nodes (not while the click diagnostic is on); else null.
// Asked for every ray and shaded point, hence inline.
inline const NodeHierarchy* usableNodeHierarchy() {
    // The click diagnostic prints every node a ray meets, in scene order:
    // it takes the plain loops.
    const NodeHierarchy* hierarchy = scene.nodeHierarchy.get();
    if (!hierarchy || scene.settings.dbg || !hierarchy->builtFor(scene.nodes)) return nullptr;
    return hierarchy;
}
