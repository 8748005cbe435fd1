// Telling mesh formats apart by content, UTF-16 text to UTF-8, and the
// warnings for files no reader understands and files without triangles.
#include "io/mesh_file.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>
#include <vector>

#include <strings.h>
#include <sys/stat.h>

#include "io/gltf_reader.h"
#include "io/obj_reader.h"
#include "io/ply_reader.h"
#include "io/stl_reader.h"
#include "io/utilities.h"

namespace {

const char MSG_CANNOT_READ_MESH[] = "Warning: cannot read mesh file `%s'\n";
const char MSG_NO_FORMAT[] = "Warning: mesh file `%s' is in no format Quorin reads (%s)\n";
const char MSG_NO_TRIANGLES[] = "Warning: mesh file `%s' has no triangles\n";

// The start of the file that decides its format.
const size_t SNIFF_LENGTH = 4096;

enum class Format { Obj, Utf16Obj, Ply, Stl, Gltf, Binary };

using MeshReader = bool(const char* path, MeshData& data);

// The readers of the formats with a mark of their own, as the message about
// files in no format names them after OBJ. A format recognised without a
// reader (null) is reported as not read.
struct Reader {
    Format format;
    const char* name;
    MeshReader* read;
};
const Reader READERS[] = {
    {Format::Ply, "PLY", readPlyFile},
    {Format::Stl, "STL", readStlFile},
    {Format::Gltf, "glTF", readGltfFile},
};

// The reader of `format`; null for one without.
MeshReader* readerOf(Format format) {
    for (const Reader& r : READERS)
        if (r.format == format) return r.read;
    return nullptr;
}

bool startsWith(const unsigned char* data, size_t length, const char* prefix) {
    size_t n = strlen(prefix);
    return length >= n && memcmp(data, prefix, n) == 0;
}

// Whether the rest of the file from its start names "asset" (in quotes, as
// a JSON key). Read in pieces that overlap by the length of the name less
// one, so that one split across two pieces is found.
bool containsAsset(FILE* file) {
    static const char KEY[] = "\"asset\"";
    const size_t keyLength = sizeof(KEY) - 1;
    rewind(file);
    std::vector<char> buffer(1 << 16);
    size_t kept = 0;
    for (;;) {
        size_t got = fread(buffer.data() + kept, 1, buffer.size() - kept, file);
        if (got == 0) return false;
        size_t length = kept + got;
        for (size_t i = 0; i + keyLength <= length; i++)
            if (buffer[i] == '"' && memcmp(buffer.data() + i, KEY, keyLength) == 0) return true;
        kept = std::min(length, keyLength - 1);
        memmove(buffer.data(), buffer.data() + length - kept, kept);
    }
}

// "solid", then a word "facet" or "endsolid" first on the next line that is
// not blank, within the sniffed start.
bool looksLikeAsciiStl(const unsigned char* data, size_t length) {
    if (length < 5 || strncasecmp(reinterpret_cast<const char*>(data), "solid", 5) != 0) return false;
    if (length > 5 && !isBlank(static_cast<char>(data[5]))) return false;
    const unsigned char* end = data + length;
    const unsigned char* p = static_cast<const unsigned char*>(memchr(data, '\n', length));
    if (!p) return false;
    while (p < end && isBlank(static_cast<char>(*p))) p++;
    const unsigned char* word = p;
    while (p < end && !isBlank(static_cast<char>(*p))) p++;
    std::string first(reinterpret_cast<const char*>(word), p - word);
    return !strcasecmp(first.c_str(), "facet") || !strcasecmp(first.c_str(), "endsolid");
}

Format detect(FILE* file, uint64_t size, const unsigned char* start, size_t length) {
    if (startsWith(start, length, "ply\n") || startsWith(start, length, "ply\r\n")) return Format::Ply;
    if (startsWith(start, length, "glTF")) return Format::Gltf;
    if (isBinaryStl(size, start, length)) return Format::Stl;
    if (startsWith(start, length, "\xFF\xFE") || startsWith(start, length, "\xFE\xFF")) return Format::Utf16Obj;
    size_t i = startsWith(start, length, "\xEF\xBB\xBF") ? 3 : 0;
    while (i < length && isBlank(static_cast<char>(start[i]))) i++;
    if (i < length && start[i] == '{' && containsAsset(file)) return Format::Gltf;
    if (looksLikeAsciiStl(start, length)) return Format::Stl;
    // Text has no zero bytes; the formats read that have them are told
    // above.
    if (memchr(start, 0, length)) return Format::Binary;
    return Format::Obj;
}

void appendUtf8(std::string& out, uint32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | c >> 6));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | c >> 12));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | c >> 18));
        out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

