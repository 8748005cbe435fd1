// The direction buffer: the nodes sorted by the direction in which they are
// seen from one fixed point. Around a point light it answers shadow rays
// toward the light; around the camera, the nearest hit of the rays that
// start there. Either way a ray tests only the few nodes seen in its own
// direction.
#pragma once

#include <vector>

#include "geometry/bbox.h"
#include "geometry/geometry.h"
#include "math/vector.h"

class Node;

// Six cube faces around the point, each cut into cells x cells cells of
// direction. Every cell lists the nodes whose padded world box has a
// direction inside the cell; nodes without bounds, and nodes whose box
// (nearly) holds the point, are tested for every ray. Built once per frame
// after the nodes' beginFrame; read-only while rendering.
class DirectionBuffer {
  public:
    // Replaces the buffer with one around `point` over `nodes` (scene order),
    // with `cells` x `cells` cells per face (1 to 1024).
    void build(const Vector& point, const std::vector<Node*>& nodes, int cells);
    // The point the buffer was built around.
    const Vector& point() const { return center; }

    // For a ray that ends at the point (a shadow ray toward a light there):
    // whether some node reports a distance below maxDist. The ray starts at
    // `start`, its direction is (point - start) / maxDist, and maxDist is
    // |point - start|. The same answer as testing every node (a NaN never
    // blocks); nodes are tested in any order.
    bool blockedToward(const Ray& ray, double maxDist) const;

    // For a ray that starts at the point: the nearest hit, exactly as the
    // loop over every node in scene order finds it (the smallest distance,
    // the node defined first among equal ones, a NaN never counts). `info`
    // gets that node's record and `node` the node; MISS_DIST and no node on
    // a miss. The records are made with info.wantSurfaceCoordinates as given.
    double nearestFrom(const Ray& ray, IntersectionInfo& info, Node*& node) const;

    // Four rays that start at the point, searched together: dist[k], info[k]
    // and node[k] get exactly what nearestFrom gives ray k. With AVX2 the
    // arithmetic is shared between the rays (see ray_packet.h); without it,
    // or with PACKET_SINGLE, the rays are searched one by one.
    enum PacketCode { PACKET_AUTO, PACKET_SINGLE };
    void nearestFromPacket(const Ray (&rays)[4], double (&dist)[4], IntersectionInfo (&info)[4], Node* (&node)[4],
                           PacketCode code = PACKET_AUTO) const;
    static bool avx2Available();

  private:
    friend struct PacketSearch;

    struct Item {
        BBox box;   // the world bounds, or the guard box of a guarded node
        Node* node;
        int order;  // position in the scene's list
    };

    Vector center;
    int cells = 1;
    double halfCells = 0.5;  // cells / 2, for the face coordinates
    // Shadow rays starting farther than this from the point take the plain
    // loop: the padding below covers the rounding of shorter rays only.
    double reach = 0;
    std::vector<Node*> allNodes;
    std::vector<Item> unbounded;      // tested for every ray, without a box
    std::vector<Item> guarded;        // unbounded, but hit only by rays that meet their box
    std::vector<Item> everywhere;     // tested for every ray
    std::vector<int> cellStart;       // 6 * cells * cells + 1 offsets into cellItems
    std::vector<Item> items;          // the nodes the cells list
    std::vector<int> cellItems;       // indices into items

    int cellOf(double u) const;
    // The cell of direction d, or -1 for a zero or non-finite direction.
    int cellOfDirection(const Vector& d) const;
    bool plainBlocked(const Ray& ray, double maxDist) const;
};
