// The pictures vitrea-still writes from the sum of its frames: the float
// average as OpenEXR, the 8-bit display picture as PNG.
#pragma once

#include <string>
#include <vector>

#include "picture_png.h"

// The sum of the frames a run holds and where they lie.
struct StillSum {
    int width = 0, height = 0;
    long firstFrame = 1, frames = 0;
    std::string shader, engine;
    std::string estimator = "plain";  // the vitreaEstimator attribute
    double renderSeconds = 0.0;  // spent rendering these frames, over every resumed run
    std::vector<float> rgb;      // width*height*3 sums, top row first
    // The sums of the odd-numbered frames among them, laid out as rgb; empty
    // when unknown (resumed from a checkpoint written without them).
    std::vector<float> odd;
    // The sums of the feature values (EXR_FEATURE_CHANNELS a pixel) over the
    // frames and over the odd ones; empty when unknown (resumed from a
    // checkpoint written without them).
    std::vector<float> features, oddFeatures;
    // Whether their lamp light is real: false when resumed from a checkpoint
    // written before it was kept (the light is then 0, and not written).
    bool light = true;
};

// sum / frames per channel, rounded once to float.
std::vector<float> averageOf(const StillSum& sum);

// The noise figure of the sum (noise.h); below 0 when unknown.
double stillNoise(const StillSum& sum);

// The average as an EXR (picture_exr.h) with the range, shader and engine in
// its header, and the odd frames' average in its oddFrames layer when known.
bool writeStillExr(const char* path, const StillSum& sum, std::string* why);
// The PNG's record of what it shows: Software, and vitrea:frames, :ranges,
// :engine, :estimator, :noise (levels, or "unknown") and :renderSeconds.
std::vector<PngText> stillPngText(const StillSum& sum);
// The average as the display pass shows it (clamped, rounded) in an 8-bit PNG
// with stillPngText; "-" writes to stdoutFd.
bool writeStillPng(const char* path, int stdoutFd, const StillSum& sum, std::string* why);
// EXR for a name ending in .exr, PNG otherwise.
bool writeStillPicture(const char* path, int stdoutFd, const StillSum& sum, std::string* why);
