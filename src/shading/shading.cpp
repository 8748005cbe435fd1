#include "shading/shading.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "geometry/direction_buffer.h"
#include "geometry/node.h"
#include "geometry/node_hierarchy.h"
#include "io/utilities.h"
#include "lights/lights.h"
#include "render/tracer.h"

namespace {

// The normal turned toward the side the ray comes from. A ray exactly in the
// tangent plane keeps the stored normal.
inline Vector faceForward(const Vector& rayDir, const Vector& norm) { return dot(rayDir, norm) > 0 ? -norm : norm; }

// Resolves `value` against the scene directory and loads the image from the
// result through the parser, which shares it with every other user of the
// file. Returns false when the file cannot be found; the caller prints its
// own warning then. A file that is found but fails to load leaves `bitmap`
// null, hence black, and the parser reports it. The resolved name is built
// in a local buffer, so a long value cannot overrun the parser's line.
bool loadImageProperty(SceneParser& parser, const char* value, std::shared_ptr<const Bitmap>& bitmap) {
    char path[MAX_PATH_LENGTH + 1];
    if (!copyString(path, sizeof(path), value)) return false;  // too long to name a real file
    if (!parser.resolveFullPath(path)) return false;
    bitmap = parser.loadImage(path);
    return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// Shader base

void Shader::registerProperties(SceneParser& parser) {
    parser.addColorProp("color", &color);
    parser.addTextureProp("texture", &texture);
}

Color Shader::surfaceColor(const Ray& ray, IntersectionInfo& info) const {
    return texture ? texture->getColor(ray, info) : color;
}

// ---------------------------------------------------------------------------
// Direct lighting

namespace {

// The shadow rays leave from just off the surface along the normal as the
// geometry stored it (not turned toward the viewer), so a back-lit point
// starts its shadow test on the far side of its own surface.
Vector shadowStart(const IntersectionInfo& info) { return info.p + info.norm * 0.05; }

// Whether a node lies between `start` and the light position, testing every
// node in scene order (the click diagnostic prints each one).
bool blockedInSceneOrder(const Ray& shadowRay, double distance) {
    for (Node* node : scene.nodes) {
        // Written so that a NaN distance never shadows.
        if (distance > node->intersect(shadowRay, nullptr)) return true;
    }
    return false;
}

Ray shadowRayToward(const Vector& start, const Vector& lightPos, double& distance) {
    Ray shadowRay;
    shadowRay.start = start;
    shadowRay.dir = lightPos - start;
    distance = shadowRay.dir.length();
    shadowRay.dir /= distance;
    return shadowRay;
}

// The shadow tests of one light's samples at one shaded point. Any node
// closer than the sample will do, in any order, so each test takes the
// quickest exact way the frame offers: the light buffer of a point light;
// for an area light, the few nodes near the pyramid from the point to the
// light, gathered at the first test; else the hierarchy, or (with the click
// diagnostic, or without a hierarchy) every node in scene order.
class SampleShadows {
  public:
    // `aid` is what the frame prepared for the light, or null.
    SampleShadows(const IntersectionInfo& info, const NodeHierarchy* hierarchy_, const Scene::LightShadows* aid,
                  int samples)
        : start(shadowStart(info)), hierarchy(hierarchy_) {
        if (!hierarchy || !aid) return;
        buffer = aid->buffer.get();
        // Gathering pays off only when several rays share it.
        if (aid->hasPatch && samples > 1) patch = &aid->patch;
    }

    bool blocked(const Vector& lightPos) {
        if (patch && gathered == 0) {
            gathered = hierarchy->gatherCandidates(start, *patch, candidates) ? GATHERED : UNGATHERED;
            // No node near the pyramid, and every unbounded one moving away:
            // the rays toward the light need not even be made.
            if (gathered == GATHERED && candidates.count == 0 && hierarchy->unboundedMissToward(start, *patch))
                gathered = ALL_CLEAR;
        }
        if (gathered == ALL_CLEAR) return false;
        double distance;
        const Ray shadowRay = shadowRayToward(start, lightPos, distance);
        if (buffer) {
            const Vector& at = buffer->point();
            if (at.x == lightPos.x && at.y == lightPos.y && at.z == lightPos.z)
                return buffer->blockedToward(shadowRay, distance);
        }
        if (!hierarchy) return blockedInSceneOrder(shadowRay, distance);
        if (gathered == GATHERED) return hierarchy->blockedAmong(candidates, shadowRay, distance);
        return hierarchy->blocked(shadowRay, distance);
    }

  private:
    const Vector start;
    const NodeHierarchy* const hierarchy;
    const DirectionBuffer* buffer = nullptr;
    const Vector (*patch)[4] = nullptr;
    // The area light's candidates: not asked for yet, ready, refused by the
    // hierarchy, or none at all with nothing else in the way.
    enum { NOT_YET, GATHERED, UNGATHERED, ALL_CLEAR };
    int gathered = NOT_YET;
    NodeHierarchy::Candidates candidates;
};

}  // namespace

Color getLighting(IntersectionInfo& info, Vector& l, const Vector& lightPos, const Color& lightIntensity) {
    l = lightPos - info.p;
    double lenSq = l.lengthSqr();
    l.scale(1.0 / std::sqrt(lenSq));
    if (SampleShadows(info, usableNodeHierarchy(), nullptr, 1).blocked(lightPos)) return Color(0, 0, 0);
    // Fall-off measured from the hit point itself, not from the shifted start.
    return lightIntensity / static_cast<float>(lenSq);
}

namespace {

// Light samples prepared together before their shadow tests.
const int LIGHT_BATCH = 16;

struct LightSample {
    Vector lp;     // the sample's position
    Vector l;      // unit vector from the shaded point toward it
    Color col;     // its light at the point, before the shadow test
    float NdotL;
};

// The light arriving at info.p from every light, each light averaged over its
// samples, diffuse and (when `phong` is given) specular. Ambient light is
// included; the surface colour is not applied yet.
Color gatherLight(const Ray& ray, IntersectionInfo& info, const Phong* phong, SampleContext& ctx) {
    Color result = scene.settings.ambientLight;
    const NodeHierarchy* hierarchy = usableNodeHierarchy();
    // The shadow aids are prepared with the hierarchy, for the same lights.
    const bool aids = hierarchy && scene.lightShadows.size() == scene.lights.size();
    for (size_t lightIndex = 0; lightIndex < scene.lights.size(); lightIndex++) {
        Light* light = scene.lights[lightIndex];
        int nSamples = light->getNumSamples();
        // A light without samples delivers nothing (and must not divide by 0).
        if (nSamples <= 0) continue;
        const Scene::LightShadows* aid = aids ? &scene.lightShadows[lightIndex] : nullptr;
        if (aid && aid->light != light) aid = nullptr;
        SampleShadows shadows(info, hierarchy, aid, nSamples);
        const Vector n = faceForward(ray.dir, info.norm);
        Color sum(0, 0, 0);
        // A sample's unshadowed light at the point, from its position and
        // the light it sends.
        auto prepare = [&](LightSample& sample, const Color& lint) {
            sample.l = sample.lp - info.p;
            double lenSq = sample.l.lengthSqr();
            sample.l.scale(1.0 / std::sqrt(lenSq));
            sample.NdotL = static_cast<float>(std::max(dot(sample.l, n), 0.0));
            sample.col = lint / static_cast<float>(lenSq);
        };
        // Its shadow test and its share of the sum.
        auto add = [&](LightSample& sample) {
            // getLighting, with the shadow test left out where it cannot
            // matter: a sample at NdotL 0 adds lightCol * 0, which is 0 in
            // shadow and out of it alike as long as the unshadowed light is
            // finite. The click diagnostic still prints every shadow ray.
            Color& col = sample.col;
            const bool dark = sample.NdotL == 0 && std::isfinite(col.r) && std::isfinite(col.g) &&
                              std::isfinite(col.b) && !scene.settings.dbg;
            if (dark || shadows.blocked(sample.lp)) col = Color(0, 0, 0);
            if (phong && sample.NdotL > 0) {
                Vector h = -sample.l;
                Vector r = h - n * (2 * dot(h, n));
                float RdotV = static_cast<float>(std::max(dot(r, -ray.dir), 0.0));
                // pow(0, 0) is 1: exponent 0 gives a full highlight everywhere lit.
                float specular = static_cast<float>(
                    std::pow(static_cast<double>(RdotV), static_cast<double>(phong->exponent)) *
                    phong->specularMultiplier);
                sum += col * specular;
            }
            sum += col * sample.NdotL;
        };
        if (nSamples == 1) {
            LightSample sample;
            if (!ctx.aborted()) {
                Color lint;
                light->getNthSample(0, info.p, sample.lp, lint, ctx);
                prepare(sample, lint);
                add(sample);
            }
        } else {
            // The samples go in batches: first every sample's position and
            // light (drawn by the light in one call), then the shadow tests
            // and the sums, in sample order. The arithmetic is that of one
            // sample at a time, but the square roots and divisions of a
            // batch overlap instead of waiting for each other behind the
            // shadow tests. An abort is noticed between batches.
            LightSample batch[LIGHT_BATCH];
            Vector positions[LIGHT_BATCH];
            Color lights[LIGHT_BATCH];
            for (int first = 0; first < nSamples; first += LIGHT_BATCH) {
                if (ctx.aborted()) break;
                const int count = std::min(LIGHT_BATCH, nSamples - first);
                light->getSamples(first, count, info.p, positions, lights, ctx);
                for (int k = 0; k < count; k++) {
                    batch[k].lp = positions[k];
                    prepare(batch[k], lights[k]);
                }
                for (int k = 0; k < count; k++) add(batch[k]);
            }
        }
        result += sum / static_cast<float>(nSamples);
    }
    return result;
}

}  // namespace

Color Flat::computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) {
    Color c = surfaceColor(ray, info);
    return c * gatherLight(ray, info, nullptr, ctx);
}

void Phong::registerProperties(SceneParser& parser) {
    Shader::registerProperties(parser);
    parser.addFloatProp("exponent", &exponent);
    parser.addFloatProp("specularMultiplier", &specularMultiplier);
}

Color Phong::computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) {
    // The highlight takes the hue of the surface: both terms are scaled by c.
    Color c = surfaceColor(ray, info);
    return c * gatherLight(ray, info, this, ctx);
}

