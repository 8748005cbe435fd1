// Watching the files of a scene for saves (inotify).
//
// Editors often save by writing a new file and renaming it over the old
// one, which ends any watch on the old file itself. So the directories are
// watched, and the names of their events are matched against the files.
//
// A watch on a directory follows the directory, not its name: when a
// directory on the way to a watched file is deleted or moved away, the watch
// is set up again from the path, on whatever is there now, or, while the
// directory is missing, on the nearest directory above it that exists, to
// see it come back. A watched file that is there when its directory is
// watched anew counts as a change.
#pragma once

#include <chrono>
#include <map>
#include <set>
#include <string>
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
    // directory of this call; a file whose directory does not exist yet is
    // watched for from the nearest directory above it.
    void watchFiles(const std::vector<std::string>& files);
    // Waits up to timeoutMs (0: only looks) for a change. After the first
    // change it goes on reading until 20 ms pass without another one (at
    // most half a second), so that one save writing several files or the
    // same file twice counts once. Data to read on `alsoWakeOn` (when not
    // -1: the window's connection) ends the wait early, without a change.
    bool waitForChange(int timeoutMs, int alsoWakeOn = -1);
    // When waitForChange last saw the first change of a save.
    std::chrono::steady_clock::time_point changeTime() const { return changedAt; }

  private:
    // What one watch (one directory) is for.
    struct Watched {
        std::string dir;                // its real path when it was set up
        std::set<std::string> names;    // watched files in it
        std::set<std::string> entries;  // missing directories below it, by their name in it
    };

    // Reads the pending events; true when one of them names a watched file
    // or a watched file appeared with its directory.
    bool readEvents();
    // Sets the watches up from the paths, keeping those still right and
    // dropping the others. With `reportAppeared`, true when a directory with
    // watched files is watched anew and one of them is there.
    bool establish(bool reportAppeared);

    int fd = -1;
    // The watched files: absolute directory paths as named (not resolved)
    // and the file names in them.
    std::vector<std::pair<std::string, std::string>> paths;
    std::map<int, Watched> watches;  // by watch descriptor
    std::chrono::steady_clock::time_point changedAt;
};

// The directory of `file` as an absolute path (relative names are taken
// from the working directory, nothing is resolved) and the file name; false
// when there is no file name.
bool splitWatchedPath(const std::string& file, std::string& dir, std::string& name);
