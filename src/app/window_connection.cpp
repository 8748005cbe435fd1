#include "app/window_connection.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <poll.h>

int windowConnectionFd() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11 || !info.info.x11.display) return -1;
    return ConnectionNumber(info.info.x11.display);
}

void waitForWindowInput(int timeoutMs) {
    const int fd = windowConnectionFd();
    if (fd < 0) {
        SDL_Delay(timeoutMs);
        return;
    }
    // Events the display library has read already are in its queue, not on
    // the connection: the caller has taken them all before waiting.
    pollfd p = {fd, POLLIN, 0};
    poll(&p, 1, timeoutMs);
}
