// vitrea-still: renders the chapel headless at a chosen size for a number of
// frames or seconds with the program's own renderer and writes the average as
// a PNG. Linux only: SDL's offscreen video driver, POSIX descriptors, libpng.
#include <GL/gl.h>
#include <GL/glext.h>
#include <SDL.h>
#include <errno.h>
#include <fcntl.h>
#include <getopt.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "atlas.h"
#include "platform.h"
#include "renderer.h"
#include "still_png.h"

namespace {

const char* const PROGRAM = "vitrea-still";
const char* const VERSION_TEXT = "vitrea-still " VITREA_VERSION "\n";
const int DEFAULT_WIDTH = 480;
const int DEFAULT_HEIGHT = 270;
const long DEFAULT_FRAMES = 32;
// The frame total is a float in the shaders; past 2^24 it stops counting and
// the average would go wrong.
const long MAX_STILL_FRAMES = 16777216;
// Sizes beyond this are refused before any allocation; the real bound is the
// driver's, checked once the context exists.
const long MAX_PARSED_SIZE = 1 << 20;
const double TTY_PROGRESS_INTERVAL = 0.25;
const double LOG_PROGRESS_INTERVAL = 10.0;

struct StillOptions {
    int width;
    int height;
    long frames;     // frame limit
    double seconds;  // time limit in seconds, 0 for none
    const char* output;
    const char* atlasPath;
};

// Progress on standard error: \r updates on a terminal, occasional lines otherwise.
struct Progress {
    bool tty;
    double lastPrint;
    size_t lastLength;
};

const char* const USAGE =
    "Usage: vitrea-still [OPTION]... [OUTPUT]\n"
    "Render the chapel headless and write the average of all frames as an 8-bit\n"
    "RGB PNG to OUTPUT ('-' for standard output).\n"
    "\n"
    "  -s, --size WxH       render size in pixels (default 480x270)\n"
    "  -f, --frames N       frames to render, one sample per pixel each\n"
    "                       (default 32, or no limit when -t is given)\n"
    "  -t, --seconds S      stop after the frame during which S seconds have passed\n"
    "                       since the first began; with -f, whichever comes first\n"
    "  -o, --output PATH    the PNG to write, like OUTPUT\n"
    "      --atlas PATH     also write the glyph distance atlas (red channel) as a\n"
    "                       1536x512 grey PNG; with no OUTPUT, write only the atlas\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the version and exit\n"
    "\n"
    "Rendering goes through SDL's offscreen video driver unless SDL_VIDEODRIVER is\n"
    "set, so no display is needed. A file is replaced only once the new one is\n"
    "complete. Progress and the final report go to standard error, the shader\n"
    "compile report to standard output (to standard error when the PNG goes there).\n"
    "\n"
    "Examples:\n"
    "  vitrea-still chapel.png\n"
    "  vitrea-still -s 1920x1080 -t 3600 chapel-hd.png\n"
    "  vitrea-still -s 160x90 -f 8 - | display -\n"
    "\n"
    "Exit status: 0 on success, 1 if an output cannot be written or rendering\n"
    "failed, 2 for bad usage.\n";

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

[[noreturn]] void usageError(const std::string& message) {
    fprintf(stderr, "%s: %s (see --help)\n", PROGRAM, message.c_str());
    exit(2);
}

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    exit(1);
}

// A whole number in 1..limit written with digits only; -1 if it is not one.
long parseCount(const char* text, long limit) {
    if (text[0] < '0' || text[0] > '9') return -1;
    errno = 0;
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || value < 1 || value > limit) return -1;
    return value;
}

bool parseSize(const char* text, int* width, int* height) {
    const char* x = strpbrk(text, "xX");
    if (!x) return false;
    std::string w(text, x - text);
    long wide = parseCount(w.c_str(), MAX_PARSED_SIZE);
    long high = parseCount(x + 1, MAX_PARSED_SIZE);
    if (wide < 0 || high < 0) return false;
    *width = (int)wide;
    *height = (int)high;
    return true;
}

