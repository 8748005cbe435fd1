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
#include <cmath>

#include "geometry/box_ray.h"
#include "geometry/nearest_hit.h"
#include "geometry/node.h"

namespace {

Vector centre(const BBox& box) { return (box.vmin + box.vmax) * 0.5; }

// Up to this many bounded nodes, the walk tests every box in turn.
const size_t FLAT_WALK_ITEMS = 8;


}  // namespace

void NodeHierarchy::build(const std::vector<Node*>& nodes) {
    builtNodes = nodes;
    items.clear();
    unbounded.clear();
    guarded.clear();
    tree.clear();
    for (int i = 0; i < static_cast<int>(nodes.size()); i++) {
        Item item;
        item.node = nodes[i];
        item.order = i;
        if (nodes[i]->getWorldBounds(item.box)) {
            items.push_back(item);
        } else if (nodes[i]->getWorldGuard(item.box)) {
            guarded.push_back(item);
        } else {
            unbounded.push_back(item);
        }
    }
    boxSize = 0;
    for (const Item& item : items)
        boxSize = std::max(boxSize, std::max(largestMagnitude(item.box.vmin), largestMagnitude(item.box.vmax)));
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
    if (items.size() <= FLAT_WALK_ITEMS) {
        // A few nodes: their boxes one after another cost less than the
        // tree's bookkeeping.
        double entry;
        for (const Item& item : items)
            if (enterBox(item.box, boxRay, limit, entry) && visit(item)) return;
        return;
    }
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
    NearestHit nearest(ray, info.wantSurfaceCoordinates);
    auto visit = [&](const Item& item) {
        nearest.offer(item.node, item.order);
        return false;
    };
    for (const Item& item : unbounded) visit(item);
    for (const Item& item : guarded)
        if (rayMeetsBox(item.box, ray)) visit(item);
    walk(ray, nearest.limit(), visit);
    return nearest.result(info, node);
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
    for (const Item& item : guarded)
        if (rayMeetsBox(item.box, ray)) visit(item);
    walk(ray, best, visit);
    return best;
}

bool NodeHierarchy::blocked(const Ray& ray, double maxDist) const {
    // Written so that a NaN distance never blocks.
    auto visit = [&](const Item& item) {
        return !item.node->quickMiss(ray) && item.node->blocks(ray, maxDist);
    };
    // Beyond the miss distance even a miss blocks: every node counts, as in
    // the plain loop (a light at least 1e99 away).
    if (!(maxDist <= MISS_DIST)) {
        for (Node* node : builtNodes)
            if (node->blocks(ray, maxDist)) return true;
        return false;
    }
    for (const Item& item : unbounded)
        if (visit(item)) return true;
    for (const Item& item : guarded)
        if (rayMeetsBox(item.box, ray) && visit(item)) return true;
    bool found = false;
    walk(ray, maxDist, [&](const Item& item) { return found = visit(item); });
    return found;
}

namespace {

// The pyramid from an apex to a convex quadrilateral: its four side planes,
// and the plane through the apex parallel to the quadrilateral's (the base
// lies at `baseLevel` beyond it), with normals pointing inward. A box can be
// left out when all of it lies farther outside one plane, or beyond the
// base, than the rounding of the rays, the planes and the boxes could
// explain.
struct Pyramid {
    Vector apex;
    Vector normal[5];
    double margin[5];  // per plane, in units of its (unnormalized) normal
    double baseLevel;

