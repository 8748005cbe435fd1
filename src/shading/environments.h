// The environment family: the colour of rays that leave the scene, from a
// cube map or a spherical image.
#pragma once

#include <memory>

#include "io/bitmap.h"
#include "math/color.h"
#include "math/vector.h"
#include "scene/scene_element.h"

class Environment : public SceneElement {
  public:
    ElementType getElementType() const override { return ELEM_ENVIRONMENT; }
    // Colour of a ray leaving the scene along the unit direction `dir`.
    virtual Color getEnvironment(const Vector& dir) = 0;
};

class CubemapEnvironment : public Environment {
  public:
    // Shared with every user of the file; a missing face is black.
    std::shared_ptr<const Bitmap> posx, negx, posy, negy, posz, negz;

    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    Color getEnvironment(const Vector& dir) override;

    // Samples one face at face coordinates x, y in [-1, 1]; black without
    // an image and for coordinates that are not finite.
    static Color getSide(const Bitmap* bmp, double x, double y);
};

class SphericalEnvironment : public Environment {
  public:
    std::shared_ptr<const Bitmap> texture;  // shared with every user of the file; null: black

    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    Color getEnvironment(const Vector& dir) override;
};