// ---------------------------------------------------------------------------
// Reflection

bool Reflection::setProperty(SceneParser& parser, const char* name, char* value) {
    if (Shader::setProperty(parser, name, value)) return true;
    if (strcmp(name, "glossiness") != 0) return false;
    double g;
    const char* text = value;
    if (!readFiniteDouble(text, g)) throw SyntaxError("Invalid double value");
    glossiness = g;
    strength = std::tan((1 - glossiness) * PI * 0.5);
    return true;
}

Color Reflection::computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) {
    Color c = surfaceColor(ray, info);
    Vector n = faceForward(ray.dir, info.norm);

    if (glossiness > 0.999) {
        Ray newRay = ray;
        newRay.start = info.p + n * 1e-6;
        newRay.dir = ray.dir - n * (2 * dot(ray.dir, n));
        newRay.reflectionLevel++;
        return c * raytrace(newRay, ctx);
    }

    // Two unit vectors spanning the tangent plane; the division is by the
    // largest component of n, so it never divides by zero.
    Vector pn1;
    switch (n.maxDimension()) {
        case 0: pn1 = Vector(-n.y / n.x, 1, 0); break;
        case 1: pn1 = Vector(0, -n.z / n.y, 1); break;
        default: pn1 = Vector(0, 1, -n.y / n.z); break;
    }
    pn1.normalize();
    Vector pn2 = n ^ pn1;

    const int maxIterations = scene.settings.GLOSSINESS_SAMPLES;
    const int checkSamples = scene.settings.CHECK_SAMPLES;
    const float threshold = scene.settings.GLOSSY_THRESHOLD;

    Color sum(0, 0, 0);
    Color currentApprox(0, 0, 0);
    int numSamples = 0;
    for (int i = 0; i < maxIterations; i++) {
        if (ctx.aborted()) break;
        Vector disc = randomDiscPoint(ctx.random);  // angle drawn first, then the radius
        Vector newN = n + pn1 * (disc.x * strength) + pn2 * (disc.y * strength);
        newN.normalize();
        Vector reflected = ray.dir - newN * (2 * dot(ray.dir, newN));
        // A reflection into the surface is dropped, but the iteration counts.
        if (dot(n, reflected) < 0) continue;

        Ray newRay = ray;
        newRay.start = info.p + n * 1e-6;  // offset along the unperturbed normal
        newRay.dir = reflected;
        newRay.reflectionLevel++;
        sum += raytrace(newRay, ctx);
        numSamples++;

        // Every checkSamples samples compare the running average with the one
        // of the previous check; stop once it has settled. The first check only
        // records the average. A non-positive setting disables the check.
        if (checkSamples > 0 && numSamples % checkSamples == 0) {
            Color newApprox = sum / static_cast<float>(numSamples);
            if (numSamples > checkSamples && colorDifference(currentApprox, newApprox) < threshold) break;
            currentApprox = newApprox;
        }
    }
    if (numSamples > 0) sum /= static_cast<float>(numSamples);
    return c * sum;
}

