// The kd-tree: construction with a balanced-cut search near the root, and
// the walk that visits the side of each cut holding the ray start first and
// stops at the first leaf cell confirming a hit inside itself.
#include "geometry/kdtree.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <thread>

#include "geometry/mesh.h"

namespace {

// Subtrees down to this depth are built as separate pieces (in parallel when
// there are threads for them) and then joined in a fixed order, so the
// layout of the arrays never depends on the thread count.
const int PIECE_DEPTH = 3;
// Triangle lists at least this long are counted and divided by several
// threads at once.
const size_t PARALLEL_LIST_SIZE = 1 << 15;

struct Piece {
    std::vector<KDNode> nodes;
    std::vector<int> indices;
};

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
    Builder(const Mesh& mesh, const std::vector<BBox>& triangleBoxes, long long budget, bool shared)
        : mesh(mesh), triangleBoxes(triangleBoxes), budget(budget), shared(shared) {}

    bool abandoned() const { return stop.load(); }

    void buildPiece(Piece& out, std::vector<int>& T, const BBox& bbox, int depth, int futile, int workers,
                    long long work) {
        out.nodes.push_back(KDNode());
        build(out, 0, T, bbox, depth, futile, workers, work);
    }

  private:
    const Mesh& mesh;
    const std::vector<BBox>& triangleBoxes;  // around each triangle's corners
    const long long budget;
    const bool shared;
    std::atomic<long long> references{0};  // made so far in the first attempt
    std::atomic<bool> stop{false};

    // A cell and the cell grown by a margin, against which triangles are
    // tested: a triangle that only touches the cell, or misses it by a
    // rounding error, is listed in it as well, so that the walk finds a hit
    // in every cell whose part of the ray comes within rounding of it. The
    // margin stays far outside the rounding of the walk's distances and of
    // the overlap test.
    struct Cell {
        BBox box, grown;

        explicit Cell(const BBox& b) : box(b), grown(b) {
            double extent = std::max(b.vmax.x - b.vmin.x, std::max(b.vmax.y - b.vmin.y, b.vmax.z - b.vmin.z));
            for (int a = 0; a < 3; a++) {
                double margin = 1e-5 * extent + 1e-9 * std::max(std::fabs(b.vmin[a]), std::fabs(b.vmax[a]));
                grown.vmin[a] = b.vmin[a] - margin;
                grown.vmax[a] = b.vmax[a] + margin;
            }
        }
    };

