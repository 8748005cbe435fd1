// The OBJ files with MTL libraries of Debian's assimp-testmodels package,
// rendered with their materials as they come:
// - every material that faces use shows on a face of it: its Kd colour (a
//   see-through one its share of it), or its map_Kd image at the face's
//   texture coordinate with v counted from the bottom of the image;
// - the spider, whose five materials take JPEG images, renders the same as
//   the scene a user had to write by hand before: the model split into one
//   OBJ file per material, v turned over in the files, and a Phong shader
//   with a BitmapTexture for each part.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/mesh.h"
#include "geometry/node.h"
#include "io/image_reader.h"
#include "render/frame_renderer.h"
#include "render/framebuffer.h"
#include "render/traceable_scene.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

const char MODELS_DIR[] = "/usr/share/assimp";
const char SPIDER[] = "/usr/share/assimp/models/OBJ/spider.obj";

#ifdef QUORIN_REQUIRE_TEST_MODELS
#define MISSING_MODELS()                                                     \
    FAIL() << "No OBJ files with materials under " << MODELS_DIR             \
           << ": the Debian package assimp-testmodels is missing (make test " \
              "installs it)."
#else
#define MISSING_MODELS() GTEST_SKIP() << "assimp-testmodels is not installed; make test installs it"
#endif

// The OBJ files of the package that name a material library.
std::vector<std::string> objFilesWithMaterials() {
    std::vector<std::string> files;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(MODELS_DIR, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file() || it->path().extension() != ".obj") continue;
        std::ifstream in(it->path());
        std::string line;
        while (std::getline(in, line))
            if (line.compare(0, 7, "mtllib ") == 0) {
                files.push_back(it->path().string());
                break;
            }
    }
    std::sort(files.begin(), files.end());
    return files;
}

struct LoadedScene {
    bool ok = false;
    std::string out;  // standard output and error
    Scene scene;
};

