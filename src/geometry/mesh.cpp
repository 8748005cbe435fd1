// Triangle meshes: the OBJ reader and what follows loading (recentering, the
// box, face and vertex normals, the kd-tree), the mesh's intersection with
// smooth normals and bump mapping, and its properties.
#include "geometry/mesh.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>

#include <sys/stat.h>

#include "geometry/kdtree.h"
#include "io/utilities.h"
#include "scene/scene_element.h"

namespace {

const char MSG_CANNOT_FIND_MESH[] = "Warning: Cannot find mesh file `%s'\n";
const char MSG_CANNOT_LOAD_BUMP[] = "Warning: cannot load bump map `%s'\n";
const char MSG_CANNOT_READ_MESH[] = "Warning: cannot read mesh file `%s'\n";
const char MSG_SKIPPED_LINES[] = "Warning: mesh file `%s': skipped %d malformed line(s), the first is line %d\n";
const char MSG_LOADED[] = "Loaded %s: %d triangles\n";
const char MSG_KD_TIME[] = "KD tree took %d ms\n";

// Meshes with more triangles than this get a kd-tree.
const size_t KD_TREE_MIN_TRIANGLES = 20;
// At most this many vertices, normals, texture coordinates and triangles
// are read (records beyond count as malformed), so that every index and
// count stays far inside an int.
const size_t MAX_ELEMENTS = size_t(1) << 28;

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

// Splits a blank-separated line in place; at most `capacity` tokens.
int tokenize(char* s, char** tokens, int capacity) {
    int count = 0;
    while (*s && count < capacity) {
        while (isBlank(*s)) *s++ = 0;
        if (!*s) break;
        tokens[count++] = s;
        while (*s && !isBlank(*s)) s++;
    }
    return count;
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

}  // namespace

bool normalizeSafely(Vector& v) {
    double len = v.length();
    if (len > 0 && std::isfinite(len)) {
        v.scale(1.0 / len);
        return true;
    }
    double m = std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z)));
    if (!(m > 0) || !std::isfinite(m)) return false;
    v.scale(1.0 / m);
    v.scale(1.0 / v.length());
    return true;
}

Mesh::Mesh() { bbox.makeEmpty(); }

Mesh::~Mesh() = default;

void Mesh::registerProperties(SceneParser& parser) {
    parser.addBoolProp("isSmooth", &isSmooth);
    parser.addFloatProp("bumpScaling", &bumpScaling);
    parser.addBoolProp("useKDTree", &useKDTree);
    parser.addBoolProp("recenter", &recenter);
}

bool Mesh::setProperty(SceneParser& parser, const char* name, char* value) {
    if (Geometry::setProperty(parser, name, value)) return true;
    if (!strcmp(name, "file")) {
        if (parser.resolveFullPath(value))
            loadFromOBJ(value);
        else
            printf(MSG_CANNOT_FIND_MESH, value);
        return true;
    }
    if (!strcmp(name, "bump")) {
        // Through the scene's image cache: a file named by several meshes
        // and textures is read once, and the cache reports a failed load.
        if (parser.resolveFullPath(value))
            prepareBumpMap(parser.loadImage(value).get());
        else
            printf(MSG_CANNOT_LOAD_BUMP, value);
        return true;
    }
    return false;
}

bool Mesh::getBounds(BBox& box) const {
    if (!(bbox.vmin.x <= bbox.vmax.x && bbox.vmin.y <= bbox.vmax.y && bbox.vmin.z <= bbox.vmax.z)) return false;
    box = bbox;
    return true;
}

std::string Mesh::getName() const {
    char buffer[200];
    snprintf(buffer, sizeof(buffer), "Mesh with %d vertices, %d triangles\n", static_cast<int>(vertices.size()),
             static_cast<int>(triangles.size()));
    return buffer;
}

void Mesh::clearMesh() {
    vertices.clear();
    normals.clear();
    uvs.clear();
    triangles.clear();
    testData.clear();
    root.reset();
    bbox.makeEmpty();
}

// ---------------------------------------------------------------------------
// Loading

