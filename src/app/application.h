// The program: command line, window, rendering and the interactive loop.
#pragma once

#include <SDL.h>

int SDL_main(int argc, char** argv);
