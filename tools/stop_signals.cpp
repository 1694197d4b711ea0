// Handlers for the signals that stop a run: a flag the first time, the
// default action (after removing a temporary output file) the second.
#include "stop_signals.h"

#include <signal.h>
#include <stdio.h>

#include "output_file.h"

namespace {

const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
volatile sig_atomic_t requested = 0;

void onStopSignal(int signal) {
    if (!requested) {
        requested = signal;
        return;
    }
    removeOutputTemporary();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);  // delivered with the default action once this handler returns
}

}  // namespace

void installStopSignals() {
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : STOP_SIGNALS) sigaction(signal, &action, nullptr);
}

int stopSignal() {
    return requested;
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    default: {
        static char text[24];
        snprintf(text, sizeof text, "signal %d", signal);
        return text;
    }
    }
}
