// Without a window: a scene already read is rendered (whole or a region of
// its frame) into a framebuffer and written to an image file; its frame size
// or its files are printed; pictures of parts of a frame are joined. No SDL
// call is made, so no display is needed.
#pragma once

#include "app/command_line.h"

class Scene;

// The frame size --size asks for, given to the scene as its own.
void applyFrameSize(const CommandLine& cl, Scene& scene);

// Returns the exit status: 0, EXIT_BAD_USAGE when the region leaves the
// frame, or EXIT_OUTPUT_FAILED when the file cannot be written (checked
// before rendering too).
int renderToFile(const CommandLine& cl, const Scene& scene);

// Prints the frame size as WIDTHxHEIGHT; returns 0.
int printFrameSize(const Scene& scene);
// Prints each file the scene read (the scene file first) once, one per
// line, as the scene names them; returns 0.
int printSceneFiles(const Scene& scene);

// Stacks the part pictures into the output file; returns 0 or
// EXIT_OUTPUT_FAILED.
int joinPartPictures(const CommandLine& cl);
