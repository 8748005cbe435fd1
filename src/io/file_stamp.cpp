/*
 * Fills a stamp from a single stat call and orders stamps field by field, so they can serve as
 * sorted keys.
 */
#include "io/file_stamp.h"

#include <sys/stat.h>

#include <tuple>

bool FileStamp::operator<(const FileStamp& other) const {
    // These are the same eight fields operator== tests, so neither stamp is less exactly when both
    // are equal; false < true puts missing files first.
    return std::tie(exists, device, inode, size, modifiedSeconds, modifiedNanoseconds, changedSeconds,
                    changedNanoseconds) < std::tie(other.exists, other.device, other.inode, other.size,
                                                   other.modifiedSeconds, other.modifiedNanoseconds,
                                                   other.changedSeconds, other.changedNanoseconds);
}

FileStamp stampOfFile(const std::string& path) {
    FileStamp stamp;
    struct stat st;
    // Any failure, not just a missing file, leaves every field at its default, so two failed
    // stamps compare equal.
    if (stat(path.c_str(), &st) != 0) return stamp;
    stamp.exists = true;
    stamp.device = static_cast<unsigned long long>(st.st_dev);
    stamp.inode = static_cast<unsigned long long>(st.st_ino);
    stamp.size = static_cast<long long>(st.st_size);
    stamp.modifiedSeconds = static_cast<long long>(st.st_mtim.tv_sec);
    stamp.modifiedNanoseconds = static_cast<long long>(st.st_mtim.tv_nsec);
    stamp.changedSeconds = static_cast<long long>(st.st_ctim.tv_sec);
    stamp.changedNanoseconds = static_cast<long long>(st.st_ctim.tv_nsec);
    return stamp;
}
