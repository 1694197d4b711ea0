// Outliers by the neighbourhood's quartiles, and their energy spread over a
// Gaussian footprint weighted by the likeness of the features.
#include "outliers.h"

#include <math.h>

#include <algorithm>
#include <vector>

#include "denoise.h"

namespace vitrea_denoise {
namespace {

const int NEIGHBOURHOOD = 2;  // radius of the quartiles' window
// Tukey's far-out fence: the upper quartile plus this many interquartile ranges.
const float FENCE = 3.0f;
// A pixel also stands this many times above the other half at the same pixel,
// and this much in absolute value (two 8-bit levels) above both bounds.
const float OTHER_HALF = 2.0f, MARGIN = 2.0f / 255.0f;
// The spread: a Gaussian wide enough that it adds at most SPREAD_LIMIT to any
// value (two 8-bit levels), its sigma within SPREAD_SIGMA_MIN and
// SPREAD_SIGMA_MAX pixels and cut at 3 sigma, times
// exp(-sum (feature difference / scale)^2) with these scales (albedo,
// normal, and the distance's relative difference).
const float SPREAD_LIMIT = 2.0f / 255.0f, SPREAD_SIGMA_MIN = 2.0f, SPREAD_SIGMA_MAX = 12.0f;
const float ALBEDO_SCALE = 0.1f, NORMAL_SCALE = 0.2f, DISTANCE_SCALE = 0.2f;

float brightness(const Planes& p, size_t i) { return (p.plane(0)[i] + p.plane(1)[i] + p.plane(2)[i]) / 3.0f; }

// Adds `excess` (R, G, B) around pixel (x, y) of `spread`, in proportion to
// each pixel's weight, so that the sum stays the same.
void spreadAround(int x, int y, const float* excess, const Planes& features, Planes* spread) {
    int w = spread->width, h = spread->height;
    size_t centre = (size_t)y * w + x;
    float largest = std::max(excess[0], std::max(excess[1], excess[2]));
    float sigma = sqrtf(largest / (2.0f * (float)M_PI * SPREAD_LIMIT));
    sigma = std::min(std::max(sigma, SPREAD_SIGMA_MIN), SPREAD_SIGMA_MAX);
    int radius = (int)ceilf(3.0f * sigma), side = 2 * radius + 1;
    float distance = fabsf(features.plane(6)[centre]);
    float scales[FEATURE_CHANNELS];
    for (int f = 0; f < FEATURE_CHANNELS; ++f)
        // The lamp light is noisy at a single pixel: it does not steer the spreading.
        scales[f] = f >= LIGHT_FEATURE ? 0.0f
                          : 1.0f / (f < 3 ? ALBEDO_SCALE : (f < 6 ? NORMAL_SCALE : DISTANCE_SCALE * std::max(distance, 1e-3f)));
    std::vector<float> weights((size_t)side * side, 0.0f);
    double total = 0.0;
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || nx >= w || ny < 0 || ny >= h) continue;
            size_t j = (size_t)ny * w + nx;
            float e = (dx * dx + dy * dy) / (2.0f * sigma * sigma);
            for (int f = 0; f < FEATURE_CHANNELS; ++f) {
                float d = (features.plane(f)[j] - features.plane(f)[centre]) * scales[f];
                e += d * d;
            }
            float weight = expf(-e);
            weights[(size_t)(dy + radius) * side + dx + radius] = weight;
            total += weight;
        }
    // The centre's weight is 1, so the total is at least 1.
    for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
            float share = (float)(weights[(size_t)(dy + radius) * side + dx + radius] / total);
            if (share == 0.0f) continue;
            size_t j = (size_t)(y + dy) * w + x + dx;
            for (int c = 0; c < 3; ++c) spread->plane(c)[j] += excess[c] * share;
        }
}

}  // namespace

void takeOutliers(const Planes& half, const Planes& other, const Planes& features, Planes* kept, Planes* spread) {
    int w = half.width, h = half.height;
    *kept = half;
    *spread = Planes(w, h, 3);
    std::vector<float> own(half.pixels()), theirs(half.pixels()), around;
    for (size_t i = 0; i < half.pixels(); ++i) {
        own[i] = brightness(half, i);
        theirs[i] = brightness(other, i);
    }
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            size_t i = (size_t)y * w + x;
            float value = own[i];
            if (!(value > OTHER_HALF * theirs[i] + MARGIN)) continue;
            around.clear();
            for (int ny = y - NEIGHBOURHOOD; ny <= y + NEIGHBOURHOOD; ++ny)
                for (int nx = x - NEIGHBOURHOOD; nx <= x + NEIGHBOURHOOD; ++nx) {
                    if (ny < 0 || ny >= h || nx < 0 || nx >= w) continue;
                    size_t j = (size_t)ny * w + nx;
                    around.push_back(theirs[j]);
                    if (j != i) around.push_back(own[j]);
                }
            size_t n = around.size();
            std::nth_element(around.begin(), around.begin() + n / 4, around.end());
            float lower = around[n / 4];
            std::nth_element(around.begin(), around.begin() + (3 * n) / 4, around.end());
            float upper = around[(3 * n) / 4];
            float bound = std::max(upper + FENCE * (upper - lower), OTHER_HALF * theirs[i]) + MARGIN;
            if (!(value > bound)) continue;
            // Lowered to what the neighbourhood and the other half make likely.
            float keep = std::max(upper, theirs[i]) / value, excess[3];
            for (int c = 0; c < 3; ++c) {
                float v = half.plane(c)[i];
                kept->plane(c)[i] = v * keep;
                excess[c] = v - v * keep;
            }
            spreadAround(x, y, excess, features, spread);
        }
}

}  // namespace vitrea_denoise
