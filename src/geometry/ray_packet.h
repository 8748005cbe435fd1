// Four rays from one point, tested together: the lanes of a packet.
//
// Every lane does, operation for operation and in the same order, the
// arithmetic that Node::intersect and the geometry do for a single ray, so
// each lane's distance and hit record are bit for bit the single ray's. Only
// the instructions are shared: one vector instruction does the work of four
// (or two, on a processor without 256-bit vectors). The functions here are
// inline helpers of the packet search (direction_buffer_packet.cpp), which
// compiles them once for the baseline instruction set and once for AVX2.
#pragma once

#include <cmath>

#include "geometry/geometry.h"
#include "geometry/node.h"
#include "geometry/primitives.h"

// The helpers pass vectors by value; they are always inlined, so the calling
// convention of 256-bit vectors (which differs with and without AVX) never
// applies. GCC checks it at the end of the file that includes this header,
// hence no pop: only the packet code includes it.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace packet {

constexpr int LANES = 4;
typedef double Lanes __attribute__((vector_size(32)));
typedef long long LaneMask __attribute__((vector_size(32)));

#define PACKET_INLINE inline __attribute__((always_inline))

PACKET_INLINE Lanes broadcast(double v) { return Lanes{v, v, v, v}; }
// a where the mask is set, b elsewhere.
PACKET_INLINE Lanes select(LaneMask mask, Lanes a, Lanes b) {
    return (Lanes)(((LaneMask)a & mask) | ((LaneMask)b & ~mask));
}
PACKET_INLINE Lanes absolute(Lanes v) {
    const long long magnitude = 0x7fffffffffffffffLL;  // every bit but the sign
    return (Lanes)((LaneMask)v & (LaneMask){magnitude, magnitude, magnitude, magnitude});
}
PACKET_INLINE Lanes root(Lanes v) { return Lanes{std::sqrt(v[0]), std::sqrt(v[1]), std::sqrt(v[2]), std::sqrt(v[3])}; }
PACKET_INLINE bool anyLane(LaneMask mask) { return (mask[0] | mask[1] | mask[2] | mask[3]) != 0; }

// Three coordinates, one vector per axis.
struct LaneVector {
    Lanes x, y, z;
};

PACKET_INLINE LaneVector broadcast(const Vector& v) { return {broadcast(v.x), broadcast(v.y), broadcast(v.z)}; }

