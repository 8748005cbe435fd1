// The element base's helpers: syntax errors, property holders and the
// default image loading of the parser interface.
#include "scene/scene_element.h"

#include <cstdio>
#include <cstring>

#include "io/image_reader.h"
#include "io/utilities.h"

namespace {

const char MSG_ELEMENT_SAMPLES[] = "%s:%d: Error: %s `%s': %s must be at most %d, got %lld\n";

// Copies as much of src as fits behind the len characters already in dst (a
// buffer of `capacity` bytes). A cut never splits a UTF-8 sequence, so the
// message stays printable.
void appendCut(char* dst, size_t capacity, const char* src) {
    size_t len = strlen(dst);
    size_t room = capacity - 1 - len;
    size_t n = strlen(src);
    if (n > room) {
        n = room;
        while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0) == 0x80) n--;
    }
    memcpy(dst + len, src, n);
    dst[len + n] = 0;
}

}  // namespace

void reportTooManySamples(const DefinitionSite& site, const char* className, const char* name, const char* what,
                          long long count) {
    fprintf(stderr, MSG_ELEMENT_SAMPLES, site.file, site.line, className, name, what, MAX_SAMPLE_COUNT, count);
}

SyntaxError::SyntaxError() { msg[0] = 0; }

SyntaxError::SyntaxError(const char* msg1) {
    msg[0] = 0;
    appendCut(msg, sizeof(msg), msg1);
}

SyntaxError::SyntaxError(const char* msg1, const char* msg2) {
    msg[0] = 0;
    appendCut(msg, sizeof(msg), msg1);
    appendCut(msg, sizeof(msg), msg2);
}

PropertyHolder::PropertyHolder(const char* name_, ValueType type_, void* storage_)
    : type(type_), storage(storage_), s1(nullptr), s2(nullptr), s3(nullptr), elementType(ELEM_GEOMETRY) {
    copyString(name, sizeof(name), name_);
}

PropertyHolder::PropertyHolder(const char* name_, ValueType type_, double* s1_, double* s2_, double* s3_)
    : type(type_), storage(nullptr), s1(s1_), s2(s2_), s3(s3_), elementType(ELEM_GEOMETRY) {
    copyString(name, sizeof(name), name_);
}

std::shared_ptr<const Bitmap> SceneParser::loadImage(const char* path) {
    auto bitmap = std::make_shared<Bitmap>();
    if (!loadImageFile(*bitmap, path)) return nullptr;
    return bitmap;
}

bool SceneParser::loadImageProperty(const char* value, std::shared_ptr<const Bitmap>& bitmap) {
    char path[MAX_PATH_LENGTH + 1];
    if (!copyString(path, sizeof(path), value)) return false;  // too long to name a real file
    if (!resolveFullPath(path)) return false;
    bitmap = loadImage(path);
    return true;
}
