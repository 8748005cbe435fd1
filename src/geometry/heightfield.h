// Heightfield: terrain from a height image, one grid cell per pixel, marched
// one cell of horizontal travel at a time, optionally jumping with a pyramid
// of local maximum heights.
#pragma once

#include <memory>
#include <string>

#include "geometry/geometry.h"
#include "io/bitmap.h"
#include "math/vector.h"

// Per cell: h[0] its height, h[k] (k >= 1) the highest height within 2^k - 1
// cells in x and z (cells beyond the grid count as 0).
struct HighStruct {
    float h[16];
};

// Pixel (x, y) of the image is the cell [x, x + 1) x [y, y + 1) of the x-z
// plane; its height along y is the pixel's brightness times `scale`.
class Heightfield : public Geometry {
  public:
    // Grids with more cells are refused before the image is read: the
    // images and the pyramid take 88 bytes per cell.
    static constexpr int MAX_CELLS = 1 << 24;
    // The pyramid has 15 levels, enough for sides of 2^16 cells; longer
    // grids are marched without it.
    static constexpr int MAX_PYRAMID_SIDE = 1 << 16;

    Bitmap normals;  // per cell the unit normal as the colour (x, y, z)
    Bitmap heights;  // per cell the height in all three channels
    int W = 0, H = 0;
    float scale = 1.0f;
    bool useOptimization = false;
    std::unique_ptr<HighStruct[]> l;  // the pyramid, entry x + y * W
    int maxK = 0;                     // levels 1 ... maxK - 1 are built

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
    bool hasPyramid() const { return static_cast<bool>(l); }
    float getHeight(int x, int y, int k) const {
        if (x < 0 || y < 0 || x >= W || y >= H) return 0.0f;
        return l[x + static_cast<size_t>(y) * W].h[k];
    }

  private:
    // Corners of the box [0, W] x [min(0, lowest), max(0, highest)] x [0, H]
    // around the terrain.
    Vector boxMin = Vector(0, 0, 0), boxMax = Vector(0, 0, 0);
    bool pyramidRefused = false;  // buildStruct failed; not retried

    void clearGrid();
    // False, after a warning, when the scale is not finite or the image
    // file declares more than MAX_CELLS pixels (read from its headers only).
    bool acceptsImage(const char* path) const;
    // Builds the grid from a loaded image (null: the load failed).
    bool build(const Bitmap* image, const char* path);
    float height(int x, int y) const { return heights.getPixel(x, y).r; }
};
