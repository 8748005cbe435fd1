// Heightfield: loading a height image into a grid, the height pyramid and the
// two marches.
//
// Both marches visit the same points p0 + v * n (n = 1, 2, ...), where p0 is
// where the ray enters the box and v one unit of horizontal travel. The
// pyramid march only skips points that the pyramid proves to lie above the
// terrain, so both report the same hit.
#include "geometry/heightfield.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include "io/asset_cache.h"
#include "io/image_reader.h"

namespace {

// 2^k for a pyramid level k (0 ... 24), exactly as ldexp(1.0, k) gives it,
// without the library call on every step of the march.
inline double powerOfTwo(int k) { return static_cast<double>(1 << k); }

const char MSG_CANNOT_GET[] = "Warning: cannot get heightmap bitmap (%s)!\n";
const char MSG_CANNOT_LOAD[] = "Warning: cannot load heightfield bitmap (%s)!\n";
const char MSG_TOO_LARGE[] = "Heightfield: `%s' is %d x %d pixels, more than %d cells\n";
const char MSG_BAD_SCALE[] = "Heightfield: the scale must be a finite number\n";
const char MSG_NO_MEMORY_FOR_PYRAMID[] =
    "Warning: no memory for the acceleration struct of a %d x %d heightfield; it is marched without it\n";
const char MSG_BUILT[] = "Heightfield acceleration struct built in %dms\n";

// Step length for a ray with (almost) no horizontal travel: one step leaves
// the box up or lands under the start, with or without the pyramid.
const double VERTICAL_STEP = 1000000;

// The axis-aligned box around the terrain: closed, met by a ray when the start
// is inside or a wall is crossed at t >= 0 within the other two ranges.
struct TerrainBox {
    const Vector& vmin;
    const Vector& vmax;

    bool inside(const Vector& p) const {
        return vmin.x <= p.x && p.x <= vmax.x && vmin.y <= p.y && p.y <= vmax.y && vmin.z <= p.z && p.z <= vmax.z;
    }

    // The ray parameter where the ray enters the box: 0 when it starts
    // inside, MISS_DIST when it never meets the box.
    double closestIntersection(const Ray& ray) const {
        const Vector& S = ray.start;
        const Vector& D = ray.dir;
        if (inside(S)) return 0;
        double best = MISS_DIST;
        for (int d = 0; d < 3; d++) {
            // A wall of this axis cannot be reached moving away from it or
            // parallel to it.
            if ((D[d] < 0 && S[d] < vmin[d]) || (D[d] > 0 && S[d] > vmax[d]) || std::fabs(D[d]) < 1e-9) continue;
            const int a = d == 0 ? 1 : 0;
            const int b = d == 2 ? 1 : 2;
            const double wall[2] = {vmin[d], vmax[d]};
            for (double w : wall) {
                double t = (w - S[d]) * (1.0 / D[d]);
                if (!(t >= 0) || t >= best) continue;
                double pa = S[a] + t * D[a], pb = S[b] + t * D[b];
                if (vmin[a] <= pa && pa <= vmax[a] && vmin[b] <= pb && pb <= vmax[b]) best = t;
            }
        }
        return best;
    }
};

// The grid column or row of a march coordinate: truncated toward zero, so
// (-1, 0) falls into the first one. Values no int can hold (and NaN) give -1,
// which lies outside every grid and reads height 0.
int cellIndex(double c) {
    if (!(c > -2147483648.0 && c < 2147483647.0)) return -1;
    return static_cast<int>(c);
}

}  // namespace

void Heightfield::registerProperties(SceneParser& parser) {
    parser.addFloatProp("scale", &scale);
    parser.addBoolProp("useOptimization", &useOptimization);
}

bool Heightfield::setProperty(SceneParser& parser, const char* name, char* value) {
    if (Geometry::setProperty(parser, name, value)) return true;
    if (strcmp(name, "file") != 0) return false;
    if (!parser.resolveFullPath(value)) {
        printf(MSG_CANNOT_GET, value);
        parser.fileWarning();
        return false;
    }
    clearGrid();
    if (!acceptsImage(value)) {
        parser.fileWarning();
        return false;
    }
    // A file unchanged since the last read of the scene, at the same scale
    // and with the same optimization, is taken over as that read built it.
    AssetReuse* reuse = parser.assetReuse();
    AssetKey key;
    if (reuse) {
        key = assetKeyOf("heightfield", value, shapeOfFile());
        if (std::shared_ptr<const HeightfieldAsset> kept = reuse->find<HeightfieldAsset>(key)) {
            takeOver(*kept);
            return true;
        }
    }
    // Through the scene's image cache, which reports a failed load; the
    // grid is built from a copy, so the image stays shared.
    std::shared_ptr<const Bitmap> image = parser.loadImage(value);
    const bool built = build(image.get(), value);
    if (!built) parser.fileWarning();
    if (built && reuse) reuse->add(key, std::make_shared<const HeightfieldAsset>(asset()));
    return built;
}

