// The light buffer.
//
// Why it is exact: a node blocks a shadow ray only with a hit closer than the
// light, and its world box holds the hit point. That point lies on the
// segment from the ray's start to the light, up to the rounding of the ray's
// direction and of the point itself; the boxes are grown by more than that
// rounding (for starts within `reach` of the light). Every point of the
// segment is seen from the light in the direction start - light, so a node
// whose grown box has no direction inside the cell of that direction cannot
// block. The cell ranges are widened by a margin for the rounding of the
// directions, and a box that holds the light is seen in every direction.
#include "geometry/light_buffer.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "geometry/box_ray.h"
#include "geometry/node.h"

namespace {

const int FACES = 6;
// Starts at most REACH times the scene's size away from the light use the
// buffer; GROWTH times the size covers the rounding of such rays many times
// over, and MARGIN the rounding of a face coordinate.
const double REACH = 1e4;
const double GROWTH = 1e-9;
const double MARGIN = 1e-9;

double largestMagnitude(const Vector& v) { return std::max(std::fabs(v.x), std::max(std::fabs(v.y), std::fabs(v.z))); }

// The face of a direction (axis * 2, plus 1 when it points toward lower
// values) and the two other axes in increasing order.
void otherAxes(int axis, int& first, int& second) {
    first = axis == 0 ? 1 : 0;
    second = axis == 2 ? 1 : 2;
}

}  // namespace

int LightBuffer::cellOf(double u) {
    // Monotonic in u, so a range of coordinates maps to a range of cells.
    const int c = static_cast<int>((u + 1.0) * (0.5 * CELLS));
    return std::min(std::max(c, 0), CELLS - 1);
}

void LightBuffer::build(const Vector& light, const std::vector<Node*>& nodes) {
    lightPos = light;
    allNodes = nodes;
    unbounded.clear();
    everywhere.clear();
    cellItems.clear();
    cellStart.assign(FACES * CELLS * CELLS + 1, 0);

    std::vector<Item> bounded;
    double size = 1 + largestMagnitude(light);
    for (Node* node : nodes) {
        Item item;
        item.node = node;
        if (!node->getWorldBounds(item.box)) {
            unbounded.push_back(node);
            continue;
        }
        size = std::max(size, std::max(largestMagnitude(item.box.vmin), largestMagnitude(item.box.vmax)));
        bounded.push_back(item);
    }
    reach = REACH * size;
    const double grow = GROWTH * size;
    if (!std::isfinite(reach) || !std::isfinite(grow)) {
        // A scene too large to reason about: every node everywhere.
        reach = 0;
        return;
    }

    // For each bounded node, the cell rectangle it covers on each face;
    // counted first, then filled, into one array.
    struct Cover {
        int item, face, u0, u1, v0, v1;
    };
    std::vector<Cover> covers;
    for (int n = 0; n < static_cast<int>(bounded.size()); n++) {
        const Vector a = bounded[n].box.vmin - Vector(grow, grow, grow) - light;
        const Vector b = bounded[n].box.vmax + Vector(grow, grow, grow) - light;
        if (a.x <= 0 && b.x >= 0 && a.y <= 0 && b.y >= 0 && a.z <= 0 && b.z >= 0) {
            everywhere.push_back(bounded[n]);
            continue;
        }
        for (int axis = 0; axis < 3; axis++) {
            for (int side = 0; side < 2; side++) {
                // Distances along the face's axis, measured away from the light.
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
                    // extremes; unbounded when the box reaches the light's plane.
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
    for (const Cover& c : covers)
        for (int u = c.u0; u <= c.u1; u++)
            for (int v = c.v0; v <= c.v1; v++) cellStart[(c.face * CELLS + u) * CELLS + v + 1]++;
    for (size_t i = 1; i < cellStart.size(); i++) cellStart[i] += cellStart[i - 1];
    cellItems.resize(cellStart.back());
    std::vector<int> fill(cellStart.begin(), cellStart.end() - 1);
    for (const Cover& c : covers)
        for (int u = c.u0; u <= c.u1; u++)
            for (int v = c.v0; v <= c.v1; v++) cellItems[fill[(c.face * CELLS + u) * CELLS + v]++] = bounded[c.item];
}

bool LightBuffer::plainBlocked(const Ray& ray, double maxDist) const {
    // Written so that a NaN distance never blocks; beyond the miss distance
    // even a miss does, as in the loop over the scene's nodes.
    for (Node* node : allNodes)
        if (maxDist > node->intersect(ray, nullptr)) return true;
    return false;
}

bool LightBuffer::blocked(const Ray& ray, double maxDist) const {
    const Vector q = ray.start - lightPos;  // the ray seen from the light
    const double qx = std::fabs(q.x), qy = std::fabs(q.y), qz = std::fabs(q.z);
    const int axis = qx >= qy && qx >= qz ? 0 : (qy >= qz ? 1 : 2);
    const double major = axis == 0 ? qx : (axis == 1 ? qy : qz);
    // A start on the light, far away, or not a number; or a light beyond the
    // miss distance: the plain loop.
    if (!(major > 0 && major <= reach) || !(maxDist <= MISS_DIST)) return plainBlocked(ray, maxDist);

    const BoxRay boxRay(ray);
    double entry;
    auto blocks = [&](const Item& item) {
        return !item.node->quickMiss(ray) && enterBox(item.box, boxRay, maxDist, entry) &&
               maxDist > item.node->intersect(ray, nullptr);
    };
    for (Node* node : unbounded)
        if (!node->quickMiss(ray) && maxDist > node->intersect(ray, nullptr)) return true;
    for (const Item& item : everywhere)
        if (blocks(item)) return true;
    int first, second;
    otherAxes(axis, first, second);
    const int face = axis * 2 + (q[axis] < 0 ? 1 : 0);
    const int cell = (face * CELLS + cellOf(q[first] / major)) * CELLS + cellOf(q[second] / major);
    for (int i = cellStart[cell]; i < cellStart[cell + 1]; i++)
        if (blocks(cellItems[i])) return true;
    return false;
}
