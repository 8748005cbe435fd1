// The plain shaders: flat and Phong under direct light, reflection and
// refraction (which follow their rays through the frame's tracer).
#include "shading/shaders.h"

#include <cmath>
#include <cstring>

#include "scene/text_reader.h"
#include "shading/frame_view.h"
#include "shading/lighting.h"

// ---------------------------------------------------------------------------
// Shader base

void Shader::registerProperties(SceneParser& parser) {
    parser.addColorProp("color", &color);
    parser.addTextureProp("texture", &texture);
}

Color Shader::surfaceColor(const Ray& ray, IntersectionInfo& info) const {
    return texture ? texture->getColor(ray, info) : color;
}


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
    const Highlight highlight = {exponent, specularMultiplier};
    return c * gatherLight(ray, info, &highlight, ctx);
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
        return c * traceFurther(newRay, ctx);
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

    const GlobalSettings& settings = ctx.frame->settings();
    const int maxIterations = settings.GLOSSINESS_SAMPLES;
    const int checkSamples = settings.CHECK_SAMPLES;
    const float threshold = settings.GLOSSY_THRESHOLD;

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
        sum += traceFurther(newRay, ctx);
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
    return traceFurther(newRay, ctx);
}

