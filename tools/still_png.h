// Output files of the still renderer: a check that a path can be written,
// made before any rendering, and 8-bit PNG writing with libpng that never
// leaves a partial file in place of the old one (POSIX).
#pragma once

#include <string>

// Whether `path` can take the output. "-" (standard output) always can. Any
// other path must not name a directory, a non-regular file or a write-protected
// file, and its directory must accept a new file (tried by creating and
// removing one). On failure returns false with a one-line reason in *why.
bool checkOutputPath(const char* path, std::string* why);

// Writes an 8-bit PNG, `channels` 1 (grey) or 3 (RGB), rows top-down and tightly
// packed. For "-" it writes to descriptor `stdoutFd`; otherwise to a temporary
// file in the same directory, synced and renamed over `path` only when complete.
// Termination signals are held off meanwhile, so no temporary is left behind.
bool writePng(const char* path, int stdoutFd, int width, int height, int channels,
              const unsigned char* pixels, std::string* why);
