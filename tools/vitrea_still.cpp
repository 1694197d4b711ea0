// vitrea-still: renders the chapel headless at a chosen size for a number of
// frames or seconds with the program's own renderer and writes the average as
// a PNG. Linux only: SDL's offscreen video driver, POSIX descriptors, libpng.
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "atlas.h"
#include "frame_loop.h"
#include "output_file.h"
#include "picture_png.h"
#include "progress.h"
#include "still_engine.h"
#include "still_options.h"
#include "stop_signals.h"

namespace {

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "%s: %s\n", PROGRAM, message.c_str());
    exit(1);
}

void writePng(const char* path, int stdoutFd, int width, int height, int channels,
              const std::vector<unsigned char>& pixels) {
    std::vector<unsigned char> bytes;
    std::string why;
    if (!encodePng(width, height, channels, pixels.data(), &bytes, &why))
        fail("cannot encode the PNG for '" + std::string(path) + "': " + why);
    if (!writeOutputFile(path, stdoutFd, bytes.data(), bytes.size(), &why)) fail(why);
}

}  // namespace

int main(int argc, char** argv) {
    StillOptions o = parseStillOptions(argc, argv);
    installStopSignals();
    std::string why;
    if (o.output && !checkOutputPath(o.output, &why)) fail(why);
    if (o.atlasPath && !checkOutputPath(o.atlasPath, &why)) fail(why);

    // With a PNG on standard output, keep the real descriptor 1 for it alone
    // and point descriptor 1 at standard error, so that everything else printed
    // to stdout (the compile report, any library's chatter) cannot mix into it.
    int pngFd = -1;
    bool pngToStdout = (o.output && strcmp(o.output, "-") == 0) || (o.atlasPath && strcmp(o.atlasPath, "-") == 0);
    if (pngToStdout && isatty(1)) {
        fprintf(stderr, "%s: refusing to write a PNG to a terminal: redirect standard output or name a file\n",
                PROGRAM);
        exit(2);
    }
    if (pngToStdout) {
        fflush(stdout);
        pngFd = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (pngFd < 0 || dup2(2, 1) < 0) fail(std::string("standard output: ") + strerror(errno));
    }

    const StillEngine& engine = glStillEngine;
    double setupStart = secondsNow();
    if (!engine.open(o.width, o.height, &why)) {
        engine.close();
        fail(why);
    }
    double setupTime = secondsNow() - setupStart;

    if (o.atlasPath) {
        std::vector<unsigned char> atlas;
        if (!engine.readAtlas(&atlas, &why)) fail(why);
        writePng(o.atlasPath, pngFd, ATLAS_WIDTH, ATLAS_HEIGHT, 1, atlas);
    }
    if (!o.output) {
        engine.close();
        return 0;
    }

    Progress progress;
    progress.tty = isatty(2) != 0;
    FrameRun run = runFrames(engine, o, &progress);

    int stoppedBy = stopSignal();
    if (stoppedBy && run.frames == 0) {
        fprintf(stderr, "%s: stopped by %s before the first frame was done; nothing written\n", PROGRAM,
                signalName(stoppedBy));
        return 128 + stoppedBy;
    }

    std::vector<unsigned char> picture;
    if (!engine.readPicture(&picture, &why)) fail(why);
    engine.close();
    writePng(o.output, pngFd, o.width, o.height, 3, picture);
    if (stoppedBy) {
        fprintf(stderr, "%s: stopped by %s: wrote %s with %ld frame%s\n", PROGRAM, signalName(stoppedBy),
                strcmp(o.output, "-") == 0 ? "standard output" : ("'" + std::string(o.output) + "'").c_str(),
                run.frames, run.frames == 1 ? "" : "s");
        return 128 + stoppedBy;
    }

    std::string rate = formatRate(sampleRate(o, run));
    if (run.frames >= 2)
        fprintf(stderr, "%s: rendered %dx%d, %ld frames in %.1f s: first frame %.1f s, then %s samples/s; setup %.1f s\n",
                PROGRAM, o.width, o.height, run.frames, run.elapsed, run.firstFrame, rate.c_str(), setupTime);
    else
        fprintf(stderr, "%s: rendered %dx%d, 1 frame in %.1f s (%s samples/s); setup %.1f s\n", PROGRAM, o.width,
                o.height, run.elapsed, rate.c_str(), setupTime);
    return 0;
}
