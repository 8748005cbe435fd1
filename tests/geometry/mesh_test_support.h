// Shared helpers of the mesh and kd-tree tests: temporary files and meshes
// loaded from OBJ text.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "geometry/mesh.h"

namespace meshtest {

// A fresh directory for the files of one test, removed afterwards.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "quorin_mesh_XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) ADD_FAILURE() << "cannot create a temporary directory";
        path = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    std::string write(const std::string& name, const std::string& text) const {
        std::string full = path + "/" + name;
        std::ofstream out(full, std::ios::binary);
        out << text;
        return full;
    }
    std::string path;
};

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
