// Heightfield: terrain from a height image, one grid cell per pixel, marched
// one cell of horizontal travel at a time, optionally jumping with a pyramid
// of local maximum heights.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "geometry/geometry.h"
#include "io/bitmap.h"
#include "math/vector.h"

// Level k (k >= 1) of the height pyramid: for each block of 2^shift x
// 2^shift cells, a height that no cell within 2^k - 1 cells (in x and in z)
// of any cell of the block exceeds, cells beyond the grid counting as 0. It
// is the highest cell of the blocks within `reach` blocks of the block (and
// 0 when those run past the grid), `reach` blocks spanning at least
// 2^k - 1 cells. The first two levels are per cell, and exact; above them
// the blocks are 2^(k - 2) cells wide, so each level has at most half the
// entries of the one below and the pyramid takes about 12 bytes per cell
// at most, whatever the shape of the grid.
struct PyramidLevel {
    int shift = 0;                  // blocks of 2^shift cells on a side
    int reach = 0;                  // blocks on each side that the bound covers
    int columns = 0, rows = 0;      // blocks across x and z
    std::unique_ptr<float[]> high;  // entry column + row * columns
};

// The grid built from a height image and the pyramid over it: immutable once
// built, so that the heightfield of a later read of the scene can take them
// over while the scene on screen still uses them.
struct TerrainGrid {
    Bitmap normals;  // per cell the unit normal as the colour (x, y, z)
    Bitmap heights;  // per cell the height in all three channels
    // Corners of the box [0, W] x [min(0, lowest), max(0, highest)] x [0, H]
    // around the terrain.
    Vector boxMin = Vector(0, 0, 0), boxMax = Vector(0, 0, 0);
};
struct TerrainPyramid {
    std::vector<PyramidLevel> levels;
    int maxK = 0;
};
// What a heightfield's file gives, built with the properties that shape it
// (scale, and useOptimization when it comes before the file).
struct HeightfieldAsset {
    std::shared_ptr<const TerrainGrid> grid;
    std::shared_ptr<const TerrainPyramid> pyramid;  // null when none was built with the grid
};

// Pixel (x, y) of the image is the cell [x, x + 1) x [y, y + 1) of the x-z
// plane; its height along y is the pixel's brightness times `scale`.
class Heightfield : public Geometry {
  public:
    // Grids with more cells are refused before the image is read: the
    // images take 24 bytes per cell, the pyramid at most 12 more.
    static constexpr int MAX_CELLS = 1 << 24;

    int W = 0, H = 0;
    float scale = 1.0f;
    bool useOptimization = false;
    // The pyramid has levels 1 ... maxK - 1 (entry 0 stays empty; level 0 is
    // the height itself), with 2^maxK cells the first power of two at least
    // as long as the grid's longer side.
    int maxK = 0;

    void registerProperties(SceneParser& parser) override;
    // Handles "file": loads the image and builds the grid at once.
    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    // Builds the pyramid when useOptimization was switched on after "file".
    void beginFrame() override;
    double intersect(Ray ray, IntersectionInfo* info) override;
    std::string getName() const override { return "Heightfield"; }

    // Builds the grid from the image file `path` (already resolved): false,
    // after a warning, when it cannot be read or is too large.
    bool load(const char* path);
    // Builds the pyramid (false, after a warning, when the grid cannot have
    // one) and prints how long that took.
    bool buildStruct();
    bool hasGrid() const { return W > 0 && H > 0; }
    // The terrain's box: intersect reports no hit for a ray that misses it
    // (its distances lead to points above the cells, not along the ray).
    bool getHitRegion(BBox& box) const override;
    bool hasPyramid() const { return pyramid != nullptr; }
    // Level k of the pyramid at cell (x, y): its height for k = 0, the
    // bound of the cell's block for k >= 1; 0 beyond the grid.
    float getHeight(int x, int y, int k) const {
        if (x < 0 || y < 0 || x >= W || y >= H) return 0.0f;
        if (k == 0) return height(x, y);
        const PyramidLevel& level = pyramid->levels[k];
        return level.high[(x >> level.shift) + static_cast<size_t>(y >> level.shift) * level.columns];
    }
    // The heights per cell (in all three channels) and the unit normals
    // (x, y, z as the colour); empty without a grid.
    const Bitmap& heightMap() const;
    const Bitmap& normalMap() const;
    // What the file named last was built into, for a later read to take
    // over; and taking over such a build (nothing is printed: nothing is
    // read or built).
    HeightfieldAsset asset() const { return HeightfieldAsset{grid, pyramid}; }
    void takeOver(const HeightfieldAsset& built);
    // The properties that shape what a file named now is built into.
    std::string shapeOfFile() const;

  private:
    std::shared_ptr<const TerrainGrid> grid;
    std::shared_ptr<const TerrainPyramid> pyramid;
    bool pyramidRefused = false;  // buildStruct failed; not retried

    void clearGrid();
    // False, after a warning, when the scale is not finite or the image
    // file declares more than MAX_CELLS pixels (read from its headers only).
    bool acceptsImage(const char* path) const;
    // Builds the grid from a loaded image (null: the load failed).
    bool build(const Bitmap* image, const char* path);
    float height(int x, int y) const { return grid->heights.getPixel(x, y).r; }
};