StillOptions parseOptions(int argc, char** argv) {
    StillOptions options = {DEFAULT_WIDTH, DEFAULT_HEIGHT, 0, 0.0, nullptr, nullptr};
    enum { OPT_ATLAS = 256, OPT_VERSION };
    static const option longOptions[] = {
        {"size", required_argument, nullptr, 's'},   {"frames", required_argument, nullptr, 'f'},
        {"seconds", required_argument, nullptr, 't'}, {"output", required_argument, nullptr, 'o'},
        {"atlas", required_argument, nullptr, OPT_ATLAS}, {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION}, {nullptr, 0, nullptr, 0},
    };
    opterr = 0;  // our own one-line messages
    int opt;
    while ((opt = getopt_long(argc, argv, ":s:f:t:o:h", longOptions, nullptr)) != -1) {
        switch (opt) {
        case 's':
            if (!parseSize(optarg, &options.width, &options.height))
                usageError("invalid size '" + std::string(optarg) + "': expected WIDTHxHEIGHT, each at least 1");
            break;
        case 'f':
            options.frames = parseCount(optarg, MAX_STILL_FRAMES);
            if (options.frames < 0)
                usageError("invalid frame count '" + std::string(optarg) +
                           "': expected a whole number from 1 to 16777216");
            break;
        case 't': {
            char* end = nullptr;
            errno = 0;
            options.seconds = strtod(optarg, &end);
            if (optarg[0] == '\0' || *end != '\0' || errno != 0 || !isfinite(options.seconds) ||
                !(options.seconds > 0.0))
                usageError("invalid time '" + std::string(optarg) + "': expected a number of seconds above 0");
            break;
        }
        case 'o':
            if (options.output) usageError("more than one output given");
            options.output = optarg;
            break;
        case OPT_ATLAS:
            options.atlasPath = optarg;
            break;
        case 'h':
            fputs(USAGE, stdout);
            exit(0);
        case OPT_VERSION:
            fputs(VERSION_TEXT, stdout);
            exit(0);
        case ':':
            usageError("option '" + std::string(argv[optind - 1]) + "' needs a value");
        default:
            usageError("unknown option '" + std::string(argv[optind - 1]) + "'");
        }
    }
    for (; optind < argc; ++optind) {
        if (options.output) usageError("more than one output given");
        options.output = argv[optind];
    }
    if (!options.output && !options.atlasPath) usageError("no output given");
    if (options.output && options.atlasPath && strcmp(options.output, "-") == 0 &&
        strcmp(options.atlasPath, "-") == 0)
        usageError("only one PNG can go to standard output");
    if (options.frames == 0) options.frames = options.seconds > 0.0 ? MAX_STILL_FRAMES : DEFAULT_FRAMES;
    return options;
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

// Samples per second: after the first frame, which carries the driver's
// one-time shader translation, once there is a second frame to go by.
double sampleRate(const StillOptions& o, long frames, double elapsed, double firstFrame) {
    double pixels = (double)o.width * o.height;
    if (frames >= 2 && elapsed > firstFrame) return (frames - 1) * pixels / (elapsed - firstFrame);
    return elapsed > 0.0 ? frames * pixels / elapsed : 0.0;
}

void showProgress(Progress* p, const StillOptions& o, long frames, double elapsed, double firstFrame) {
    double now = secondsNow();
    if (frames > 0 && now - p->lastPrint < (p->tty ? TTY_PROGRESS_INTERVAL : LOG_PROGRESS_INTERVAL)) return;
    p->lastPrint = now;

    std::string line = std::string(PROGRAM) + ": frame " + std::to_string(frames);
    if (o.frames < MAX_STILL_FRAMES) line += "/" + std::to_string(o.frames);
    if (frames > 0) {
        double rate = sampleRate(o, frames, elapsed, firstFrame);
        double perFrame = (double)o.width * o.height / rate;
        double left = (o.frames - frames) * perFrame;
        if (o.seconds > 0.0 && o.seconds - elapsed < left) left = o.seconds - elapsed;
        if (left < 0.0) left = 0.0;
        line += ", " + formatRate(rate) + " samples/s, " + formatDuration(left) + " left";
    } else {
        line += ", starting";
    }
    if (p->tty) {
        size_t length = line.size();
        if (length < p->lastLength) line.append(p->lastLength - length, ' ');
        p->lastLength = length;
        fprintf(stderr, "\r%s", line.c_str());
    } else {
        fprintf(stderr, "%s\n", line.c_str());
    }
    fflush(stderr);
}

void clearProgress(Progress* p) {
    if (!p->tty || p->lastLength == 0) return;
    fprintf(stderr, "\r%*s\r", (int)p->lastLength, "");
    p->lastLength = 0;
}

// Fails if OpenGL reported an error, such as running out of memory for the
// accumulation targets, which would otherwise give a black picture.
void checkGlErrors(const StillOptions& o, const char* stage) {
    GLenum error = glGetError();
    if (error == GL_NO_ERROR) return;
    while (glGetError() != GL_NO_ERROR) {
    }
    char text[160];
    snprintf(text, sizeof text, "OpenGL error 0x%04x while %s at %dx%d%s", error, stage, o.width, o.height,
             error == GL_OUT_OF_MEMORY ? " (out of memory)" : "");
    fail(text);
}

bool programLinked(unsigned int program) {
    auto getProgramiv = (PFNGLGETPROGRAMIVPROC)glProcAddress("glGetProgramiv");
    GLint linked = GL_FALSE;
    getProgramiv(program, GL_LINK_STATUS, &linked);
    return linked == GL_TRUE;
}

// Reverses the row order of a tightly packed picture (OpenGL's rows run bottom-up).
void flipRows(std::vector<unsigned char>* pixels, int rowBytes, int height) {
    std::vector<unsigned char> row((size_t)rowBytes);
    for (int y = 0; y < height / 2; ++y) {
        unsigned char* top = pixels->data() + (size_t)y * rowBytes;
        unsigned char* bottom = pixels->data() + (size_t)(height - 1 - y) * rowBytes;
        memcpy(row.data(), top, rowBytes);
        memcpy(top, bottom, rowBytes);
        memcpy(bottom, row.data(), rowBytes);
    }
}

// The atlas texture's red channel, top row first.
std::vector<unsigned char> readAtlas() {
    auto activeTexture = (PFNGLACTIVETEXTUREPROC)glProcAddress("glActiveTexture");
    std::vector<unsigned char> grey((size_t)ATLAS_WIDTH * ATLAS_HEIGHT);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    activeTexture(GL_TEXTURE1);  // where atlasTexture stays bound
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RED, GL_UNSIGNED_BYTE, grey.data());
    activeTexture(GL_TEXTURE0);
    flipRows(&grey, ATLAS_WIDTH, ATLAS_HEIGHT);
    return grey;
}

