// Reading a scene again through an asset cache: images, meshes (with their
// kd-trees) and heightfields (with their pyramids) whose files and shaping
// properties are unchanged are taken over from the read the cache kept,
// without their load messages; everything else is read and built afresh.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <functional>
#include <string>

#include "catalog/element_classes.h"
#include "geometry/heightfield.h"
#include "geometry/mesh.h"
#include "io/asset_cache.h"
#include "io/bitmap.h"
#include "shading/textures.h"
#include "support/temp_dir.h"

namespace {

// 24 triangles (a kd-tree), one of them with a material from grid.mtl, and
// one line the reader skips with a warning.
std::string gridObj(double height) {
    std::string obj = "mtllib grid.mtl\n";
    char line[64];
    for (int j = 0; j <= 4; j++)
        for (int i = 0; i <= 3; i++) {
            snprintf(line, sizeof(line), "v %d %g %d\n", i, height * ((i + j) % 2), j);
            obj += line;
        }
    obj += "usemtl gold\n";
    for (int j = 0; j < 4; j++)
        for (int i = 0; i < 3; i++) {
            const int a = j * 4 + i + 1, b = a + 1, c = a + 4, d = c + 1;
            snprintf(line, sizeof(line), "f %d %d %d\nf %d %d %d\n", a, b, d, a, d, c);
            obj += line;
        }
    return obj + "f 1 x 2\n";
}

void writeImage(const std::string& path, float level) {
    Bitmap image;
    image.generateEmptyImage(8, 8);
    for (int y = 0; y < 8; y++)
        for (int x = 0; x < 8; x++) image.setPixel(x, y, Color(level * x / 8, level * y / 8, level));
    ASSERT_TRUE(image.saveBMP(path.c_str()));
}

// The scene: `meshLines` and `fieldLines` go into the definitions before
// their files, `afterFile` after the mesh's file.
std::string sceneText(const std::string& meshLines, const std::string& fieldLines, const std::string& afterFile = "") {
    return "Camera {\n}\n"
           "Mesh grid {\n" + meshLines + "file grid.obj\n" + afterFile + "}\n"
           "Heightfield hills {\nuseOptimization true\n" + fieldLines + "file hills.bmp\n}\n"
           "BitmapTexture wood {\nfile wood.bmp\n}\n"
           "Flat plain {\ntexture wood\n}\n"
           "Node {\ngeometry grid\nshader plain\n}\nNode {\ngeometry hills\nshader plain\n}\n";
}

struct Read {
    bool ok = false;
    std::string out, err;
    Scene scene;
    Mesh* mesh() const { return dynamic_cast<Mesh*>(scene.geometries.at(0)); }
    Heightfield* field() const { return dynamic_cast<Heightfield*>(scene.geometries.at(1)); }
    BitmapTexture* texture() const { return dynamic_cast<BitmapTexture*>(scene.textures.at(0)); }
};

void readScene(const std::string& file, AssetCache& cache, Read& read) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    read.ok = loadScene(read.scene, file.c_str(), false, DEFAULT_MAX_FRAME_SIZE, &cache);
    read.out = testing::internal::GetCapturedStdout();
    read.err = testing::internal::GetCapturedStderr();
    if (read.ok) cache.keep(read.scene.assets);
}

size_t count(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) n++;
    return n;
}

