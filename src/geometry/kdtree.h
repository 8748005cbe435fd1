// The kd-tree over a mesh's triangles: construction and the nearest-hit walk.
//
// Cells are cut by axis-aligned planes, the axis cycling x, y, z with the
// depth; a triangle that overlaps both sides of a cut is listed on both. The
// nodes live in one array (the two children of a node side by side) and the
// leaves' triangle lists in another, so the walk touches few cache lines.
// Cells are not stored: the walk derives them from the mesh's box.
#pragma once

#include <vector>

#include "geometry/bbox.h"
#include "geometry/geometry.h"
#include "math/matrix.h"

class Mesh;

struct KDNode {
    double splitPos;  // inner node: the cutting plane's coordinate along axis
    int axis;         // AXIS_X, AXIS_Y, AXIS_Z, or AXIS_UNDEF for a leaf
    int first;        // inner node: index of the lower child (the upper follows); leaf: start in the index list
    int count;        // leaf: number of triangle indices

    bool isLeaf() const { return axis == AXIS_UNDEF; }
};

class KDTree {
  public:
    std::vector<KDNode> nodes;  // nodes[0] is the root
    std::vector<int> indices;   // the leaves' triangle lists, in ascending order within a leaf

    // Builds the tree over the triangles of the mesh that a ray can hit (not
    // the degenerate ones), inside the mesh's box. `threads` bounds the
    // worker threads (0: one per core); the tree comes out the same for any
    // number. False when the work budget made some cell a leaf early.
    bool build(const Mesh& mesh, int threads = 0);
};

// Cells with fewer triangles are leaves.
const int KD_MAX_LEAF_TRIANGLES = 20;
// Cells below this depth are leaves.
const int KD_MAX_DEPTH = 64;
// Down to this depth the cut is searched for a balance of the two sides.
const int KD_BALANCED_CUT_DEPTH = 5;
// A cell whose cut leaves both children with every one of its triangles this
// many times since a cut on its path last separated any of them becomes a
// leaf: its triangles overlap one another in one small region (duplicated or
// coplanar overlapping faces), and further cuts would only copy them.
const int KD_MAX_FUTILE_CUTS = 3;

// The work of a tree's cuts: each cut costs the triangle references it puts
// in the lists of its two cells, and all the cuts of a tree may cost this
// many per triangle. Where many triangles overlap over a whole area, cuts
// keep copying most of them into both cells; a tree that would cost more is
// built again with the budget shared out: each cell gets what its parent's
// cut left, shared between the two cells in proportion to their lists, and
// a cell whose cut would cost more than its share becomes a leaf. Ordinary
// meshes need a fraction of the budget (some 10 to 30 references per
// triangle), so their trees never meet it, and the build's time and memory
// stay in proportion to the mesh.
const long long KD_WORK_PER_TRIANGLE = 64;

// One nearest-hit search through the tree.
class Intersector {
  public:
    Intersector(const Mesh& mesh, const Ray& ray, IntersectionInfo* info);
    // The nearest hit's distance, or MISS_DIST; fills info on a hit.
    double intersect();

  private:
    const Mesh& mesh;
    const KDNode* nodes;
    const int* indices;
    Ray ray;
    IntersectionInfo* info;
    double minDist;
    int bestTriangle;
    double bestLambda2, bestLambda3;

    // Searches the subtree of node whose cell is bbox; true when it found a
    // hit lying inside bbox.
    bool doIt(const BBox& bbox, int node);
};
