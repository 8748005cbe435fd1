// A fresh temporary directory for the files of one test, removed with
// everything in it when the test is done.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

class TempDir {
  public:
    TempDir() {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / "quorin_test_XXXXXX").string();
        std::vector<char> buf(pattern.begin(), pattern.end());
        buf.push_back(0);
        if (!mkdtemp(buf.data())) ADD_FAILURE() << "cannot create a temporary directory";
        path = buf.data();
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    // Writes `text` byte for byte to the file `name` (relative to the
    // directory, parent directories created) and returns its full path.
    std::string write(const std::string& name, const std::string& text) const {
        std::filesystem::path full = std::filesystem::path(path) / name;
        std::filesystem::create_directories(full.parent_path());
        std::ofstream out(full, std::ios::binary);
        out << text;
        return full.string();
    }
    // The full path of `name` in the directory.
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};
