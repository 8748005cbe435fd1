// The direction buffer's search for four rays from its point at once (the
// camera rays of four neighbouring pixels), on processors with AVX2.
//
// Each lane keeps its own best hit, exactly as NearestHit keeps it for one
// ray, and meets exactly the nodes the single search would offer it: the
// unbounded ones, the guarded ones whose box it meets, and the boxes of its
// own cell that it enters before its best hit. Spheres and planes are tested
// in all four lanes at once (ray_packet.h); every other node, lane by lane,
// through Node::intersect. The order of the tests does not matter: the tie
// rule (the node defined first wins) decides equal distances.

#include "geometry/box_ray.h"
#include "geometry/direction_buffer.h"
#include "geometry/node.h"
#include "geometry/ray_packet.h"

using namespace packet;

struct PacketSearch {
    // The best hit of each lane so far.
    struct Best {
        Lanes dist = broadcast(MISS_DIST);
        Lanes order = broadcast(-1.0);
        Node* node[LANES] = {};
        IntersectionInfo record[LANES];
    };

    // NearestHit's rule, lane by lane: nearer, or as near and defined
    // earlier; a NaN fails both tests.
    static PACKET_INLINE LaneMask better(const Best& best, Lanes dist, double order) {
        return (dist < best.dist) | ((dist == best.dist) & (best.dist < MISS_DIST) & (broadcast(order) < best.order));
    }

    static PACKET_INLINE void take(Best& best, const LaneHits& hits, LaneMask lanes, Node* node, int order) {
        const LaneMask win = lanes & hits.hit & better(best, hits.dist, order);
        if (!anyLane(win)) return;
        best.dist = select(win, hits.dist, best.dist);
        best.order = select(win, broadcast(order), best.order);
        for (int k = 0; k < LANES; k++) {
            if (!win[k]) continue;
            best.node[k] = node;
            // Every field of the record, as a fresh one filled by the node:
            // the lane's record may hold a loser's values. Lanes that want
            // surface coordinates take the single search.
            IntersectionInfo& record = best.record[k];
            record.wantSurfaceCoordinates = false;
            record.p = Vector(hits.p.x[k], hits.p.y[k], hits.p.z[k]);
            record.norm = Vector(hits.norm.x[k], hits.norm.y[k], hits.norm.z[k]);
            record.dist = hits.dist[k];
            record.geometry = node->geometry;
            record.u = hits.u[k];
            record.v = hits.v[k];
        }
    }

    // NearestHit::offer for lane k alone.
    static PACKET_INLINE void offerLane(Best& best, int k, Node* node, int order, const Ray& ray) {
        if (node->quickMiss(ray)) return;
        IntersectionInfo candidate;
        candidate.wantSurfaceCoordinates = false;
        const double d = node->intersect(ray, &candidate);
        const double current = best.dist[k];
        if (d < current || (d == current && current < MISS_DIST && order < best.order[k])) {
            best.dist[k] = d;
            best.order[k] = order;
            best.node[k] = node;
            best.record[k] = candidate;
        }
    }

    // offerLane for the lanes of `mask` at once: the mesh walks their rays
    // together.
    static PACKET_INLINE void offerMesh(Best& best, Node* node, int order, const Ray (&rays)[LANES], LaneMask mask) {
        int lanes = 0;
        IntersectionInfo candidate[LANES];
        for (int k = 0; k < LANES; k++) {
            candidate[k].wantSurfaceCoordinates = false;
            if (mask[k] && !node->quickMiss(rays[k])) lanes |= 1 << k;
        }
        if (!lanes) return;
        double d[LANES];
        node->intersectFour(rays, lanes, d, candidate);
        for (int k = 0; k < LANES; k++) {
            if (!(lanes >> k & 1)) continue;
            const double current = best.dist[k];
            if (d[k] < current || (d[k] == current && current < MISS_DIST && order < best.order[k])) {
                best.dist[k] = d[k];
                best.order[k] = order;
                best.node[k] = node;
                best.record[k] = candidate[k];
            }
        }
    }

