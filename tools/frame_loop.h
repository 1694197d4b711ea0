// vitrea-still's frame loop: frames rendered one after another by an engine
// until the frame or time limit or a stop signal, with progress on standard error.
#pragma once

#include "progress.h"
#include "still_engine.h"
#include "still_options.h"

struct FrameRun {
    long frames = 0;          // frames rendered
    double elapsed = 0.0;     // seconds from the start of the first frame to the end of the last
    double firstFrame = 0.0;  // seconds the first frame took
};

FrameRun runFrames(const StillEngine& engine, const StillOptions& options, Progress* progress);

// Samples per second: after the first frame, which carries the driver's
// one-time shader translation, once there is a second frame to go by.
double sampleRate(const StillOptions& options, const FrameRun& run);
