#include "app/scene_reload.h"

#include <cstdio>
#include <thread>
#include <utility>

#include "catalog/element_classes.h"

// What the window and the reading threads share. Each read has a number;
// a read hands in its result only while it is the newest.
struct SceneReload::Shared {
    std::mutex lock;
    unsigned newest = 0;   // the number of the newest read started
    unsigned running = 0;  // reads not yet finished, superseded ones included
    bool ready = false;    // the newest read has finished and its result waits
    Result result;
};

SceneReload::SceneReload(std::string file, bool strictRead, std::shared_ptr<AssetCache> cache)
    : sceneFile(std::move(file)), strict(strictRead), assets(std::move(cache)), shared(std::make_shared<Shared>()) {}

SceneReload::~SceneReload() {
    // The threads hold the shared state themselves: whatever still runs ends
    // on its own and frees what it read.
    std::lock_guard<std::mutex> guard(shared->lock);
    shared->newest++;
}

void SceneReload::start(Clock::time_point savedAt) {
    unsigned number;
    {
        std::lock_guard<std::mutex> guard(shared->lock);
        number = ++shared->newest;
        shared->running++;
        shared->ready = false;
        shared->result = Result();
    }
    std::shared_ptr<Shared> state = shared;
    const std::string file = sceneFile;
    const bool strictRead = strict;
    std::shared_ptr<AssetCache> cache = assets;
    std::thread([state, file, strictRead, cache, number, savedAt] {
        Result read;
        read.savedAt = savedAt;
        read.scene.reset(new Scene);
        const bool parsed = loadScene(*read.scene, file.c_str(), strictRead, DEFAULT_MAX_FRAME_SIZE, cache.get());
        read.files = read.scene->files;
        if (!parsed) read.scene.reset();
        fflush(stdout);
        std::lock_guard<std::mutex> guard(state->lock);
        state->running--;
        if (number != state->newest) return;  // superseded: `read` goes with the thread
        // The newest scene that parsed is the one the window shows next:
        // what it uses is what the next read may take over.
        if (read.scene && cache) {
            cache->keep(read.scene->assets);
            read.scene->assets.clear();
        }
        state->result = std::move(read);
        state->ready = true;
    }).detach();
}

bool SceneReload::busy() const {
    std::lock_guard<std::mutex> guard(shared->lock);
    return shared->running > 0 && !shared->ready;
}

bool SceneReload::take(Result& result) {
    std::lock_guard<std::mutex> guard(shared->lock);
    if (!shared->ready) return false;
    result = std::move(shared->result);
    shared->result = Result();
    shared->ready = false;
    return true;
}
