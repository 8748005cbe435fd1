// Fuzz harness of the OBJ reader, through the mesh file entry: every input
// is a mesh file whose format is told by its content, as the program reads
// it. Most inputs are OBJ text; UTF-16 text is decoded first, and inputs
// that turn into another format reach that reader. What was read must keep
// the promises of MeshData, and the mesh built from it must give finite
// hit records (mesh_fuzz_checks.h). Read as OBJ text in stretches (as large
// files are), every input must give exactly what the read in one go gives.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "io/mesh_file.h"
#include "io/obj_reader.h"
#include "mesh_fuzz_checks.h"

namespace {

// Inputs beyond this are skipped: the reader's work grows with the file's
// length, and larger files add no code path.
const size_t MAX_INPUT = 1 << 20;

bool sameVectors(const std::vector<Vector>& a, const std::vector<Vector>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); i++)
        if (!(a[i].x == b[i].x && a[i].y == b[i].y && a[i].z == b[i].z)) return false;
    return true;
}

bool sameRead(const MeshData& a, const MeshData& b) {
    if (!sameVectors(a.vertices, b.vertices) || !sameVectors(a.normals, b.normals) ||
        !sameVectors(a.texCoords, b.texCoords) || a.triangles.size() != b.triangles.size() ||
        a.materials.size() != b.materials.size() || a.warnings != b.warnings ||
        a.namesMaterials != b.namesMaterials || a.referencedFiles != b.referencedFiles)
        return false;
    for (size_t i = 0; i < a.triangles.size(); i++) {
        const MeshTriangle &s = a.triangles[i], &t = b.triangles[i];
        if (s.material != t.material) return false;
        for (int j = 0; j < 3; j++)
            if (s.v[j] != t.v[j] || s.t[j] != t.t[j] || (a.hasNormals() && s.n[j] != t.n[j])) return false;
    }
    return true;
}

// The input as OBJ text, read in one go and in stretches.
void checkStretches(const uint8_t* data, size_t size, const std::string& path) {
    const char* text = reinterpret_cast<const char*>(data);
    MeshData whole;
    ObjReadSummary wholeSummary;
    const bool ok = readObjTextInStretches(text, size, 1, path.c_str(), whole, &wholeSummary);
    // Down to a stretch for each byte for short inputs.
    for (size_t stretches : {size_t(2), size_t(7), size < 512 ? size + 1 : size_t(64)}) {
        MeshData part;
        ObjReadSummary partSummary;
        if (readObjTextInStretches(text, size, stretches, path.c_str(), part, &partSummary) != ok ||
            !sameRead(whole, part) || partSummary.records != wholeSummary.records ||
            partSummary.otherLines != wholeSummary.otherLines)
            abort();
    }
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
    static const std::string path = fuzz::workFile("mesh.obj");
    fuzz::writeFile(path, data, size);
    checkStretches(data, size, path);
    MeshData mesh;
    if (!readMeshFile(path.c_str(), mesh)) {
        // A refused file leaves nothing behind.
        if (!mesh.vertices.empty() || !mesh.triangles.empty()) abort();
        return 0;
    }
    fuzz::checkMesh(std::move(mesh), path, size);
    return 0;
}
