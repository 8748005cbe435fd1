// The window's connection to its display server, for waiting on input
// without looking for it over and over: an idle window that sleeps until
// the connection has something to read answers a key at once.
#pragma once

// The file descriptor of the window's connection to the X server; -1 when
// there is no window or the video driver is not X11's.
int windowConnectionFd();

// Waits up to timeoutMs for the window's connection to have data (input
// events among it); sleeps the whole time without one.
void waitForWindowInput(int timeoutMs);