// Matrix times vector, each row summed left to right as the single-ray
// product does.
PACKET_INLINE LaneVector times(const Matrix& a, const LaneVector& v) {
    return {a.m[0][0] * v.x + a.m[0][1] * v.y + a.m[0][2] * v.z, a.m[1][0] * v.x + a.m[1][1] * v.y + a.m[1][2] * v.z,
            a.m[2][0] * v.x + a.m[2][1] * v.y + a.m[2][2] * v.z};
}
PACKET_INLINE LaneVector transformPoint(const Transform& t, const LaneVector& p) {
    if (t.reversed) return times(t.m, {p.x + t.transl.x, p.y + t.transl.y, p.z + t.transl.z});
    const LaneVector r = times(t.m, p);
    return {r.x + t.transl.x, r.y + t.transl.y, r.z + t.transl.z};
}
PACKET_INLINE Lanes dotLanes(const LaneVector& a, const LaneVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
// v scaled by the reciprocal of its length, as Vector::normalize does.
PACKET_INLINE LaneVector normalizedLanes(const LaneVector& v) {
    const Lanes inverse = 1.0 / root(dotLanes(v, v));
    return {v.x * inverse, v.y * inverse, v.z * inverse};
}

// The rays of a packet: their common start, their directions, and what the
// box tests need of them (BoxRay, lane by lane).
struct RayLanes {
    LaneVector start, dir;
    Lanes inverseX, inverseY, inverseZ;
    LaneMask downX, downY, downZ;  // the direction's inverse is negative

    RayLanes(const Ray (&rays)[LANES]) {
        for (int k = 0; k < LANES; k++) {
            start.x[k] = rays[k].start.x;
            start.y[k] = rays[k].start.y;
            start.z[k] = rays[k].start.z;
            dir.x[k] = rays[k].dir.x;
            dir.y[k] = rays[k].dir.y;
            dir.z[k] = rays[k].dir.z;
        }
        inverseX = 1.0 / dir.x;
        inverseY = 1.0 / dir.y;
        inverseZ = 1.0 / dir.z;
        downX = inverseX < 0.0;
        downY = inverseY < 0.0;
        downZ = inverseZ < 0.0;
    }
};

// One axis of enterBoxLanes.
PACKET_INLINE void clipToSlab(double low, double high, Lanes start, Lanes inverse, LaneMask down, Lanes& tmin,
                              Lanes& tmax) {
    const Lanes t0 = (select(down, broadcast(high), broadcast(low)) - start) * inverse;
    const Lanes t1 = (select(down, broadcast(low), broadcast(high)) - start) * inverse;
    tmin = select(t0 > tmin, t0, tmin);
    tmax = select(t1 < tmax, t1, tmax);
}

// enterBox, lane by lane: the lanes whose part within the box, clipped to
// [0, limit], is not empty.
PACKET_INLINE LaneMask enterBoxLanes(const BBox& box, const RayLanes& r, Lanes limit) {
    Lanes tmin = broadcast(0.0), tmax = limit;
    clipToSlab(box.vmin.x, box.vmax.x, r.start.x, r.inverseX, r.downX, tmin, tmax);
    clipToSlab(box.vmin.y, box.vmax.y, r.start.y, r.inverseY, r.downY, tmin, tmax);
    clipToSlab(box.vmin.z, box.vmax.z, r.start.z, r.inverseZ, r.downZ, tmin, tmax);
    return tmin <= tmax;
}

// A node's answer for the lanes: the world distance (MISS_DIST where the
// node reports no hit) and, for the lanes with a hit, the record's values.
struct LaneHits {
    Lanes dist;
    LaneMask hit;
    LaneVector p, norm;
    Lanes u, v;
};

// The object-space rays of a node: start and unit direction, and the length
// the direction had before it was scaled, as Node::intersect makes them.
struct ObjectRays {
    LaneVector start, dir;
    Lanes length;
};

PACKET_INLINE ObjectRays toObject(const Node& node, const RayLanes& r) {
    ObjectRays o;
    o.start = transformPoint(node.IT, r.start);
    o.dir = times(node.IT.m, r.dir);
    o.length = root(dotLanes(o.dir, o.dir));
    const Lanes inverse = 1.0 / o.length;
    o.dir = {o.dir.x * inverse, o.dir.y * inverse, o.dir.z * inverse};
    return o;
}

// Node::intersect with Sphere::intersect, without surface coordinates.
PACKET_INLINE LaneHits sphereLanes(const Node& node, const Sphere& sphere, const RayLanes& r) {
    const ObjectRays o = toObject(node, r);
    const LaneVector h = {o.start.x - sphere.pos.x, o.start.y - sphere.pos.y, o.start.z - sphere.pos.z};
    const Lanes a = dotLanes(o.dir, o.dir);
    const Lanes b = 2.0 * dotLanes(o.dir, h);
    const Lanes c = dotLanes(h, h) - sphere.R * sphere.R;
    const Lanes disc = b * b - 4.0 * a * c;
    const Lanes sqrtDisc = root(disc);
    const Lanes nearRoot = (-b - sqrtDisc) / (2.0 * a);
    const Lanes farRoot = (-b + sqrtDisc) / (2.0 * a);
    const LaneMask behind = nearRoot < 0.0;
    const Lanes t = select(behind, farRoot, nearRoot);
    LaneHits out;
    out.hit = ~(disc < 0.0) & ~(behind & (farRoot < 0.0)) & (t != MISS_DIST);
    out.dist = select(out.hit, t / o.length, broadcast(MISS_DIST));
    const LaneVector p = {o.start.x + o.dir.x * t, o.start.y + o.dir.y * t, o.start.z + o.dir.z * t};
    const LaneVector normal = normalizedLanes({p.x - sphere.pos.x, p.y - sphere.pos.y, p.z - sphere.pos.z});
    out.p = transformPoint(node.toWorld(), p);
    out.norm = normalizedLanes(times(node.normalToWorld(), normal));
    out.u = out.v = broadcast(0.0);
    return out;
}

// Node::intersect with Plane::intersect (a plane without bumps).
PACKET_INLINE LaneHits planeLanes(const Node& node, const Plane& plane, const RayLanes& r) {
    const ObjectRays o = toObject(node, r);
    const Lanes level = broadcast(plane.y);
    const LaneMask away = ((o.start.y > level) & (o.dir.y > 0.0)) | ((o.start.y < level) & (o.dir.y < 0.0));
    const Lanes t = (level - o.start.y) / o.dir.y;
    const LaneVector q = {o.start.x + o.dir.x * t, o.start.y + o.dir.y * t, o.start.z + o.dir.z * t};
    LaneHits out;
    out.hit = ~(absolute(o.dir.y) < 1e-7) & ~away & (t != MISS_DIST);
    if (plane.size > 0) out.hit &= ~((absolute(q.x) > plane.size) | (absolute(q.z) > plane.size));
    out.dist = select(out.hit, t / o.length, broadcast(MISS_DIST));
    out.p = transformPoint(node.toWorld(), q);
    // The normal is (0, 1, 0) in object space for every lane.
    const Vector normal = normalized(node.normalToWorld() * Vector(0, 1, 0));
    out.norm = broadcast(normal);
    out.u = q.x / 256.0;
    out.v = q.z / 256.0;
    return out;
}

}  // namespace packet
