// The frame loop, its progress line and its checkpoint interval.
#include "frame_loop.h"

#include <string>

#include "stop_signals.h"

namespace {

void showFrameProgress(Progress* progress, const StillOptions& o, const FrameRun& run) {
    std::string line = std::string(PROGRAM) + ": frame " + std::to_string(run.held());
    if (!o.timeOnly) line += "/" + std::to_string(o.frames);
    if (run.frames > 0) {
        double rate = sampleRate(o, run);
        double perFrame = (double)o.width * o.height / rate;
        double left = (o.frames - run.held()) * perFrame;
        if (o.seconds > 0.0 && o.seconds - run.elapsed < left) left = o.seconds - run.elapsed;
        if (left < 0.0) left = 0.0;
        line += ", " + formatRate(rate) + " samples/s, " + formatDuration(left) + " left";
    } else {
        line += ", starting";
        if (o.threads > 0) line += " on " + std::to_string(o.threads) + (o.threads == 1 ? " thread" : " threads");
        if (!run.about.empty()) line += " (" + run.about + ")";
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

void runFrames(const StillEngine& engine, const StillOptions& o, FrameRun* run, Progress* progress,
               const std::function<void(const FrameRun&)>& checkpoint) {
    // Nothing left, or asked to stop during setup: not even one frame.
    if (run->held() >= o.frames || stopSignal()) return;
    double start = secondsNow(), lastCheckpoint = start;
    showFrameProgress(progress, o, *run);
    do {
        run->dropped += engine.renderFrame(o.from + run->held());
        ++run->frames;
        double now = secondsNow();
        run->elapsed = now - start;
        if (run->frames == 1) run->firstFrame = run->elapsed;
        showFrameProgress(progress, o, *run);
        if (o.checkpoint && now - lastCheckpoint >= o.checkpointEvery && run->held() < o.frames) {
            checkpoint(*run);
            lastCheckpoint = secondsNow();
        }
    } while (run->held() < o.frames && !(o.seconds > 0.0 && run->elapsed >= o.seconds) && !stopSignal());
    clearProgress(progress);
}