// ---------------------------------------------------------------------------
// Refraction

void Refraction::registerProperties(SceneParser& parser) {
    Shader::registerProperties(parser);
    parser.addFloatProp("ior", &ior);
}

Color Refraction::computeColor(Ray ray, IntersectionInfo& info, SampleContext& ctx) {
    // The side the stored normal points to is always the outside (index 1):
    // arriving from there the ray enters the material, otherwise it leaves it.
    double eta = ior;
    if (dot(ray.dir, info.norm) < 0) eta = 1.0 / ior;
    Vector n = faceForward(ray.dir, info.norm);
    float NdotI = static_cast<float>(dot(n, ray.dir));
    double k = 1.0 - eta * eta * (1.0 - NdotI * NdotI);

    Vector r(0, 0, 0);
    if (k >= 0) r = ray.dir * eta - n * (eta * NdotI + std::sqrt(k));
    // Total internal reflection brings no light; no reflected ray is traced.
    if (r.length() == 0) return Color(0, 0, 0);

    Ray newRay = ray;
    newRay.start = info.p + ray.dir * 1e-6;  // a step onward, through the surface
    newRay.dir = r;
    newRay.refractionLevel++;
    return raytrace(newRay, ctx);
}

// ---------------------------------------------------------------------------
// Layered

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