TEST(SceneAssets, UnchangedFilesAreTakenOverAndChangedOnesRead) {
    struct Case {
        const char* label;
        // Changes the files between the two reads; returns the second scene.
        std::function<std::string(const TempDir& dir)> change;
        bool meshRead, fieldRead, imageRead;
    } cases[] = {
        {"nothing changed", [](const TempDir&) { return sceneText("", ""); }, false, false, false},
        {"a property used at hit time (isSmooth)", [](const TempDir&) { return sceneText("isSmooth true\n", ""); },
         false, false, false},
        {"a shaping property of the mesh (fit)", [](const TempDir&) { return sceneText("fit 2\n", ""); }, true, false,
         false},
        {"a shaping property of the mesh (recenter)", [](const TempDir&) { return sceneText("recenter true\n", ""); },
         true, false, false},
        {"a shaping property of the mesh (useKDTree)",
         [](const TempDir&) { return sceneText("useKDTree false\n", ""); }, true, false, false},
        {"the mesh file rewritten",
         [](const TempDir& dir) {
             dir.write("grid.obj", gridObj(2));
             return sceneText("", "");
         },
         true, false, false},
        {"its material library rewritten",
         [](const TempDir& dir) {
             dir.write("grid.mtl", "newmtl gold\nKd 0.5 0.5 0\n");
             return sceneText("", "");
         },
         true, false, false},
        {"the heightfield's scale", [](const TempDir&) { return sceneText("", "scale 2\n"); }, false, true, false},
        {"the height image rewritten",
         [](const TempDir& dir) {
             writeImage(dir.file("hills.bmp"), 0.5f);
             return sceneText("", "");
         },
         false, true, false},
        {"the texture's image replaced by rename",
         [](const TempDir& dir) {
             writeImage(dir.file("wood.new.bmp"), 0.25f);
             EXPECT_EQ(rename(dir.file("wood.new.bmp").c_str(), dir.file("wood.bmp").c_str()), 0);
             return sceneText("", "");
         },
         false, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("grid.obj", gridObj(1));
        dir.write("grid.mtl", "newmtl gold\nKd 1 0.8 0\n");
        writeImage(dir.file("hills.bmp"), 1);
        writeImage(dir.file("wood.bmp"), 1);
        AssetCache cache;
        Read first;
        readScene(dir.write("scene.quorin", sceneText("", "")), cache, first);
        ASSERT_TRUE(first.ok) << first.out << first.err;
        ASSERT_EQ(count(first.out, "Loaded " + dir.file("grid.obj") + ": 24 triangles\n"), 1u) << first.out;
        ASSERT_EQ(count(first.out, "KD tree took"), 1u) << first.out;
        ASSERT_EQ(count(first.out, "skipped"), 1u) << first.out;  // the reader's warning about the line
        ASSERT_EQ(count(first.out, "Heightfield acceleration struct built"), 1u) << first.out;

        const std::string second = c.change(dir);
        Read again;
        readScene(dir.write("scene.quorin", second), cache, again);
        ASSERT_TRUE(again.ok) << again.out << again.err;
        // A mesh taken over prints nothing, its reader's warning included.
        EXPECT_EQ(count(again.out, "Loaded "), c.meshRead ? 1u : 0u) << again.out;
        EXPECT_EQ(count(again.out, "skipped"), c.meshRead ? 1u : 0u) << again.out;
        EXPECT_EQ(count(again.out, "Heightfield acceleration struct built"), c.fieldRead ? 1u : 0u) << again.out;
        // Taken over: the very data of the first read, shared.
        Mesh* mesh = again.mesh();
        EXPECT_EQ(mesh->triangles.begin() == first.mesh()->triangles.begin(), !c.meshRead);
        EXPECT_EQ(&again.field()->heightMap() == &first.field()->heightMap(), !c.fieldRead);
        EXPECT_EQ(again.texture()->bitmap == first.texture()->bitmap, !c.imageRead);
        // Read or taken over, the mesh is what a fresh read gives.
        Scene fresh;
        testing::internal::CaptureStdout();
        ASSERT_TRUE(loadScene(fresh, dir.file("scene.quorin").c_str()));
        testing::internal::GetCapturedStdout();
        const Mesh* freshMesh = dynamic_cast<Mesh*>(fresh.geometries.at(0));
        ASSERT_EQ(mesh->vertices.size(), freshMesh->vertices.size());
        for (size_t i = 0; i < mesh->vertices.size(); i++) {
            EXPECT_EQ(mesh->vertices[i].x, freshMesh->vertices[i].x);
            EXPECT_EQ(mesh->vertices[i].y, freshMesh->vertices[i].y);
            EXPECT_EQ(mesh->vertices[i].z, freshMesh->vertices[i].z);
        }
        EXPECT_EQ(mesh->root != nullptr, freshMesh->root != nullptr);
        EXPECT_EQ(mesh->materials.size(), freshMesh->materials.size());
        ASSERT_FALSE(mesh->materials.empty());
        EXPECT_EQ(mesh->materials[0].diffuse.r, freshMesh->materials[0].diffuse.r);
        EXPECT_EQ(mesh->isSmooth, freshMesh->isSmooth);
        const Heightfield* freshField = dynamic_cast<Heightfield*>(fresh.geometries.at(1));
        EXPECT_EQ(again.field()->maxK, freshField->maxK);
        EXPECT_EQ(again.field()->heightMap().getPixel(7, 7).r, freshField->heightMap().getPixel(7, 7).r);
        // The material library is still a file of the scene (watched).
        bool listed = false;
        for (const std::string& f : again.scene.files) listed |= f == dir.file("grid.mtl");
        EXPECT_TRUE(listed);
    }
}

// Messages about how the scene uses a file come from the scene, not from
// reading the file: they appear on every read. A file that no longer loads
// is reported as on a first read.
TEST(SceneAssets, SceneMessagesRepeatAndBrokenFilesAreReportedAgain) {
    TempDir dir;
    dir.write("grid.obj", gridObj(1));
    dir.write("grid.mtl", "newmtl gold\nKd 1 0.8 0\n");
    writeImage(dir.file("hills.bmp"), 1);
    writeImage(dir.file("wood.bmp"), 1);
    const std::string file = dir.write("scene.quorin", sceneText("", "", "fit 2\n"));
    AssetCache cache;
    const std::string fitLate = "Warning: Mesh `grid': `fit' must come before `file' to take effect\n";
    for (int i = 0; i < 2; i++) {
        Read read;
        readScene(file, cache, read);
        ASSERT_TRUE(read.ok) << read.out << read.err;
        EXPECT_EQ(count(read.out, fitLate), 1u) << "read " << i << ": " << read.out;
        EXPECT_EQ(count(read.out, "Loaded "), i == 0 ? 1u : 0u) << read.out;
    }
    // The mesh file and the height image broken, the texture's image gone:
    // the messages of a first read.
    dir.write("grid.obj", std::string("\0\1\2", 3));
    dir.write("hills.bmp", "BM");
    ASSERT_EQ(remove(dir.file("wood.bmp").c_str()), 0);
    Scene fresh;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    loadScene(fresh, file.c_str());
    const std::string freshOut = testing::internal::GetCapturedStdout();
    const std::string freshErr = testing::internal::GetCapturedStderr();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Scene again;
    loadScene(again, file.c_str(), false, DEFAULT_MAX_FRAME_SIZE, &cache);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), freshOut);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), freshErr);
    EXPECT_NE(freshOut + freshErr, "");
}

