// Timed renders of the scenes in data/ (no window is needed), whole frames on
// one and two threads, and primary rays alone:
//   build/quorin_bench
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "catalog/element_classes.h"
#include "render/camera.h"
#include "render/frame_renderer.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"

namespace {

// Reads a scene of data/ into `scene`; false (with the reason given to the
// benchmark) when that fails.
bool readDataScene(benchmark::State& state, Scene& scene, const std::string& name) {
    std::string path = std::string(QUORIN_SOURCE_DIR) + "/data/" + name;
    if (!loadScene(scene, path.c_str())) {
        state.SkipWithError("scene did not parse");
        return false;
    }
    return true;
}

// The whole frame on state.range(0) threads, without the preview.
void renderWholeScene(benchmark::State& state, const std::string& name) {
    Scene scene;
    if (!readDataScene(state, scene, name)) return;
    TraceableScene frame(scene);
    Framebuffer fb(scene.settings.frameWidth, scene.settings.frameHeight);
    FrameOptions options;
    options.threads = static_cast<int>(state.range(0));
    options.preview = false;
    FrameListener quiet;
    for (auto _ : state) renderFrame(frame, fb, options, quiet);
    state.counters["pixels"] = scene.settings.frameWidth * scene.settings.frameHeight;
}

// Primary rays only: one centre-eye ray per pixel, no anti-aliasing, on
// this thread.
void primaryRays(benchmark::State& state, const std::string& name) {
    Scene scene;
    if (!readDataScene(state, scene, name)) return;
    int w = scene.settings.frameWidth, h = scene.settings.frameHeight;
    TraceableScene frame(scene);
    frame.prepare(w, h);
    const Camera& camera = *frame.camera();
    for (auto _ : state) {
        float sum = 0;
        for (int y = 0; y < h; y++)
            for (int x = 0; x < w; x++) {
                SampleContext ctx(x, y, 0);
                sum += frame.raytrace(camera.getScreenRay(x, y, 0), ctx).g;
            }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * w * h);
}

}  // namespace

BENCHMARK_CAPTURE(renderWholeScene, meshes, std::string("meshes.quorin"))
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(renderWholeScene, lights, std::string("lights.quorin"))
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(renderWholeScene, mirror, std::string("mirror.quorin"))
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_CAPTURE(primaryRays, meshes, std::string("meshes.quorin"))->Unit(benchmark::kMillisecond);
