// Shading: the abstract shader, texture and environment families, the lit
// shaders with direct lighting, reflection and refraction, the layered shader,
// the textures and the environments.
#pragma once

#include <memory>

#include "geometry/geometry.h"
#include "io/bitmap.h"
#include "math/color.h"
#include "math/random.h"
#include "math/vector.h"
#include "scene/scene.h"

class Texture : public SceneElement {
  public:
    ElementType getElementType() const override { return ELEM_TEXTURE; }
    // A pure function of the ray and the hit record.
    virtual Color getColor(Ray ray, IntersectionInfo& info) = 0;
};

class Environment : public SceneElement {
  public:
    ElementType getElementType() const override { return ELEM_ENVIRONMENT; }
    // Colour of a ray leaving the scene along the unit direction `dir`.
    virtual Color getEnvironment(const Vector& dir) = 0;
};

class Shader : public SceneElement {
  public:
    Texture* texture = nullptr;  // not owned
    Color color = Color(0, 0, 0);

    ElementType getElementType() const override { return ELEM_SHADER; }
    void registerProperties(SceneParser& parser) override;
    // `ctx` carries the random stream of the sample being taken.
    virtual Color computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) = 0;

  protected:
    // The texture's colour at the hit when a texture is set, else `color`.
    Color surfaceColor(const Ray& ray, IntersectionInfo& info) const;
};

// Light that a point light at lightPos delivers to info.p (black in shadow);
// `l` receives the unit vector from info.p toward lightPos.
Color getLighting(IntersectionInfo& info, Vector& l, const Vector& lightPos, const Color& lightIntensity);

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

class Layered : public Shader {
  public:
    static constexpr int MAX_LAYERS = 32;
    // Layered shaders within layered shaders: each level is one more call
    // on the stack for every hit, so the nesting is bounded far above what
    // a picture needs.
    static constexpr int MAX_NESTING_DEPTH = 32;
    // Shader evaluations one hit may cost, counting every shader of every
    // level (a shader used by two layers counts twice, as it runs twice).
    static constexpr long long MAX_EVALUATIONS = 10000;
    struct Layer {
        Shader* shader;
        Color blend;
        Texture* blendTex;
    };
    Layer layers[MAX_LAYERS];
    int nrLayers = 0;

    // The caller makes sure nrLayers < MAX_LAYERS.
    void addLayer(Shader* shader, const Color& blend, Texture* blendTex);
    // Levels of layered shaders from this one down (1 for layers of plain
    // shaders only), and the shader evaluations per hit (this one included),
    // kept up to date by addLayer; evaluations stop counting just above
    // MAX_EVALUATIONS.
    int nestingDepth() const { return depth; }
    long long evaluations() const { return cost; }
    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    Color computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) override;

    // True when `shader` is this one or reaches it through layers. Visits
    // every layered shader once, however often it is shared.
    bool reachedFrom(Shader* shader) const;

  private:
    int depth = 1;
    long long cost = 1;
};

class Checker : public Texture {
  public:
    Color col1 = Color(1, 1, 1);
    Color col2 = Color(0, 0, 0);
    double size = 1;

    void registerProperties(SceneParser& parser) override;
    Color getColor(Ray ray, IntersectionInfo& info) override;
};

class BitmapTexture : public Texture {
  public:
    std::shared_ptr<const Bitmap> bitmap;  // shared with every user of the file; null: black

    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    Color getColor(Ray ray, IntersectionInfo& info) override;
};

class Fresnel : public Texture {
  public:
    float ior = 1;

    void registerProperties(SceneParser& parser) override;
    Color getColor(Ray ray, IntersectionInfo& info) override;
};

// A wave pattern that encodes a perturbed normal (x, y, z) as (r, g, b).
class WaterBumps : public Texture {
  public:
    float freqx0 = 90, freqy0 = 152, freqx1 = 191.1f, freqy1 = 220.2f;
    float scale0 = 0.015f, scale1 = 0.01f;

    void registerProperties(SceneParser& parser) override;
    Color getColor(Ray ray, IntersectionInfo& info) override;
};

class CubemapEnvironment : public Environment {
  public:
    // Shared with every user of the file; a missing face is black.
    std::shared_ptr<const Bitmap> posx, negx, posy, negy, posz, negz;

    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    Color getEnvironment(const Vector& dir) override;

    // Samples one face at face coordinates x, y in [-1, 1]; black without
    // an image and for coordinates that are not finite.
    static Color getSide(const Bitmap* bmp, double x, double y);
};

class SphericalEnvironment : public Environment {
  public:
    std::shared_ptr<const Bitmap> texture;  // shared with every user of the file; null: black

    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    Color getEnvironment(const Vector& dir) override;
};
