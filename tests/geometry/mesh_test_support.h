// Shared helper of the mesh and kd-tree tests: meshes loaded from OBJ text.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "geometry/mesh.h"
#include "support/temp_dir.h"

namespace meshtest {

// Loads OBJ text into `mesh`; returns what was printed on standard output.
inline std::string loadText(Mesh& mesh, const std::string& text, std::string* fileName = nullptr) {
    TempDir dir;
    std::string file = dir.write("mesh.obj", text);
    if (fileName) *fileName = file;
    testing::internal::CaptureStdout();
    mesh.loadFromFile(file.c_str());
    return testing::internal::GetCapturedStdout();
}

}  // namespace meshtest
