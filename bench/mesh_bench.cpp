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

}  // namespace

BENCHMARK(meshLoad)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(meshFrame)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
