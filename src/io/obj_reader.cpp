// The OBJ reader: lines, tokens, numbers, face corners and their relative
// indices, the split of polygons into triangles, and the count of malformed
// lines.
#include "io/obj_reader.h"

#include <algorithm>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <unordered_set>

#include <sys/stat.h>

#include "io/mtl_reader.h"
#include "io/polygon_triangulation.h"
#include "io/utilities.h"

namespace {

const char MSG_CANNOT_READ_MESH[] = "Warning: cannot read mesh file `%s'\n";
const char MSG_SKIPPED_LINES[] = "Warning: mesh file `%s': skipped %d malformed line(s), the first is line %d\n";
const char MSG_NO_LIBRARY[] = "Warning: mesh file `%s': cannot read material library `%s'\n";
const char MSG_LIBRARY_LINES[] = "Warning: material library `%s': skipped %d line(s) that could not be read\n";
const char MSG_NO_MATERIAL[] = "Warning: mesh file `%s': material `%s' is not defined\n";

// At most this many vertices, normals, texture coordinates and triangles
// are read (records beyond count as malformed), so that every index and
// count stays far inside an int.
const size_t MAX_ELEMENTS = size_t(1) << 28;

// Reads a file line by line: a line is everything up to its '\n' (zero
// bytes too), or up to the end of the file, so lines are counted by their
// line ends. Of a line longer than MAX_OBJ_LINE_LENGTH the first
// MAX_OBJ_LINE_LENGTH bytes are kept and the rest is passed over.
class LineReader {
  public:
    explicit LineReader(FILE* file) : file(file) {}

    // The next line in `line`, without its line end; `cut` tells whether it
    // was longer than kept. False at the end of the file.
    bool next(std::string& line, bool& cut) {
        line.clear();
        cut = false;
        bool any = false;
        for (;;) {
            if (pos == end) {
                end = atEnd ? 0 : fread(chunk, 1, sizeof(chunk), file);
                pos = 0;
                if (end == 0) {
                    atEnd = true;
                    return any;
                }
            }
            any = true;
            const char* start = chunk + pos;
            const char* lineEnd = static_cast<const char*>(memchr(start, '\n', end - pos));
            const size_t length = lineEnd ? static_cast<size_t>(lineEnd - start) : end - pos;
            const size_t room = MAX_OBJ_LINE_LENGTH - line.size();
            line.append(start, std::min(length, room));
            if (length > room) cut = true;
            pos += length;
            if (lineEnd) {
                pos++;
                return true;
            }
        }
    }

  private:
    FILE* file;
    char chunk[1 << 16];
    size_t pos = 0, end = 0;
    bool atEnd = false;
};

// Reads a number like "%lf" does (the longest prefix of the token that forms
// one). Coordinates that are not finite are refused: they would poison every
// box and normal they touch.
bool readCoordinate(const char* token, double& result) {
    double value;
    const char* end = token + strlen(token);
    // The common decimal form through the fast path; signs, hexadecimal
    // numbers and out-of-range values through strtod, which reads them as
    // "%lf" does.
    auto parsed = std::from_chars(token, end, value);
    if (parsed.ec != std::errc() || token[0] == '+' || *parsed.ptr == 'x' || *parsed.ptr == 'X') {
        char* stop = nullptr;
        value = strtod(token, &stop);
        if (stop == token) return false;
    }
    if (!std::isfinite(value)) return false;
    result = value;
    return true;
}

// Reads an index like "%d" from text that ends at `end` or at a '/'.
// Values beyond the int range are clamped (and then fail the range check).
bool readIndex(const char* text, const char* end, long long& result) {
    const char* p = text;
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) negative = *p++ == '-';
    if (p >= end || *p < '0' || *p > '9') return false;
    long long value = 0;
    for (; p < end && *p >= '0' && *p <= '9'; p++)
        if (value <= INT_MAX) value = value * 10 + (*p - '0');
    result = negative ? -value : value;
    return true;
}

// Splits a blank-separated line in place, up to its first zero byte.
int tokenize(char* s, std::vector<char*>& tokens) {
    tokens.clear();
    while (*s) {
        while (isBlank(*s)) *s++ = 0;
        if (!*s) break;
        tokens.push_back(s);
        while (*s && !isBlank(*s)) s++;
    }
    return static_cast<int>(tokens.size());
}

// One face corner: the v/t/n indices as the file gives them (0: absent).
struct Corner {
    long long v, t, n;
};

