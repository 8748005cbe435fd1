// The ray tracing core: the colour a ray carries back, and the distance to
// the nearest node it meets.
#include "render/tracer.h"

#include "geometry/direction_buffer.h"
#include "geometry/node.h"
#include "geometry/node_hierarchy.h"
#include "scene/scene.h"
#include "shading/shading.h"

Color raytrace(Ray ray, SampleContext& ctx) {
    const GlobalSettings& settings = scene.settings;
    if (ray.reflectionLevel > settings.maxReflectionLevel || ray.refractionLevel > settings.maxRefractionLevel)
        return Color(0, 0, 0);
    double minDist = MISS_DIST;
    Node* closestNode = nullptr;
    IntersectionInfo bestInfo;
    if (const NodeHierarchy* hierarchy = usableNodeHierarchy()) {
        bestInfo.wantSurfaceCoordinates = scene.surfaceCoordinatesUsed;
        // Rays from the camera test only the nodes seen in their direction.
        const DirectionBuffer* fromCamera = scene.cameraBuffer.get();
        const Vector& at = fromCamera ? fromCamera->point() : ray.start;
        if (fromCamera && at.x == ray.start.x && at.y == ray.start.y && at.z == ray.start.z)
            minDist = fromCamera->nearestFrom(ray, bestInfo, closestNode);
        else
            minDist = hierarchy->nearest(ray, bestInfo, closestNode);
    } else {
        for (Node* node : scene.nodes) {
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
    if (minDist < MISS_DIST) return closestNode->shader->computeColor(ray, bestInfo, ctx);
    if (scene.environment) return scene.environment->getEnvironment(ray.dir);
    return Color(0, 0, 0);
}

double getClosestIntersection(const Ray& ray) {
    if (const NodeHierarchy* hierarchy = usableNodeHierarchy()) return hierarchy->closest(ray);
    double minDist = MISS_DIST;
    for (Node* node : scene.nodes) {
        double d = node->intersect(ray, nullptr);
        if (d < minDist) minDist = d;
    }
    return minDist;
}