void loadSceneText(const TempDir& dir, const std::string& text, LoadedScene& result) {
    const std::string file = dir.write("scene.quorin", text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result.ok = loadScene(result.scene, file.c_str());
    result.out = testing::internal::GetCapturedStdout();
    result.out += testing::internal::GetCapturedStderr();
}

Vector cornerOf(const Mesh& mesh, const Triangle& t, int j) { return mesh.vertices[t.v[j]]; }

// Whether each channel of `c` lies within the channels of the 2 x 2 pixels
// around image position (x, y) (wrapping at the edges), where a bilinear
// lookup stays.
bool withinNeighbours(const Bitmap& image, double x, double y, const Color& c) {
    const int w = image.getWidth(), h = image.getHeight();
    const int x0 = static_cast<int>(std::floor(x)), y0 = static_cast<int>(std::floor(y));
    float lo[3] = {1e30f, 1e30f, 1e30f}, hi[3] = {-1e30f, -1e30f, -1e30f};
    for (int dy = 0; dy < 2; dy++)
        for (int dx = 0; dx < 2; dx++) {
            const Color p = image.getPixel(((x0 + dx) % w + w) % w, ((y0 + dy) % h + h) % h);
            const float v[3] = {p.r, p.g, p.b};
            for (int k = 0; k < 3; k++) lo[k] = std::min(lo[k], v[k]), hi[k] = std::max(hi[k], v[k]);
        }
    const float got[3] = {c.r, c.g, c.b};
    for (int k = 0; k < 3; k++)
        if (got[k] < lo[k] - 1e-5f || got[k] > hi[k] + 1e-5f) return false;
    return true;
}

TEST(ObjMaterialCorpus, EveryUsedMaterialShowsOnItsFaces) {
    const std::vector<std::string> files = objFilesWithMaterials();
    if (files.empty()) MISSING_MODELS();
    int checkedColours = 0, checkedImages = 0;
    for (const std::string& file : files) {
        SCOPED_TRACE(file);
        TempDir dir;
        // Ambient light 1 and no lamp: a ray brings back the surface colour.
        LoadedScene l;
        loadSceneText(dir,
                      "GlobalSettings {\nambientLight (1, 1, 1)\n}\nCamera {\n}\nMesh m {\nfile \"" + file +
                          "\"\n}\nNode {\ngeometry m\n}\n",
                      l);
        ASSERT_TRUE(l.ok) << l.out;
        Mesh* mesh = dynamic_cast<Mesh*>(l.scene.nodes.at(0)->geometry);
        ASSERT_NE(mesh, nullptr);
        TraceableScene frame(l.scene);
        frame.prepare(8, 8);
        for (size_t m = 0; m < mesh->materials.size(); m++) {
            const MeshMaterial& material = mesh->materials[m];
            SCOPED_TRACE(material.name);
            // A face of the material that a ray along its normal meets first.
            bool shown = false, used = false;
            for (const Triangle& t : mesh->triangles) {
                if (t.material != static_cast<int>(m)) continue;
                used = true;
                const Vector a = cornerOf(*mesh, t, 0), b = cornerOf(*mesh, t, 1), c = cornerOf(*mesh, t, 2);
                Vector n = cross(b - a, c - a);
                if (n.length() < 1e-9) continue;
                n.normalize();
                const Vector centre = (a + b + c) * (1.0 / 3);
                for (double side : {1.0, -1.0}) {
                    const Ray ray(centre + n * (side * 1e-3), n * -side);
                    IntersectionInfo info;
                    // The node does not move the mesh: its own first hit is the frame's.
                    if (mesh->intersect(ray, &info) >= MISS_DIST || info.material != static_cast<int>(m)) continue;
                    SampleContext ctx(0, 0, 0);
                    const Color colour = frame.raytrace(ray, ctx);
                    const std::shared_ptr<const Bitmap>& image = mesh->materialImages.at(m);
                    if (material.diffuseMap.empty() && material.opacity < 1) {
                        // See-through: the surface's share of Kd, and what
                        // lies behind.
                        EXPECT_GE(colour.r, material.opacity * material.diffuse.r - 1e-6f);
                        EXPECT_GE(colour.g, material.opacity * material.diffuse.g - 1e-6f);
                        EXPECT_GE(colour.b, material.opacity * material.diffuse.b - 1e-6f);
                        checkedColours++;
                    } else if (material.diffuseMap.empty()) {
                        EXPECT_FLOAT_EQ(colour.r, material.diffuse.r);
                        EXPECT_FLOAT_EQ(colour.g, material.diffuse.g);
                        EXPECT_FLOAT_EQ(colour.b, material.diffuse.b);
                        checkedColours++;
                    } else if (image) {
                        // v counts from the bottom row of the image.
                        const double x = (info.u - std::floor(info.u)) * image->getWidth();
                        const double y = (1 - (info.v - std::floor(info.v))) * image->getHeight();
                        EXPECT_TRUE(withinNeighbours(*image, x, y, colour))
                            << "(" << colour.r << ", " << colour.g << ", " << colour.b << ") at image position " << x
                            << ", " << y;
                        checkedImages++;
                    } else {
                        // The image named could not be read: the plain colour,
                        // and the scene said which file.
                        EXPECT_NE(l.out.find(material.diffuseMap), std::string::npos) << l.out;
                        EXPECT_FLOAT_EQ(colour.g, material.diffuse.g);
                    }
                    shown = true;
                    break;
                }
                if (shown) break;
            }
            if (used) {
                EXPECT_TRUE(shown) << "no face of the material could be seen";
            }
        }
    }
    // The package's files hold both kinds (the spider's faces use four
    // images).
    EXPECT_GE(checkedColours, 5);
    EXPECT_GE(checkedImages, 4);
}

// The spider split by material into OBJ files of its own, with v turned
// over (1 - v) so that plain image lookups (v from the top) show them
// upright, and a scene of one mesh, texture and shader per part.
std::string handMadeSpiderScene(const TempDir& dir, const std::string& lighting) {
    std::ifstream in(SPIDER);
    std::vector<std::string> shared;                      // v, vt (turned over) and vn lines
    std::map<std::string, std::vector<std::string>> faces;  // per material
    std::vector<std::string> order;
    std::string line, current;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::istringstream words(line);
        std::string key;
        words >> key;
        if (key == "v" || key == "vn") {
            shared.push_back(line);
        } else if (key == "vt") {
            double u = 0, v = 0;
            words >> u >> v;
            char text[96];
            snprintf(text, sizeof(text), "vt %.9g %.9g", u, 1 - v);
            shared.push_back(text);
        } else if (key == "usemtl") {
            words >> current;
            if (!faces.count(current)) order.push_back(current);
            faces[current];
        } else if (key == "f") {
            faces[current].push_back(line);
        }
    }
    // The images the library names, as a user would copy them out of it.
    const std::map<std::string, std::string> images = {{"Skin", "wal67ar_small.jpg"},
                                                       {"Brusttex", "wal69ar_small.jpg"},
                                                       {"HLeibTex", "SpiderTex.jpg"},
                                                       {"BeinTex", "drkwood2.jpg"},
                                                       {"Augentex", "engineflare1.jpg"}};
    std::string scene = lighting;
    for (size_t i = 0; i < order.size(); i++) {
        std::string obj;
        for (const std::string& s : shared) obj += s + "\n";
        for (const std::string& f : faces[order[i]]) obj += f + "\n";
        const std::string part = "part" + std::to_string(i);
        dir.write(part + ".obj", obj);
        const std::string texture = std::string("/usr/share/assimp/models/OBJ/") + images.at(order[i]);
        scene += "Mesh " + part + " {\nfile " + part + ".obj\n}\nBitmapTexture tex" + std::to_string(i) +
                 " {\nfile \"" + texture + "\"\n}\nPhong shader" + std::to_string(i) + " {\ntexture tex" +
                 std::to_string(i) + "\nspecularMultiplier 0\n}\nNode {\ngeometry " + part + "\nshader shader" +
                 std::to_string(i) + "\n}\n";
    }
    return scene;
}

