// The ray tracing core.
#pragma once

#include "math/color.h"
#include "math/random.h"
#include "math/vector.h"

// Colour carried back along `ray`: the nearest node's shader, else the
// environment, else black; black beyond the bounce limits.
Color raytrace(Ray ray, SampleContext& ctx);
// Distance to the nearest node hit, or exactly 1e99.
double getClosestIntersection(const Ray& ray);

class NodeHierarchy;
// The scene's node hierarchy when it is current and may answer for the plain
// loops over the nodes (not while the click diagnostic is on); else null.
const NodeHierarchy* usableNodeHierarchy();
