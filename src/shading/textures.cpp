#include "shading/textures.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

const char MSG_CHECKER_SIZE_ZERO[] = "%s:%d: Error: Checker `%s' has size 0\n";

}  // namespace

void Checker::registerProperties(SceneParser& parser) {
    parser.addColorProp("col1", &col1);
    parser.addColorProp("col2", &col2);
    parser.addDoubleProp("size", &size);
}

bool Checker::checkDefinition(const DefinitionSite& site) const {
    if (size == 0) {
        fprintf(stderr, MSG_CHECKER_SIZE_ZERO, site.file, site.line, name);
        return false;
    }
    return true;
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
    if (!parser.loadImageProperty(value, bitmap)) {
        fprintf(stderr, "Warning: cannot load image file `%s'\n", value);
        parser.fileWarning();
    }
    return true;
}

Color BitmapTexture::getColor(Ray ray, IntersectionInfo& info) {
    (void)ray;
    if (!bitmap) return Color(0, 0, 0);
    // The image repeats with period 1 in u and v.
    double fu = info.u - std::floor(info.u);
    // Flipped, v = 0 is the bottom edge: the same period-1 wrap of -v.
    const double v = flipV ? -info.v : info.v;
    double fv = v - std::floor(v);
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
