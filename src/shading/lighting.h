// Direct lighting: the light every light's samples deliver to a shaded
// point, each sample tested for shadow against the nodes.
#pragma once

#include "geometry/geometry.h"
#include "math/color.h"
#include "math/random.h"
#include "math/vector.h"

class FrameView;

// Light that a point light at lightPos delivers to info.p (black in shadow);
// `l` receives the unit vector from info.p toward lightPos.
Color getLighting(const FrameView& frame, IntersectionInfo& info, Vector& l, const Vector& lightPos,
                  const Color& lightIntensity);

// A Phong highlight's shape.
struct Highlight {
    float exponent;
    float multiplier;
};

// The light arriving at info.p from every light of the frame, each light
// averaged over its samples, diffuse and (with `highlight`) specular.
// Ambient light is included; the surface colour is not applied yet.
Color gatherLight(const Ray& ray, IntersectionInfo& info, const Highlight* highlight, SampleContext& ctx);
