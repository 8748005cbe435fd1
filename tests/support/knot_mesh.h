// The peer benchmark's triangle mesh (../shared/bench/gen_mesh.py): a
// noise-displaced (2,3) torus-knot tube of U x V quads, 2 U V triangles
// wound outward, written as an OBJ file with the same numbers to the last
// printed digit. 1000 x 50 is the benchmark's "mesh100k", 2000 x 250 its
// "mesh" of a million triangles.
#pragma once

#include <cmath>
#include <cstdio>
#include <string>

namespace knot {

struct Point {
    double x, y, z;
};

inline Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline Point cross(Point a, Point b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
inline Point norm(Point a) {
    double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return {a.x / l, a.y / l, a.z / l};
}

// The knot's centre line.
inline Point curve(double t) {
    double r = 2.0 + std::cos(3 * t);
    return {r * std::cos(2 * t), r * std::sin(2 * t), -std::sin(3 * t)};
}

// Calls line(text) for every line of the OBJ file, in order.
template <class Line>
void knotLines(int U, int V, Line line) {
    const double pi = 3.141592653589793, h = 1e-4, scale = 1.5, tube = 0.45;
    char text[160];
    snprintf(text, sizeof text, "# (2,3) torus knot tube, U=%d V=%d, %d vertices, %d triangles, wound outward\n", U,
             V, U * V, 2 * U * V);
    line(text);
    for (int i = 0; i < U; i++) {
        double t = 2 * pi * i / U;
        Point c = curve(t), cp = curve(t + h), cm = curve(t - h);
        Point T = norm(sub(cp, cm));
        Point A = sub(sub(cp, c), sub(c, cm));
        Point B = norm(cross(T, A));
        Point N = cross(B, T);
        for (int j = 0; j < V; j++) {
            double v = 2 * pi * j / V;
            double d = 0.06 * std::sin(37 * t) * std::sin(5 * v) + 0.04 * std::sin(101 * t + 3 * v) +
                       0.025 * std::sin(211 * t - 7 * v) + 0.015 * std::sin(19 * v + 401 * t);
            double r = tube * (1.0 + d), cv = std::cos(v), sv = std::sin(v);
            snprintf(text, sizeof text, "v %.6f %.6f %.6f\n", (c.x + r * (cv * N.x + sv * B.x)) * scale,
                     (c.y + r * (cv * N.y + sv * B.y)) * scale, (c.z + r * (cv * N.z + sv * B.z)) * scale);
            line(text);
        }
    }
    for (int i = 0; i < U; i++) {
        int i1 = (i + 1) % U;
        for (int j = 0; j < V; j++) {
            int j1 = (j + 1) % V;
            int a = i * V + j + 1, b = i1 * V + j + 1, c = i1 * V + j1 + 1, d = i * V + j1 + 1;
            snprintf(text, sizeof text, "f %d %d %d\nf %d %d %d\n", a, c, b, a, d, c);
            line(text);
        }
    }
}

// The OBJ file's text.
inline std::string knotObj(int U, int V) {
    std::string obj;
    knotLines(U, V, [&](const char* text) { obj += text; });
    return obj;
}

// Writes the OBJ file; false when it cannot be written whole.
inline bool writeKnotObj(const std::string& path, int U, int V) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    bool ok = true;
    knotLines(U, V, [&](const char* text) { ok = ok && fputs(text, f) >= 0; });
    return fclose(f) == 0 && ok;
}

}  // namespace knot