// ---------------------------------------------------------------------------
// Textures

void Checker::registerProperties(SceneParser& parser) {
    parser.addColorProp("col1", &col1);
    parser.addColorProp("col2", &col2);
    parser.addDoubleProp("size", &size);
}

Color Checker::getColor(Ray ray, IntersectionInfo& info) {
    (void)ray;
    // The cell indices stay doubles: u / size can exceed any integer type
    // (a tiny size, a far hit). Parities of whole doubles are exact; every
    // double beyond 2^53 is even. |x| + |y| has the parity of x + y, so
    // squares alternate across u = 0 and v = 0.
    double x = std::floor(info.u / size);
    double y = std::floor(info.v / size);
    // A cell that cannot be told (an infinite or undefined index) is col1.
    if (!std::isfinite(x) || !std::isfinite(y)) return col1;
    return std::fabs(std::fmod(x, 2.0)) == std::fabs(std::fmod(y, 2.0)) ? col1 : col2;
}

bool BitmapTexture::setProperty(SceneParser& parser, const char* name, char* value) {
    if (Texture::setProperty(parser, name, value)) return true;
    if (strcmp(name, "file") != 0) return false;
    if (!loadImageProperty(parser, value, bitmap)) fprintf(stderr, "Warning: cannot load image file `%s'\n", value);
    return true;
}

Color BitmapTexture::getColor(Ray ray, IntersectionInfo& info) {
    (void)ray;
    if (!bitmap) return Color(0, 0, 0);
    // The image repeats with period 1 in u and v.
    double fu = info.u - std::floor(info.u);
    double fv = info.v - std::floor(info.v);
    float x = static_cast<float>(fu) * bitmap->getWidth();
    float y = static_cast<float>(fv) * bitmap->getHeight();
    return bitmap->getFilteredPixel(x, y);
}

void Fresnel::registerProperties(SceneParser& parser) { parser.addFloatProp("ior", &ior); }

Color Fresnel::getColor(Ray ray, IntersectionInfo& info) {
    double eta = ior;
    if (dot(ray.dir, info.norm) < 0) eta = 1.0 / ior;
    Vector n = faceForward(ray.dir, info.norm);
    // Schlick's form with its own base reflectance: eta squared in both places.
    double f = (1 - eta * eta) / (1 + eta * eta);
    double f0 = f * f;
    float NdotI = static_cast<float>(dot(n, ray.dir));
    float value = static_cast<float>(f0 + (1 - f0) * std::pow(1 + NdotI, 5));
    return Color(value, value, value);
}

void WaterBumps::registerProperties(SceneParser& parser) {
    parser.addFloatProp("freqx0", &freqx0);
    parser.addFloatProp("freqy0", &freqy0);
    parser.addFloatProp("freqx1", &freqx1);
    parser.addFloatProp("freqy1", &freqy1);
    parser.addFloatProp("scale0", &scale0);
    parser.addFloatProp("scale1", &scale1);
}