TEST(ObjMaterialCorpus, SpiderMatchesTheSceneUsersWroteByHand) {
    if (!fs::exists(SPIDER)) MISSING_MODELS();
    // Both scenes see the model in its own units from the same camera, lit
    // by the same lamp with shadows.
    const std::string lighting =
        "GlobalSettings {\nframeWidth 160\nframeHeight 100\nambientLight (0.3, 0.3, 0.3)\n}\n"
        "Camera {\npos (0, 60, -110)\nlookAt (0, 0, 0)\nfov 60\n}\n"
        "PointLight {\npos (-80, 200, -150)\ncolor (60000, 60000, 60000)\n}\n";
    TempDir dir;
    LoadedScene withMaterials, byHand;
    loadSceneText(dir, lighting + "Mesh spider {\nfile \"" + std::string(SPIDER) + "\"\n}\nNode {\ngeometry spider\n}\n",
                  withMaterials);
    ASSERT_TRUE(withMaterials.ok) << withMaterials.out;
    EXPECT_EQ(withMaterials.out.find("Warning"), std::string::npos) << withMaterials.out;
    loadSceneText(dir, handMadeSpiderScene(dir, lighting), byHand);
    ASSERT_TRUE(byHand.ok) << byHand.out;
    ASSERT_EQ(byHand.scene.nodes.size(), 4u) << "one part per material its faces use";

    Framebuffer a(160, 100), b(160, 100);
    FrameListener quiet;
    FrameOptions options;
    options.preview = false;
    TraceableScene frameA(withMaterials.scene), frameB(byHand.scene);
    ASSERT_TRUE(renderFrame(frameA, a, options, quiet).finished);
    ASSERT_TRUE(renderFrame(frameB, b, options, quiet).finished);
    int covered = 0, differing = 0;
    for (int y = 0; y < 100; y++)
        for (int x = 0; x < 160; x++) {
            const Color& p = a.at(x, y);
            const Color& q = b.at(x, y);
            if (p.r + p.g + p.b > 0) covered++;
            const float d = std::max({std::fabs(p.r - q.r), std::fabs(p.g - q.g), std::fabs(p.b - q.b)});
            if (d > 2.0f / 255) differing++;
        }
    // The model fills a good part of the frame, and the two agree but for a
    // few pixels where parts meet (two meshes may each claim a shared edge).
    EXPECT_GT(covered, 160 * 100 / 10);
    EXPECT_LE(differing, 160 * 100 / 200) << differing << " pixels differ";
}

}  // namespace
