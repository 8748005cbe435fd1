// Geometry: the crossing list that constructive solid geometry merges.
#include "geometry/geometry.h"

#include <cstdio>

namespace {

const char MSG_INTERSECTION_LIMIT[] = "warn: MAX_INTERSECTIONS limit is reached, CSG results may be inaccurate\n";

}  // namespace

const double Geometry::CROSSING_STEP;

void Geometry::warnIntersectionLimit() { fputs(MSG_INTERSECTION_LIMIT, stderr); }

// Nothing is kept between calls and the warning is a single write, so any
// number of threads may collect crossings at the same time.
int Geometry::getAllIntersections(Ray ray, IntersectionInfo* result) {
    for (int i = 0;; i++) {
        result[i] = IntersectionInfo();
        intersect(ray, &result[i]);
        // Each search starts just beyond the previous crossing; adding the
        // previous distance counts every record from the original start
        // (short by CROSSING_STEP per earlier crossing; the points are exact).
        if (i > 0) result[i].dist += result[i - 1].dist;
        if (result[i].dist >= MISS_DIST) return i + 1;
        if (i + 1 == MAX_INTERSECTIONS) {
            warnIntersectionLimit();
            return MAX_INTERSECTIONS;
        }
        ray.start = result[i].p + ray.dir * CROSSING_STEP;
    }
}
