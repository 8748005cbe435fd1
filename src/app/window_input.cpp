#include "app/window_input.h"

// Before the X headers: Xlibint.h defines min and max as macros.
#include <vector>

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xlibint.h>

namespace {

using WireToEvent = Bool (*)(Display*, XEvent*, xEvent*);

// Xlib's own converters of the input event types, which ours wrap; indexed
// by event type.
WireToEvent xlibConverter[LASTEvent] = {};
const int HOOKED_TYPES[] = {KeyPress, KeyRelease, ButtonPress, ButtonRelease};

// The connection the hooks are installed on.
Display* hookedDisplay = nullptr;

Time lastStamp = 0;
// A release and the next press of the same key are taken for auto-repeat
// when their stamps differ by less than 2, so the stamps step by 2.
const Time STAMP_STEP = 2;

// Input read while a video mode changes, in the order it came. Only the
// thread that reads the display (the window's) touches these.
bool holding = false;
std::vector<XEvent> held;

void stampSentKey(XEvent* ev) {
    if (ev->xany.send_event && ev->xkey.time == CurrentTime) {
        lastStamp += STAMP_STEP;
        ev->xkey.time = lastStamp;
    }
}

Bool inputFromWire(Display* display, XEvent* ev, xEvent* wire) {
    int type = wire->u.u.type & 0x7f;
    Bool queued = xlibConverter[type](display, ev, wire);
    if (!queued) return queued;
    if (type == KeyPress || type == KeyRelease) stampSentKey(ev);
    if (holding && display == hookedDisplay) {
        held.push_back(*ev);
        return False;  // not queued now: put back when the mode is set
    }
    return queued;
}

Display* windowDisplay() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11) return nullptr;
    return info.info.x11.display;
}

}  // namespace

void hookWindowInput() {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (SDL_GetWMInfo(&info) <= 0 || info.subsystem != SDL_SYSWM_X11) return;
    Display* display = info.info.x11.display;
    if (!display) return;
    info.info.x11.lock_func();
    // Installing twice must not make our converter call itself.
    for (int type : HOOKED_TYPES) {
        WireToEvent previous = XESetWireToEvent(display, type, inputFromWire);
        if (previous != inputFromWire) xlibConverter[type] = previous;
    }
    hookedDisplay = display;
    info.info.x11.unlock_func();
}

InputHeldDuringModeChange::InputHeldDuringModeChange() {
    holding = hookedDisplay != nullptr && windowDisplay() == hookedDisplay;
}

InputHeldDuringModeChange::~InputHeldDuringModeChange() {
    holding = false;
    Display* display = windowDisplay();
    // Put back last first: each goes to the head of the queue.
    if (display == hookedDisplay)
        for (auto ev = held.rbegin(); ev != held.rend(); ++ev) XPutBackEvent(display, &*ev);
    held.clear();
}
