// Fuzz harness of the STL reader: every input is read as an STL file
// (binary when its size fits its count, ASCII otherwise). A refused file
// must leave nothing behind; what was read has no normals or texture
// coordinates of its own, no two vertices at one place, and must keep the
// promises of MeshData; the mesh built from it must give finite hit
// records (mesh_fuzz_checks.h).
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "fuzz_support.h"
#include "io/stl_reader.h"
#include "mesh_fuzz_checks.h"

namespace {

// Inputs beyond this are skipped: the reader's work grows with the file's
// length, and larger files add no code path.
const size_t MAX_INPUT = 1 << 20;

std::string key(const Vector& v) {
    // -0 and +0 are one place.
    double c[3] = {v.x == 0 ? 0.0 : v.x, v.y == 0 ? 0.0 : v.y, v.z == 0 ? 0.0 : v.z};
    return std::string(reinterpret_cast<const char*>(c), sizeof(c));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    fuzz::runOnOneCore();
    fuzz::bumpMapFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT) return 0;
    static const std::string path = fuzz::workFile("mesh.stl");
    fuzz::writeFile(path, data, size);
    MeshData mesh;
    if (!readStlFile(path.c_str(), mesh)) {
        if (!mesh.vertices.empty() || !mesh.triangles.empty()) abort();
        return 0;
    }
    if (mesh.normals.size() != 1 || mesh.texCoords.size() != 1) abort();
    std::unordered_set<std::string> places;
    for (size_t i = 1; i < mesh.vertices.size(); i++)
        if (!places.insert(key(mesh.vertices[i])).second) abort();
    fuzz::checkMesh(std::move(mesh), path, size);
    return 0;
}
