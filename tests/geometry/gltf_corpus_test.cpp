// Every glTF and GLB file of Debian's assimp-testmodels package (glTF 1
// files and broken ones among them) loads as a mesh without a crash, or is
// refused with one glTF warning; the meshes that load give finite hit
// records, through the kd-tree and through the plain loop. The test prints a
// table of the files, what became of them and how long each took.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "geometry/mesh.h"

namespace {

namespace fs = std::filesystem;

const char MODELS_DIR[] = "/usr/share/assimp";

std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(MODELS_DIR, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if ((ext == ".gltf" || ext == ".glb") && it->is_regular_file()) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(GltfCorpusTest, EveryFileLoadsOrIsRefused) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) {
#ifdef QUORIN_REQUIRE_TEST_MODELS
        FAIL() << "No glTF files under " << MODELS_DIR
               << ": the Debian package assimp-testmodels is missing (make test installs it).";
#else
        GTEST_SKIP() << "assimp-testmodels is not installed; make test installs it";
#endif
    }
    int loadedFiles = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Mesh mesh;
        mesh.isSmooth = true;
        auto start = std::chrono::steady_clock::now();
        testing::internal::CaptureStdout();
        bool loaded = mesh.loadFromFile(file.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        std::string shortName = file.substr(sizeof(MODELS_DIR));
        if (!loaded) {
            const std::string warning = "Warning: cannot read glTF file `" + file + "': ";
            EXPECT_EQ(out.substr(0, warning.size()), warning) << out;
            EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
            std::string reason = out.substr(std::min(out.size(), warning.size()));
            if (!reason.empty() && reason.back() == '\n') reason.pop_back();
            printf("| %s | refused: %s | %.1f ms |\n", shortName.c_str(), reason.c_str(), ms);
            continue;
        }
        loadedFiles++;
        printf("| %s | %zu triangles | %.1f ms |\n", shortName.c_str(), mesh.triangles.size(), ms);
        EXPECT_NE(out.find("Loaded " + file + ": " + std::to_string(mesh.triangles.size()) + " triangles\n"),
                  std::string::npos)
            << out;
        for (const Vector& v : mesh.vertices) ASSERT_TRUE(finite(v));
        for (const Vector& n : mesh.normals) ASSERT_TRUE(finite(n));
        if (mesh.triangles.empty()) continue;

        // Rays from around the box toward points inside it.
        std::mt19937 rng(7);
        std::uniform_real_distribution<double> unit(0, 1), sym(-1, 1);
        Vector size = mesh.bbox.vmax - mesh.bbox.vmin;
        double reach = size.length() + 1;
        int hits = 0;
        for (int k = 0; k < 200; k++) {
            Vector target(mesh.bbox.vmin.x + unit(rng) * size.x, mesh.bbox.vmin.y + unit(rng) * size.y,
                          mesh.bbox.vmin.z + unit(rng) * size.z);
            Vector dir(sym(rng), sym(rng), sym(rng));
            if (dir.length() < 1e-3) continue;
            dir.normalize();
            Ray ray(target - dir * reach, dir);
            for (bool tree : {true, false}) {
                mesh.useKDTree = tree;
                IntersectionInfo info;
                double dist = mesh.intersect(ray, &info);
                if (dist == MISS_DIST) continue;
                hits++;
                ASSERT_TRUE(std::isfinite(dist) && dist >= 0);
                ASSERT_TRUE(finite(info.p) && finite(info.norm));
                ASSERT_TRUE(std::isfinite(info.u) && std::isfinite(info.v));
                ASSERT_NEAR(info.norm.length(), 1, 1e-9);
            }
        }
        EXPECT_GT(hits, 0);
    }
    // The package holds well-formed glTF 2 models: most of it must load.
    EXPECT_GE(loadedFiles, 20);
}

}  // namespace
