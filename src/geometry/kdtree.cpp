// The kd-tree: construction by the surface-area heuristic, and the walk
// along the ray through the cells it passes, nearest first.
#include "geometry/kdtree.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>

#include <sys/mman.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "geometry/mesh.h"
#include "io/utilities.h"

namespace {

// The surface-area heuristic: a cell's cut is chosen among the planes
// between this many equal slices along each axis, whatever the length of its
// list (fewer slices for short lists build faster but place the cuts of the
// deep cells, which most rays pass through, worse); a ray's expected cost is
// counted in steps through inner nodes and triangle tests, and a cut that
// leaves one side empty counts this much of its cost.
const int MAX_BINS = 32;
const double TRAVERSAL_COST = 1.0;
const double TRIANGLE_COST = 1.0;
const double EMPTY_SIDE_FACTOR = 0.8;
// Triangle lists at least this long are counted and divided by several
// threads at once.
const size_t PARALLEL_LIST_SIZE = 1 << 15;
// Cells with shorter lists are not worth a thread of their own.
const size_t PIECE_SIZE = 1 << 12;
// The memory of lists at least this long is released as soon as they have
// been divided.
const size_t RELEASED_LIST_SIZE = 1 << 18;
// The references a piece makes are added to the build's total in sums of
// at least this many (and at the piece's end).
const long long SUM_EVERY = 1 << 16;

// Gives the whole pages of [p, p + bytes) back to the system; they read as
// zeros if they are touched again.
void releasePages(void* p, size_t bytes) {
    const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    const uintptr_t first = (reinterpret_cast<uintptr_t>(p) + page - 1) / page * page;
    const uintptr_t last = (reinterpret_cast<uintptr_t>(p) + bytes) / page * page;
    if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

// Runs body(w) for w = 0 ... workers - 1 at once, each on a thread of its
// own (the first on the calling thread).
template <class Body>
void onWorkers(int workers, Body body) {
    std::vector<std::thread> pool;
    for (int w = 1; w < workers; w++) pool.emplace_back(body, w);
    body(0);
    for (std::thread& th : pool) th.join();
}

// Runs body(begin, end, worker) over [0, n) in up to `workers` chunks at
// once, worker k on the k-th chunk (one chunk below PARALLEL_LIST_SIZE).
template <class Body>
void forChunks(size_t n, int workers, Body body) {
    if (workers <= 1 || n < PARALLEL_LIST_SIZE) {
        body(0, n, 0);
        return;
    }
    const size_t chunk = (n + workers - 1) / workers;
    onWorkers(workers, [&](int w) { body(std::min(n, chunk * w), std::min(n, chunk * (w + 1)), w); });
}

// The slice of a position counted in slices from the cell's start: 0 ...
// top, by the minimum and maximum instructions, without branches (which
// the counts of slices would otherwise take for every triangle and axis);
// not-a-number, which a cell too large for a double gives, counts as 0.
inline int sliceOf(double x, double top) {
#ifdef __SSE2__
    return _mm_cvttsd_si32(_mm_min_sd(_mm_max_sd(_mm_set_sd(x), _mm_setzero_pd()), _mm_set_sd(top)));
#else
    const double atLeastZero = x > 0 ? x : 0.0;
    return static_cast<int>(atLeastZero < top ? atLeastZero : top);
#endif
}

// A part of the tree built on its own: its nodes and references, and the
// parts built apart within it, which the whole tree holds where one thread
// building all of it would have put them.
struct Piece {
    LargeArray<KDNode> nodes;
    LargeArray<int> indices;
    // The lists of the cells on the path being built, one after another:
    // a cell's cut writes its two lists after the last one.
    LargeArray<int> lists;
    // A part's root takes the place of node `slot`; the part's other nodes
    // and its references follow the piece's first `nodesBefore` nodes and
    // `indicesBefore` references (and the parts before it), in the order
    // the parts were finished.
    struct Part {
        int slot;
        size_t nodesBefore, indicesBefore;
        std::unique_ptr<Piece> piece;
    };
    std::vector<Part> parts;
    // With the parts' (once counted).
    size_t allNodes = 0, allIndices = 0;
    // References the piece's cuts made that the build's total does not
    // hold yet (the first attempt).
    long long unsummed = 0;

    void count() {
        allNodes = nodes.size();
        allIndices = indices.size();
        for (Part& part : parts) {
            part.piece->count();
            allNodes += part.piece->allNodes - 1;
            allIndices += part.piece->allIndices;
        }
    }
};

// Where a piece's nodes and references go in the whole tree: its node k > 0
// at nodeBase + k, plus the nodes of its parts before k; its root at
// `root`; its reference j at indexBase + j, plus the references of its
// parts before j.
struct Placement {
    const Piece* piece;
    size_t root, nodeBase, indexBase;

    size_t nodeAt(size_t k) const {
        if (k == 0) return root;
        size_t at = nodeBase + k;
        for (const Piece::Part& part : piece->parts)
            if (part.nodesBefore <= k) at += part.piece->allNodes - 1;
        return at;
    }
    size_t indexAt(size_t j) const {
        size_t at = indexBase + j;
        for (const Piece::Part& part : piece->parts)
            if (part.indicesBefore <= j) at += part.piece->allIndices;
        return at;
    }
    // Where the list of leaf k, from its reference j, goes: after the
    // references of the parts finished before the leaf was made (a leaf
    // without triangles made just before a part was finished starts where
    // the part's references go, and stays before them).
    size_t listAt(size_t k, size_t j) const {
        size_t at = indexBase + j;
        for (const Piece::Part& part : piece->parts)
            if (part.nodesBefore <= k) at += part.piece->allIndices;
        return at;
    }
};

// The placements of `piece` (placed by `place`) and of all its parts.
void placeParts(const Placement& place, std::vector<Placement>& out) {
    out.push_back(place);
    size_t nodesBefore = 0, indicesBefore = 0;  // of the parts before
    for (const Piece::Part& part : place.piece->parts) {
        // The part's nodes after its root follow the piece's first
        // nodesBefore nodes and the parts before it.
        const size_t first = place.nodeBase + part.nodesBefore + nodesBefore;
        placeParts({part.piece.get(), place.nodeAt(static_cast<size_t>(part.slot)), first - 1,
                    place.indexBase + part.indicesBefore + indicesBefore},
                   out);
        nodesBefore += part.piece->allNodes - 1;
        indicesBefore += part.piece->allIndices;
    }
}

// Builds a tree by the cutting rules within a budget of work: every cut
// costs the triangle references it puts in the lists of its two cells.
//
// The first attempt makes every cut and only counts the references, and is
// abandoned as soon as their total passes the budget (the outcome does not
// depend on the order in which threads reach it: the total of the complete
// tree decides). Only then a second attempt shares the budget out: every cut
// is paid for out of the budget its cell was given, and what is left is
// shared between the two cells in proportion to their lists; a cell whose
// cut its budget cannot pay becomes a leaf. The shares depend only on the
// cells' own lists, so this tree too is the same whatever the order in which
// threads build it.
class Builder {
  public:
    // `shared`: the second attempt; else the first, abandoned past `budget`.
    // The lists hold positions in `members` (the triangles in the tree;
    // empty when every triangle is), whose boxes `triangleBoxes` holds in
    // the same order.
    Builder(const Mesh& mesh, const LargeArray<int>& members, const BBox* triangleBoxes,
            long long budget, bool shared)
        : mesh(mesh),
          members(members),
          triangleBoxes(triangleBoxes),
          budget(budget),
          shared(shared),
          margin(cellMargin(mesh.bbox)) {}

    bool abandoned() const { return stop.load(); }

    // Starts a piece whose cell holds list[0, n) (the members 0 ... n - 1
    // when `list` is null).
    static void startPiece(Piece& out, const int* list, size_t n) {
        // Room for the lists along a path of an ordinary tree (each cut's
        // lists come to little more than its cell's, and they halve from cut
        // to cut): room never touched costs no memory, and room that runs
        // out grows.
        out.lists.reserve(5 * n + 64);
        out.lists.resize(n);
        for (size_t k = 0; k < n; k++) out.lists[k] = list ? list[k] : static_cast<int>(k);
    }

    // Builds the subtree of a started piece's cell into it.
    void buildPiece(Piece& out, const BBox& bbox, int depth, int futile, int workers, long long work) {
        const size_t n = out.lists.size();
        // Room for what trees of ordinary meshes make (fewer nodes than
        // triangles, some three references per triangle).
        out.nodes.reserve(n + 1);
        out.indices.reserve(3 * n);
        out.nodes.push_back(KDNode());
        build(out, 0, 0, n, n, bbox, depth, futile, workers, work);
        if (!shared) addReferences(out);
        LargeArray<int>().swap(out.lists);
    }

  private:
    const Mesh& mesh;
    const LargeArray<int>& members;
    const BBox* const triangleBoxes;  // around each member's corners
    const long long budget;
    const bool shared;
    const double margin;  // of every cell
    std::atomic<long long> references{0};  // made so far in the first attempt
    std::atomic<bool> stop{false};

    // Adds the references a piece has made since it last did to the total
    // of the first attempt (a total every thread's cuts would otherwise
    // update, at a cost, at every cut); false, and the attempt abandoned,
    // when it passes the budget.
    bool addReferences(Piece& out) {
        const long long made = out.unsummed;
        out.unsummed = 0;
        if ((references += made) > budget) stop = true;
        return !stop.load();
    }

    // A cell and the cell grown by the margin, against which triangles are
    // tested.
    struct Cell {
        BBox box, grown;

        Cell(const BBox& b, double margin) : box(b), grown(grownCell(b, margin)) {}
    };

    // Whether member i overlaps the grown cell. A triangle whose box lies
    // in the cell has its corners inside; one whose box lies beyond a face
    // of the grown cell cannot overlap; the rest go through the exact test.
    bool overlaps(const Cell& cell, int i) const {
        const BBox& t = triangleBoxes[i];
        const BBox& c = cell.box;
        if (c.vmin.x <= t.vmin.x && t.vmax.x <= c.vmax.x && c.vmin.y <= t.vmin.y && t.vmax.y <= c.vmax.y &&
            c.vmin.z <= t.vmin.z && t.vmax.z <= c.vmax.z)
            return true;
        const BBox& g = cell.grown;
        if (t.vmin.x > g.vmax.x || t.vmax.x < g.vmin.x || t.vmin.y > g.vmax.y || t.vmax.y < g.vmin.y ||
            t.vmin.z > g.vmax.z || t.vmax.z < g.vmin.z)
            return false;
        const Triangle& tri = mesh.triangles[members.empty() ? i : members[i]];
        return g.intersectTriangle(mesh.vertices[tri.v[0]], mesh.vertices[tri.v[1]], mesh.vertices[tri.v[2]]);
    }

    // The cut the surface-area heuristic prefers for a cell of box `box`
    // holding T: of the planes between equal slices along each axis (on
    // float values inside the cell, more than two margins from its faces),
    // the one with the least expected cost of a ray through the cell,
    // counting each triangle by the part of its box inside the cell. None
    // (axis -1) when no cut is cheaper than the leaf.
    struct Cut {
        int axis = -1;
        float pos = 0;
    };
    Cut chooseCut(const int* T, size_t n, const BBox& box, int workers) const {
        const int bins = MAX_BINS;
        double extent[3], scale[3];
        for (int a = 0; a < 3; a++) {
            extent[a] = box.vmax[a] - box.vmin[a];
            scale[a] = extent[a] > 0 ? bins / extent[a] : 0;
        }
        const double top = bins - 1;
        // Per axis: the triangles whose part starts, and ends, in each slice.
        const int stride = 3 * 2 * MAX_BINS;
        auto count = [&](size_t begin, size_t end, int* c) {
            for (size_t k = begin; k < end; k++) {
                const BBox& t = triangleBoxes[T[k]];
                for (int a = 0; a < 3; a++) {
                    // Within 0 ... bins - 1 before the conversion (the
                    // coordinates are finite).
                    const double lo = (std::max(t.vmin[a], box.vmin[a]) - box.vmin[a]) * scale[a];
                    const double hi = (std::min(t.vmax[a], box.vmax[a]) - box.vmin[a]) * scale[a];
                    c[(a * 2) * MAX_BINS + sliceOf(lo, top)]++;
                    c[(a * 2 + 1) * MAX_BINS + sliceOf(hi, top)]++;
                }
            }
        };
        int counts[3 * 2 * MAX_BINS] = {};
        if (workers <= 1 || n < PARALLEL_LIST_SIZE) {
            count(0, n, counts);
        } else {
            std::vector<int> parts(static_cast<size_t>(workers) * stride, 0);
            forChunks(n, workers, [&](size_t begin, size_t end, int w) { count(begin, end, &parts[w * stride]); });
            for (int w = 0; w < workers; w++)
                for (int j = 0; j < stride; j++) counts[j] += parts[w * stride + j];
        }
        auto halfArea = [](double x, double y, double z) { return x * y + y * z + z * x; };
        const double area = halfArea(extent[0], extent[1], extent[2]);
        Cut best;
        double bestCost = TRIANGLE_COST * static_cast<double>(n);
        if (!(area > 0)) return best;
        for (int a = 0; a < 3; a++) {
            if (!(extent[a] > 0)) continue;
            const int* starts = counts + (a * 2) * MAX_BINS;
            const int* ends = counts + (a * 2 + 1) * MAX_BINS;
            const int b = (a + 1) % 3, c = (a + 2) % 3;
            long long left = 0, right = static_cast<long long>(n);
            float previous = static_cast<float>(box.vmin[a]);
            for (int k = 1; k < bins; k++) {
                left += starts[k - 1];
                right -= ends[k - 1];
                const float pos = static_cast<float>(box.vmin[a] + extent[a] * k / bins);
                // Cells thinner than a few margins would overlap each other
                // almost wholly once grown: such a cut separates next to
                // nothing.
                if (!(pos - box.vmin[a] > 2 * margin && box.vmax[a] - pos > 2 * margin) || pos == previous) continue;
                previous = pos;
                const double lowerArea = halfArea(pos - box.vmin[a], extent[b], extent[c]);
                const double upperArea = halfArea(box.vmax[a] - pos, extent[b], extent[c]);
                double cost = TRAVERSAL_COST + TRIANGLE_COST *
                                                   (lowerArea * static_cast<double>(left) +
                                                    upperArea * static_cast<double>(right)) /
                                                   area;
                if (left == 0 || right == 0) cost *= EMPTY_SIDE_FACTOR;
                if (cost < bestCost) {
                    bestCost = cost;
                    best.axis = a;
                    best.pos = pos;
                }
            }
        }
        return best;
    }


    // Divides the list of `cell` between the two cells of a cut along
    // `axis` at `pos`, keeping its order in both: `lower` and `upper`
    // receive what overlaps each grown cell (their lengths are returned).
    // Every triangle of the list overlaps the grown `cell`, and the grown
    // cells of the cut are the grown `cell` on either side of pos + margin
    // and pos - margin: a triangle wholly on one side of that band overlaps
    // that cell alone. One that reaches both sides of the plane with its box
    // within the cell across the cut's axis crosses the plane inside the
    // cell, so it overlaps both. The rest take the exact test.
    void divide(const int* list, size_t n, const BBox& cell, int axis, double pos, const Cell& lower,
                const Cell& upper, int workers, int* lowerOut, int* upperOut, size_t& lowerCount,
                size_t& upperCount) const {
        const int b = (axis + 1) % 3, c = (axis + 2) % 3;
        const double below = pos - margin, above = pos + margin;
        auto sides = [&](int i, bool& inLower, bool& inUpper) {
            const BBox& t = triangleBoxes[i];
            if (t.vmax[axis] < below || t.vmin[axis] > above) {
                inLower = t.vmax[axis] < below;
                inUpper = !inLower;
                return;
            }
            if (t.vmin[axis] <= pos && pos <= t.vmax[axis] && cell.vmin[b] <= t.vmin[b] && t.vmax[b] <= cell.vmax[b] &&
                cell.vmin[c] <= t.vmin[c] && t.vmax[c] <= cell.vmax[c]) {
                inLower = inUpper = true;
                return;
            }
            inLower = overlaps(lower, i);
            inUpper = overlaps(upper, i);
        };
        // [begin, end) of the list into the lists from lowerOut + begin and
        // upperOut + begin (at most end - begin entries each).
        auto divideRange = [&](size_t begin, size_t end, size_t& l, size_t& u) {
            l = u = 0;
            for (size_t k = begin; k < end; k++) {
                bool inLower, inUpper;
                sides(list[k], inLower, inUpper);
                if (inLower) lowerOut[begin + l++] = list[k];
                if (inUpper) upperOut[begin + u++] = list[k];
            }
        };
        if (workers <= 1 || n < PARALLEL_LIST_SIZE) {
            divideRange(0, n, lowerCount, upperCount);
            return;
        }
        // Each chunk writes its parts where the chunk starts, then the parts
        // move down, in order, to follow one another: no memory beyond the
        // two lists.
        std::vector<size_t> starts(workers, 0), lowerParts(workers, 0), upperParts(workers, 0);
        forChunks(n, workers, [&](size_t begin, size_t end, int w) {
            starts[w] = begin;
            divideRange(begin, end, lowerParts[w], upperParts[w]);
        });
        lowerCount = upperCount = 0;
        for (int w = 0; w < workers; w++) {
            std::memmove(lowerOut + lowerCount, lowerOut + starts[w], lowerParts[w] * sizeof(int));
            lowerCount += lowerParts[w];
            std::memmove(upperOut + upperCount, upperOut + starts[w], upperParts[w] * sizeof(int));
            upperCount += upperParts[w];
        }
    }

    static void makeLeaf(Piece& out, int node, size_t begin, size_t end) {
        out.nodes[node] = KDNode::leaf(static_cast<int>(out.indices.size()), static_cast<int>(end - begin));
        out.indices.insert(out.indices.end(), out.lists.begin() + begin, out.lists.begin() + end);
    }

    // Builds the cell whose list is lists[begin, end) on `node`; `top` is
    // where the lists of its cut go. `futile`: cuts since the last one on
    // the path that separated any triangles, which left both children with
    // every triangle. `workers`: threads this subtree may use. `work`: in
    // the second attempt, the references its cuts may create.
    void build(Piece& out, int node, size_t begin, size_t end, size_t top, const BBox& bbox, int depth, int futile,
               int workers, long long work) {
        if (stop.load(std::memory_order_relaxed)) return;
        const size_t n = end - begin;
        if (n < static_cast<size_t>(KD_MAX_LEAF_TRIANGLES) || depth > KD_MAX_DEPTH) {
            makeLeaf(out, node, begin, end);
            return;
        }
        // A cut costs about the list's length at least (each triangle goes
        // to one side or both): a smaller share need not look for one.
        if (shared && static_cast<long long>(n) > work) {
            makeLeaf(out, node, begin, end);
            return;
        }
        const Cut chosen = chooseCut(out.lists.data() + begin, n, bbox, workers);
        if (chosen.axis < 0) {
            makeLeaf(out, node, begin, end);
            return;
        }
        const int axis = chosen.axis;
        const float cut = chosen.pos;
        BBox lower, upper;
        bbox.split(axis, cut, lower, upper);
        // Room for both lists at their longest; the upper one then moves
        // down to follow the lower one.
        if (out.lists.size() < top + 2 * n) out.lists.resize(top + 2 * n);
        size_t lowerCount, upperCount;
        int* lists = out.lists.data();
        divide(lists + begin, n, bbox, axis, cut, Cell(lower, margin), Cell(upper, margin), workers, lists + top,
               lists + top + n, lowerCount, upperCount);
        std::memmove(lists + top + lowerCount, lists + top + n, upperCount * sizeof(int));

        const bool separated = (lowerCount > 0 && lowerCount < n) || (upperCount > 0 && upperCount < n);
        if (separated)
            futile = 0;
        else if (lowerCount == n && upperCount == n && ++futile >= KD_MAX_FUTILE_CUTS) {
            makeLeaf(out, node, begin, end);
            return;
        }
        const long long made = static_cast<long long>(lowerCount + upperCount);
        long long lowerWork = 0, upperWork = 0;
        if (!shared) {
            out.unsummed += made;
            if (out.unsummed >= SUM_EVERY && !addReferences(out)) return;
        } else {
            if (made > work) {
                makeLeaf(out, node, begin, end);
                return;
            }
            // The rest, shared in proportion to the lists (the product in
            // double: it could pass the range of long long).
            const long long rest = work - made;
            lowerWork = std::min(rest, static_cast<long long>(static_cast<double>(rest) *
                                                              static_cast<double>(lowerCount) /
                                                              static_cast<double>(made)));
            upperWork = rest - lowerWork;
        }

        // The cell's own list is not read again: a long one's memory goes
        // back to the system now rather than when the piece is done.
        if (n >= RELEASED_LIST_SIZE) releasePages(out.lists.data() + begin, n * sizeof(int));
        const int first = static_cast<int>(out.nodes.size());
        out.nodes[node] = KDNode::inner(axis, cut, first);
        out.nodes.push_back(KDNode());
        out.nodes.push_back(KDNode());
        const size_t lowerBegin = top, upperBegin = top + lowerCount, next = upperBegin + upperCount;

        if (workers > 1 && upperCount >= PIECE_SIZE) {
            // While there are threads for it, another thread builds the upper
            // cell's subtree as a piece of its own (with its share of the
            // threads), placed after the lower one's when the tree is
            // assembled: the layout one thread gives, whatever the thread
            // count. Its list is copied first: the lower cell's cuts may move
            // `out`'s.
            std::unique_ptr<Piece> upperPiece(new Piece);
            startPiece(*upperPiece, out.lists.data() + upperBegin, upperCount);
            // The threads shared in proportion to the lists, one at least each.
            const int lowerWorkers = std::min(
                workers - 1, std::max(1, static_cast<int>(std::lround(static_cast<double>(workers) *
                                                                      static_cast<double>(lowerCount) /
                                                                      static_cast<double>(made)))));
            const int upperWorkers = workers - lowerWorkers;
            std::thread worker(
                [&] { buildPiece(*upperPiece, upper, depth + 1, futile, upperWorkers, upperWork); });
            build(out, first, lowerBegin, upperBegin, next, lower, depth + 1, futile, lowerWorkers, lowerWork);
            worker.join();
            if (stop.load()) return;
            out.parts.push_back({first + 1, out.nodes.size(), out.indices.size(), std::move(upperPiece)});
            return;
        }
        build(out, first, lowerBegin, upperBegin, next, lower, depth + 1, futile, workers, lowerWork);
        build(out, first + 1, upperBegin, next, next, upper, depth + 1, futile, workers, upperWork);
    }
};

}  // namespace

namespace {

// The hash of a triangle's fields.
uint64_t triangleHash(const Triangle& t) {
    uint64_t h = static_cast<uint32_t>(t.material);
    for (int k = 0; k < 3; k++)
        h = (h ^ static_cast<uint32_t>(t.v[k]) ^ static_cast<uint64_t>(static_cast<uint32_t>(t.n[k])) << 21 ^
             static_cast<uint64_t>(static_cast<uint32_t>(t.t[k])) << 42) *
            0x9E3779B97F4A7C15ULL;
    return h;
}

bool sameTriangle(const Triangle& a, const Triangle& b) {
    for (int k = 0; k < 3; k++)
        if (a.v[k] != b.v[k] || a.n[k] != b.n[k] || a.t[k] != b.t[k]) return false;
    return a.material == b.material;
}

// Triangles that a later one repeats exactly share their first corner: the
// triangles are shared out among the workers by it, and each worker looks
// for repeats among its own share only.
int shareOf(const Triangle& t, int workers) { return static_cast<int>(static_cast<uint32_t>(t.v[0]) % workers); }
// At most this many shares (a share is kept in a byte per triangle).
const int MAX_SHARES = 255;

// The nodes and lists of a tree built in pieces, each piece copied into
// place by a thread of its own.
void assemble(Piece& piece, int threads, LargeArray<KDNode>& nodes, LargeArray<int>& indices) {
    piece.count();
    std::vector<Placement> placements;
    placeParts({&piece, 0, 0, 0}, placements);
    nodes.resize(piece.allNodes);
    indices.resize(piece.allIndices);
    // The slots of a piece's parts are left to their roots; the nodes'
    // children and the leaves' lists move with the piece.
    std::atomic<size_t> taken{0};
    onWorkers(std::min(threads, static_cast<int>(placements.size())), [&](int) {
        for (size_t p; (p = taken++) < placements.size();) {
            const Placement& place = placements[p];
            const Piece& from = *place.piece;
            std::vector<bool> slot(from.nodes.size(), false);
            for (const Piece::Part& part : from.parts) slot[static_cast<size_t>(part.slot)] = true;
            for (size_t k = 0; k < from.nodes.size(); k++) {
                if (slot[k]) continue;
                const KDNode& n = from.nodes[k];
                nodes[place.nodeAt(k)] =
                    n.isLeaf() ? KDNode::leaf(static_cast<int>(place.listAt(k, static_cast<size_t>(n.first()))), n.count())
                               : KDNode::inner(n.axis(), static_cast<float>(n.splitPos()),
                                               static_cast<int>(place.nodeAt(static_cast<size_t>(n.first()))));
            }
            // The references, in runs between the parts' places.
            for (size_t j = 0; j < from.indices.size();) {
                size_t end = from.indices.size();
                for (const Piece::Part& part : from.parts)
                    if (part.indicesBefore > j) end = std::min(end, part.indicesBefore);
                std::copy(from.indices.begin() + j, from.indices.begin() + end, indices.begin() + place.indexAt(j));
                j = end;
            }
        }
    });
}

}  // namespace

bool KDTree::build(const Mesh& mesh, int threads) {
    if (threads <= 0) threads = availableCores();
    // Only triangles that a hit can report enter the tree: not a degenerate
    // one (its edges' cross product zero, or not finite), which no ray hits,
    // and not one that a later triangle repeats exactly (the same corners,
    // normals, texture corners and material), which ties with it at every
    // hit and so never fills the record. Files that name the same corners
    // over and over would otherwise pile up copies that no cut separates.
    const int count = static_cast<int>(mesh.triangles.size());
    const int workers = count < static_cast<int>(PARALLEL_LIST_SIZE) ? 1 : std::min(threads, MAX_SHARES);
    // Per triangle: 0 when it stays out, else 1 + its share.
    std::vector<uint8_t> enters(count, 0);
    // shares[w * workers + s]: the triangles of share s that enter, in
    // worker w's chunk.
    std::vector<size_t> shares(static_cast<size_t>(workers) * workers, 0);
    forChunks(count, workers, [&](size_t begin, size_t end, int w) {
        for (size_t i = begin; i < end; i++) {
            const Triangle& t = mesh.triangles[i];
            const Vector& A = mesh.vertices[t.v[0]];
            const Vector H = (mesh.vertices[t.v[1]] - A) ^ (mesh.vertices[t.v[2]] - A);
            if (std::isfinite(H.x) && std::isfinite(H.y) && std::isfinite(H.z) && !(H.x == 0 && H.y == 0 && H.z == 0)) {
                const int share = shareOf(t, workers);
                enters[i] = static_cast<uint8_t>(1 + share);
                shares[static_cast<size_t>(w) * workers + share]++;
            }
        }
    });
    // Each share's triangles seen so far, from the last one back, by their
    // hash (open addressing, at most half full; 0 is an empty slot, else
    // index + 1): the first seen of a kind stays, as one pass from the last
    // triangle back over all of them would keep.
    auto dropRepeats = [&](int share) {
        size_t size = 0;
        for (int w = 0; w < workers; w++) size += shares[static_cast<size_t>(w) * workers + share];
        size_t slots = 16;
        while (slots < 2 * size) slots *= 2;
        LargeArray<uint32_t> table(slots, 0);
        for (int i = count - 1; i >= 0; i--) {
            if (enters[i] != 1 + share) continue;
            const Triangle& t = mesh.triangles[i];
            for (size_t slot = (triangleHash(t) >> 20) & (slots - 1);; slot = (slot + 1) & (slots - 1)) {
                if (table[slot] == 0) {
                    table[slot] = static_cast<uint32_t>(i) + 1;
                    break;
                }
                if (sameTriangle(mesh.triangles[table[slot] - 1], t)) {
                    enters[i] = 0;
                    break;
                }
            }
        }
    };
    onWorkers(workers, dropRepeats);

    // The members, unless every triangle enters (positions are triangles then).
    const size_t entering = static_cast<size_t>(count - std::count(enters.begin(), enters.end(), 0));
    members.clear();
    if (entering < static_cast<size_t>(count)) {
        members.reserve(entering);
        for (int i = 0; i < count; i++)
            if (enters[i]) members.push_back(i);
    }
    std::vector<uint8_t>().swap(enters);
    // The triangles' boxes, which only the build reads, live in the memory
    // the records take afterwards (48 of the 72 bytes of each): the build
    // neither needs nor touches memory for them of its own.
    static_assert(sizeof(BBox) <= sizeof(KDRecord), "a triangle's box fits where its record goes");
    records.clear();
    records.resize(entering);
    BBox* boxes = reinterpret_cast<BBox*>(records.data());
    forChunks(entering, threads, [&](size_t begin, size_t end, int) {
        for (size_t k = begin; k < end; k++) {
            BBox* box = new (&boxes[k]) BBox();
            box->makeEmpty();
            for (int c = 0; c < 3; c++) box->add(mesh.vertices[mesh.triangles[triangleOf(static_cast<int>(k))].v[c]]);
        }
    });
    // The leaves hold at most the references the cuts created plus the
    // root's own list; the 30-bit positions of the nodes must reach them all
    // (and the nodes, fewer than a tenth of the references the cuts made).
    const long long n = static_cast<long long>(entering);
    const long long budget = std::min(KD_WORK_PER_TRIANGLE * std::max<long long>(n, KD_MAX_LEAF_TRIANGLES),
                                      (1LL << 30) - n - 1);
    bool withinBudget = true;
    for (bool shared : {false, true}) {
        Piece piece;
        Builder builder(mesh, members, boxes, budget, shared);
        Builder::startPiece(piece, nullptr, entering);
        builder.buildPiece(piece, mesh.bbox, 0, 0, threads, budget);
        if (builder.abandoned()) {
            withinBudget = false;
            continue;
        }
        if (piece.parts.empty()) {
            nodes.swap(piece.nodes);
            indices.swap(piece.indices);
        } else {
            assemble(piece, threads, nodes, indices);
        }
        break;
    }
    makeRecords(mesh, threads);
    return withinBudget;
}

void KDTree::makeRecords(const Mesh& mesh, int threads) {
    reach = grownCell(mesh.bbox, cellMargin(mesh.bbox));
    const size_t count = members.empty() ? mesh.triangles.size() : members.size();
    // Made in place of whatever the array held (the build's boxes).
    records.resize(count);
    forChunks(count, threads, [&](size_t begin, size_t end, int) {
        for (size_t k = begin; k < end; k++) {
            const Triangle& t = mesh.triangles[triangleOf(static_cast<int>(k))];
            const Vector& A = mesh.vertices[t.v[0]];
            new (&records[k]) KDRecord{A, mesh.vertices[t.v[1]] - A, mesh.vertices[t.v[2]] - A};
        }
    });
}

double cellMargin(const BBox& root) {
    double extent = 0, magnitude = 0;
    for (int a = 0; a < 3; a++) {
        extent = std::max(extent, root.vmax[a] - root.vmin[a]);
        magnitude = std::max(magnitude, std::max(std::fabs(root.vmin[a]), std::fabs(root.vmax[a])));
    }
    return 1e-7 * extent + 1e-9 * magnitude;
}

namespace {

const size_t LARGE_PAGE = size_t(1) << 21;
// Arrays from this size up are mapped of their own (below a large page
// without the large pages), so that they go back to the system when they
// are released: from malloc, those the build's threads release would stay
// with the threads' heaps.
const size_t OWN_MAPPING = size_t(1) << 16;

}  // namespace

void* allocateLargeArray(size_t bytes) {
    if (bytes < OWN_MAPPING) {
        void* p = std::malloc(bytes > 0 ? bytes : 1);
        if (!p) throw std::bad_alloc();
        return p;
    }
    if (bytes < LARGE_PAGE) {
        void* p = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (p == MAP_FAILED) throw std::bad_alloc();
        return p;
    }
    // A mapping one large page longer than needed, cut down to the aligned
    // part.
    const size_t rounded = (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    void* raw = mmap(nullptr, rounded + LARGE_PAGE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const uintptr_t first = reinterpret_cast<uintptr_t>(raw);
    const uintptr_t start = (first + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE;
    const uintptr_t end = start + rounded, last = first + rounded + LARGE_PAGE;
    if (start > first) munmap(raw, start - first);
    if (last > end) munmap(reinterpret_cast<void*>(end), last - end);
    // Advice only: without large pages the array works all the same.
    madvise(reinterpret_cast<void*>(start), rounded, MADV_HUGEPAGE);
    return reinterpret_cast<void*>(start);
}

void releaseLargeArray(void* p, size_t bytes) {
    if (bytes < OWN_MAPPING) {
        std::free(p);
        return;
    }
    munmap(p, bytes < LARGE_PAGE ? bytes : (bytes + LARGE_PAGE - 1) / LARGE_PAGE * LARGE_PAGE);
}

BBox grownCell(const BBox& cell, double margin) {
    const Vector m(margin, margin, margin);
    return BBox(cell.vmin - m, cell.vmax + m);
}

// ---------------------------------------------------------------------------
// The walk

namespace {

// A cell waiting to be visited: the far side of a cut the ray crosses, with
// the ray's part in it.
struct Pending {
    int node;
    double enter, leave;
};

inline bool isEmptyLeaf(const KDNode& n) { return n.isLeaf() && n.count() == 0; }

// The ray's part in the grown box `box`: [enter, leave], false when there
// is none. `inverse`: 1 / the direction's coordinates.
#define WALK_INLINE inline __attribute__((always_inline))
WALK_INLINE bool rayPartInBox(const BBox& box, const Ray& ray, const double (&inverse)[3], double& enter,
                              double& leave) {
    const Vector& S = ray.start;
    const Vector& D = ray.dir;
    enter = 0;
    leave = MISS_DIST;
    for (int a = 0; a < 3; a++) {
        if (D[a] == 0) {
            if (!(S[a] >= box.vmin[a] && S[a] <= box.vmax[a])) return false;
            continue;
        }
        double t0 = (box.vmin[a] - S[a]) * inverse[a], t1 = (box.vmax[a] - S[a]) * inverse[a];
        if (t0 > t1) std::swap(t0, t1);
        enter = std::max(enter, t0);
        leave = std::min(leave, t1);
    }
    return enter <= leave;
}

// Visits the leaves the ray passes through, nearest first: leaf(node, leave)
// tests the leaf's triangles and returns true to end the walk. Cells the ray
// enters beyond `bound` (which the leaves may lower) are not visited.
//
// The ray's part in the mesh's grown box is cut at each plane it crosses:
// the side holding the ray's start gets the part before the crossing, the
// other side the part after it. A ray starting on the plane counts as
// starting on the side it moves into; one lying in the plane visits the
// lower side, where every triangle touching the plane is listed too.
//
// The walk and the leaves' tests are compiled together, once for the
// baseline instruction set and once for AVX2 (see below), so that the
// tests are inlined into the walk.
//
// EmptyLeafEnds: whether leaf() may end the walk at a leaf without
// triangles (nearest: a hit found before within the cell's part ends it).
// Where it cannot, the walk neither visits nor keeps such leaves (a side of
// a cut that is one goes straight on to the next cell of the stack); where
// it can, an empty cell on the near side of a cut the ray crosses is
// answered at once instead of by way of the stack. Either way the walk does
// what it would do visiting the empty cell.
template <bool EmptyLeafEnds, class Leaf>
WALK_INLINE void walk(const KDNode* nodes, const BBox& reach, const Ray& ray, const double& bound, Leaf leaf) {
    const Vector& S = ray.start;
    const Vector& D = ray.dir;
    const double inverse[3] = {1.0 / D.x, 1.0 / D.y, 1.0 / D.z};
    double enter, leave;
    if (!rayPartInBox(reach, ray, inverse, enter, leave)) return;

    Pending pending[KD_MAX_DEPTH + 2];
    int count = 0;
    int node = 0;
    for (;;) {
        const KDNode* n = &nodes[node];
        while (!n->isLeaf()) {
            const int axis = n->axis();
            const double split = n->splitPos(), s = S[axis];
            const double t = (split - s) * inverse[axis];
            const bool lowerFirst = s < split || (s == split && D[axis] >= 0);
            const int nearChild = n->first() + (lowerFirst ? 0 : 1), farChild = n->first() + (lowerFirst ? 1 : 0);
            // Not crossed within the part (behind the start, beyond the part,
            // or a ray parallel to the plane): the near side only.
            if (!(t <= leave) || t < 0) {
                if (!EmptyLeafEnds && isEmptyLeaf(nodes[nearChild])) goto next;
                node = nearChild;
            } else if (t < enter) {
                if (!EmptyLeafEnds && isEmptyLeaf(nodes[farChild])) goto next;
                node = farChild;
            } else if (isEmptyLeaf(nodes[nearChild])) {
                // The empty near cell ([enter, t]), then the far cell
                // ([t, leave]) if it is entered within the bound.
                if (EmptyLeafEnds && leaf(nodes[nearChild], t)) return;
                if (t > bound) goto next;
                node = farChild;
                enter = t;
            } else {
                if (EmptyLeafEnds || !isEmptyLeaf(nodes[farChild])) pending[count++] = {farChild, t, leave};
                node = nearChild;
                leave = t;
            }
            n = &nodes[node];
        }
        if ((EmptyLeafEnds || n->count() > 0) && leaf(*n, leave)) return;
    next:
        // The next cell along the ray that may hold a hit within the bound.
        do {
            if (count == 0) return;
            const Pending& next = pending[--count];
            node = next.node;
            enter = next.enter;
            leave = next.leave;
        } while (enter > bound);
    }
}

// The leaves' triangles are tested four at a time: each lane does,
// operation for operation and in the same order, the arithmetic of
// intersectTriangleDirectPre, so its distance and weights are bit for bit
// those of the single test; only the instructions are shared. The hits of
// four lanes are then taken in list order, each against the distance the
// ones before it left, as the single tests one after another would. The
// code is compiled once for the baseline instruction set (two lanes per
// instruction) and once for AVX2, chosen when the program starts.
typedef double Lanes __attribute__((vector_size(32)));
typedef long long LaneMask __attribute__((vector_size(32)));

// The helpers pass vectors by value; they are always inlined, so the calling
// convention of 256-bit vectors (which differs with and without AVX) never
// applies.
#pragma GCC diagnostic ignored "-Wpsabi"

#define LEAF_INLINE inline __attribute__((always_inline))

LEAF_INLINE Lanes broadcast(double v) { return Lanes{v, v, v, v}; }

// The ray in every lane.
struct RayLanes {
    Lanes sx, sy, sz, dx, dy, dz;
};

LEAF_INLINE RayLanes rayLanes(const Ray& ray) {
    return {broadcast(ray.start.x), broadcast(ray.start.y), broadcast(ray.start.z),
            broadcast(ray.dir.x),   broadcast(ray.dir.y),   broadcast(ray.dir.z)};
}

// A record is nine doubles in a row: A, AB, AC.
static_assert(sizeof(KDRecord) == 9 * sizeof(double), "a record is nine doubles without padding");

// Four doubles of a record from its `first`.
LEAF_INLINE Lanes recordLanes(const KDRecord* r, int first) {
    Lanes v;
    std::memcpy(&v, reinterpret_cast<const char*>(r) + first * sizeof(double), sizeof v);
    return v;
}

// The columns of the 4 x 4 matrix of rows r0 ... r3.
LEAF_INLINE void transpose(Lanes r0, Lanes r1, Lanes r2, Lanes r3, Lanes& c0, Lanes& c1, Lanes& c2, Lanes& c3) {
    const Lanes t0 = __builtin_shufflevector(r0, r1, 0, 4, 2, 6), t1 = __builtin_shufflevector(r0, r1, 1, 5, 3, 7);
    const Lanes t2 = __builtin_shufflevector(r2, r3, 0, 4, 2, 6), t3 = __builtin_shufflevector(r2, r3, 1, 5, 3, 7);
    c0 = __builtin_shufflevector(t0, t2, 0, 1, 4, 5);
    c1 = __builtin_shufflevector(t1, t3, 0, 1, 4, 5);
    c2 = __builtin_shufflevector(t0, t2, 2, 3, 6, 7);
    c3 = __builtin_shufflevector(t1, t3, 2, 3, 6, 7);
}

// The lanes set in a mask, as bits 0 ... 3.
LEAF_INLINE int laneBits(LaneMask m) {
    const LaneMask bits = m & (LaneMask){1, 2, 4, 8};
    return static_cast<int>(bits[0] | bits[1] | bits[2] | bits[3]);
}

// Triangles by lane: corner A and edges AB (b) and AC (c).
struct TriangleLanes {
    Lanes ax, ay, az, bx, by, bz, cx, cy, cz;
};

// The test of each lane's triangle against that lane's ray, up to that
// lane's distance `gamma`: the lanes that hit as bits 0 ... 3, with their
// distances and weights.
LEAF_INLINE int laneTest(const TriangleLanes& t, const RayLanes& ray, Lanes gamma, Lanes& g, Lanes& l2, Lanes& l3) {
    // H = AB x AC
    const Lanes hx = t.by * t.cz - t.bz * t.cy, hy = t.bz * t.cx - t.bx * t.cz, hz = t.bx * t.cy - t.by * t.cx;
    // Dcr = D . H; |Dcr| >= 1e-9 (the magnitude: the sign bit cleared)
    const Lanes dcr = ray.dx * hx + ray.dy * hy + ray.dz * hz;
    const long long m = 0x7fffffffffffffffLL;
    LaneMask ok = (Lanes)((LaneMask)dcr & (LaneMask){m, m, m, m}) >= broadcast(1e-9);
    const Lanes rdcr = broadcast(1.0) / -dcr;
    // s = start - A; g = (H . s) rDcr
    const Lanes sx = ray.sx - t.ax, sy = ray.sy - t.ay, sz = ray.sz - t.az;
    g = (hx * sx + hy * sy + hz * sz) * rdcr;
    ok &= (g > broadcast(1e-9)) & (g <= gamma);
    // lambda2 = -rDcr (D . (s x AC)), lambda3 = -rDcr (D . (AB x s))
    const Lanes ux = sy * t.cz - sz * t.cy, uy = sz * t.cx - sx * t.cz, uz = sx * t.cy - sy * t.cx;
    l2 = -rdcr * (ray.dx * ux + ray.dy * uy + ray.dz * uz);
    const Lanes vx = t.by * sz - t.bz * sy, vy = t.bz * sx - t.bx * sz, vz = t.bx * sy - t.by * sx;
    l3 = -rdcr * (ray.dx * vx + ray.dy * vy + ray.dz * vz);
    ok &= (l2 >= broadcast(0)) & (l2 <= broadcast(1)) & (l3 >= broadcast(0)) & (l3 <= broadcast(1)) &
          (l2 + l3 <= broadcast(1));
    return laneBits(ok);
}

// The four records' tests against one ray in every lane, up to the
// distance `gamma`.
LEAF_INLINE int testFour(const KDRecord* const (&r)[4], const RayLanes& ray, double gamma, Lanes& g, Lanes& l2,
                         Lanes& l3) {
    // The records' coordinates by lane: the first eight doubles of each
    // record, four at a time, turned into columns; then AC.z.
    Lanes ax, ay, az, bx, by, bz, cx, cy;
    transpose(recordLanes(r[0], 0), recordLanes(r[1], 0), recordLanes(r[2], 0), recordLanes(r[3], 0), ax, ay, az,
              bx);
    transpose(recordLanes(r[0], 4), recordLanes(r[1], 4), recordLanes(r[2], 4), recordLanes(r[3], 4), by, bz, cx,
              cy);
    const TriangleLanes t = {ax, ay, az, bx, by, bz, cx, cy, Lanes{r[0]->AC.z, r[1]->AC.z, r[2]->AC.z, r[3]->AC.z}};
    return laneTest(t, ray, broadcast(gamma), g, l2, l3);
}

// The four records from list[k] on; a group past the end of the list
// repeats its last record, which gives the same hit again (no change).
LEAF_INLINE void fourRecords(const KDRecord* records, const int* list, int k, int count,
                             const KDRecord* (&r)[4]) {
    for (int j = 0; j < 4; j++) r[j] = &records[list[std::min(k + j, count - 1)]];
}

// Tests a leaf's list for the nearest hit: lowers `best.dist` and notes the
// position of each hit taken.
LEAF_INLINE void nearestInLeaf(const KDRecord* records, const int* list, int count, const RayLanes& ray,
                               KDHit& best, int& found) {
    for (int k = 0; k < count; k += 4) {
        const KDRecord* r[4];
        fourRecords(records, list, k, count, r);
        Lanes g, l2, l3;
        for (int hits = testFour(r, ray, best.dist, g, l2, l3); hits; hits &= hits - 1) {
            const int lane = __builtin_ctz(hits);
            if (!(g[lane] <= best.dist)) continue;
            best.dist = g[lane];
            best.lambda2 = l2[lane];
            best.lambda3 = l3[lane];
            found = list[std::min(k + lane, count - 1)];
        }
    }
}

// Whether a leaf's list holds a hit d (below MISS_DIST) with limit > d / scale.
LEAF_INLINE bool anyInLeaf(const KDRecord* records, const int* list, int count, const RayLanes& ray, double scale,
                           double limit) {
    for (int k = 0; k < count; k += 4) {
        const KDRecord* r[4];
        fourRecords(records, list, k, count, r);
        Lanes g, l2, l3;
        for (int hits = testFour(r, ray, MISS_DIST, g, l2, l3); hits; hits &= hits - 1) {
            const double d = g[__builtin_ctz(hits)];
            if (d < MISS_DIST && limit > d / scale) return true;
        }
    }
    return false;
}

// nearest and anyHitBelow on the arrays of a tree. `found`: the position of
// the nearest hit, or -1.
LEAF_INLINE KDHit nearestOf(const KDNode* nodes, const int* indices, const KDRecord* records, const BBox& reach,
                            const Ray& ray, int& found) {
    KDHit best;
    found = -1;
    const RayLanes lanes = rayLanes(ray);
    walk<true>(nodes, reach, ray, best.dist, [&](const KDNode& n, double leave) {
        nearestInLeaf(records, indices + n.first(), n.count(), lanes, best, found);
        // A hit within this cell's part of the ray is nearer than any later
        // cell can offer; a tie there would be listed here as well.
        return best.dist <= leave;
    });
    return best;
}

LEAF_INLINE bool anyHitOf(const KDNode* nodes, const int* indices, const KDRecord* records, const BBox& reach,
                          const Ray& ray, double scale, double limit) {
    // Cells the ray enters beyond this are not visited: their hits d give
    // d / scale above the limit. The bound is raised far beyond rounding.
    const double bound = limit * scale * (1 + 1e-9);
    const RayLanes lanes = rayLanes(ray);
    bool found = false;
    walk<false>(nodes, reach, ray, bound, [&](const KDNode& n, double) {
        return found = anyInLeaf(records, indices + n.first(), n.count(), lanes, scale, limit);
    });
    return found;
}

#if defined(__x86_64__) || defined(__i386__)
// Four rays from one start with the same sign in each coordinate of their
// directions (the camera rays of neighbouring pixels), walked together: at
// every cut the start lies on the same side for all four, so they meet the
// cells in the same order, and each lane goes along while its own part of
// the ray is in the cell. A lane's parts, its hits and its end are exactly
// those of its single walk (the same arithmetic, lane by lane); the lanes
// share the steps through inner nodes and, where all four are in a leaf,
// the loads of its triangles as well. Compiled for AVX2 only; without it
// the rays are walked one by one.
struct FourPending {
    int node;
    int lanes;
    Lanes enter, leave;
};

// Tests one record against the rays of the lanes in `lanes`, each up to its
// own best distance.
LEAF_INLINE void nearestOfRecord(const KDRecord& r, int position, const RayLanes& ray, int lanes, Lanes& bestDist,
                                 KDHit (&best)[4], int (&found)[4]) {
    const TriangleLanes t = {broadcast(r.A.x),  broadcast(r.A.y),  broadcast(r.A.z),
                             broadcast(r.AB.x), broadcast(r.AB.y), broadcast(r.AB.z),
                             broadcast(r.AC.x), broadcast(r.AC.y), broadcast(r.AC.z)};
    Lanes g, l2, l3;
    for (int hits = lanes & laneTest(t, ray, bestDist, g, l2, l3); hits; hits &= hits - 1) {
        const int lane = __builtin_ctz(hits);
        bestDist[lane] = best[lane].dist = g[lane];
        best[lane].lambda2 = l2[lane];
        best[lane].lambda3 = l3[lane];
        found[lane] = position;
    }
}

LEAF_INLINE void nearestFourOf(const KDNode* nodes, const int* indices, const KDRecord* records, const BBox& reach,
                               const Ray (&rays)[4], int lanes, KDHit (&best)[4], int (&found)[4]) {
    // Every lane's start is this one's; the lanes outside `lanes` hold rays
    // too (they are walked nowhere).
    const Ray& lead = rays[__builtin_ctz(lanes)];
    const Vector& S = lead.start;
    RayLanes single[4];
    Lanes enter = broadcast(0), leave = broadcast(0), inverse[3];
    for (int k = 0; k < 4; k++) {
        best[k] = KDHit();
        found[k] = -1;
        single[k] = rayLanes(rays[k]);
        double e, l;
        const double inv[3] = {1.0 / rays[k].dir.x, 1.0 / rays[k].dir.y, 1.0 / rays[k].dir.z};
        for (int a = 0; a < 3; a++) inverse[a][k] = inv[a];
        if (!(lanes >> k & 1) || !rayPartInBox(reach, rays[k], inv, e, l)) {
            lanes &= ~(1 << k);
            continue;
        }
        enter[k] = e;
        leave[k] = l;
    }
    // The four rays in the lanes, from their common start.
    RayLanes together = rayLanes(lead);
    for (int k = 0; k < 4; k++) {
        together.dx[k] = rays[k].dir.x;
        together.dy[k] = rays[k].dir.y;
        together.dz[k] = rays[k].dir.z;
    }
    const bool upward[3] = {lead.dir.x >= 0, lead.dir.y >= 0, lead.dir.z >= 0};
    Lanes bestDist = broadcast(MISS_DIST);

    FourPending pending[KD_MAX_DEPTH + 2];
    int count = 0;
    int node = 0;
    int active = lanes, done = 0;
    if (!active) return;
    for (;;) {
        const KDNode* n = &nodes[node];
        while (!n->isLeaf()) {
            const int axis = n->axis();
            const double split = n->splitPos(), s = S[axis];
            const Lanes t = broadcast(split - s) * inverse[axis];
            const bool lowerFirst = s < split || (s == split && upward[axis]);
            const int nearChild = n->first() + (lowerFirst ? 0 : 1), farChild = n->first() + (lowerFirst ? 1 : 0);
            const LaneMask nearOnly = ~(t <= leave) | (t < broadcast(0));
            const LaneMask farOnly = ~nearOnly & (t < enter);
            // Both masks as bits, read out of the vector at once.
            const LaneMask both = (nearOnly & (LaneMask){1, 2, 4, 8}) | (farOnly & (LaneMask){16, 32, 64, 128});
            const int sides = static_cast<int>((both[0] | both[1]) | (both[2] | both[3]));
            const int goNear = active & ~(sides >> 4), goFar = active & ~(sides & 15);
            // Branches, not conditional moves (the empty statements keep the
            // compiler from making them such): the next node is then loaded
            // as soon as the branch is predicted instead of after this
            // node's arithmetic, as in the single walk.
            if (!goFar) {
                __asm__ volatile("");
                active = goNear;
                node = nearChild;
            } else if (!goNear) {
                __asm__ volatile("");
                active = goFar;
                node = farChild;
            } else {
                const LaneMask crossed = ~nearOnly & ~farOnly;
                pending[count++] = {farChild, goFar, crossed ? t : enter, leave};
                leave = crossed ? t : leave;
                active = goNear;
                node = nearChild;
            }
            n = &nodes[node];
        }
        const int length = n->count();
        if (length > 0) {
            const int* list = indices + n->first();
            if (__builtin_popcount(active) >= 4) {
                for (int k = 0; k < length; k++)
                    nearestOfRecord(records[list[k]], list[k], together, active, bestDist, best, found);
            } else {
                for (int bits = active; bits; bits &= bits - 1) {
                    const int lane = __builtin_ctz(bits);
                    nearestInLeaf(records, list, length, single[lane], best[lane], found[lane]);
                    bestDist[lane] = best[lane].dist;
                }
            }
        }
        done |= active & laneBits(bestDist <= leave);
        for (;;) {
            if (count == 0) return;
            const FourPending& next = pending[--count];
            active = next.lanes & ~done & ~laneBits(next.enter > bestDist);
            if (!active) continue;
            node = next.node;
            enter = next.enter;
            leave = next.leave;
            break;
        }
    }
}

__attribute__((target("avx2"))) void nearestFourAvx2(const KDNode* nodes, const int* indices, const KDRecord* records,
                                                     const BBox& reach, const Ray (&rays)[4], int lanes,
                                                     KDHit (&best)[4], int (&found)[4]) {
    nearestFourOf(nodes, indices, records, reach, rays, lanes, best, found);
}
#endif

KDHit nearestBaseline(const KDNode* nodes, const int* indices, const KDRecord* records, const BBox& reach,
                      const Ray& ray, int& found) {
    return nearestOf(nodes, indices, records, reach, ray, found);
}
bool anyHitBaseline(const KDNode* nodes, const int* indices, const KDRecord* records, const BBox& reach,
                    const Ray& ray, double scale, double limit) {
    return anyHitOf(nodes, indices, records, reach, ray, scale, limit);
}

#if defined(__x86_64__) || defined(__i386__)
__attribute__((target("avx2"))) KDHit nearestAvx2(const KDNode* nodes, const int* indices, const KDRecord* records,
                                                  const BBox& reach, const Ray& ray, int& found) {
    return nearestOf(nodes, indices, records, reach, ray, found);
}
__attribute__((target("avx2"))) bool anyHitAvx2(const KDNode* nodes, const int* indices, const KDRecord* records,
                                                const BBox& reach, const Ray& ray, double scale, double limit) {
    return anyHitOf(nodes, indices, records, reach, ray, scale, limit);
}
const bool AVX2 = __builtin_cpu_supports("avx2");
#else
const bool AVX2 = false;
#define nearestAvx2 nearestBaseline
#define anyHitAvx2 anyHitBaseline
#endif

}  // namespace

KDHit KDTree::nearest(const Ray& ray, bool baseline) const {
    int found;
    const auto search = AVX2 && !baseline ? nearestAvx2 : nearestBaseline;
    KDHit best = search(nodes.data(), indices.data(), records.data(), reach, ray, found);
    best.triangle = found < 0 ? -1 : triangleOf(found);
    best.record = found < 0 ? nullptr : &records[found];
    return best;
}

bool KDTree::anyHitBelow(const Ray& ray, double scale, double limit, bool baseline) const {
    const auto search = AVX2 && !baseline ? anyHitAvx2 : anyHitBaseline;
    return search(nodes.data(), indices.data(), records.data(), reach, ray, scale, limit);
}

void KDTree::nearestFour(const Ray (&rays)[4], int lanes, KDHit (&hits)[4], bool baseline) const {
    // Together only from one start and with the same signs, lane by lane
    // otherwise.
    bool together = AVX2 && !baseline && lanes != 0;
    const int first = lanes ? __builtin_ctz(lanes) : 0;
    for (int k = first + 1; k < 4; k++)
        for (int a = 0; a < 3 && together; a++)
            together = !(lanes >> k & 1) ||
                       (rays[k].start[a] == rays[first].start[a] && (rays[k].dir[a] >= 0) == (rays[first].dir[a] >= 0));
    if (!together) {
        for (int k = 0; k < 4; k++) hits[k] = lanes >> k & 1 ? nearest(rays[k], baseline) : KDHit();
        return;
    }
#if defined(__x86_64__) || defined(__i386__)
    int found[4];
    nearestFourAvx2(nodes.data(), indices.data(), records.data(), reach, rays, lanes, hits, found);
    for (int k = 0; k < 4; k++) {
        hits[k].triangle = found[k] < 0 ? -1 : triangleOf(found[k]);
        hits[k].record = found[k] < 0 ? nullptr : &records[found[k]];
    }
#endif
}
