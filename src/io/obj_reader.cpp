// The OBJ reader: lines, tokens, numbers, face corners and their relative
// indices, the split of polygons into triangles, and the count of malformed
// lines.
#include "io/obj_reader.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string>
#include <thread>
#include <unordered_set>

#include <sys/stat.h>
#include <unistd.h>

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

// Reads the lines of a stretch of a file, or of text in memory: a line is
// everything up to its '\n' (zero bytes too), or up to the end of the
// stretch, so lines are counted by their line ends. Of a line longer than
// MAX_OBJ_LINE_LENGTH the first MAX_OBJ_LINE_LENGTH bytes are kept and the
// rest is passed over.
class LineReader {
  public:
    // Bytes [begin, end) of the open file `fd`, or of `text` when it is not null.
    LineReader(int fd, const char* text, uint64_t begin, uint64_t end)
        : fd(fd), text(text), offset(begin), limit(end) {}

    // The next line in `line`, without its line end; `cut` tells whether it
    // was longer than kept. False at the end of the stretch.
    bool next(std::string& line, bool& cut) {
        line.clear();
        cut = false;
        bool any = false;
        for (;;) {
            if (pos == end) {
                end = fill();
                pos = 0;
                if (end == 0) return any;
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

    // Whether reading the file failed.
    bool failed() const { return error; }

  private:
    // The next bytes of the stretch into the chunk: their count, 0 at its
    // end (or at the end of a file that has become shorter).
    size_t fill() {
        if (offset >= limit) return 0;
        const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), limit - offset));
        if (text) {
            memcpy(chunk, text + offset, want);
            offset += want;
            return want;
        }
        for (;;) {
            const ssize_t got = pread(fd, chunk, want, static_cast<off_t>(offset));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                error = got < 0;
                limit = offset;
                return 0;
            }
            offset += static_cast<uint64_t>(got);
            return static_cast<size_t>(got);
        }
    }

    const int fd;
    const char* const text;
    uint64_t offset, limit;
    bool error = false;
    char chunk[1 << 16];
    size_t pos = 0, end = 0;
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
    uint8_t back = 0;  // bit k: the index of kind k (vertex, texture, normal) counts back from a stretch's start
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

// Materials of faces before a stretch's first usemtl line: the one in force
// where the stretch starts, known once the stretches before it are joined.
const int INHERITED_MATERIAL = -2;

// A stretch of whole lines of the file, read on its own. The first stretch
// reads as the file's beginning: its lists start with the placeholders, and
// indices that count back are resolved as they are read. A later stretch
// lists only its own elements; an index of it that counts back is kept
// relative to the stretch's start (1 + the count back from the elements the
// stretch has read, which the elements of the stretches before it then
// complete) and marked, and its faces take the material in force at its
// start until its first usemtl line.
struct Stretch {
    uint64_t begin = 0, end = 0;  // bytes of the file
    bool first = false;
    bool failed = false;  // the file could not be read
    int lines = 0;
    std::vector<Vector> vertices, normals, uvs;
    std::vector<MeshTriangle> triangles;
    // Per triangle, bit 3 * k + j: corner j's index of kind k (vertex,
    // texture, normal) counts back from the stretch's start. Empty when no
    // index does.
    std::vector<uint16_t> back;
    std::vector<int> faceLine;  // the physical line of each triangle's face, in the stretch
    // Faces too short for a triangle whose indices count back from the
    // stretch's start: their lines, and the least such index of each kind
    // (they are skipped when one leads before the first element).
    struct ShortFace {
        int line;
        long long least[3];
    };
    std::vector<ShortFace> shortFaces;
    std::vector<PolygonFan> polygons;
    // mtllib and usemtl names in order; triangles hold indices of usedNames
    // (or -1, or INHERITED_MATERIAL).
    std::vector<std::string> libraries, usedNames;
    int material = -1;  // in force at the end
    int skipped = 0, firstSkipped = 0;  // lines of the stretch
    ObjReadSummary summary;
};

