// The scene as traced: what a frame is rendered from, prepared out of the
// scene as read. It holds the frame's camera (the scene's, set up for the
// frame's size and focused), the node hierarchy, the direction buffers
// around the camera and the point lights, and what speeds up the area
// lights' shadow rays; it answers the rays of the frame. The scene it was
// prepared from must not change while it is in use; a changed scene (a
// reload, a camera move) is prepared anew.
#pragma once

#include <functional>
#include <memory>

#include "geometry/direction_buffer.h"
#include "geometry/node_hierarchy.h"
#include "math/color.h"
#include "math/random.h"
#include "math/vector.h"
#include "render/camera.h"
#include "scene/scene.h"
#include "shading/frame_view.h"

class TraceableScene final : public FrameView {
  public:
    // Nothing is prepared yet: prepare comes before the first ray.
    explicit TraceableScene(const Scene& scene);
    ~TraceableScene() override;
    TraceableScene(const TraceableScene&) = delete;
    TraceableScene& operator=(const TraceableScene&) = delete;

    // Prepares a frame of width x height pixels: the elements' own
    // preparations (lights, geometries, textures, shaders, nodes), the node
    // hierarchy and the shadow aids of the lights, the camera (with
    // autofocus, which traces) and the direction buffer around it. The click
    // diagnostic is on when the scene's dbg setting is. `keepGoing`, when
    // given, is asked between the preparations of the elements and between
    // the steps after them; when it answers false the preparation stops
    // there and returns false, leaving a frame without a camera that must
    // not be rendered (prepare it again first).
    bool prepare(int width, int height, const std::function<bool()>& keepGoing = nullptr);
    // Says on standard error how often each geometry's crossing lists were
    // cut off at the limit since the preparation, for those where they were
    // (the end of a frame; the first of each was said when it happened).
    void reportLimits() const;
    // Switches the click diagnostic on or off: every node a ray meets is
    // reported on standard error, in scene order.
    void setDiagnostics(bool on) { diagnosticsOn = on; }

    const Scene& scene() const { return description; }
    // Whether the hits of this frame record surface coordinates: only when
    // something may read them (a texture of the scene, or one a shader set
    // up in code holds).
    bool wantsSurfaceCoordinates() const { return surfaceCoordinatesUsed; }
    // The camera of the prepared frame; null when the scene has none.
    const Camera* camera() const { return frameCamera.get(); }

    Color raytrace(Ray ray, SampleContext& ctx) const override;
    // The colours of four rays from the camera (neighbouring pixels), each
    // exactly what raytrace gives it with its own context, in lane order; the
    // nearest hits are searched for the four at once where the camera's
    // direction buffer can answer them.
    void raytraceFromCamera(const Ray (&rays)[4], SampleContext* const (&ctx)[4], Color (&colors)[4]) const;
    // Distance to the nearest node hit, or exactly 1e99.
    double closestIntersection(const Ray& ray) const;

  private:
    // The colour of a ray whose nearest hit is known.
    Color shadeNearest(const Ray& ray, double minDist, Node* closestNode, IntersectionInfo& bestInfo,
                       SampleContext& ctx) const;
    void prepareLightShadows();

    const Scene& description;
    std::unique_ptr<Camera> frameCamera;
    // The direction buffer around the camera: for the rays that start there.
    std::unique_ptr<DirectionBuffer> cameraBuffer;
    // Whether anything may read the surface coordinates of a hit (some
    // texture exists).
    bool surfaceCoordinatesUsed = true;
};
