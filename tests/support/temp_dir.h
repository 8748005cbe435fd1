// TempDir: a fresh temporary directory for the files of one test, removed
// with everything in it when the test is done. ScopedWorkDir: the same, and
// the working directory while it lives, for code that reads or writes names
// relative to it.
#pragma once

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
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
        if (!mkdtemp(buf.data()))
            ADD_FAILURE() << "cannot create a temporary directory from " << pattern << ": " << std::strerror(errno);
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
        std::error_code ec;  // a directory that cannot be made shows as a file that cannot be written
        std::filesystem::create_directories(full.parent_path(), ec);
        std::ofstream out(full, std::ios::binary);
        out << text;
        out.close();
        if (!out) ADD_FAILURE() << "cannot write " << full.string();
        return full.string();
    }
    // The full path of `name` in the directory.
    std::string file(const std::string& name) const { return path + "/" + name; }

    std::string path;
};

// A TempDir that is the working directory while it lives. The previous
// working directory is restored before the directory is removed.
class ScopedWorkDir : public TempDir {
  public:
    ScopedWorkDir() {
        std::error_code ec;
        previous = std::filesystem::current_path(ec);
        if (!ec) std::filesystem::current_path(path, ec);
        if (ec) {
            ADD_FAILURE() << "cannot make " << path << " the working directory: " << ec.message();
            previous.clear();
        }
    }
    ~ScopedWorkDir() {
        if (previous.empty()) return;
        std::error_code ec;
        std::filesystem::current_path(previous, ec);
        if (ec) ADD_FAILURE() << "cannot return to the working directory " << previous.string() << ": " << ec.message();
    }

  private:
    std::filesystem::path previous;
};
