// The direction buffer.
//
// Why it is exact: a node reports a hit only inside its world box. A shadow
// ray's hit closer than the light lies on the segment from the ray's start
// to the light, up to the rounding of the ray's direction and of the point
// itself, and every point of that segment is seen from the light in the
// direction start - light. A ray from the point meets only points seen in
// its own direction. The boxes are grown by more than the rounding (for
// shadow rays starting within `reach` of the light), the cell ranges are
// widened by a margin for the rounding of the directions, and a box that
// holds the point is seen in every direction. So a node whose grown box has
// no direction inside the ray's cell cannot be hit.
#include "geometry/direction_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/box_ray.h"
#include "geometry/nearest_hit.h"
#include "geometry/node.h"

namespace {

const int FACES = 6;
// Shadow rays starting at most REACH times the scene's size away from the
// point use the buffer; GROWTH times the size covers the rounding of such rays many times
// over, and MARGIN the rounding of a face coordinate.
const double REACH = 1e4;
const double GROWTH = 1e-9;
const double MARGIN = 1e-9;
const int MAX_CELLS = 1024;
// The cell lists hold at most this many references, or this many per node
// when that is more.
const long long MIN_REFERENCE_BUDGET = 1 << 22;
const long long REFERENCES_PER_NODE = 16;


// The face of a direction (axis * 2, plus 1 when it points toward lower
// values) and the two other axes in increasing order.
void otherAxes(int axis, int& first, int& second) {
    first = axis == 0 ? 1 : 0;
    second = axis == 2 ? 1 : 2;
}

}  // namespace

int DirectionBuffer::cellOf(double u) const {
    // Monotonic in u, so a range of coordinates maps to a range of cells.
    const int c = static_cast<int>((u + 1.0) * halfCells);
    return std::min(std::max(c, 0), cells - 1);
}

int DirectionBuffer::cellOfDirection(const Vector& d) const {
    const double ax = std::fabs(d.x), ay = std::fabs(d.y), az = std::fabs(d.z);
    // The face: the axis of the largest component and its sign; the face
    // coordinates: the two others over it (in increasing axis order). They
    // are scaled by one reciprocal: the cell ranges' margin covers the
    // rounding that differs from a division.
    double major, u, v;
    int face;
    if (ax >= ay && ax >= az) {
        major = ax;
        face = d.x < 0 ? 1 : 0;
        u = d.y;
        v = d.z;
    } else if (ay >= az) {
        major = ay;
        face = d.y < 0 ? 3 : 2;
        u = d.x;
        v = d.z;
    } else {
        major = az;
        face = d.z < 0 ? 5 : 4;
        u = d.x;
        v = d.y;
    }
    // Zero, infinite or NaN components (a NaN fails every comparison above
    // and lands here as well).
    if (!(major > 0 && major <= std::numeric_limits<double>::max()) || !(std::fabs(u) <= major) ||
        !(std::fabs(v) <= major))
        return -1;
    const double scale = 1.0 / major;
    return (face * cells + cellOf(u * scale)) * cells + cellOf(v * scale);
}