// UTF-16 text after its byte-order mark as UTF-8. Halves of surrogate
// pairs that stand alone, and an odd last byte, become U+FFFD.
std::string decodeUtf16(const unsigned char* bytes, size_t length, bool bigEndian) {
    std::string out;
    out.reserve(length / 2 + 16);
    auto unit = [&](size_t i) -> uint32_t {
        return bigEndian ? (uint32_t(bytes[i]) << 8 | bytes[i + 1]) : (uint32_t(bytes[i + 1]) << 8 | bytes[i]);
    };
    size_t i = 0;
    for (; i + 1 < length; i += 2) {
        uint32_t c = unit(i);
        if (c >= 0xD800 && c <= 0xDBFF && i + 3 < length && unit(i + 2) >= 0xDC00 && unit(i + 2) <= 0xDFFF) {
            c = 0x10000 + ((c - 0xD800) << 10) + (unit(i + 2) - 0xDC00);
            i += 2;
        } else if (c >= 0xD800 && c <= 0xDFFF) {
            c = 0xFFFD;
        }
        appendUtf8(out, c);
    }
    if (i < length) appendUtf8(out, 0xFFFD);
    return out;
}

// Reads a UTF-16 OBJ file: the whole file, decoded, then the OBJ reader.
bool readUtf16Obj(FILE* file, uint64_t size, const char* path, MeshData& data, ObjReadSummary& summary) {
    std::string text;
    try {
        std::vector<unsigned char> bytes(static_cast<size_t>(size));
        rewind(file);
        size_t got = size > 0 ? fread(bytes.data(), 1, bytes.size(), file) : 0;
        if (ferror(file)) {
            printf(MSG_CANNOT_READ_MESH, path);
            return false;
        }
        bool bigEndian = got >= 2 && bytes[0] == 0xFE;
        text = got >= 2 ? decodeUtf16(bytes.data() + 2, got - 2, bigEndian) : std::string();
    } catch (const std::exception&) {
        printf(MSG_CANNOT_READ_MESH, path);
        return false;
    }
    return readObjText(text.data(), text.size(), path, data, &summary);
}

// The formats read, for the message about a file in none of them.
std::string formatsRead() {
    std::string names = "OBJ";
    for (const Reader& r : READERS)
        if (r.read) names += std::string(", ") + r.name;
    return names;
}

}  // namespace

bool readMeshFile(const char* path, MeshData& data) {
    data.clear();
    // Only regular files are read, by every reader: a directory has no
    // content, a device or a pipe might never end.
    FileRAII file(openRegularFile(path, "rb"));
    struct stat info;
    if (!file.get() || fstat(fileno(file.get()), &info) != 0) {
        printf(MSG_CANNOT_READ_MESH, path);
        return false;
    }
    const uint64_t size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    unsigned char start[SNIFF_LENGTH];
    size_t length = fread(start, 1, sizeof(start), file.get());
    if (ferror(file.get())) {
        printf(MSG_CANNOT_READ_MESH, path);
        return false;
    }

    bool ok = false;
    bool understood = true;
    ObjReadSummary summary;
    const Format format = detect(file.get(), size, start, length);
    switch (format) {
        case Format::Ply:
        case Format::Stl:
        case Format::Gltf: {
            MeshReader* read = readerOf(format);
            understood = read != nullptr;
            if (understood) ok = read(path, data);
            break;
        }
        case Format::Binary:
            understood = false;
            break;
        case Format::Utf16Obj:
            ok = readUtf16Obj(file.get(), size, path, data, summary);
            understood = summary.records > 0 || summary.otherLines == 0;
            break;
        case Format::Obj:
            ok = readObjFile(path, data, &summary);
            // Lines, but no OBJ record among them: some other format.
            understood = summary.records > 0 || summary.otherLines == 0;
            break;
    }
    if (!understood) {
        printf(MSG_NO_FORMAT, path, formatsRead().c_str());
        data.clear();
        return false;
    }
    if (!ok) return false;
    if (data.triangles.empty()) {
        printf(MSG_NO_TRIANGLES, path);
        data.warnings++;
    }
    return true;
}
