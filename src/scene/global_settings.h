// The scene's global settings: frame size, anti-aliasing, bounce limits and
// sample counts, with their defaults.
#pragma once

#include "math/color.h"
#include "scene/scene_element.h"

class GlobalSettings : public SceneElement {
  public:
    int frameWidth = 640;
    int frameHeight = 480;
    Color ambientLight = Color(0, 0, 0);
    bool wantAA = true;
    bool wantPrepass = true;
    double aaThresh = 0.22;
    int maxReflectionLevel = 3;
    int maxRefractionLevel = 3;
    int GLOSSINESS_SAMPLES = 35;
    int CHECK_SAMPLES = 8;
    float GLOSSY_THRESHOLD = 0.07f;
    bool dbg = false;

    ElementType getElementType() const override { return ELEM_SETTINGS; }
    void registerProperties(SceneParser& parser) override;
};
