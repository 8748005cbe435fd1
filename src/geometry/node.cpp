// The node: carries rays between world space and its geometry's object
// space, and reports hits while the click diagnostic is on.
#include "geometry/node.h"

#include <cstdio>
#include <cstring>

#include "scene/scene.h"
#include "shading/shading.h"

namespace {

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

void Node::beginFrame() {
    objectToWorld = T;
    IT = inverseTransform(T);
    // Normals are covectors: they follow the inverse transpose of the linear
    // part, which keeps them perpendicular to the surface under non-uniform
    // scales. For rotations and uniform scales it gives the same directions as
    // the matrix itself.
    normalMatrix = transpose(inverseMatrix(T.m));
}

double Node::intersect(Ray ray, IntersectionInfo* info) {
    if (!geometry) return MISS_DIST;  // an incomplete node is never hit

    Ray objectRay = IT.transformRay(ray);
    const double len = objectRay.dir.length();
    objectRay.dir.scale(1.0 / len);

    double res = geometry->intersect(objectRay, info);
    if (res == MISS_DIST) return MISS_DIST;

    // The object-space direction had unit length; dividing by its original
    // length gives the parameter along the world ray.
    res /= len;
    if (info) {
        info->p = objectToWorld.transformPoint(info->p);
        info->norm = normalized(normalMatrix * info->norm);
        info->dist = res;
    }
    if (scene.settings.dbg) printHitDiagnostics(res, *geometry, info);
    return res;
}
