// The PLY reader: the header (format, elements, properties), the body in
// ASCII or binary of either byte order, the checks of counts against the
// file's length, and the faces as fans, split anew where they are concave.
#include "io/ply_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "io/polygon_triangulation.h"
#include "io/utilities.h"

namespace {

const char MSG_CANNOT_READ_MESH[] = "Warning: cannot read mesh file `%s'\n";
const char MSG_BROKEN[] = "Warning: mesh file `%s' is a broken PLY file: %s\n";
const char MSG_SKIPPED_FACES[] =
    "Warning: mesh file `%s': skipped %llu face(s) with corners on missing or non-finite vertices\n";

// At most this many vertices and triangles, as the OBJ reader reads.
const uint64_t MAX_ELEMENTS = uint64_t(1) << 28;
// Header lines longer than this, and headers longer than MAX_HEADER, are
// refused.
const size_t MAX_HEADER_LINE = 4096;
const uint64_t MAX_HEADER = uint64_t(1) << 20;
// Values in ASCII bodies longer than this are no numbers.
const size_t MAX_TOKEN = 63;

enum class Type { Int8, UInt8, Int16, UInt16, Int32, UInt32, Float32, Float64 };

int typeSize(Type t) {
    switch (t) {
        case Type::Int8:
        case Type::UInt8:
            return 1;
        case Type::Int16:
        case Type::UInt16:
            return 2;
        case Type::Int32:
        case Type::UInt32:
        case Type::Float32:
            return 4;
        case Type::Float64:
            return 8;
    }
    return 1;
}

bool parseType(const std::string& name, Type& type) {
    static const struct {
        const char* name;
        Type type;
    } TYPES[] = {
        {"char", Type::Int8},     {"int8", Type::Int8},       {"uchar", Type::UInt8},    {"uint8", Type::UInt8},
        {"short", Type::Int16},   {"int16", Type::Int16},     {"ushort", Type::UInt16},  {"uint16", Type::UInt16},
        {"int", Type::Int32},     {"int32", Type::Int32},     {"uint", Type::UInt32},    {"uint32", Type::UInt32},
        {"float", Type::Float32}, {"float32", Type::Float32}, {"double", Type::Float64}, {"float64", Type::Float64},
    };
    for (const auto& t : TYPES)
        if (name == t.name) {
            type = t.type;
            return true;
        }
    return false;
}

struct Property {
    std::string name;
    bool isList = false;
    Type countType = Type::UInt8;  // lists only
    Type type = Type::Float32;     // the value, or the items of a list
};

struct Element {
    std::string name;
    uint64_t count = 0;
    std::vector<Property> properties;
};

enum class Format { Ascii, BinaryLittleEndian, BinaryBigEndian };

// The file, read forward through a buffer, with the position known so that
// what is left can be told at any time.
class Input {
  public:
    Input(FILE* f, uint64_t size) : file(f), fileSize(size) {}

    int get() {
        if (bufferPos == bufferLength && !fill()) return -1;
        position++;
        return buffer[bufferPos++];
    }
    int peek() {
        if (bufferPos == bufferLength && !fill()) return -1;
        return buffer[bufferPos];
    }
    bool read(unsigned char* dst, size_t n) {
        while (n > 0) {
            if (bufferPos == bufferLength && !fill()) return false;
            size_t take = std::min(n, bufferLength - bufferPos);
            memcpy(dst, buffer + bufferPos, take);
            bufferPos += take;
            position += take;
            dst += take;
            n -= take;
        }
        return true;
    }
    uint64_t offset() const { return position; }
    uint64_t remaining() const { return position < fileSize ? fileSize - position : 0; }
    bool failed() const { return ferror(file) != 0; }

  private:
    bool fill() {
        bufferPos = 0;
        bufferLength = fread(buffer, 1, sizeof(buffer), file);
        return bufferLength > 0;
    }

    FILE* file;
    uint64_t fileSize;
    uint64_t position = 0;
    unsigned char buffer[1 << 16];
    size_t bufferPos = 0, bufferLength = 0;
};

// Why a file is refused; the first reason found is kept.
class Failure {
  public:
    void set(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        if (failed) return;
        failed = true;
        va_list args;
        va_start(args, format);
        vsnprintf(text, sizeof(text), format, args);
        va_end(args);
    }
    explicit operator bool() const { return failed; }
    const char* what() const { return text; }