// The display pass's result in the back buffer, 8 bits per channel as the
// window shows it, top row first.
std::vector<unsigned char> readBackBuffer(int width, int height) {
    std::vector<unsigned char> rgb((size_t)width * height * 3);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, width, height, GL_RGB, GL_UNSIGNED_BYTE, rgb.data());
    flipRows(&rgb, width * 3, height);
    return rgb;
}

// Refuses a size the driver cannot render or a back buffer of another size.
void checkRenderSize(SDL_Window* window, const StillOptions& o) {
    GLint maxTexture = 0, maxViewport[2] = {0, 0};
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, maxViewport);
    int maxWidth = maxTexture < maxViewport[0] ? maxTexture : maxViewport[0];
    int maxHeight = maxTexture < maxViewport[1] ? maxTexture : maxViewport[1];
    char text[160];
    if (o.width > maxWidth || o.height > maxHeight) {
        snprintf(text, sizeof text, "size %dx%d is larger than this OpenGL allows (at most %dx%d)", o.width,
                 o.height, maxWidth, maxHeight);
        fail(text);
    }
    int drawableWidth = 0, drawableHeight = 0;
    GLint viewport[4] = {0, 0, 0, 0};
    SDL_GL_GetDrawableSize(window, &drawableWidth, &drawableHeight);
    glGetIntegerv(GL_VIEWPORT, viewport);
    if (drawableWidth != o.width || drawableHeight != o.height || viewport[2] != o.width ||
        viewport[3] != o.height) {
        snprintf(text, sizeof text, "the back buffer is %dx%d (viewport %dx%d), not the asked %dx%d",
                 drawableWidth, drawableHeight, viewport[2], viewport[3], o.width, o.height);
        fail(text);
    }
}

}  // namespace

