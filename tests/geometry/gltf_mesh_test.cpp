// glTF files as meshes: a mesh file is read as glTF by its content, a model
// is seen the right way round from its front (not mirrored, outer sides
// outward), and its textures stand upright.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "geometry/mesh.h"
#include "io/bitmap.h"
#include "render/camera.h"
#include "shading/textures.h"
#include "support/gltf_builder.h"
#include "support/temp_dir.h"

namespace {

using gltftest::Gltf;

std::string load(Mesh& mesh, const std::string& file, bool* loaded = nullptr) {
    testing::internal::CaptureStdout();
    bool ok = mesh.loadFromFile(file.c_str());
    if (loaded) *loaded = ok;
    return testing::internal::GetCapturedStdout();
}

TEST(GltfMeshTest, MeshFilesAreReadAsGltfByTheirContent) {
    const Gltf g = gltftest::oneTriangle();
    struct Case {
        const char* label;
        const char* name;
        std::string content;
        int triangles;      // -1: not read
        std::string start;  // of what is printed
    };
    const Case cases[] = {
        {"glTF text", "m.gltf", g.json(), 1, "Loaded "},
        {"blanks and a byte-order mark first", "m.gltf", "\xEF\xBB\xBF \r\n\t " + g.json(), 1, "Loaded "},
        {"GLB", "m.glb", g.glb(), 1, "Loaded "},
        {"glTF named .obj", "m.obj", g.json(), 1, "Loaded "},
        {"OBJ", "m.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3 4\n", 2, "Loaded "},
        {"damaged glTF", "m.gltf", "{\"asset\":{\"version\":\"2.0\"},\"nodes\":[{\"mesh\":3}]}", -1,
         "Warning: cannot read glTF file `"},
        {"OBJ that cannot be opened", "none.obj", "", -1, "Warning: cannot read mesh file `"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        std::string file = c.content.empty() ? dir.file(c.name) : dir.write(c.name, c.content);
        Mesh mesh;
        bool loaded = false;
        std::string out = load(mesh, file, &loaded);
        EXPECT_EQ(out.substr(0, c.start.size()), c.start) << out;
        if (c.triangles < 0) {
            EXPECT_FALSE(loaded);
            EXPECT_TRUE(mesh.triangles.empty());
            continue;
        }
        ASSERT_TRUE(loaded) << out;
        EXPECT_EQ(out, "Loaded " + file + ": " + std::to_string(c.triangles) + " triangles\n");
        EXPECT_EQ(mesh.triangles.size(), static_cast<size_t>(c.triangles));
    }
}

// A model with a distinguishable left and right: one triangle on glTF's +X
// side, flat at z = 0 and facing +Z, the side glTF calls the model's front;
// a spare vertex at (0, 0, 1) marks where the front is. A viewer in front
// of the model looks back toward it and must see the triangle on the right
// half of the picture, its outer side turned toward them. Were the model
// mirrored, the triangle would show on the left; were the winding not
// reversed with the reflection, its outer side would face away.
TEST(GltfMeshTest, AModelSeenFromItsFrontIsNotMirrored) {
    Gltf g;
    int p = g.floats({0.2f, -0.5f, 0, 1.0f, -0.5f, 0, 0.6f, 0.5f, 0, 0, 0, 1});
    g.mesh("\"POSITION\":" + std::to_string(p), g.indices({0, 1, 2}));
    TempDir dir;
    Mesh mesh;
    bool loaded = false;
    std::string out = load(mesh, dir.write("m.gltf", g.json()), &loaded);
    ASSERT_TRUE(loaded) << out;
    ASSERT_EQ(mesh.triangles.size(), 1u);
    ASSERT_EQ(mesh.vertices.size(), 5u);

    // The viewer stands out along the direction of the front marker and
    // looks back at the model with the unrotated camera or one turned round.
    const Vector front = mesh.vertices[4];
    ASSERT_NEAR(std::fabs(front.z), 1, 1e-9);
    Camera camera;
    camera.pos = front * 4;
    camera.yaw = front.z < 0 ? 0 : M_PI;
    camera.beginFrame();
    ASSERT_LT(dot(camera.getFrontDir(), front), -0.999);
    // The front of a glTF model faces this program's unrotated camera.
    EXPECT_LT(front.z, 0);

    const Vector centre = (mesh.vertices[1] + mesh.vertices[2] + mesh.vertices[3]) * (1.0 / 3);
    EXPECT_GT(dot(mesh.faceNormal(0), camera.pos - centre), 0) << "the outer side faces the viewer";

    const int width = 640, row = 240;
    int left = 0, right = 0;
    for (int x = 0; x < width; x++) {
        Ray ray = camera.getScreenRay(x + 0.5, row + 0.5, 0);
        IntersectionInfo info;
        if (mesh.intersect(ray, &info) >= MISS_DIST) continue;
        (x < width / 2 ? left : right)++;
        EXPECT_LT(dot(info.norm, ray.dir), 0) << "the hit is on the outer side";
    }
    EXPECT_EQ(left, 0);
    EXPECT_GT(right, 20);
}

// glTF's texture coordinate v grows downward from the image's top edge, as
// the image rows do here: the top of a quad mapped the glTF way shows the
// top of the image.
TEST(GltfMeshTest, TexturesStandUpright) {
    Gltf g;
    int p = g.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
    // Bottom corners at v = 1 (the image's bottom edge), top corners at v = 0.
    int t = g.floats({0, 1, 1, 1, 1, 0, 0, 0}, 2);
    g.mesh("\"POSITION\":" + std::to_string(p) + ",\"TEXCOORD_0\":" + std::to_string(t), g.indices({0, 1, 2, 0, 2, 3}));
    TempDir dir;
    Mesh mesh;
    bool loaded = false;
    std::string out = load(mesh, dir.write("m.gltf", g.json()), &loaded);
    ASSERT_TRUE(loaded) << out;

    // Red in the upper half of the image, blue in the lower.
    auto image = std::make_shared<Bitmap>();
    image->generateEmptyImage(1, 4);
    for (int y = 0; y < 4; y++) image->setPixel(0, y, y < 2 ? Color(1, 0, 0) : Color(0, 0, 1));
    BitmapTexture texture;
    texture.bitmap = image;

    struct Case {
        double height;  // on the quad
        Color expected;
    };
    for (const Case& c : {Case{0.9, Color(1, 0, 0)}, Case{0.4, Color(0, 0, 1)}}) {
        SCOPED_TRACE(c.height);
        Ray ray(Vector(0.5, c.height, -5), Vector(0, 0, 1));
        IntersectionInfo info;
        ASSERT_LT(mesh.intersect(ray, &info), MISS_DIST);
        Color color = texture.getColor(ray, info);
        EXPECT_FLOAT_EQ(color.r, c.expected.r);
        EXPECT_FLOAT_EQ(color.b, c.expected.b);
    }
}

}  // namespace
