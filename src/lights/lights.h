// Lights: point, rectangular and spherical lights and their samples.
#pragma once

#include "math/color.h"
#include "math/matrix.h"
#include "math/random.h"
#include "math/vector.h"
#include "scene/scene_element.h"

class Light : public SceneElement {
  public:
    // An intensity: shaders divide it by the squared distance, so 10000
    // delivers 1 per channel at distance 100.
    Color col = Color(10000, 10000, 10000);

    ElementType getElementType() const override { return ELEM_LIGHT; }
    void registerProperties(SceneParser& parser) override;
    virtual int getNumSamples() = 0;
    // Writes sample `sampleIdx`'s position and the colour it sends toward
    // hitPos (before fall-off); area lights draw from the sample's stream.
    virtual void getNthSample(int sampleIdx, const Vector& hitPos, Vector& samplePos, Color& color,
                              SampleContext& ctx) = 0;
    // Samples first ... first + count - 1 toward hitPos, exactly as that
    // many getNthSample calls in order give them (the same draws from the
    // stream, in the same order).
    virtual void getSamples(int first, int count, const Vector& hitPos, Vector* samplePos, Color* color,
                            SampleContext& ctx) {
        for (int i = 0; i < count; i++) getNthSample(first + i, hitPos, samplePos[i], color[i], ctx);
    }
};

class PointLight : public Light {
  public:
    Vector pos = Vector(0, 0, 0);

    void registerProperties(SceneParser& parser) override;
    int getNumSamples() override { return 1; }
    void getNthSample(int sampleIdx, const Vector& hitPos, Vector& samplePos, Color& color,
                      SampleContext& ctx) override;
};

// A width x height rectangle centred on the origin of its own space, in the
// plane z = 0, shining toward +z.
class RectLight : public Light {
  public:
    float width = 1;
    float height = 1;
    int xSubd = 1;
    int ySubd = 1;
    Transform T;   // light space to scene
    Transform IT;  // inverse of T, kept current

    void registerProperties(SceneParser& parser) override;
    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    bool checkDefinition(const DefinitionSite& site) const override;
    int getNumSamples() override { return xSubd * ySubd; }
    void getNthSample(int sampleIdx, const Vector& hitPos, Vector& samplePos, Color& color,
                      SampleContext& ctx) override;
    // What the point receives is decided once for all the samples.
    void getSamples(int first, int count, const Vector& hitPos, Vector* samplePos, Color* color,
                    SampleContext& ctx) override;
};

class SphereLight : public Light {
  public:
    float radius = 1;
    Vector pos = Vector(0, 0, 0);
    int samples = 0;  // must be given; a light without samples gives no light

    void registerProperties(SceneParser& parser) override;
    bool checkDefinition(const DefinitionSite& site) const override;
    int getNumSamples() override { return samples; }
    void getNthSample(int sampleIdx, const Vector& hitPos, Vector& samplePos, Color& color,
                      SampleContext& ctx) override;
};
