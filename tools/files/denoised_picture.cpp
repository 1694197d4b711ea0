// Denoising a run's sums, and writing the denoised picture apart from the true one.
#include "denoised_picture.h"

#include <sched.h>
#include <stdio.h>

#include "noise.h"
#include "output_file.h"
#include "picture_png.h"

static_assert((int)EXR_FEATURE_CHANNELS == (int)vitrea_denoise::FEATURE_CHANNELS,
              "the files' feature channels are the denoiser's");

namespace {

// The CPUs this process may run on (its affinity mask); at least 1.
int usableCpus() {
    cpu_set_t set;
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    int count = CPU_COUNT(&set);
    return count > 0 ? count : 1;
}

}  // namespace

template <typename T>
bool denoiseSums(int width, int height, const std::vector<T>& sum, const std::vector<T>& odd,
                 const std::vector<T>& features, const std::vector<T>& oddFeatures, long frames, long oddFrames,
                 vitrea_denoise::Result* out, std::string* why) {
    size_t pixels = (size_t)width * height;
    if (features.size() != pixels * EXR_FEATURE_CHANNELS || oddFeatures.size() != features.size()) {
        *why = "no feature layers (a part or checkpoint of an older vitrea has none): it cannot be denoised";
        return false;
    }
    if (odd.size() != pixels * 3 || sum.size() != odd.size() || oddFrames < 1 || oddFrames >= frames) {
        *why = "the denoiser needs odd- and even-numbered frames, and " + std::to_string(frames) + " frame" +
               (frames == 1 ? " is" : "s are") + " not both";
        return false;
    }
    vitrea_denoise::Halves halves;
    halves.width = width;
    halves.height = height;
    halves.framesA = oddFrames;
    halves.framesB = frames - oddFrames;
    double a = (double)halves.framesA, b = (double)halves.framesB;
    halves.colorA.resize(sum.size());
    halves.colorB.resize(sum.size());
    for (size_t i = 0; i < sum.size(); ++i) {
        halves.colorA[i] = (float)((double)odd[i] / a);
        halves.colorB[i] = (float)(((double)sum[i] - (double)odd[i]) / b);
    }
    halves.featA.resize(features.size());
    halves.featB.resize(features.size());
    for (size_t i = 0; i < features.size(); ++i) {
        halves.featA[i] = (float)((double)oddFeatures[i] / a);
        halves.featB[i] = (float)(((double)features[i] - (double)oddFeatures[i]) / b);
    }
    if (!vitrea_denoise::denoise(halves, usableCpus(), out, why)) {
        *why = "cannot denoise: " + *why;
        return false;
    }
    return true;
}

template bool denoiseSums<float>(int, int, const std::vector<float>&, const std::vector<float>&,
                                 const std::vector<float>&, const std::vector<float>&, long, long,
                                 vitrea_denoise::Result*, std::string*);
template bool denoiseSums<double>(int, int, const std::vector<double>&, const std::vector<double>&,
                                  const std::vector<double>&, const std::vector<double>&, long, long,
                                  vitrea_denoise::Result*, std::string*);

std::string denoisedText(double error) {
    if (error < 0.0) return "denoised error unknown";
    char text[40];
    snprintf(text, sizeof text, error < 1.0 ? "denoised %.2f" : "denoised %.1f", error);
    return text;
}

bool writeDenoisedPicture(const char* path, int stdoutFd, const ExrPicture& about, const std::vector<float>& rgb,
                          double noise, double error, std::string* why) {
    std::vector<unsigned char> bytes;
    if (pictureKind(path) == PICTURE_EXR) {
        ExrPicture picture = about;
        picture.pictureOnly = true;
        picture.rgb = rgb;
        picture.odd.clear();
        picture.features.clear();
        picture.oddFeatures.clear();
        if (!finiteAsWritten(picture, why)) {
            *why = "cannot write " + std::string(path) + ": the denoised picture " + *why;
            return false;
        }
        if (!encodeExr(picture, &bytes, why)) return false;
    } else {
        std::vector<unsigned char> pixels(rgb.size());
        for (size_t i = 0; i < rgb.size(); ++i) pixels[i] = displayByte(rgb[i]);
        std::string ranges;
        for (const FrameRange& r : frameRanges(about))
            ranges += (ranges.empty() ? "" : ", ") + std::to_string(r.first) +
                      (r.last > r.first ? "-" + std::to_string(r.last) : "");
        std::string denoised = denoisedText(error);
        std::vector<PngText> text = pictureRecord(about.software, about.frames, ranges, about.engine, about.estimator,
                                                  noiseText(noise), about.renderSeconds);
        text.push_back({"vitrea:picture", "denoised"});
        text.push_back({"vitrea:denoisedError", denoised.substr(denoised.rfind(' ') + 1)});
        if (!encodePng(about.width, about.height, 3, pixels.data(), &bytes, why, text)) return false;
    }
    return writeOutputFile(path, stdoutFd, bytes.data(), bytes.size(), why);
}