  private:
    bool failed = false;
    char text[512] = "";
};

// Reads a header line without its line end; false at the end of the file
// or for a line that is too long.
bool readLine(Input& in, std::string& line, bool& tooLong) {
    line.clear();
    tooLong = false;
    int c = in.get();
    if (c < 0) return false;
    while (c >= 0 && c != '\n') {
        if (line.size() >= MAX_HEADER_LINE) {
            tooLong = true;
            return false;
        }
        line.push_back(static_cast<char>(c));
        c = in.get();
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return true;
}

std::vector<std::string> splitWords(const std::string& line) {
    std::vector<std::string> words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && isBlank(line[i])) i++;
        size_t start = i;
        while (i < line.size() && !isBlank(line[i])) i++;
        if (i > start) words.push_back(line.substr(start, i - start));
    }
    return words;
}

// A name or value as messages show it: short and printable.
std::string shown(const std::string& word) { return printableExcerpt(word, 40); }

struct Header {
    Format format = Format::Ascii;
    std::vector<Element> elements;
};

bool readHeader(Input& in, Header& header, Failure& failure) {
    std::string line;
    bool tooLong = false;
    if (!readLine(in, line, tooLong) || line != "ply") {
        failure.set("the first line is not `ply'");
        return false;
    }
    bool haveFormat = false;
    for (int number = 2;; number++) {
        if (in.offset() > MAX_HEADER) {
            failure.set("the header is longer than %llu bytes", static_cast<unsigned long long>(MAX_HEADER));
            return false;
        }
        if (!readLine(in, line, tooLong)) {
            if (tooLong)
                failure.set("header line %d is longer than %zu characters", number, MAX_HEADER_LINE);
            else
                failure.set("the file ends within the header (no `end_header')");
            return false;
        }
        std::vector<std::string> words = splitWords(line);
        if (words.empty()) continue;
        const std::string& keyword = words[0];
        if (keyword == "end_header") break;
        if (keyword == "format") {
            if (words.size() < 2) {
                failure.set("header line %d: the format is missing", number);
                return false;
            }
            if (words[1] == "ascii")
                header.format = Format::Ascii;
            else if (words[1] == "binary_little_endian")
                header.format = Format::BinaryLittleEndian;
            else if (words[1] == "binary_big_endian")
                header.format = Format::BinaryBigEndian;
            else {
                failure.set("header line %d: unknown format `%s'", number, shown(words[1]).c_str());
                return false;
            }
            haveFormat = true;
        } else if (keyword == "element") {
            Element e;
            uint64_t count = 0;
            const char* text = words.size() == 3 ? words[2].c_str() : "";
            const char* end = text + strlen(text);
            auto parsed = std::from_chars(text, end, count);
            if (words.size() != 3 || parsed.ec != std::errc() || parsed.ptr != end) {
                failure.set("header line %d: an element needs a name and a count", number);
                return false;
            }
            e.name = words[1];
            e.count = count;
            header.elements.push_back(e);
        } else if (keyword == "property") {
            if (header.elements.empty()) {
                failure.set("header line %d: a property before any element", number);
                return false;
            }
            Property p;
            bool ok;
            if (words.size() >= 2 && words[1] == "list") {
                p.isList = true;
                ok = words.size() == 5;
                if (ok && !parseType(words[2], p.countType)) {
                    failure.set("header line %d: unknown type `%s'", number, shown(words[2]).c_str());
                    return false;
                }
                if (ok && !parseType(words[3], p.type)) {
                    failure.set("header line %d: unknown type `%s'", number, shown(words[3]).c_str());
                    return false;
                }
                if (ok) p.name = words[4];
            } else {
                ok = words.size() == 3;
                if (ok && !parseType(words[1], p.type)) {
                    failure.set("header line %d: unknown type `%s'", number, shown(words[1]).c_str());
                    return false;
                }
                if (ok) p.name = words[2];
            }
            if (!ok) {
                failure.set("header line %d: a property needs a type and a name", number);
                return false;
            }
            header.elements.back().properties.push_back(p);
        }
        // Anything else (comment, obj_info, or free text some writers put
        // into the header) declares no data and is passed over.
    }
    if (!haveFormat) {
        failure.set("the header has no `format' line");
        return false;
    }
    return true;
}

