// Output files written the careful way: checked before any work, replaced only
// by a complete new file, never left half-written or as a stray temporary. POSIX.
#pragma once

#include <stddef.h>

#include <string>

// Whether `path` can take an output, checked before any work ("-" always can).
// A symlink is judged by what it points to; one in a sticky world-writable
// directory such as /tmp is followed only if it belongs to this user or to the
// directory's owner, as the kernel's fs.protected_symlinks has it. Refuses a
// directory, a terminal, a write-protected file, a directory that does not
// accept a new file and a link it may not follow; on failure returns false
// with a one-line reason in *why.
bool checkOutputPath(const char* path, std::string* why);

// Writes the bytes to `path` the careful way: "-" goes to descriptor stdoutFd; a regular file (or a new one)
// through a temporary file in the target's directory, flushed to disk and renamed over the target (a symlink
// is written through to its target where checkOutputPath follows it, refused elsewhere; permission bits of an existing file kept; no temporary left on any
// failure or catchable signal, and those that SIGKILL left beside the target by a process of this host now
// gone are removed first); a non-regular file such as /dev/null or a FIFO is written directly.
bool writeOutputFile(const char* path, int stdoutFd, const void* bytes, size_t size, std::string* why);

// Removes the temporary file that writeOutputFile has open, if any. Safe to
// call from a signal handler, which should then end the process.
void removeOutputTemporary();

// Whether two output paths name the same file (after symlinks), existing or not.
bool sameOutputFile(const char* a, const char* b);

// What a picture name asks for, the same in every vitrea program: a name
// ending in .png or .exr (any case) gives that format; '-' (standard output)
// and an existing device or FIFO such as /dev/null take a PNG; any other name
// none of them can write.
enum PictureKind { PICTURE_NONE, PICTURE_PNG, PICTURE_EXR };
PictureKind pictureKind(const char* path);
// The refusal of a name of PICTURE_NONE, worded alike by every program.
std::string unknownPictureName(const char* path);
