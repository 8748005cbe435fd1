// The node: carries rays between world space and its geometry's object
// space, and reports hits while the click diagnostic is on.
#include "geometry/node.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <typeinfo>

#include "geometry/mesh.h"
#include "geometry/primitives.h"
#include "scene/text_reader.h"

namespace {

const char MSG_NODE_NO_GEOMETRY[] = "%s:%d: Error: node `%s' has no geometry\n";
const char MSG_NODE_NO_SHADER[] = "%s:%d: Error: node `%s' has no shader\n";
const char MSG_NODE_SINGULAR[] = "%s:%d: Error: node `%s' has a singular transform (a scale of 0)\n";

// The node's diagnostic output; the only I/O on the intersection path.
void printHitDiagnostics(double dist, const Geometry& geometry, const IntersectionInfo* info) {
    fprintf(stderr, "intersected at dist %lf with %s\n", dist, geometry.getName().c_str());
    if (info) {
        fprintf(stderr, "ip: %.10lf %.10lf %.10lf\n", info->p.x, info->p.y, info->p.z);
        fprintf(stderr, "norm: %.10lf %.10lf %.10lf\n", info->norm.x, info->norm.y, info->norm.z);
    }
}

}  // namespace

void Node::registerProperties(SceneParser& parser) {
    parser.addGeometryProp("geometry", &geometry);
    parser.addShaderProp("shader", &shader);
}

bool Node::setProperty(SceneParser& parser, const char* name, char* value) {
    (void)parser;
    double a, b, c;
    if (!strcmp(name, "scale")) {
        get3Doubles(value, a, b, c);
        T.scale(a, b, c);
        return true;
    }
    if (!strcmp(name, "rotate")) {
        get3Doubles(value, a, b, c);  // yaw, pitch, roll in radians
        T.rotate(a, b, c);
        return true;
    }
    if (!strcmp(name, "translate")) {
        get3Doubles(value, a, b, c);
        T.translate(Vector(a, b, c));
        return true;
    }
    return false;
}

bool Node::checkDefinition(const DefinitionSite& site) const {
    const char* problem = nullptr;
    if (!geometry)
        problem = MSG_NODE_NO_GEOMETRY;
    else if (!shader && !geometry->providesMaterials())
        problem = MSG_NODE_NO_SHADER;
    else if (isSingular(T.m))
        problem = MSG_NODE_SINGULAR;
    if (!problem) return true;
    fprintf(stderr, problem, site.file, site.line, name);
    return false;
}

void Node::beginFrame() {
    objectToWorld = T;
    IT = inverseTransform(T);
    // Normals are covectors: they follow the inverse transpose of the linear
    // part, which keeps them perpendicular to the surface under non-uniform
    // scales. For rotations and uniform scales it gives the same directions as
    // the matrix itself.
    normalMatrix = transpose(inverseMatrix(T.m));
    computeWorldBounds();
    flat = geometry && geometry->getFlatLevel(flatLevel);
    shape = PACKET_NONE;
    shapeOf = geometry;
    if (geometry && typeid(*geometry) == typeid(Sphere)) shape = PACKET_SPHERE;
    if (geometry && typeid(*geometry) == typeid(Plane) && !static_cast<const Plane*>(geometry)->bumps)
        shape = PACKET_PLANE;
    mesh = geometry && typeid(*geometry) == typeid(Mesh) ? static_cast<const Mesh*>(geometry) : nullptr;
    if (mesh) shape = PACKET_MESH;
}

void Node::computeWorldBounds() {
    bounded = false;
    guarded = false;
    BBox box;
    if (!geometry) return;
    if (geometry->getBounds(box)) {
        bounded = worldBoxOf(box, worldBounds);
    } else if (geometry->getHitRegion(box)) {
        guarded = worldBoxOf(box, worldBounds);
    }
}