// The fewest bytes one entry of an element takes in the body: a binary
// entry its fixed-size values and list counts, an ASCII entry a character
// and a separator per value.
uint64_t minimumEntrySize(const Element& e, Format format) {
    uint64_t size = 0;
    for (const Property& p : e.properties)
        size += format == Format::Ascii ? 2 : typeSize(p.isList ? p.countType : p.type);
    return size;
}

double decodeBinary(const unsigned char* b, Type type, bool bigEndian) {
    unsigned char v[8];
    int n = typeSize(type);
    for (int i = 0; i < n; i++) v[i] = bigEndian ? b[n - 1 - i] : b[i];
    switch (type) {
        case Type::Int8:
            return static_cast<int8_t>(v[0]);
        case Type::UInt8:
            return v[0];
        case Type::Int16: {
            int16_t x;
            memcpy(&x, v, 2);
            return x;
        }
        case Type::UInt16: {
            uint16_t x;
            memcpy(&x, v, 2);
            return x;
        }
        case Type::Int32: {
            int32_t x;
            memcpy(&x, v, 4);
            return x;
        }
        case Type::UInt32: {
            uint32_t x;
            memcpy(&x, v, 4);
            return x;
        }
        case Type::Float32: {
            float x;
            memcpy(&x, v, 4);
            return x;
        }
        case Type::Float64: {
            double x;
            memcpy(&x, v, 8);
            return x;
        }
    }
    return 0;
}

// Reads the values of the body one at a time, in either encoding.
class ValueReader {
  public:
    ValueReader(Input& input, Format f) : in(input), format(f) {}

    // Reads one value of the given type. False at the end of the file; for
    // ASCII also when the text there is no number (`isNumber` false, the
    // text in `token`).
    bool read(Type type, double& value) {
        isNumber = true;
        if (format != Format::Ascii) {
            unsigned char bytes[8];
            if (!in.read(bytes, typeSize(type))) return false;
            value = decodeBinary(bytes, type, format == Format::BinaryBigEndian);
            return true;
        }
        if (!readToken()) return false;
        isNumber = parseNumber(value);
        return isNumber;
    }

    // Reads past one value.
    bool skip(Type type) {
        if (format != Format::Ascii) {
            unsigned char bytes[8];
            return in.read(bytes, typeSize(type));
        }
        return readToken();
    }

    bool isNumber = true;
    std::string token;

  private:
    bool readToken() {
        int c = in.peek();
        while (c >= 0 && isBlank(static_cast<char>(c))) {
            in.get();
            c = in.peek();
        }
        if (c < 0) return false;
        token.clear();
        while (c >= 0 && !isBlank(static_cast<char>(c))) {
            if (token.size() <= MAX_TOKEN) token.push_back(static_cast<char>(c));
            in.get();
            c = in.peek();
        }
        return true;
    }

    // The whole token must form the number; the forms strtod reads are
    // taken too (a leading '+', hexadecimal, "nan" and "inf", which the
    // callers check).
    bool parseNumber(double& value) {
        if (token.size() > MAX_TOKEN) return false;
        const char* text = token.c_str();
        const char* end = text + token.size();
        auto parsed = std::from_chars(text, end, value);
        if (parsed.ec == std::errc() && parsed.ptr == end) return true;
        char* stop = nullptr;
        value = strtod(text, &stop);
        return stop == end && stop != text;
    }

    Input& in;
    Format format;
};

// Indices of the properties the mesh uses within the vertex element; -1
// where absent.
struct VertexLayout {
    int position[3] = {-1, -1, -1};
    int normal[3] = {-1, -1, -1};
    int uv[2] = {-1, -1};
    bool hasNormals() const { return normal[0] >= 0 && normal[1] >= 0 && normal[2] >= 0; }
    bool hasUVs() const { return uv[0] >= 0 && uv[1] >= 0; }
};

int findScalar(const Element& e, const char* name) {
    for (size_t i = 0; i < e.properties.size(); i++)
        if (!e.properties[i].isList && e.properties[i].name == name) return static_cast<int>(i);
    return -1;
}

