// The frame loop and its progress line.
#include "frame_loop.h"

#include <string>

#include "stop_signals.h"

namespace {

void showFrameProgress(Progress* progress, const StillOptions& o, const FrameRun& run) {
    std::string line = std::string(PROGRAM) + ": frame " + std::to_string(run.frames);
    if (o.frames < MAX_STILL_FRAMES) line += "/" + std::to_string(o.frames);
    if (run.frames > 0) {
        double rate = sampleRate(o, run);
        double perFrame = (double)o.width * o.height / rate;
        double left = (o.frames - run.frames) * perFrame;
        if (o.seconds > 0.0 && o.seconds - run.elapsed < left) left = o.seconds - run.elapsed;
        if (left < 0.0) left = 0.0;
        line += ", " + formatRate(rate) + " samples/s, " + formatDuration(left) + " left";
    } else {
        line += ", starting";
    }
    showProgress(progress, line, run.frames == 0);
}

}  // namespace

double sampleRate(const StillOptions& o, const FrameRun& run) {
    double pixels = (double)o.width * o.height;
    if (run.frames >= 2 && run.elapsed > run.firstFrame)
        return (run.frames - 1) * pixels / (run.elapsed - run.firstFrame);
    return run.elapsed > 0.0 ? run.frames * pixels / run.elapsed : 0.0;
}

FrameRun runFrames(const StillEngine& engine, const StillOptions& o, Progress* progress) {
    FrameRun run;
    if (stopSignal()) return run;  // asked during setup: not even one frame
    double start = secondsNow();
    showFrameProgress(progress, o, run);
    do {
        engine.renderFrame(run.frames + 1);
        ++run.frames;
        run.elapsed = secondsNow() - start;
        if (run.frames == 1) run.firstFrame = run.elapsed;
        showFrameProgress(progress, o, run);
    } while (run.frames < o.frames && !(o.seconds > 0.0 && run.elapsed >= o.seconds) && !stopSignal());
    clearProgress(progress);
    return run;
}