void Heightfield::takeOver(const HeightfieldAsset& built) {
    clearGrid();
    grid = built.grid;
    pyramid = built.pyramid;
    if (grid) {
        W = grid->heights.getWidth();
        H = grid->heights.getHeight();
    }
    if (pyramid) maxK = pyramid->maxK;
}

std::string Heightfield::shapeOfFile() const {
    char text[64];
    snprintf(text, sizeof(text), "scale %.9g pyramid %d", scale, useOptimization ? 1 : 0);
    return text;
}

namespace {
const Bitmap NO_MAP;
}

const Bitmap& Heightfield::heightMap() const { return grid ? grid->heights : NO_MAP; }

const Bitmap& Heightfield::normalMap() const { return grid ? grid->normals : NO_MAP; }

void Heightfield::clearGrid() {
    grid.reset();
    pyramid.reset();
    W = H = 0;
    maxK = 0;
    pyramidRefused = false;
}

bool Heightfield::load(const char* path) {
    clearGrid();
    if (!acceptsImage(path)) return false;
    Bitmap image;
    return build(loadImageFile(image, path) ? &image : nullptr, path);
}

bool Heightfield::acceptsImage(const char* path) const {
    if (!std::isfinite(scale)) {
        printf(MSG_BAD_SCALE);
        printf(MSG_CANNOT_LOAD, path);
        return false;
    }
    // Refused before the loader allocates anything for it.
    int w = 0, h = 0;
    if (readImageFileSize(path, w, h) && w > 0 && h > 0 && static_cast<long long>(w) * h > MAX_CELLS) {
        printf(MSG_TOO_LARGE, path, w, h, MAX_CELLS);
        printf(MSG_CANNOT_LOAD, path);
        return false;
    }
    return true;
}

bool Heightfield::build(const Bitmap* image, const char* path) {
    clearGrid();
    if (!image || !image->isOK() || static_cast<long long>(image->getWidth()) * image->getHeight() > MAX_CELLS) {
        printf(MSG_CANNOT_LOAD, path);
        return false;
    }
    const int width = image->getWidth(), depth = image->getHeight();
    auto built = std::make_shared<TerrainGrid>();
    Bitmap& heights = built->heights;
    Bitmap& normals = built->normals;
    heights.generateEmptyImage(width, depth);
    normals.generateEmptyImage(width, depth);
    if (!heights.isOK() || !normals.isOK()) {
        printf(MSG_CANNOT_LOAD, path);
        return false;
    }
    auto height = [&heights](int x, int y) { return heights.getPixel(x, y).r; };

    for (int y = 0; y < depth; y++)
        for (int x = 0; x < width; x++) {
            Color c = image->getPixel(x, y);
            float hgt = (c.r + c.g + c.b) / 3 * scale;
            heights.setPixel(x, y, Color(hgt, hgt, hgt));
        }

    float lowest = 0, highest = 0;
    for (int y = 0; y < depth; y++)
        for (int x = 0; x < width; x++) {
            // The right and bottom edges take their neighbour from the
            // opposite edge.
            float h00 = height(x, y);
            float h10 = height((x + 1) % width, y);
            float h01 = height(x, (y + 1) % depth);
            lowest = std::min(lowest, h00);
            highest = std::max(highest, h00);
            Vector n = normalized(Vector(-(h10 - h00), 1, -(h01 - h00)));
            normals.setPixel(x, y, Color(static_cast<float>(n.x), static_cast<float>(n.y), static_cast<float>(n.z)));
        }
    W = width;
    H = depth;
    built->boxMin = Vector(0, lowest, 0);
    built->boxMax = Vector(W, highest, H);
    grid = std::move(built);
    if (useOptimization) buildStruct();
    return true;
}

bool Heightfield::getHitRegion(BBox& box) const {
    if (!hasGrid()) return false;
    box = BBox(grid->boxMin, grid->boxMax);
    return true;
}

void Heightfield::beginFrame() {
    if (useOptimization && hasGrid() && !hasPyramid() && !pyramidRefused) buildStruct();
}