    // Whether triangle i overlaps the grown cell. A triangle whose box lies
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
        const Triangle& tri = mesh.triangles[i];
        return g.intersectTriangle(mesh.vertices[tri.v[0]], mesh.vertices[tri.v[1]], mesh.vertices[tri.v[2]]);
    }

    // Runs body(begin, end, worker) over [0, n) in up to `workers` chunks at once.
    template <class Body>
    void forChunks(size_t n, int workers, Body body) const {
        if (workers <= 1 || n < PARALLEL_LIST_SIZE) {
            body(0, n, 0);
            return;
        }
        std::vector<std::thread> pool;
        size_t chunk = (n + workers - 1) / workers;
        for (int w = 1; w < workers; w++) {
            size_t b = std::min(n, chunk * w), e = std::min(n, chunk * (w + 1));
            pool.emplace_back(body, b, e, w);
        }
        body(0, std::min(n, chunk), 0);
        for (std::thread& th : pool) th.join();
    }

    void countSides(const std::vector<int>& T, const Cell& lower, const Cell& upper, int workers, size_t& tLeft,
                    size_t& tRight) const {
        if (T.size() < PARALLEL_LIST_SIZE) workers = 1;
        std::vector<size_t> left(workers, 0), right(workers, 0);
        forChunks(T.size(), workers, [&](size_t b, size_t e, int w) {
            size_t l = 0, r = 0;
            for (size_t k = b; k < e; k++) {
                if (overlaps(lower, T[k])) l++;
                if (overlaps(upper, T[k])) r++;
            }
            left[w] = l;
            right[w] = r;
        });
        tLeft = tRight = 0;
        for (int w = 0; w < workers; w++) {
            tLeft += left[w];
            tRight += right[w];
        }
    }

    // Divides T between the two cells, keeping its order in both lists.
    void divide(const std::vector<int>& T, const Cell& lower, const Cell& upper, int workers,
                std::vector<int>& lowerList, std::vector<int>& upperList) const {
        if (T.size() < PARALLEL_LIST_SIZE) {
            lowerList.reserve(T.size());
            upperList.reserve(T.size());
            for (int i : T) {
                if (overlaps(lower, i)) lowerList.push_back(i);
                if (overlaps(upper, i)) upperList.push_back(i);
            }
            return;
        }
        std::vector<std::vector<int>> lo(workers), hi(workers);
        forChunks(T.size(), workers, [&](size_t b, size_t e, int w) {
            for (size_t k = b; k < e; k++) {
                if (overlaps(lower, T[k])) lo[w].push_back(T[k]);
                if (overlaps(upper, T[k])) hi[w].push_back(T[k]);
            }
        });
        for (int w = 0; w < workers; w++) {
            lowerList.insert(lowerList.end(), lo[w].begin(), lo[w].end());
            upperList.insert(upperList.end(), hi[w].begin(), hi[w].end());
        }
    }

    static void makeLeaf(Piece& out, int node, const std::vector<int>& T) {
        KDNode& n = out.nodes[node];
        n.axis = AXIS_UNDEF;
        n.splitPos = 0;
        n.first = static_cast<int>(out.indices.size());
        n.count = static_cast<int>(T.size());
        out.indices.insert(out.indices.end(), T.begin(), T.end());
    }

    // Appends a separately built subtree; its root lands on `node`.
    static void join(Piece& out, int node, const Piece& sub) {
        int nodeOffset = static_cast<int>(out.nodes.size()) - 1;  // sub's node k > 0 goes to nodeOffset + k
        int indexOffset = static_cast<int>(out.indices.size());
        auto moved = [&](KDNode n) {
            if (n.isLeaf())
                n.first += indexOffset;
            else
                n.first += nodeOffset;
            return n;
        };
        out.nodes[node] = moved(sub.nodes[0]);
        for (size_t k = 1; k < sub.nodes.size(); k++) out.nodes.push_back(moved(sub.nodes[k]));
        out.indices.insert(out.indices.end(), sub.indices.begin(), sub.indices.end());
    }

    // `futile`: cuts since the last one on the path that separated any
    // triangles, which left both children with every triangle. `workers`:
    // threads this subtree may use. `work`: in the second attempt, the
    // references its cuts may create.
    void build(Piece& out, int node, std::vector<int>& T, const BBox& bbox, int depth, int futile, int workers,
               long long work) {
        if (stop.load(std::memory_order_relaxed)) return;
        if (T.size() < static_cast<size_t>(KD_MAX_LEAF_TRIANGLES) || depth > KD_MAX_DEPTH) {
            makeLeaf(out, node, T);
            return;
        }
        // A cut costs about the list's length at least (each triangle goes
        // to one side or both): a smaller share need not look for one.
        if (shared && static_cast<long long>(T.size()) > work) {
            makeLeaf(out, node, T);
            return;
        }
        int axis = depth % 3;
        double lo = bbox.vmin[axis], hi = bbox.vmax[axis];
        if (depth <= KD_BALANCED_CUT_DEPTH) {
            for (int step = 0; step < 5; step++) {
                double mid = (lo + hi) * 0.5;
                BBox lower, upper;
                bbox.split(axis, mid, lower, upper);
                size_t tLeft, tRight;
                countSides(T, Cell(lower), Cell(upper), workers, tLeft, tRight);
                if (tLeft < tRight)
                    lo = mid;
                else
                    hi = mid;
            }
        }
        double splitPos = (lo + hi) * 0.5;
        BBox lower, upper;
        bbox.split(axis, splitPos, lower, upper);
        std::vector<int> lowerList, upperList;
        divide(T, Cell(lower), Cell(upper), workers, lowerList, upperList);

        size_t n = T.size();
        bool separated = (!lowerList.empty() && lowerList.size() < n) || (!upperList.empty() && upperList.size() < n);
        if (separated)
            futile = 0;
        else if (lowerList.size() == n && upperList.size() == n && ++futile >= KD_MAX_FUTILE_CUTS) {
            makeLeaf(out, node, T);
            return;
        }
        const long long made = static_cast<long long>(lowerList.size() + upperList.size());
        long long lowerWork = 0, upperWork = 0;
        if (!shared) {
            if ((references += made) > budget) {
                stop = true;
                return;
            }
        } else {
            if (made > work) {
                makeLeaf(out, node, T);
                return;
            }
            // The rest, shared in proportion to the lists (the product in
            // double: it could pass the range of long long).
            const long long rest = work - made;
            lowerWork = std::min(rest, static_cast<long long>(static_cast<double>(rest) *
                                                              static_cast<double>(lowerList.size()) /
                                                              static_cast<double>(made)));
            upperWork = rest - lowerWork;
        }
        std::vector<int>().swap(T);  // the lists below replace it

        int first = static_cast<int>(out.nodes.size());
        out.nodes[node].axis = axis;
        out.nodes[node].splitPos = splitPos;
        out.nodes[node].first = first;
        out.nodes[node].count = 0;
        out.nodes.push_back(KDNode());
        out.nodes.push_back(KDNode());

        if (depth < PIECE_DEPTH) {
            Piece pieces[2];
            if (workers > 1) {
                int lowerWorkers = workers / 2, upperWorkers = workers - workers / 2;
                std::thread worker(
                    [&] { buildPiece(pieces[0], lowerList, lower, depth + 1, futile, lowerWorkers, lowerWork); });
                buildPiece(pieces[1], upperList, upper, depth + 1, futile, upperWorkers, upperWork);
                worker.join();
            } else {
                buildPiece(pieces[0], lowerList, lower, depth + 1, futile, workers, lowerWork);
                buildPiece(pieces[1], upperList, upper, depth + 1, futile, workers, upperWork);
            }
            if (stop.load()) return;
            join(out, first, pieces[0]);
            join(out, first + 1, pieces[1]);
            return;
        }
        build(out, first, lowerList, lower, depth + 1, futile, workers, lowerWork);
        build(out, first + 1, upperList, upper, depth + 1, futile, workers, upperWork);
    }
};

}  // namespace

