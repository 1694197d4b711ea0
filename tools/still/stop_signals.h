// Stopping a long run on SIGINT, SIGTERM or SIGHUP without losing its work:
// the first signal asks the frame loop to stop after the frame in progress,
// a second one ends the process at once, removing any temporary output file.
#pragma once

// Installs the handlers. Call before anything else installs its own. The
// first signal is answered at once on standard error; `terminal` says that
// standard error is a terminal, where the answer starts on a new line.
void installStopSignals(bool terminal);

// The signal that asked to stop, 0 if none has.
int stopSignal();

// "SIGINT", "SIGTERM", "SIGHUP" or "signal N".
const char* signalName(int signal);
