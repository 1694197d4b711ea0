// The sdl backend's answer to a lost X display. When the server ends or
// another client closes the connection (`xdotool windowkill`), Xlib calls its
// I/O error handler, and the default one calls exit(): the exit handlers and
// static destructors then run while the CPU engine's threads still render
// into what they free, and the process crashes. This handler stops that work
// first and ends the process itself. SDL's x11 driver loads the same libX11
// this program links, so the handler set here is the one its connection uses.
#include <X11/Xlib.h>
#include <stdio.h>
#include <unistd.h>

#include "../platform.h"

static void (*stopWork)() = nullptr;

// Xlib ends the process if this returns; it never does.
static int displayLost(Display*) {
    if (stopWork) stopWork();
    fflush(stdout);  // the report's last progress dots
    fputs("vitrea: lost the connection to the display (its X server ended or closed it)\n", stderr);
    fflush(stderr);
    _exit(1);
}

void onDisplayLost(void (*stop)()) {
    stopWork = stop;
    XSetIOErrorHandler(displayLost);
}
