// Rendering without a window: a scene already read is rendered into a
// framebuffer and written to an image file. No SDL
// call is made, so no display is needed.
#pragma once

#include "app/command_line.h"

class Scene;

// Returns the exit status: 0, or EXIT_OUTPUT_FAILED when the file cannot be
// written (checked before rendering too).
int renderToFile(const CommandLine& cl, const Scene& scene);