bool Mesh::loadFromOBJ(const char* filename) {
    clearMesh();
    // Only regular files are read: a directory has no lines, a device or a
    // pipe might never end, and opening a pipe could block.
    FileRAII file(openRegularFile(filename, "r"));
    struct stat info;
    if (!file.get() || fstat(fileno(file.get()), &info) != 0) {
        printf(MSG_CANNOT_READ_MESH, filename);
        return false;
    }
    vertices.push_back(Vector(0, 0, 0));
    normals.push_back(Vector(0, 0, 0));
    uvs.push_back(Vector(0, 0, 0));
    hasNormals = false;

    // The physical line of each triangle's face, until the indices are
    // checked against the final arrays.
    std::vector<int> faceLine;

    // Room for what a typical file of this size holds (a "v" line takes
    // about 30 bytes, an "f" line 20 or more), so that the arrays of large
    // meshes are not copied again and again as they grow. Reserved memory
    // that stays unused is never touched. The estimate is capped, and a
    // reservation that fails is no error.
    if (info.st_size > 0) {
        const size_t cap = size_t(1) << 26;
        size_t size = static_cast<size_t>(info.st_size);
        try {
            vertices.reserve(std::min(size / 64, cap) + 16);
            triangles.reserve(std::min(size / 32, cap) + 16);
            faceLine.reserve(triangles.capacity());
        } catch (const std::exception&) {
        }
    }

    int skipped = 0, firstSkipped = 0;
    auto skip = [&](int line) {
        skipped++;
        if (!firstSkipped || line < firstSkipped) firstSkipped = line;
    };

    // Pieces of at most MAX_LINE_LENGTH characters count as lines of their
    // own; messages name the physical line.
    char buffer[MAX_LINE_LENGTH + 1];
    char* tokens[MAX_LINE_LENGTH / 2 + 1];
    std::vector<Corner> corners;
    int line = 0;
    bool lineStart = true;
    bool atFileStart = true;
    while (fgets(buffer, sizeof(buffer), file.get())) {
        if (lineStart && line < INT_MAX) line++;
        size_t length = strlen(buffer);
        lineStart = length > 0 && buffer[length - 1] == '\n';
        // A UTF-8 byte-order mark, which some editors write, is not content.
        char* text = buffer;
        if (atFileStart) text += byteOrderMarkLength(buffer);
        atFileStart = false;
        if (text[0] == '#') continue;
        int count = tokenize(text, tokens, MAX_LINE_LENGTH / 2 + 1);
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
            if (keyword[1] == 'n') {
                normalizeSafely(p);  // a zero normal stays zero and is ignored where it is used
                hasNormals = true;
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
            // Fan triangulation: (p1, pk, pk+1) for k = 2 ... m - 1.
            for (size_t k = 1; k + 1 < corners.size(); k++) {
                const Corner* c[3] = {&corners[0], &corners[k], &corners[k + 1]};
                Triangle t;
                for (int j = 0; j < 3; j++) {
                    // Still within int: larger values were clamped to INT_MAX + 1 at most
                    // and are caught by the range check below.
                    t.v[j] = static_cast<int>(std::min<long long>(c[j]->v, INT_MAX));
                    t.t[j] = static_cast<int>(std::min<long long>(c[j]->t, INT_MAX));
                    t.n[j] = static_cast<int>(std::min<long long>(c[j]->n, INT_MAX));
                }
                t.gnormal.makeZero();
                t.dNdx.makeZero();
                t.dNdy.makeZero();
                triangles.push_back(t);
                faceLine.push_back(line);
            }
        }
    }
    if (ferror(file.get())) {
        printf(MSG_CANNOT_READ_MESH, filename);
        clearMesh();
        return false;
    }

    // Indices may point forward in the file, so they are checked against
    // the complete arrays. A face with any index outside them is dropped
    // whole: its triangles are adjacent in the list and share their line.
    auto inRange = [](int index, size_t size) { return index >= 0 && static_cast<size_t>(index) < size; };
    auto valid = [&](const Triangle& t) {
        for (int j = 0; j < 3; j++) {
            if (t.v[j] < 1 || !inRange(t.v[j], vertices.size()) || !inRange(t.t[j], uvs.size())) return false;
            // Without vn lines the normal indices are replaced by generated ones.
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
    printf(MSG_LOADED, filename, static_cast<int>(triangles.size()));
    finishLoading();
    return true;
}

void Mesh::calculateBoundingVolume() {
    bbox.makeEmpty();
    for (const Triangle& t : triangles)
        for (int k = 0; k < 3; k++) bbox.add(vertices[t.v[k]]);
}

void Mesh::finishLoading() {
    size_t n = vertices.size();
    if (recenter && n > 1) {
        Vector sum(0, 0, 0);
        for (size_t i = 1; i < n; i++) sum += vertices[i];
        Vector average = sum * (1.0 / static_cast<double>(n - 1));
        for (size_t i = 1; i < n; i++) vertices[i] -= average;
    }
    calculateBoundingVolume();

    testData.clear();
    testData.reserve(triangles.size());
    for (size_t i = 0; i < triangles.size(); i++) {
        Triangle& t = triangles[i];
        const Vector& A = vertices[t.v[0]];
        testData.emplace_back();
        TriangleTestData& d = testData.back();
        d.A = A;
        d.AB = vertices[t.v[1]] - A;
        d.AC = vertices[t.v[2]] - A;
        d.H = d.AB ^ d.AC;
        t.gnormal = d.H;
        // A degenerate triangle gets no normal; the ray test never hits it
        // (its H is zero, or too large to be finite, which the test refuses).
        if (!normalizeSafely(t.gnormal)) t.gnormal.makeZero();
    }

    if (!hasNormals && generateNormals) {
        normals.assign(vertices.size(), Vector(0, 0, 0));
        for (Triangle& t : triangles) {
            for (int k = 0; k < 3; k++) {
                t.n[k] = t.v[k];
                normals[t.v[k]] += t.gnormal;
            }
        }
        // Normals that cancel out stay zero; intersection then falls back to
        // the face normal.
        for (size_t i = 1; i < normals.size(); i++) normalizeSafely(normals[i]);
        hasNormals = true;
    }

    if (triangles.size() > KD_TREE_MIN_TRIANGLES && useKDTree) buildKDTree();
}

void Mesh::buildKDTree() {
    auto start = std::chrono::steady_clock::now();
    root.reset(new KDTree);
    root->build(*this);
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    printf(MSG_KD_TIME, static_cast<int>(elapsed.count()));
}

// ---------------------------------------------------------------------------
// Bump maps

void Mesh::prepareBumpMap(const char* filename) {
    Bitmap source;
    prepareBumpMap(source.loadBMP(filename) ? &source : nullptr);
}

void Mesh::prepareBumpMap(const Bitmap* image) {
    hasBump = true;
    bump.freeMem();
    // Without an image the map stays empty: no bumps.
    if (image && image->isOK()) {
        const Bitmap& source = *image;
        int W = source.getWidth(), H = source.getHeight();
        bump.generateEmptyImage(W, H);
        for (int y = 0; y < H; y++) {
            for (int x = 0; x < W; x++) {
                float here = source.getPixel(x, y).intensity();
                float right = source.getPixel((x + 1) % W, y).intensity();
                float below = source.getPixel(x, (y + 1) % H).intensity();
                bump.setPixel(x, y, Color(here - right, here - below, 0));
            }
        }
    }
    computeBumpDirections();
}

void Mesh::computeBumpDirections() {
    for (Triangle& t : triangles) {
        Vector AB = uvs[t.t[1]] - uvs[t.t[0]];
        Vector AC = uvs[t.t[2]] - uvs[t.t[0]];
        // p AB + q AC = X by Cramer's rule, for X = (1, 0) and X = (0, 1).
        double Dcr = AB.x * AC.y - AB.y * AC.x;
        double px = 0, qx = 0, py = 0, qy = 0;
        if (std::fabs(Dcr) >= 1e-9) {
            px = AC.y / Dcr;
            qx = -AB.y / Dcr;
            py = -AC.x / Dcr;
            qy = AB.x / Dcr;
        }
        Vector AB3D = vertices[t.v[1]] - vertices[t.v[0]];
        Vector AC3D = vertices[t.v[2]] - vertices[t.v[0]];
        t.dNdx = AB3D * px + AC3D * qx;
        t.dNdy = AB3D * py + AC3D * qy;
        // A degenerate mapping has no direction: the bump map leaves such a
        // triangle's normal alone.
        if (!normalizeSafely(t.dNdx)) t.dNdx.makeZero();
        if (!normalizeSafely(t.dNdy)) t.dNdy.makeZero();
    }
}

// ---------------------------------------------------------------------------
// Intersection

void Mesh::fillHitRecord(const Ray& ray, int i, double dist, double lambda2, double lambda3,
                         IntersectionInfo* info) const {
    const Triangle& T = triangles[i];
    info->p = ray.start + ray.dir * dist;
    info->geometry = const_cast<Mesh*>(this);
    info->dist = dist;

    const Vector& t0 = uvs[T.t[0]];
    Vector uv = t0 + (uvs[T.t[1]] - t0) * lambda2 + (uvs[T.t[2]] - t0) * lambda3;
    // Coordinates near the double range could overflow; they become 0.
    info->u = std::isfinite(uv.x) ? uv.x : 0;
    info->v = std::isfinite(uv.y) ? uv.y : 0;

    Vector norm = T.gnormal;
    if (isSmooth && hasNormals) {
        const Vector& N0 = normals[T.n[0]];
        Vector smooth = N0 + (normals[T.n[1]] - N0) * lambda2 + (normals[T.n[2]] - N0) * lambda3;
        // Vertex normals that cancel out leave the face normal.
        if (normalizeSafely(smooth)) norm = smooth;
    }

    if (hasBump) {
        // Truncation toward zero, checked in floating point first so that no
        // out-of-range value reaches the integer conversion.
        double fx = bump.getWidth() * info->u, fy = bump.getHeight() * info->v;
        Color c(0, 0, 0);
        if (fx > -1 && fx < bump.getWidth() && fy > -1 && fy < bump.getHeight())
            c = bump.getPixel(static_cast<int>(fx), static_cast<int>(fy));
        float sx = c.r * bumpScaling, sy = c.g * bumpScaling;
        Vector bumped = norm + T.dNdx * sx + T.dNdy * sy;
        // A bump that cancels the normal leaves it unbumped.
        if (normalizeSafely(bumped)) norm = bumped;
    }
    info->norm = norm;
}

bool Mesh::intersectTriangle(const Ray& ray, int i, double& minDist, IntersectionInfo* info,
                             Vector* intersectionPoint) const {
    double l2, l3;
    if (!hitTriangle(ray, i, minDist, l2, l3)) return false;
    if (info) {
        fillHitRecord(ray, i, minDist, l2, l3, info);
        if (intersectionPoint) *intersectionPoint = info->p;
    } else if (intersectionPoint) {
        *intersectionPoint = ray.start + ray.dir * minDist;
    }
    return true;
}

double Mesh::intersect(Ray ray, IntersectionInfo* info) {
    if (!bbox.testIntersect(ray)) return MISS_DIST;
    if (useKDTree && root) {
        Intersector search(*this, ray, info);
        return search.intersect();
    }
    double minDist = MISS_DIST;
    int best = -1;
    double bestL2 = 0, bestL3 = 0;
    // An equal distance is accepted, so of two triangles hit at the same
    // distance the later one fills the record.
    for (int i = 0; i < static_cast<int>(triangles.size()); i++) {
        double l2, l3;
        if (hitTriangle(ray, i, minDist, l2, l3)) {
            best = i;
            bestL2 = l2;
            bestL3 = l3;
        }
    }
    if (best >= 0 && info) fillHitRecord(ray, best, minDist, bestL2, bestL3, info);
    return minDist;
}
