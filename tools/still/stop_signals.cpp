// Handlers for the signals that stop a run: a flag the first time, the
// default action (after removing a temporary output file) the second.
#include "stop_signals.h"

#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "output_file.h"

namespace {

const int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
// Set once, by the first signal. The rendering threads leave signals
// unblocked, so two signals may be handled at the same moment on two
// threads: exactly one of them is the first.
std::atomic<int> requested{0};
// The same as a flag the engines poll between batches or bands.
std::atomic<bool> stopping{false};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<bool>::is_always_lock_free,
              "the flags are set from signal handlers");
// Standard error is a terminal, where a progress line may stand unfinished.
volatile sig_atomic_t onTerminal = 0;
// -q: the first signal is not answered in words.
volatile sig_atomic_t silent = 0;

// The answer to the first signal, written at once from the handler.
const char* stopNotice(int signal) {
    switch (signal) {
    case SIGINT:
        return "vitrea-still: Ctrl-C: stopping, keeping the frames done; press Ctrl-C again to abandon the run\n";
    case SIGTERM:
        return "vitrea-still: SIGTERM: stopping, keeping the frames done; a second SIGTERM abandons the run\n";
    default:
        return "vitrea-still: SIGHUP: stopping, keeping the frames done; a second SIGHUP abandons the run\n";
    }
}

void writeAll(const char* text) {
    size_t length = strlen(text);
    while (length > 0) {
        ssize_t n = write(2, text, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        text += n;
        length -= (size_t)n;
    }
}

void onStopSignal(int signal) {
    int none = 0;
    if (requested.compare_exchange_strong(none, signal)) {
        stopping = true;
        if (silent) return;
        int saved = errno;
        if (onTerminal) writeAll("\n");  // below the progress line, not over it
        writeAll(stopNotice(signal));
        errno = saved;
        return;
    }
    removeOutputTemporary();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);  // delivered with the default action once this handler returns
}

}  // namespace

void installStopSignals(bool terminal, bool quiet) {
    onTerminal = terminal;
    silent = quiet;
    struct sigaction action = {};
    action.sa_handler = onStopSignal;
    sigfillset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (int signal : STOP_SIGNALS) sigaction(signal, &action, nullptr);
}

int stopSignal() {
    return requested;
}

const std::atomic<bool>* stopFlag() {
    return &stopping;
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
