// The rendering driver: the ray tracing core, the frame renderer and the
// program entry with its diagnostic mouse handler.
#pragma once

#include <SDL.h>

#include "color.h"
#include "display.h"
#include "vector.h"

// Colour carried back along `ray`: the nearest node's shader, else the
// environment, else black; black beyond the bounce limits.
Color raytrace(Ray ray);
// Distance to the nearest node hit, or exactly 1e99.
double getClosestIntersection(const Ray& ray);

// Edge flags of the anti-aliasing pass and the buckets of the current frame.
extern bool needsSmoothing[VFB_MAX_SIZE][VFB_MAX_SIZE];
extern RegionsList renderRegions;

void renderScene();
Color computeScreenColor(double x, double y);
float maxDifference(const Color& c1, const Color& c2, const Color& c3, const Color& c4);
// Flags the pixels of `region` whose neighbourhood differs by more than
// `threshold`; never looks outside the region.
void markEdges(const Rect& region, double threshold);

void handleMouse(SDL_MouseButtonEvent* mev);

int SDL_main(int argc, char** argv);
