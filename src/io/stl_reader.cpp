// The STL reader: binary records and ASCII facets, corners merged into
// shared vertices, and the checks of the file's size and structure.
#include "io/stl_reader.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include <strings.h>
#include <sys/stat.h>

#include "io/polygon_triangulation.h"
#include "io/utilities.h"

namespace {

// The first `%s` is the file's name; MSG_BROKEN also takes the reason that a reader left in
// `error`.
const char MSG_CANNOT_READ_MESH[] = "Warning: cannot read mesh file `%s'\n";
const char MSG_BROKEN[] = "Warning: mesh file `%s' is a broken STL file: %s\n";
const char MSG_SKIPPED_FACETS[] =
    "Warning: mesh file `%s': skipped %llu facet(s) with coordinates that are not finite\n";

const char NEITHER_FORM[] =
    "neither binary (84 bytes and 50 for each triangle counted in the header) nor ASCII (starting with `solid')";

// At most this many triangles, as the OBJ reader reads.
const uint64_t MAX_ELEMENTS = uint64_t(1) << 28;
const uint64_t BINARY_HEADER = 84;
const uint64_t BINARY_RECORD = 50;
// ASCII lines are read in pieces of at most this many characters; the rest
// of a longer line is passed over.
const int MAX_LINE = 1023;

// Puts the value together byte by byte, so the result does not depend on the machine's byte order:
// 2C 01 00 00 gives 300. Each byte is widened to unsigned first, because shifting a promoted int
// by 24 could reach its sign bit.
uint32_t littleEndian32(const unsigned char* b) {
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
           static_cast<uint32_t>(b[3]) << 24;
}

// The bits are copied rather than read through a float pointer: records are 50 bytes long, so
// their floats are often not aligned. The bytes 00 00 80 3F give 1.0.
float littleEndianFloat(const unsigned char* b) {
    uint32_t bits = littleEndian32(b);
    float f;
    memcpy(&f, &bits, 4);
    return f;
}

// Gives each distinct position one vertex.
class VertexMerger {
  public:
    // Keeps a reference to the mesh data, which must outlive the merger. The map starts empty, so
    // the placeholder vertex already in the list is never found: a real corner at the origin gets
    // an index of its own.
    explicit VertexMerger(MeshData& d) : data(d) {}

    // Returns the index of the vertex at p, appending it on first sight. Only identical
    // coordinates merge; there is no tolerance, so corners that differ in the last bit stay apart.
    int index(const Vector& p) {
        Key key{bits(p.x), bits(p.y), bits(p.z)};
        auto found = indices.find(key);
        if (found != indices.end()) return found->second;
        int i = static_cast<int>(data.vertices.size());
        data.vertices.push_back(p);
        indices.emplace(key, i);
        return i;
    }

  private:
    // Compares bit patterns instead of doubles, so that equality and hash work on the same values.
    struct Key {
        uint64_t x, y, z;
        bool operator==(const Key& o) const { return x == o.x && y == o.y && z == o.z; }
    };
    // Mixes the coordinates one after another, so that their order matters and (1, 2, 3) and (3,
    // 2, 1) normally land apart. A collision costs only time, since Key's comparison decides.
    struct Hash {
        size_t operator()(const Key& k) const {
            uint64_t h = k.x * 0x9E3779B97F4A7C15ULL;
            h ^= k.y + 0x7F4A7C159E3779B9ULL + (h << 6) + (h >> 2);
            h ^= k.z + 0x94D049BB133111EBULL + (h << 6) + (h >> 2);
            return static_cast<size_t>(h ^ (h >> 31));
        }
    };
    // -0 and +0 are one place.
    static uint64_t bits(double v) {
        // The comparison holds for -0 as well, and the assignment clears its sign bit, which would
        // otherwise make a second key.
        if (v == 0) v = 0;
        uint64_t b;
        memcpy(&b, &v, 8);
        return b;
    }