// Splits a corner token at '/': vertex, texture and normal index; an empty or
// absent part is 0, parts beyond the third are ignored. False when the
// vertex index is missing or a present part is not a number.
bool readCorner(const char* token, Corner& corner) {
    long long parts[3] = {0, 0, 0};
    const char* p = token;
    for (int k = 0; k < 3; k++) {
        const char* end = strchr(p, '/');
        if (!end) end = p + strlen(p);
        if (end > p && !readIndex(p, end, parts[k])) return false;
        if (!*end) break;
        p = end + 1;
    }
    if (parts[0] == 0) return false;
    corner.v = parts[0];
    corner.t = parts[1];
    corner.n = parts[2];
    return true;
}

// Negative indices count back from the last element read so far (-1 is the
// latest); size includes the placeholder. False when that leads before the
// first element.
bool resolveRelative(long long& index, size_t size) {
    if (index >= 0) return true;
    index += static_cast<long long>(size);
    return index >= 1;
}

bool isRegularFile(const char* path) {
    struct stat info;
    return stat(path, &info) == 0 && S_ISREG(info.st_mode);
}

// The tokens first ... count - 1 joined by single blanks: material and file
// names may hold blanks.
std::string joinedTokens(const std::vector<char*>& tokens, int first, int count) {
    std::string text;
    for (int k = first; k < count; k++) {
        if (k > first) text += ' ';
        text += tokens[k];
    }
    return text;
}

// A library name of an OBJ file as a path: relative to the OBJ file's
// folder, '\' read as a separator.
std::string libraryPath(const char* objFile, std::string name) {
    for (char& c : name)
        if (c == '\\') c = '/';
    if (name[0] == '/') return name;
    const char* slash = strrchr(objFile, '/');
    return slash ? std::string(objFile, slash + 1) + name : name;
}

// Reads the libraries `mtllib` named and gives each triangle the index of
// its material among them (-1 where usemtl named none or one no library
// defines), warning about what cannot be read or found.
void resolveMaterials(const char* filename, const std::vector<std::string>& libraries,
                      const std::vector<std::string>& usedNames, MeshData& data) {
    // Only names that faces use matter: libraries are read for them alone.
    std::vector<bool> used(usedNames.size(), false);
    bool any = false;
    for (const MeshTriangle& t : data.triangles)
        if (t.material >= 0) any = used[t.material] = true;
    if (!any) return;
    // Even when no library can be read: the faces then keep a plain material.
    data.namesMaterials = true;
    std::vector<MeshMaterial> materials;
    std::unordered_set<std::string> read;
    for (const std::string& library : libraries) {
        // "mtllib a.mtl b.mtl" names two files; a name with blanks is one.
        std::vector<std::string> names{library};
        if (!isRegularFile(libraryPath(filename, library).c_str())) {
            names.clear();
            size_t start = 0;
            while (start < library.size()) {
                size_t end = library.find(' ', start);
                if (end == std::string::npos) end = library.size();
                names.push_back(library.substr(start, end - start));
                start = end + 1;
            }
        }
        for (const std::string& name : names) {
            const std::string path = libraryPath(filename, name);
            // A library named again is not read again: a file of many
            // mtllib lines costs no more than its distinct libraries.
            if (!read.insert(path).second) continue;
            data.referencedFiles.push_back(path);
            int skipped = 0;
            if (!readMtlFile(path, materials, skipped)) {
                printf(MSG_NO_LIBRARY, filename, path.c_str());
                data.warnings++;
            } else if (skipped) {
                printf(MSG_LIBRARY_LINES, path.c_str(), skipped);
                data.warnings++;
            }
        }
    }
    // OBJ texture coordinates count v from the bottom of the image.
    for (MeshMaterial& material : materials) material.vFromBottom = true;
    std::vector<int> indexOf(usedNames.size(), -1);
    for (size_t i = 0; i < usedNames.size(); i++) {
        for (size_t m = 0; m < materials.size(); m++)
            if (materials[m].name == usedNames[i]) {
                indexOf[i] = static_cast<int>(m);
                break;
            }
        if (indexOf[i] < 0 && used[i]) {
            printf(MSG_NO_MATERIAL, filename, usedNames[i].c_str());
            data.warnings++;
        }
    }
    for (MeshTriangle& t : data.triangles) t.material = t.material < 0 ? -1 : indexOf[t.material];
    data.materials = std::move(materials);
}

// The keywords of OBJ records, those read and those ignored: a line that
// starts with one of them makes a file an OBJ file.
bool isObjKeyword(const char* word) {
    static const char* const KEYWORDS[] = {
        // vertex data and elements
        "v", "vn", "vt", "vp", "f", "fo", "l", "p",
        // grouping, display and rendering
        "o", "g", "s", "mg", "usemtl", "mtllib", "usemap", "maplib", "lod", "ctech", "stech", "bevel",
        "c_interp", "d_interp", "shadow_obj", "trace_obj",
        // free-form curves and surfaces
        "cstype", "deg", "bmat", "step", "curv", "curv2", "surf", "parm", "trim", "hole", "scrv", "sp", "end", "con",
        // general statements
        "call", "csh"};
    for (const char* keyword : KEYWORDS)
        if (!strcmp(word, keyword)) return true;
    return false;
}

