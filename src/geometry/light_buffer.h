// The light buffer: for shadow rays toward one fixed point (a point light),
// the nodes sorted by the direction in which they are seen from that point,
// so that a shadow ray tests only the few nodes seen in its own direction.
#pragma once

#include <vector>

#include "geometry/bbox.h"
#include "geometry/geometry.h"
#include "math/vector.h"

class Node;

// Six cube faces around the light, each cut into CELLS x CELLS cells of
// direction. Every cell lists the nodes whose padded world box has a
// direction inside the cell; nodes without bounds, and nodes whose box
// (nearly) holds the light, are tested for every ray. Built once per frame
// after the nodes' beginFrame; read-only while rendering.
class LightBuffer {
  public:
    static constexpr int CELLS = 16;

    // Replaces the buffer with one around `light` over `nodes` (scene order).
    void build(const Vector& light, const std::vector<Node*>& nodes);
    // The point the buffer was built around.
    const Vector& light() const { return lightPos; }

    // Whether some node reports a distance below maxDist for `ray`, a
    // shadow ray from a surface point toward the light: the ray starts at
    // `start`, its direction is (light - start) / maxDist, and maxDist is
    // |light - start|. The same answer as testing every node (a NaN never
    // blocks); nodes are tested in any order.
    bool blocked(const Ray& ray, double maxDist) const;

  private:
    struct Item {
        BBox box;
        Node* node;
    };

    Vector lightPos;
    // Rays starting farther than this from the light take the plain loop:
    // the padding below covers the rounding of shorter rays only.
    double reach = 0;
    std::vector<Node*> allNodes;
    std::vector<Node*> unbounded;     // tested for every ray, without a box
    std::vector<Item> everywhere;     // tested for every ray
    std::vector<int> cellStart;       // 6 * CELLS * CELLS + 1 offsets into cellItems
    std::vector<Item> cellItems;

    static int cellOf(double u);
    bool plainBlocked(const Ray& ray, double maxDist) const;
};
