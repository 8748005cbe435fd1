// Mesh materials in a scene: which nodes show them, the shaders they become,
// and the colours a ray then carries back (textures with v from the bottom).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "catalog/element_classes.h"
#include "geometry/mesh.h"
#include "geometry/node.h"
#include "io/bitmap.h"
#include "render/traceable_scene.h"
#include "shading/layered.h"
#include "shading/shaders.h"
#include "shading/textures.h"
#include "support/gltf_builder.h"
#include "support/image_files.h"
#include "support/temp_dir.h"

namespace {

// A unit square in z = 0 facing -z, of two triangles: the lower right one
// (x > y) red, the upper left one green; texture coordinates = position.
const char SQUARE[] =
    "mtllib square.mtl\n"
    "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\n"
    "vt 0 0\nvt 1 0\nvt 1 1\nvt 0 1\n"
    "usemtl red\nf 1/1 3/3 2/2\n"
    "usemtl green\nf 1/1 4/4 3/3\n";
const char LIBRARY[] = "newmtl red\nKd 1 0 0\nnewmtl green\nKd 0 1 0\n";

struct Loaded {
    bool ok = false;
    std::string err;
    Scene scene;
};

void load(const TempDir& dir, const std::string& text, Loaded& result) {
    const std::string file = dir.write("scene.quorin", "GlobalSettings {\nambientLight (1, 1, 1)\n}\nCamera {\n}\n" + text);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    result.ok = loadScene(result.scene, file.c_str());
    testing::internal::GetCapturedStdout();
    result.err = testing::internal::GetCapturedStderr();
}

// The colour of a ray straight at the square's point (x, y), with only
// ambient light (1, 1, 1): the surface colour.
Color colourAt(TraceableScene& frame, double x, double y) {
    SampleContext ctx(0, 0, 0);
    return frame.raytrace(Ray(Vector(x, y, -5), Vector(0, 0, 1)), ctx);
}

TEST(MeshMaterials, WhichNodesShowThem) {
    TempDir dir;
    dir.write("square.obj", SQUARE);
    dir.write("square.mtl", LIBRARY);
    const std::string mesh = "Mesh sq {\nfile square.obj\n}\nFlat blue {\ncolor (0, 0, 1)\n}\n";
    struct Case {
        const char* label;
        std::string text;
        bool ok;
        Color lowerRight, upperLeft;
    };
    const Color red(1, 0, 0), green(0, 1, 0), blue(0, 0, 1);
    const Case cases[] = {
        {"a node without a shader shows them", mesh + "Node {\ngeometry sq\n}\n", true, red, green},
        {"a node's shader comes first", mesh + "Node {\ngeometry sq\nshader blue\n}\n", true, blue, blue},
        {"materials true: in place of the node's shader",
         "Mesh sq {\nmaterials true\nfile square.obj\n}\nFlat blue {\n}\nNode {\ngeometry sq\nshader blue\n}\n", true,
         red, green},
        {"materials false: a node needs a shader again",
         "Mesh sq {\nmaterials false\nfile square.obj\n}\nNode n {\ngeometry sq\n}\n", false, red, green},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        Loaded l;
        load(dir, c.text, l);
        ASSERT_EQ(l.ok, c.ok) << l.err;
        if (!c.ok) {
            EXPECT_NE(l.err.find("Error: node `n' has no shader"), std::string::npos) << l.err;
            continue;
        }
        TraceableScene frame(l.scene);
        frame.prepare(8, 8);
        const Color a = colourAt(frame, 0.75, 0.25), b = colourAt(frame, 0.25, 0.75);
        EXPECT_EQ(a.r, c.lowerRight.r);
        EXPECT_EQ(a.g, c.lowerRight.g);
        EXPECT_EQ(a.b, c.lowerRight.b);
        EXPECT_EQ(b.r, c.upperLeft.r);
        EXPECT_EQ(b.g, c.upperLeft.g);
        EXPECT_EQ(b.b, c.upperLeft.b);
    }
}

// Two nodes of one mesh share its shaders; faces without a material get a
// plain grey on a node without a shader.
TEST(MeshMaterials, SharedShadersAndThePlainGrey) {
    TempDir dir;
    dir.write("square.obj", std::string(SQUARE) + "v 2 0 0\nusemtl missing\nf 2 5 3\n");
    dir.write("square.mtl", LIBRARY);
    Loaded l;
    load(dir, "Mesh sq {\nfile square.obj\n}\nNode a {\ngeometry sq\n}\nNode b {\ngeometry sq\n}\n", l);
    ASSERT_TRUE(l.ok) << l.err;
    ASSERT_EQ(l.scene.nodes.size(), 2u);
    const Node& a = *l.scene.nodes[0];
    const Node& b = *l.scene.nodes[1];
    ASSERT_EQ(a.materialShaders.size(), 2u);
    EXPECT_EQ(a.materialShaders, b.materialShaders);
    EXPECT_EQ(a.shader, b.shader);
    ASSERT_NE(a.shader, nullptr);
    EXPECT_EQ(a.shader->color.r, 0.8f);
    TraceableScene frame(l.scene);
    frame.prepare(8, 8);
    EXPECT_EQ(colourAt(frame, 1.1, 0.2).g, 0.8f) << "the face of the undefined material";
}

// Faces that ask for materials no library defines (the library is
// missing) still show a material: the plain grey, on a node without a
// shader (the reader warns about the library).
TEST(MeshMaterials, MissingLibraryLeavesThePlainGrey) {
    TempDir dir;
    dir.write("square.obj", SQUARE);
    Loaded l;
    load(dir, "Mesh sq {\nfile square.obj\n}\nNode {\ngeometry sq\n}\n", l);
    ASSERT_TRUE(l.ok) << l.err;
    ASSERT_EQ(l.scene.nodes.size(), 1u);
    EXPECT_TRUE(l.scene.nodes[0]->materialShaders.empty());
    TraceableScene frame(l.scene);
    frame.prepare(8, 8);
    for (double x : {0.25, 0.75}) {
        const Color c = colourAt(frame, x, 1 - x);
        EXPECT_EQ(c.r, 0.8f);
        EXPECT_EQ(c.g, 0.8f);
    }
}

// The materials' shaders: Phong of the diffuse colour and highlight, a
// mirror layer for reflecting models, a refraction layer for transparency.
TEST(MeshMaterials, ShadersOfTheMaterials) {
    TempDir dir;
    dir.write("square.obj", "mtllib m.mtl\nv 0 0 0\nv 1 0 0\nv 0 1 0\n"
                            "usemtl plain\nf 1 2 3\nusemtl shiny\nf 1 2 3\nusemtl mirror\nf 1 2 3\n"
                            "usemtl glass\nf 1 2 3\n");
    dir.write("m.mtl", "newmtl plain\nKd 0.5 0.5 0.5\n"
                       "newmtl shiny\nKd 1 0 0\nKs 0.5 0.25 0\nNs 30\n"
                       "newmtl mirror\nKd 0 0 0\nKs 0.75 0.75 0.75\nNs 10\nillum 3\n"
                       "newmtl glass\nKd 1 1 1\nd 0.25\nNi 1.5\n");
    Loaded l;
    load(dir, "Mesh sq {\nfile square.obj\n}\nNode {\ngeometry sq\n}\n", l);
    ASSERT_TRUE(l.ok) << l.err;
    const std::vector<Shader*>& shaders = l.scene.nodes.at(0)->materialShaders;
    ASSERT_EQ(shaders.size(), 4u);

    const Phong* plain = dynamic_cast<const Phong*>(shaders[0]);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->color.r, 0.5f);
    EXPECT_EQ(plain->specularMultiplier, 0) << "no highlight without Ks and Ns";

