// Quoting names for messages, after GNU's shell-escape quoting style.
#include "quote_name.h"

#include <stdio.h>

namespace {

bool control(unsigned char c) { return c < 0x20 || c == 0x7f; }

bool plain(const std::string& name) {
    for (unsigned char c : name)
        if (control(c) || c == '\'') return false;
    return true;
}

// \n for the usual escapes, \033 (octal) for the other control characters,
// as written inside $'...'.
std::string escaped(unsigned char c) {
    switch (c) {
    case '\a': return "\\a";
    case '\b': return "\\b";
    case '\t': return "\\t";
    case '\n': return "\\n";
    case '\v': return "\\v";
    case '\f': return "\\f";
    case '\r': return "\\r";
    default: {
        char text[8];
        snprintf(text, sizeof text, "\\%03o", (unsigned)c);
        return text;
    }
    }
}

}  // namespace

std::string quoted(const std::string& name) {
    if (plain(name)) return "'" + name + "'";
    // Runs of ordinary characters in '...', of control characters in $'...',
    // a single quote as \'.
    enum { NONE, SINGLE, DOLLAR } open = NONE;
    std::string text;
    for (unsigned char c : name) {
        int want = c == '\'' ? NONE : control(c) ? DOLLAR : SINGLE;
        if (want != open) {
            if (open != NONE) text += '\'';
            if (want == SINGLE) text += '\'';
            if (want == DOLLAR) text += "$'";
            open = (decltype(open))want;
        }
        if (c == '\'')
            text += "\\'";
        else if (open == DOLLAR)
            text += escaped(c);
        else
            text += (char)c;
    }
    if (open != NONE) text += '\'';
    return text;
}

std::string shownName(const std::string& name) { return plain(name) ? name : quoted(name); }

std::string escapeControls(const std::string& message) {
    std::string text;
    for (size_t i = 0; i < message.size(); ++i) {
        if (!control((unsigned char)message[i])) {
            text += message[i];
            continue;
        }
        text += "'$'";
        for (; i < message.size() && control((unsigned char)message[i]); ++i) text += escaped((unsigned char)message[i]);
        text += "''";
        --i;
    }
    return text;
}
