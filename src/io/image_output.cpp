#include "io/image_output.h"

#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/png_writer.h"

namespace {

// Links followed before giving up, as the kernel does (ELOOP).
const int MAX_LINKS_FOLLOWED = 40;

// Creates an empty, unique file "<fileName>.XXXXXX" in the same directory
// with the permission bits `mode`; its name goes to `tempName`. False with
// errno set on failure.
bool createTempBeside(const std::string& fileName, mode_t mode, std::string& tempName) {
    std::vector<char> name(fileName.begin(), fileName.end());
    const char suffix[] = ".XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof(suffix));  // with the terminator
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    // mkstemp makes the file private; the picture gets the permissions asked for.
    fchmod(fd, mode);
    close(fd);
    tempName = name.data();
    return true;
}

// The permissions any new file of this user gets.
mode_t newFileMode() {
    mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Where `fileName` leads: the name itself, or what its symbolic links
// point to, followed to the end (the end need not exist yet). False with
// errno set when a link cannot be read or there are too many.
bool followLinks(const std::string& fileName, std::string& target) {
    target = fileName;
    for (int hops = 0; hops <= MAX_LINKS_FOLLOWED; hops++) {
        struct stat st;
        if (lstat(target.c_str(), &st) != 0) {
            // A name that does not exist (yet) is where the file goes; the
            // other reasons show up when the file is created.
            return true;
        }
        if (!S_ISLNK(st.st_mode)) return true;
        std::vector<char> link(PATH_MAX + 1);
        ssize_t n = readlink(target.c_str(), link.data(), PATH_MAX);
        if (n < 0) return false;
        std::string to(link.data(), static_cast<size_t>(n));
        size_t slash = target.find_last_of('/');
        // A relative link counts from the directory that holds it.
        if (to[0] != '/' && slash != std::string::npos) to = target.substr(0, slash + 1) + to;
        target = to;
    }
    errno = ELOOP;
    return false;
}

// The checks of an existing file at `target`: no directory, writable by
// this user (the effective user, as the file system will judge the write).
// Sets `mode` to its permissions, or to a new file's when it does not exist.
bool checkTarget(const std::string& target, mode_t& mode, std::string& error) {
    mode = newFileMode();
    struct stat st;
    if (stat(target.c_str(), &st) != 0) return true;
    if (S_ISDIR(st.st_mode)) {
        error = strerror(EISDIR);
        return false;
    }
    if (faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) {
        error = strerror(errno);
        return false;
    }
    mode = st.st_mode & 07777;
    return true;
}

}  // namespace

ImageFormat imageFormatOf(const std::string& fileName) {
    size_t slash = fileName.find_last_of('/');
    size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
    size_t dot = fileName.find_last_of('.');
    // ".png" alone names no picture: the extension follows a non-empty name.
    if (dot == std::string::npos || dot <= nameStart) return ImageFormat::NONE;
    const char* ext = fileName.c_str() + dot;
    if (strcasecmp(ext, ".png") == 0) return ImageFormat::PNG;
    if (strcasecmp(ext, ".bmp") == 0) return ImageFormat::BMP;
    return ImageFormat::NONE;
}

bool canCreateBeside(const std::string& fileName, std::string& error) {
    std::string temp;
    if (!createTempBeside(fileName, 0600, temp)) {
        error = strerror(errno);
        return false;
    }
    unlink(temp.c_str());
    return true;
}

bool canWriteOutput(const std::string& fileName, std::string& error) {
    std::string target;
    if (!followLinks(fileName, target)) {
        error = strerror(errno);
        return false;
    }
    mode_t mode;
    return checkTarget(target, mode, error) && canCreateBeside(target, error);
}

bool replaceFile(const std::string& fileName, const std::function<bool(const char* tempName)>& write,
                 std::string& error) {
    std::string target, temp;
    if (!followLinks(fileName, target)) {
        error = strerror(errno);
        return false;
    }
    mode_t mode;
    if (!checkTarget(target, mode, error)) return false;
    if (!createTempBeside(target, mode, temp)) {
        error = strerror(errno);
        return false;
    }
    errno = 0;
    if (!write(temp.c_str())) {
        error = errno != 0 ? strerror(errno) : "write failed";
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), target.c_str()) != 0) {
        error = strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}

bool saveImageFile(const PictureRows& picture, const std::string& fileName, ImageFormat format, std::string& error) {
    if (format == ImageFormat::NONE) {
        error = "unknown image format";
        return false;
    }
    return replaceFile(
        fileName,
        [&](const char* temp) {
            return format == ImageFormat::PNG ? savePNG(picture, temp) : saveBMP(picture, temp);
        },
        error);
}

bool saveImageFile(Bitmap& image, const std::string& fileName, ImageFormat format, std::string& error) {
    return saveImageFile(image.rows(), fileName, format, error);
}
