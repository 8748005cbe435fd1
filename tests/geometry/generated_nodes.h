// Generated node sets for the tests of the structures over node bounds (the
// node hierarchy, the light buffer), and the plain loops they must agree
// with.
#pragma once

#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "geometry/csg.h"
#include "geometry/node.h"
#include "geometry/primitives.h"

namespace node_sets {

inline const double kNaN = std::numeric_limits<double>::quiet_NaN();

// A unit sphere whose distances turn NaN for rays starting below y = 0 in
// its object space; bounded like the sphere.
class NaNBelowSphere : public Sphere {
  public:
    double intersect(Ray ray, IntersectionInfo* info) override {
        if (ray.start.y < 0) return kNaN;
        return Sphere::intersect(ray, info);
    }
};

inline bool sameDouble(double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0 || (a != a && b != b); }

struct PlainResult {
    double dist = MISS_DIST;
    Node* node = nullptr;
    IntersectionInfo info;
};

// The plain loop of the ray tracing core.
inline PlainResult plainNearest(const std::vector<Node*>& nodes, const Ray& ray) {
    PlainResult best;
    for (Node* node : nodes) {
        IntersectionInfo info;
        double d = node->intersect(ray, &info);
        if (d < best.dist) {
            best.dist = d;
            best.node = node;
            best.info = info;
        }
    }
    return best;
}

inline bool plainBlocked(const std::vector<Node*>& nodes, const Ray& ray, double maxDist) {
    for (Node* node : nodes)
        if (maxDist > node->intersect(ray, nullptr)) return true;
    return false;
}

// The shadow ray from `start` toward `light`, made as the shaders make it
// (direction (light - start) / |light - start|), with that distance.
inline Ray shadowRay(const Vector& start, const Vector& light, double& distance) {
    Ray ray;
    ray.start = start;
    ray.dir = light - start;
    distance = ray.dir.length();
    ray.dir /= distance;
    return ray;
}

// A generated set's seed and node count, the parameter of the suites that
// run over several sets; their names give the node count.
struct SetShape {
    unsigned seed;
    int nodes;
};
inline std::string setShapeName(const ::testing::TestParamInfo<SetShape>& info) {
    return "Nodes" + std::to_string(info.param.nodes);
}

// A generated scene: geometries shared between nodes, random placements,
// copies of earlier nodes (exact ties), unbounded planes and a node that
// cannot be inverted.
class NodeSet {
  public:
    std::vector<std::unique_ptr<Geometry>> geometries;
    std::vector<std::unique_ptr<Node>> owned;
    std::vector<Node*> nodes;

    explicit NodeSet(unsigned seed, int count) : rng(seed) {
        auto sphere = std::make_unique<Sphere>();
        sphere->R = 0.7;
        auto cube = std::make_unique<Cube>();
        cube->side = 1.3;
        auto cylinder = std::make_unique<Cylinder>();
        cylinder->h = 1.5;
        cylinder->R = 0.5;
        auto square = std::make_unique<Plane>();
        square->size = 1.5;
        square->y = 0.25;
        auto plane = std::make_unique<Plane>();
        plane->y = -3;
        auto nanSphere = std::make_unique<NaNBelowSphere>();
        auto diff = std::make_unique<CsgDiff>();
        diff->left = cube.get();
        diff->right = sphere.get();
        auto uni = std::make_unique<CsgUnion>();
        uni->left = cylinder.get();
        uni->right = sphere.get();
        std::vector<Geometry*> bounded = {sphere.get(), cube.get(), cylinder.get(), square.get(),
                                          nanSphere.get(), diff.get(), uni.get()};
        geometries.push_back(std::move(sphere));
        geometries.push_back(std::move(cube));
        geometries.push_back(std::move(cylinder));
        geometries.push_back(std::move(square));
        geometries.push_back(std::move(nanSphere));
        geometries.push_back(std::move(diff));
        geometries.push_back(std::move(uni));
        Geometry* unboundedPlane = plane.get();
        geometries.push_back(std::move(plane));

        std::uniform_int_distribution<int> pick(0, static_cast<int>(bounded.size()) - 1);
        for (int i = 0; i < count; i++) {
            auto node = std::make_unique<Node>();
            const int kind = i % 11;
            if (kind == 3 && !owned.empty()) {
                // A copy of an earlier node: every hit ties with it.
                const Node& earlier = *owned[std::uniform_int_distribution<int>(0, i - 1)(rng)];
                node->geometry = earlier.geometry;
                node->T = earlier.T;
            } else if (kind == 7) {
                node->geometry = unboundedPlane;
                node->T.rotate(uniform(-0.3, 0.3), uniform(-0.3, 0.3), 0);
                node->T.translate(Vector(0, uniform(-2, 0), 0));
            } else if (kind == 5 || kind == 6) {
                // Unrotated: the hits lie on the faces of the world box (a
                // flat one for the square), where only the padding keeps
                // the rounded hit points inside.
                node->geometry = kind == 5 ? bounded[3] : bounded[1];
                node->T.scale(uniform(0.5, 2), uniform(0.5, 2), uniform(0.5, 2));
                node->T.translate(Vector(uniform(-8, 8), uniform(-4, 4), uniform(-8, 8)));
            } else if (kind == 9) {
                node->geometry = bounded[std::uniform_int_distribution<int>(0, 2)(rng)];
                node->T.scale(1, 0, 1);  // flattened: cannot be inverted
            } else {
                node->geometry = bounded[pick(rng)];
                const double s = uniform(0.3, 2.0);
                node->T.scale(s * uniform(0.5, 1.5), s, s * uniform(0.5, 1.5));
                node->T.rotate(uniform(-3, 3), uniform(-3, 3), uniform(-3, 3));
                node->T.translate(Vector(uniform(-8, 8), uniform(-4, 4), uniform(-8, 8)));
            }
            node->beginFrame();
            nodes.push_back(node.get());
            owned.push_back(std::move(node));
        }
    }

    double uniform(double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); }

    // Rays from around and inside the scene: toward a node's origin (many
    // hits, and along the same line as its copies), in random directions,
    // and along the axes (zero direction components).
    Ray randomRay(int i) {
        Ray ray;
        ray.start = Vector(uniform(-12, 12), uniform(-6, 6), uniform(-12, 12));
        if (i % 5 == 0) {
            static const Vector axes[6] = {Vector(1, 0, 0), Vector(-1, 0, 0), Vector(0, 1, 0),
                                           Vector(0, -1, 0), Vector(0, 0, 1), Vector(0, 0, -1)};
            ray.dir = axes[(i / 5) % 6];
        } else if (i % 5 == 1) {
            ray.dir = normalized(Vector(uniform(-1, 1), uniform(-1, 1), uniform(-1, 1)));
        } else {
            const Node& target = *nodes[std::uniform_int_distribution<int>(0, static_cast<int>(nodes.size()) - 1)(rng)];
            Vector aim = target.T.transformPoint(Vector(uniform(-0.5, 0.5), uniform(-0.5, 0.5), uniform(-0.5, 0.5)));
            ray.dir = aim - ray.start;
            // Unnormalized directions are allowed: distances are ray parameters.
            if (i % 2) ray.dir.normalize();
        }
        return ray;
    }

  private:
    std::mt19937 rng;
};

}  // namespace node_sets
