// The fake backend of host/platform.h: every operation at its simplest, in the
// header's order. Read it first when porting: a real backend replaces each body
// with the system's calls and keeps the same results. Needs no system library.
#include "fake_platform.h"

#include <stdio.h>
#include <string.h>

#include "glyphs.h"
#include "platform.h"

FakeScript fakeScript;
std::vector<std::string> fakeCalls;

static int drainCalls = 0;
static int tickCalls = 0;

void fakeRecord(const std::string& call) {
    fakeCalls.push_back(call);
}

// A POSIX backend ignores SIGPIPE here; the fake's output goes to a file.
void prepareProcess() {}

// A display that cannot go away: nothing to watch for.
void onDisplayLost(void (*)()) {}

// Any stable address will do; only the window code uses it.
void* moduleHandle() {
    static const char self = 0;
    return (void*)&self;
}

// A real backend asks the system for output `index` and copies its adapter's
// description; past the last output it returns 0.
int enumDisplayAdapter(unsigned index, char* description) {
    if (index >= fakeScript.adapters.size()) return 0;
    snprintf(description, ADAPTER_NAME_SIZE, "%s", fakeScript.adapters[index].c_str());
    return 1;
}

// A real backend creates the window and makes its context current, storing
// each handle in the record as soon as it has it, so closeWindow can undo a
// partial open. The fake has nothing to create.
int openWindow(WindowState* state) {
    char call[96];
    snprintf(call, sizeof call, "openWindow fullscreen=%d instance=%s", state->fullscreen,
             state->instance == moduleHandle() ? "module" : "other");
    fakeRecord(call);
    return fakeScript.openWindowFails ? 0 : 1;
}

void closeWindow(WindowState*) {
    fakeRecord("closeWindow");
}

// A real backend empties the whole event queue, handling resizes on the way,
// and reports whether Esc, closing or a quit request was among the events.
int drainMessages() {
    fakeRecord("drainMessages");
    return ++drainCalls == fakeScript.quitAtDrain;
}

void presentFrame(WindowState*) {
    fakeRecord("presentFrame");
}

// Not recorded: the main loop reads it more than once per pass.
unsigned int tickCount() {
    return fakeScript.tick(tickCalls++);
}

void showFailureBox(const char* text, const char* title) {
    fakeRecord(std::string("showFailureBox title=") + title + " text=" + text);
}

// A real backend asks the OpenGL driver; null means the context lacks it.
void* glProcAddress(const char* name) {
    fakeRecord(std::string("glProcAddress ") + name);
    for (const std::string& missing : fakeScript.missingGlEntryPoints)
        if (missing == name) return nullptr;
    static const char entryPoint = 0;
    return (void*)&entryPoint;
}

// A blank picture: every pixel white, as a cell box is before its glyphs.
unsigned char* rasterizeGlyphs() {
    static unsigned char picture[1536 * 512 * 4];
    memset(picture, 255, sizeof picture);
    fakeRecord("rasterizeGlyphs");
    return picture;
}
