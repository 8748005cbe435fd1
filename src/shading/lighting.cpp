// Direct lighting: every light's samples at a shaded point, each tested for
// shadow in the quickest exact way the frame offers.
#include "shading/lighting.h"

#include <algorithm>
#include <cmath>

#include "geometry/direction_buffer.h"
#include "geometry/node.h"
#include "geometry/node_hierarchy.h"
#include "lights/lights.h"
#include "shading/frame_view.h"

namespace {

// The shadow rays leave from just off the surface along the normal as the
// geometry stored it (not turned toward the viewer), so a back-lit point
// starts its shadow test on the far side of its own surface.
Vector shadowStart(const IntersectionInfo& info) { return info.p + info.norm * 0.05; }

// Whether a node lies between `start` and the light position, testing every
// node in scene order (the click diagnostic reports each hit).
bool blockedInSceneOrder(const FrameView& frame, const Ray& shadowRay, double distance) {
    for (Node* node : frame.nodes()) {
        if (!frame.diagnostics()) {
            if (node->blocks(shadowRay, distance)) return true;
            continue;
        }
        const double hit = node->intersect(shadowRay, nullptr);
        if (hit != MISS_DIST) node->reportHit(hit, nullptr);
        // Written so that a NaN distance never shadows.
        if (distance > hit) return true;
    }
    return false;
}

Ray shadowRayToward(const Vector& start, const Vector& lightPos, double& distance) {
    Ray shadowRay;
    shadowRay.start = start;
    shadowRay.dir = lightPos - start;
    distance = shadowRay.dir.length();
    shadowRay.dir /= distance;
    return shadowRay;
}

// The shadow tests of one light's samples at one shaded point. Any node
// closer than the sample will do, in any order, so each test takes the
// quickest exact way the frame offers: the light buffer of a point light;
// for an area light, the few nodes near the pyramid from the point to the
// light, gathered at the first test; else the hierarchy, or (with the click
// diagnostic, or without a hierarchy) every node in scene order.
class SampleShadows {
  public:
    // `aid` is what the frame prepared for the light, or null.
    // `hierarchy` is the frame's usable hierarchy (or null), asked for
    // once per shaded point by the caller.
    SampleShadows(const FrameView& frame_, const IntersectionInfo& info, const NodeHierarchy* hierarchy_,
                  const LightShadows* aid, int samples)
        : frame(frame_), start(shadowStart(info)), hierarchy(hierarchy_) {
        if (!hierarchy || !aid) return;
        buffer = aid->buffer.get();
        // Gathering pays off only when several rays share it.
        if (aid->hasPatch && samples > 1) patch = &aid->patch;
    }

    bool blocked(const Vector& lightPos) {
        if (patch && gathered == 0) {
            gathered = hierarchy->gatherCandidates(start, *patch, candidates) ? GATHERED : UNGATHERED;
            // No node near the pyramid, and every unbounded one moving away:
            // the rays toward the light need not even be made.
            if (gathered == GATHERED && candidates.count == 0 && hierarchy->unboundedMissToward(start, *patch))
                gathered = ALL_CLEAR;
        }
        if (gathered == ALL_CLEAR) return false;
        double distance;
        const Ray shadowRay = shadowRayToward(start, lightPos, distance);
        if (buffer) {
            const Vector& at = buffer->point();
            if (at.x == lightPos.x && at.y == lightPos.y && at.z == lightPos.z)
                return buffer->blockedToward(shadowRay, distance);
        }
        if (!hierarchy) return blockedInSceneOrder(frame, shadowRay, distance);
        if (gathered == GATHERED) return hierarchy->blockedAmong(candidates, shadowRay, distance);
        return hierarchy->blocked(shadowRay, distance);
    }

  private:
    const FrameView& frame;
    const Vector start;
    const NodeHierarchy* const hierarchy;
    const DirectionBuffer* buffer = nullptr;
    const Vector (*patch)[4] = nullptr;
    // The area light's candidates: not asked for yet, ready, refused by the
    // hierarchy, or none at all with nothing else in the way.
    enum { NOT_YET, GATHERED, UNGATHERED, ALL_CLEAR };
    int gathered = NOT_YET;
    NodeHierarchy::Candidates candidates;
};

}  // namespace

Color getLighting(const FrameView& frame, IntersectionInfo& info, Vector& l, const Vector& lightPos,
                  const Color& lightIntensity) {
    l = lightPos - info.p;
    double lenSq = l.lengthSqr();
    l.scale(1.0 / std::sqrt(lenSq));
    if (SampleShadows(frame, info, frame.usableHierarchy(), nullptr, 1).blocked(lightPos)) return Color(0, 0, 0);
    // Fall-off measured from the hit point itself, not from the shifted start.
    return lightIntensity / static_cast<float>(lenSq);
}

