// Writes a height image for the terrain scene: ridged hills around a valley
// with a lake bed, sinking to 0 at the borders, as an 8-bit grey BMP
// (brightness = height). Everything is computed here, so the image can be
// rebuilt at any time:
//   build/make_terrain data            -> data/terrain.bmp, 1024 x 1024
//   build/make_terrain /tmp/t 256      -> /tmp/t/terrain.bmp, 256 x 256
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

const int DEFAULT_SIZE = 1024;
const int MAX_SIZE = 16384;

// A small deterministic value noise on a lattice that repeats every
// `period` cells, so the hills run on across the borders, where the
// heightfield's normals wrap around.
double hashNoise(int x, int y, int period) {
    x = ((x % period) + period) % period;
    y = ((y % period) + period) % period;
    unsigned h = static_cast<unsigned>(x) * 374761393u + static_cast<unsigned>(y) * 668265263u;
    h = (h ^ (h >> 13)) * 1274126177u;
    return ((h ^ (h >> 16)) & 0xffff) / 65535.0;
}

double smoothNoise(double x, double y, int period) {
    int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    double fx = x - x0, fy = y - y0;
    fx = fx * fx * (3 - 2 * fx);
    fy = fy * fy * (3 - 2 * fy);
    double a = hashNoise(x0, y0, period), b = hashNoise(x0 + 1, y0, period);
    double c = hashNoise(x0, y0 + 1, period), d = hashNoise(x0 + 1, y0 + 1, period);
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

// Ridged multi-octave noise in [0, 1]: sharp crests, rounded valleys.
double ridgedNoise(double u, double v) {
    double sum = 0, amplitude = 0.5, norm = 0;
    int period = 4;
    for (int octave = 0; octave < 7; octave++) {
        double n = smoothNoise(u * period, v * period, period);
        double ridge = 1 - std::fabs(2 * n - 1);
        sum += ridge * ridge * amplitude;
        norm += amplitude;
        amplitude *= 0.5;
        period *= 2;
    }
    return sum / norm;
}

// Height in [0, 1] at texture position (u, v) in [0, 1)^2.
double terrainHeight(double u, double v) {
    double h = ridgedNoise(u, v);
    // A broad valley through the middle, deepest in a lake bed.
    double du = u - 0.5, dv = v - 0.55;
    double valley = std::exp(-(du * du) / 0.02) * 0.55 + std::exp(-(du * du + dv * dv) / 0.01) * 0.3;
    h = h * (1 - valley) + 0.05;
    // Sinking toward the borders: no cliffs where the grid ends.
    double edge = std::min(std::min(u, 1 - u), std::min(v, 1 - v)) / 0.12;
    if (edge < 1) h *= edge * edge * (3 - 2 * edge);
    return std::min(1.0, std::max(0.0, h));
}

void putLE16(std::vector<unsigned char>& out, size_t at, uint32_t value) {
    out[at] = value & 0xff;
    out[at + 1] = (value >> 8) & 0xff;
}

void putLE32(std::vector<unsigned char>& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; i++) out[at + i] = (value >> (8 * i)) & 0xff;
}

// An 8-bit BMP with a grey palette: a third of the size of a 24-bit one.
bool writeGreyBMP(const std::string& path, const std::vector<unsigned char>& grey, int size) {
    const uint32_t rowSize = (static_cast<uint32_t>(size) + 3) & ~3u;
    const uint32_t headers = 54, palette = 256 * 4;
    const uint32_t fileSize = headers + palette + rowSize * static_cast<uint32_t>(size);
    std::vector<unsigned char> out(fileSize, 0);
    out[0] = 'B';
    out[1] = 'M';
    putLE32(out, 2, fileSize);
    putLE32(out, 10, headers + palette);
    putLE32(out, 14, 40);
    putLE32(out, 18, static_cast<uint32_t>(size));
    putLE32(out, 22, static_cast<uint32_t>(size));
    putLE16(out, 26, 1);
    putLE16(out, 28, 8);
    putLE32(out, 46, 256);
    for (uint32_t i = 0; i < 256; i++) {
        unsigned char* entry = &out[headers + 4 * i];
        entry[0] = entry[1] = entry[2] = static_cast<unsigned char>(i);
    }
    // Rows are stored bottom-up.
    for (int y = 0; y < size; y++) {
        unsigned char* row = &out[headers + palette + rowSize * static_cast<uint32_t>(size - 1 - y)];
        for (int x = 0; x < size; x++) row[x] = grey[static_cast<size_t>(y) * size + x];
    }
    FILE* fp = fopen(path.c_str(), "wb");
    if (!fp) return false;
    bool ok = fwrite(out.data(), 1, out.size(), fp) == out.size();
    ok = fclose(fp) == 0 && ok;
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    std::string dir = argc > 1 ? argv[1] : "data";
    int size = DEFAULT_SIZE;
    if (argc > 2) {
        char* end = nullptr;
        long value = strtol(argv[2], &end, 10);
        if (*end || value < 1 || value > MAX_SIZE) {
            fprintf(stderr, "usage: make_terrain [directory] [size 1...%d]\n", MAX_SIZE);
            return 2;
        }
        size = static_cast<int>(value);
    }
    std::vector<unsigned char> grey(static_cast<size_t>(size) * size);
    for (int y = 0; y < size; y++)
        for (int x = 0; x < size; x++) {
            double h = terrainHeight((x + 0.5) / size, (y + 0.5) / size);
            grey[static_cast<size_t>(y) * size + x] = static_cast<unsigned char>(std::lround(h * 255));
        }
    std::string path = dir + "/terrain.bmp";
    if (!writeGreyBMP(path, grey, size)) {
        fprintf(stderr, "cannot write %s\n", path.c_str());
        return 1;
    }
    printf("wrote %s\n", path.c_str());
    return 0;
}
