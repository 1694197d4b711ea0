// vitrea-still's frame loop: frames rendered one after another by an engine
// until the frame, time or noise limit or a stop signal, with progress on
// standard error and a checkpoint hook called at an interval.
#pragma once

#include <functional>
#include <string>

#include "progress.h"
#include "still_engine.h"
#include "still_options.h"

struct FrameRun {
    long resumed = 0;         // frames the sum held before this run (from a checkpoint)
    long frames = 0;          // frames rendered by this run
    double elapsed = 0.0;     // seconds from the start of its first frame to the end of its last
    double firstFrame = 0.0;  // seconds its first frame took
    long dropped = 0;         // non-finite samples the engine left out
    double noise = -1.0;      // the noise figure when last measured; below 0 if unknown
    std::string about;        // the engine and why, for the line before the first progress line
    long held() const { return resumed + frames; }
    // --noise is met: the figure is at most the target, after enough frames.
    bool noiseReached(const StillOptions& options) const;
};

// Renders frames options.from + run->held() onwards until run->held() reaches
// options.frames, the time limit passes, the noise target is reached or a stop
// signal comes. `noiseNow` measures the figure of the frames held (below 0 if
// unknown): after every frame with a noise target, else for the progress lines.
// With a checkpoint path, calls `checkpoint` after a frame whenever
// options.checkpointEvery seconds have passed since the start or the last call.
void runFrames(const StillEngine& engine, const StillOptions& options, FrameRun* run, Progress* progress,
               const std::function<double()>& noiseNow, const std::function<void(const FrameRun&)>& checkpoint);

// Samples per second: after the first frame, which carries the driver's
// one-time shader translation, once there is a second frame to go by.
double sampleRate(const StillOptions& options, const FrameRun& run);
