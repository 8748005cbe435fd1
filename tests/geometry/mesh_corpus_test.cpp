// The mesh files of Debian's assimp-testmodels package (broken and unusual
// files among them): every OBJ file loads without a crash, or is refused
// with a message; every PLY and STL file loads with triangles or gets one
// clear warning; the meshes that load give finite hit records, the same
// with and without the kd-tree, also for rays of many hard kinds (glTF files
// too); one model in several formats gives one mesh.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "geometry/mesh.h"
#include "hit_agreement.h"

namespace {

namespace fs = std::filesystem;

const char MODELS_DIR[] = "/usr/share/assimp";

// The regular files under MODELS_DIR with one of the extensions (in any
// case), and every file in one of the folders (models/PLY holds files
// without an extension).
std::vector<std::string> corpusFiles(const std::vector<std::string>& extensions,
                                     const std::vector<std::string>& folders = {}) {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(MODELS_DIR, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file()) continue;
        std::string ext = it->path().extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        std::string folder = it->path().parent_path().filename().string();
        if (std::find(extensions.begin(), extensions.end(), ext) != extensions.end() ||
            std::find(folders.begin(), folders.end(), folder) != folders.end())
            files.push_back(it->path().string());
    }
    std::sort(files.begin(), files.end());
    return files;
}

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Rays from around the box toward points inside it: the same result with
// and without the kd-tree, and finite hit records with unit normals.
void checkHits(Mesh& mesh) {
    std::mt19937 rng(99);
    std::uniform_real_distribution<double> unit(0, 1), sym(-1, 1);
    Vector size = mesh.bbox.vmax - mesh.bbox.vmin;
    double reach = size.length() + 1;
    for (int k = 0; k < 300; k++) {
        Vector target(mesh.bbox.vmin.x + unit(rng) * size.x, mesh.bbox.vmin.y + unit(rng) * size.y,
                      mesh.bbox.vmin.z + unit(rng) * size.z);
        Vector dir(sym(rng), sym(rng), sym(rng));
        if (dir.length() < 1e-3) continue;
        dir.normalize();
        Ray ray(target - dir * reach, dir);
        IntersectionInfo withTree, plain;
        mesh.useKDTree = true;
        double a = mesh.intersect(ray, &withTree);
        mesh.useKDTree = false;
        double b = mesh.intersect(ray, &plain);
        ASSERT_EQ(a, b);
        if (a == MISS_DIST) continue;
        ASSERT_TRUE(finite(withTree.p) && finite(withTree.norm));
        ASSERT_TRUE(std::isfinite(withTree.u) && std::isfinite(withTree.v));
        ASSERT_NEAR(withTree.norm.length(), 1, 1e-9);
        ASSERT_EQ(withTree.norm.x, plain.norm.x);
        ASSERT_EQ(withTree.u, plain.u);
    }
}

#ifdef QUORIN_REQUIRE_TEST_MODELS
#define MISSING_MODELS(what)                           \
    FAIL() << "No " what " files under " << MODELS_DIR \
           << ": the Debian package assimp-testmodels is missing (make test installs it)."
#else
#define MISSING_MODELS(what) GTEST_SKIP() << "assimp-testmodels is not installed; make test installs it"
#endif

TEST(ObjCorpusTest, EveryFileLoadsOrIsRefused) {
    std::vector<std::string> files = corpusFiles({".obj"});
    if (files.empty()) MISSING_MODELS("OBJ");
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Mesh mesh;
        mesh.isSmooth = true;
        testing::internal::CaptureStdout();
        bool loaded = mesh.loadFromFile(file.c_str());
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
        checkHits(mesh);
    }
}

// Every PLY and STL file loads with triangles, or gets exactly one of the
// clear warnings (and then no mesh, or an empty one for a file without
// triangles); never a crash, never a silent empty mesh.
TEST(MeshCorpusTest, EveryPlyAndStlFileLoadsOrIsReported) {
    std::vector<std::string> files = corpusFiles({".ply", ".stl"}, {"PLY", "STL"});
    if (files.empty()) MISSING_MODELS("PLY or STL");
    int loaded = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Mesh mesh;
        mesh.isSmooth = true;
        testing::internal::CaptureStdout();
        bool ok = mesh.loadFromFile(file.c_str());
        std::string out = testing::internal::GetCapturedStdout();
        const std::string name = "`" + file + "'";
        const std::string reported[] = {
            "Warning: mesh file " + name + " has no triangles\nLoaded " + file + ": 0 triangles\n",
            "Warning: mesh file " + name + " is in no format Quorin reads (",
            "Warning: mesh file " + name + " is a broken PLY file: ",
            "Warning: mesh file " + name + " is a broken STL file: ",
            "Warning: cannot read mesh file " + name + "\n",
        };
        if (mesh.triangles.empty()) {
            bool clear = false;
            for (const std::string& r : reported) clear = clear || out.rfind(r, 0) == 0;
            EXPECT_TRUE(clear) << out;
            size_t warnings = 0;
            for (size_t at = out.find("Warning: "); at != std::string::npos; at = out.find("Warning: ", at + 1))
                warnings++;
            EXPECT_EQ(warnings, 1u) << out;
            EXPECT_EQ(ok, out.find(" has no triangles\n") != std::string::npos) << out;
            continue;
        }
        loaded++;
        ASSERT_TRUE(ok);
        EXPECT_NE(out.find("Loaded " + file + ": " + std::to_string(mesh.triangles.size()) + " triangles\n"),
                  std::string::npos)
            << out;
        for (const Vector& v : mesh.vertices) ASSERT_TRUE(finite(v));
        for (const Vector& n : mesh.normals) ASSERT_TRUE(finite(n));
        checkHits(mesh);
    }
    EXPECT_GT(loaded, 0);
}

