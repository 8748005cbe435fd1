// Process entry. SDL 1.2 on Linux ships no start-up code of its own, so the
// entry hands the command line to SDL_main and returns its status.
#include "app/application.h"

int main(int argc, char** argv) { return SDL_main(argc, argv); }
