// Geometry: the crossing list that constructive solid geometry merges.
#include "geometry/geometry.h"

#include <cstdio>

namespace {

const char MSG_INTERSECTION_LIMIT[] = "warn: MAX_INTERSECTIONS limit is reached, CSG results may be inaccurate\n";
const char MSG_INTERSECTION_LIMIT_COUNT[] =
    "warn: MAX_INTERSECTIONS limit is reached, CSG results may be inaccurate (%lld %s in this frame%s%s%s)\n";

}  // namespace

const double Geometry::CROSSING_STEP;

void Geometry::warnIntersectionLimit() {
    if (limitCount.fetch_add(1, std::memory_order_relaxed) == 0) fputs(MSG_INTERSECTION_LIMIT, stderr);
}

void Geometry::reportIntersectionLimit() const {
    const long long count = intersectionLimitCount();
    if (count == 0) return;
    const bool named = name[0] != 0;
    fprintf(stderr, MSG_INTERSECTION_LIMIT_COUNT, count, count == 1 ? "time" : "times", named ? ", by `" : "",
            named ? name : "", named ? "'" : "");
}

// Nothing is kept between calls but the count, an atomic, and the warning
// is a single write, so any number of threads may collect crossings at the
// same time.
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
