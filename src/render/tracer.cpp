// The ray tracing core: the colour a ray carries back, and the distance to
// the nearest node it meets.
#include "render/tracer.h"

#include "geometry/direction_buffer.h"
#include "geometry/node.h"
#include "geometry/node_hierarchy.h"
#include "scene/scene.h"
#include "shading/shading.h"

namespace {

// The colour of a ray whose nearest hit is known.
Color shadeNearest(Ray ray, double minDist, Node* closestNode, IntersectionInfo& bestInfo, SampleContext& ctx) {
    // On a miss closestNode may still be null, so the distance is checked before the node is used.
    if (minDist < MISS_DIST) return closestNode->shader->computeColor(ray, bestInfo, ctx);
    if (scene.environment) return scene.environment->getEnvironment(ray.dir);
    return Color(0, 0, 0);
}

}  // namespace

Color raytrace(Ray ray, SampleContext& ctx) {
    const GlobalSettings& settings = scene.settings;
    // The limits themselves are still traced: with a maximum of 3, level 3 is shaded and level 4
    // comes back black.
    if (ray.reflectionLevel > settings.maxReflectionLevel || ray.refractionLevel > settings.maxRefractionLevel)
        return Color(0, 0, 0);
    double minDist = MISS_DIST;
    Node* closestNode = nullptr;
    IntersectionInfo bestInfo;
    // Null, as while settings.dbg is on, sends the ray through the plain loop, which asks the
    // nodes one by one in scene order.
    if (const NodeHierarchy* hierarchy = usableNodeHierarchy()) {
        bestInfo.wantSurfaceCoordinates = scene.surfaceCoordinatesUsed;
        // Rays from the camera test only the nodes seen in their direction.
        const DirectionBuffer* fromCamera = scene.cameraBuffer.get();
        // The buffer is used only for rays that start exactly at its point, hence the comparison
        // without tolerance; without a buffer the reference merely needs something to bind to.
        const Vector& at = fromCamera ? fromCamera->point() : ray.start;
        if (fromCamera && at.x == ray.start.x && at.y == ray.start.y && at.z == ray.start.z)
            minDist = fromCamera->nearestFrom(ray, bestInfo, closestNode);
        else
            minDist = hierarchy->nearest(ray, bestInfo, closestNode);
    } else {
        for (Node* node : scene.nodes) {
            // A fresh record per node keeps a farther hit from overwriting the data of the nearest
            // one so far.
            IntersectionInfo info;
            double distance = node->intersect(ray, &info);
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

void raytraceFromCamera(const Ray (&rays)[4], SampleContext* const (&ctx)[4], Color (&colors)[4]) {
    const GlobalSettings& settings = scene.settings;
    const DirectionBuffer* fromCamera = usableNodeHierarchy() ? scene.cameraBuffer.get() : nullptr;
    // The four go together or not at all: one ray over a bounce limit or starting elsewhere sends
    // them all through raytrace, which settles each by itself.
    bool together = fromCamera != nullptr;
    for (int k = 0; k < 4 && together; k++) {
        const Ray& ray = rays[k];
        const Vector& at = fromCamera->point();
        together = ray.reflectionLevel <= settings.maxReflectionLevel &&
                   ray.refractionLevel <= settings.maxRefractionLevel && at.x == ray.start.x &&
                   at.y == ray.start.y && at.z == ray.start.z;
    }
    if (!together) {
        for (int k = 0; k < 4; k++) colors[k] = raytrace(rays[k], *ctx[k]);
        return;
    }
    double dist[4];
    IntersectionInfo info[4];
    Node* node[4];
    // Set before the search, as in raytrace, so that both paths ask for the same surface data.
    for (IntersectionInfo& record : info) record.wantSurfaceCoordinates = scene.surfaceCoordinatesUsed;
    fromCamera->nearestFromPacket(rays, dist, info, node);
    for (int k = 0; k < 4; k++) colors[k] = shadeNearest(rays[k], dist[k], node[k], info[k], *ctx[k]);
}

double getClosestIntersection(const Ray& ray) {
    if (const NodeHierarchy* hierarchy = usableNodeHierarchy()) return hierarchy->closest(ray);
    double minDist = MISS_DIST;
    for (Node* node : scene.nodes) {
        // Only the distance matters here, so no hit record is passed.
        double d = node->intersect(ray, nullptr);
        // NaN fails this comparison and so cannot replace a distance; without a hit the result
        // stays exactly MISS_DIST.
        if (d < minDist) minDist = d;
    }
    return minDist;
}
