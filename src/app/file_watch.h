// Watching the files of a scene for saves (inotify).
//
// Editors often save by writing a new file and renaming it over the old
// one, which ends any watch on the old file itself. So the directories are
// watched, and the names of their events are matched against the files.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

class FileWatch {
  public:
    FileWatch();
    ~FileWatch();
    FileWatch(const FileWatch&) = delete;
    FileWatch& operator=(const FileWatch&) = delete;

    // False when inotify could not be set up (the reason was printed).
    bool ok() const { return fd >= 0; }
    // From now on, a file written and closed or renamed into place under one
    // of these names is a change. Names are taken relative to the working
    // directory; a file whose directory does not exist is not watched.
    void watchFiles(const std::vector<std::string>& files);
    // Waits up to timeoutMs (0: only looks) for a change. After the first
    // change it goes on reading until 20 ms pass without another one (at
    // most half a second), so that one save writing several files or the
    // same file twice counts once.
    bool waitForChange(int timeoutMs);
    // When waitForChange last saw the first change of a save.
    std::chrono::steady_clock::time_point changeTime() const { return changedAt; }

  private:
    // Reads the pending events; true when one of them names a watched file.
    bool readEvents();

    int fd = -1;
    std::map<std::string, int> watchOfDir;  // directory (real path) -> watch
    std::map<int, std::string> dirOfWatch;
    std::set<std::pair<std::string, std::string>> names;  // (directory, file name)
    std::chrono::steady_clock::time_point changedAt;
};

// The directory (resolved to its real path) and the file name of `file`;
// false when the directory does not exist.
bool splitWatchedPath(const std::string& file, std::string& dir, std::string& name);
