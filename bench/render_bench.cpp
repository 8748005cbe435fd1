// Timed renders of the scenes in data/, through the dummy video driver so
// that no window is needed:
//   SDL_VIDEODRIVER=dummy build/quorin_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/application.h"
#include "app/display.h"
#include "render/camera.h"
#include "render/frame_renderer.h"
#include "render/tracer.h"
#include "scene/scene.h"

namespace {

// Parses a scene of data/ into the global scene and opens a dummy window of
// its frame size; false (with the reason skipped) when that fails.
bool loadScene(benchmark::State& state, const std::string& name) {
    setenv("SDL_VIDEODRIVER", "dummy", 0);
    scene.clear();
    std::string path = std::string(QUORIN_SOURCE_DIR) + "/data/" + name;
    if (!scene.parseScene(path.c_str())) {
        state.SkipWithError("scene did not parse");
        return false;
    }
    if (!initGraphics(scene.settings.frameWidth, scene.settings.frameHeight)) {
        state.SkipWithError("no dummy window");
        return false;
    }
    return true;
}

void renderWholeScene(benchmark::State& state, const std::string& name) {
    if (!loadScene(state, name)) return;
    for (auto _ : state) {
        resetRandomSequence();
        renderScene();
    }
    state.counters["pixels"] = scene.settings.frameWidth * scene.settings.frameHeight;
    closeGraphics();
    scene.clear();
}

// Primary rays only: one centre-eye ray per pixel, no anti-aliasing.
void primaryRays(benchmark::State& state, const std::string& name) {
    if (!loadScene(state, name)) return;
    scene.beginFrame();
    int w = scene.settings.frameWidth, h = scene.settings.frameHeight;
    for (auto _ : state) {
        float sum = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) sum += raytrace(scene.camera->getScreenRay(x, y, 0)).g;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * w * h);
    closeGraphics();
    scene.clear();
}

}  // namespace

BENCHMARK_CAPTURE(renderWholeScene, meshes, std::string("meshes.quorin"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderWholeScene, lights, std::string("lights.quorin"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(renderWholeScene, mirror, std::string("mirror.quorin"))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(primaryRays, meshes, std::string("meshes.quorin"))->Unit(benchmark::kMillisecond);
