// Watching the files of a scene: saves in place and by rename count, other
// files in the same directory do not, and the list of files a scene names.
#include "catalog/element_classes.h"
#include "app/file_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "scene/scene.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;

class FileWatchTest : public testing::Test {
  protected:
    void SetUp() override {
        write("scene.quorin", "one");
        write("other.txt", "one");
    }

    std::string path(const std::string& name) const { return dir.file(name); }
    void write(const std::string& name, const std::string& text) const { dir.write(name, text); }
    // A change seen within a generous time, or none within a short one.
    bool changeSeen(FileWatch& w) { return w.waitForChange(5000); }
    bool quiet(FileWatch& w) { return !w.waitForChange(200); }

    TempDir dir;
};

TEST_F(FileWatchTest, SavesOfWatchedFilesCountOthersDoNot) {
    FileWatch w;
    ASSERT_TRUE(w.ok());
    w.watchFiles({path("scene.quorin"), path("missing.bmp")});
    EXPECT_TRUE(quiet(w));

    write("other.txt", "two");
    EXPECT_TRUE(quiet(w)) << "a file the scene does not name";

    write("scene.quorin", "two");
    EXPECT_TRUE(changeSeen(w)) << "written in place";
    EXPECT_TRUE(quiet(w)) << "one save counts once";

    // How many editors save: a new file renamed over the old one.
    write("scene.quorin.tmp", "three");
    ASSERT_EQ(rename(path("scene.quorin.tmp").c_str(), path("scene.quorin").c_str()), 0);
    EXPECT_TRUE(changeSeen(w)) << "renamed into place";
    EXPECT_TRUE(quiet(w));

    // Still watched after the rename replaced the file.
    write("scene.quorin", "four");
    EXPECT_TRUE(changeSeen(w));

    write("missing.bmp", "now here");
    EXPECT_TRUE(changeSeen(w)) << "a named file that appears";
}

TEST_F(FileWatchTest, NewListReplacesTheOld) {
    FileWatch w;
    ASSERT_TRUE(w.ok());
    fs::create_directory(path("sub"));
    w.watchFiles({path("scene.quorin"), path("sub/mesh.obj"), path("nodir/x.bmp")});
    write("sub/mesh.obj", "v");
    EXPECT_TRUE(changeSeen(w)) << "a file in another directory";

    w.watchFiles({path("other.txt")});
    write("scene.quorin", "x");
    write("sub/mesh.obj", "w");
    EXPECT_TRUE(quiet(w)) << "no longer watched";
    write("other.txt", "x");
    EXPECT_TRUE(changeSeen(w));
}

TEST_F(FileWatchTest, RelativeNamesAreTheSameFiles) {
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
    ASSERT_EQ(chdir(dir.path.c_str()), 0);
    FileWatch w;
    w.watchFiles({"scene.quorin"});
    ASSERT_EQ(chdir(cwd), 0);
    write("scene.quorin", "five");
    EXPECT_TRUE(changeSeen(w));
}

TEST(SplitWatchedPathTest, DirectoryAndName) {
    std::string dir, name;
    ASSERT_TRUE(splitWatchedPath("/tmp/x.quorin", dir, name));
    EXPECT_EQ(dir, fs::canonical("/tmp").string());
    EXPECT_EQ(name, "x.quorin");
    ASSERT_TRUE(splitWatchedPath("x.quorin", dir, name));
    EXPECT_EQ(dir, fs::current_path().string());
    EXPECT_FALSE(splitWatchedPath("/no/such/dir/x.quorin", dir, name));
    EXPECT_FALSE(splitWatchedPath("/tmp/", dir, name));
}

// The files a scene reads: the scene file, then every named file in order,
// found or not; a failed parse lists those named before the error.
TEST_F(FileWatchTest, SceneListsTheFilesItNames) {
    write("wood.bmp", "not really an image");
    const std::string camera = "Camera {\n}\n";
    write("scene.quorin", camera +
                              "BitmapTexture wood {\n    file \"wood.bmp\"\n}\n"
                              "Mesh knot {\n    file \"meshes/knot.obj\"\n}\n");
    Scene s;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    bool ok = loadScene(s, path("scene.quorin").c_str());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(ok);
    std::vector<std::string> expected = {path("scene.quorin"), path("wood.bmp"), path("meshes/knot.obj")};
    EXPECT_EQ(s.files, expected);

    write("broken.quorin", camera + "BitmapTexture wood {\n    file \"wood.bmp\"\n}\nNoSuchThing {\n}\n");
    Scene broken;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    ok = loadScene(broken, path("broken.quorin").c_str());
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(ok);
    expected = {path("broken.quorin"), path("wood.bmp")};
    EXPECT_EQ(broken.files, expected);

    // Swapped into another scene, the list goes with the elements.
    s.swap(broken);
    EXPECT_EQ(s.files, expected);
    EXPECT_EQ(broken.files.size(), 3u);
    EXPECT_NE(broken.camera, nullptr);
}

}  // namespace
