// The fake backend: host/platform.h implemented in memory, for testing the
// portable host code without a window, a GPU or a clock. It plays a script
// (adapters, an openWindow failure, the pass that brings the quit message, the
// tick counter) and records every call in order. No GL: glProcAddress gives
// an address that must never be called, or null for a name scripted missing.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct FakeScript {
    // One description per display output, in enumeration order.
    std::vector<std::string> adapters;
    // Nonzero: openWindow fails (after recording its call).
    int openWindowFails = 0;
    // Entry points the context lacks: glProcAddress gives null for them.
    std::vector<std::string> missingGlEntryPoints;
    // The drainMessages call, counted from 1, that takes the quit message.
    int quitAtDrain = 1;
    // What tickCount answers to its call number `call`, counted from 0.
    std::function<unsigned int(int call)> tick = [](int) { return 0u; };
    // The command line after the program name.
    std::vector<std::string> arguments;
};

extern FakeScript fakeScript;

// Every platform and renderer call so far, one line each, for example
// "openWindow fullscreen=1 instance=module", "drainMessages", "renderFrame 0.5".
extern std::vector<std::string> fakeCalls;
void fakeRecord(const std::string& call);
