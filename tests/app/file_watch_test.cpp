// Watching the files of a scene: saves in place and by rename count, other
// files in the same directory do not; directories deleted, moved away or made
// later are followed by their paths; and the list of files a scene names.
#include "catalog/element_classes.h"
#include "app/file_watch.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
    EXPECT_EQ(dir, "/tmp");
    EXPECT_EQ(name, "x.quorin");
    // Relative names from the working directory; nothing is resolved, and
    // the directory need not exist.
    ASSERT_TRUE(splitWatchedPath("x.quorin", dir, name));
    EXPECT_EQ(dir, fs::current_path().string());
    ASSERT_TRUE(splitWatchedPath("sub//x.quorin", dir, name));
    EXPECT_EQ(dir, (fs::current_path() / "sub").string());
    ASSERT_TRUE(splitWatchedPath("/no/such/dir/x.quorin", dir, name));
    EXPECT_EQ(dir, "/no/such/dir");
    ASSERT_TRUE(splitWatchedPath("/x.quorin", dir, name));
    EXPECT_EQ(dir, "/");
    EXPECT_FALSE(splitWatchedPath("/tmp/", dir, name));
}

// The watch follows the paths: a directory on the way to a watched file
// that is deleted or moved away is watched again where the path leads now,
// and a file that is already there then counts as a change. The old
// directory, moved elsewhere, is no longer watched.
TEST_F(FileWatchTest, DirectoriesReplacedAreWatchedAgain) {
    // Runs a shell command in the test's directory.
    auto sh = [&](const std::string& command) {
        ASSERT_EQ(system(("cd '" + dir.path + "' && " + command).c_str()), 0) << command;
    };
    struct Case {
        const char* label;
        std::string watched;  // relative to the test's directory
        std::string replace;  // the directory replaced, or moved away
        std::string save;     // writes the watched file anew
        std::string oldSave;  // writes into the directory moved away ("" for none)
    };
    const Case cases[] = {
        {"deleted and made again, then saved", "sub/scene.quorin", "rm -rf sub && mkdir sub",
         "echo two > sub/scene.quorin", ""},
        {"moved away and made again, then saved", "sub/scene.quorin", "mv sub sub2 && mkdir sub",
         "echo two > sub/scene.quorin", "echo old > sub2/scene.quorin"},
        {"a directory further up moved away", "a/b/scene.quorin", "mv a a2 && mkdir -p a/b",
         "echo two > a/b/scene.quorin", "echo old > a2/b/scene.quorin"},
        {"saved by rename into the new directory", "sub/scene.quorin", "mv sub sub2 && mkdir sub",
         "echo two > sub/.tmp && mv sub/.tmp sub/scene.quorin", ""},
        {"made and saved before the watch looks", "sub/scene.quorin", "rm -rf sub && mkdir sub && echo x > sub/other",
         "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        sh("rm -rf sub sub2 a a2 && mkdir -p sub a/b && echo one > " + c.watched);
        FileWatch w;
        ASSERT_TRUE(w.ok());
        w.watchFiles({path(c.watched)});
        EXPECT_TRUE(quiet(w));
        sh(c.replace);
        if (c.save.empty()) {
            // The directory is back with the file in it before any event
            // is read: the file appeared.
            sh("echo two > " + c.watched);
            EXPECT_TRUE(changeSeen(w)) << "the file is there in the new directory";
            continue;
        }
        EXPECT_TRUE(quiet(w)) << "an empty directory is no change";
        if (!c.oldSave.empty()) {
            sh(c.oldSave);
            EXPECT_TRUE(quiet(w)) << "the directory moved away";
        }
        sh(c.save);
        EXPECT_TRUE(changeSeen(w));
        EXPECT_TRUE(quiet(w));
        sh("echo three > " + c.watched);
        EXPECT_TRUE(changeSeen(w)) << "watched on";
    }
}

// A file in a directory that does not exist yet: watched from the nearest
// directory above, through every level that appears.
TEST_F(FileWatchTest, DirectoriesThatAppearLater) {
    FileWatch w;
    ASSERT_TRUE(w.ok());
    w.watchFiles({path("x/y/z/mesh.obj")});
    fs::create_directories(path("x/y"));
    EXPECT_TRUE(quiet(w));
    fs::create_directory(path("x/y/z"));
    EXPECT_TRUE(quiet(w));
    write("x/y/z/other.obj", "v");
    EXPECT_TRUE(quiet(w));
    write("x/y/z/mesh.obj", "v");
    EXPECT_TRUE(changeSeen(w));
    // Deleted whole, then made at once with the file.
    fs::remove_all(path("x"));
    fs::create_directories(path("x/y/z"));
    write("x/y/z/mesh.obj", "w");
    EXPECT_TRUE(changeSeen(w));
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
