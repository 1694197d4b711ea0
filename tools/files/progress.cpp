// Progress lines on standard error, rate-limited, rewritten in place on a terminal.
#include "progress.h"

#include <math.h>
#include <stdio.h>

#include <chrono>

namespace {

const double TTY_PROGRESS_INTERVAL = 0.25;
const double LOG_PROGRESS_INTERVAL = 10.0;

}  // namespace

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

std::string formatRate(double perSecond) {
    char text[32];
    if (perSecond >= 1e6)
        snprintf(text, sizeof text, "%.2fM", perSecond / 1e6);
    else if (perSecond >= 1e3)
        snprintf(text, sizeof text, "%.1fk", perSecond / 1e3);
    else
        snprintf(text, sizeof text, "%.0f", perSecond);
    return text;
}

std::string formatDuration(double seconds) {
    long s = (long)ceil(seconds);
    char text[32];
    if (s >= 3600)
        snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

bool progressDue(const Progress* p) {
    double interval = p->tty ? TTY_PROGRESS_INTERVAL : LOG_PROGRESS_INTERVAL;
    return p->lastPrint < 0 || secondsNow() - p->lastPrint >= interval;
}

void showProgress(Progress* p, const std::string& text, bool force) {
    if (p->failed || (!force && !progressDue(p))) return;
    p->lastPrint = secondsNow();
    int written;
    if (p->tty) {
        std::string line = text;
        if (line.size() < p->lastLength) line.append(p->lastLength - line.size(), ' ');
        p->lastLength = text.size();
        written = fprintf(stderr, "\r%s", line.c_str());
    } else {
        written = fprintf(stderr, "%s\n", text.c_str());
    }
    if (written < 0 || fflush(stderr) != 0) p->failed = true;
}

void clearProgress(Progress* p) {
    if (p->failed || !p->tty || p->lastLength == 0) return;
    if (fprintf(stderr, "\r%*s\r", (int)p->lastLength, "") < 0 || fflush(stderr) != 0) p->failed = true;
    p->lastLength = 0;
}
