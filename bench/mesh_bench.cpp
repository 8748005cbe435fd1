// The triangle-mesh scenes of the peer benchmark (../shared/bench): a
// noise-displaced torus knot of 100,000 or 1,000,000 triangles, flat shaded,
// under one point light with shadows, 640 x 480 without anti-aliasing. The
// mesh is made here, as that benchmark's gen_mesh.py makes it, in a
// temporary folder. Loading (reading the OBJ file and building the kd-tree),
// whole frames on one thread, and the kd-tree walks of one frame's rays
// alone (the four-ray camera walks, and the shadow walks of the hits), which
// vary far less from run to run than whole frames:
//   build/quorin_bench --benchmark_filter=mesh
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

#include "catalog/element_classes.h"
#include "geometry/kdtree.h"
#include "geometry/mesh.h"
#include "render/camera.h"
#include "render/frame_renderer.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"
#include "support/knot_mesh.h"

namespace {

namespace fs = std::filesystem;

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
    if (!knot::writeKnotObj(mesh, large ? 2000 : 1000, large ? 250 : 50)) return scene;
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

// The rays of one frame as its kd-tree walks get them: the camera rays, four
// pixels at a time, and for each hit the shadow ray toward the light (from
// just off the surface, as the lighting makes it; the node's transform is
// the identity, so world and object space agree).
struct FrameRays {
    const KDTree* tree = nullptr;
    std::vector<Ray> camera;  // a multiple of four, row by row
    std::vector<Ray> shadow;
    std::vector<double> shadowLength;
};

bool frameRays(benchmark::State& state, Scene& scene, FrameRays& rays) {
    if (!loadKnot(state, scene, static_cast<int>(state.range(0)))) return false;
    const Mesh* mesh = nullptr;
    for (Geometry* g : scene.geometries)
        if (Mesh* m = dynamic_cast<Mesh*>(g)) mesh = m;
    // The prepared frame gives the camera's rays.
    TraceableScene frame(scene);
    if (!mesh || !mesh->root || !frame.prepare(scene.settings.frameWidth, scene.settings.frameHeight) ||
        !frame.camera()) {
        state.SkipWithError("the mesh scene has no kd-tree or no camera");
        return false;
    }
    rays.tree = mesh->root.get();
    const Vector light(-12, 14, -16);  // the scene's point light
    for (int y = 0; y < scene.settings.frameHeight; y++)
        for (int x = 0; x + 4 <= scene.settings.frameWidth; x += 4) {
            Ray four[4];
            frame.camera()->getScreenRays(x, y, four);
            KDHit hits[4];
            rays.tree->nearestFour(four, 15, hits);
            for (int k = 0; k < 4; k++) {
                rays.camera.push_back(four[k]);
                if (hits[k].triangle < 0) continue;
                const Vector p = four[k].start + four[k].dir * hits[k].dist;
                const Vector n = Mesh::faceNormalOf(hits[k].record->AB, hits[k].record->AC);
                // Only the samples in front of the surface are tested.
                if (!(dot(light - p, dot(four[k].dir, n) > 0 ? -n : n) > 0)) continue;
                Ray shadow(p + n * 0.05, light - (p + n * 0.05));
                const double length = shadow.dir.length();
                shadow.dir /= length;
                rays.shadow.push_back(shadow);
                rays.shadowLength.push_back(length);
            }
        }
    return true;
}

// The camera rays' walks, four at a time.
void meshCameraWalks(benchmark::State& state) {
    Scene scene;
    FrameRays rays;
    if (!frameRays(state, scene, rays)) return;
    for (auto _ : state) {
        int hits = 0;
        for (size_t i = 0; i < rays.camera.size(); i += 4) {
            KDHit four[4];
            rays.tree->nearestFour(reinterpret_cast<const Ray(&)[4]>(rays.camera[i]), 15, four);
            for (const KDHit& h : four) hits += h.triangle >= 0;
        }
        benchmark::DoNotOptimize(hits);
    }
    state.counters["rays"] = static_cast<double>(rays.camera.size());
}

// The shadow walks of the camera rays' hits, one by one.
void meshShadowWalks(benchmark::State& state) {
    Scene scene;
    FrameRays rays;
    if (!frameRays(state, scene, rays)) return;
    for (auto _ : state) {
        int blocked = 0;
        for (size_t i = 0; i < rays.shadow.size(); i++)
            blocked += rays.tree->anyHitBelow(rays.shadow[i], 1, rays.shadowLength[i]);
        benchmark::DoNotOptimize(blocked);
    }
    state.counters["rays"] = static_cast<double>(rays.shadow.size());
}

}  // namespace

BENCHMARK(meshLoad)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(meshFrame)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(meshCameraWalks)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(meshShadowWalks)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