VertexLayout vertexLayout(const Element& e) {
    VertexLayout layout;
    const char* axes[3] = {"x", "y", "z"};
    const char* normals[3] = {"nx", "ny", "nz"};
    for (int k = 0; k < 3; k++) {
        layout.position[k] = findScalar(e, axes[k]);
        layout.normal[k] = findScalar(e, normals[k]);
    }
    const char* pairs[][2] = {{"u", "v"}, {"s", "t"}, {"texture_u", "texture_v"}, {"texture_s", "texture_t"}};
    for (const auto& pair : pairs) {
        int u = findScalar(e, pair[0]), v = findScalar(e, pair[1]);
        if (u >= 0 && v >= 0) {
            layout.uv[0] = u;
            layout.uv[1] = v;
            break;
        }
    }
    return layout;
}

int findFaceList(const Element& e) {
    for (size_t i = 0; i < e.properties.size(); i++)
        if (e.properties[i].isList &&
            (e.properties[i].name == "vertex_indices" || e.properties[i].name == "vertex_index"))
            return static_cast<int>(i);
    return -1;
}

// The face property of per-corner texture coordinates (u and v of each
// corner in turn), as some exporters write them; -1 for none.
int findTexcoordList(const Element& e) {
    for (size_t i = 0; i < e.properties.size(); i++)
        if (e.properties[i].isList && e.properties[i].name == "texcoord") return static_cast<int>(i);
    return -1;
}

// A list count or an index: a whole number from 0 up to `limit`.
bool wholeNumber(double value, double limit) { return value >= 0 && value <= limit && value == std::floor(value); }

struct Reading {
    Reading(MeshData& d, Failure& f) : data(d), failure(f) {}
    MeshData& data;
    Failure& failure;
    std::vector<char> badVertex;  // per vertex: the position is not finite
    uint64_t vertexCount = 0;
    bool hasNormals = false, hasUVs = false;
    // Whether the vertices were read: texture coordinates of faces follow
    // those of the vertices, which their indices address.
    bool verticesRead = false;
    std::vector<PolygonFan> faces;  // every face, in the order read
    uint64_t skippedFaces = 0;
};

// Reads past the list items of one entry (count already read), checking
// first that the file can hold them.
bool skipItems(ValueReader& values, Input& in, Format format, const Property& p, double count) {
    uint64_t n = static_cast<uint64_t>(count);
    uint64_t each = format == Format::Ascii ? 2 : typeSize(p.type);
    if (n > in.remaining() / each + 1) return false;
    for (uint64_t i = 0; i < n; i++)
        if (!values.skip(p.type)) return false;
    return true;
}