    const Phong* shiny = dynamic_cast<const Phong*>(shaders[1]);
    ASSERT_NE(shiny, nullptr);
    EXPECT_EQ(shiny->exponent, 30);
    EXPECT_EQ(shiny->specularMultiplier, 0.5f);

    const Layered* mirror = dynamic_cast<const Layered*>(shaders[2]);
    ASSERT_NE(mirror, nullptr);
    ASSERT_EQ(mirror->nrLayers, 2);
    EXPECT_NE(dynamic_cast<const Phong*>(mirror->layers[0].shader), nullptr);
    EXPECT_NE(dynamic_cast<const Reflection*>(mirror->layers[1].shader), nullptr);
    EXPECT_EQ(mirror->layers[1].blend.g, 0.75f);

    const Layered* glass = dynamic_cast<const Layered*>(shaders[3]);
    ASSERT_NE(glass, nullptr);
    ASSERT_EQ(glass->nrLayers, 2);
    const Refraction* refraction = dynamic_cast<const Refraction*>(glass->layers[1].shader);
    ASSERT_NE(refraction, nullptr);
    EXPECT_EQ(refraction->ior, 1.5f);
    EXPECT_EQ(glass->layers[1].blend.r, 0.75f);
}

// An image named by map_Kd textures its faces with v counted from the
// bottom of the image, as OBJ files count it; a missing image leaves the
// plain colour, with a warning naming the file and the scene line.
TEST(MeshMaterials, DiffuseImagesCountVFromTheBottom) {
    TempDir dir;
    Bitmap image;
    image.generateEmptyImage(1, 4);
    for (int y = 0; y < 4; y++) image.setPixel(0, y, y < 2 ? Color(1, 0, 0) : Color(0, 0, 1));  // top rows red
    ASSERT_TRUE(image.saveBMP(dir.file("tex.bmp").c_str()));
    dir.write("square.obj", SQUARE);
    dir.write("square.mtl", "newmtl red\nmap_Kd tex.bmp\nnewmtl green\nKd 0 1 0\nmap_Kd none.bmp\n");
    Loaded l;
    load(dir, "Mesh sq {\nfile square.obj\n}\nNode {\ngeometry sq\n}\n", l);
    ASSERT_TRUE(l.ok) << l.err;
    EXPECT_NE(l.err.find(":7: Warning: the image `" + dir.path + "/none.bmp' could not be loaded"), std::string::npos)
        << l.err;
    TraceableScene frame(l.scene);
    frame.prepare(8, 8);
    // v = 0.25 lies in the lower half of the image: blue; v = 0.75: red.
    const Color low = colourAt(frame, 0.5, 0.25), high = colourAt(frame, 0.99, 0.75);
    EXPECT_EQ(low.b, 1);
    EXPECT_EQ(low.r, 0);
    EXPECT_EQ(high.r, 1);
    EXPECT_EQ(high.b, 0);
    // The face whose image is missing keeps its colour.
    EXPECT_EQ(colourAt(frame, 0.25, 0.75).g, 1);
}

