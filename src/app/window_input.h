// Repairs to how the window's event layer (SDL 1.2 on X11) reads input from
// the display connection. Both work on input events as they are read from
// the connection, before the event layer sees them.
#pragma once

// Key events that another program sends to the window (a test driver, an
// automation tool) carry no time stamp. The window's event layer takes a key
// release followed by a press of the same key within 2 ms for keyboard
// auto-repeat and drops both, so a sent key pressed twice in a row would be
// seen once whenever both presses arrive before the window reads its events.
// This gives every such sent key event its own, increasing time stamp, so
// that each sent press counts. Key events of the keyboard itself keep their
// stamps, and with them their auto-repeat handling.
//
// It also makes InputHeldDuringModeChange possible.
//
// Call it once the window exists; it does nothing without an X11 display and
// is harmless to call again.
void hookWindowInput();

// Setting a new video mode (resizing or doubling the window) makes the event
// layer discard every event it has read from the display and not yet
// handled, so a key pressed or a button clicked while the window changes
// size would be lost. While an object of this class lives, key and button
// events read from the display are held aside; when it goes, they are put
// back at the head of the event queue in the order they came. Wrap each
// video mode change of an open window in one.
class InputHeldDuringModeChange {
  public:
    InputHeldDuringModeChange();
    ~InputHeldDuringModeChange();
    InputHeldDuringModeChange(const InputHeldDuringModeChange&) = delete;
    InputHeldDuringModeChange& operator=(const InputHeldDuringModeChange&) = delete;
};
