// The analytic primitives: plane, sphere, cube and cylinder.
//
// Every intersect works with the ray parameter t, so the direction need not
// have unit length. The surface data (point, normal, u, v) are computed only
// when a hit record is given, and a record is never touched on a miss.
#include "geometry/primitives.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "geometry/texture.h"

namespace {


// Room for any getName text: five numbers of at most ~310 characters each
// (%.2lf of 1e308) plus the fixed words.
const int NAME_BUFFER_SIZE = 1664;

}  // namespace

// ---------------------------------------------------------------- Plane --

void Plane::registerProperties(SceneParser& parser) {
    parser.addDoubleProp("y", &y);
    parser.addDoubleProp("size", &size);
    parser.addTextureProp("bumps", &bumps);
}

double Plane::intersect(Ray ray, IntersectionInfo* info) {
    const Vector& start = ray.start;
    const Vector& dir = ray.dir;
    // A ray (nearly) parallel to the plane never reaches it.
    if (std::fabs(dir.y) < 1e-7) return MISS_DIST;
    // Moving away from the plane. A start exactly on the plane falls
    // through both tests and is hit at t = 0.
    if ((start.y > y && dir.y > 0) || (start.y < y && dir.y < 0)) return MISS_DIST;

    double t = (y - start.y) / dir.y;
    Vector q = start + dir * t;
    // The limiting square is centred on the object-space origin, whatever y is.
    if (size > 0 && (std::fabs(q.x) > size || std::fabs(q.z) > size)) return MISS_DIST;

    if (info) {
        info->p = q;
        info->dist = t;
        info->u = q.x / 256;
        info->v = q.z / 256;
        if (bumps) {
            // The bump texture sees the record with p, dist, u and v already
            // filled (in object space); its colour is the normal as it stands,
            // not normalized.
            Color c = bumps->getColor(ray, *info);
            info->norm = Vector(c.r, c.g, c.b);
        } else {
            info->norm = Vector(0, 1, 0);  // the +y side is the outer side
        }
        info->geometry = this;
    }
    return t;
}

bool Plane::getBounds(BBox& box) const {
    if (!(size > 0)) return false;  // unlimited
    box = BBox(Vector(-size, y, -size), Vector(size, y, size));
    return true;
}

std::string Plane::getName() const {
    char buffer[NAME_BUFFER_SIZE];
    snprintf(buffer, sizeof(buffer), "Plane at y = %.2lf, size = %.2lf", y, size);
    return buffer;
}

// --------------------------------------------------------------- Sphere --

void Sphere::registerProperties(SceneParser& parser) {
    parser.addVectorProp("pos", &pos);
    parser.addDoubleProp("R", &R);
}

void Sphere::setSurfaceCoordinates(const Vector& rel, IntersectionInfo& info) const {
    info.u = (std::atan2(rel.z, rel.x) + PI) / (2 * PI);
    // Rounding can push the hit a hair off the surface; keep asin in range.
    double sinLat = rel.y / R;
    if (sinLat > 1) sinLat = 1;
    if (sinLat < -1) sinLat = -1;
    info.v = 1 - (std::asin(sinLat) + PI / 2) / PI;  // 0 at the top, 1 at the bottom
}

bool Sphere::getBounds(BBox& box) const {
    const double r = std::fabs(R);
    box = BBox(pos - Vector(r, r, r), pos + Vector(r, r, r));
    return true;
}

std::string Sphere::getName() const {
    char buffer[NAME_BUFFER_SIZE];
    snprintf(buffer, sizeof(buffer), "Sphere at (%.2lf, %.2lf, %.2lf) R = %.2lf", pos.x, pos.y, pos.z, R);
    return buffer;
}

// ----------------------------------------------------------------- Cube --

void Cube::registerProperties(SceneParser& parser) {
    parser.addVectorProp("pos", &pos);
    parser.addDoubleProp("side", &side);
}

double Cube::intersect(Ray ray, IntersectionInfo* info) {
    const double half = side * 0.5;
    double best = MISS_DIST;
    Vector bestNorm(0, 0, 0);

    for (int i = 0; i < 3; i++) {
        if (std::fabs(ray.dir[i]) < 1e-6) continue;  // parallel to this pair of faces
        const int j1 = (i + 1) % 3, j2 = (i + 2) % 3;
        // Faces in the order x-, x+, y-, y+, z-, z+; only a strictly nearer
        // face replaces the best, so on an edge or corner the earlier face
        // keeps the hit.
        for (int mult = -1; mult <= 1; mult += 2) {
            double t = (pos[i] + mult * side * 0.5 - ray.start[i]) / ray.dir[i];
            if (t < 0) continue;
            Vector q = ray.start + ray.dir * t;
            bool inFace = pos[j1] - half <= q[j1] && q[j1] <= pos[j1] + half &&
                          pos[j2] - half <= q[j2] && q[j2] <= pos[j2] + half;
            if (inFace && t < best) {
                best = t;
                bestNorm.makeZero();
                bestNorm[i] = mult;
            }
        }
    }
    if (best == MISS_DIST) return MISS_DIST;

    if (info) {
        info->p = ray.start + ray.dir * best;
        info->dist = best;
        info->norm = bestNorm;
        info->geometry = this;
        info->u = info->p.x + info->p.y;
        info->v = info->p.z;
    }
    return best;
}

