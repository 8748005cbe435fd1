// The camera: turns frame positions into primary rays, with optional depth
// of field (thin lens, autofocus) and red/cyan stereo eyes.
//
// The unrotated camera looks along +Z with +X right and +Y up. Frame
// positions are continuous: (0, 0) is the top-left corner of the top-left
// pixel.
#pragma once

#include "color.h"
#include "scene.h"
#include "vector.h"

class Camera : public SceneElement {
  public:
    // Derived by beginFrame.
    Vector upLeft, upRight, downLeft;
    Vector dx, dy;
    Vector _up, _right, _front;
    double apertureSize = 0;

    Vector pos = Vector(0, 0, 0);
    double yaw = 0, pitch = 0, roll = 0;  // radians
    // Screen width / height; 0 or less follows the frame's own proportions.
    double aspectRatio = 0;
    double fov = 90;  // degrees, corner to opposite corner
    double fNumber = 1e99;  // 1e99: pinhole, no depth of field
    double focalPlaneDist = 0;
    int samples = 35;
    bool autofocus = true;
    double stereoSeparation = 0;
    Color leftEyeMask = Color(1, 0, 0);
    Color rightEyeMask = Color(0, 1, 1);

    ElementType getElementType() const override { return ELEM_CAMERA; }
    void registerProperties(SceneParser& parser) override;
    void beginFrame() override;

    // offset: 0 centre eye, -1 left eye, +1 right eye.
    Ray getScreenRay(double x, double y, int offset) const;
    // A ray through (x, y) from a random point of the lens (two draws).
    Ray getDOFRay(double x, double y) const;

    Vector getFrontDir() const;
    Vector getRightDir() const;
    Vector getUpDir() const;

  private:
    Vector rotated(Vector v) const;
};
