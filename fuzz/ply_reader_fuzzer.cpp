// Fuzz harness of the PLY reader: every input is read as a PLY file
// (ASCII or binary, as its header says). A refused file must leave nothing
// behind; what was read must keep the promises of MeshData (normals and
// texture coordinates per vertex when the file has them), and the mesh
// built from it must give finite hit records (mesh_fuzz_checks.h).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "io/ply_reader.h"
#include "mesh_fuzz_checks.h"

namespace {

// Inputs beyond this are skipped: the reader's work grows with the file's
// length, and larger files add no code path.
const size_t MAX_INPUT = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    fuzz::runOnOneCore();
    fuzz::bumpMapFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT) return 0;
    static const std::string path = fuzz::workFile("mesh.ply");
    fuzz::writeFile(path, data, size);
    MeshData mesh;
    if (!readPlyFile(path.c_str(), mesh)) {
        if (!mesh.vertices.empty() || !mesh.triangles.empty()) abort();
        return 0;
    }
    // Normals and texture coordinates are per vertex, or absent.
    const size_t vertices = mesh.vertices.size();
    if ((mesh.normals.size() != 1 && mesh.normals.size() != vertices) ||
        (mesh.texCoords.size() != 1 && mesh.texCoords.size() != vertices))
        abort();
    fuzz::checkMesh(std::move(mesh), path, size);
    return 0;
}
