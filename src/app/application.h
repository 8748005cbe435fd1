// The program: command line, window, rendering and the interactive loop.
#pragma once

#include <SDL.h>

void handleMouse(SDL_MouseButtonEvent* mev);

int SDL_main(int argc, char** argv);