namespace {

// The block maxima of the next larger block size: the highest of `from`
// (at(x, y) of a grid of columns x rows entries) over each block of 2 x 2
// entries, the last column and row of blocks holding single ones where
// the count is odd.
template <class At>
void mergeBlocks(const At& at, int columns, int rows, float* to) {
    const int outColumns = (columns + 1) / 2, outRows = (rows + 1) / 2;
    for (int y = 0; y < outRows; y++)
        for (int x = 0; x < outColumns; x++) {
            const int x0 = 2 * x, y0 = 2 * y;
            float m = at(x0, y0);
            if (x0 + 1 < columns) m = std::max(m, at(x0 + 1, y0));
            if (y0 + 1 < rows) {
                m = std::max(m, at(x0, y0 + 1));
                if (x0 + 1 < columns) m = std::max(m, at(x0 + 1, y0 + 1));
            }
            to[x + static_cast<size_t>(y) * outColumns] = m;
        }
}

// A level from the block maxima of its block size (at(x, y), columns x rows
// blocks of 2^shift cells): the highest entry within `reach` entries in
// both directions, and 0 where those blocks run past the grid's cellsX x
// cellsY cells (cells beyond it count as 0). Taken across the rows into
// `level`, then along each row in place.
template <class At>
void spreadBlocks(const At& at, int columns, int rows, int reach, int shift, int cellsX, int cellsY, float* level) {
    // Blocks from i - reach to i + reach cover the cells up to
    // ((i + reach + 1) << shift) - 1.
    auto runsPast = [&](int i, int cells) {
        return i - reach < 0 || (static_cast<long long>(i + reach + 1) << shift) > cells;
    };
    for (int y = 0; y < rows; y++) {
        float* out = level + static_cast<size_t>(y) * columns;
        const float floor = runsPast(y, cellsY) ? 0.0f : -HUGE_VALF;
        for (int x = 0; x < columns; x++) out[x] = std::max(at(x, y), floor);
        for (int r = std::max(0, y - reach); r <= std::min(rows - 1, y + reach); r++)
            for (int x = 0; x < columns; x++) out[x] = std::max(out[x], at(x, r));
    }
    // Along a row in place: the entries before x are overwritten, so the
    // last `reach` (at most 4) of them are kept as they were.
    float kept[8];
    for (int y = 0; y < rows; y++) {
        float* row = level + static_cast<size_t>(y) * columns;
        for (int x = 0; x < columns; x++) {
            const float original = row[x];
            float m = runsPast(x, cellsX) ? std::max(original, 0.0f) : original;
            for (int d = 1; d <= reach && x - d >= 0; d++) m = std::max(m, kept[(x - d) & 7]);
            for (int d = 1; d <= reach && x + d < columns; d++) m = std::max(m, row[x + d]);
            kept[x & 7] = original;
            row[x] = m;
        }
    }
}

}  // namespace

bool Heightfield::buildStruct() {
    if (!hasGrid()) return false;
    auto started = std::chrono::steady_clock::now();
    int levelCount = 0;
    while ((1 << levelCount) < std::max(W, H)) levelCount++;
    auto made = std::make_shared<TerrainPyramid>();
    std::vector<PyramidLevel>& built = made->levels;
    built.resize(std::max(levelCount, 1));
    // The block maxima of the current block size (the heights themselves
    // for single cells), and room for the next size.
    auto heightAt = [this](int x, int y) { return height(x, y); };
    std::unique_ptr<float[]> blocks, next;
    int shift = 0, columns = W, rows = H;
    bool ok = true;
    for (int k = 1; ok && k < levelCount; k++) {
        // Blocks of 2^(k - 2) cells from level 3 on.
        for (; ok && shift < k - 2; shift++) {
            const size_t size = static_cast<size_t>((columns + 1) / 2) * ((rows + 1) / 2);
            next.reset(new (std::nothrow) float[size]);
            if (!(ok = static_cast<bool>(next))) break;
            const float* from = blocks.get();
            const int fromColumns = columns;
            if (shift == 0)
                mergeBlocks(heightAt, columns, rows, next.get());
            else
                mergeBlocks([&](int x, int y) { return from[x + static_cast<size_t>(y) * fromColumns]; }, columns,
                            rows, next.get());
            blocks = std::move(next);
            columns = (columns + 1) / 2;
            rows = (rows + 1) / 2;
        }
        PyramidLevel& level = built[k];
        level.shift = shift;
        // At least 2^k - 1 cells, in whole blocks of 2^shift cells.
        level.reach = static_cast<int>(((1LL << k) - 1 + (1LL << shift) - 1) >> shift);
        level.columns = columns;
        level.rows = rows;
        if (ok) level.high.reset(new (std::nothrow) float[static_cast<size_t>(columns) * rows]);
        if (!(ok = ok && static_cast<bool>(level.high))) break;
        const float* from = blocks.get();
        const int fromColumns = columns;
        if (shift == 0)
            spreadBlocks(heightAt, columns, rows, level.reach, shift, W, H, level.high.get());
        else
            spreadBlocks([&](int x, int y) { return from[x + static_cast<size_t>(y) * fromColumns]; }, columns, rows,
                         level.reach, shift, W, H, level.high.get());
    }
    if (!ok) {
        printf(MSG_NO_MEMORY_FOR_PYRAMID, W, H);
        pyramidRefused = true;
        return false;
    }
    made->maxK = levelCount;
    pyramid = std::move(made);
    maxK = levelCount;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    printf(MSG_BUILT, static_cast<int>(elapsed.count()));
    return true;
}

