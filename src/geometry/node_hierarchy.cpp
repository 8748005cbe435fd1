// The bounding volume hierarchy over the scene's nodes.
//
// Exactness: a node's world box holds every hit it reports, padded so that a
// hit's distance is never below the box's entry parameter. A subtree is left
// out only when its entry lies beyond the current limit (the nearest hit so
// far, or the shadow ray's length), where none of its nodes can win or tie,
// and the winner among equal distances is the node defined first, as in the
// plain loop over the scene's nodes.
#include "geometry/node_hierarchy.h"

#include <algorithm>

#include "geometry/node.h"

namespace {

// A ray prepared for box tests: its start, the inverse of its direction and,
// per axis, which corner of a box it meets first (1, the upper, when it
// moves toward lower values).
struct BoxRay {
    double sx, sy, sz, ix, iy, iz;
    int nx, ny, nz;

    explicit BoxRay(const Ray& ray)
        : sx(ray.start.x), sy(ray.start.y), sz(ray.start.z), ix(1.0 / ray.dir.x), iy(1.0 / ray.dir.y),
          iz(1.0 / ray.dir.z), nx(ix < 0), ny(iy < 0), nz(iz < 0) {}
};

// The part of the ray within the box, clipped to [0, limit]: true with the
// entry parameter when that part is not empty. Zero direction components
// give infinite inverses; a start exactly on a padded wall of such an axis
// gives NaN, which the comparisons ignore (the box then counts as entered),
// and the padding keeps every hit off that wall anyway.
inline bool enterBox(const BBox& box, const BoxRay& r, double limit, double& entry) {
    const Vector* corner = &box.vmin;  // corner[0] = vmin, corner[1] = vmax
    double tmin = 0, tmax = limit;
    double t0 = (corner[r.nx].x - r.sx) * r.ix, t1 = (corner[1 - r.nx].x - r.sx) * r.ix;
    if (t0 > tmin) tmin = t0;
    if (t1 < tmax) tmax = t1;
    t0 = (corner[r.ny].y - r.sy) * r.iy;
    t1 = (corner[1 - r.ny].y - r.sy) * r.iy;
    if (t0 > tmin) tmin = t0;
    if (t1 < tmax) tmax = t1;
    t0 = (corner[r.nz].z - r.sz) * r.iz;
    t1 = (corner[1 - r.nz].z - r.sz) * r.iz;
    if (t0 > tmin) tmin = t0;
    if (t1 < tmax) tmax = t1;
    entry = tmin;
    return tmin <= tmax;
}

Vector centre(const BBox& box) { return (box.vmin + box.vmax) * 0.5; }

}  // namespace

void NodeHierarchy::build(const std::vector<Node*>& nodes) {
    builtNodes = nodes;
    items.clear();
    unbounded.clear();
    tree.clear();
    for (int i = 0; i < static_cast<int>(nodes.size()); i++) {
        Item item;
        item.node = nodes[i];
        item.order = i;
        if (nodes[i]->getWorldBounds(item.box))
            items.push_back(item);
        else
            unbounded.push_back(item);
    }
    if (!items.empty()) {
        tree.reserve(2 * items.size());
        buildRange(0, static_cast<int>(items.size()));
    }
}

// Median split along the longest axis of the centres; ties in position go by
// scene order, so the tree is the same on every run.
int NodeHierarchy::buildRange(int begin, int end) {
    const int index = static_cast<int>(tree.size());
    tree.push_back(TreeNode());
    BBox box = items[begin].box;
    BBox centres(centre(items[begin].box), centre(items[begin].box));
    for (int i = begin + 1; i < end; i++) {
        box.add(items[i].box.vmin);
        box.add(items[i].box.vmax);
        centres.add(centre(items[i].box));
    }
    tree[index].box = box;
    if (end - begin <= MAX_LEAF) {
        tree[index].first = begin;
        tree[index].count = end - begin;
        return index;
    }
    const Vector size = centres.vmax - centres.vmin;
    const int axis = size.x >= size.y && size.x >= size.z ? 0 : (size.y >= size.z ? 1 : 2);
    const int middle = begin + (end - begin) / 2;
    std::nth_element(items.begin() + begin, items.begin() + middle, items.begin() + end,
                     [axis](const Item& a, const Item& b) {
                         const double ca = a.box.vmin[axis] + a.box.vmax[axis];
                         const double cb = b.box.vmin[axis] + b.box.vmax[axis];
                         return ca < cb || (ca == cb && a.order < b.order);
                     });
    buildRange(begin, middle);
    const int second = buildRange(middle, end);
    tree[index].first = second;
    tree[index].count = 0;
    return index;
}

