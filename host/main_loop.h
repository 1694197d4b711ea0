// The life of the demo process: start-up report, window, renderer, main loop.
#pragma once

struct WindowState;
extern WindowState windowState;

// Runs the demo to its end and returns the process exit status. The only
// arguments taken are --help and --version.
int runDemo(int argc, char** argv);
