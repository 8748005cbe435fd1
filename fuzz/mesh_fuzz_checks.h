// Shared checks of the mesh reader harnesses. What a reader gives must keep
// the promises of MeshData (placeholders first, finite coordinates, every
// index within its list); the mesh built from it (with a kd-tree when it
// has enough triangles) is then hit by rays through and around its box,
// with smooth normals and a bump map, once through the tree and once by the
// plain loop. A ray must miss or give a finite hit record. Any broken
// promise aborts, which the fuzzer reports.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "geometry/mesh.h"
#include "io/bitmap.h"
#include "io/mesh_data.h"

namespace fuzz {

inline bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

inline bool isZero(const Vector& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

inline void checkLists(const MeshData& data) {
    for (const std::vector<Vector>* list : {&data.vertices, &data.normals, &data.texCoords}) {
        if (list->empty() || !isZero((*list)[0])) abort();
        for (const Vector& v : *list)
            if (!finite(v)) abort();
    }
    for (const Vector& uv : data.texCoords)
        if (uv.z != 0) abort();
    auto within = [](int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; };
    for (const MeshTriangle& t : data.triangles) {
        for (int j = 0; j < 3; j++) {
            if (t.v[j] < 1 || !within(t.v[j], data.vertices.size()) || !within(t.t[j], data.texCoords.size())) abort();
            if (data.hasNormals() && !within(t.n[j], data.normals.size())) abort();
        }
    }
}

inline void checkRay(Mesh& mesh, const Ray& ray) {
    IntersectionInfo info;
    double dist = mesh.intersect(ray, &info);
    if (dist >= MISS_DIST) return;
    if (!(dist >= 0) || !std::isfinite(dist) || !finite(info.p) || !finite(info.norm) || !std::isfinite(info.u) ||
        !std::isfinite(info.v))
        abort();
    if (mesh.intersect(ray, nullptr) != dist) abort();
}

inline void traceSomeRays(Mesh& mesh) {
    if (mesh.triangles.empty()) return;
    const Vector lo = mesh.bbox.vmin, hi = mesh.bbox.vmax;
    const Vector center = lo * 0.5 + hi * 0.5;
    double reach = std::max((hi * 0.5 - lo * 0.5).length() * 2, 1.0);
    if (!std::isfinite(reach)) reach = 1e300;
    const Vector dirs[] = {Vector(1, 0, 0),  Vector(0, -1, 0),        Vector(0, 0, 1),     Vector(1, 1, 1),
                           Vector(-1, 2, 3), Vector(0.3, -0.7, -0.1), Vector(-1, -1e-9, 0)};
    for (const Vector& d : dirs) {
        Vector dir = d;
        dir.normalize();
        Ray ray;
        // From outside the box toward its centre, from the centre outward,
        // and from a corner.
        ray.start = center - dir * reach;
        ray.dir = dir;
        checkRay(mesh, ray);
        ray.start = center;
        checkRay(mesh, ray);
        ray.start = lo - dir * 1e-3;
        checkRay(mesh, ray);
    }
}

// The bump map the meshes are tried with; written once per process.
inline const std::string& bumpMapFile() {
    static const std::string path = [] {
        std::string p = workFile("bump.bmp");
        Bitmap bump;
        bump.generateEmptyImage(3, 2);
        bump.setPixel(1, 0, Color(1, 0.5f, 0.25f));
        bump.saveBMP(p.c_str());
        return p;
    }();
    return path;
}

// Checks what a reader gave for the input of `size` bytes read from
// `path`, builds the mesh from it and traces rays at it.
inline void checkMesh(MeshData&& data, const std::string& path, size_t size) {
    checkLists(data);
    const size_t triangles = data.triangles.size();
    Mesh mesh;
    mesh.recenter = size % 2 == 1;
    mesh.buildFromData(std::move(data), path.c_str());
    if (mesh.triangles.size() != triangles) abort();
    traceSomeRays(mesh);
    mesh.isSmooth = true;
    mesh.prepareBumpMap(bumpMapFile().c_str());
    traceSomeRays(mesh);
    mesh.useKDTree = false;
    traceSomeRays(mesh);
}

}  // namespace fuzz