namespace {

// Light samples prepared together before their shadow tests.
const int LIGHT_BATCH = 16;

struct LightSample {
    Vector lp;     // the sample's position
    Vector l;      // unit vector from the shaded point toward it
    Color col;     // its light at the point, before the shadow test
    float NdotL;
};

}  // namespace

Color gatherLight(const Ray& ray, IntersectionInfo& info, const Highlight* highlight, SampleContext& ctx) {
    const FrameView& frame = *ctx.frame;
    const std::vector<Light*>& lights = frame.lights();
    Color result = frame.settings().ambientLight;
    const NodeHierarchy* hierarchy = frame.usableHierarchy();
    const bool diagnostics = frame.diagnostics();
    // The shadow aids are prepared with the hierarchy, for the same lights.
    const bool aids = hierarchy && frame.lightShadows().size() == lights.size();
    for (size_t lightIndex = 0; lightIndex < lights.size(); lightIndex++) {
        Light* light = lights[lightIndex];
        int nSamples = light->getNumSamples();
        // A light without samples delivers nothing (and must not divide by 0).
        if (nSamples <= 0) continue;
        const LightShadows* aid = aids ? &frame.lightShadows()[lightIndex] : nullptr;
        if (aid && aid->light != light) aid = nullptr;
        SampleShadows shadows(frame, info, hierarchy, aid, nSamples);
        const Vector n = faceForward(ray.dir, info.norm);
        Color sum(0, 0, 0);
        // A sample's unshadowed light at the point, from its position and
        // the light it sends.
        auto prepare = [&](LightSample& sample, const Color& lint) {
            sample.l = sample.lp - info.p;
            double lenSq = sample.l.lengthSqr();
            sample.l.scale(1.0 / std::sqrt(lenSq));
            sample.NdotL = static_cast<float>(std::max(dot(sample.l, n), 0.0));
            sample.col = lint / static_cast<float>(lenSq);
        };
        // Its shadow test and its share of the sum.
        auto add = [&](LightSample& sample) {
            // getLighting, with the shadow test left out where it cannot
            // matter: a sample at NdotL 0 adds lightCol * 0, which is 0 in
            // shadow and out of it alike as long as the unshadowed light is
            // finite. The click diagnostic still prints every shadow ray.
            Color& col = sample.col;
            const bool dark = sample.NdotL == 0 && std::isfinite(col.r) && std::isfinite(col.g) &&
                              std::isfinite(col.b) && !diagnostics;
            if (dark || shadows.blocked(sample.lp)) col = Color(0, 0, 0);
            if (highlight && sample.NdotL > 0) {
                Vector h = -sample.l;
                Vector r = h - n * (2 * dot(h, n));
                float RdotV = static_cast<float>(std::max(dot(r, -ray.dir), 0.0));
                // pow(0, 0) is 1: exponent 0 gives a full highlight everywhere lit.
                float specular = static_cast<float>(
                    std::pow(static_cast<double>(RdotV), static_cast<double>(highlight->exponent)) *
                    highlight->multiplier);
                sum += col * specular;
            }
            sum += col * sample.NdotL;
        };
        if (nSamples == 1) {
            LightSample sample;
            if (!ctx.aborted()) {
                Color lint;
                light->getNthSample(0, info.p, sample.lp, lint, ctx);
                prepare(sample, lint);
                add(sample);
            }
        } else {
            // The samples go in batches: first every sample's position and
            // light (drawn by the light in one call), then the shadow tests
            // and the sums, in sample order. The arithmetic is that of one
            // sample at a time, but the square roots and divisions of a
            // batch overlap instead of waiting for each other behind the
            // shadow tests. An abort is noticed between batches.
            LightSample batch[LIGHT_BATCH];
            Vector positions[LIGHT_BATCH];
            Color lights[LIGHT_BATCH];
            for (int first = 0; first < nSamples; first += LIGHT_BATCH) {
                if (ctx.aborted()) break;
                const int count = std::min(LIGHT_BATCH, nSamples - first);
                light->getSamples(first, count, info.p, positions, lights, ctx);
                for (int k = 0; k < count; k++) {
                    batch[k].lp = positions[k];
                    prepare(batch[k], lights[k]);
                }
                for (int k = 0; k < count; k++) add(batch[k]);
            }
        }
        result += sum / static_cast<float>(nSamples);
    }
    return result;
}