// Reads the OBJ text of `file` (of about `size` bytes) into `data`, which
// is empty.
bool readObj(FILE* file, size_t size, const char* filename, MeshData& data, ObjReadSummary* summary) {
    std::vector<Vector>& vertices = data.vertices;
    std::vector<Vector>& normals = data.normals;
    std::vector<Vector>& uvs = data.texCoords;
    std::vector<MeshTriangle>& triangles = data.triangles;
    vertices.push_back(Vector(0, 0, 0));
    normals.push_back(Vector(0, 0, 0));
    uvs.push_back(Vector(0, 0, 0));

    // The physical line of each triangle's face, until the indices are
    // checked against the final arrays.
    std::vector<int> faceLine;

    // Room for what a typical file of this size holds (a "v" line takes
    // about 30 bytes, an "f" line 20 or more), so that the arrays of large
    // meshes are not copied again and again as they grow. Reserved memory
    // that stays unused is never touched. The estimate is capped, and a
    // reservation that fails is no error.
    if (size > 0) {
        const size_t cap = size_t(1) << 26;
        try {
            vertices.reserve(std::min(size / 64, cap) + 16);
            triangles.reserve(std::min(size / 32, cap) + 16);
            faceLine.reserve(triangles.capacity());
            adviseLargePages(vertices.data(), vertices.capacity() * sizeof(Vector));
            adviseLargePages(triangles.data(), triangles.capacity() * sizeof(MeshTriangle));
            adviseLargePages(faceLine.data(), faceLine.capacity() * sizeof(int));
        } catch (const std::exception&) {
        }
    }

    int skipped = 0, firstSkipped = 0;
    auto skip = [&](int line) {
        skipped++;
        if (!firstSkipped || line < firstSkipped) firstSkipped = line;
    };

    LineReader reader(file);
    std::string buffer;
    std::vector<char*> tokens;
    std::vector<Corner> corners;
    // Faces of more than three corners, stored as fans until every vertex
    // is known.
    std::vector<PolygonFan> polygons;
    // The names of mtllib and usemtl lines, in order.
    std::vector<std::string> libraries, usedNames;
    int currentMaterial = -1;
    int line = 0;
    bool atFileStart = true;
    bool cut = false;
    while (reader.next(buffer, cut)) {
        if (line < INT_MAX) line++;
        // A UTF-8 byte-order mark, which some editors write, is not content.
        char* text = &buffer[0];
        const size_t length = buffer.size();
        if (atFileStart) text += byteOrderMarkLength(text);
        atFileStart = false;
        if (text[0] == '#') continue;
        // Text up to a zero byte is looked at for the counts, but the line
        // is not read: its rest would be lost without a word.
        const bool hasZero = memchr(buffer.data(), 0, length) != nullptr;
        int count = tokenize(text, tokens);
        if (summary && count > 0 && tokens[0][0] != '#') {
            if (isObjKeyword(tokens[0]))
                summary->records++;
            else
                summary->otherLines++;
        }
        if (cut || hasZero) {
            skip(line);
            continue;
        }
        if (count >= 2 && !strcmp(tokens[0], "mtllib")) {
            if (libraries.size() < MAX_MATERIALS) libraries.push_back(joinedTokens(tokens, 1, count));
            continue;
        }
        // A bare usemtl selects the unnamed material.
        if (count >= 1 && !strcmp(tokens[0], "usemtl")) {
            // Triangles keep the index of the name until the libraries are read.
            const std::string name = joinedTokens(tokens, 1, count);
            auto known = std::find(usedNames.begin(), usedNames.end(), name);
            if (known != usedNames.end()) {
                currentMaterial = static_cast<int>(known - usedNames.begin());
            } else if (usedNames.size() < MAX_MATERIALS) {
                currentMaterial = static_cast<int>(usedNames.size());
                usedNames.push_back(name);
            } else {
                currentMaterial = -1;
            }
            continue;
        }
        if (count < 3) continue;
        const char* keyword = tokens[0];
        if (!strcmp(keyword, "v") || !strcmp(keyword, "vn")) {
            Vector p;
            std::vector<Vector>& list = keyword[1] ? normals : vertices;
            if (count < 4 || list.size() >= MAX_ELEMENTS || !readCoordinate(tokens[1], p.x) ||
                !readCoordinate(tokens[2], p.y) || !readCoordinate(tokens[3], p.z)) {
                skip(line);
                continue;
            }
            list.push_back(p);
        } else if (!strcmp(keyword, "vt")) {
            Vector uv(0, 0, 0);
            if (uvs.size() >= MAX_ELEMENTS || !readCoordinate(tokens[1], uv.x) ||
                !readCoordinate(tokens[2], uv.y)) {
                skip(line);
                continue;
            }
            uvs.push_back(uv);
        } else if (!strcmp(keyword, "f")) {
            corners.clear();
            bool ok = true;
            for (int k = 1; k < count && ok; k++) {
                Corner c;
                ok = readCorner(tokens[k], c) && resolveRelative(c.v, vertices.size()) &&
                     resolveRelative(c.t, uvs.size()) && resolveRelative(c.n, normals.size());
                corners.push_back(c);
            }
            if (!ok || triangles.size() + corners.size() > MAX_ELEMENTS) {
                skip(line);
                continue;
            }
            // Fan triangulation: (p1, pk, pk+1) for k = 2 ... m - 1; polygons
            // that are not convex are split anew once all vertices are read.
            if (corners.size() > 3)
                polygons.push_back({static_cast<uint32_t>(triangles.size()),
                                    static_cast<uint32_t>(corners.size() - 2)});
            for (size_t k = 1; k + 1 < corners.size(); k++) {
                const Corner* c[3] = {&corners[0], &corners[k], &corners[k + 1]};
                MeshTriangle t;
                for (int j = 0; j < 3; j++) {
                    // Still within int: larger values were clamped to INT_MAX + 1 at most
                    // and are caught by the range check below.
                    t.v[j] = static_cast<int>(std::min<long long>(c[j]->v, INT_MAX));
                    t.t[j] = static_cast<int>(std::min<long long>(c[j]->t, INT_MAX));
                    t.n[j] = static_cast<int>(std::min<long long>(c[j]->n, INT_MAX));
                }
                t.material = currentMaterial;
                triangles.push_back(t);
                faceLine.push_back(line);
            }
        }
    }
    if (ferror(file)) {
        printf(MSG_CANNOT_READ_MESH, filename);
        data.clear();
        return false;
    }

    // The split of each polygon depends on its shape: concave ones are cut
    // into ears. Their triangles keep their place and number.
    triangulateFans(data, polygons);
    polygons = std::vector<PolygonFan>();

    // Indices may point forward in the file, so they are checked against
    // the complete arrays. A face with any index outside them is dropped
    // whole: its triangles are adjacent in the list and share their line.
    const bool hasNormals = data.hasNormals();
    auto inRange = [](int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; };
    auto valid = [&](const MeshTriangle& t) {
        for (int j = 0; j < 3; j++) {
            if (t.v[j] < 1 || !inRange(t.v[j], vertices.size()) || !inRange(t.t[j], uvs.size())) return false;
            // Without vn lines the normal indices are left to the mesh, which
            // replaces them by generated ones.
            if (hasNormals && !inRange(t.n[j], normals.size())) return false;
        }
        return true;
    };
    size_t kept = 0;
    for (size_t begin = 0, end; begin < triangles.size(); begin = end) {
        bool faceValid = true;
        for (end = begin; end < triangles.size() && faceLine[end] == faceLine[begin]; end++)
            faceValid = faceValid && valid(triangles[end]);
        if (!faceValid) {
            skip(faceLine[begin]);
            continue;
        }
        for (size_t i = begin; i < end; i++) triangles[kept++] = triangles[i];
    }
    triangles.resize(kept);

    if (skipped) printf(MSG_SKIPPED_LINES, filename, skipped, firstSkipped);
    data.warnings = skipped ? 1 : 0;
    if (!usedNames.empty()) resolveMaterials(filename, libraries, usedNames, data);
    return true;
}

}  // namespace