void DirectionBuffer::build(const Vector& origin, const std::vector<Node*>& nodes, int cellsPerSide) {
    center = origin;
    cells = std::min(std::max(cellsPerSide, 1), MAX_CELLS);
    halfCells = 0.5 * cells;
    allNodes = nodes;
    unbounded.clear();
    guarded.clear();
    everywhere.clear();
    cellItems.clear();
    items.clear();
    cellStart.assign(FACES * cells * cells + 1, 0);

    std::vector<Item> bounded;
    double size = 1 + largestMagnitude(origin);
    for (int i = 0; i < static_cast<int>(nodes.size()); i++) {
        Item item;
        item.node = nodes[i];
        item.order = i;
        if (!item.node->getWorldBounds(item.box)) {
            (item.node->getWorldGuard(item.box) ? guarded : unbounded).push_back(item);
            continue;
        }
        size = std::max(size, std::max(largestMagnitude(item.box.vmin), largestMagnitude(item.box.vmax)));
        bounded.push_back(item);
    }
    reach = REACH * size;
    const double grow = GROWTH * size;
    if (!std::isfinite(reach) || !std::isfinite(grow)) {
        // A scene too large to reason about: every node is tested for every
        // ray, and shadow rays take the plain loop.
        reach = 0;
        everywhere = bounded;
        return;
    }

    // For each bounded node, the cell rectangle it covers on each face;
    // counted first, then filled, into one array.
    struct Cover {
        int item, face, u0, u1, v0, v1;
    };
    std::vector<Cover> covers;
    for (int n = 0; n < static_cast<int>(bounded.size()); n++) {
        const Vector a = bounded[n].box.vmin - Vector(grow, grow, grow) - origin;
        const Vector b = bounded[n].box.vmax + Vector(grow, grow, grow) - origin;
        if (a.x <= 0 && b.x >= 0 && a.y <= 0 && b.y >= 0 && a.z <= 0 && b.z >= 0) {
            everywhere.push_back(bounded[n]);
            continue;
        }
        for (int axis = 0; axis < 3; axis++) {
            for (int side = 0; side < 2; side++) {
                // Distances along the face's axis, measured away from the point.
                const double nearest = side == 0 ? a[axis] : -b[axis];
                const double farthest = side == 0 ? b[axis] : -a[axis];
                if (!(farthest > 0)) continue;  // the box lies behind this face
                const double low = nearest > 0 ? nearest : 0;
                int first, second;
                otherAxes(axis, first, second);
                int range[2][2];
                bool seen = true;
                const int across[2] = {first, second};
                for (int k = 0; k < 2 && seen; k++) {
                    const int j = across[k];
                    // The face coordinate d_j / d_axis over the box, at its
                    // extremes; unbounded when the box reaches the point's plane.
                    const double inf = std::numeric_limits<double>::infinity();
                    double umin = a[j] >= 0 ? a[j] / farthest : (low > 0 ? a[j] / low : -inf);
                    double umax = b[j] <= 0 ? b[j] / farthest : (low > 0 ? b[j] / low : inf);
                    umin -= MARGIN;
                    umax += MARGIN;
                    if (umin > 1 || umax < -1) {
                        seen = false;
                        break;
                    }
                    range[k][0] = cellOf(std::max(umin, -1.0));
                    range[k][1] = cellOf(std::min(umax, 1.0));
                }
                if (!seen) continue;
                covers.push_back({n, axis * 2 + side, range[0][0], range[0][1], range[1][0], range[1][1]});
            }
        }
    }
    // The cell lists are bounded: when they would hold more references than
    // the budget, the nodes that cover the most cells are tested for every
    // ray instead.
    std::vector<long long> covered(bounded.size(), 0);
    long long total = 0;
    for (const Cover& c : covers) {
        const long long n = static_cast<long long>(c.u1 - c.u0 + 1) * (c.v1 - c.v0 + 1);
        covered[c.item] += n;
        total += n;
    }
    const long long budget = std::max<long long>(MIN_REFERENCE_BUDGET, REFERENCES_PER_NODE * bounded.size());
    std::vector<bool> listed(bounded.size(), true);
    if (total > budget) {
        std::vector<int> byCoverage;
        for (int n = 0; n < static_cast<int>(bounded.size()); n++)
            if (covered[n] > 0) byCoverage.push_back(n);
        std::sort(byCoverage.begin(), byCoverage.end(),
                  [&](int a, int b) { return covered[a] > covered[b] || (covered[a] == covered[b] && a < b); });
        for (int n : byCoverage) {
            if (total <= budget) break;
            listed[n] = false;
            total -= covered[n];
            everywhere.push_back(bounded[n]);
        }
    }

    // Listed nodes are kept once; the cells refer to them by index.
    std::vector<int> indexOf(bounded.size(), -1);
    for (int n = 0; n < static_cast<int>(bounded.size()); n++)
        if (listed[n] && covered[n] > 0) {
            indexOf[n] = static_cast<int>(items.size());
            items.push_back(bounded[n]);
        }
    for (const Cover& c : covers)
        if (listed[c.item])
            for (int u = c.u0; u <= c.u1; u++)
                for (int v = c.v0; v <= c.v1; v++) cellStart[(c.face * cells + u) * cells + v + 1]++;
    for (size_t i = 1; i < cellStart.size(); i++) cellStart[i] += cellStart[i - 1];
    cellItems.resize(cellStart.back());
    std::vector<int> fill(cellStart.begin(), cellStart.end() - 1);
    for (const Cover& c : covers)
        if (listed[c.item])
            for (int u = c.u0; u <= c.u1; u++)
                for (int v = c.v0; v <= c.v1; v++) cellItems[fill[(c.face * cells + u) * cells + v]++] = indexOf[c.item];
}

