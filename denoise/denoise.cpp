// The denoiser's steps: each half's features cross-filtered with the other
// half's weights; fireflies taken out of each half; each half regressed on
// its own features at two bandwidths with the other half's weights, and
// over small windows without weights; per pixel a blend of the candidates
// (the half itself and its fits), each by how little estimated error its
// mixture of the halves has; the halves mixed by their frames; and the
// error of that, estimated from the halves.
#include "denoise.h"

#include <math.h>
#include <stdio.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "nlmeans.h"
#include "outliers.h"
#include "planes.h"
#include "regression.h"
#include "tiles.h"

namespace vitrea_denoise {
namespace {

// The features' cross-filter: window and patch radius, bandwidth.
const int FEATURE_RADIUS = 3, FEATURE_PATCH = 3;
const float FEATURE_BANDWIDTH = 1.0f;
// A pixel's variance is the mean of the halves' squared difference over this
// radius: 5x5 pixels steady the patch distances of the bright, noisy glow
// (with 3x3, 2-3 % more error on the chapel at 180 frames).
const int VARIANCE_RADIUS = 2;
// The candidates' estimated squared errors are compared as means over this
// radius: 11x11 pixels follow the carved band of the chapel's arch at 320x180,
// where 15x15 took the smoothest fit over it (its 16x16 block 1.19 times the
// raw error at 180 frames, 1.06 with 11x11; the whole picture's error the same).
const int SELECT_RADIUS = 5;
// The candidates' shares: exp(-(E_k - E_best) / (SELECT_SOFTNESS * N)), E
// their window sums of estimated squared errors and N the window's sum of
// the raw mixture's squared error (its noise). A candidate little worse than
// the best keeps a share: the estimates are noisy, and a blend of two fits
// of unlike bias and noise beats either (on the chapel at 180 frames 5 %
// less error than taking the best alone; 0.1 or 1 gave less).
const float SELECT_SOFTNESS = 0.3f;
const int CANDIDATES = 4;  // the half itself, the wide fit, the narrow fit, the local fit

// Runs jobs that do not depend on each other on up to `threads` threads.
void together(int threads, const std::vector<std::function<void()>>& jobs) {
    forEachTile((int)jobs.size(), threads, [&](int job, int) { jobs[job](); });
}

bool sizesMatch(const Halves& in, std::string* why) {
    size_t pixels = (size_t)in.width * in.height;
    const char* wrong = nullptr;
    if (in.colorA.size() != pixels * 3) wrong = "colorA";
    else if (in.colorB.size() != pixels * 3) wrong = "colorB";
    else if (in.featA.size() != pixels * FEATURE_CHANNELS) wrong = "featA";
    else if (in.featB.size() != pixels * FEATURE_CHANNELS) wrong = "featB";
    if (!wrong) return true;
    char text[160];
    snprintf(text, sizeof text, "%s does not hold %dx%d pixels", wrong, in.width, in.height);
    *why = text;
    return false;
}

bool allFinite(const std::vector<float>& values, const char* name, std::string* why) {
    for (float v : values)
        if (!isfinite(v)) {
            *why = std::string(name) + " holds a value that is not finite";
            return false;
        }
    return true;
}

bool acceptable(const Halves& in, std::string* why) {
    if (in.width < 1 || in.height < 1) {
        *why = "the picture has no pixels";
        return false;
    }
    if (in.framesA < 1 || in.framesB < 1) {
        *why = "a half has no frames";
        return false;
    }
    return sizesMatch(in, why) && allFinite(in.colorA, "colorA", why) && allFinite(in.colorB, "colorB", why) &&
           allFinite(in.featA, "featA", why) && allFinite(in.featB, "featB", why);
}

// The variances of the halves' pixels from their squared difference, each
// half's share by the other's frames: (A - B)^2 estimates s^2 (1/nA + 1/nB).
void halfVariances(const Planes& a, const Planes& b, long framesA, long framesB, Planes* varianceA,
                   Planes* varianceB) {
    Planes square(a.width, a.height, a.channels);
    for (size_t i = 0; i < a.data.size(); ++i) {
        float d = a.data[i] - b.data[i];
        square.data[i] = d * d;
    }
    *varianceB = boxMean(square, VARIANCE_RADIUS);
    *varianceA = std::move(square);
    double n = (double)(framesA + framesB);
    for (size_t i = 0; i < varianceB->data.size(); ++i) {
        float mean = varianceB->data[i];
        varianceA->data[i] = (float)(mean * (framesB / n));
        varianceB->data[i] = (float)(mean * (framesA / n));
    }
}

// The squared 8-bit error of the mixture wa * fa + wb * fb per value, from
// the raw halves a and b. Each half's filtered result misses the expected
// picture by a bias both share and by a noise of its own. The product of
// the halves' residuals, (a - fa)(b - fb), estimates the bias squared: the
// halves' noises are independent, so their product averages out; and
// wa wb (fa - fb)^2 estimates what the halves' own noises leave in the
// mixture. Over the picture this is each half compared with the other raw
// half, that half's variance taken out, and the two mixed as the result
// mixes them. With `radius` above 0 the residuals are first averaged over
// that radius, which cuts the noise of their product several times over but
// loses bias that changes sign within it. Values the mixture saturates count
// as exact: there the raw halves, cut at white, are no unbiased reference.
void squaredErrors(const Planes& fa, const Planes& fb, const Planes& a, const Planes& b, double wa, double wb,
                   int radius, float* out) {
    size_t n = fa.data.size();
    Planes ra, rb;
    if (radius > 0) {
        ra = Planes(a.width, a.height, 3);
        rb = Planes(a.width, a.height, 3);
        for (size_t i = 0; i < n; ++i) {
            ra.data[i] = level(a.data[i]) - level(fa.data[i]);
            rb.data[i] = level(b.data[i]) - level(fb.data[i]);
        }
        ra = boxMean(ra, radius);
        rb = boxMean(rb, radius);
    }
    for (size_t i = 0; i < n; ++i) {
        double mix = wa * fa.data[i] + wb * fb.data[i];
        double la = level(fa.data[i]), lb = level(fb.data[i]);
        double residuals = radius > 0 ? (double)ra.data[i] * rb.data[i]
                                      : (level(a.data[i]) - la) * (double)(level(b.data[i]) - lb);
        out[i] = mix >= 1.0 ? 0.0f : (float)(residuals + wa * wb * (la - lb) * (la - lb));
    }
}

// Per pixel the candidates' shares, the same for both halves, from each
// one's estimated error: the mean of its squared errors (summed over the
// channels) over SELECT_RADIUS around the pixel, leaving out the pixel's
// own. The noise of the halves' product is the same for every candidate and
// drops out of the comparison; leaving the pixel out keeps the choice from
// following what merely looks right there by chance, which would make the
// error estimate of the result too low. Returns CANDIDATES planes of shares
// that sum to 1.
Planes choose(const Planes* const* candidatesA, const Planes* const* candidatesB, const Planes& a, const Planes& b,
              double wa, double wb, int threads) {
    int w = a.width, h = a.height;
    size_t pixels = a.pixels();
    Planes score(w, h, CANDIDATES), noise(w, h, 1);
    std::vector<std::function<void()>> jobs;
    for (int k = 0; k < CANDIDATES; ++k)
        jobs.push_back([&, k] {
            Planes errors(w, h, 3);
            squaredErrors(*candidatesA[k], *candidatesB[k], a, b, wa, wb, 0, errors.data.data());
            for (size_t i = 0; i < pixels; ++i)
                score.plane(k)[i] = errors.plane(0)[i] + errors.plane(1)[i] + errors.plane(2)[i];
        });
    jobs.push_back([&] {
        for (size_t i = 0; i < pixels; ++i) {
            double sum = 0.0;
            for (int c = 0; c < 3; ++c) {
                double d = level(a.plane(c)[i]) - level(b.plane(c)[i]);
                sum += d * d;
            }
            noise.data[i] = (float)(wa * wb * sum);
        }
        noise = boxMean(noise, SELECT_RADIUS);
    });
    together(threads, jobs);
    Planes around = boxMean(score, SELECT_RADIUS);
    Planes shares(w, h, CANDIDATES);
    for (int y = 0; y < h; ++y) {
        int rows = std::min(y + SELECT_RADIUS, h - 1) - std::max(y - SELECT_RADIUS, 0) + 1;
        for (int x = 0; x < w; ++x) {
            int columns = std::min(x + SELECT_RADIUS, w - 1) - std::max(x - SELECT_RADIUS, 0) + 1;
            double count = (double)rows * columns;
            size_t i = (size_t)y * w + x;
            // The window's sums less the pixel's own (the count is the same for all).
            double sums[CANDIDATES], best = 0.0;
            for (int k = 0; k < CANDIDATES; ++k) {
                sums[k] = around.plane(k)[i] * count - score.plane(k)[i];
                if (k == 0 || sums[k] < best) best = sums[k];
            }
            double softness = SELECT_SOFTNESS * noise.data[i] * count + 1e-9, total = 0.0;
            for (int k = 0; k < CANDIDATES; ++k) {
                sums[k] = exp(-(sums[k] - best) / softness);
                total += sums[k];
            }
            for (int k = 0; k < CANDIDATES; ++k) shares.plane(k)[i] = (float)(sums[k] / total);
        }
    }
    return shares;
}

// The candidates mixed by their shares, plus what the outliers left to spread.
Planes mixOf(const Planes* const* candidates, const Planes& shares, const Planes& spread) {
    Planes out = spread;
    for (int k = 0; k < CANDIDATES; ++k)
        for (int c = 0; c < 3; ++c) {
            const float* share = shares.plane(k);
            const float* value = candidates[k]->plane(c);
            float* o = out.plane(c);
            for (size_t i = 0; i < out.pixels(); ++i) o[i] += share[i] * value[i];
        }
    return out;
}

// The RMS 8-bit error of the mixture over every value. The mean of the
// squared errors with raw residuals is unbiased but noisy where the
// denoised error is far below the raw noise (on a small picture it can come
// out below zero); with residuals averaged over 3x3 pixels it is steady but
// misses bias that changes sign from pixel to pixel (a blurred texture).
// The steady mean is taken, raised by what the unbiased one exceeds it by
// beyond twice that excess's standard error: where blur is real it shows
// above the noise.
double estimatedError(const Planes& fa, const Planes& fb, const Planes& a, const Planes& b, double wa, double wb,
                      int threads) {
    size_t n = fa.data.size();
    std::vector<float> unbiased(n), steady(n);
    together(threads, {[&] { squaredErrors(fa, fb, a, b, wa, wb, 0, unbiased.data()); },
                       [&] { squaredErrors(fa, fb, a, b, wa, wb, 1, steady.data()); }});
    double sumSteady = 0.0, sumExcess = 0.0, sumSquares = 0.0;
    for (size_t i = 0; i < n; ++i) {
        double excess = (double)unbiased[i] - steady[i];
        sumSteady += steady[i];
        sumExcess += excess;
        sumSquares += excess * excess;
    }
    double mean = sumSteady / n, excess = sumExcess / n;
    double spread = sumSquares / n - excess * excess;
    double standardError = sqrt((spread > 0.0 ? spread : 0.0) / n);
    if (excess > 2.0 * standardError) mean += excess - 2.0 * standardError;
    return sqrt(mean > 0.0 ? mean : 0.0);
}

}  // namespace

bool denoise(const Halves& in, int threads, Result* out, std::string* why) {
    std::string reason;
    if (!why) why = &reason;
    if (!out) {
        *why = "no result to fill";
        return false;
    }
    if (!acceptable(in, why)) return false;
    if (threads < 1) threads = 1;
    int w = in.width, h = in.height;
    double n = (double)(in.framesA + in.framesB);
    float wa = (float)(in.framesA / n), wb = (float)(in.framesB / n);

    Planes a, b, featuresA, featuresB;
    {
        Planes fa, fb;
        together(threads, {[&] { a = planesOf(in.colorA, w, h, 3); }, [&] { b = planesOf(in.colorB, w, h, 3); },
                           [&] { fa = planesOf(in.featA, w, h, FEATURE_CHANNELS); },
                           [&] { fb = planesOf(in.featB, w, h, FEATURE_CHANNELS); }});
        Planes varianceA, varianceB;
        halfVariances(fa, fb, in.framesA, in.framesB, &varianceA, &varianceB);
        featuresA = crossFilter(fa, fb, varianceB, FEATURE_RADIUS, FEATURE_PATCH, FEATURE_BANDWIDTH, threads);
        featuresB = crossFilter(fb, fa, varianceA, FEATURE_RADIUS, FEATURE_PATCH, FEATURE_BANDWIDTH, threads);
    }

    Planes keptA, keptB, spreadA, spreadB;
    together(threads, {[&] { takeOutliers(a, b, featuresA, &keptA, &spreadA); },
                       [&] { takeOutliers(b, a, featuresB, &keptB, &spreadB); }});
    // Each half is fitted on its own features: the other half's, whose noise
    // goes with that half's colour, would tie the fit to the noise of the
    // half that judges it.
    Planes wideA, narrowA, wideB, narrowB;
    {
        Planes varianceA, varianceB;
        halfVariances(keptA, keptB, in.framesA, in.framesB, &varianceA, &varianceB);
        regressHalf(keptA, keptB, varianceB, featuresA, threads, &wideA, &narrowA);
        regressHalf(keptB, keptA, varianceA, featuresB, threads, &wideB, &narrowB);
    }
    Planes localA, localB;
    regressLocally(keptA, featuresA, threads, &localA);
    regressLocally(keptB, featuresB, threads, &localB);
    featuresA = Planes();
    featuresB = Planes();

    const Planes* candidatesA[CANDIDATES] = {&keptA, &wideA, &narrowA, &localA};
    const Planes* candidatesB[CANDIDATES] = {&keptB, &wideB, &narrowB, &localB};
    Planes shares = choose(candidatesA, candidatesB, keptA, keptB, wa, wb, threads);
    Planes resultA = mixOf(candidatesA, shares, spreadA), resultB = mixOf(candidatesB, shares, spreadB);
    size_t pixels = a.pixels();
    out->rgb.resize(pixels * 3);
    for (int c = 0; c < 3; ++c)
        for (size_t i = 0; i < pixels; ++i)
            out->rgb[i * 3 + c] = wa * resultA.plane(c)[i] + wb * resultB.plane(c)[i];
    out->error = estimatedError(resultA, resultB, a, b, wa, wb, threads);
    return true;
}

double errorAgainstReference(const std::vector<float>& picture, const std::vector<float>& referenceA,
                             const std::vector<float>& referenceB, long framesA, long framesB) {
    if (picture.empty() || referenceA.size() != picture.size() || referenceB.size() != picture.size() ||
        framesA < 1 || framesB < 1)
        return -1.0;
    // The reference's mean has variance s^2 / n; (A - B)^2 estimates s^2 (1/nA + 1/nB).
    double n = (double)(framesA + framesB), wa = framesA / n, wb = framesB / n, own = wa * wb;
    double total = 0.0;
    for (size_t i = 0; i < picture.size(); ++i) {
        double la = level(referenceA[i]), lb = level(referenceB[i]);
        double reference = level((float)(wa * referenceA[i] + wb * referenceB[i]));
        double d = level(picture[i]) - reference;
        total += d * d - own * (la - lb) * (la - lb);
    }
    double mean = total / (double)picture.size();
    return sqrt(mean > 0.0 ? mean : 0.0);
}

}  // namespace vitrea_denoise