bool readObjFile(const char* filename, MeshData& data, ObjReadSummary* summary) {
    data.clear();
    if (summary) *summary = ObjReadSummary();
    // Only regular files are read: a directory has no lines, a device or a
    // pipe might never end, and opening a pipe could block.
    FileRAII file(openRegularFile(filename, "r"));
    struct stat info;
    if (!file.get() || fstat(fileno(file.get()), &info) != 0) {
        printf(MSG_CANNOT_READ_MESH, filename);
        return false;
    }
    return readObj(file.get(), info.st_size > 0 ? static_cast<size_t>(info.st_size) : 0, filename, data, summary);
}

bool readObjText(const char* text, size_t length, const char* filename, MeshData& data, ObjReadSummary* summary) {
    data.clear();
    if (summary) *summary = ObjReadSummary();
    if (length == 0) {
        data.vertices.push_back(Vector(0, 0, 0));
        data.normals.push_back(Vector(0, 0, 0));
        data.texCoords.push_back(Vector(0, 0, 0));
        return true;
    }
    FileRAII file(fmemopen(const_cast<char*>(text), length, "r"));
    if (!file.get()) {
        printf(MSG_CANNOT_READ_MESH, filename);
        return false;
    }
    return readObj(file.get(), length, filename, data, summary);
}