bool DirectionBuffer::plainBlocked(const Ray& ray, double maxDist) const {
    // Written so that a NaN distance never blocks; beyond the miss distance
    // even a miss does, as in the loop over the scene's nodes.
    for (Node* node : allNodes)
        if (node->blocks(ray, maxDist)) return true;
    return false;
}

bool DirectionBuffer::blockedToward(const Ray& ray, double maxDist) const {
    const Vector q = ray.start - center;  // the ray's start seen from the point
    // A start on the point, far away, or not a number; or a light beyond the
    // miss distance: the plain loop.
    if (!(largestMagnitude(q) <= reach) || !(maxDist <= MISS_DIST)) return plainBlocked(ray, maxDist);
    const int cell = cellOfDirection(q);
    if (cell < 0) return plainBlocked(ray, maxDist);

    for (const Item& item : unbounded)
        if (!item.node->quickMiss(ray) && item.node->blocks(ray, maxDist)) return true;
    for (const Item& item : guarded)
        if (rayMeetsBox(item.box, ray) && item.node->blocks(ray, maxDist)) return true;
    // Most shadow rays find their cell empty: the box tests' set-up (three
    // divisions) is left to those that do not.
    if (everywhere.empty() && cellStart[cell] == cellStart[cell + 1]) return false;
    const BoxRay boxRay(ray);
    double entry;
    auto blocks = [&](const Item& item) {
        return !item.node->quickMiss(ray) && enterBox(item.box, boxRay, maxDist, entry) &&
               item.node->blocks(ray, maxDist);
    };
    for (const Item& item : everywhere)
        if (blocks(item)) return true;
    for (int i = cellStart[cell]; i < cellStart[cell + 1]; i++)
        if (blocks(items[cellItems[i]])) return true;
    return false;
}

double DirectionBuffer::nearestFrom(const Ray& ray, IntersectionInfo& info, Node*& node) const {
    NearestHit nearest(ray, info.wantSurfaceCoordinates);
    const int cell = cellOfDirection(ray.dir);
    if (cell < 0) {
        // No direction to sort by: every node.
        for (int i = 0; i < static_cast<int>(allNodes.size()); i++) nearest.offer(allNodes[i], i);
        return nearest.result(info, node);
    }
    for (const Item& item : unbounded) nearest.offer(item.node, item.order);
    for (const Item& item : guarded)
        if (rayMeetsBox(item.box, ray)) nearest.offer(item.node, item.order);
    const BoxRay boxRay(ray);
    double entry;
    // A box entered beyond the best hit so far holds no nearer or equal hit.
    for (const Item& item : everywhere)
        if (enterBox(item.box, boxRay, nearest.limit(), entry)) nearest.offer(item.node, item.order);
    for (int i = cellStart[cell]; i < cellStart[cell + 1]; i++) {
        const Item& item = items[cellItems[i]];
        if (enterBox(item.box, boxRay, nearest.limit(), entry)) nearest.offer(item.node, item.order);
    }
    return nearest.result(info, node);
}
