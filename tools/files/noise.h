// How far a run's 8-bit picture is from the converged one: the noise estimate
// that vitrea-still prints and aims for, and vitrea-merge reports and maps.
//
// Beside the sum of all frames a run keeps the sum of its odd-numbered frames
// (odd by the absolute frame number, so the odd sums of parts of any ranges
// add up to the odd sum of their union, exactly as the sums do). The average
// of the odd frames and that of the even frames are two independent renders
// of the same picture; how far each lies from the whole average tells the
// error of the whole. A running sum of squares would say the same but does
// not survive float: after millions of frames the mean of squares minus the
// squared mean cancels to its rounding, and one bright path's square swamps
// the rest, while the odd sum is as accurate as the sum itself.
#pragma once

#include <stddef.h>

#include <string>
#include <vector>

// vitrea-still --noise stops no earlier than this many frames. Each half then
// holds 8 samples per pixel; measured on the chapel the estimate is within 10 %
// of the real error from there on (16 frames: about 42 levels, so no target
// worth asking for is reached sooner), while on a small picture the figure of
// the first few frames rests on a handful of bright paths.
const long NOISE_MIN_FRAMES = 16;

// How many of the frames first .. first+frames-1 have an odd number.
long oddFramesIn(long first, long frames);

// The estimated error of one value of the 8-bit picture, in levels (0-255),
// squared: from the value's sum over `frames` frames and its sum over the
// `oddFrames` of them with an odd number. Needs frames of both kinds.
double noiseSquare(double sum, double oddSum, long frames, long oddFrames);

// The figure: the root mean of noiseSquare over every value (pixels and
// channels) of sums of `frames` frames of which `oddFrames` are odd; below 0
// when unknown (no odd sum, or frames of one kind only).
double noiseFigure(const std::vector<float>& sum, const std::vector<float>& odd, long frames, long oddFrames);
double noiseFigure(const std::vector<double>& sum, const std::vector<double>& odd, long frames, long oddFrames);

// "noise 4.2", "noise 0.37" (two decimals below 1), "noise unknown".
std::string noiseText(double figure);

// The estimate per pixel, in levels: the root mean of noiseSquare over the
// pixel's channels and its neighbours within `radius` (each value's own
// estimate rests on one difference, too rough to show alone). width*height
// values, top row first; empty when unknown.
std::vector<float> noisePerPixel(const std::vector<double>& sum, const std::vector<double>& odd, int width,
                                 int height, long frames, long oddFrames, int radius);