    MeshData& data;
    std::unordered_map<Key, int, Hash> indices;
};

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Adds one facet: a triangle, or a polygon as a fan that is split anew
// later when it is concave.
void addFacet(MeshData& data, VertexMerger& merger, const std::vector<Vector>& corners,
              std::vector<PolygonFan>& polygons) {
    // Corners become vertex indices first; the triangles then refer only to those.
    std::vector<int> index;
    index.reserve(corners.size());
    for (const Vector& c : corners) index.push_back(merger.index(c));
    // Must come before the triangles are added, because the list's present size is where the fan
    // starts. With 10 triangles stored, a facet of 5 corners is noted as {10, 3} and becomes (0,
    // 1, 2), (0, 2, 3), (0, 3, 4).
    if (corners.size() > 3)
        polygons.push_back({static_cast<uint32_t>(data.triangles.size()), static_cast<uint32_t>(corners.size() - 2)});
    for (size_t k = 1; k + 1 < corners.size(); k++) {
        MeshTriangle t;
        const int v[3] = {index[0], index[k], index[k + 1]};
        for (int j = 0; j < 3; j++) {
            t.v[j] = v[j];
            // Index 0 is the placeholder entry that readStlFile puts first in each list.
            t.t[j] = 0;
            t.n[j] = 0;
        }
        data.triangles.push_back(t);
    }
}

bool readBinary(FILE* file, uint64_t count, MeshData& data, std::string& error, unsigned long long& skipped) {
    if (count > MAX_ELEMENTS) {
        error = "more than 268435456 triangles";
        return false;
    }
    // Sets the position to the first record, wherever earlier reading left it.
    if (fseek(file, static_cast<long>(BINARY_HEADER), SEEK_SET) != 0) {
        error = "the file cannot be read";
        return false;
    }
    VertexMerger merger(data);
    // Stays empty: addFacet notes a fan only for more than three corners.
    std::vector<PolygonFan> none;
    std::vector<Vector> corners(3);
    data.triangles.reserve(count);
    unsigned char records[BINARY_RECORD * 1024];
    for (uint64_t done = 0; done < count;) {
        // 2500 triangles are read as batches of 1024, 1024 and 452 records.
        size_t batch = static_cast<size_t>(std::min<uint64_t>(count - done, 1024));
        // isBinaryStl has already matched the count to the file's size, so a short read means a
        // read error or a file that shrank meanwhile.
        if (fread(records, BINARY_RECORD, batch, file) != batch) {
            error = "the file ends within the triangles";
            return false;
        }
        for (size_t r = 0; r < batch; r++) {
            // 12 bytes of facet normal, three corners of 12 bytes, 2 bytes
            // of attributes.
            const unsigned char* record = records + r * BINARY_RECORD;
            bool ok = true;
            for (int j = 0; j < 3; j++) {
                const unsigned char* p = record + 12 + 12 * j;
                corners[j] = Vector(littleEndianFloat(p), littleEndianFloat(p + 4), littleEndianFloat(p + 8));
                ok = ok && finite(corners[j]);
            }
            // Tested before addFacet, so that a dropped facet leaves no vertices behind in the
            // mesh.
            if (!ok) {
                skipped++;
                continue;
            }
            addFacet(data, merger, corners, none);
        }
        done += batch;
    }
    return true;
}

// Reads a number like the OBJ reader: the whole token must form it.
bool readNumber(const char* token, double& result) {
    const char* end = token + strlen(token);
    double value;
    auto parsed = std::from_chars(token, end, value);
    // strtod gets a second try at what from_chars refuses, such as a leading plus sign. It also
    // turns 1e999 into infinity, so such a number counts as read and the caller drops the facet
    // instead of refusing the file.
    if (parsed.ec != std::errc() || parsed.ptr != end) {
        char* stop = nullptr;
        value = strtod(token, &stop);
        if (stop == token || stop != end) return false;
    }
    result = value;
    return true;
}

// The ASCII form, one line at a time.
class AsciiReader {
  public:
    AsciiReader(FILE* f, MeshData& d) : file(f), data(d), merger(d) {}