// The buffer file of a glTF model is one of the scene's files (the window
// watches them, --print-files lists them), whether the model is read or
// taken over from the last read.
TEST(SceneAssets, AGltfModelsBufferFileIsAFileOfTheScene) {
    TempDir dir;
    const float corners[9] = {0, 0, 0, 1, 0, 0, 0, 1, 0};
    dir.write("parts/tri.bin", std::string(reinterpret_cast<const char*>(corners), sizeof(corners)));
    dir.write("tri.gltf",
              "{\"asset\": {\"version\": \"2.0\"}, \"scene\": 0, \"scenes\": [{\"nodes\": [0]}],\n"
              " \"nodes\": [{\"mesh\": 0}], \"meshes\": [{\"primitives\": [{\"attributes\": {\"POSITION\": 0}}]}],\n"
              " \"accessors\": [{\"bufferView\": 0, \"componentType\": 5126, \"count\": 3, \"type\": \"VEC3\",\n"
              "                \"min\": [0, 0, 0], \"max\": [1, 1, 0]}],\n"
              " \"bufferViews\": [{\"buffer\": 0, \"byteLength\": 36}],\n"
              " \"buffers\": [{\"uri\": \"parts/tri.bin\", \"byteLength\": 36}]}\n");
    const std::string file =
        dir.write("scene.quorin", "Camera {\n}\nMesh tri {\nfile tri.gltf\n}\nFlat plain {\n}\n"
                                  "Node {\ngeometry tri\nshader plain\n}\n");
    AssetCache cache;
    for (const char* read : {"read", "taken over"}) {
        Read r;
        readScene(file, cache, r);
        ASSERT_TRUE(r.ok) << r.out << r.err;
        EXPECT_EQ(count(r.out, "Loaded "), std::string(read) == "read" ? 1u : 0u) << r.out;
        EXPECT_EQ(r.mesh()->triangles.size(), 1u) << read;
        bool listed = false;
        for (const std::string& f : r.scene.files) listed |= f == dir.file("parts/tri.bin");
        EXPECT_TRUE(listed) << read;
    }
}

}  // namespace
