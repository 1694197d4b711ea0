// The noise estimate from the sum and the odd-frame sum.
#include "noise.h"

#include <math.h>
#include <stdio.h>

namespace {

// A value's level in the 8-bit picture before rounding: displayByte's mapping
// (clamp to 0..1, times 255) without the last rounding, which the figure
// leaves out: below half a level the picture has converged to its last bit.
double level(double average) {
    if (!(average > 0.0)) return 0.0;
    return average >= 1.0 ? 255.0 : average * 255.0;
}

template <typename T>
double figureOf(const std::vector<T>& sum, const std::vector<T>& odd, long frames, long oddFrames) {
    if (odd.size() != sum.size() || sum.empty() || oddFrames < 1 || oddFrames >= frames) return -1.0;
    double total = 0.0;
    for (size_t i = 0; i < sum.size(); ++i) total += noiseSquare((double)sum[i], (double)odd[i], frames, oddFrames);
    return sqrt(total / (double)sum.size());
}

}  // namespace

long oddFramesIn(long first, long frames) {
    return frames / 2 + (frames % 2 != 0 && first % 2 != 0 ? 1 : 0);
}

// With n frames, o odd and e even, the error of the whole average against the
// half averages is, where nothing clamps, (e/n)(odd - even) and (o/n)(even -
// odd), while its own spread is sqrt(o e)/n |odd - even|: each half's distance
// from the whole, times sqrt(o/e) or sqrt(e/o), is exactly that. The two differ
// only where the 8-bit mapping clamps. A rare bright path in one half takes it
// and the whole past white while the other half stays where the picture will
// settle; that half still shows the error, the clamped one shows none, so the
// larger of the two is taken. (Their mean fell short by up to 1.4x at a few
// frames on the chapel; the larger stays within 10 % of the real error.)
double noiseSquare(double sum, double oddSum, long frames, long oddFrames) {
    double n = (double)frames, o = (double)oddFrames, e = n - o;
    double whole = level(sum / n);
    double fromOdd = fabs(whole - level(oddSum / o)) * sqrt(o / e);
    double fromEven = fabs(whole - level((sum - oddSum) / e)) * sqrt(e / o);
    double larger = fromOdd > fromEven ? fromOdd : fromEven;
    return larger * larger;
}

double noiseFigure(const std::vector<float>& sum, const std::vector<float>& odd, long frames, long oddFrames) {
    return figureOf(sum, odd, frames, oddFrames);
}

double noiseFigure(const std::vector<double>& sum, const std::vector<double>& odd, long frames, long oddFrames) {
    return figureOf(sum, odd, frames, oddFrames);
}

std::string noiseText(double figure) {
    if (figure < 0.0) return "noise unknown";
    char text[32];
    snprintf(text, sizeof text, figure < 1.0 ? "noise %.2f" : "noise %.1f", figure);
    return text;
}

std::vector<float> noisePerPixel(const std::vector<double>& sum, const std::vector<double>& odd, int width,
                                 int height, long frames, long oddFrames, int radius) {
    size_t pixels = (size_t)width * height;
    if (sum.size() != pixels * 3 || odd.size() != sum.size() || oddFrames < 1 || oddFrames >= frames) return {};
    // Per pixel the sum over its channels, then box sums along rows and columns.
    std::vector<double> own(pixels), rows(pixels);
    for (size_t p = 0; p < pixels; ++p)
        for (int c = 0; c < 3; ++c) own[p] += noiseSquare(sum[3 * p + c], odd[3 * p + c], frames, oddFrames);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double total = 0.0;
            for (int k = x - radius; k <= x + radius; ++k)
                if (k >= 0 && k < width) total += own[(size_t)y * width + k];
            rows[(size_t)y * width + x] = total;
        }
    std::vector<float> map(pixels);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            double total = 0.0;
            int count = 0;
            for (int k = y - radius; k <= y + radius; ++k) {
                if (k < 0 || k >= height) continue;
                total += rows[(size_t)k * width + x];
                int x0 = x - radius < 0 ? 0 : x - radius, x1 = x + radius >= width ? width - 1 : x + radius;
                count += x1 - x0 + 1;
            }
            map[(size_t)y * width + x] = (float)sqrt(total / (3.0 * count));
        }
    return map;
}
