// Writes the images that the example scenes in data/ use: a wood-like
// texture, the six faces of a sky cube map and a spherical sky. Everything
// is computed here, so the images can be rebuilt at any time:
//   build/make_images data
#include <cmath>
#include <cstdio>
#include <string>

#include "io/bitmap.h"
#include "math/vector.h"

namespace {

// A small deterministic value noise, enough for wood grain and clouds.
double hashNoise(int x, int y) {
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

double smoothNoise(double x, double y) {
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    double a = hashNoise(x0, y0), b = hashNoise(x0 + 1, y0);
    double c = hashNoise(x0, y0 + 1), d = hashNoise(x0 + 1, y0 + 1);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

double fractalNoise(double x, double y) {
    double sum = 0, amplitude = 0.5;
    for (int octave = 0; octave < 4; octave++) {
        sum += smoothNoise(x, y) * amplitude;
        x *= 2;
        y *= 2;
        amplitude *= 0.5;
    }
    return sum;
}

Color mix(const Color& a, const Color& b, double t) {
    float k = static_cast<float>(t);
    return a * (1 - k) + b * k;
}

bool save(Bitmap& bmp, const std::string& path) {
    if (!bmp.saveBMP(path.c_str())) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return false;
    }
    printf("wrote %s\n", path.c_str());
    return true;
}

// Rings around a vertical axis, disturbed by noise: tiles seamlessly
// because the noise is sampled on a torus-like wrap of the coordinates.
bool makeWood(const std::string& dir) {
    const int size = 128;
    Bitmap bmp;
    bmp.generateEmptyImage(size, size);
    const Color light(0.80f, 0.58f, 0.34f), dark(0.47f, 0.29f, 0.13f);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double u = static_cast<double>(x) / size, v = static_cast<double>(y) / size;
            double grain = fractalNoise(std::cos(2 * PI * u) * 2 + 8, std::sin(2 * PI * u) * 2 + v * 3);
            double rings = 0.5 + 0.5 * std::sin((u * 6 + grain * 2.5) * 2 * PI);
            bmp.setPixel(x, y, mix(dark, light, rings * 0.8 + grain * 0.2));
        }
    return save(bmp, dir + "/wood.bmp");
}

// Sky colour for a unit direction: a blue gradient above the horizon with a
// warm sun, a grey-green ground below.
Color skyColor(double x, double y, double z) {
    const Color zenith(0.18f, 0.36f, 0.78f), horizon(0.75f, 0.85f, 0.95f);
    const Color groundNear(0.33f, 0.36f, 0.30f), groundFar(0.55f, 0.58f, 0.52f);
    Color c;
    if (y >= 0)
        c = mix(horizon, zenith, std::pow(y, 0.6));
    else
        c = mix(groundFar, groundNear, std::pow(-y, 0.5));
    // Sun toward (-0.4, 0.5, 0.77).
    double sunDot = (-0.4 * x + 0.5 * y + 0.77 * z) / std::sqrt(0.16 + 0.25 + 0.5929);
    if (sunDot > 0.995)
        c = Color(3.0f, 2.8f, 2.4f);
    else if (sunDot > 0.95)
        c = mix(c, Color(1.0f, 0.95f, 0.8f), (sunDot - 0.95) / 0.045);
    if (y > 0.05) {
        double clouds = fractalNoise(x / y * 2 + 20, z / y * 2 + 20);
        double amount = std::fmax(0.0, clouds - 0.5) * 2.0 * std::fmin(1.0, y * 4);
        c = mix(c, Color(1, 1, 1), amount);
    }
    return c;
}

// Cube map faces as the renderer reads them: face coordinates (fx, fy) in
// [-1, 1] across the image, mapped back to the direction they stand for.
bool makeCubemap(const std::string& dir) {
    const int size = 64;
    const char* names[6] = {"posx", "negx", "posy", "negy", "posz", "negz"};
    for (int face = 0; face < 6; face++) {
        Bitmap bmp;
        bmp.generateEmptyImage(size, size);
        for (int py = 0; py < size; py++)
            for (int px = 0; px < size; px++) {
                double fx = (px + 0.5) / size * 2 - 1, fy = (py + 0.5) / size * 2 - 1;
                double x = 0, y = 0, z = 0;
                switch (face) {
                    case 0: x = 1; z = -fx; y = -fy; break;
                    case 1: x = -1; z = fx; y = -fy; break;
                    case 2: y = 1; x = fx; z = fy; break;
                    case 3: y = -1; x = fx; z = -fy; break;
                    case 4: z = 1; x = fx; y = -fy; break;
                    case 5: z = -1; x = -fx; y = -fy; break;
                }
                double len = std::sqrt(x * x + y * y + z * z);
                bmp.setPixel(px, py, skyColor(x / len, y / len, z / len));
            }
        if (!save(bmp, dir + "/sky_" + names[face] + ".bmp")) return false;
    }
    return true;
}

// Longitude/latitude sky: u = (atan2(z, x) + pi) / 2pi across, v = 0 at the
// zenith down to 1 at the nadir.
bool makeSpherical(const std::string& dir) {
    const int width = 256, height = 128;
    Bitmap bmp;
    bmp.generateEmptyImage(width, height);
    for (int py = 0; py < height; py++)
        for (int px = 0; px < width; px++) {
            double u = (px + 0.5) / width, v = (py + 0.5) / height;
            double phi = u * 2 * PI - PI, theta = (1 - v) * PI - PI / 2;
            double y = std::sin(theta), r = std::cos(theta);
            bmp.setPixel(px, py, skyColor(r * std::cos(phi), y, r * std::sin(phi)));
        }
    return save(bmp, dir + "/sky_spherical.bmp");
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "data";
    bool ok = makeWood(dir) && makeCubemap(dir) && makeSpherical(dir);
    return ok ? 0 : 1;
}
