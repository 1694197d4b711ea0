// A rendering engine of vitrea-still. Frame k of a run draws every random
// number from the frame total k, so an engine renders any frame on its own and
// frames rendered anywhere add up to the sum of one long run. The frame loop
// needs nothing else of an engine than what is listed here.
#pragma once

#include <string>
#include <vector>

struct StillEngine {
    const char* name;  // as the vitreaEngine header attribute: "gl", "cpu"
    // Prepares rendering at width x height with an empty sum (and prints the
    // shader compile report, if it compiles shaders). False with a reason if not.
    bool (*open)(int width, int height, std::string* why);
    // The shader fingerprint (stillShaderHash) of what this engine renders.
    std::string (*shaderHash)();
    // Adds the sample of frame number `frame` (1 for the first frame of a run
    // from the start) to the sum; returns when it is done.
    void (*renderFrame)(long frame);
    // The sum of the frames so far: width*height*3 floats (R, G, B), top row first.
    bool (*readSum)(std::vector<float>* rgb, std::string* why);
    // Replaces the sum (same layout), as when resuming from a checkpoint.
    bool (*loadSum)(const std::vector<float>& rgb, std::string* why);
    // The glyph distance atlas (red channel), ATLAS_WIDTH x ATLAS_HEIGHT, top row first.
    bool (*readAtlas)(std::vector<unsigned char>* grey, std::string* why);
    // Releases everything open gave.
    void (*close)();
    // How much of the frame in progress is done, 0 to 1, read from another
    // thread while renderFrame runs; null where the engine cannot tell.
    double (*frameDone)();
};

// OpenGL through SDL's offscreen video driver (unless SDL_VIDEODRIVER says otherwise).
extern const StillEngine glStillEngine;
// The native CPU engine (cpu/): every core, no OpenGL context.
extern const StillEngine cpuStillEngine;
