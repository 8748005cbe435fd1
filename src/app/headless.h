// Rendering without a window: the scene already parsed into the global
// scene is rendered into a framebuffer and written to an image file. No SDL
// call is made, so no display is needed.
#pragma once

#include "app/command_line.h"

// Returns the exit status: 0, or EXIT_OUTPUT_FAILED when the file cannot be
// written (checked before rendering too).
int renderToFile(const CommandLine& cl);
