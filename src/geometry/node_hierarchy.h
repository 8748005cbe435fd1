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
  private:
    struct Item {
        BBox box;   // the world bounds, or the guard box of a guarded node
        Node* node;
        int order;  // position in the scene's list
    };

  public:
    // The bounded nodes that may block some ray from one point toward a
    // convex quadrilateral (the samples of an area light), gathered once for
    // all the rays of a shaded point.
    struct Candidates {
        static constexpr int MAX = 48;
        int count = 0;
        const Item* items[MAX];
    };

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
    // The records are made with info.wantSurfaceCoordinates as given.
    double nearest(const Ray& ray, IntersectionInfo& info, Node*& node) const;
    // The same distance without a hit record.
    double closest(const Ray& ray) const;
    // Whether some node reports a distance below maxDist (a NaN never does),
    // testing the nodes in any order and stopping at the first.
    bool blocked(const Ray& ray, double maxDist) const;

    // Gathers into `out` the bounded nodes whose boxes come near the pyramid
    // from `start` to the quadrilateral `corners` (in order around it);
    // every node that can report a hit on a ray from `start` to a point of
    // the quadrilateral, closer than that point, is among them. False, with
    // nothing gathered, when the pyramid is degenerate (start in the
    // quadrilateral's plane, a corner not a number) or too many nodes come
    // near it: then ask blocked for every ray.
    bool gatherCandidates(const Vector& start, const Vector (&corners)[4], Candidates& out) const;
    // The answer of blocked for a ray from the candidates' start toward a
    // point of their quadrilateral, testing only them and the unbounded
    // nodes.
    bool blockedAmong(const Candidates& candidates, const Ray& ray, double maxDist) const;
    // Whether every unbounded node is sure to miss every shadow ray from
    // `start` toward the quadrilateral (Node::quickMissesToward). With no
    // candidates as well, no such ray is blocked.
    bool unboundedMissToward(const Vector& start, const Vector (&corners)[4]) const;

    // Leaf size of the tree (exposed for the tests).
    static constexpr int MAX_LEAF = 2;

  private:
    struct TreeNode {
        BBox box;
        int first;  // leaf: first item; inner: index of the second child (the first follows the node)
        int count;  // leaf: number of items; 0 for an inner node
    };

    std::vector<Node*> builtNodes;
    std::vector<Item> items;      // bounded nodes, in leaf order
    std::vector<Item> unbounded;  // in scene order
    std::vector<Item> guarded;    // unbounded, but hit only by rays that meet their box
    std::vector<TreeNode> tree;   // depth first, root at 0
    double boxSize = 0;           // the largest magnitude of a box coordinate

    int buildRange(int begin, int end);
    template <class Visit>
    void walk(const Ray& ray, const double& limit, Visit&& visit) const;
};
