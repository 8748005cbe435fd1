// Writing finished pictures: the format by extension, PNG contents, and
// files replaced only when complete.
#include <gtest/gtest.h>

#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "io/bitmap.h"
#include "io/image_output.h"
#include "support/temp_dir.h"

namespace {

// Saves a small bitmap through saveImageFile and checks what is then on disk, not just the
// returned result. The fixture supplies a temporary directory and a 3 x 2 picture; files() lists
// that directory, so tests can show that neither a save nor a failure leaves a stray file. Failed
// calls return false and put a reason in `why`, often compared with the system's error text.
// canCreateBeside and canWriteOutput are asked ahead of a save and have to agree with its outcome.
class ImageOutputTest : public testing::Test {
  protected:
    void SetUp() override {
        image.generateEmptyImage(3, 2);
        image.setPixel(0, 0, Color(1, 0.5f, 0));
        image.setPixel(2, 1, Color(2, -1, 0.999f));  // clamped: 255, 0, 254
    }
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        DIR* d = opendir(dir.path.c_str());
        // When opendir fails, `d` is null, the loop ends at once and the list is empty. The order
        // of readdir is unspecified, so a test expecting several names has to sort them first.
        while (dirent* e = d ? readdir(d) : nullptr) {
            std::string n = e->d_name;
            if (n != "." && n != "..") names.push_back(n);
        }
        if (d) closedir(d);
        return names;
    }
    TempDir dir;
    Bitmap image;
};

// Case does not matter, and only the text after the last dot of the last path component counts:
// "dir.png/a" has no extension. A name that is nothing but an extension, such as ".png", has no
// format either.
TEST(ImageFormatTest, ByExtension) {
    struct Case {
        const char* name;
        ImageFormat format;
    } cases[] = {
        {"a.png", ImageFormat::PNG},   {"a.PNG", ImageFormat::PNG}, {"dir/a.bmp", ImageFormat::BMP},
        {"a.b.Bmp", ImageFormat::BMP}, {"a.jpg", ImageFormat::NONE}, {"png", ImageFormat::NONE},
        {".png", ImageFormat::NONE},   {"dir/.bmp", ImageFormat::NONE}, {"dir.png/a", ImageFormat::NONE},
        {"a.png.txt", ImageFormat::NONE}, {"", ImageFormat::NONE},
    };
    for (const Case& c : cases) EXPECT_EQ(imageFormatOf(c.name), c.format) << c.name;
}

TEST_F(ImageOutputTest, PngHoldsTheConvertedPixels) {
    std::string why, name = dir.file("p.png");
    ASSERT_TRUE(saveImageFile(image, name, ImageFormat::PNG, why)) << why;
    png_image png = {};
    // libpng refuses a png_image whose version is not set, so this comes before the first call.
    png.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_file(&png, name.c_str()));
    EXPECT_EQ(png.width, 3u);
    EXPECT_EQ(png.height, 2u);
    // The format has to be chosen between the two read calls: PNG_IMAGE_SIZE depends on it, here 3
    // x 2 pixels x 3 channels = 18 bytes.
    png.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> px(PNG_IMAGE_SIZE(png));
    ASSERT_TRUE(png_image_finish_read(&png, nullptr, px.data(), 0, nullptr));
    // Rows run top down without padding, so pixel (2, 1) is the last three bytes. Fractions are
    // cut, not rounded: 0.5 x 255 = 127.5 gives 127, and 0.999 x 255 = 254.7 gives 254.
    const unsigned char expected[] = {255, 127, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 255, 0, 254};
    ASSERT_EQ(px.size(), sizeof(expected));
    for (size_t i = 0; i < px.size(); i++) EXPECT_EQ(px[i], expected[i]) << i;
    EXPECT_EQ(files(), std::vector<std::string>{"p.png"}) << "no temporary file left";
}