double Heightfield::intersect(Ray ray, IntersectionInfo* info) {
    if (!hasGrid()) return MISS_DIST;
    const Vector& S = ray.start;
    const Vector& D = ray.dir;
    const double dirLength = D.length();
    if (!(dirLength > 0)) return MISS_DIST;

    const TerrainBox box{grid->boxMin, grid->boxMax};
    const double entry = box.closestIntersection(ray);
    if (entry >= MISS_DIST) return MISS_DIST;
    const Vector p0 = S + D * entry;

    // One unit of horizontal travel per step; a (nearly) vertical ray takes
    // one huge step instead.
    const double horizontal = std::sqrt(D.x * D.x + D.z * D.z);
    const Vector v = horizontal < 1e-9 ? D * (VERTICAL_STEP / dirLength) : D * (1.0 / horizontal);

    double n = 0;  // steps from p0
    Vector p;
    int ix, iy;
    if (!hasPyramid()) {
        for (;;) {
            n += 1;
            p = p0 + v * n;
            ix = cellIndex(p.x);
            iy = cellIndex(p.z);
            if (height(ix, iy) > p.y) break;
            if (!box.inside(p)) return MISS_DIST;
        }
    } else {
        // The first point is tested before the box check, as in the plain
        // march: a steep ray may pass through a cell and the bottom of the
        // box within its first step.
        n = 1;
        p = p0 + v;
        ix = cellIndex(p.x);
        iy = cellIndex(p.z);
        const bool descending = v.y < 0;
        for (;;) {
            if (height(ix, iy) > p.y) break;
            if (!box.inside(p)) return MISS_DIST;
            ix = cellIndex(p.x);
            iy = cellIndex(p.z);
            // Level k holds the highest cell within 2^k - 1 cells, which
            // covers every point up to 2^k - 1 steps ahead. A descending ray
            // is lowest at the far end of a jump, an ascending one at its
            // start; each passed level lets the next jump double.
            int k = 1;
            if (descending) {
                while (k < maxK && p.y + powerOfTwo(k) * v.y > getHeight(ix, iy, k)) k++;
            } else {
                while (k < maxK && p.y + powerOfTwo(k - 1) * v.y > getHeight(ix, iy, k)) k++;
            }
            const double jump = powerOfTwo(k - 1);
            n += jump;
            // The plain march stops at the first point beyond the box, after
            // testing it; when that point lies inside a jump (where the
            // pyramid has shown it to be above the terrain), the far end of
            // the jump is never tested: a miss.
            if (jump > 1 && !box.inside(p0 + v * (n - 1))) return MISS_DIST;
            p = p0 + v * n;
            ix = cellIndex(p.x);
            iy = cellIndex(p.z);
        }
    }

    // The hit is reported one unit above the cell's height.
    p.y = height(ix, iy) + 1;
    const double dist = (p - S).length() / dirLength;
    if (!info) return dist;
    info->p = S + D * dist;
    info->dist = dist;
    Color c = grid->normals.getFilteredPixel(static_cast<float>(p.x), static_cast<float>(p.z));
    Vector norm(c.r, c.g, c.b);
    // Beyond the image the normals read black: flat ground faces up.
    info->norm = norm.lengthSqr() > 0 ? normalized(norm) : Vector(0, 1, 0);
    info->u = p.x / grid->heights.getWidth();
    info->v = p.z / grid->heights.getHeight();
    info->geometry = this;
    return dist;
}
