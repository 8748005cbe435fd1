// Node queries over grids of spheres on a plane (the same square of ground for
// every count, as tools/make_sphere_grid.sh lays them out): the nearest hit and
// the shadow query through the hierarchy, against the plain loops over every
// node. The hierarchy's cost should grow with the logarithm of the count.
//   build/quorin_bench --benchmark_filter=Nodes
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "geometry/node.h"
#include "geometry/node_hierarchy.h"
#include "geometry/primitives.h"

namespace {

struct SphereGrid {
    Plane ground;
    std::vector<std::unique_ptr<Sphere>> spheres;
    std::vector<std::unique_ptr<Node>> owned;
    std::vector<Node*> nodes;
    std::vector<Ray> rays;

    explicit SphereGrid(int side) {
        add(&ground);
        const double cell = 20.0 / side;
        for (int i = 0; i < side; i++)
            for (int j = 0; j < side; j++) {
                spheres.push_back(std::make_unique<Sphere>());
                spheres.back()->pos = Vector(-10 + cell * (i + 0.5), cell * 0.4, -10 + cell * (j + 0.5));
                spheres.back()->R = cell * 0.4;
                add(spheres.back().get());
            }
        // A 64 x 48 fan of rays from the benchmark camera's position over the square.
        for (int y = 0; y < 48; y++)
            for (int x = 0; x < 64; x++) {
                Vector target(-12 + 24.0 * x / 63, 0, -12 + 24.0 * y / 47);
                Vector start(0, 10, -22);
                rays.push_back(Ray(start, normalized(target - start)));
            }
    }
    void add(Geometry* geometry) {
        owned.push_back(std::make_unique<Node>());
        owned.back()->geometry = geometry;
        owned.back()->beginFrame();
        nodes.push_back(owned.back().get());
    }
};

void nearestHit(benchmark::State& state, bool useHierarchy) {
    SphereGrid grid(static_cast<int>(state.range(0)));
    NodeHierarchy hierarchy;
    hierarchy.build(grid.nodes);
    for (auto _ : state) {
        double sum = 0;
        for (const Ray& ray : grid.rays) {
            if (useHierarchy) {
                IntersectionInfo info;
                Node* node;
                sum += hierarchy.nearest(ray, info, node);
            } else {
                double best = MISS_DIST;
                IntersectionInfo bestInfo;
                for (Node* node : grid.nodes) {
                    IntersectionInfo info;
                    double d = node->intersect(ray, &info);
                    if (d < best) {
                        best = d;
                        bestInfo = info;
                    }
                }
                sum += best;
            }
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * grid.rays.size());
}

// Shadow rays from the ground points the fan meets toward a point light.
void shadowQuery(benchmark::State& state, bool useHierarchy) {
    SphereGrid grid(static_cast<int>(state.range(0)));
    NodeHierarchy hierarchy;
    hierarchy.build(grid.nodes);
    const Vector light(8, 20, -12);
    std::vector<Ray> shadowRays;
    std::vector<double> lengths;
    for (const Ray& ray : grid.rays) {
        Vector p = ray.start + ray.dir * (-ray.start.y / ray.dir.y) + Vector(0, 0.05, 0);
        Vector toLight = light - p;
        lengths.push_back(toLight.length());
        shadowRays.push_back(Ray(p, normalized(toLight)));
    }
    for (auto _ : state) {
        int blocked = 0;
        for (size_t i = 0; i < shadowRays.size(); i++) {
            if (useHierarchy) {
                blocked += hierarchy.blocked(shadowRays[i], lengths[i]);
            } else {
                for (Node* node : grid.nodes)
                    if (lengths[i] > node->intersect(shadowRays[i], nullptr)) {
                        blocked++;
                        break;
                    }
            }
        }
        benchmark::DoNotOptimize(blocked);
    }
    state.SetItemsProcessed(state.iterations() * shadowRays.size());
}

}  // namespace

BENCHMARK_CAPTURE(nearestHit, NodesHierarchy, true)->RangeMultiplier(2)->Range(4, 32);
BENCHMARK_CAPTURE(nearestHit, NodesPlainLoop, false)->RangeMultiplier(2)->Range(4, 32);
BENCHMARK_CAPTURE(shadowQuery, NodesHierarchy, true)->RangeMultiplier(2)->Range(4, 32);
BENCHMARK_CAPTURE(shadowQuery, NodesPlainLoop, false)->RangeMultiplier(2)->Range(4, 32);