bool readElement(Input& in, Format format, const Element& e, bool isVertex, bool isFace, Reading& r) {
    ValueReader values(in, format);
    const VertexLayout layout = isVertex ? vertexLayout(e) : VertexLayout();
    const int faceList = isFace ? findFaceList(e) : -1;
    const int texcoordList = isFace ? findTexcoordList(e) : -1;
    // What each property is for: 0 nothing, 1-3 position, 4-6 normal, 7-8
    // texture coordinate.
    std::vector<int> role(e.properties.size(), 0);
    if (isVertex) {
        for (int k = 0; k < 3; k++) {
            role[layout.position[k]] = 1 + k;
            if (r.hasNormals) role[layout.normal[k]] = 4 + k;
        }
        if (r.hasUVs) {
            role[layout.uv[0]] = 7;
            role[layout.uv[1]] = 8;
        }
    }
    std::vector<double> corners, cornerUVs;
    MeshData& data = r.data;
    const double vertexLimit = static_cast<double>(r.vertexCount) - 1;
    for (uint64_t entry = 0; entry < e.count; entry++) {
        Vector position(0, 0, 0), normal(0, 0, 0), uv(0, 0, 0);
        bool cornersRead = false, uvsRead = false;
        for (size_t k = 0; k < e.properties.size(); k++) {
            const Property& p = e.properties[k];
            double value = 0;
            auto fail = [&](const char* what) {
                if (!values.isNumber)
                    r.failure.set("element `%s' entry %llu, property `%s': `%s' is not a number", shown(e.name).c_str(),
                                  static_cast<unsigned long long>(entry + 1), shown(p.name).c_str(),
                                  shown(values.token).c_str());
                else
                    r.failure.set("element `%s' entry %llu, property `%s': %s", shown(e.name).c_str(),
                                  static_cast<unsigned long long>(entry + 1), shown(p.name).c_str(), what);
                return false;
            };
            if (!p.isList) {
                if (role[k] == 0) {
                    if (!values.skip(p.type)) return fail("the file ends here");
                    continue;
                }
                if (!values.read(p.type, value)) return fail("the file ends here");
                if (role[k] <= 3)
                    (&position.x)[role[k] - 1] = value;
                else if (role[k] <= 6)
                    (&normal.x)[role[k] - 4] = value;
                else
                    (&uv.x)[role[k] - 7] = value;
                continue;
            }
            double count = 0;
            if (!values.read(p.countType, count)) return fail("the file ends here");
            if (!wholeNumber(count, 4294967295.0)) {
                char what[64];
                snprintf(what, sizeof(what), "%.9g is not a list length", count);
                return fail(what);
            }
            const bool isCorners = static_cast<int>(k) == faceList && !cornersRead;
            const bool isUVs = static_cast<int>(k) == texcoordList && !uvsRead;
            if (!isCorners && !isUVs) {
                if (!skipItems(values, in, format, p, count)) return fail("the file ends within the list");
                continue;
            }
            (isCorners ? cornersRead : uvsRead) = true;
            std::vector<double>& items = isCorners ? corners : cornerUVs;
            uint64_t each = format == Format::Ascii ? 2 : typeSize(p.type);
            if (static_cast<uint64_t>(count) > in.remaining() / each + 1) return fail("the file ends within the list");
            items.clear();
            for (uint64_t i = 0; i < static_cast<uint64_t>(count); i++) {
                if (!values.read(p.type, value)) return fail("the file ends within the list");
                items.push_back(value);
            }
        }
        if (isVertex) {
            bool finite = std::isfinite(position.x) && std::isfinite(position.y) && std::isfinite(position.z);
            if (!finite) position.makeZero();
            r.badVertex.push_back(!finite);
            data.vertices.push_back(position);
            if (r.hasNormals) {
                // A normal that is not finite is of no use: zero, which the
                // mesh passes over.
                if (!(std::isfinite(normal.x) && std::isfinite(normal.y) && std::isfinite(normal.z))) normal.makeZero();
                data.normals.push_back(normal);
            }
            if (r.hasUVs) {
                if (!std::isfinite(uv.x)) uv.x = 0;
                if (!std::isfinite(uv.y)) uv.y = 0;
                data.texCoords.push_back(uv);
            }
        }
        if (cornersRead && corners.size() >= 3) {
            bool valid = true;
            for (double c : corners) valid = valid && wholeNumber(c, vertexLimit);
            if (!valid) {
                r.skippedFaces++;
                continue;
            }
            if (data.triangles.size() + corners.size() - 2 > MAX_ELEMENTS) {
                r.failure.set("more than %llu triangles", static_cast<unsigned long long>(MAX_ELEMENTS));
                return false;
            }
            // Texture coordinates of the face's own, one pair per corner,
            // take the place of the vertices'; a list of another length is
            // passed over.
            int firstUV = 0;
            if (uvsRead && cornerUVs.size() == 2 * corners.size() && (!r.hasUVs || r.verticesRead)) {
                firstUV = static_cast<int>(data.texCoords.size());
                for (size_t i = 0; i < corners.size(); i++) {
                    const double u = cornerUVs[2 * i], v = cornerUVs[2 * i + 1];
                    data.texCoords.push_back(Vector(std::isfinite(u) ? u : 0, std::isfinite(v) ? v : 0, 0));
                }
            }
            PolygonFan face{static_cast<uint32_t>(data.triangles.size()), static_cast<uint32_t>(corners.size() - 2)};
            for (size_t k = 1; k + 1 < corners.size(); k++) {
                MeshTriangle t;
                const size_t at[3] = {0, k, k + 1};
                for (int j = 0; j < 3; j++) {
                    int index = static_cast<int>(corners[at[j]]) + 1;
                    t.v[j] = index;
                    t.n[j] = r.hasNormals ? index : 0;
                    t.t[j] = firstUV ? firstUV + static_cast<int>(at[j]) : r.hasUVs ? index : 0;
                }
                data.triangles.push_back(t);
            }
            r.faces.push_back(face);
        }
    }
    return true;
}

