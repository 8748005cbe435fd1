// The bounding volume hierarchy over the scene's nodes: finds the nearest
// node hit, the nearest distance, or whether anything blocks a shadow ray,
// with the same answers as testing every node in scene order.
#pragma once

#include <vector>

#include "geometry/bbox.h"
#include "geometry/geometry.h"
#include "math/vector.h"

class Node;

// Built once per frame, after the nodes' beginFrame, over their world
// bounds; nodes without bounds are tested for every ray, apart from the
// tree. Read-only while rendering, so any number of threads may query it.
class NodeHierarchy {
  public:
    // Replaces the hierarchy with one over `nodes` (in scene order).
    void build(const std::vector<Node*>& nodes);
    // Whether the hierarchy was built over this list. Nodes are only ever
    // appended to a scene (clearing it drops the hierarchy), so the count
    // and the two ends tell a stale hierarchy cheaply, on every ray.
    bool builtFor(const std::vector<Node*>& nodes) const {
        return nodes.size() == builtNodes.size() &&
               (nodes.empty() || (nodes.front() == builtNodes.front() && nodes.back() == builtNodes.back()));
    }

    // The nearest hit: the smallest distance any node reports (a NaN never
    // counts), the node defined first among equal ones. `info` gets that
    // node's record and `node` the node; MISS_DIST and no node on a miss.
    double nearest(const Ray& ray, IntersectionInfo& info, Node*& node) const;
    // The same distance without a hit record.
    double closest(const Ray& ray) const;
    // Whether some node reports a distance below maxDist (a NaN never does),
    // testing the nodes in any order and stopping at the first.
    bool blocked(const Ray& ray, double maxDist) const;

    // Leaf size of the tree (exposed for the tests).
    static constexpr int MAX_LEAF = 2;

  private:
    struct Item {
        BBox box;
        Node* node;
        int order;  // position in the scene's list
    };
    struct TreeNode {
        BBox box;
        int first;  // leaf: first item; inner: index of the second child (the first follows the node)
        int count;  // leaf: number of items; 0 for an inner node
    };

    std::vector<Node*> builtNodes;
    std::vector<Item> items;      // bounded nodes, in leaf order
    std::vector<Item> unbounded;  // in scene order
    std::vector<TreeNode> tree;   // depth first, root at 0

    int buildRange(int begin, int end);
    template <class Visit>
    void walk(const Ray& ray, const double& limit, Visit&& visit) const;
};
