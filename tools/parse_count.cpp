// Strict parsing of counts given on the command line: no blanks, signs or hexadecimal.
#include "parse_count.h"

#include <errno.h>
#include <stdlib.h>

long parseCount(const char* text, long limit) {
    if (text[0] < '0' || text[0] > '9') return -1;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > limit) return -1;
    return value;
}
