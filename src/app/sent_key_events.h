#pragma once

// Key events that another program sends to the window (a test driver, an
// automation tool) carry no time stamp. The window's event layer takes a key
// release followed by a press of the same key within 2 ms for keyboard
// auto-repeat and drops both, so a sent key pressed twice in a row would be
// seen once whenever both presses arrive before the window reads its events.
// This gives every such sent key event its own, increasing time stamp as it
// is read from the display connection, so that each sent press counts. Key
// events of the keyboard itself keep their stamps, and with them their
// auto-repeat handling.
//
// Call it once the window exists; it does nothing without an X11 display and
// is harmless to call again.
void stampSentKeyEvents();
