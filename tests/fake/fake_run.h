// Runs the demo's runDemo on the fake backend in a child process, so that each
// run starts from the program's load-time state, and returns its console
// output, recorded calls and exit status. POSIX only (fork).
#pragma once

#include <string>
#include <vector>

#include "fake_platform.h"

struct FakeRun {
    std::string out;                 // everything printed to standard output
    std::string err;                 // everything printed to standard error
    std::vector<std::string> calls;  // fakeCalls at the end of the run
    int status;                      // exit status; 128 + signal if it crashed
};

FakeRun runDemoOnFake(const FakeScript& script);

// The console text after the "Rendering" line: the dots, rate lines and
// notices. Empty if that line never came.
std::string progressOf(const std::string& out);

// How many recorded calls start with `prefix`.
int countCalls(const std::vector<std::string>& calls, const std::string& prefix);
