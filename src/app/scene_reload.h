// Reading a saved scene file on a thread of its own, so that the window
// keeps answering (Escape, closing, camera keys) however long the file and
// what it names take to read and prepare.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

#include "io/asset_cache.h"
#include "scene/scene.h"

class SceneReload {
  public:
    using Clock = std::chrono::steady_clock;

    // What a finished read gives: the scene, or null when it did not parse
    // (the parser has said why); the files the read named, found or not;
    // and when the save it reads was seen.
    struct Result {
        std::unique_ptr<Scene> scene;
        std::vector<std::string> files;
        Clock::time_point savedAt;
    };

    // Each read takes over from `assets` what the last kept read built from
    // unchanged files; the newest read, when it parses, is kept there in
    // turn. The reads hold the cache: it lives as long as they run.
    SceneReload(std::string sceneFile, bool strict, std::shared_ptr<AssetCache> assets);
    // A read still running is left to finish on its own; its result is
    // dropped.
    ~SceneReload();
    SceneReload(const SceneReload&) = delete;
    SceneReload& operator=(const SceneReload&) = delete;

    // Starts reading the scene file for the save seen at `savedAt`. A read
    // still running is superseded: it goes on (a parser cannot be stopped
    // halfway), but only the newest read's result is ever handed out.
    void start(Clock::time_point savedAt);
    // Whether a read is running.
    bool busy() const;
    // Takes the result of the newest read once it has finished; false while
    // it runs or when there is none.
    bool take(Result& result);

  private:
    struct Shared;
    const std::string sceneFile;
    const bool strict;
    const std::shared_ptr<AssetCache> assets;
    std::shared_ptr<Shared> shared;
};