// One model in several files of the package: the same number of triangles
// in the same box, whatever the format (ASCII numbers are rounded).
TEST(MeshCorpusTest, OneModelInSeveralFormatsGivesOneMesh) {
    const std::string models = std::string(MODELS_DIR) + "/models/";
    const std::vector<std::vector<std::string>> sets = {
        {"STL/Spider_ascii.stl", "STL/Spider_binary.stl"},
        {"OBJ/WusonOBJ.obj", "PLY/Wuson.ply", "STL/Wuson.stl"},
        {"PLY/cube.ply", "PLY/cube_binary.ply"},
    };
    size_t found = 0;
    for (const auto& set : sets) {
        size_t triangles = 0;
        BBox box;
        box.makeEmpty();
        bool first = true;
        for (size_t i = 0; i < set.size(); i++) {
            const std::string file = models + set[i];
            SCOPED_TRACE(file);
            if (!fs::exists(file)) continue;
            found++;
            Mesh mesh;
            mesh.useKDTree = false;
            testing::internal::CaptureStdout();
            bool ok = mesh.loadFromFile(file.c_str());
            testing::internal::GetCapturedStdout();
            ASSERT_TRUE(ok);
            ASSERT_FALSE(mesh.triangles.empty());
            if (first) {
                first = false;
                triangles = mesh.triangles.size();
                box = mesh.bbox;
                continue;
            }
            EXPECT_EQ(mesh.triangles.size(), triangles);
            double tolerance = 1e-4 * (box.vmax - box.vmin).length();
            EXPECT_NEAR((mesh.bbox.vmin - box.vmin).length(), 0, tolerance);
            EXPECT_NEAR((mesh.bbox.vmax - box.vmax).length(), 0, tolerance);
        }
    }
    if (found == 0) MISSING_MODELS("model");
}

// Every mesh file of the package that loads into a mesh with a kd-tree
// (OBJ, PLY, STL, glTF): rays of every kind of the helper find through the
// tree what the plain loop finds. Fewer rays for large meshes, so that each
// file costs about as much as the next.
TEST(MeshCorpusTest, KDTreeFindsWhatThePlainLoopFinds) {
    std::vector<std::string> files = corpusFiles({".obj", ".ply", ".stl", ".gltf", ".glb"}, {"PLY", "STL"});
    if (files.empty()) MISSING_MODELS("mesh");
    struct Format {
        const char* label;
        std::vector<std::string> extensions;
        int meshes = 0;
        meshtest::Agreement agreement;
    };
    Format formats[] = {{"OBJ", {".obj"}, 0, {}},
                        {"PLY", {".ply", ""}, 0, {}},
                        {"STL", {".stl"}, 0, {}},
                        {"glTF", {".gltf", ".glb"}, 0, {}}};
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        Mesh mesh;
        mesh.isSmooth = true;
        testing::internal::CaptureStdout();
        mesh.loadFromFile(file.c_str());
        testing::internal::GetCapturedStdout();
        if (!mesh.root) continue;
        std::string ext = fs::path(file).extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        const int perKind =
            static_cast<int>(std::max<size_t>(20, std::min<size_t>(300, 3000000 / mesh.triangles.size())));
        meshtest::Agreement a = meshtest::compareTreeWithPlainLoop(mesh, perKind, 4242);
        EXPECT_EQ(a.differ, 0) << a.first;
        for (Format& f : formats)
            if (std::find(f.extensions.begin(), f.extensions.end(), ext) != f.extensions.end()) {
                f.meshes++;
                f.agreement.add(a);
            }
    }
    for (const Format& f : formats) {
        printf("hit agreement, %s files: %d meshes, %d rays, %d hits, %d differ, %d ties\n", f.label, f.meshes,
               f.agreement.rays, f.agreement.hits, f.agreement.differ, f.agreement.ties);
        EXPECT_GT(f.meshes, 0) << f.label;
    }
}

}  // namespace
