// The frame renderer: preview, buckets, anti-aliasing, depth of field and
// stereo.
#pragma once

#include "app/display.h"
#include "math/color.h"
#include "math/vector.h"

// Edge flags of the anti-aliasing pass and the buckets of the current frame.
extern bool needsSmoothing[VFB_MAX_SIZE][VFB_MAX_SIZE];
extern RegionsList renderRegions;

void renderScene();
Color computeScreenColor(double x, double y);
float maxDifference(const Color& c1, const Color& c2, const Color& c3, const Color& c4);
// Flags the pixels of `region` whose neighbourhood differs by more than
// `threshold`; never looks outside the region.
void markEdges(const Rect& region, double threshold);
