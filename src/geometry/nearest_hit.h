// The choice of the nearest hit among nodes offered in any order, exactly as
// the loop over every node in scene order makes it: the smallest distance
// wins, of equal ones the node defined first, and a NaN never counts.
#pragma once

#include "geometry/geometry.h"
#include "geometry/node.h"

class NearestHit {
  public:
    // `wantCoordinates` goes into every record made (see IntersectionInfo).
    NearestHit(const Ray& ray_, bool wantCoordinates_) : ray(ray_), wantCoordinates(wantCoordinates_) {}

    // Tests `node`, at position `order` of the scene's list.
    void offer(Node* node, int order) {
        if (node->quickMiss(ray)) return;
        // Two records: the best so far and the one being filled; a better
        // hit swaps them instead of copying.
        IntersectionInfo& candidate = records[1 - bestRecord];
        candidate = IntersectionInfo();
        candidate.wantSurfaceCoordinates = wantCoordinates;
        const double d = node->intersect(ray, &candidate);
        // Nearer, or as near and defined earlier; a NaN fails both tests.
        if (d < best || (d == best && best < MISS_DIST && order < bestOrder)) {
            best = d;
            bestOrder = order;
            bestNode = node;
            bestRecord = 1 - bestRecord;
        }
    }

    // The best distance so far (MISS_DIST before any hit): no box entered
    // beyond it can hold a winner.
    const double& limit() const { return best; }

    // The nearest distance; `info` gets the winner's record and `node` the
    // winner, or MISS_DIST and no node.
    double result(IntersectionInfo& info, Node*& node) const {
        node = bestNode;
        if (bestNode) info = records[bestRecord];
        return best;
    }

  private:
    const Ray& ray;
    const bool wantCoordinates;
    double best = MISS_DIST;
    int bestOrder = -1;
    Node* bestNode = nullptr;
    IntersectionInfo records[2];
    int bestRecord = 0;
};
