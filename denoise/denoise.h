// vitrea's denoiser: the picture of a run from its two independent halves
// (odd- and even-numbered frames) and their feature passes, with an estimate
// of the result's error from those halves alone. C++ with Eigen and
// std::thread; no OpenGL, no platform header.
#pragma once

#include <string>
#include <vector>

namespace vitrea_denoise {

// Feature channels per pixel: albedo R, G, B; shading normal X, Y, Z; distance
// (scene units, about 9 to 10 where the ray escapes); the hidden lamps' light
// R, G, B at the vertex times its albedo (0 in files written before it was
// kept: the fit then has nothing to take from it).
enum { FEATURE_CHANNELS = 10, LIGHT_FEATURE = 7 };  // LIGHT_FEATURE: the lamp light's first channel

// The two halves of a run. Colours are averages in display values (the 8-bit
// picture is clamp(v, 0, 1) * 255 rounded), R, G, B per pixel, top row first;
// values above 1 occur (lamps, bright paths). The whole run's raw average is
// (colorA * framesA + colorB * framesB) / (framesA + framesB).
struct Halves {
    int width = 0, height = 0;
    long framesA = 0, framesB = 0;      // frames in each half (A: odd-numbered frames, B: even-numbered)
    std::vector<float> colorA, colorB;  // width*height*3: average colour of each half
    std::vector<float> featA, featB;    // width*height*FEATURE_CHANNELS: average features of each half
};

struct Result {
    std::vector<float> rgb;  // width*height*3: the denoised picture of all frames, in the input's values
    double error = -1;       // estimated RMS error of rgb in 8-bit levels (as the noise figure), -1 if unknown
};

// Denoises `in` on `threads` threads (below 1: one); the result does not
// depend on the thread count. Returns false with a one-line reason in `why`
// when the input cannot be denoised (sizes that do not match, a half without
// frames, a value that is not finite). Never changes `in`.
bool denoise(const Halves& in, int threads, Result* out, std::string* why);

// How far `picture` is from a reference rendered with many more frames, in
// 8-bit levels RMS over every value, with the reference's own noise taken
// out: its halves (averages of framesA and framesB frames) estimate the
// variance of their mean. For benchmarks. Below 0 when the sizes differ or a
// half has no frames.
double errorAgainstReference(const std::vector<float>& picture, const std::vector<float>& referenceA,
                             const std::vector<float>& referenceB, long framesA, long framesB);

}  // namespace vitrea_denoise
