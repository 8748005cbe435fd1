/*
 * Finds built assets by key and gathers, for one read of a scene, the list that the cache will
 * hold next. A found asset enters `used` through findData, a newly built one through addData. The
 * mutex guards only `kept`; `used` has no lock, so threads must not share an AssetReuse.
 */
#include "io/asset_cache.h"

#include <tuple>

bool AssetKey::operator<(const AssetKey& other) const {
    return std::tie(kind, path, shape, stamp) < std::tie(other.kind, other.path, other.shape, other.stamp);
}

AssetKey assetKeyOf(const std::string& kind, const std::string& path, const std::string& shape, bool pathMatters) {
    AssetKey key;
    key.kind = kind;
    // Left empty, two names whose files have equal stamps share one entry.
    if (pathMatters) key.path = path;
    key.shape = shape;
    key.stamp = stampOfFile(path);
    return key;
}

std::shared_ptr<const void> AssetCache::find(const AssetKey& key, std::type_index type, KeptAsset* found) const {
    // A file that cannot be stat'ed has nothing to be recognised by.
    if (!key.stamp.exists) return nullptr;
    KeptAsset asset;
    {
        std::lock_guard<std::mutex> guard(lock);
        auto it = kept.find(key);
        // The data is held as void, so this check is what makes the cast in AssetReuse::find
        // valid.
        if (it == kept.end() || it->second.type != type) return nullptr;
        // The copy shares ownership, so a keep() on another thread cannot free the data once the
        // lock is released.
        asset = it->second;
    }
    // Outside the lock: the other files are stat'ed again.
    for (const auto& file : asset.alsoRead)
        if (stampOfFile(file.first) != file.second) return nullptr;
    if (found) *found = asset;
    return asset.data;
}

void AssetCache::keep(const AssetList& assets) {
    AssetList replaced;
    {
        std::lock_guard<std::mutex> guard(lock);
        replaced.swap(kept);
        kept = assets;
    }
    // What only the replaced list held is freed here, outside the lock.
}

size_t AssetCache::size() const {
    std::lock_guard<std::mutex> guard(lock);
    return kept.size();
}

std::shared_ptr<const void> AssetReuse::findData(const AssetKey& key, std::type_index type) {
    KeptAsset asset;
    std::shared_ptr<const void> data = cache.find(key, type, &asset);
    // An entry already listed under this key stays; addData overwrites it instead.
    if (data) used.emplace(key, std::move(asset));
    return data;
}

void AssetReuse::addData(const AssetKey& key, std::type_index type, std::shared_ptr<const void> data,
                         const std::vector<std::string>& alsoRead) {
    // Without a stamp, find() would refuse the key anyway, so the asset is not listed.
    if (!key.stamp.exists || !data) return;
    KeptAsset asset;
    asset.key = key;
    asset.type = type;
    asset.data = std::move(data);
    for (const std::string& file : alsoRead) asset.alsoRead.emplace_back(file, stampOfFile(file));
    used[key] = std::move(asset);
}
