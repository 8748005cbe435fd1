#include "io/image_cache.h"

#include <sys/stat.h>

#include "io/image_reader.h"

std::shared_ptr<const Bitmap> ImageCache::load(const char* path) {
    struct stat st;
    if (stat(path, &st) != 0) {
        // Nothing to identify the file by; the loader reports it.
        auto bitmap = std::make_shared<Bitmap>();
        if (!loadImageFile(*bitmap, path)) return nullptr;
        return bitmap;
    }
    auto key = std::make_pair(static_cast<unsigned long long>(st.st_dev), static_cast<unsigned long long>(st.st_ino));
    auto found = images.find(key);
    if (found != images.end()) return found->second;
    auto bitmap = std::make_shared<Bitmap>();
    std::shared_ptr<const Bitmap> result;
    if (loadImageFile(*bitmap, path)) result = std::move(bitmap);
    images.emplace(key, result);
    return result;
}
