// The triangle-mesh scenes of the peer benchmark (../shared/bench): a
// noise-displaced torus knot of 100,000 or 1,000,000 triangles, flat shaded,
// under one point light with shadows, 640 x 480 without anti-aliasing. The
// mesh is made here, as that benchmark's gen_mesh.py makes it, in a
// temporary folder. Loading (reading the OBJ file and building the kd-tree)
// and whole frames on one thread:
//   build/quorin_bench --benchmark_filter=Mesh
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <unistd.h>

#include "catalog/element_classes.h"
#include "render/frame_renderer.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"

namespace {

namespace fs = std::filesystem;

struct Point {
    double x, y, z;
};

Point sub(Point a, Point b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Point cross(Point a, Point b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
Point norm(Point a) {
    double l = std::sqrt(a.x * a.x + a.y * a.y + a.z * a.z);
    return {a.x / l, a.y / l, a.z / l};
}

// The (2,3) torus knot's centre line.
Point curve(double t) {
    double r = 2.0 + std::cos(3 * t);
    return {r * std::cos(2 * t), r * std::sin(2 * t), -std::sin(3 * t)};
}

// Writes the knot's tube of U x V quads (2 U V triangles, wound outward).
bool writeKnot(const std::string& path, int U, int V) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return false;
    const double pi = 3.141592653589793, h = 1e-4, scale = 1.5, tube = 0.45;
    fprintf(f, "# (2,3) torus knot tube, U=%d V=%d, %d vertices, %d triangles, wound outward\n", U, V, U * V,
            2 * U * V);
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
            fprintf(f, "v %.6f %.6f %.6f\n", (c.x + r * (cv * N.x + sv * B.x)) * scale,
                    (c.y + r * (cv * N.y + sv * B.y)) * scale, (c.z + r * (cv * N.z + sv * B.z)) * scale);
        }
    }
    for (int i = 0; i < U; i++) {
        int i1 = (i + 1) % U;
        for (int j = 0; j < V; j++) {
            int j1 = (j + 1) % V;
            int a = i * V + j + 1, b = i1 * V + j + 1, c = i1 * V + j1 + 1, d = i * V + j1 + 1;
            fprintf(f, "f %d %d %d\nf %d %d %d\n", a, c, b, a, d, c);
        }
    }
    return fclose(f) == 0;
}

// The scene file of the benchmark's mesh scenes, naming `mesh`.
const char SCENE[] = R"(GlobalSettings {
  frameWidth 640
  frameHeight 480
  wantAA false
  wantPrepass false
  maxReflectionLevel 3
  maxRefractionLevel 3
  ambientLight (0.1111111111, 0.1111111111, 0.1111111111)
}
Camera {
  pos (0, 4, -15.5)
  pitch -0.252554
  aspectRatio 1.3333333333333333
  fov 60
}
PointLight light0 {
  pos (-12, 14, -16)
  color (600, 600, 600)
}
Flat clay {
  color (0.72, 0.63, 0.54)
}
Mesh geo00 {
  file "%s"
}
Node obj00 {
  geometry geo00
  shader clay
}
)";

// The folder of the generated files, removed with them when the process ends.
struct ScratchFolder {
    fs::path dir = fs::temp_directory_path() / ("quorin_mesh_bench_" + std::to_string(getpid()));
    ~ScratchFolder() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }
};

// The scene file of the knot of `triangles` triangles (100,000 or
// 1,000,000), made on first use; empty when it cannot be written.
const std::string& knotScene(int triangles) {
    static ScratchFolder folder;
    static std::string scenes[2];
    const bool large = triangles > 100000;
    std::string& scene = scenes[large];
    if (!scene.empty()) return scene;
    const fs::path& dir = folder.dir;
    std::error_code ec;
    fs::create_directories(dir, ec);
    const std::string mesh = (dir / (large ? "mesh.obj" : "mesh100k.obj")).string();
    if (!writeKnot(mesh, large ? 2000 : 1000, large ? 250 : 50)) return scene;
    const std::string path = (dir / (large ? "mesh.quorin" : "mesh100k.quorin")).string();
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return scene;
    fprintf(f, SCENE, mesh.c_str());
    if (fclose(f) == 0) scene = path;
    return scene;
}

// Loads the scene; false (with the reason given to the benchmark) when that fails.
bool loadKnot(benchmark::State& state, Scene& scene, int triangles) {
    const std::string& path = knotScene(triangles);
    if (path.empty() || !loadScene(scene, path.c_str())) {
        state.SkipWithError("the mesh scene could not be made or read");
        return false;
    }
    return true;
}

// Reading the OBJ file and building the kd-tree: the whole scene load.
void meshLoad(benchmark::State& state) {
    const int triangles = static_cast<int>(state.range(0));
    if (knotScene(triangles).empty()) {
        state.SkipWithError("the mesh scene could not be made");
        return;
    }
    for (auto _ : state) {
        Scene scene;
        if (!loadKnot(state, scene, triangles)) return;
        benchmark::DoNotOptimize(scene.geometries.data());
    }
    state.counters["triangles"] = triangles;
}

// The whole frame on one thread: a camera ray per pixel and a shadow ray per hit.
void meshFrame(benchmark::State& state) {
    Scene scene;
    if (!loadKnot(state, scene, static_cast<int>(state.range(0)))) return;
    TraceableScene frame(scene);
    Framebuffer fb(scene.settings.frameWidth, scene.settings.frameHeight);
    FrameOptions options;
    options.threads = 1;
    options.preview = false;
    FrameListener quiet;
    for (auto _ : state) renderFrame(frame, fb, options, quiet);
    state.counters["pixels"] = scene.settings.frameWidth * scene.settings.frameHeight;
}

}  // namespace

BENCHMARK(meshLoad)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(meshFrame)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
