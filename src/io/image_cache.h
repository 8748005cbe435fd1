// Images shared by everything that names the same file: each file is read
// once, however many textures, environments or maps name it.
#pragma once

#include <map>
#include <memory>
#include <utility>

#include "io/asset_cache.h"
#include "io/bitmap.h"

class ImageCache {
  public:
    // The image of `path`, loaded on the first request for the file. Files
    // are told apart by device and inode, so two names of one file share
    // the image. Null when the file fails to load; the loader's message is
    // printed on the first request only, and the file is not read again.
    // With `reuse`, an image that the last read of the scene kept is taken
    // from it while the file is unchanged, and every image loaded is listed
    // there; a file that failed to load is tried again on the next read.
    std::shared_ptr<const Bitmap> load(const char* path, AssetReuse* reuse = nullptr);

  private:
    std::map<std::pair<unsigned long long, unsigned long long>, std::shared_ptr<const Bitmap>> images;
};