// Resolves a face corner's index that counts back (-1 is the latest element
// read so far): `size` elements are in the stretch's list. In a later
// stretch the index stays relative to the stretch's start and sets `bit` in
// `back`. False when it leads before the first element (in a later stretch:
// before any element the file can have, the rest is checked when the
// stretches are joined).
bool resolveRelative(long long& index, size_t size, bool first, uint8_t& back, uint8_t bit) {
    if (index >= 0) return true;
    if (first) {
        index += static_cast<long long>(size);
        return index >= 1;
    }
    index += static_cast<long long>(size) + 1;
    back |= bit;
    return index > -static_cast<long long>(MAX_ELEMENTS);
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

// Runs work(k) for k = 0 ... count - 1 on up to `threads` threads, each
// taking the next k not taken yet.
template <class Work>
void stretchesAtOnce(size_t count, size_t threads, Work work) {
    std::atomic<size_t> taken{0};
    auto worker = [&] {
        for (size_t k; (k = taken++) < count;) work(k);
    };
    std::vector<std::thread> pool;
    threads = std::min(count, threads);
    for (size_t t = 1; t < threads; t++) pool.emplace_back(worker);
    worker();
    for (std::thread& th : pool) th.join();
}

// Reads the lines of a stretch.
void readStretch(LineReader& reader, Stretch& s) {
    std::vector<Vector>& vertices = s.vertices;
    std::vector<Vector>& normals = s.normals;
    std::vector<Vector>& uvs = s.uvs;
    std::vector<MeshTriangle>& triangles = s.triangles;
    if (s.first) {
        vertices.push_back(Vector(0, 0, 0));
        normals.push_back(Vector(0, 0, 0));
        uvs.push_back(Vector(0, 0, 0));
    } else {
        s.material = INHERITED_MATERIAL;
    }
    std::vector<int>& faceLine = s.faceLine;

    // Room for what a typical stretch of this size holds (a "v" line takes
    // about 30 bytes, an "f" line 20 or more), so that the arrays of large
    // meshes are not copied again and again as they grow. Reserved memory
    // that stays unused is never touched. The estimate is capped, and a
    // reservation that fails is no error.
    const uint64_t size = s.end - s.begin;
    if (size > 0) {
        const uint64_t cap = uint64_t(1) << 26;
        try {
            vertices.reserve(static_cast<size_t>(std::min(size / 64, cap)) + 16);
            triangles.reserve(static_cast<size_t>(std::min(size / 32, cap)) + 16);
            faceLine.reserve(triangles.capacity());
            adviseLargePages(vertices.data(), vertices.capacity() * sizeof(Vector));
            adviseLargePages(triangles.data(), triangles.capacity() * sizeof(MeshTriangle));
            adviseLargePages(faceLine.data(), faceLine.capacity() * sizeof(int));
        } catch (const std::exception&) {
        }
    }

    auto skip = [&](int line) {
        s.skipped++;
        if (!s.firstSkipped || line < s.firstSkipped) s.firstSkipped = line;
    };

    std::string buffer;
    std::vector<char*> tokens;
    std::vector<Corner> corners;
    int& line = s.lines;
    bool atFileStart = s.first;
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
        if (count > 0 && tokens[0][0] != '#') {
            if (isObjKeyword(tokens[0]))
                s.summary.records++;
            else
                s.summary.otherLines++;
        }
        if (cut || hasZero) {
            skip(line);
            continue;
        }
        if (count >= 2 && !strcmp(tokens[0], "mtllib")) {
            if (s.libraries.size() < MAX_MATERIALS) s.libraries.push_back(joinedTokens(tokens, 1, count));
            continue;
        }
        // A bare usemtl selects the unnamed material.
        if (count >= 1 && !strcmp(tokens[0], "usemtl")) {
            // Triangles keep the index of the name until the libraries are read.
            const std::string name = joinedTokens(tokens, 1, count);
            auto known = std::find(s.usedNames.begin(), s.usedNames.end(), name);
            if (known != s.usedNames.end()) {
                s.material = static_cast<int>(known - s.usedNames.begin());
            } else if (s.usedNames.size() < MAX_MATERIALS) {
                s.material = static_cast<int>(s.usedNames.size());
                s.usedNames.push_back(name);
            } else {
                s.material = -1;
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
                ok = readCorner(tokens[k], c) && resolveRelative(c.v, vertices.size(), s.first, c.back, 1) &&
                     resolveRelative(c.t, uvs.size(), s.first, c.back, 2) &&
                     resolveRelative(c.n, normals.size(), s.first, c.back, 4);
                corners.push_back(c);
            }
            if (!ok || triangles.size() + corners.size() > MAX_ELEMENTS) {
                skip(line);
                continue;
            }
            if (corners.size() < 3) {
                Stretch::ShortFace face{line, {LLONG_MAX, LLONG_MAX, LLONG_MAX}};
                bool back = false;
                for (const Corner& c : corners) {
                    const long long index[3] = {c.v, c.t, c.n};
                    for (int kind = 0; kind < 3; kind++)
                        if (c.back >> kind & 1) {
                            face.least[kind] = std::min(face.least[kind], index[kind]);
                            back = true;
                        }
                }
                if (back) s.shortFaces.push_back(face);
                continue;
            }
            // Fan triangulation: (p1, pk, pk+1) for k = 2 ... m - 1; polygons
            // that are not convex are split anew once all vertices are read.
            if (corners.size() > 3)
                s.polygons.push_back({static_cast<uint32_t>(triangles.size()),
                                      static_cast<uint32_t>(corners.size() - 2)});
            for (size_t k = 1; k + 1 < corners.size(); k++) {
                const Corner* c[3] = {&corners[0], &corners[k], &corners[k + 1]};
                MeshTriangle t;
                uint16_t backBits = 0;
                for (int j = 0; j < 3; j++) {
                    // Still within int: larger values were clamped to INT_MAX + 1 at most
                    // and are caught by the range check below.
                    t.v[j] = static_cast<int>(std::min<long long>(c[j]->v, INT_MAX));
                    t.t[j] = static_cast<int>(std::min<long long>(c[j]->t, INT_MAX));
                    t.n[j] = static_cast<int>(std::min<long long>(c[j]->n, INT_MAX));
                    for (int kind = 0; kind < 3; kind++)
                        if (c[j]->back >> kind & 1) backBits |= static_cast<uint16_t>(1 << (3 * kind + j));
                }
                t.material = s.material;
                triangles.push_back(t);
                faceLine.push_back(line);
                if (backBits || !s.back.empty()) {
                    s.back.resize(triangles.size() - 1, 0);
                    s.back.push_back(backBits);
                }
            }
        }
    }
    s.failed = reader.failed();
}