    static PACKET_INLINE void offer(Best& best, Node* node, int order, const RayLanes& lanes, const Ray (&rays)[LANES],
                                    LaneMask mask) {
        // A plane's own test covers its quick miss: a ray that quickMiss
        // dismisses is a miss in the plane's test as well.
        switch (node->packetShape()) {
            case Node::PACKET_SPHERE:
                take(best, sphereLanes(*node, *static_cast<const Sphere*>(node->geometry), lanes), mask, node, order);
                return;
            case Node::PACKET_PLANE:
                take(best, planeLanes(*node, *static_cast<const Plane*>(node->geometry), lanes), mask, node, order);
                return;
            case Node::PACKET_MESH:
                offerMesh(best, node, order, rays, mask);
                return;
            case Node::PACKET_NONE:
                break;
        }
        for (int k = 0; k < LANES; k++)
            if (mask[k]) offerLane(best, k, node, order, rays[k]);
    }

    static PACKET_INLINE void run(const DirectionBuffer& buffer, const Ray (&rays)[LANES], double (&dist)[LANES],
                                  IntersectionInfo (&info)[LANES], Node* (&node)[LANES]) {
        // Rays without a cell (no usable direction) and records with
        // surface coordinates take the single search.
        int cell[LANES];
        LaneMask active = {0, 0, 0, 0};
        for (int k = 0; k < LANES; k++) {
            cell[k] = info[k].wantSurfaceCoordinates ? -1 : buffer.cellOfDirection(rays[k].dir);
            if (cell[k] < 0)
                dist[k] = buffer.nearestFrom(rays[k], info[k], node[k]);
            else
                active[k] = -1;
        }
        if (!anyLane(active)) return;

        const RayLanes lanes(rays);
        Best best;
        for (const DirectionBuffer::Item& item : buffer.unbounded)
            offer(best, item.node, item.order, lanes, rays, active);
        for (const DirectionBuffer::Item& item : buffer.guarded)
            for (int k = 0; k < LANES; k++)
                if (active[k] && rayMeetsBox(item.box, rays[k])) offerLane(best, k, item.node, item.order, rays[k]);
        // A box entered beyond a lane's best hit holds no nearer or equal
        // hit for it.
        for (const DirectionBuffer::Item& item : buffer.everywhere) {
            const LaneMask entered = active & enterBoxLanes(item.box, lanes, best.dist);
            if (anyLane(entered)) offer(best, item.node, item.order, lanes, rays, entered);
        }
        // The cells' lists, each for the lanes in that cell.
        LaneMask pending = active;
        for (int k = 0; k < LANES; k++) {
            if (!pending[k]) continue;
            LaneMask group;
            for (int j = 0; j < LANES; j++) group[j] = pending[j] && cell[j] == cell[k] ? -1 : 0;
            pending &= ~group;
            for (int i = buffer.cellStart[cell[k]]; i < buffer.cellStart[cell[k] + 1]; i++) {
                const DirectionBuffer::Item& item = buffer.items[buffer.cellItems[i]];
                const LaneMask entered = group & enterBoxLanes(item.box, lanes, best.dist);
                if (anyLane(entered)) offer(best, item.node, item.order, lanes, rays, entered);
            }
        }

        for (int k = 0; k < LANES; k++) {
            if (!active[k]) continue;
            node[k] = best.node[k];
            if (node[k]) info[k] = best.record[k];
            dist[k] = best.dist[k];
        }
    }

#if defined(__x86_64__) || defined(__i386__)
    // The search, compiled for AVX2: four lanes per instruction.
    // Multiplications and additions stay separate (no fused multiply-add),
    // as everywhere else.
    __attribute__((target("avx2"))) static void avx2(const DirectionBuffer& buffer, const Ray (&rays)[LANES],
                                                     double (&dist)[LANES], IntersectionInfo (&info)[LANES],
                                                     Node* (&node)[LANES]) {
        run(buffer, rays, dist, info, node);
    }
#endif
};

bool DirectionBuffer::avx2Available() {
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_cpu_supports("avx2");
#else
    return false;
#endif
}

void DirectionBuffer::nearestFromPacket(const Ray (&rays)[4], double (&dist)[4], IntersectionInfo (&info)[4],
                                        Node* (&node)[4], PacketCode code) const {
    static_assert(LANES == 4, "the packet has four lanes");
#if defined(__x86_64__) || defined(__i386__)
    if (code != PACKET_SINGLE && avx2Available()) {
        for (int k = 0; k < LANES; k++) node[k] = nullptr;
        PacketSearch::avx2(*this, rays, dist, info, node);
        return;
    }
#else
    (void)code;
#endif
    // Without 256-bit vectors the lanes would cost more than they save.
    for (int k = 0; k < LANES; k++) dist[k] = nearestFrom(rays[k], info[k], node[k]);
}