bool KDTree::build(const Mesh& mesh, int threads) {
    if (threads <= 0) threads = std::max(1u, std::thread::hardware_concurrency());
    // Only triangles that a ray can hit enter the tree: a degenerate one
    // (its edges' cross product zero, or not finite) is never hit.
    std::vector<int> all;
    all.reserve(mesh.triangles.size());
    std::vector<BBox> boxes(mesh.triangles.size());
    for (size_t i = 0; i < boxes.size(); i++) {
        const Triangle& t = mesh.triangles[i];
        const Vector& A = mesh.vertices[t.v[0]];
        const Vector H = (mesh.vertices[t.v[1]] - A) ^ (mesh.vertices[t.v[2]] - A);
        if (!(std::isfinite(H.x) && std::isfinite(H.y) && std::isfinite(H.z)) || (H.x == 0 && H.y == 0 && H.z == 0))
            continue;
        all.push_back(static_cast<int>(i));
        boxes[i].makeEmpty();
        for (int k = 0; k < 3; k++) boxes[i].add(mesh.vertices[t.v[k]]);
    }
    // The leaves hold at most the references the cuts created plus the
    // root's own list; the int positions of the arrays must reach them all.
    const long long n = static_cast<long long>(all.size());
    const long long budget = std::min(KD_WORK_PER_TRIANGLE * std::max<long long>(n, KD_MAX_LEAF_TRIANGLES),
                                      static_cast<long long>(INT_MAX) - n - 1);
    for (bool shared : {false, true}) {
        std::vector<int> list = shared ? std::move(all) : all;
        Piece piece;
        Builder builder(mesh, boxes, budget, shared);
        builder.buildPiece(piece, list, mesh.bbox, 0, 0, threads, budget);
        if (builder.abandoned()) continue;
        nodes.swap(piece.nodes);
        indices.swap(piece.indices);
        return !shared;
    }
    return false;
}

// ---------------------------------------------------------------------------
// The walk

Intersector::Intersector(const Mesh& mesh_, const Ray& ray_, IntersectionInfo* info_)
    : mesh(mesh_),
      nodes(mesh_.root->nodes.data()),
      indices(mesh_.root->indices.data()),
      ray(ray_),
      info(info_),
      minDist(MISS_DIST),
      bestTriangle(-1),
      bestLambda2(0),
      bestLambda3(0) {}

double Intersector::intersect() {
    minDist = MISS_DIST;
    bestTriangle = -1;
    doIt(mesh.bbox, 0);
    // The record is filled once, for the hit that stands at the end: the
    // same one that filling it at every accepted hit would leave.
    if (bestTriangle >= 0 && info) mesh.fillHitRecord(ray, bestTriangle, minDist, bestLambda2, bestLambda3, info);
    return minDist;
}

bool Intersector::doIt(const BBox& bbox, int index) {
    const KDNode& node = nodes[index];
    if (node.isLeaf()) {
        bool found = false;
        for (int k = 0; k < node.count; k++) {
            int i = indices[node.first + k];
            double l2, l3;
            if (mesh.hitTriangle(ray, i, minDist, l2, l3)) {
                found = true;
                bestTriangle = i;
                bestLambda2 = l2;
                bestLambda3 = l3;
            }
        }
        if (!found) return false;
        // A hit beyond this cell stays the best so far, but only the cell
        // that contains it may end the walk.
        return bbox.inside(ray.start + ray.dir * minDist);
    }

    const int axis = node.axis;
    BBox cells[2];
    bbox.split(axis, node.splitPos, cells[0], cells[1]);
    // On the plane itself the lower side is near.
    int nearSide = ray.start[axis] > node.splitPos ? 1 : 0;
    int farSide = 1 - nearSide;

    if (bbox.intersectWall(axis, node.splitPos, ray)) {
        if (doIt(cells[nearSide], node.first + nearSide)) return true;
        return doIt(cells[farSide], node.first + farSide);
    }
    // The ray stays on one side within this cell.
    if (cells[nearSide].inside(ray.start) || cells[nearSide].testIntersect(ray))
        return doIt(cells[nearSide], node.first + nearSide);
    return doIt(cells[farSide], node.first + farSide);
}
