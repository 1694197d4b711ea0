// The platform interface: everything the portable host, renderer and atlas code
// needs from the operating system (the glyph rasteriser is the atlas's own,
// atlas/glyphs.h). One backend per platform implements it
// (host/sdl, host/win32); the tests add a fake one. No platform header leaks
// through here: handles travel as void*.
#pragma once

// The window record. Every handle is pointer-sized on every platform.
struct WindowState {
    void* instance;       // module instance
    void* deviceContext;  // the window's drawing context
    void* glContext;      // the OpenGL rendering context
    void* window;         // the window
    int fullscreen;       // nonzero: exclusive RENDER_WIDTH x RENDER_HEIGHT mode
    char className[8];    // window class name
};

// Longest adapter description, including its terminating NUL.
enum { ADAPTER_NAME_SIZE = 128 };

// Prepares the process before its first output. On POSIX systems a write to a
// closed pipe (`vitrea | head`) then fails, and is ignored, instead of ending
// the process before the window is closed and the display mode given back.
void prepareProcess();

// Ends the process when the display goes away under the window (its server
// ends, or another client closes the window's connection): first `stop` is
// called, on the thread that found the display gone, to end the work of other
// threads; then one line says so on standard error and the process ends with
// status 1, running no exit handlers. A backend whose display cannot go away
// need do nothing.
void onDisplayLost(void (*stop)());

// The program's own module handle.
void* moduleHandle();

// Describes display adapter output number `index` in `description`
// (ADAPTER_NAME_SIZE bytes, NUL-terminated). Returns 0 past the last one.
int enumDisplayAdapter(unsigned index, char* description);

// Opens the window with its OpenGL context current on this thread.
// Returns 0 at the first step that fails; closeWindow cleans up after it.
int openWindow(WindowState* state);
// Releases whatever the record holds, in reverse order of creation.
void closeWindow(WindowState* state);

// Takes every pending window message out of the queue and handles it.
// Returns nonzero if a quit message was among them.
int drainMessages();

// Presents the back buffer.
void presentFrame(WindowState* state);

// Milliseconds since some fixed start, as a 32-bit count that wraps around.
unsigned int tickCount();

// Modal warning box; falls back to standard error where no display can show it.
void showFailureBox(const char* text, const char* title);

// Address of an OpenGL entry point, looked up by name.
void* glProcAddress(const char* name);