    // Walks the file as a state machine in which the first word of each line decides the step.
    // Names after `solid' and the numbers after `facet' are passed over unread. Facets go into the
    // mesh at their `endfacet', and concave polygons are split once the whole file has been
    // accepted.
    bool read(std::string& error, unsigned long long& skipped) {
        enum State { OUTSIDE, IN_SOLID, IN_FACET, IN_LOOP, AFTER_LOOP } state = OUTSIDE;
        std::vector<Vector> corners;
        bool facetOk = true;
        int solids = 0;
        // Enough for the fullest line: 1023 characters hold at most 512 tokens, one character each
        // with single blanks between them.
        char* tokens[MAX_LINE / 2 + 1];
        while (nextLine()) {
            int count = tokenize(tokens, MAX_LINE / 2 + 1);
            if (count == 0) continue;
            const char* word = tokens[0];
            // Sets the message and returns false, so that a state can refuse a line in one
            // statement. The excerpt is cut to 40 characters, which keeps the text within its 200
            // bytes.
            auto expected = [&](const char* what) {
                char text[200];
                snprintf(text, sizeof(text), "line %d: expected %s, found `%s'", line, what,
                         printableExcerpt(word, 40).c_str());
                error = text;
                return false;
            };
            switch (state) {
                case OUTSIDE:
                    if (strcasecmp(word, "solid")) return expected("`solid'");
                    state = IN_SOLID;
                    solids++;
                    break;
                case IN_SOLID:
                    if (!strcasecmp(word, "endsolid")) {
                        state = OUTSIDE;
                    } else if (!strcasecmp(word, "facet")) {
                        state = IN_FACET;
                    } else {
                        return expected("`facet' or `endsolid'");
                    }
                    break;
                case IN_FACET:
                    // The count is tested before tokens[1], which is not set when the line has a
                    // single word.
                    if (strcasecmp(word, "outer") || count < 2 || strcasecmp(tokens[1], "loop"))
                        return expected("`outer loop'");
                    state = IN_LOOP;
                    corners.clear();
                    facetOk = true;
                    break;
                case IN_LOOP:
                    if (!strcasecmp(word, "vertex")) {
                        Vector p(0, 0, 0);
                        if (count != 4 || !readNumber(tokens[1], p.x) || !readNumber(tokens[2], p.y) ||
                            !readNumber(tokens[3], p.z)) {
                            char text[200];
                            snprintf(text, sizeof(text), "line %d: a vertex needs three numbers", line);
                            error = text;
                            return false;
                        }
                        // Reading goes on, so the facet's structure is still checked; it is
                        // dropped at `endfacet'.
                        if (!finite(p)) facetOk = false;
                        if (corners.size() >= MAX_ELEMENTS) {
                            error = "more than 268435456 triangles";
                            return false;
                        }
                        corners.push_back(p);
                    } else if (!strcasecmp(word, "endloop")) {
                        // At least three corners from here on, so the subtraction of 2 at
                        // `endfacet' cannot wrap around.
                        if (corners.size() < 3) {
                            char text[200];
                            snprintf(text, sizeof(text), "line %d: a facet with fewer than three vertices", line);
                            error = text;
                            return false;
                        }
                        state = AFTER_LOOP;
                    } else {
                        return expected("`vertex' or `endloop'");
                    }
                    break;
                case AFTER_LOOP:
                    if (strcasecmp(word, "endfacet")) return expected("`endfacet'");
                    state = IN_SOLID;
                    if (!facetOk) {
                        skipped++;
                        break;
                    }
                    // A facet of n corners gives n - 2 triangles. Testing before adding keeps the
                    // limit exact and the fan's 32-bit numbers in range.
                    if (data.triangles.size() + corners.size() - 2 > MAX_ELEMENTS) {
                        error = "more than 268435456 triangles";
                        return false;
                    }
                    addFacet(data, merger, corners, polygons);
                    break;
            }
        }
        if (state != OUTSIDE || solids == 0) {
            error = solids == 0 ? "the file holds no `solid'" : "the file ends before `endsolid'";
            return false;
        }
        // Splitting works in place and keeps the number of triangles, so the starts noted for
        // later fans remain valid.
        triangulateFans(data, polygons);
        return true;
    }

