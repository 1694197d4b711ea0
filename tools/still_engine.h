// A rendering engine of vitrea-still. Frame k of a run draws every random
// number from the frame total k, so an engine renders any frame on its own and
// frames rendered anywhere add up to the sum of one long run.
#pragma once

#include <string>
#include <vector>

struct StillEngine {
    const char* name;
    // Prepares rendering at width x height with an empty sum (and prints the
    // shader compile report, if it compiles shaders). False with a reason if not.
    bool (*open)(int width, int height, std::string* why);
    // Adds the sample of frame number `frame` (1 for the first frame of a run
    // from the start) to the sum; returns when it is done.
    void (*renderFrame)(long frame);
    // The picture of the frames so far, 8 bits per channel as the display
    // pass shows it, RGB, top row first.
    bool (*readPicture)(std::vector<unsigned char>* rgb, std::string* why);
    // The glyph distance atlas (red channel), ATLAS_WIDTH x ATLAS_HEIGHT, top row first.
    bool (*readAtlas)(std::vector<unsigned char>* grey, std::string* why);
    // Releases everything open gave.
    void (*close)();
};

// OpenGL through SDL's offscreen video driver (unless SDL_VIDEODRIVER says otherwise).
extern const StillEngine glStillEngine;
