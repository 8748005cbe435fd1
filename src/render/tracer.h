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
// The colours of four rays from the camera (neighbouring pixels), each
// exactly what raytrace gives it with its own context, in lane order; the
// nearest hits are searched for the four at once where the camera's
// direction buffer can answer them.
void raytraceFromCamera(const Ray (&rays)[4], SampleContext* const (&ctx)[4], Color (&colors)[4]);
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
