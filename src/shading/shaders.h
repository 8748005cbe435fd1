// The shader family and its plain members: flat and Phong shading under
// direct light, mirror and glossy reflection, and refraction.
#pragma once

#include "geometry/geometry.h"
#include "geometry/texture.h"
#include "math/color.h"
#include "math/random.h"
#include "math/vector.h"
#include "scene/scene_element.h"

class Shader : public SceneElement {
  public:
    Texture* texture = nullptr;  // not owned
    Color color = Color(0, 0, 0);

    ElementType getElementType() const override { return ELEM_SHADER; }
    void registerProperties(SceneParser& parser) override;
    // `ctx` carries the random stream of the sample being taken and the
    // frame it belongs to.
    virtual Color computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) = 0;

  protected:
    // The texture's colour at the hit when a texture is set, else `color`.
    Color surfaceColor(const Ray& ray, IntersectionInfo& info) const;
};

class Flat : public Shader {
  public:
    Color computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) override;
};

class Phong : public Shader {
  public:
    float exponent = 20;
    float specularMultiplier = 1;

    void registerProperties(SceneParser& parser) override;
    Color computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) override;
};

class Reflection : public Shader {
  public:
    double glossiness = 1;  // above 0.999: a perfect mirror
    double strength = 0;    // radius of the normal-perturbation disc

    Reflection() { color = Color(1, 1, 1); }
    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    Color computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) override;
};

class Refraction : public Shader {
  public:
    float ior = 1;  // index behind the normal, relative to the side it points to

    void registerProperties(SceneParser& parser) override;
    Color computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) override;
};
