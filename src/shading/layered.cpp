// The layered shader and its checks of what a layer may name.
#include "shading/layered.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "scene/text_reader.h"

namespace {

// Depth and cost of a shader used as a layer: plain shaders are one call.
int layerDepth(const Shader* shader) {
    const Layered* nested = dynamic_cast<const Layered*>(shader);
    return nested ? nested->nestingDepth() : 0;
}

long long layerCost(const Shader* shader) {
    const Layered* nested = dynamic_cast<const Layered*>(shader);
    return nested ? nested->evaluations() : 1;
}

}  // namespace

void Layered::addLayer(Shader* shader, const Color& blend, Texture* blendTex) {
    layers[nrLayers].shader = shader;
    layers[nrLayers].blend = blend;
    layers[nrLayers].blendTex = blendTex;
    nrLayers++;
    // Layers are complete when they are named, so the figures of a nested
    // shader are final here.
    depth = std::max(depth, layerDepth(shader) + 1);
    cost = std::min(cost + layerCost(shader), MAX_EVALUATIONS + 1);
}

bool Layered::reachedFrom(Shader* shader) const {
    // Depth-first over the layered shaders below `shader`, each visited once:
    // shared sub-shaders would otherwise be walked once per path to them.
    std::vector<const Shader*> pending{shader};
    std::unordered_set<const Shader*> visited;
    while (!pending.empty()) {
        const Shader* current = pending.back();
        pending.pop_back();
        if (current == this) return true;
        const Layered* nested = dynamic_cast<const Layered*>(current);
        if (!nested || !visited.insert(nested).second) continue;
        for (int i = 0; i < nested->nrLayers; i++) pending.push_back(nested->layers[i].shader);
    }
    return false;
}

bool Layered::setProperty(SceneParser& parser, const char* name, char* value) {
    if (Shader::setProperty(parser, name, value)) return true;
    if (strcmp(name, "layer") != 0) return false;

    static const char* const malformed = "Expected a line like `layer <shader>, <color>[, <texture>]'";
    if (nrLayers >= MAX_LAYERS) throw SyntaxError("Too many layers (at most 32)");

    // "<shader>, <color>[, <texture>]": the shader name is the first token, the
    // texture name the last one unless the value ends with the colour's ')'.
    char shaderName[MAX_LINE_LENGTH + 1];
    char textureName[MAX_LINE_LENGTH + 1];
    textureName[0] = 0;
    if (!getFrontToken(value, shaderName)) throw SyntaxError(malformed);
    stripPunctuation(shaderName);
    size_t len = strlen(value);
    if (len == 0) throw SyntaxError(malformed);
    if (value[len - 1] != ')') {
        if (!getLastToken(value, textureName)) throw SyntaxError(malformed);
        stripPunctuation(textureName);
        if (strcmp(textureName, "NULL") == 0) textureName[0] = 0;
    }

    Shader* shader = parser.findShaderByName(shaderName);
    if (!shader) throw SyntaxError(malformed);
    Texture* blendTex = nullptr;
    if (textureName[0]) {
        blendTex = parser.findTextureByName(textureName);
        if (!blendTex) throw SyntaxError(malformed);
    }

    double r, g, b;
    get3Doubles(value, r, g, b);
    // A layer that leads back to this shader would make computeColor recurse
    // without end. Checked last, so that a line with an unknown texture or a
    // short colour reports that error first.
    if (reachedFrom(shader)) throw SyntaxError("Layered shader cannot contain itself: ", this->name);
    if (layerDepth(shader) + 1 > MAX_NESTING_DEPTH)
        throw SyntaxError("Layered shaders nested too deeply (at most 32 levels)");
    if (cost + layerCost(shader) > MAX_EVALUATIONS)
        throw SyntaxError("Layered shader too costly (more than 10000 shader evaluations per hit)");
    addLayer(shader, Color(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b)), blendTex);
    return true;
}

Color Layered::computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) {
    Color res(0, 0, 0);
    for (int i = 0; i < nrLayers; i++) {
        const Layer& layer = layers[i];
        // The blend texture is evaluated before the layer's shader.
        Color blend = layer.blendTex ? layer.blendTex->getColor(ray, info) : layer.blend;
        Color color = layer.shader->computeColor(ray, info, ctx);
        res = color * blend + res * (Color(1, 1, 1) - blend);
    }
    return res;
}
