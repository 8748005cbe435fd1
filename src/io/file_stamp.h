// What the file system says about a file's identity and last change: the
// device and inode that name it, its size, its modification time and its
// status change time (to the nanosecond where the file system keeps them).
// Two equal stamps of a path taken at different times mean the file was
// neither replaced nor written in between, as far as the file system can
// tell; the status change time also catches a write whose tool set the
// modification time back (cp -p, rsync -t, touch -d), which no program can
// set back in turn.
#pragma once

#include <string>

struct FileStamp {
    bool exists = false;  // false: nothing could be stat'ed at the path
    unsigned long long device = 0, inode = 0;
    long long size = 0;
    long long modifiedSeconds = 0, modifiedNanoseconds = 0;
    long long changedSeconds = 0, changedNanoseconds = 0;

    bool operator==(const FileStamp& other) const {
        return exists == other.exists && device == other.device && inode == other.inode && size == other.size &&
               modifiedSeconds == other.modifiedSeconds && modifiedNanoseconds == other.modifiedNanoseconds &&
               changedSeconds == other.changedSeconds && changedNanoseconds == other.changedNanoseconds;
    }
    bool operator!=(const FileStamp& other) const { return !(*this == other); }
    bool operator<(const FileStamp& other) const;
};

// The stamp of the file at `path` (following symbolic links); one that does
// not exist when it cannot be stat'ed.
FileStamp stampOfFile(const std::string& path);
