#include "app/file_watch.h"

#include <limits.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A directory with watched files: written and closed, or renamed into it.
const uint32_t FILE_EVENTS = IN_CLOSE_WRITE | IN_MOVED_TO;
// The nearest existing directory above a missing one: entries made in it or
// renamed into it.
const uint32_t ENTRY_EVENTS = IN_CREATE | IN_MOVED_TO;
// Every watched directory, and every directory above one with watched
// files: deleted or moved away, so that the path leads elsewhere now.
const uint32_t SELF_EVENTS = IN_DELETE_SELF | IN_MOVE_SELF;
const int SETTLE_MS = 20;
const int SETTLE_LIMIT_MS = 500;
// Directories may appear between the look and the watch on their parent:
// the watches are set up again until nothing missing has appeared, at most
// this often in a row.
const int ESTABLISH_ROUNDS = 8;

using Clock = std::chrono::steady_clock;

// The directory above an absolute path ("/" above itself).
std::string parentOf(const std::string& path) {
    size_t slash = path.rfind('/');
    return slash == 0 || slash == std::string::npos ? "/" : path.substr(0, slash);
}

std::string lastPart(const std::string& path) { return path.substr(path.rfind('/') + 1); }

// The real path of `path` when it is a directory.
bool realDirectory(const std::string& path, std::string& real) {
    char* resolved = realpath(path.c_str(), nullptr);
    if (!resolved) return false;
    real = resolved;
    free(resolved);
    struct stat info;
    return stat(real.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool exists(const std::string& path) {
    struct stat info;
    return stat(path.c_str(), &info) == 0;
}

}  // namespace

bool splitWatchedPath(const std::string& file, std::string& dir, std::string& name) {
    size_t slash = file.rfind('/');
    name = slash == std::string::npos ? file : file.substr(slash + 1);
    if (name.empty()) return false;
    std::string d = slash == std::string::npos ? "" : slash == 0 ? "/" : file.substr(0, slash);
    if (d.empty() || d[0] != '/') {
        char cwd[PATH_MAX];
        if (!getcwd(cwd, sizeof(cwd))) return false;
        d = d.empty() ? std::string(cwd) : std::string(cwd) + "/" + d;
    }
    while (d.size() > 1 && d.back() == '/') d.pop_back();
    dir = d;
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
    paths.clear();
    for (const std::string& file : files) {
        std::string dir, name;
        if (splitWatchedPath(file, dir, name)) paths.push_back({dir, name});
    }
    establish(false);
}

bool FileWatch::establish(bool reportAppeared) {
    bool appeared = false;
    for (int round = 0; round < ESTABLISH_ROUNDS; round++) {
        struct Wanted {
            uint32_t mask = 0;
            std::set<std::string> names, entries;
        };
        std::map<std::string, Wanted> wanted;  // by real path
        std::vector<std::string> missing;      // directories of watched files that are not there
        auto withParents = [&](std::string real) {
            while (real != "/") {
                real = parentOf(real);
                wanted[real].mask |= SELF_EVENTS;
            }
        };
        for (const auto& path : paths) {
            std::string real;
            if (realDirectory(path.first, real)) {
                Wanted& w = wanted[real];
                w.mask |= FILE_EVENTS | SELF_EVENTS;
                w.names.insert(path.second);
                withParents(real);
                continue;
            }
            missing.push_back(path.first);
            // The nearest directory above that exists waits for the next
            // one down to appear.
            for (std::string below = path.first; below != "/"; below = parentOf(below)) {
                if (!realDirectory(parentOf(below), real)) continue;
                Wanted& w = wanted[real];
                w.mask |= ENTRY_EVENTS | SELF_EVENTS;
                w.entries.insert(lastPart(below));
                withParents(real);
                break;
            }
        }

        std::map<int, Watched> fresh;
        for (const auto& entry : wanted) {
            int wd = inotify_add_watch(fd, entry.first.c_str(), entry.second.mask | IN_ONLYDIR);
            if (wd < 0) {
                // Said once, when the files are named, not on every change.
                if (!reportAppeared && !entry.second.names.empty())
                    printf("Cannot watch `%s': %s\n", entry.first.c_str(), strerror(errno));
                continue;
            }
            Watched& w = fresh[wd];
            w.dir = entry.first;
            w.names.insert(entry.second.names.begin(), entry.second.names.end());
            w.entries.insert(entry.second.entries.begin(), entry.second.entries.end());
        }
        // A directory moved away keeps its watch unless it is let go.
        for (const auto& old : watches)
            if (!fresh.count(old.first)) inotify_rm_watch(fd, old.first);
        if (reportAppeared) {
            for (const auto& entry : fresh) {
                const Watched& now = entry.second;
                auto before = watches.find(entry.first);
                const bool same = before != watches.end() && !before->second.names.empty() &&
                                  before->second.dir == now.dir;
                if (same) continue;
                for (const std::string& name : now.names)
                    if (exists(now.dir + "/" + name)) appeared = true;
            }
        }
        watches = std::move(fresh);

        bool settled = true;
        std::string real;
        for (const std::string& dir : missing)
            if (realDirectory(dir, real)) settled = false;
        if (settled) break;
    }
    return appeared;
}

bool FileWatch::readEvents() {
    alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
    bool changed = false, moved = false;
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0) break;  // EAGAIN: nothing more pending
        for (char* p = buffer; p < buffer + n;) {
            const inotify_event* ev = reinterpret_cast<const inotify_event*>(p);
            p += sizeof(inotify_event) + ev->len;
            if (ev->mask & IN_Q_OVERFLOW) {
                // Events were lost: anything may have happened.
                changed = moved = true;
                continue;
            }
            auto watched = watches.find(ev->wd);
            if (watched == watches.end()) continue;
            if (ev->mask & (SELF_EVENTS | IN_IGNORED)) {
                moved = true;
                continue;
            }
            if (ev->len == 0) continue;
            const std::string name(ev->name);
            if ((ev->mask & FILE_EVENTS) && watched->second.names.count(name)) changed = true;
            if ((ev->mask & ENTRY_EVENTS) && watched->second.entries.count(name)) moved = true;
        }
    }
    if (moved && establish(true)) changed = true;
    return changed;
}

bool FileWatch::waitForChange(int timeoutMs, int alsoWakeOn) {
    if (fd < 0) return false;
    pollfd p = {fd, POLLIN, 0};
    pollfd both[2] = {{fd, POLLIN, 0}, {alsoWakeOn, POLLIN, 0}};
    // Events that change no watched file (a directory set up again) do not
    // end the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        both[0].revents = both[1].revents = 0;
        const int ready = poll(both, alsoWakeOn >= 0 ? 2 : 1, std::max(left, 0));
        if (ready > 0 && (both[0].revents & POLLIN) && readEvents()) break;
        if (ready > 0 && both[1].revents != 0) return false;
        if (left <= 0) return false;
    }
    changedAt = Clock::now();
    auto limit = changedAt + std::chrono::milliseconds(SETTLE_LIMIT_MS);
    while (Clock::now() < limit) {
        p.revents = 0;
        if (poll(&p, 1, SETTLE_MS) <= 0) break;
        readEvents();
    }
    return true;
}
