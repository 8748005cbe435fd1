#include "shading/environments.h"

#include <cmath>
#include <cstdio>
#include <cstring>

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
        if (!parser.loadImageProperty(value, *face.image)) {
            printf("Warning: cannot find texture file `%s'\n", value);
            parser.fileWarning();
        }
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
    if (!parser.loadImageProperty(value, texture)) {
        printf("Warning: cannot find texture file `%s\n", value);
        parser.fileWarning();
    }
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
