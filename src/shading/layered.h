// The layered shader: blends the colours of other shaders for the same hit.
#pragma once

#include "shading/shaders.h"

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
    int layeringDepth() const override { return depth; }
    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    Color computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) override;

    // True when `shader` is this one or reaches it through layers. Visits
    // every layered shader once, however often it is shared.
    bool reachedFrom(Shader* shader) const;

  private:
    int depth = 1;
    long long cost = 1;
};
