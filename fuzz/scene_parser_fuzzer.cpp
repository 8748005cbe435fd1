// Fuzz harness of the scene parser: every input is a scene file, parsed into
// a scene next to two small images it may name ("a.bmp" and
// "b.bmp"). A scene that parses is prepared for a frame and a few rays are
// traced through it, so that what the parser accepts is also safe to render.
#include <algorithm>
#include <cstdint>

#include "fuzz_support.h"
#include "catalog/element_classes.h"
#include "geometry/csg.h"
#include "geometry/node.h"
#include "io/bitmap.h"
#include "lights/lights.h"
#include "render/camera.h"
#include "render/traceable_scene.h"
#include "scene/scene.h"
#include "shading/layered.h"

namespace {

void writeImages() {
    Bitmap image;
    image.generateEmptyImage(3, 2);
    image.setPixel(1, 0, Color(1, 0.5f, 0.25f));
    image.saveBMP(fuzz::workFile("a.bmp").c_str());
    image.generateEmptyImage(1, 1);
    image.saveBMP(fuzz::workFile("b.bmp").c_str());
}

// Keeps one input's rendering cost small without skipping any code path:
// depths, sample counts and light subdivisions are cut to a few.
void limitCost(Scene& scene) {
    GlobalSettings& settings = scene.settings;
    settings.maxReflectionLevel = std::min(settings.maxReflectionLevel, 3);
    settings.maxRefractionLevel = std::min(settings.maxRefractionLevel, 3);
    settings.GLOSSINESS_SAMPLES = std::min(settings.GLOSSINESS_SAMPLES, 4);
    for (Light* light : scene.lights) {
        if (SphereLight* sphere = dynamic_cast<SphereLight*>(light)) sphere->samples = std::min(sphere->samples, 3);
        if (RectLight* rect = dynamic_cast<RectLight*>(light)) {
            rect->xSubd = std::min(rect->xSubd, 2);
            rect->ySubd = std::min(rect->ySubd, 2);
        }
    }
}

// Rough count of the work of one primary ray: every hit may run every
// layered shader's evaluations, each testing every light sample against
// every node, and a node of a CSG element costs its operand evaluations
// (shared operands counted once per use).
long long estimatedCost(const Scene& scene) {
    long long evaluations = 1;
    for (Shader* shader : scene.shaders)
        if (Layered* layered = dynamic_cast<Layered*>(shader))
            evaluations = std::max(evaluations, layered->evaluations());
    long long samples = 1;
    for (Light* light : scene.lights) samples += light->getNumSamples();
    long long nodeTests = 1;
    for (const Node* node : scene.nodes) {
        const CsgOp* csg = dynamic_cast<const CsgOp*>(node->geometry);
        nodeTests += csg ? std::max(1LL, csg->operandEvaluations()) : 1;
    }
    return evaluations * samples * nodeTests;
}

void traceSomeRays(Scene& scene) {
    limitCost(scene);
    const int w = scene.settings.frameWidth, h = scene.settings.frameHeight;
    TraceableScene frame(scene);
    frame.prepare(w, h);
    if (estimatedCost(scene) > 2000000) return;
    const Camera& camera = *frame.camera();
    const double spots[][2] = {{0.5, 0.5}, {0, 0}, {w - 0.5, h - 0.5}, {w * 0.3, h * 0.7}};
    volatile float sink = 0;
    SampleContext ctx(0, 0, 0);
    for (const auto& spot : spots) {
        for (int eye = -1; eye <= 1; eye++)
            sink = sink + frame.raytrace(camera.getScreenRay(spot[0], spot[1], eye), ctx).r;
        if (camera.fNumber < 1e99) sink = sink + frame.raytrace(camera.getDOFRay(spot[0], spot[1], ctx), ctx).g;
    }
    (void)sink;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    fuzz::runOnOneCore();
    writeImages();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const std::string path = fuzz::workFile("scene.quorin");
    fuzz::writeFile(path, data, size);
    Scene scene;
    if (loadScene(scene, path.c_str())) traceSomeRays(scene);
    return 0;
}