TEST_F(ImageOutputTest, ReplacesAnExistingFileAndKeepsItOnFailure) {
    std::string name = dir.file("shot.bmp"), why;
    FILE* f = fopen(name.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    // These three bytes are no BMP, so the later loadBMP succeeds only if they were replaced.
    fputs("old", f);
    fclose(f);
    ASSERT_TRUE(saveImageFile(image, name, ImageFormat::BMP, why)) << why;
    Bitmap back;
    ASSERT_TRUE(back.loadBMP(name.c_str()));
    EXPECT_EQ(back.getWidth(), 3);

    // An empty image cannot be written: the picture already there stays.
    Bitmap empty;
    EXPECT_FALSE(saveImageFile(empty, name, ImageFormat::BMP, why));
    EXPECT_FALSE(why.empty());
    ASSERT_TRUE(back.loadBMP(name.c_str()));
    EXPECT_EQ(back.getWidth(), 3);
    EXPECT_EQ(files(), std::vector<std::string>{"shot.bmp"});
}

TEST_F(ImageOutputTest, NewFilesGetTheUsualPermissions) {
    // The umask belongs to the whole process. It is restored before the assertion, which could
    // leave the test early. With 022 the usual 0666 becomes 0644.
    mode_t old = umask(022);
    std::string name = dir.file("perm.png"), why;
    bool ok = saveImageFile(image, name, ImageFormat::PNG, why);
    umask(old);
    ASSERT_TRUE(ok) << why;
    struct stat st;
    ASSERT_EQ(stat(name.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_F(ImageOutputTest, MissingDirectoryIsReported) {
    std::string why;
    EXPECT_FALSE(canCreateBeside(dir.file("missing/x.png"), why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_FALSE(saveImageFile(image, dir.file("missing/x.png"), ImageFormat::PNG, why));
    EXPECT_EQ(why, "No such file or directory");
    EXPECT_TRUE(canCreateBeside(dir.file("x.png"), why));
    EXPECT_TRUE(files().empty()) << "the check leaves nothing behind";
}

TEST_F(ImageOutputTest, DirectoryWithoutWritePermissionIsReported) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    // Mode 0500 still allows listing and entering the directory but not creating files in it.
    ASSERT_EQ(chmod(dir.path.c_str(), 0500), 0);
    std::string why;
    bool ok = saveImageFile(image, dir.file("x.png"), ImageFormat::PNG, why);
    // Write permission comes back before any check, so that the directory's contents can be
    // removed afterwards.
    chmod(dir.path.c_str(), 0700);
    EXPECT_FALSE(ok);
    EXPECT_EQ(why, "Permission denied");
    EXPECT_TRUE(files().empty());
}

}  // namespace

namespace {

// A picture goes where a symbolic link leads, into a file that keeps its
// permissions; a directory at the end of the link is refused by the check
// before rendering and by the write.
TEST_F(ImageOutputTest, LinksAreFollowedAndPermissionsKept) {
    std::string why;
    const std::string target = dir.write("target.png", "old");
    // 0604 differs from the 0644 a new file would usually get, so finding it again shows that the
    // mode was kept.
    ASSERT_EQ(chmod(target.c_str(), 0604), 0);
    ASSERT_EQ(symlink("target.png", dir.file("link.png").c_str()), 0);
    EXPECT_TRUE(canWriteOutput(dir.file("link.png"), why)) << why;
    ASSERT_TRUE(saveImageFile(image, dir.file("link.png"), ImageFormat::PNG, why)) << why;
    struct stat st;
    // lstat examines the link itself, while the stat below follows it to the target.
    ASSERT_EQ(lstat(dir.file("link.png").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    // The old content had 3 bytes and a PNG signature alone has 8.
    EXPECT_GT(st.st_size, 8) << "the picture is in the target";

    ASSERT_EQ(mkdir(dir.file("sub").c_str(), 0755), 0);
    ASSERT_EQ(symlink("sub", dir.file("dir.png").c_str()), 0);
    for (const char* name : {"sub", "dir.png"}) {
        EXPECT_FALSE(canWriteOutput(dir.file(name), why)) << name;
        EXPECT_EQ(why, "Is a directory") << name;
        EXPECT_FALSE(saveImageFile(image, dir.file(name), ImageFormat::PNG, why)) << name;
        EXPECT_EQ(why, "Is a directory") << name;
    }
    // A link to itself never resolves.
    ASSERT_EQ(symlink("loop.png", dir.file("loop.png").c_str()), 0);
    EXPECT_FALSE(canWriteOutput(dir.file("loop.png"), why));
    EXPECT_EQ(why, "Too many levels of symbolic links");
    std::vector<std::string> names = files();
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"dir.png", "link.png", "loop.png", "sub", "target.png"}));
}

TEST_F(ImageOutputTest, AFileTheUserMayNotWriteIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    const std::string name = dir.write("readonly.png", "keep");
    // The directory stays writable, so a rename over the file would succeed; the refusal has to
    // come from the file's own mode.
    ASSERT_EQ(chmod(name.c_str(), 0444), 0);
    std::string why;
    EXPECT_FALSE(canWriteOutput(name, why));
    EXPECT_EQ(why, "Permission denied");
    EXPECT_FALSE(saveImageFile(image, name, ImageFormat::PNG, why));
    std::ifstream in(name);
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "keep");
}

}  // namespace
