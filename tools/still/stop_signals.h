// Stopping a long run on SIGINT, SIGTERM or SIGHUP without losing its work:
// the first signal asks the engine to abandon the frame in progress (between
// two batches or bands) and the frame loop to stop; a second one ends the
// process at once, removing any temporary output file.
#pragma once

#include <atomic>

// Installs the handlers. Call before anything else installs its own. The
// first signal is answered at once on standard error, unless `quiet`;
// `terminal` says that standard error is a terminal, where the answer starts
// on a new line.
void installStopSignals(bool terminal, bool quiet);

// The signal that asked to stop, 0 if none has.
int stopSignal();
// True from the first signal on: for an engine to poll while it renders.
const std::atomic<bool>* stopFlag();

// "SIGINT", "SIGTERM", "SIGHUP" or "signal N".
const char* signalName(int signal);
