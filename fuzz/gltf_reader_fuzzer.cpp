// Fuzz harness of the glTF reader: every input is a .gltf or .glb file (a
// buffer file, buffer.bin, lies beside it). A read that fails must leave
// nothing; one that succeeds must keep the reader's promises (placeholders
// first, finite coordinates, every index within its list, the bound on
// triangles and vertices). The mesh built from it (with a kd-tree when it
// has enough triangles) is then hit by rays through and around its box, once
// through the tree and once by the plain loop; a ray must miss or give a
// finite hit record.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <utility>
#include <vector>

#include "fuzz_support.h"
#include "geometry/mesh.h"
#include "io/gltf_reader.h"

namespace {

// Inputs beyond this are skipped: larger files add no code path.
const size_t MAX_INPUT = 1 << 18;
// A lower bound on what is read than the program's: nodes can place one
// mesh many times, and the rays below visit every triangle.
const size_t MAX_ELEMENTS = 1 << 16;

// The buffer of the seeds that name buffer.bin: a triangle's three float
// positions and three 16-bit indices.
const uint8_t BUFFER[44] = {0, 0, 0, 0, 0, 0, 0, 0, 0,    0,    0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0, 0,
                            0, 0, 0, 0, 0, 0, 0, 0, 0x80, 0x3f, 0, 0, 0, 0, 0,    0,    1, 0, 2, 0, 0, 0};

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool isZero(const Vector& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

void checkData(const MeshData& data) {
    for (const std::vector<Vector>* list : {&data.vertices, &data.normals, &data.texCoords}) {
        if (list->empty() || !isZero((*list)[0])) abort();
        for (const Vector& v : *list)
            if (!finite(v)) abort();
    }
    for (const Vector& uv : data.texCoords)
        if (uv.z != 0) abort();
    if (data.triangles.size() > MAX_ELEMENTS || data.vertices.size() - 1 > MAX_ELEMENTS) abort();
    auto within = [](int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; };
    for (const MeshTriangle& t : data.triangles) {
        for (int j = 0; j < 3; j++) {
            if (t.v[j] < 1 || !within(t.v[j], data.vertices.size()) || !within(t.t[j], data.texCoords.size()) ||
                !within(t.n[j], data.normals.size()))
                abort();
        }
        if (t.material != -1 && !within(t.material, data.materials.size())) abort();
    }
}

void check(Mesh& mesh, const Ray& ray) {
    IntersectionInfo info;
    double dist = mesh.intersect(ray, &info);
    if (dist >= MISS_DIST) return;
    if (!(dist >= 0) || !std::isfinite(dist) || !finite(info.p) || !finite(info.norm) || !std::isfinite(info.u) ||
        !std::isfinite(info.v))
        abort();
}

void traceSomeRays(Mesh& mesh) {
    if (mesh.triangles.empty()) return;
    const Vector lo = mesh.bbox.vmin, hi = mesh.bbox.vmax;
    const Vector center = lo * 0.5 + hi * 0.5;
    double reach = std::max((hi * 0.5 - lo * 0.5).length() * 2, 1.0);
    if (!std::isfinite(reach)) reach = 1e300;
    const Vector dirs[] = {Vector(1, 0, 0), Vector(0, -1, 0), Vector(0, 0, 1), Vector(-1, 2, 3),
                           Vector(0.3, -0.7, -0.1)};
    for (const Vector& d : dirs) {
        Vector dir = d;
        dir.normalize();
        Ray ray;
        ray.start = center - dir * reach;
        ray.dir = dir;
        check(mesh, ray);
        ray.start = center;
        check(mesh, ray);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    fuzz::runOnOneCore();
    fuzz::writeFile(fuzz::workFile("buffer.bin"), BUFFER, sizeof(BUFFER));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT) return 0;
    static const std::string path = fuzz::workFile("model.gltf");
    fuzz::writeFile(path, data, size);
    MeshData gltf;
    if (!readGltfFile(path.c_str(), gltf, MAX_ELEMENTS)) {
        if (!gltf.vertices.empty() || !gltf.triangles.empty() || !gltf.materials.empty()) abort();
        return 0;
    }
    checkData(gltf);
    const size_t triangles = gltf.triangles.size();
    Mesh mesh;
    mesh.isSmooth = true;
    mesh.buildFromData(std::move(gltf), path.c_str());
    if (mesh.triangles.size() != triangles) abort();
    traceSomeRays(mesh);
    mesh.useKDTree = false;
    traceSomeRays(mesh);
    return 0;
}
