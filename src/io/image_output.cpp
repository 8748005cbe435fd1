#include "io/image_output.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io/png_writer.h"

namespace {

// Creates an empty, unique file "<fileName>.XXXXXX" in the same directory;
// its name goes to `tempName`. False with errno set on failure.
bool createTempBeside(const std::string& fileName, std::string& tempName) {
    std::vector<char> name(fileName.begin(), fileName.end());
    const char suffix[] = ".XXXXXX";
    name.insert(name.end(), suffix, suffix + sizeof(suffix));  // with the terminator
    int fd = mkstemp(name.data());
    if (fd < 0) return false;
    // mkstemp makes the file private; the picture gets the permissions any
    // new file of this user would get.
    mode_t mask = umask(0);
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    close(fd);
    tempName = name.data();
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
    if (!createTempBeside(fileName, temp)) {
        error = strerror(errno);
        return false;
    }
    unlink(temp.c_str());
    return true;
}

bool saveImageFile(Bitmap& image, const std::string& fileName, ImageFormat format, std::string& error) {
    if (format == ImageFormat::NONE) {
        error = "unknown image format";
        return false;
    }
    std::string temp;
    if (!createTempBeside(fileName, temp)) {
        error = strerror(errno);
        return false;
    }
    errno = 0;
    bool written = format == ImageFormat::PNG ? savePNG(image, temp.c_str())
                                              : image.saveBMP(temp.c_str());
    if (!written) {
        error = errno != 0 ? strerror(errno) : "write failed";
        unlink(temp.c_str());
        return false;
    }
    if (rename(temp.c_str(), fileName.c_str()) != 0) {
        error = strerror(errno);
        unlink(temp.c_str());
        return false;
    }
    return true;
}
