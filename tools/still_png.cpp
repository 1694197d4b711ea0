// Output files of the still renderer: the up-front writability check and the
// PNG writer (libpng) with temporary-file-and-rename replacement. POSIX only.
#include "still_png.h"

#include <errno.h>
#include <fcntl.h>
#include <png.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace {

// The directory part of a path ("." for a bare name) and the last component.
void splitPath(const char* path, std::string* dir, std::string* base) {
    const char* slash = strrchr(path, '/');
    if (!slash) {
        *dir = ".";
        *base = path;
    } else {
        *dir = slash == path ? "/" : std::string(path, slash - path);
        *base = slash + 1;
    }
}

std::string tempTemplate(const char* path) {
    std::string dir, base;
    splitPath(path, &dir, &base);
    return (dir == "/" ? "" : dir) + "/." + base + ".XXXXXX";
}

std::string quoted(const char* path) {
    return std::string("'") + path + "'";
}

char pngMessage[256];

void pngError(png_structp png, png_const_charp message) {
    snprintf(pngMessage, sizeof pngMessage, "%s", message);
    png_longjmp(png, 1);
}

void pngWarning(png_structp, png_const_charp) {}

// Encodes the picture into an open stream; the caller flushes and closes it.
bool encodePng(FILE* file, int width, int height, int channels, const unsigned char* pixels) {
    std::vector<png_bytep> rows((size_t)height);
    for (int y = 0; y < height; ++y)
        rows[(size_t)y] = (png_bytep)(pixels + (size_t)y * width * channels);
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
    if (!png) {
        snprintf(pngMessage, sizeof pngMessage, "out of memory");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    if (!info) png_error(png, "out of memory");
    png_init_io(png, file);
    png_set_IHDR(png, info, (png_uint_32)width, (png_uint_32)height, 8,
                 channels == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    png_write_image(png, rows.data());
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Encodes into `fd`, which it closes; with `sync`, the data reaches the disk first.
bool writeToDescriptor(int fd, bool sync, int width, int height, int channels,
                       const unsigned char* pixels, std::string* why) {
    FILE* file = fdopen(fd, "wb");
    if (!file) {
        *why = strerror(errno);
        close(fd);
        return false;
    }
    errno = 0;
    bool ok = encodePng(file, width, height, channels, pixels);
    if (!ok) *why = errno ? strerror(errno) : pngMessage;
    if (ok && (fflush(file) != 0 || (sync && fsync(fileno(file)) != 0))) {
        *why = strerror(errno);
        ok = false;
    }
    if (fclose(file) != 0 && ok) {
        *why = strerror(errno);
        ok = false;
    }
    return ok;
}

}  // namespace

bool checkOutputPath(const char* path, std::string* why) {
    if (strcmp(path, "-") == 0) return true;
    if (path[0] == '\0') {
        *why = "the output path is empty";
        return false;
    }
    struct stat st;
    if (stat(path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *why = quoted(path) + " is a directory";
            return false;
        }
        if (!S_ISREG(st.st_mode)) {
            *why = quoted(path) + " is not a regular file";
            return false;
        }
        if (access(path, W_OK) != 0) {
            *why = "cannot write " + quoted(path) + ": " + strerror(errno);
            return false;
        }
    }
    std::string dir, base;
    splitPath(path, &dir, &base);
    if (base.empty()) {
        *why = quoted(path) + " names a directory";
        return false;
    }
    // Creating a file is the only reliable test: permissions, read-only mounts
    // and special file systems all show up here.
    std::string probe = tempTemplate(path);
    int fd = mkstemp(&probe[0]);
    if (fd < 0) {
        *why = "cannot create a file in " + quoted(dir.c_str()) + ": " + strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool writePng(const char* path, int stdoutFd, int width, int height, int channels,
              const unsigned char* pixels, std::string* why) {
    std::string reason;
    if (strcmp(path, "-") == 0) {
        if (writeToDescriptor(stdoutFd, false, width, height, channels, pixels, &reason)) return true;
        *why = "cannot write the PNG to standard output: " + reason;
        return false;
    }

    // Hold off the usual termination signals while the temporary file exists.
    sigset_t held, previous;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    sigaddset(&held, SIGHUP);
    sigaddset(&held, SIGQUIT);
    sigprocmask(SIG_BLOCK, &held, &previous);

    std::string temp = tempTemplate(path);
    int fd = mkstemp(&temp[0]);
    bool ok = fd >= 0;
    if (!ok) {
        reason = strerror(errno);
    } else {
        // mkstemp makes the file private; give it the mode a new file would get.
        mode_t mask = umask(0);
        umask(mask);
        fchmod(fd, 0666 & ~mask);
        ok = writeToDescriptor(fd, true, width, height, channels, pixels, &reason);
        if (ok && rename(temp.c_str(), path) != 0) {
            reason = strerror(errno);
            ok = false;
        }
        if (!ok) unlink(temp.c_str());
    }

    sigprocmask(SIG_SETMASK, &previous, nullptr);
    if (!ok) *why = "cannot write " + quoted(path) + ": " + reason;
    return ok;
}
