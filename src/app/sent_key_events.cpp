#include "app/sent_key_events.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Xlib's own converters for the two key event types, which ours wrap.
WireToEvent convertKeyPress = nullptr;
WireToEvent convertKeyRelease = nullptr;
Time lastStamp = 0;

// A release and the next press of the same key are taken for auto-repeat
// when their stamps differ by less than 2, so the stamps step by 2.
const Time STAMP_STEP = 2;

void stamp(XEvent* ev) {
    if (ev->xany.send_event && ev->xkey.time == CurrentTime) {
        lastStamp += STAMP_STEP;
        ev->xkey.time = lastStamp;
    }
}

Bool keyPressFromWire(Display* display, XEvent* ev, xEvent* wire) {
    Bool queued = convertKeyPress(display, ev, wire);
    if (queued) stamp(ev);
    return queued;
}

Bool keyReleaseFromWire(Display* display, XEvent* ev, xEvent* wire) {
    Bool queued = convertKeyRelease(display, ev, wire);
    if (queued) stamp(ev);
    return queued;
}

}  // namespace

void stampSentKeyEvents() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    if (!display) return;
    info.info.x11.lock_func();
    // Installing twice must not make our converter call itself.
    WireToEvent press = XESetWireToEvent(display, KeyPress, keyPressFromWire);
    if (press != keyPressFromWire) convertKeyPress = press;
    WireToEvent release = XESetWireToEvent(display, KeyRelease, keyReleaseFromWire);
    if (release != keyReleaseFromWire) convertKeyRelease = release;
    info.info.x11.unlock_func();
}