int main(int argc, char** argv) {
    StillOptions o = parseOptions(argc, argv);
    std::string why;
    if (o.output && !checkOutputPath(o.output, &why)) fail(why);
    if (o.atlasPath && !checkOutputPath(o.atlasPath, &why)) fail(why);

    // With the PNG on standard output, keep the real descriptor 1 for it alone
    // and point descriptor 1 at standard error, so that everything else printed
    // to stdout (the compile report, any library's chatter) cannot mix into it.
    int pngFd = -1;
    bool pngToStdout = (o.output && strcmp(o.output, "-") == 0) || (o.atlasPath && strcmp(o.atlasPath, "-") == 0);
    if (pngToStdout) {
        fflush(stdout);
        pngFd = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (pngFd < 0 || dup2(2, 1) < 0) fail(std::string("standard output: ") + strerror(errno));
    }

    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    renderWidth = o.width;
    renderHeight = o.height;
    WindowState window = {moduleHandle(), nullptr, nullptr, nullptr, 0, "DuSK"};
    if (!openWindow(&window)) {
        std::string reason = SDL_GetError();
        closeWindow(&window);
        char text[96];
        snprintf(text, sizeof text, "cannot open an OpenGL context of %dx%d: ", o.width, o.height);
        fail(text + reason);
    }
    checkRenderSize((SDL_Window*)window.window, o);

    double setupStart = secondsNow();
    initRenderer();
    double setupTime = secondsNow() - setupStart;
    fflush(stdout);
    if (!programLinked(imageProgram) || !programLinked(displayProgram))
        fail("a shader did not compile or link (see its log above)");
    checkGlErrors(o, "setting up the renderer");

    if (o.atlasPath) {
        std::vector<unsigned char> atlas = readAtlas();
        if (!writePng(o.atlasPath, pngFd, ATLAS_WIDTH, ATLAS_HEIGHT, 1, atlas.data(), &why)) fail(why);
    }
    if (!o.output) {
        closeWindow(&window);
        return 0;
    }

    Progress progress = {isatty(2) != 0, 0.0, 0};
    long frames = 0;
    double start = secondsNow(), elapsed = 0.0, firstFrame = 0.0;
    showProgress(&progress, o, 0, 0.0, 0.0);
    while (frames < o.frames && !(o.seconds > 0.0 && elapsed >= o.seconds)) {
        renderFrame((float)elapsed);
        glFinish();  // the frame is done when it is counted and timed
        ++frames;
        elapsed = secondsNow() - start;
        if (frames == 1) firstFrame = elapsed;
        showProgress(&progress, o, frames, elapsed, firstFrame);
    }
    clearProgress(&progress);

    checkRenderSize((SDL_Window*)window.window, o);
    std::vector<unsigned char> picture = readBackBuffer(o.width, o.height);
    checkGlErrors(o, "rendering");
    closeWindow(&window);
    if (!writePng(o.output, pngFd, o.width, o.height, 3, picture.data(), &why)) fail(why);

    std::string rate = formatRate(sampleRate(o, frames, elapsed, firstFrame));
    if (frames >= 2)
        fprintf(stderr, "%s: rendered %dx%d, %ld frames in %.1f s: first frame %.1f s, then %s samples/s; setup %.1f s\n",
                PROGRAM, o.width, o.height, frames, elapsed, firstFrame, rate.c_str(), setupTime);
    else
        fprintf(stderr, "%s: rendered %dx%d, 1 frame in %.1f s (%s samples/s); setup %.1f s\n", PROGRAM, o.width,
                o.height, elapsed, rate.c_str(), setupTime);
    return 0;
}