  private:
    // The next line (its first MAX_LINE characters) into `buffer`.
    bool nextLine() {
        if (!fgets(buffer, sizeof(buffer), file)) return false;
        line++;
        size_t length = strlen(buffer);
        // The rest of an overlong line is consumed here, so that the next call starts on a new
        // line and `line` counts lines, not pieces.
        if (length > 0 && buffer[length - 1] != '\n') {
            int c;
            while ((c = fgetc(file)) != EOF && c != '\n') {
            }
        }
        return true;
    }

    // Cuts the buffer in place: blanks become terminators and the tokens point into it, so they
    // are valid only until nextLine is called again.
    int tokenize(char** tokens, int capacity) {
        int count = 0;
        char* s = buffer;
        while (*s && count < capacity) {
            while (isBlank(*s)) *s++ = 0;
            if (!*s) break;
            tokens[count++] = s;
            while (*s && !isBlank(*s)) s++;
        }
        return count;
    }

    FILE* file;
    MeshData& data;
    VertexMerger merger;
    std::vector<PolygonFan> polygons;
    char buffer[MAX_LINE + 1];
    int line = 0;
};

}  // namespace

// The length test makes sure that bytes 80 to 83, the count, are there. The sum is done in 64
// bits, where no 32-bit count can overflow it: 12 triangles need 84 + 600 = 684 bytes.
bool isBinaryStl(uint64_t size, const unsigned char* start, size_t length) {
    if (size < BINARY_HEADER || length < BINARY_HEADER) return false;
    return size == BINARY_HEADER + BINARY_RECORD * static_cast<uint64_t>(littleEndian32(start + 80));
}

bool readStlFile(const char* filename, MeshData& data) {
    data.clear();
    FileRAII file(openRegularFile(filename, "rb"));
    struct stat info;
    if (!file.get() || fstat(fileno(file.get()), &info) != 0) {
        printf(MSG_CANNOT_READ_MESH, filename);
        return false;
    }
    const uint64_t size = info.st_size > 0 ? static_cast<uint64_t>(info.st_size) : 0;
    unsigned char start[BINARY_HEADER];
    // May be fewer than 84 bytes for a short ASCII file; isBinaryStl then returns false.
    size_t got = fread(start, 1, sizeof(start), file.get());
    // Real vertices therefore start at index 1, and triangulateFans passes over polygons with a
    // smaller index.
    data.vertices.push_back(Vector(0, 0, 0));
    data.normals.push_back(Vector(0, 0, 0));
    data.texCoords.push_back(Vector(0, 0, 0));

    std::string error;
    unsigned long long skipped = 0;
    bool ok;
    if (isBinaryStl(size, start, got)) {
        ok = readBinary(file.get(), littleEndian32(start + 80), data, error, skipped);
    } else if (got >= 5 && !strncasecmp(reinterpret_cast<const char*>(start), "solid", 5)) {
        // The ASCII reader needs the first line again; rewind also clears the end-of-file mark
        // that a short file has set.
        rewind(file.get());
        AsciiReader ascii(file.get(), data);
        ok = ascii.read(error, skipped);
    } else {
        ok = false;
        error = NEITHER_FORM;
    }
    // Comes before the test of `ok`, because a failed read looks like a file that ends early and
    // would be reported as broken.
    if (ferror(file.get())) {
        printf(MSG_CANNOT_READ_MESH, filename);
        data.clear();
        return false;
    }
    if (!ok) {
        printf(MSG_BROKEN, filename, error.c_str());
        data.clear();
        return false;
    }
    // Dropped facets do not make the read fail, even when no triangle is left.
    if (skipped) {
        printf(MSG_SKIPPED_FACETS, filename, skipped);
        data.warnings++;
    }
    return true;
}
