// The texture family: a colour field over hit records. Shaders take surface
// colours and layer blends from it; geometries read bump directions from it.
#pragma once

#include "geometry/geometry.h"
#include "math/color.h"
#include "math/vector.h"
#include "scene/scene_element.h"

class Texture : public SceneElement {
  public:
    ElementType getElementType() const override { return ELEM_TEXTURE; }
    // A pure function of the ray and the hit record.
    virtual Color getColor(Ray ray, IntersectionInfo& info) = 0;
};
