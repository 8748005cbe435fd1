// Fuzz harness of the OBJ reader, through the mesh file entry: every input
// is a mesh file whose format is told by its content, as the program reads
// it. Most inputs are OBJ text; UTF-16 text is decoded first, and inputs
// that turn into another format reach that reader. What was read must keep
// the promises of MeshData, and the mesh built from it must give finite
// hit records (mesh_fuzz_checks.h).
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz_support.h"
#include "io/mesh_file.h"
#include "mesh_fuzz_checks.h"

namespace {

// Inputs beyond this are skipped: the reader's work grows with the file's
// length, and larger files add no code path.
const size_t MAX_INPUT = 1 << 20;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    fuzz::bumpMapFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT) return 0;
    static const std::string path = fuzz::workFile("mesh.obj");
    fuzz::writeFile(path, data, size);
    MeshData mesh;
    if (!readMeshFile(path.c_str(), mesh)) {
        // A refused file leaves nothing behind.
        if (!mesh.vertices.empty() || !mesh.triangles.empty()) abort();
        return 0;
    }
    fuzz::checkMesh(std::move(mesh), path, size);
    return 0;
}
