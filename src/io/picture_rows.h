// A finished picture as the image writers take it: its size and its rows of
// colours, asked for one at a time from the top, so that a picture need not
// be copied into an image of its own to be written.
#pragma once

#include <functional>

#include "math/color.h"

struct PictureRows {
    int width = 0, height = 0;
    // The `width` colours of row y (0 <= y < height), valid until the next call.
    std::function<const Color*(int y)> row;
};
