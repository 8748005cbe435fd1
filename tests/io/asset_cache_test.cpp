// The asset cache: an asset is found again only under the same kind, file,
// shaping properties and file stamp, while the other files its read took in
// are unchanged; keeping a new read's assets releases the others.
#include "io/asset_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>

#include "support/temp_dir.h"

namespace {

// Sets the file's modification time to the given second and nanosecond.
void setModified(const std::string& path, long long seconds, long nanoseconds) {
    timespec times[2];
    times[0].tv_sec = seconds;
    times[0].tv_nsec = nanoseconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

struct Built {
    int value;
};

TEST(AssetCache, FindsAnAssetOnlyUnderAnEqualKey) {
    struct Case {
        const char* label;
        // Changes the files (or nothing) between the read that kept the
        // asset and the next one; `shape` may be changed as well.
        std::function<void(const TempDir& dir, std::string& shape)> change;
        bool found;
    } cases[] = {
        {"nothing changed", [](const TempDir&, std::string&) {}, true},
        {"same content written again, new time",
         [](const TempDir& dir, std::string&) { setModified(dir.file("model.obj"), 1500000000, 2); }, false},
        {"only the nanoseconds differ",
         [](const TempDir& dir, std::string&) { setModified(dir.file("model.obj"), 1500000000, 1); }, false},
        {"new content of the same size, modification time set back",
         [](const TempDir& dir, std::string&) {
             dir.write("model.obj", "v 9 9 9\n");
             setModified(dir.file("model.obj"), 1500000000, 0);
         },
         false},
        {"a shaping property changed", [](const TempDir&, std::string& shape) { shape = "fit 3"; }, false},
        {"replaced by rename (new inode, same size and time)",
         [](const TempDir& dir, std::string&) {
             dir.write("model.obj.new", "v 1 2 3\n");
             setModified(dir.file("model.obj.new"), 1500000000, 0);
             ASSERT_EQ(rename(dir.file("model.obj.new").c_str(), dir.file("model.obj").c_str()), 0);
         },
         false},
        {"removed", [](const TempDir& dir, std::string&) { ASSERT_EQ(remove(dir.file("model.obj").c_str()), 0); },
         false},
        {"a file the read took in changed",
         [](const TempDir& dir, std::string&) { dir.write("model.mtl", "newmtl b\n"); }, false},
        {"a file the read took in removed",
         [](const TempDir& dir, std::string&) { ASSERT_EQ(remove(dir.file("model.mtl").c_str()), 0); }, false},
        {"a missing file the read looked for appeared",
         [](const TempDir& dir, std::string&) { dir.write("missing.mtl", "newmtl c\n"); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        TempDir dir;
        dir.write("model.obj", "v 1 2 3\n");
        dir.write("model.mtl", "newmtl a\n");
        setModified(dir.file("model.obj"), 1500000000, 0);
        AssetCache cache;
        std::string shape = "fit 2";
        auto built = std::make_shared<const Built>(Built{7});
        {
            AssetReuse first(cache);
            const AssetKey key = assetKeyOf("mesh", dir.file("model.obj"), shape);
            EXPECT_EQ(first.find<Built>(key), nullptr) << "an empty cache finds nothing";
            first.add(key, built, {dir.file("model.mtl"), dir.file("missing.mtl")});
            cache.keep(first.takeUsed());
        }
        c.change(dir, shape);
        AssetReuse second(cache);
        std::shared_ptr<const Built> found = second.find<Built>(assetKeyOf("mesh", dir.file("model.obj"), shape));
        if (c.found)
            EXPECT_EQ(found, built);
        else
            EXPECT_EQ(found, nullptr);
        // What is found is listed for the cache to keep again.
        EXPECT_EQ(second.takeUsed().size(), c.found ? 1u : 0u);
    }
}

TEST(AssetCache, KindPathAndTypeTellAssetsApart) {
    TempDir dir;
    dir.write("a.bmp", "x");
    ASSERT_EQ(link(dir.file("a.bmp").c_str(), dir.file("b.bmp").c_str()), 0);
    AssetCache cache;
    AssetReuse first(cache);
    auto image = std::make_shared<const Built>(Built{1});
    auto grid = std::make_shared<const Built>(Built{2});
    first.add(assetKeyOf("image", dir.file("a.bmp"), "", false), image);
    first.add(assetKeyOf("heightfield", dir.file("a.bmp"), "scale 1"), grid);
    cache.keep(first.takeUsed());
    EXPECT_EQ(cache.size(), 2u);

    AssetReuse second(cache);
    // Images are known by their file alone: another name of the same file
    // finds them.
    EXPECT_EQ(second.find<Built>(assetKeyOf("image", dir.file("b.bmp"), "", false)), image);
    // A heightfield is known by the name it was read under too.
    EXPECT_EQ(second.find<Built>(assetKeyOf("heightfield", dir.file("a.bmp"), "scale 1")), grid);
    EXPECT_EQ(second.find<Built>(assetKeyOf("heightfield", dir.file("b.bmp"), "scale 1")), nullptr);
    EXPECT_EQ(second.find<Built>(assetKeyOf("mesh", dir.file("a.bmp"), "scale 1")), nullptr);
    // Under the right key but built as something else: not found.
    EXPECT_EQ(second.find<int>(assetKeyOf("heightfield", dir.file("a.bmp"), "scale 1")), nullptr);
    // A file that is not there has no stamp to be known by: never kept.
    AssetReuse third(cache);
    third.add(assetKeyOf("image", dir.file("none.bmp"), "", false), image);
    EXPECT_TRUE(third.takeUsed().empty());
}

TEST(AssetCache, KeepingANewReadReleasesWhatItDoesNotUse) {
    TempDir dir;
    dir.write("a.obj", "a");
    dir.write("b.obj", "b");
    AssetCache cache;
    std::weak_ptr<const Built> a, b;
    {
        AssetReuse first(cache);
        auto builtA = std::make_shared<const Built>(Built{1});
        auto builtB = std::make_shared<const Built>(Built{2});
        a = builtA;
        b = builtB;
        first.add(assetKeyOf("mesh", dir.file("a.obj"), ""), builtA);
        first.add(assetKeyOf("mesh", dir.file("b.obj"), ""), builtB);
        cache.keep(first.takeUsed());
    }
    EXPECT_FALSE(a.expired());
    EXPECT_FALSE(b.expired());
    // The next scene names only a.obj.
    AssetReuse second(cache);
    EXPECT_NE(second.find<Built>(assetKeyOf("mesh", dir.file("a.obj"), "")), nullptr);
    cache.keep(second.takeUsed());
    EXPECT_EQ(cache.size(), 1u);
    EXPECT_FALSE(a.expired());
    EXPECT_TRUE(b.expired()) << "an asset the kept scene does not use is released";
}

}  // namespace