    // False when the pyramid is too thin or flat to trust its planes.
    // `boxSize` bounds the magnitude of every box coordinate to be tested.
    bool make(const Vector& start, const Vector (&corners)[4], double boxSize) {
        apex = start;
        double size = 1 + largestMagnitude(start) + boxSize;
        Vector edge[4];
        double edgeSize = 0;
        for (int k = 0; k < 4; k++) {
            edge[k] = corners[k] - start;
            size = std::max(size, largestMagnitude(corners[k]));
            edgeSize = std::max(edgeSize, largestMagnitude(edge[k]));
        }
        double length[4];
        for (int k = 0; k < 4; k++) {
            const Vector& a = edge[k];
            const Vector& b = edge[(k + 1) % 4];
            normal[k] = a ^ b;
            const double lenSq = normal[k].lengthSqr();
            // The sine of the angle between the edges: a small one leaves the
            // plane's direction poorly known.
            if (!(lenSq > 1e-8 * a.lengthSqr() * b.lengthSqr()) || !std::isfinite(lenSq)) return false;
            length[k] = std::sqrt(lenSq);
            margin[k] = 1e-9 * size * length[k];
        }
        // Inward is where the other corners lie, for every plane alike.
        const double sign = dot(normal[0], edge[2]) > 0 ? 1.0 : -1.0;
        for (int k = 0; k < 4; k++) {
            normal[k] = normal[k] * sign;
            const double inside = 1e-6 * edgeSize * length[k];
            if (!(dot(normal[k], edge[(k + 2) % 4]) > inside && dot(normal[k], edge[(k + 3) % 4]) > inside))
                return false;
        }
        // The quadrilateral's normal, toward it from the apex.
        Vector n = (corners[1] - corners[0]) ^ (corners[3] - corners[0]);
        const double lenSq = n.lengthSqr();
        if (!(lenSq > 0) || !std::isfinite(lenSq)) return false;
        if (dot(n, edge[0]) < 0) n = -n;
        normal[4] = n;
        margin[4] = 1e-9 * size * std::sqrt(lenSq);
        baseLevel = dot(n, edge[0]);
        return baseLevel > margin[4];
    }

    bool excludes(const BBox& box) const {
        for (int k = 0; k < 5; k++) {
            const Vector& n = normal[k];
            // The box corner farthest inward.
            const double far = n.x * ((n.x > 0 ? box.vmax.x : box.vmin.x) - apex.x) +
                               n.y * ((n.y > 0 ? box.vmax.y : box.vmin.y) - apex.y) +
                               n.z * ((n.z > 0 ? box.vmax.z : box.vmin.z) - apex.z);
            if (far < -margin[k]) return true;
        }
        // Beyond the base: the box corner nearest the apex's plane.
        const Vector& n = normal[4];
        const double near = n.x * ((n.x > 0 ? box.vmin.x : box.vmax.x) - apex.x) +
                            n.y * ((n.y > 0 ? box.vmin.y : box.vmax.y) - apex.y) +
                            n.z * ((n.z > 0 ? box.vmin.z : box.vmax.z) - apex.z);
        return near > baseLevel + margin[4];
    }
};

}  // namespace

bool NodeHierarchy::gatherCandidates(const Vector& start, const Vector (&corners)[4], Candidates& out) const {
    out.count = 0;
    if (tree.empty()) return true;
    Pyramid pyramid;
    if (!pyramid.make(start, corners, boxSize)) return false;
    int stack[128];
    int top = 0;
    stack[top++] = 0;
    while (top > 0) {
        const TreeNode& node = tree[stack[--top]];
        if (pyramid.excludes(node.box)) continue;
        if (node.count == 0) {
            stack[top++] = node.first;
            stack[top++] = static_cast<int>(&node - tree.data()) + 1;
            continue;
        }
        for (int i = node.first; i < node.first + node.count; i++) {
            if (node.count > 1 && pyramid.excludes(items[i].box)) continue;
            if (out.count == Candidates::MAX) {
                out.count = 0;
                return false;
            }
            out.items[out.count++] = &items[i];
        }
    }
    return true;
}

bool NodeHierarchy::blockedAmong(const Candidates& candidates, const Ray& ray, double maxDist) const {
    // Beyond the miss distance every node counts: as blocked.
    if (!(maxDist <= MISS_DIST)) return blocked(ray, maxDist);
    for (const Item& item : unbounded)
        if (!item.node->quickMiss(ray) && item.node->blocks(ray, maxDist)) return true;
    for (const Item& item : guarded)
        if (rayMeetsBox(item.box, ray) && item.node->blocks(ray, maxDist)) return true;
    if (candidates.count == 0) return false;
    const BoxRay boxRay(ray);
    double entry;
    for (int i = 0; i < candidates.count; i++) {
        const Item& item = *candidates.items[i];
        if (!item.node->quickMiss(ray) && enterBox(item.box, boxRay, maxDist, entry) &&
            item.node->blocks(ray, maxDist))
            return true;
    }
    return false;
}

bool NodeHierarchy::unboundedMissToward(const Vector& start, const Vector (&corners)[4]) const {
    if (!guarded.empty()) return false;
    for (const Item& item : unbounded)
        if (!item.node->quickMissesToward(start, corners)) return false;
    return true;
}