bool Cube::getBounds(BBox& box) const {
    const double half = std::fabs(side) * 0.5;
    box = BBox(pos - Vector(half, half, half), pos + Vector(half, half, half));
    return true;
}

std::string Cube::getName() const {
    char buffer[NAME_BUFFER_SIZE];
    snprintf(buffer, sizeof(buffer), "Cube at (%.2lf, %.2lf, %.2lf) side = %.2lf", pos.x, pos.y, pos.z, side);
    return buffer;
}

// ------------------------------------------------------------- Cylinder --

void Cylinder::registerProperties(SceneParser& parser) {
    parser.addVectorProp("pos", &pos);
    parser.addDoubleProp("h", &h);
    parser.addDoubleProp("R", &R);
}

double Cylinder::intersect(Ray ray, IntersectionInfo* info) {
    const Vector& start = ray.start;
    const Vector& dir = ray.dir;
    const double X0 = start.x - pos.x;
    const double Z0 = start.z - pos.z;
    const double C = X0 * X0 + Z0 * Z0 - R * R;
    double best = MISS_DIST;

    // Side: solved in the horizontal plane with a unit horizontal direction,
    // then scaled back to the ray parameter. Only the nearer positive root
    // is tried; if its height is outside the cylinder a cap supplies the hit.
    const double A = dir.x * dir.x + dir.z * dir.z;
    if (A > 1e-6) {
        const double len = std::sqrt(A);
        const double X = dir.x / len, Z = dir.z / len;
        const double B2 = X * X0 + Z * Z0;
        const double D4 = B2 * B2 - C;
        if (D4 >= 0) {
            double c = -B2 - std::sqrt(D4);
            if (c < 0) c = -B2 + std::sqrt(D4);
            if (c > 0) {
                double t = c / len;
                double hitY = start.y + dir.y * t;
                if (pos.y <= hitY && hitY <= pos.y + h) {
                    best = t;
                    if (info) {
                        info->p = start + dir * t;
                        info->dist = t;
                        info->norm = normalized(Vector(info->p.x - pos.x, 0, info->p.z - pos.z));
                        info->u = std::atan2(info->p.z - pos.z, info->p.x - pos.x) / PI;
                        info->v = (info->p.y - pos.y) / h;
                        info->geometry = this;
                    }
                }
            }
        }
    }

    // Caps: bottom (at pos.y) then top (at pos.y + h). A cap is tried only
    // when the ray moves toward its plane; a start exactly in the plane
    // skips it.
    if (std::fabs(dir.y) > 1e-6) {
        for (int top = 0; top <= 1; top++) {
            double ydiff = pos.y + top * h - start.y;
            if (!(dir.y * ydiff > 0)) continue;
            double t = ydiff / dir.y;
            if (!(t < best)) continue;
            Vector q = start + dir * t;
            double dx = q.x - pos.x, dz = q.z - pos.z;
            if (dx * dx + dz * dz <= R * R) {
                best = t;
                if (info) {
                    info->p = q;
                    info->dist = t;
                    info->norm = Vector(0, top ? 1 : -1, 0);
                    info->u = std::atan2(dz, dx) / PI;
                    info->v = (q.y - pos.y) / h;
                    info->geometry = this;
                }
            }
        }
    }
    return best;
}

bool Cylinder::getBounds(BBox& box) const {
    // The caps lie at pos.y and pos.y + h, whatever the sign of h.
    const double r = std::fabs(R);
    box = BBox(Vector(pos.x - r, std::min(pos.y, pos.y + h), pos.z - r),
               Vector(pos.x + r, std::max(pos.y, pos.y + h), pos.z + r));
    return true;
}

std::string Cylinder::getName() const {
    char buffer[NAME_BUFFER_SIZE];
    snprintf(buffer, sizeof(buffer), "Cylinder at (%.2lf, %.2lf, %.2lf), height %.2lf, radius %.2lf", pos.x, pos.y,
             pos.z, h, R);
    return buffer;
}
