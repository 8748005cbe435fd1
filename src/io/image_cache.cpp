#include "io/image_cache.h"

#include "io/image_reader.h"

std::shared_ptr<const Bitmap> ImageCache::load(const char* path, AssetReuse* reuse) {
    // Images are known by their file's stamp alone: two names of one file
    // share the image across reads too.
    const AssetKey key = assetKeyOf("image", path, "", false);
    if (!key.stamp.exists) {
        // Nothing to identify the file by; the loader reports it.
        auto bitmap = std::make_shared<Bitmap>();
        if (!loadImageFile(*bitmap, path)) return nullptr;
        return bitmap;
    }
    auto id = std::make_pair(key.stamp.device, key.stamp.inode);
    auto found = images.find(id);
    if (found != images.end()) return found->second;
    if (reuse) {
        if (std::shared_ptr<const Bitmap> kept = reuse->find<Bitmap>(key)) {
            images.emplace(id, kept);
            return kept;
        }
    }
    auto bitmap = std::make_shared<Bitmap>();
    std::shared_ptr<const Bitmap> result;
    if (loadImageFile(*bitmap, path)) result = std::move(bitmap);
    images.emplace(id, result);
    if (reuse && result) reuse->add(key, result);
    return result;
}
