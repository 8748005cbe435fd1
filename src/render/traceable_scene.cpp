// The scene as traced: the frame's preparation, and the colour a ray carries
// back and the distance to the nearest node it meets.
#include "render/traceable_scene.h"

#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/texture.h"
#include "lights/lights.h"
#include "shading/environments.h"
#include "shading/shaders.h"

namespace {

// Cells per cube face of the direction buffers: a camera sees its nodes in
// finer detail than a light needs.
const int LIGHT_BUFFER_CELLS = 32;
const int CAMERA_BUFFER_CELLS = 128;

}  // namespace

TraceableScene::TraceableScene(const Scene& scene)
    : FrameView(scene.settings, scene.nodes, scene.lights), description(scene) {}

TraceableScene::~TraceableScene() = default;

bool TraceableScene::prepare(int width, int height, const std::function<bool()>& keepGoing) {
    const Scene& s = description;
    diagnosticsOn = s.settings.dbg;
    // Without a camera a stopped preparation cannot be rendered by mistake.
    frameCamera.reset();
    auto stopped = [&]() { return keepGoing && !keepGoing(); };
    for (Light* light : s.lights) {
        light->beginFrame();
        if (stopped()) return false;
    }
    // In the order of definition: operands before the elements that use them.
    for (Geometry* geometry : s.geometries) {
        geometry->resetIntersectionLimitCount();
        geometry->beginFrame();
        if (stopped()) return false;
    }
    for (Texture* texture : s.textures) {
        texture->beginFrame();
        if (stopped()) return false;
    }
    // Textures are what read u and v: shaders, layers and plane bumps name
    // them from this list; a shader set up in code may hold one too.
    surfaceCoordinatesUsed = !s.textures.empty();
    for (Shader* shader : s.shaders)
        if (shader->texture) surfaceCoordinatesUsed = true;
    for (Shader* shader : s.shaders) {
        shader->beginFrame();
        if (stopped()) return false;
    }
    // Nodes invert their transforms here; the camera's autofocus traces
    // through them, so it comes last.
    for (Node* node : s.nodes) {
        node->beginFrame();
        if (stopped()) return false;
    }
    if (!hierarchy) hierarchy.reset(new NodeHierarchy());
    hierarchy->build(s.nodes);
    if (stopped()) return false;
    prepareLightShadows();
    if (stopped()) return false;
    if (!s.camera) {
        cameraBuffer.reset();
        return true;
    }
    // The frame's own copy: its size and focus are the frame's, and the
    // scene's camera keeps what the scene file (or a camera move) set.
    std::unique_ptr<Camera> camera(new Camera(*s.camera));
    camera->setFrameSize(width, height);
    camera->beginFrame();
    if (camera->wantsAutofocus()) camera->autofocusAt(closestIntersection(Ray(camera->pos, camera->_front)));
    if (!cameraBuffer) cameraBuffer.reset(new DirectionBuffer());
    cameraBuffer->build(camera->pos, s.nodes, CAMERA_BUFFER_CELLS);
    frameCamera = std::move(camera);
    return true;
}

void TraceableScene::reportLimits() const {
    for (const Geometry* geometry : description.geometries) geometry->reportIntersectionLimit();
}

void TraceableScene::prepareLightShadows() {
    const std::vector<Light*>& lights = description.lights;
    shadowAids.resize(lights.size());
    for (size_t i = 0; i < lights.size(); i++) {
        LightShadows& aid = shadowAids[i];
        aid.light = lights[i];
        aid.hasPatch = false;
        if (const PointLight* point = dynamic_cast<const PointLight*>(lights[i])) {
            if (!aid.buffer) aid.buffer.reset(new DirectionBuffer());
            aid.buffer->build(point->pos, description.nodes, LIGHT_BUFFER_CELLS);
            continue;
        }
        aid.buffer.reset();
        if (const RectLight* rect = dynamic_cast<const RectLight*>(lights[i])) {
            // Every sample lies in the rectangle of these corners.
            const double w = 0.5 * rect->width, h = 0.5 * rect->height;
            aid.patch[0] = rect->T.transformPoint(Vector(-w, -h, 0));
            aid.patch[1] = rect->T.transformPoint(Vector(w, -h, 0));
            aid.patch[2] = rect->T.transformPoint(Vector(w, h, 0));
            aid.patch[3] = rect->T.transformPoint(Vector(-w, h, 0));
            aid.hasPatch = true;
        }
    }
}

