// Polygons of more than three corners, as mesh files give them, split into
// triangles: a convex polygon into the fan from its first corner, any other
// by ear clipping in the plane that fits it best, so that no triangle covers
// anything outside the polygon.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "io/mesh_data.h"
#include "math/vector.h"

// Polygons with more corners than this are always split into the fan: ear
// clipping takes time that grows with the square of the corner count.
const size_t MAX_EAR_CLIPPING_CORNERS = 1024;

// Splits the polygon whose corners are `corners`, in order, into
// corners.size() - 2 triangles (none for fewer than three corners), written
// to `triangles` (replacing its content) as indices into `corners`, each
// triangle in the polygon's own turning sense.
//
// A polygon that is convex in its best-fit plane (the plane of its Newell
// normal; corners that lie in a straight line or repeat count as convex)
// gets the fan (0, k, k + 1) for k = 1 ... n - 2, in this order. Any other
// polygon is split by ear clipping in that plane. Polygons for which that
// is not defined get the fan too: those without a plane (all corners on one
// line or point, a zero or non-finite normal), those whose outline crosses
// itself so that no ear is left, and those that would take too long.
void triangulatePolygon(const std::vector<Vector>& corners, std::vector<std::array<int, 3>>& triangles);

// A polygon that a reader stored as a fan in MeshData::triangles: `count`
// triangles from `first` on, of the form (c0, ck, ck+1) for k = 1 ... count.
struct PolygonFan {
    uint32_t first;
    uint32_t count;
};

// Splits each polygon of `fans` (stored as a fan in `data`) anew with
// triangulatePolygon, in place: the number of triangles, their place in the
// list and their material stay, and each corner keeps its vertex, texture
// and normal index. Convex polygons are left exactly as they are, and so are
// polygons with a vertex index outside the vertex list (the reader drops
// them).
void triangulateFans(MeshData& data, const std::vector<PolygonFan>& fans);
