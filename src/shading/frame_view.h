// What the frame being rendered offers the shaders: the tracer, for the rays
// they follow further, and what direct lighting reads (the settings, the
// nodes and lights, and the structures that speed up shadow rays). The
// render core prepares one for every frame (render/traceable_scene.h) and
// hands it down on each sample's context; shaders never look it up.
#pragma once

#include <memory>
#include <vector>

#include "geometry/direction_buffer.h"
#include "geometry/node_hierarchy.h"
#include "math/color.h"
#include "math/random.h"
#include "math/vector.h"
#include "scene/global_settings.h"

class Light;
class Node;

// What speeds up the shadow rays of one light, prepared with the hierarchy.
struct LightShadows {
    const Light* light = nullptr;  // the light it was prepared for
    // For a light whose every sample is one fixed point: the direction
    // buffer around it.
    std::unique_ptr<DirectionBuffer> buffer;
    // For a light whose samples lie in a convex quadrilateral: its corners
    // in order around it.
    bool hasPatch = false;
    Vector patch[4];
};

class FrameView {
  public:
    virtual ~FrameView() = default;

    // Colour carried back along `ray`: the nearest node's shader, else the
    // environment, else black; black beyond the bounce limits.
    virtual Color raytrace(Ray ray, SampleContext& ctx) const = 0;

    const GlobalSettings& settings() const { return *frameSettings; }
    const std::vector<Node*>& nodes() const { return *frameNodes; }
    const std::vector<Light*>& lights() const { return *frameLights; }
    // One per light (same index), prepared with the hierarchy.
    const std::vector<LightShadows>& lightShadows() const { return shadowAids; }
    // The click diagnostic: every node a ray meets is reported, in scene
    // order, so nothing takes a shortcut past a node.
    bool diagnostics() const { return diagnosticsOn; }
    // The node hierarchy when it is current and may answer for the plain
    // loops over the nodes (not under the click diagnostic); else null.
    // Asked for every ray and shaded point, hence inline.
    const NodeHierarchy* usableHierarchy() const {
        const NodeHierarchy* built = hierarchy.get();
        if (!built || diagnosticsOn || !built->builtFor(*frameNodes)) return nullptr;
        return built;
    }

  protected:
    FrameView(const GlobalSettings& settings, const std::vector<Node*>& nodes, const std::vector<Light*>& lights)
        : frameSettings(&settings), frameNodes(&nodes), frameLights(&lights) {}

    const GlobalSettings* frameSettings;
    const std::vector<Node*>* frameNodes;
    const std::vector<Light*>* frameLights;
    std::unique_ptr<NodeHierarchy> hierarchy;
    std::vector<LightShadows> shadowAids;
    bool diagnosticsOn = false;
};

// The colour a shader's further ray carries back, from the tracer of the
// frame the sample belongs to.
inline Color traceFurther(const Ray& ray, SampleContext& ctx) { return ctx.frame->raytrace(ray, ctx); }
