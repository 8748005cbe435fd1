#include "lights/lights.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <cstdio>

#include "io/utilities.h"
#include "scene/text_reader.h"

namespace {

const char MSG_SPHERE_LIGHT_NO_SAMPLES[] = "%s:%d: Warning: SphereLight `%s' has no samples and gives no light\n";

}  // namespace

void Light::registerProperties(SceneParser& parser) { parser.addColorProp("color", &col); }

// ---------------------------------------------------------------------------
// PointLight

void PointLight::registerProperties(SceneParser& parser) {
    Light::registerProperties(parser);
    parser.addVectorProp("pos", &pos);
}

void PointLight::getNthSample(int sampleIdx, const Vector& hitPos, Vector& samplePos, Color& color,
                              SampleContext& ctx) {
    (void)sampleIdx;
    (void)hitPos;
    (void)ctx;  // a point light draws nothing
    samplePos = pos;
    color = col;
}

// ---------------------------------------------------------------------------
// RectLight

void RectLight::registerProperties(SceneParser& parser) {
    Light::registerProperties(parser);
    parser.addFloatProp("width", &width);
    parser.addFloatProp("height", &height);
}

bool RectLight::setProperty(SceneParser& parser, const char* name, char* value) {
    if (Light::setProperty(parser, name, value)) return true;
    bool isX = strcmp(name, "xSubd") == 0;
    if (isX || strcmp(name, "ySubd") == 0) {
        // Anything that is not a positive number gives a single row or
        // column. More than the sample limit is refused; the parser checks
        // the product xSubd x ySubd when the definition ends.
        int n = 0;
        if (!readInt(value, n)) n = 0;
        if (n > MAX_SAMPLE_COUNT) throw SyntaxError(isX ? "xSubd must be at most 10000" : "ySubd must be at most 10000");
        (isX ? xSubd : ySubd) = std::max(1, n);
        return true;
    }
    bool isScale = strcmp(name, "scale") == 0;
    bool isRotate = strcmp(name, "rotate") == 0;
    bool isTranslate = strcmp(name, "translate") == 0;
    if (!isScale && !isRotate && !isTranslate) return false;
    double x, y, z;
    get3Doubles(value, x, y, z);
    if (isScale) T.scale(x, y, z);
    if (isRotate) T.rotate(x, y, z);
    if (isTranslate) T.translate(Vector(x, y, z));
    IT = inverseTransform(T);
    return true;
}

void RectLight::getNthSample(int sampleIdx, const Vector& hitPos, Vector& samplePos, Color& color,
                             SampleContext& ctx) {
    // One jittered point per cell of an xSubd x ySubd grid; x is drawn first.
    int column = sampleIdx % xSubd;
    int row = sampleIdx / xSubd;
    // x is kept in float throughout; y only rounds its sum to float, the
    // quotient stays in double.
    float x = static_cast<float>(column + randomFloat(ctx.random)) / xSubd;
    double y = static_cast<double>(static_cast<float>(row + randomFloat(ctx.random))) / ySubd;
    Vector sample((x - 0.5) * width, (y - 0.5) * height, 0);

    // The rectangle lies in its own plane z = 0 and shines toward +z only: a
    // point in that plane or behind it gets nothing. No cosine factor. (The
    // sample's own z is 0, so only the point's height above the plane counts.)
    color = IT.transformPointZ(hitPos) > 0 ? col : Color(0, 0, 0);
    samplePos = T.transformPoint(sample);
}

void RectLight::getSamples(int first, int count, const Vector& hitPos, Vector* samplePos, Color* color,
                           SampleContext& ctx) {
    // getNthSample for each sample in turn, with the side test and the
    // sample's cell taken out of the loop.
    const Color received = IT.transformPointZ(hitPos) > 0 ? col : Color(0, 0, 0);
    int column = first % xSubd;
    int row = first / xSubd;
    for (int i = 0; i < count; i++) {
        float x = static_cast<float>(column + randomFloat(ctx.random)) / xSubd;
        double y = static_cast<double>(static_cast<float>(row + randomFloat(ctx.random))) / ySubd;
        Vector sample((x - 0.5) * width, (y - 0.5) * height, 0);
        color[i] = received;
        samplePos[i] = T.transformPoint(sample);
        if (++column == xSubd) {
            column = 0;
            row++;
        }
    }
}

// ---------------------------------------------------------------------------
// SphereLight

void SphereLight::registerProperties(SceneParser& parser) {
    Light::registerProperties(parser);
    parser.addFloatProp("radius", &radius);
    parser.addVectorProp("pos", &pos);
    parser.addIntProp("samples", &samples);
}

void SphereLight::getNthSample(int sampleIdx, const Vector& hitPos, Vector& samplePos, Color& color,
                               SampleContext& ctx) {
    (void)sampleIdx;  // every sample is an independent draw
    // A point of the upper half of the sphere (z >= 0), below an elevation of
    // sqrt(pi/2) radians; the azimuth is drawn first. The azimuth, its cosine
    // and sine, the squared elevation and the unit offsets are rounded to
    // float, but cos, sin and sqrt themselves run in double: their float
    // overloads round differently.
    float a = static_cast<float>(2 * PI * randomFloat(ctx.random));
    float cosA = static_cast<float>(std::cos(static_cast<double>(a)));
    float sinA = static_cast<float>(std::sin(static_cast<double>(a)));
    float b = static_cast<float>(PI / 2 * randomFloat(ctx.random));
    double e = std::sqrt(static_cast<double>(b));  // elevation, not rounded
    float x = static_cast<float>(std::cos(e) * cosA);
    float y = static_cast<float>(std::cos(e) * sinA);
    float z = static_cast<float>(std::sin(e));
    Vector s(x * radius, y * radius, z * radius);

    // Lit by this sample only when the point lies higher in z than the sample.
    Vector hitPosLS = hitPos - pos;
    Vector l = hitPosLS - s;
    color = l.z > 0 ? col : Color(0, 0, 0);
    samplePos = pos + s;
}

bool RectLight::checkDefinition(const DefinitionSite& site) const {
    const long long count = static_cast<long long>(xSubd) * ySubd;
    if (count > MAX_SAMPLE_COUNT) {
        reportTooManySamples(site, "RectLight", name, "xSubd x ySubd", count);
        return false;
    }
    return true;
}

bool SphereLight::checkDefinition(const DefinitionSite& site) const {
    if (samples > MAX_SAMPLE_COUNT) {
        reportTooManySamples(site, "SphereLight", name, "samples", samples);
        return false;
    }
    if (samples <= 0) fprintf(stderr, MSG_SPHERE_LIGHT_NO_SAMPLES, site.file, site.line, name);
    return true;
}
