// Fuzz harness of the heightfield loader: every input is a height image,
// built into a heightfield and hit by rays from above, from the sides and
// from inside, first by the plain march and then, once the pyramid is
// built, by the pyramid march. A ray must miss or give a finite hit record,
// and both marches must give the same one.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz_support.h"
#include "geometry/heightfield.h"

namespace {

// Inputs beyond this are skipped: the grid and every march grow with the
// image, and larger images add no code path.
const size_t MAX_INPUT = 1 << 20;

bool finite(const Vector& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// The distance of the ray's hit, after checking the hit record.
double check(Heightfield& field, const Ray& ray) {
    IntersectionInfo info;
    double dist = field.intersect(ray, &info);
    if (dist >= MISS_DIST) return dist;
    if (!(dist >= 0) || !std::isfinite(dist) || !finite(info.p) || !finite(info.norm) || !std::isfinite(info.u) ||
        !std::isfinite(info.v))
        abort();
    if (field.intersect(ray, nullptr) != dist) abort();
    return dist;
}

// The distances of the rays, in order.
std::vector<double> traceSomeRays(Heightfield& field) {
    std::vector<double> dists;
    const double w = field.W, h = field.H;
    const Vector center(w / 2, 0, h / 2);
    const double reach = w + h + 10;
    const Vector dirs[] = {Vector(0, -1, 0),   Vector(1, -1, 0.5),  Vector(-0.3, -0.1, 1), Vector(1, 0, 0),
                           Vector(0.2, 1, -1), Vector(1, -1e-12, 0), Vector(0, -1, 1e-10)};
    for (const Vector& d : dirs) {
        Vector dir = d;
        dir.normalize();
        Ray ray;
        ray.dir = dir;
        ray.start = center - dir * reach + Vector(0, 0.5, 0);
        dists.push_back(check(field, ray));
        ray.start = center + Vector(0.25, 0.5, 0.25);
        dists.push_back(check(field, ray));
        ray.start = Vector(0.5, 300, 0.5);
        dists.push_back(check(field, ray));
    }
    return dists;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    fuzz::silenceProgramOutput();
    fuzz::runOnOneCore();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size > MAX_INPUT) return 0;
    static const std::string path = fuzz::workFile("height.bmp");
    fuzz::writeFile(path, data, size);
    Heightfield field;
    // A scale from the input's length, negative for some, so that terrain
    // both above and below the ground plane is marched.
    const float scales[] = {1.0f, 40.0f, -3.0f, 1000.0f};
    field.scale = scales[size % 4];
    if (!field.load(path.c_str())) return 0;
    const std::vector<double> plain = traceSomeRays(field);
    if (field.buildStruct() && traceSomeRays(field) != plain) abort();
    return 0;
}
