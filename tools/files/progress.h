// Progress of long work on standard error: one line updated in place on a
// terminal, an occasional plain line otherwise (a log or a pipe).
#pragma once

#include <stddef.h>

#include <string>

struct Progress {
    bool tty = false;       // standard error is a terminal
    bool quiet = false;     // -q: no line is shown
    double lastPrint = -1;  // secondsNow() of the last line shown, -1 before the first
    size_t lastLength = 0;  // columns of the line on the terminal, 0 if none
    // A line could not be written (a closed pipe, a full disk): no more are
    // tried, and the work goes on without them.
    bool failed = false;
};

// Seconds on a steady clock.
double secondsNow();

// "950", "97.3k", "1.21M" (per second).
std::string formatRate(double perSecond);
// "0:42", "12:05", "3:02:10"; whole seconds rounded up.
std::string formatDuration(double seconds);

// The columns of the terminal on standard error (TIOCGWINSZ), 80 when it
// cannot say.
int terminalColumns();
// `line` cut to at most `columns` characters (UTF-8 sequences kept whole).
std::string fitColumns(const std::string& line, int columns);

// Shows `line` unless one was shown a moment ago (a quarter second on a
// terminal, ten seconds otherwise) or a line has failed to be written; `force`
// shows it regardless of the time. On a terminal the line is cut to its width,
// as asked at each line, since a line that wraps cannot be rewritten in place.
// A program that shows progress ignores SIGPIPE, so that a closed pipe fails
// the write instead of ending it.
void showProgress(Progress* progress, const std::string& line, bool force);
// Prints `line` once, on a line of its own (not rewritten, never cut), below
// where the progress line stood.
void showNote(Progress* progress, const std::string& line);
// Whether showProgress would show a line now (for lines that cost work to make).
bool progressDue(const Progress* progress);
// Removes the line from the terminal, so the next message starts clean.
void clearProgress(Progress* progress);
