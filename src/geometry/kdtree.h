// The kd-tree over a mesh's triangles: construction and the walks (the
// nearest hit, and any hit below a limit for shadow rays).
//
// Cells are cut by axis-aligned planes that the surface-area heuristic
// chooses; a triangle that overlaps both sides of a cut is listed on both.
// The nodes live in one array of 8-byte nodes (the two children of a node
// side by side), the leaves' lists in another, and what the ray test needs
// of each triangle in a third. Cells are not stored: the walk derives them
// from the mesh's box and the cuts.
#pragma once

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

#include "geometry/bbox.h"
#include "geometry/geometry.h"
#include "math/matrix.h"

class Mesh;

// Memory for the tree's large arrays: an array of 2 MB or more is mapped on
// 2 MB boundaries and the system is asked to back it with large pages, so
// that filling it takes a few hundred page faults instead of hundreds of
// thousands (the build writes each of its arrays once, through). Arrays
// from 64 KB up are mappings of their own, which go back to the system as
// soon as they are released (from malloc, those released by the build's
// threads would stay with the threads' heaps); smaller ones come from
// malloc. Throws std::bad_alloc when there is no memory.
void* allocateLargeArray(size_t bytes);
void releaseLargeArray(void* p, size_t bytes);

template <class T>
struct LargeArrayAllocator {
    typedef T value_type;
    LargeArrayAllocator() = default;
    template <class U>
    LargeArrayAllocator(const LargeArrayAllocator<U>&) {}
    T* allocate(size_t n) { return static_cast<T*>(allocateLargeArray(n * sizeof(T))); }
    // Elements made without a value are left unset, as in a plain array:
    // the build writes each one before it reads it, and pages it never
    // writes cost no memory.
    template <class U>
    void construct(U* p) {
        ::new (static_cast<void*>(p)) U;
    }
    template <class U, class... Args>
    void construct(U* p, Args&&... args) {
        ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
    void deallocate(T* p, size_t n) { releaseLargeArray(p, n * sizeof(T)); }
    template <class U>
    bool operator==(const LargeArrayAllocator<U>&) const { return true; }
    template <class U>
    bool operator!=(const LargeArrayAllocator<U>&) const { return false; }
};
template <class T>
using LargeArray = std::vector<T, LargeArrayAllocator<T>>;

// A node. An inner node holds its cut's axis, the cut's position (a float:
// cuts are placed on values a float holds, so that the build and the walk
// see the very same plane in double precision) and the index of its lower
// child (the upper one follows it). A leaf holds the start and length of
// its list.
class KDNode {
  public:
    static KDNode inner(int axis, float splitPos, int lowerChild) {
        KDNode n;
        n.word = static_cast<uint32_t>(lowerChild) << 2 | static_cast<uint32_t>(axis);
        std::memcpy(&n.data, &splitPos, sizeof(float));
        return n;
    }
    static KDNode leaf(int first, int count) {
        KDNode n;
        n.word = static_cast<uint32_t>(first) << 2 | AXIS_UNDEF;
        n.data = static_cast<uint32_t>(count);
        return n;
    }

    bool isLeaf() const { return (word & 3) == AXIS_UNDEF; }
    // AXIS_X, AXIS_Y, AXIS_Z, or AXIS_UNDEF for a leaf.
    int axis() const { return static_cast<int>(word & 3); }
    // Inner node: the lower child; leaf: the start of its list.
    int first() const { return static_cast<int>(word >> 2); }
    // Inner node: the cut's position along the axis.
    double splitPos() const {
        float f;
        std::memcpy(&f, &data, sizeof(float));
        return f;
    }
    // Leaf: the length of its list.
    int count() const { return static_cast<int>(data); }

  private:
    uint32_t word = AXIS_UNDEF;  // first() << 2 | axis()
    uint32_t data = 0;           // the float cut, or the leaf's count
};

// What the ray test needs of a triangle: its corner A and its edges AB and
// AC (B - A and C - A as the mesh computes them; the plane normal AB x AC is
// computed from them by each test, with the same result).
struct KDRecord {
    Vector A, AB, AC;
};

// The nearest hit of a walk: its distance (MISS_DIST for none), the
// triangle and its barycentric weights of B and C.
struct KDHit {
    double dist = MISS_DIST;
    int triangle = -1;
    double lambda2 = 0, lambda3 = 0;
    // The triangle's record (null without a hit): its edges, at hand after
    // the walk, are those the mesh's face normal is made of.
    const KDRecord* record = nullptr;
};

class KDTree {
  public:
    LargeArray<KDNode> nodes;  // nodes[0] is the root
    // The triangles in the tree, in ascending order; the leaves' lists and
    // the records refer to them by their positions here. Empty when every
    // triangle of the mesh is in the tree: positions are triangles then.
    LargeArray<int> members;
    // The leaves' lists, each in ascending order.
    LargeArray<int> indices;
    // One for each member, in the same order.
    LargeArray<KDRecord> records;

    // The triangle that the k-th entry of the leaves' lists names.
    int triangleAt(int k) const { return triangleOf(indices[k]); }
    // The triangle at a position of the leaves' lists.
    int triangleOf(int position) const { return members.empty() ? position : members[position]; }

    // Builds the tree over the triangles of the mesh that a ray can hit (not
    // the degenerate ones), inside the mesh's box. `threads` bounds the
    // worker threads (0: one per core); the tree comes out the same for any
    // number. False when the work budget made some cell a leaf early.
    bool build(const Mesh& mesh, int threads = 0);
    // Makes the records, and the box the walks start in, from the mesh (the
    // last step of build; for trees made by hand, whose lists hold triangle
    // indices, with members or without).
    void makeRecords(const Mesh& mesh, int threads = 1);

    // The walk: the leaves along the ray in the order the ray meets them,
    // each with the ray's part in its cell, stopping at the first leaf that
    // holds a hit within that part. On a tie, the triangle listed later.
    // The leaves' triangles are tested with AVX2 where the processor has
    // it; `baseline` asks for the code without it, which gives the same
    // answers (for the tests).
    KDHit nearest(const Ray& ray, bool baseline = false) const;
    // nearest for the rays whose bits are set in `lanes` (bit k: rays[k]),
    // into hits[k]; the others get no hit. Rays from one
    // start are walked together.
    void nearestFour(const Ray (&rays)[4], int lanes, KDHit (&hits)[4], bool baseline = false) const;
    // Whether some triangle is hit at a distance d (below MISS_DIST) with
    // limit > d / scale: the shadow test of a node whose object space
    // scales the world's distances by `scale`. Stops at the first such hit.
    bool anyHitBelow(const Ray& ray, double scale, double limit, bool baseline = false) const;

  private:
    // The mesh's box grown by the cells' margin, where every walk starts.
    BBox reach;
};

// The margin by which every cell of a tree over the box `root` is grown:
// a triangle is listed in a cell when it overlaps the grown cell, so a
// triangle that only touches the cell, or misses it by a rounding error, is
// listed in it as well, and the walk finds a hit in every cell whose part
// of the ray comes within rounding of it. 1e-7 of the root's largest side
// and 1e-9 of its coordinates' magnitude: far beyond the rounding of the
// walk's distances, far below the size of the cells.
double cellMargin(const BBox& root);
// `cell` grown by `margin` on every side.
BBox grownCell(const BBox& cell, double margin);

// Cells with fewer triangles are leaves.
const int KD_MAX_LEAF_TRIANGLES = 20;
// Cells below this depth are leaves.
const int KD_MAX_DEPTH = 64;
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

