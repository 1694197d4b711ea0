// Progress lines on standard error, rate-limited, rewritten in place on a terminal.
#include "progress.h"

#include <math.h>
#include <stdio.h>
#include <sys/ioctl.h>
#include <unistd.h>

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

int terminalColumns() {
    struct winsize size = {};
    if (ioctl(2, TIOCGWINSZ, &size) != 0 || size.ws_col == 0) return 80;
    return size.ws_col;
}

// Columns counted as characters: every byte but UTF-8's continuation bytes.
std::string fitColumns(const std::string& line, int columns) {
    int count = 0;
    for (size_t i = 0; i < line.size(); ++i) {
        if (((unsigned char)line[i] & 0xC0) == 0x80) continue;
        if (++count > columns) return line.substr(0, i);
    }
    return line;
}

namespace {

size_t columnsOf(const std::string& line) {
    size_t count = 0;
    for (unsigned char c : line) count += (c & 0xC0) != 0x80;
    return count;
}

}  // namespace

void showProgress(Progress* p, const std::string& text, bool force) {
    if (p->quiet || p->failed || (!force && !progressDue(p))) return;
    p->lastPrint = secondsNow();
    int written;
    if (p->tty) {
        // One column short of the width: a character in the last column leaves
        // some terminals about to wrap, and the next \r then lands a line lower.
        size_t width = (size_t)terminalColumns() - 1;
        std::string line = fitColumns(text, (int)width);
        size_t length = columnsOf(line), cover = p->lastLength < width ? p->lastLength : width;
        if (length < cover) line.append(cover - length, ' ');
        p->lastLength = length;
        written = fprintf(stderr, "\r%s", line.c_str());
    } else {
        written = fprintf(stderr, "%s\n", text.c_str());
    }
    if (written < 0 || fflush(stderr) != 0) p->failed = true;
}

void clearProgress(Progress* p) {
    if (p->failed || !p->tty || p->lastLength == 0) return;
    int width = terminalColumns() - 1, cover = (int)p->lastLength < width ? (int)p->lastLength : width;
    if (fprintf(stderr, "\r%*s\r", cover, "") < 0 || fflush(stderr) != 0) p->failed = true;
    p->lastLength = 0;
}

void showNote(Progress* p, const std::string& line) {
    clearProgress(p);
    if (p->quiet || p->failed) return;
    if (fprintf(stderr, "%s\n", line.c_str()) < 0 || fflush(stderr) != 0) p->failed = true;
}
