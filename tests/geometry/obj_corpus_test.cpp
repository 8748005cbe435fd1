// Every OBJ file of Debian's assimp-testmodels package (broken and unusual
// files among them) loads without a crash, or is refused with a message; the
// meshes that load give finite hit records, the same with and without the
// kd-tree.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "geometry/mesh.h"

namespace {

namespace fs = std::filesystem;

const char MODELS_DIR[] = "/usr/share/assimp";

// Returns the paths in sorted order, since a directory walk promises no order of its own and the
// trace and any failure should come in the same sequence on each run. A missing models directory
// gives an empty list, which the test below has to handle itself.
std::vector<std::string> corpusFiles() {
    std::vector<std::string> files;
    std::error_code ec;
    // With the error_code forms a missing directory sets ec instead of throwing, so the loop ends
    // before its first step. The iterator moves on through increment(ec) for the same reason; an
    // error there ends the walk and keeps what was found so far.
    for (fs::recursive_directory_iterator it(MODELS_DIR, ec), end; !ec && it != end; it.increment(ec)) {
        std::string ext = it->path().extension().string();
        // The parameter is unsigned char because tolower is undefined for negative values other
        // than EOF, which a plain char can hold for bytes above 127.
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".obj" && it->is_regular_file()) files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

TEST(ObjCorpusTest, EveryFileLoadsOrIsRefused) {
    std::vector<std::string> files = corpusFiles();
    if (files.empty()) {
#ifdef QUORIN_REQUIRE_TEST_MODELS
        FAIL() << "No OBJ files under " << MODELS_DIR
               << ": the Debian package assimp-testmodels is missing (make test installs it).";
#else
        GTEST_SKIP() << "assimp-testmodels is not installed; make test installs it";
#endif
    }
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Mesh mesh;
        mesh.isSmooth = true;
        // The captured text is fetched before any check runs, so a failed assertion cannot leave
        // the capture open.
        testing::internal::CaptureStdout();
        bool loaded = mesh.loadFromOBJ(file.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        if (!loaded) {
            EXPECT_NE(out.find("Warning: "), std::string::npos) << out;
            continue;
        }
        EXPECT_NE(out.find("Loaded " + file + ": " + std::to_string(mesh.triangles.size()) + " triangles\n"),
                  std::string::npos)
            << out;
        for (const Vector& v : mesh.vertices) ASSERT_TRUE(finite(v));
        for (const Vector& n : mesh.normals) ASSERT_TRUE(finite(n));
        if (mesh.triangles.empty()) continue;

        // Rays from around the box toward points inside it.
        std::mt19937 rng(99);
        std::uniform_real_distribution<double> unit(0, 1), sym(-1, 1);
        Vector size = mesh.bbox.vmax - mesh.bbox.vmin;
        // The reach is the box diagonal plus 1, so a start that far from a target in the box lies
        // outside it: a box of 3 by 4 by 0 has diagonal 5 and reach 6.
        double reach = size.length() + 1;
        int hits = 0;
        for (int k = 0; k < 300; k++) {
            Vector target(mesh.bbox.vmin.x + unit(rng) * size.x, mesh.bbox.vmin.y + unit(rng) * size.y,
                          mesh.bbox.vmin.z + unit(rng) * size.z);
            Vector dir(sym(rng), sym(rng), sym(rng));
            // A direction this short cannot be normalized reliably, and a zero one not at all.
            if (dir.length() < 1e-3) continue;
            dir.normalize();
            Ray ray(target - dir * reach, dir);
            IntersectionInfo withTree, plain;
            mesh.useKDTree = true;
            double a = mesh.intersect(ray, &withTree);
            mesh.useKDTree = false;
            double b = mesh.intersect(ray, &plain);
            // The comparison is exact: the tree may only change which triangles are tried, not the
            // distance found. It also makes both calls agree on a miss, so testing a alone is
            // enough below.
            ASSERT_EQ(a, b);
            if (a == MISS_DIST) continue;
            hits++;
            ASSERT_TRUE(finite(withTree.p) && finite(withTree.norm));
            ASSERT_TRUE(std::isfinite(withTree.u) && std::isfinite(withTree.v));
            ASSERT_NEAR(withTree.norm.length(), 1, 1e-9);
            ASSERT_EQ(withTree.norm.x, plain.norm.x);
            ASSERT_EQ(withTree.u, plain.u);
        }
    }
}

}  // namespace
