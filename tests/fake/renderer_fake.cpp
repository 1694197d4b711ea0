// A stand-in for host/renderer.cpp that records initRenderer and renderFrame(t)
// among the fake backend's calls, so main-loop tests need no OpenGL.
#include <stdio.h>

#include "fake_platform.h"
#include "renderer.h"

void initRenderer() {
    fakeRecord("initRenderer");
}

void renderFrame(float t) {
    char call[48];
    snprintf(call, sizeof call, "renderFrame %.9g", (double)t);
    fakeRecord(call);
}
