// Process entry. SDL 1.2 on Linux ships no start-up code of its own, so the
// entry hands the command line to SDL_main and returns its status.
#include "app/application.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

int main(int argc, char** argv) {
#ifdef __GLIBC__
    // One heap for every thread: the threads that read large mesh files and
    // build their trees allocate rarely, and memory they release then goes
    // back to the heap the rest of the program allocates from (a heap of
    // each thread's own keeps it, some 30 MB for a mesh of a million
    // triangles).
    mallopt(M_ARENA_MAX, 1);
#endif
    return SDL_main(argc, argv);
}