Color WaterBumps::getColor(Ray ray, IntersectionInfo& info) {
    (void)ray;
    float fx = static_cast<float>(std::sin(info.u * freqx0) * scale0 + std::sin(info.u * freqx1) * scale1);
    float fy = static_cast<float>(std::sin(info.v * freqy0) * scale0 + std::sin(info.v * freqy1) * scale1);
    float r = static_cast<float>(std::sqrt(fx * fx + fy * fy + 1));
    // The unit vector (fx, 1, fy); green lies along the unperturbed normal.
    return Color(fx / r, 1 / r, fy / r);
}

// ---------------------------------------------------------------------------
// Environments

bool CubemapEnvironment::setProperty(SceneParser& parser, const char* name, char* value) {
    if (Environment::setProperty(parser, name, value)) return true;
    const struct {
        const char* name;
        std::shared_ptr<const Bitmap>* image;
    } faces[6] = {
        {"posx", &posx}, {"negx", &negx}, {"posy", &posy}, {"negy", &negy}, {"posz", &posz}, {"negz", &negz},
    };
    for (const auto& face : faces) {
        if (strcmp(name, face.name) != 0) continue;
        if (!loadImageProperty(parser, value, *face.image)) printf("Warning: cannot find texture file `%s'\n", value);
        return true;
    }
    return false;
}

Color CubemapEnvironment::getEnvironment(const Vector& dir) {
    int axis = dir.maxDimension();  // ties go to the later axis
    Vector t = dir * (1.0 / std::fabs(dir[axis]));
    int face = 2 * axis + (t[axis] < 0 ? 1 : 0);
    switch (face) {
        case 0: return getSide(posx.get(), -t.z, -t.y);
        case 1: return getSide(negx.get(), t.z, -t.y);
        case 2: return getSide(posy.get(), t.x, t.z);
        case 3: return getSide(negy.get(), t.x, -t.z);
        case 4: return getSide(posz.get(), t.x, -t.y);
        default: return getSide(negz.get(), -t.x, -t.y);
    }
}

Color CubemapEnvironment::getSide(const Bitmap* image, double x, double y) {
    if (!image || !image->isOK()) return Color(0, 0, 0);  // a missing face is black
    const Bitmap& bmp = *image;
    int width = bmp.getWidth(), height = bmp.getHeight();
    double X = width * ((x + 1) * 0.5);
    double Y = height * ((y + 1) * 0.5);
    // A direction that is not finite (or has no largest component) gives no
    // face position: black, and nothing out of range reaches the int
    // conversion. Finite positions lie within a pixel of the face.
    if (!(std::fabs(X) <= width + 1.0) || !(std::fabs(Y) <= height + 1.0)) return Color(0, 0, 0);
    int x0 = static_cast<int>(std::floor(X));
    int y0 = static_cast<int>(std::floor(Y));
    // The last row and column are not blended. A coordinate of exactly 1 lands
    // one pixel beyond the image and reads black.
    if (x0 == width - 1 || y0 == height - 1) return bmp.getPixel(x0, y0);
    float p = static_cast<float>(X) - x0;
    float q = static_cast<float>(Y) - y0;
    return (1 - p) * (1 - q) * bmp.getPixel(x0, y0) + p * (1 - q) * bmp.getPixel(x0 + 1, y0) +
           (1 - p) * q * bmp.getPixel(x0, y0 + 1) + p * q * bmp.getPixel(x0 + 1, y0 + 1);
}

bool SphericalEnvironment::setProperty(SceneParser& parser, const char* name, char* value) {
    if (Environment::setProperty(parser, name, value)) return true;
    if (strcmp(name, "texture") != 0) return false;
    if (!loadImageProperty(parser, value, texture)) printf("Warning: cannot find texture file `%s\n", value);
    return true;
}

Color SphericalEnvironment::getEnvironment(const Vector& dir) {
    // Longitude around y (u = 0.5 along +x) and latitude (v = 0 straight up).
    double u = (std::atan2(dir.z, dir.x) + PI) / (2 * PI);
    double v = 1 - (std::asin(dir.y) + PI / 2) / PI;
    if (!texture) return Color(0, 0, 0);
    return texture->getFilteredPixel(static_cast<float>(texture->getWidth() * u),
                                     static_cast<float>(texture->getHeight() * v));
}
