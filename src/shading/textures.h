// The textures: checker, image, Fresnel term and water bumps.
#pragma once

#include <memory>

#include "geometry/texture.h"
#include "io/bitmap.h"

class Checker : public Texture {
  public:
    Color col1 = Color(1, 1, 1);
    Color col2 = Color(0, 0, 0);
    double size = 1;

    void registerProperties(SceneParser& parser) override;
    bool checkDefinition(const DefinitionSite& site) const override;
    Color getColor(Ray ray, IntersectionInfo& info) override;
};

class BitmapTexture : public Texture {
  public:
    std::shared_ptr<const Bitmap> bitmap;  // shared with every user of the file; null: black
    // Whether v counts from the bottom row of the image (mesh files' own
    // textures) instead of from the top row.
    bool flipV = false;

    bool setProperty(SceneParser& parser, const char* name, char* value) override;
    Color getColor(Ray ray, IntersectionInfo& info) override;
};

class Fresnel : public Texture {
  public:
    float ior = 1;

    void registerProperties(SceneParser& parser) override;
    Color getColor(Ray ray, IntersectionInfo& info) override;
};

// A wave pattern that encodes a perturbed normal (x, y, z) as (r, g, b).
class WaterBumps : public Texture {
  public:
    float freqx0 = 90, freqy0 = 152, freqx1 = 191.1f, freqy1 = 220.2f;
    float scale0 = 0.015f, scale1 = 0.01f;

    void registerProperties(SceneParser& parser) override;
    Color getColor(Ray ray, IntersectionInfo& info) override;
};
