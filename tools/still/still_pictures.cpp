// vitrea-still's pictures, encoded in memory and written the careful way.
#include "still_pictures.h"

#include "noise.h"
#include "output_file.h"
#include "picture_exr.h"
#include "picture_png.h"
#include "still_options.h"

#include <stdio.h>

namespace {

// A value that is not finite is never written: it would stay in every merge
// and resume of the file.
bool writableValues(const char* path, const ExrPicture& picture, std::string* why) {
    std::string where;
    if (finiteAsWritten(picture, &where)) return true;
    *why = "cannot write '" + std::string(path) + "': the picture " + where;
    return false;
}

}  // namespace

std::vector<float> averageOf(const StillSum& sum) {
    std::vector<float> average(sum.rgb.size());
    for (size_t i = 0; i < average.size(); ++i) average[i] = (float)((double)sum.rgb[i] / (double)sum.frames);
    return average;
}

double stillNoise(const StillSum& sum) {
    return noiseFigure(sum.rgb, sum.odd, sum.frames, oddFramesIn(sum.firstFrame, sum.frames));
}

bool writeStillExr(const char* path, const StillSum& sum, std::string* why) {
    ExrPicture picture;
    picture.width = sum.width;
    picture.height = sum.height;
    picture.firstFrame = sum.firstFrame;
    picture.frames = sum.frames;
    picture.shader = sum.shader;
    picture.engine = sum.engine;
    picture.estimator = sum.estimator;
    picture.software = PROGRAM;
    picture.renderSeconds = sum.renderSeconds;
    picture.rgb = averageOf(sum);
    if (!sum.odd.empty()) {
        long odd = oddFramesIn(sum.firstFrame, sum.frames);
        picture.odd.assign(sum.odd.size(), 0.0f);
        if (odd > 0)
            for (size_t i = 0; i < sum.odd.size(); ++i) picture.odd[i] = (float)((double)sum.odd[i] / (double)odd);
    }
    if (!sum.features.empty()) {
        long odd = oddFramesIn(sum.firstFrame, sum.frames);
        picture.lightLayers = sum.light;
        picture.features.resize(sum.features.size());
        picture.oddFeatures.assign(sum.oddFeatures.size(), 0.0f);
        for (size_t i = 0; i < sum.features.size(); ++i)
            picture.features[i] = (float)((double)sum.features[i] / (double)sum.frames);
        if (odd > 0)
            for (size_t i = 0; i < sum.oddFeatures.size(); ++i)
                picture.oddFeatures[i] = (float)((double)sum.oddFeatures[i] / (double)odd);
    }
    if (!writableValues(path, picture, why)) return false;
    std::vector<unsigned char> bytes;
    if (!encodeExr(picture, &bytes, why)) {
        *why = "cannot encode '" + std::string(path) + "': " + *why;
        return false;
    }
    return writeOutputFile(path, -1, bytes.data(), bytes.size(), why);
}

std::vector<PngText> stillPngText(const StillSum& sum) {
    std::string range = std::to_string(sum.firstFrame);
    if (sum.frames > 1) range += "-" + std::to_string(sum.firstFrame + sum.frames - 1);
    return pictureRecord(PROGRAM, sum.frames, range, sum.engine, sum.estimator, noiseText(stillNoise(sum)),
                         sum.renderSeconds);
}

bool writeStillPng(const char* path, int stdoutFd, const StillSum& sum, std::string* why) {
    ExrPicture shown;
    shown.width = sum.width;
    shown.rgb = averageOf(sum);
    if (!writableValues(path, shown, why)) return false;
    const std::vector<float>& average = shown.rgb;
    std::vector<unsigned char> pixels(average.size());
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = displayByte(average[i]);
    std::vector<unsigned char> bytes;
    if (!encodePng(sum.width, sum.height, 3, pixels.data(), &bytes, why, stillPngText(sum))) {
        *why = "cannot encode '" + std::string(path) + "': " + *why;
        return false;
    }
    return writeOutputFile(path, stdoutFd, bytes.data(), bytes.size(), why);
}

bool writeStillPicture(const char* path, int stdoutFd, const StillSum& sum, std::string* why) {
    return isExrPath(path) ? writeStillExr(path, sum, why) : writeStillPng(path, stdoutFd, sum, why);
}