// A glTF model whose base colour image is stored in the file itself (a
// buffer view of a GLB, or a data: URI) shows that image, decoded once
// whatever number of materials share it; a damaged one is reported with
// the file and the image's index, and its faces keep the plain colour.
TEST(MeshMaterials, GltfImagesStoredInTheFile) {
    // An 8 x 8 image: red above, blue below (glTF's v counts from the top).
    const std::string png = imagefiles::png(8, 8, PNG_COLOR_TYPE_RGB, 8, [](int, int y, int c) {
        return (y < 4 ? c == 0 : c == 2) ? 255 : 0;
    });
    auto square = [](const std::string& image) {
        gltftest::Gltf g;
        const int p = g.floats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0});
        const int t = g.floats({0, 1, 1, 1, 1, 0, 0, 0}, 2);
        g.mesh("\"POSITION\":" + std::to_string(p) + ",\"TEXCOORD_0\":" + std::to_string(t),
               g.indices({0, 1, 2, 0, 2, 3}), -1, 0);
        g.materials = {"{\"pbrMetallicRoughness\":{\"baseColorFactor\":[0,1,0,1],\"baseColorTexture\":{\"index\":0}}}"};
        g.textures = {"{\"source\":0}"};
        g.images = {image};
        return g;
    };
    struct Case {
        const char* label;
        std::string file, bytes;
        bool decoded;
    };
    gltftest::Gltf inView = square("");
    inView.images[0] = "{\"bufferView\":" + std::to_string(inView.view(png)) + ",\"mimeType\":\"image/png\"}";
    gltftest::Gltf damaged = square("");
    damaged.images[0] =
        "{\"bufferView\":" + std::to_string(damaged.view(png.substr(0, 40))) + ",\"mimeType\":\"image/png\"}";
    const Case cases[] = {
        {"in a buffer view of a GLB file", "m.glb", inView.glb(), true},
        {"in a data: URI", "m.gltf",
         square("{\"uri\":\"data:image/png;base64," + gltftest::base64(png) + "\"}").json(), true},
        {"damaged", "m.glb", damaged.glb(), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        const std::string model = dir.write(c.file, c.bytes);
        const std::string scene = dir.write("scene.quorin", "GlobalSettings {\nambientLight (1, 1, 1)\n}\nCamera {\n}\n"
                                                            "Mesh m {\nfile " + c.file + "\n}\nNode {\ngeometry m\n}\n");
        Scene loaded;
        testing::internal::CaptureStdout();
        const bool ok = loadScene(loaded, scene.c_str());
        const std::string out = testing::internal::GetCapturedStdout();
        ASSERT_TRUE(ok);
        const Mesh* mesh = dynamic_cast<const Mesh*>(loaded.nodes.at(0)->geometry);
        ASSERT_NE(mesh, nullptr);
        ASSERT_EQ(mesh->materialImages.size(), 1u);
        EXPECT_EQ(mesh->embeddedImages.size(), 0u) << "the encoded bytes are released once decoded";
        TraceableScene frame(loaded);
        frame.prepare(8, 8);
        const Color top = colourAt(frame, 0.5, 0.8), bottom = colourAt(frame, 0.5, 0.2);
        if (c.decoded) {
            EXPECT_EQ(out.find("loadImage"), std::string::npos) << out;
            EXPECT_EQ(top.r, 1);
            EXPECT_EQ(top.b, 0);
            EXPECT_EQ(bottom.r, 0);
            EXPECT_EQ(bottom.b, 1);
        } else {
            EXPECT_NE(out.find("loadImage: cannot read `" + model + " (image 0)': the file ends before the image does\n"),
                      std::string::npos)
                << out;
            EXPECT_EQ(mesh->materialImages[0], nullptr);
            EXPECT_EQ(top.g, 1) << "the base colour";
            EXPECT_EQ(top.r, 0);
        }
    }
}

}  // namespace
