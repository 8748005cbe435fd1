// Fuzz harness of the OBJ reader: every input is a mesh file, loaded (with a
// kd-tree when it has enough triangles) and then hit by rays through and
// around its box, with smooth normals and a bump map, once through the tree
// and once by the plain loop. A ray must miss or give a finite hit record.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>

#include "fuzz_support.h"
#include "geometry/mesh.h"
#include "io/bitmap.h"

namespace {

// Inputs beyond this are skipped: the reader's work grows with the file's
// length, and larger files add no code path.
const size_t MAX_INPUT = 1 << 20;

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

void check(Mesh& mesh, const Ray& ray) {
    IntersectionInfo info;
    double dist = mesh.intersect(ray, &info);
    if (dist >= MISS_DIST) return;
    if (!(dist >= 0) || !std::isfinite(dist) || !finite(info.p) || !finite(info.norm) || !std::isfinite(info.u) ||
        !std::isfinite(info.v))
        abort();
    if (mesh.intersect(ray, nullptr) != dist) abort();
}

void traceSomeRays(Mesh& mesh) {
    if (mesh.triangles.empty()) return;
    const Vector lo = mesh.bbox.vmin, hi = mesh.bbox.vmax;
    const Vector center = lo * 0.5 + hi * 0.5;
    double reach = std::max((hi * 0.5 - lo * 0.5).length() * 2, 1.0);
    if (!std::isfinite(reach)) reach = 1e300;
    const Vector dirs[] = {Vector(1, 0, 0),  Vector(0, -1, 0), Vector(0, 0, 1),      Vector(1, 1, 1),
                           Vector(-1, 2, 3), Vector(0.3, -0.7, -0.1), Vector(-1, -1e-9, 0)};
    for (const Vector& d : dirs) {
        Vector dir = d;
        dir.normalize();
        Ray ray;
        // From outside the box toward its centre, from the centre outward,
        // and from a corner.
        ray.start = center - dir * reach;
        ray.dir = dir;
        check(mesh, ray);
        ray.start = center;
        check(mesh, ray);
        ray.start = lo - dir * 1e-3;
        check(mesh, ray);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    Bitmap bump;
    bump.generateEmptyImage(3, 2);
    bump.setPixel(1, 0, Color(1, 0.5f, 0.25f));
    bump.saveBMP(fuzz::workFile("bump.bmp").c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT) return 0;
    static const std::string path = fuzz::workFile("mesh.obj");
    static const std::string bumpPath = fuzz::workFile("bump.bmp");
    fuzz::writeFile(path, data, size);
    Mesh mesh;
    mesh.recenter = size % 2 == 1;
    if (!mesh.loadFromOBJ(path.c_str())) return 0;
    traceSomeRays(mesh);
    mesh.isSmooth = true;
    mesh.prepareBumpMap(bumpPath.c_str());
    traceSomeRays(mesh);
    mesh.useKDTree = false;
    traceSomeRays(mesh);
    return 0;
}
