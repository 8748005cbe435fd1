#include "app/file_watch.h"

#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Written and closed, or renamed into the directory.
const uint32_t WATCH_MASK = IN_CLOSE_WRITE | IN_MOVED_TO;
const int SETTLE_MS = 20;
const int SETTLE_LIMIT_MS = 500;

}  // namespace

bool splitWatchedPath(const std::string& file, std::string& dir, std::string& name) {
    size_t slash = file.rfind('/');
    std::string d = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
    name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (name.empty()) return false;
    char* real = realpath(d.c_str(), nullptr);
    if (!real) return false;
    dir = real;
    free(real);
    return true;
}

FileWatch::FileWatch() {
    fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd < 0) printf("Cannot watch the scene files: %s\n", strerror(errno));
}

FileWatch::~FileWatch() {
    if (fd >= 0) close(fd);
}

void FileWatch::watchFiles(const std::vector<std::string>& files) {
    if (fd < 0) return;
    names.clear();
    std::set<std::string> dirs;
    for (const std::string& file : files) {
        std::string dir, name;
        if (!splitWatchedPath(file, dir, name)) continue;
        names.insert({dir, name});
        dirs.insert(dir);
    }
    // Directories no longer needed are let go; new ones are added.
    for (auto it = watchOfDir.begin(); it != watchOfDir.end();) {
        if (dirs.count(it->first)) {
            ++it;
            continue;
        }
        inotify_rm_watch(fd, it->second);
        dirOfWatch.erase(it->second);
        it = watchOfDir.erase(it);
    }
    for (const std::string& dir : dirs) {
        if (watchOfDir.count(dir)) continue;
        int wd = inotify_add_watch(fd, dir.c_str(), WATCH_MASK);
        if (wd < 0) {
            printf("Cannot watch `%s': %s\n", dir.c_str(), strerror(errno));
            continue;
        }
        watchOfDir[dir] = wd;
        dirOfWatch[wd] = dir;
    }
}

bool FileWatch::readEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool changed = false;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;  // EAGAIN: nothing more pending
        for (char* p = buffer; p < buffer + n;) {
            const inotify_event* ev = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            if (ev->len == 0 || !(ev->mask & WATCH_MASK)) continue;
            auto dir = dirOfWatch.find(ev->wd);
            if (dir != dirOfWatch.end() && names.count({dir->second, std::string(ev->name)})) changed = true;
        }
    }
    return changed;
}

bool FileWatch::waitForChange(int timeoutMs) {
    if (fd < 0) return false;
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    if (!readEvents()) return false;
    changedAt = std::chrono::steady_clock::now();
    auto limit = changedAt + std::chrono::milliseconds(SETTLE_LIMIT_MS);
    while (std::chrono::steady_clock::now() < limit) {
        p.revents = 0;
        if (poll(&p, 1, SETTLE_MS) <= 0) break;
        readEvents();
    }
    return true;
}