Color TraceableScene::shadeNearest(const Ray& ray, double minDist, Node* closestNode, IntersectionInfo& bestInfo,
                                   SampleContext& ctx) const {
    if (minDist < MISS_DIST) {
        // The shader finds the frame on the context: for its lights and the
        // rays it follows further.
        ctx.frame = this;
        return closestNode->shaderFor(bestInfo)->computeColor(ray, bestInfo, ctx);
    }
    if (description.environment) return description.environment->getEnvironment(ray.dir);
    return Color(0, 0, 0);
}

Color TraceableScene::raytrace(Ray ray, SampleContext& ctx) const {
    const GlobalSettings& s = settings();
    if (ray.reflectionLevel > s.maxReflectionLevel || ray.refractionLevel > s.maxRefractionLevel)
        return Color(0, 0, 0);
    double minDist = MISS_DIST;
    Node* closestNode = nullptr;
    IntersectionInfo bestInfo;
    if (const NodeHierarchy* usable = usableHierarchy()) {
        bestInfo.wantSurfaceCoordinates = surfaceCoordinatesUsed;
        // Rays from the camera test only the nodes seen in their direction.
        const DirectionBuffer* fromCamera = cameraBuffer.get();
        const Vector& at = fromCamera ? fromCamera->point() : ray.start;
        if (fromCamera && at.x == ray.start.x && at.y == ray.start.y && at.z == ray.start.z)
            minDist = fromCamera->nearestFrom(ray, bestInfo, closestNode);
        else
            minDist = usable->nearest(ray, bestInfo, closestNode);
    } else {
        for (Node* node : nodes()) {
            IntersectionInfo info;
            double distance = node->intersect(ray, &info);
            if (diagnosticsOn && distance != MISS_DIST) node->reportHit(distance, &info);
            // Strictly nearer only: of two hits at the same distance the node
            // defined first wins; NaN never wins.
            if (distance < minDist) {
                minDist = distance;
                closestNode = node;
                bestInfo = info;
            }
        }
    }
    return shadeNearest(ray, minDist, closestNode, bestInfo, ctx);
}

void TraceableScene::raytraceFromCamera(const Ray (&rays)[4], SampleContext* const (&ctx)[4],
                                        Color (&colors)[4]) const {
    const GlobalSettings& s = settings();
    const DirectionBuffer* fromCamera = usableHierarchy() ? cameraBuffer.get() : nullptr;
    bool together = fromCamera != nullptr;
    for (int k = 0; k < 4 && together; k++) {
        const Ray& ray = rays[k];
        const Vector& at = fromCamera->point();
        together = ray.reflectionLevel <= s.maxReflectionLevel && ray.refractionLevel <= s.maxRefractionLevel &&
                   at.x == ray.start.x && at.y == ray.start.y && at.z == ray.start.z;
    }
    if (!together) {
        for (int k = 0; k < 4; k++) colors[k] = raytrace(rays[k], *ctx[k]);
        return;
    }
    double dist[4];
    IntersectionInfo info[4];
    Node* node[4];
    for (IntersectionInfo& record : info) record.wantSurfaceCoordinates = surfaceCoordinatesUsed;
    fromCamera->nearestFromPacket(rays, dist, info, node);
    for (int k = 0; k < 4; k++) colors[k] = shadeNearest(rays[k], dist[k], node[k], info[k], *ctx[k]);
}

double TraceableScene::closestIntersection(const Ray& ray) const {
    if (const NodeHierarchy* usable = usableHierarchy()) return usable->closest(ray);
    double minDist = MISS_DIST;
    for (Node* node : nodes()) {
        double d = node->intersect(ray, nullptr);
        if (diagnosticsOn && d != MISS_DIST) node->reportHit(d, nullptr);
        if (d < minDist) minDist = d;
    }
    return minDist;
}
