// Strict parsing of counts given on the command line: no blanks, signs or hexadecimal.
#include "parse_count.h"

#include <errno.h>
#include <getopt.h>
#include <stdlib.h>

long parseCount(const char* text, long limit) {
    if (text[0] < '0' || text[0] > '9') return -1;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > limit) return -1;
    return value;
}

std::string refusedOption(char* const* argv, bool missingValue) {
    std::string word = argv[optind - 1];
    bool longOption = word.compare(0, 2, "--") == 0;
    // A short option (unknown, or without its value) is in optopt; optind
    // moves past its word only after the word's last letter.
    if (!longOption || (!missingValue && optopt != 0)) {
        if (optopt > 0 && optopt < 128) return std::string("-") + (char)optopt;
    }
    size_t equals = word.find('=');
    if (equals != std::string::npos) word.resize(equals);
    return word;
}