// The stretches of a file of `size` bytes for `parts` readers: each starts
// after the line end that ends the previous one's last line (found by
// `lineEndFrom(p)`, the first byte after the first '\n' at or after p, or
// `size`). Stretches may be empty.
template <class LineEndFrom>
std::vector<Stretch> stretchesOf(uint64_t size, size_t parts, LineEndFrom lineEndFrom) {
    std::vector<Stretch> stretches(parts);
    uint64_t begin = 0;
    for (size_t k = 0; k < parts; k++) {
        Stretch& s = stretches[k];
        s.first = k == 0;
        s.begin = begin;
        s.end = k + 1 == parts ? size : std::max(begin, lineEndFrom(size / parts * (k + 1)));
        begin = s.end;
    }
    return stretches;
}

// Joins the stretches, read, into `data` (empty): the file's lists,
// triangles, lines, materials and skipped lines, as one read of the whole
// file in order gives them. False when the file could not be read.
bool joinStretches(std::vector<Stretch>& stretches, size_t threads, const char* filename, MeshData& data,
                   ObjReadSummary* summary) {
    for (const Stretch& s : stretches)
        if (s.failed) {
            printf(MSG_CANNOT_READ_MESH, filename);
            return false;
        }
    int skipped = 0, firstSkipped = 0;
    auto skip = [&](int line) {
        skipped++;
        if (!firstSkipped || line < firstSkipped) firstSkipped = line;
    };
    // First what each stretch's place in the file settles: its lines'
    // numbers, its names' indices among the file's, the material in force at
    // its start, its lists' and triangles' places in the file's. Indices that
    // count back are completed by the elements before the stretch; a face
    // with one that leads before the first element is skipped whole (its
    // triangles are adjacent and share their line).
    std::vector<std::string> libraries, usedNames;
    struct Place {
        int lines = 0;  // before the stretch
        size_t lists[3] = {0, 0, 0};  // elements before it, placeholders included
        size_t triangles = 0;  // kept before it
        std::vector<int> names;  // the file's index of each of its names (-1: none)
        int material = -1;  // in force at its start
        // Where its kept triangles go, relative to its first, when it
        // dropped some; UINT32_MAX for those it dropped.
        std::vector<uint32_t> placed;
    };
    const uint32_t DROPPED = UINT32_MAX;
    std::vector<Place> places(stretches.size());
    Place next;  // what follows the stretches so far
    for (size_t k = 0; k < stretches.size(); k++) {
        Stretch& s = stretches[k];
        Place& place = places[k];
        place.lines = next.lines;
        std::copy(next.lists, next.lists + 3, place.lists);
        place.triangles = next.triangles;
        place.material = next.material;
        if (summary) {
            summary->records += s.summary.records;
            summary->otherLines += s.summary.otherLines;
        }
        if (s.skipped) {
            skipped += s.skipped;
            if (!firstSkipped || place.lines + s.firstSkipped < firstSkipped) firstSkipped = place.lines + s.firstSkipped;
        }
        for (std::string& library : s.libraries)
            if (libraries.size() < MAX_MATERIALS) libraries.push_back(std::move(library));
        place.names.assign(s.usedNames.size(), -1);
        for (size_t i = 0; i < s.usedNames.size(); i++) {
            auto known = std::find(usedNames.begin(), usedNames.end(), s.usedNames[i]);
            if (known != usedNames.end()) {
                place.names[i] = static_cast<int>(known - usedNames.begin());
            } else if (usedNames.size() < MAX_MATERIALS) {
                place.names[i] = static_cast<int>(usedNames.size());
                usedNames.push_back(s.usedNames[i]);
            }
        }
        const long long before[3] = {static_cast<long long>(place.lists[0]) - 1,
                                     static_cast<long long>(place.lists[1]) - 1,
                                     static_cast<long long>(place.lists[2]) - 1};
        for (const Stretch::ShortFace& face : s.shortFaces)
            for (int kind = 0; kind < 3; kind++)
                if (face.least[kind] != LLONG_MAX && face.least[kind] + before[kind] < 1) {
                    skip(place.lines + face.line);
                    break;
                }
        size_t kept = s.triangles.size();
        if (!s.back.empty()) {
            place.placed.assign(s.triangles.size(), DROPPED);
            kept = 0;
            for (size_t begin = 0, end; begin < s.triangles.size(); begin = end) {
                bool valid = true;
                for (end = begin; end < s.triangles.size() && s.faceLine[end] == s.faceLine[begin]; end++) {
                    MeshTriangle& t = s.triangles[end];
                    int* fields[3] = {t.v, t.t, t.n};
                    for (int kind = 0; kind < 3; kind++)
                        for (int j = 0; j < 3; j++)
                            if (s.back[end] >> (3 * kind + j) & 1) {
                                const long long index = fields[kind][j] + before[kind];
                                if (index < 1) valid = false;
                                fields[kind][j] = static_cast<int>(std::min<long long>(index, INT_MAX));
                            }
                }
                if (!valid) {
                    skip(place.lines + s.faceLine[begin]);
                    continue;
                }
                for (size_t i = begin; i < end; i++) place.placed[i] = static_cast<uint32_t>(kept++);
            }
        }
        next.lines += s.lines;
        next.lists[0] += s.vertices.size();
        next.lists[1] += s.uvs.size();
        next.lists[2] += s.normals.size();
        next.triangles += kept;
        if (s.material != INHERITED_MATERIAL) next.material = s.material < 0 ? -1 : place.names[s.material];
    }

    // Polygons are kept when their faces were (whose triangles then lie
    // together).
    std::vector<PolygonFan> polygons = std::move(stretches[0].polygons);
    for (size_t k = 1; k < stretches.size(); k++)
        for (const PolygonFan& f : stretches[k].polygons) {
            const Place& place = places[k];
            if (place.placed.empty())
                polygons.push_back({static_cast<uint32_t>(place.triangles + f.first), f.count});
            else if (place.placed[f.first] != DROPPED)
                polygons.push_back({static_cast<uint32_t>(place.triangles + place.placed[f.first]), f.count});
        }
    // Then the stretches' lists and triangles go to their places, all at
    // once; the first stretch's lists become the file's.
    const size_t firstTriangles = stretches[0].triangles.size();
    std::vector<int> faceLine = std::move(stretches[0].faceLine);
    data.vertices = std::move(stretches[0].vertices);
    data.texCoords = std::move(stretches[0].uvs);
    data.normals = std::move(stretches[0].normals);
    data.triangles = std::move(stretches[0].triangles);
    data.vertices.resize(next.lists[0]);
    data.texCoords.resize(next.lists[1]);
    data.normals.resize(next.lists[2]);
    data.triangles.resize(next.triangles);
    faceLine.resize(next.triangles);
    stretchesAtOnce(stretches.size(), threads, [&](size_t k) {
        Stretch& s = stretches[k];
        const Place& place = places[k];
        auto fileMaterial = [&](int m) {
            return m == INHERITED_MATERIAL ? place.material : m < 0 ? -1 : place.names[m];
        };
        if (k == 0) {
            for (size_t i = 0; i < firstTriangles; i++)
                data.triangles[i].material = fileMaterial(data.triangles[i].material);
            return;
        }
        std::copy(s.vertices.begin(), s.vertices.end(), data.vertices.begin() + place.lists[0]);
        std::copy(s.uvs.begin(), s.uvs.end(), data.texCoords.begin() + place.lists[1]);
        std::copy(s.normals.begin(), s.normals.end(), data.normals.begin() + place.lists[2]);
        for (size_t i = 0; i < s.triangles.size(); i++) {
            if (!place.placed.empty() && place.placed[i] == DROPPED) continue;
            const size_t to = place.triangles + (place.placed.empty() ? i : place.placed[i]);
            data.triangles[to] = s.triangles[i];
            data.triangles[to].material = fileMaterial(s.triangles[i].material);
            faceLine[to] = place.lines + s.faceLine[i];
        }
        // Its memory goes as soon as it is placed.
        s = Stretch();
    });
    stretches.clear();

    // The split of each polygon depends on its shape: concave ones are cut
    // into ears. Their triangles keep their place and number.
    triangulateFans(data, polygons);
    polygons = std::vector<PolygonFan>();

    // Indices may point forward in the file, so they are checked against
    // the complete arrays. A face with any index outside them is dropped
    // whole: its triangles are adjacent in the list and share their line.
    std::vector<MeshTriangle>& triangles = data.triangles;
    const bool hasNormals = data.hasNormals();
    auto inRange = [](int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; };
    auto valid = [&](const MeshTriangle& t) {
        for (int j = 0; j < 3; j++) {
            if (t.v[j] < 1 || !inRange(t.v[j], data.vertices.size()) || !inRange(t.t[j], data.texCoords.size()))
                return false;
            // Without vn lines the normal indices are left to the mesh, which
            // replaces them by generated ones.
            if (hasNormals && !inRange(t.n[j], data.normals.size())) return false;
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

// Files from this size up are read in stretches on several threads at once.
const uint64_t STRETCHED_SIZE = uint64_t(1) << 22;
// ... in stretches of this size at least, and only below this size, under
// which no list can reach MAX_ELEMENTS (a face corner takes two bytes at
// least), so that each stretch can read as if it were the whole file.
const uint64_t STRETCH_SIZE = uint64_t(1) << 20;
const uint64_t UNSTRETCHED_SIZE = uint64_t(MAX_ELEMENTS) * 2;

// Reading in stretches costs more work in all (the stretches' lists are
// copied into the file's): it pays from this many cores.
const int STRETCHED_CORES = 4;

// The number of stretches a read of `size` bytes takes: four for each core
// (their lines differ in the work they take), fewer for smaller files.
size_t stretchCount(uint64_t size) {
    if (size < STRETCHED_SIZE || size >= UNSTRETCHED_SIZE || availableCores() < STRETCHED_CORES) return 1;
    return static_cast<size_t>(std::min<uint64_t>(4 * static_cast<uint64_t>(availableCores()), size / STRETCH_SIZE));
}

// Reads `size` bytes of the open file `fd`, or of `text` when it is not null,
// in `parts` stretches at once, into `data` (empty).
bool readObj(int fd, const char* text, uint64_t size, size_t parts, const char* filename, MeshData& data,
             ObjReadSummary* summary) {
    auto lineEndFrom = [&](uint64_t p) -> uint64_t {
        char chunk[1 << 12];
        while (p < size) {
            size_t got = static_cast<size_t>(std::min<uint64_t>(sizeof(chunk), size - p));
            const char* bytes = text ? text + p : chunk;
            if (!text) {
                const ssize_t read = pread(fd, chunk, got, static_cast<off_t>(p));
                if (read < 0 && errno == EINTR) continue;
                // A failure is told by the read of the stretch itself.
                if (read <= 0) return size;
                got = static_cast<size_t>(read);
            }
            const char* lineEnd = static_cast<const char*>(memchr(bytes, '\n', got));
            if (lineEnd) return p + static_cast<uint64_t>(lineEnd - bytes) + 1;
            p += got;
        }
        return size;
    };
    std::vector<Stretch> stretches = stretchesOf(size, std::max<size_t>(parts, 1), lineEndFrom);
    // Threads for files large enough to repay them.
    const size_t threads = size >= STRETCHED_SIZE ? static_cast<size_t>(availableCores()) : 1;
    stretchesAtOnce(stretches.size(), threads, [&](size_t k) {
        // The last stretch of a file goes on to its end, wherever that is
        // by then (some files tell no size, and a file may grow).
        const uint64_t end = !text && k + 1 == stretches.size() ? UINT64_MAX : stretches[k].end;
        LineReader reader(fd, text, stretches[k].begin, end);
        readStretch(reader, stretches[k]);
    });
    return joinStretches(stretches, threads, filename, data, summary);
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
    const uint64_t size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    return readObj(fileno(file.get()), nullptr, size, stretchCount(size), filename, data, summary);
}

bool readObjText(const char* text, size_t length, const char* filename, MeshData& data, ObjReadSummary* summary) {
    return readObjTextInStretches(text, length, stretchCount(length), filename, data, summary);
}

bool readObjTextInStretches(const char* text, size_t length, size_t stretches, const char* filename, MeshData& data,
                            ObjReadSummary* summary) {
    data.clear();
    if (summary) *summary = ObjReadSummary();
    if (length >= UNSTRETCHED_SIZE) stretches = 1;
    return readObj(-1, text, length, stretches, filename, data, summary);
}