bool Node::worldBoxOf(const BBox& box, BBox& world) const {
    for (int a = 0; a < 3; a++)
        if (!(std::isfinite(box.vmin[a]) && std::isfinite(box.vmax[a]) && box.vmin[a] <= box.vmax[a])) return false;

    // Rays reach the geometry through IT, the box goes out through T: the
    // two must undo each other, or the box says nothing about the hits.
    // The condition number scales the rounding between the two.
    double normT = 0, normIT = 0, worst = 0;
    for (int i = 0; i < 3; i++)
        for (int j = 0; j < 3; j++) {
            normT += T.m.m[i][j] * T.m.m[i][j];
            normIT += IT.m.m[i][j] * IT.m.m[i][j];
            double product = 0;
            for (int k = 0; k < 3; k++) product += IT.m.m[i][k] * T.m.m[k][j];
            worst = std::max(worst, std::fabs(product - (i == j ? 1.0 : 0.0)));
        }
    const double condition = std::sqrt(normT * normIT);
    if (!(worst < 1e-10) || !(condition < 1e8)) return false;
    const Vector origin = IT.transformPoint(T.transformPoint(Vector(0, 0, 0)));
    if (!(origin.length() <= 1e-9 * (1 + T.transl.length()))) return false;

    world.makeEmpty();
    for (int corner = 0; corner < 8; corner++) {
        Vector p((corner & 1) ? box.vmax.x : box.vmin.x, (corner & 2) ? box.vmax.y : box.vmin.y,
                 (corner & 4) ? box.vmax.z : box.vmin.z);
        world.add(T.transformPoint(p));
    }
    // Padding: relative to the size (the object-space tests round), and to
    // the coordinates times the condition number (rounding between the
    // spaces and in the box test itself).
    double extent = 0, magnitude = 0;
    for (int a = 0; a < 3; a++) {
        extent = std::max(extent, world.vmax[a] - world.vmin[a]);
        magnitude = std::max(magnitude, std::max(std::fabs(world.vmin[a]), std::fabs(world.vmax[a])));
    }
    const double pad = 1e-6 * extent + 1e-9 * condition * (magnitude + extent) + 1e-200;
    world.vmin -= Vector(pad, pad, pad);
    world.vmax += Vector(pad, pad, pad);
    for (int a = 0; a < 3; a++)
        if (!(std::isfinite(world.vmin[a]) && std::isfinite(world.vmax[a]))) return false;
    return true;
}

bool Node::quickMissesToward(const Vector& start, const Vector (&corners)[4]) const {
    if (!flat) return false;
    const double(&m)[3][3] = IT.m.m;
    const Vector& t = IT.transl;
    // The start height exactly as quickMiss computes it.
    const double startY = IT.reversed
                              ? m[1][0] * (start.x + t.x) + m[1][1] * (start.y + t.y) + m[1][2] * (start.z + t.z)
                              : m[1][0] * start.x + m[1][1] * start.y + m[1][2] * start.z + t.y;
    const double side = startY > flatLevel ? 1.0 : (startY < flatLevel ? -1.0 : 0.0);
    if (side == 0) return false;
    const double rowSize = std::fabs(m[1][0]) + std::fabs(m[1][1]) + std::fabs(m[1][2]);
    double reach = 0, size = 1 + largestMagnitude(start);
    for (const Vector& c : corners) {
        reach = std::max(reach, largestMagnitude(c - start));
        size = std::max(size, largestMagnitude(c));
    }
    // Far below the miss distance, so that no such ray takes the plain loop.
    if (!(reach < 1e98) || !std::isfinite(rowSize)) return false;
    const double margin = 1e-9 * rowSize * (reach + size);
    for (const Vector& c : corners) {
        const Vector v = c - start;
        if (!(side * (m[1][0] * v.x + m[1][1] * v.y + m[1][2] * v.z) > margin)) return false;
    }
    return true;
}

double Node::intersect(Ray ray, IntersectionInfo* info) {
    if (!geometry) return MISS_DIST;  // an incomplete node is never hit

    double len;
    const Ray objectRay = objectRayOf(ray, len);

    // A plain sphere, the commonest geometry, is tested inline, without the
    // call through the geometry's table of functions.
    double res = packetShape() == PACKET_SPHERE ? static_cast<Sphere*>(geometry)->hit(objectRay, info)
                                                : geometry->intersect(objectRay, info);
    return worldHit(res, len, info);
}

double Node::worldHit(double res, double len, IntersectionInfo* info) const {
    if (res == MISS_DIST) return MISS_DIST;
    // The object-space direction had unit length; dividing by its original
    // length gives the parameter along the world ray.
    res /= len;
    if (info) {
        info->p = objectToWorld.transformPoint(info->p);
        info->norm = normalized(normalMatrix * info->norm);
        info->dist = res;
    }
    return res;
}

void Node::intersectFour(const Ray (&rays)[4], int lanes, double (&dist)[4], IntersectionInfo (&info)[4]) {
    // Each lane as intersect does it: the object-space ray, the mesh's
    // hit, and the hit carried back into the world.
    Ray objectRays[4];
    double len[4];
    for (int k = 0; k < 4; k++) objectRays[k] = objectRayOf(rays[k], len[k]);
    double res[4];
    static_cast<Mesh*>(geometry)->intersectFour(objectRays, lanes, res, info);
    for (int k = 0; k < 4; k++)
        if (lanes >> k & 1) dist[k] = worldHit(res[k], len[k], &info[k]);
}

bool Node::blocks(const Ray& ray, double maxDist) {
    // Beyond the miss distance even a miss blocks, as intersect's answer
    // would; a geometry changed since beginFrame is asked through intersect.
    if (!mesh || mesh != geometry || !(maxDist <= MISS_DIST)) return maxDist > intersect(ray, nullptr);
    // The object-space ray exactly as intersect makes it.
    double len;
    const Ray objectRay = objectRayOf(ray, len);
    return mesh->blocks(objectRay, len, maxDist);
}

void Node::reportHit(double dist, const IntersectionInfo* info) const {
    if (geometry) printHitDiagnostics(dist, *geometry, info);
}
