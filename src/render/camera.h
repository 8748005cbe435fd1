// The camera: turns frame positions into primary rays, with optional depth
// of field (thin lens, autofocus) and red/cyan stereo eyes.
//
// The unrotated camera looks along +Z with +X right and +Y up. Frame
// positions are continuous: (0, 0) is the top-left corner of the top-left
// pixel and (W, H) the bottom-right corner of the frame.
//
// The frame is the one set with setFrameSize (the framebuffer being
// rendered); until one is set, beginFrame prepares for the default frame of
// the settings, 640 x 480.
//
// A scene that leaves out the placement gets a camera at the origin looking
// along +Z (all angles 0) with a 90 degree diagonal field of view whose
// screen follows the proportions of the frame.
#pragma once

#include "math/color.h"
#include "math/random.h"
#include "math/vector.h"
#include "scene/scene_element.h"

class Camera : public SceneElement {
  public:
    // Derived by beginFrame, for the frame size of that moment.
    Vector upLeft, upRight, downLeft;
    Vector dx, dy;
    Vector _up, _right, _front;
    double apertureSize = 0;

    Vector pos = Vector(0, 0, 0);
    double yaw = 0, pitch = 0, roll = 0;  // radians
    // Screen width / height; 0 or less means the frame's own width / height.
    // A value that differs from the frame's proportions gives non-square
    // pixels.
    double aspectRatio = 0;
    double fov = 90;  // degrees, corner to opposite corner
    double fNumber = 1e99;  // 1e99: pinhole, no depth of field
    double focalPlaneDist = 0;
    int samples = 35;
    bool autofocus = true;
    double stereoSeparation = 0;
    Color leftEyeMask = Color(1, 0, 0);
    Color rightEyeMask = Color(0, 1, 1);
    // The point the scene file asked the camera to look at: when the
    // definition closes, yaw and pitch turn the view toward it (roll is
    // kept). Camera moves start from the angles this gives.
    bool hasLookAt = false;
    Vector lookAt = Vector(0, 0, 0);

    ElementType getElementType() const override { return ELEM_CAMERA; }
    // The size of the frame the next beginFrame prepares for; sizes of 0 or
    // less stand for the default frame.
    void setFrameSize(int width, int height) {
        frameW = width;
        frameH = height;
    }
    void registerProperties(SceneParser& parser) override;
    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    void finishDefinition() override;
    // Depth of field needs a real lens and a place to focus; the lens
    // samples are bounded.
    bool checkDefinition(const DefinitionSite& site) const override;
    // Derives the screen corners, per-pixel steps and axes. With depth of
    // field (fNumber below 1e99) it sets apertureSize = 1 / fNumber.
    void beginFrame() override;
    // Whether the frame's preparation must focus the camera: depth of field
    // with autofocus on.
    bool wantsAutofocus() const;
    // Focuses on `distance` (the nearest node hit along the viewing axis,
    // 1e99 when there is none) and reports it on standard output.
    void autofocusAt(double distance);

    // offset: 0 centre eye, -1 left eye, +1 right eye.
    Ray getScreenRay(double x, double y, int offset) const;
    // getScreenRay(x + k, y, 0) for k = 0 ... 3, the four computed together.
    void getScreenRays(int x, int y, Ray (&rays)[4]) const;
    // A ray through (x, y) from a random point of the lens (two draws).
    Ray getDOFRay(double x, double y, SampleContext& ctx) const;

    Vector getFrontDir() const;
    Vector getRightDir() const;
    Vector getUpDir() const;

  private:
    Vector rotated(Vector v) const;
    int frameW = DEFAULT_FRAME_WIDTH, frameH = DEFAULT_FRAME_HEIGHT;
    static constexpr int DEFAULT_FRAME_WIDTH = 640, DEFAULT_FRAME_HEIGHT = 480;
};