// Drops the faces that use a vertex whose position is not finite; faces
// are adjacent runs of triangles.
void dropFacesOnBadVertices(Reading& r) {
    std::vector<MeshTriangle>& triangles = r.data.triangles;
    size_t kept = 0;
    for (const PolygonFan& f : r.faces) {
        bool bad = false;
        for (uint32_t k = 0; k < f.count && !bad; k++)
            for (int j = 0; j < 3; j++) bad = bad || r.badVertex[triangles[f.first + k].v[j] - 1];
        if (bad) {
            r.skippedFaces++;
            continue;
        }
        for (uint32_t k = 0; k < f.count; k++) triangles[kept++] = triangles[f.first + k];
    }
    triangles.resize(kept);
}

bool readBody(Input& in, const Header& header, Reading& r) {
    MeshData& data = r.data;
    data.vertices.push_back(Vector(0, 0, 0));
    data.normals.push_back(Vector(0, 0, 0));
    data.texCoords.push_back(Vector(0, 0, 0));

    // The first element named "vertex" gives the vertices, the first named
    // "face" the faces; both are known by their header before any data.
    int vertexElement = -1, faceElement = -1;
    for (size_t i = 0; i < header.elements.size(); i++) {
        if (header.elements[i].name == "vertex" && vertexElement < 0) vertexElement = static_cast<int>(i);
        if (header.elements[i].name == "face" && faceElement < 0) faceElement = static_cast<int>(i);
    }
    if (vertexElement >= 0) {
        const Element& e = header.elements[vertexElement];
        VertexLayout layout = vertexLayout(e);
        if (layout.position[0] < 0 || layout.position[1] < 0 || layout.position[2] < 0) {
            r.failure.set("the element `vertex' has no properties x, y and z");
            return false;
        }
        if (e.count > MAX_ELEMENTS) {
            r.failure.set("more than %llu vertices", static_cast<unsigned long long>(MAX_ELEMENTS));
            return false;
        }
        r.vertexCount = e.count;
        r.hasNormals = layout.hasNormals();
        r.hasUVs = layout.hasUVs();
    }

    // Every count against the length of the file, before anything is read
    // or allocated.
    uint64_t left = in.remaining();
    // An ASCII body may end without a separator after its last value.
    if (header.format == Format::Ascii) left++;
    for (const Element& e : header.elements) {
        uint64_t size = minimumEntrySize(e, header.format);
        if (size == 0) continue;
        if (e.count > left / size) {
            r.failure.set("the element `%s' has %llu entries, more than the file can hold", shown(e.name).c_str(),
                          static_cast<unsigned long long>(e.count));
            return false;
        }
        left -= e.count * size;
    }

    data.vertices.reserve(r.vertexCount + 1);
    r.badVertex.reserve(r.vertexCount);
    if (r.hasNormals) data.normals.reserve(r.vertexCount + 1);
    if (r.hasUVs) data.texCoords.reserve(r.vertexCount + 1);

    for (size_t i = 0; i < header.elements.size(); i++) {
        const Element& e = header.elements[i];
        if (e.properties.empty()) continue;  // no data, whatever its count
        if (!readElement(in, header.format, e, static_cast<int>(i) == vertexElement, static_cast<int>(i) == faceElement,
                         r))
            return false;
        if (static_cast<int>(i) == vertexElement) r.verticesRead = true;
    }

    // Concave polygons are split now that every vertex is known; faces on
    // vertices that are not finite go afterwards.
    triangulateFans(data, r.faces);
    dropFacesOnBadVertices(r);
    return true;
}

}  // namespace

bool readPlyFile(const char* filename, MeshData& data) {
    data.clear();
    FileRAII file(openRegularFile(filename, "rb"));
    struct stat info;
    if (!file.get() || fstat(fileno(file.get()), &info) != 0) {
        printf(MSG_CANNOT_READ_MESH, filename);
        return false;
    }
    Input in(file.get(), info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0);
    Header header;
    Failure failure;
    Reading reading(data, failure);
    bool ok = readHeader(in, header, failure) && readBody(in, header, reading);
    if (in.failed()) {
        printf(MSG_CANNOT_READ_MESH, filename);
        data.clear();
        return false;
    }
    if (!ok) {
        printf(MSG_BROKEN, filename, failure.what());
        data.clear();
        return false;
    }
    if (reading.skippedFaces) {
        printf(MSG_SKIPPED_FACES, filename, static_cast<unsigned long long>(reading.skippedFaces));
        data.warnings++;
    }
    return true;
}
