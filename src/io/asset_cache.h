// What the files of a scene gave once read and built (images, meshes with
// their kd-trees, heightfields with their pyramids), kept from one read of
// the scene for the next: the window reads the scene again on every save,
// and a save seldom changes the large files it names.
//
// An asset is found again only under an equal key: the same kind, the same
// resolved file name, the same properties that shaped what was built, and
// the same stamp of the file (io/file_stamp.h), taken before it was read;
// the other files its read took in (a mesh's material libraries) must
// still have the stamps they had after that read. Assets are immutable
// once built and shared through shared_ptr<const ...>: the scene on screen
// and the one being read on another thread may hold the same one.
//
// The cache holds the assets of the last scene that was read whole and
// kept; `keep` replaces them with those of the next such scene, so what a
// scene no longer names is released with the last scene that used it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include "io/file_stamp.h"

struct AssetKey {
    std::string kind;   // what was built: "image", "mesh", "heightfield"
    std::string path;   // the file as the scene resolved it; empty where its stamp alone tells it
    std::string shape;  // the properties that shaped what was built, written out
    FileStamp stamp;    // of the file, taken before it was read

    bool operator<(const AssetKey& other) const;
};

// The key of the file `path` as it is now: its stamp taken at this moment.
AssetKey assetKeyOf(const std::string& kind, const std::string& path, const std::string& shape,
                    bool pathMatters = true);

struct KeptAsset {
    AssetKey key;
    // The other files the read took in, with their stamps after it.
    std::vector<std::pair<std::string, FileStamp>> alsoRead;
    std::type_index type = typeid(void);
    std::shared_ptr<const void> data;
};

// The assets of one read, by key.
using AssetList = std::map<AssetKey, KeptAsset>;

// The assets kept from the last scene kept. Safe to use from several
// threads at once.
class AssetCache {
  public:
    // The asset of `key` built as a `type`, when kept and every other file
    // its read took in is unchanged; null otherwise.
    std::shared_ptr<const void> find(const AssetKey& key, std::type_index type, KeptAsset* found = nullptr) const;
    // From now on the cache holds exactly `assets`.
    void keep(const AssetList& assets);
    size_t size() const;

  private:
    mutable std::mutex lock;
    AssetList kept;
};

// One read of a scene through a cache: finds what the cache kept and lists
// every asset the read uses, found or built, for the cache to keep when the
// scene is.
class AssetReuse {
  public:
    explicit AssetReuse(const AssetCache& cache) : cache(cache) {}

    template <class T>
    std::shared_ptr<const T> find(const AssetKey& key) {
        return std::static_pointer_cast<const T>(findData(key, typeid(T)));
    }
    // Lists a freshly built asset; `alsoRead` names the other files its read
    // took in, stamped now.
    template <class T>
    void add(const AssetKey& key, std::shared_ptr<const T> data, const std::vector<std::string>& alsoRead = {}) {
        addData(key, typeid(T), std::move(data), alsoRead);
    }
    // Everything the read used so far; taken, the list is empty.
    AssetList takeUsed() { return std::move(used); }

  private:
    std::shared_ptr<const void> findData(const AssetKey& key, std::type_index type);
    void addData(const AssetKey& key, std::type_index type, std::shared_ptr<const void> data,
                 const std::vector<std::string>& alsoRead);

    const AssetCache& cache;
    AssetList used;
};