// Visits the items whose boxes the ray enters within [0, limit], nearer
// subtrees first; `limit` may shrink during the walk (it is re-read), and the
// walk ends when `visit` returns true.
template <class Visit>
void NodeHierarchy::walk(const Ray& ray, const double& limit, Visit&& visit) const {
    if (tree.empty()) return;
    const BoxRay boxRay(ray);
    // Median splits keep the depth near log2 of the node count.
    struct Pending {
        int index;
        double entry;
    };
    Pending stack[128];
    int top = 0;
    double entry;
    if (!enterBox(tree[0].box, boxRay, limit, entry)) return;
    stack[top++] = {0, entry};
    while (top > 0) {
        const Pending pending = stack[--top];
        if (pending.entry > limit) continue;
        const TreeNode& node = tree[pending.index];
        if (node.count > 0) {
            // A leaf of one item has the item's box, entered already.
            if (node.count == 1) {
                if (visit(items[node.first])) return;
                continue;
            }
            for (int i = node.first; i < node.first + node.count; i++) {
                const Item& item = items[i];
                if (!enterBox(item.box, boxRay, limit, entry)) continue;
                if (visit(item)) return;
            }
            continue;
        }
        const int a = pending.index + 1, b = node.first;
        double entryA, entryB;
        const bool hitA = enterBox(tree[a].box, boxRay, limit, entryA);
        const bool hitB = enterBox(tree[b].box, boxRay, limit, entryB);
        if (hitA && hitB) {
            // The farther child waits below the nearer one.
            if (entryA <= entryB) {
                stack[top++] = {b, entryB};
                stack[top++] = {a, entryA};
            } else {
                stack[top++] = {a, entryA};
                stack[top++] = {b, entryB};
            }
        } else if (hitA) {
            stack[top++] = {a, entryA};
        } else if (hitB) {
            stack[top++] = {b, entryB};
        }
    }
}

double NodeHierarchy::nearest(const Ray& ray, IntersectionInfo& info, Node*& node) const {
    double best = MISS_DIST;
    int bestOrder = -1;
    node = nullptr;
    // Two records: the best so far and the one being filled; a better hit
    // swaps them instead of copying.
    IntersectionInfo records[2];
    int bestRecord = 0;
    auto visit = [&](const Item& item) {
        if (item.node->quickMiss(ray)) return false;
        IntersectionInfo& candidate = records[1 - bestRecord];
        candidate = IntersectionInfo();
        const double d = item.node->intersect(ray, &candidate);
        // Nearer, or as near and defined earlier; a NaN fails both tests.
        if (d < best || (d == best && best < MISS_DIST && item.order < bestOrder)) {
            best = d;
            bestOrder = item.order;
            node = item.node;
            bestRecord = 1 - bestRecord;
        }
        return false;
    };
    for (const Item& item : unbounded) visit(item);
    walk(ray, best, visit);
    if (node) info = records[bestRecord];
    return best;
}

double NodeHierarchy::closest(const Ray& ray) const {
    double best = MISS_DIST;
    int bestOrder = -1;
    auto visit = [&](const Item& item) {
        if (item.node->quickMiss(ray)) return false;
        const double d = item.node->intersect(ray, nullptr);
        // As in nearest: of equal distances (0 and -0) the first node's.
        if (d < best || (d == best && best < MISS_DIST && item.order < bestOrder)) {
            best = d;
            bestOrder = item.order;
        }
        return false;
    };
    for (const Item& item : unbounded) visit(item);
    walk(ray, best, visit);
    return best;
}

bool NodeHierarchy::blocked(const Ray& ray, double maxDist) const {
    // Written so that a NaN distance never blocks.
    auto visit = [&](const Item& item) {
        return !item.node->quickMiss(ray) && maxDist > item.node->intersect(ray, nullptr);
    };
    // Beyond the miss distance even a miss blocks: every node counts, as in
    // the plain loop (a light at least 1e99 away).
    if (!(maxDist <= MISS_DIST)) {
        for (Node* node : builtNodes)
            if (maxDist > node->intersect(ray, nullptr)) return true;
        return false;
    }
    for (const Item& item : unbounded)
        if (visit(item)) return true;
    bool found = false;
    walk(ray, maxDist, [&](const Item& item) { return found = visit(item); });
    return found;
}
