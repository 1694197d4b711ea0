// The denoiser on a small synthetic picture whose truth is known: colour
// driven by the features (two materials meeting at a vertical edge, a
// smooth light over them), each half with Gaussian noise of a known sigma.
// What it recovers, the edge it keeps, its error estimate against the truth,
// a firefly, the thread count, and the input it refuses. No OpenGL.
#include <gtest/gtest.h>
#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "denoise.h"

namespace {

using vitrea_denoise::FEATURE_CHANNELS;
using vitrea_denoise::Halves;
using vitrea_denoise::Result;

// Two tiles each way; the materials' edge between columns 36 and 37, and a
// groove one pixel wide (a carved line) down column 12.
const int WIDTH = 80, HEIGHT = 48, EDGE = 37, GROOVE = 12;

float level(float v) { return v > 0.0f ? (v < 1.0f ? v * 255.0f : 255.0f) : 0.0f; }

struct Fixture {
    Halves halves;
    std::vector<float> truth;  // WIDTH*HEIGHT*3
};

// The materials' albedos left and right of the edge, the groove's a fifth
// darker (about 12 levels, as much as the noise of sigma 0.06); the light
// falls off smoothly from the upper left. With `lamp`, a hidden lamp's light
// of that much more falls right of a slanted shadow line (lampLit), which
// only the lamp-light features show. Features are exact in both halves.
bool lampLit(int x, int y) { return 2 * x > 50 + y; }
Fixture makeFixture(float sigma, long framesA, long framesB, unsigned seed, float lamp = 0.0f) {
    Fixture f;
    Halves& h = f.halves;
    h.width = WIDTH;
    h.height = HEIGHT;
    h.framesA = framesA;
    h.framesB = framesB;
    size_t pixels = (size_t)WIDTH * HEIGHT;
    f.truth.resize(pixels * 3);
    h.featA.resize(pixels * FEATURE_CHANNELS);
    std::mt19937 random(seed);
    std::normal_distribution<float> normal(0.0f, 1.0f);
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            size_t p = (size_t)y * WIDTH + x;
            bool right = x >= EDGE;
            float albedo[3] = {right ? 0.75f : 0.3f, right ? 0.6f : 0.35f, right ? 0.45f : 0.5f};
            if (x == GROOVE)
                for (float& a : albedo) a *= 0.8f;
            float light = 0.45f + 0.5f * expf(-((x - 10.0f) * (x - 10.0f) + (y - 5.0f) * (y - 5.0f)) / 2500.0f);
            float* feature = &h.featA[p * FEATURE_CHANNELS];
            float lit = lampLit(x, y) ? lamp : 0.0f;
            for (int c = 0; c < 3; ++c) {
                f.truth[p * 3 + c] = albedo[c] * (light + lit);
                feature[c] = albedo[c];
                feature[7 + c] = albedo[c] * lit;
            }
            feature[3] = right ? 0.3f : 0.0f;
            feature[4] = 0.0f;
            feature[5] = right ? 0.954f : 1.0f;
            feature[6] = 4.0f + 0.02f * x;
        }
    h.featB = h.featA;
    // sigma is the noise of the whole average; a half holding the share s of
    // the frames has the variance sigma^2 / s.
    double n = (double)(framesA + framesB);
    float sigmaA = sigma * (float)sqrt(n / framesA), sigmaB = sigma * (float)sqrt(n / framesB);
    h.colorA.resize(pixels * 3);
    h.colorB.resize(pixels * 3);
    for (size_t i = 0; i < pixels * 3; ++i) {
        h.colorA[i] = f.truth[i] + sigmaA * normal(random);
        h.colorB[i] = f.truth[i] + sigmaB * normal(random);
    }
    return f;
}

std::vector<float> rawAverage(const Halves& h) {
    double n = (double)(h.framesA + h.framesB);
    std::vector<float> raw(h.colorA.size());
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = (float)((h.colorA[i] * h.framesA + h.colorB[i] * h.framesB) / n);
    return raw;
}

// RMS 8-bit error over the values of columns [x0, x1).
double errorOf(const std::vector<float>& picture, const std::vector<float>& truth, int x0 = 0, int x1 = WIDTH) {
    double total = 0.0;
    int count = 0;
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = x0; x < x1; ++x)
            for (int c = 0; c < 3; ++c, ++count) {
                size_t i = ((size_t)y * WIDTH + x) * 3 + c;
                double d = level(picture[i]) - level(truth[i]);
                total += d * d;
            }
    return sqrt(total / count);
}

Result denoised(const Halves& in, int threads = 2) {
    Result out;
    std::string why;
    EXPECT_TRUE(vitrea_denoise::denoise(in, threads, &out, &why)) << why;
    return out;
}

// Noise of the whole average (sigma, in display values) and the frames of
// each half, as a run of odd and even frames gives them.
struct NoiseCase {
    float sigma;
    long framesA, framesB;
};
const NoiseCase NOISE_CASES[] = {{0.03f, 16, 16}, {0.06f, 90, 90}, {0.1f, 5, 4}};

TEST(Denoise, RecoversTheSmoothPictureAndEstimatesItsError) {
    for (const NoiseCase& c : NOISE_CASES) {
        SCOPED_TRACE("sigma " + std::to_string(c.sigma) + ", frames " + std::to_string(c.framesA) + "+" +
                     std::to_string(c.framesB));
        Fixture f = makeFixture(c.sigma, c.framesA, c.framesB, 1);
        Result out = denoised(f.halves);
        ASSERT_EQ(out.rgb.size(), f.truth.size());
        double raw = errorOf(rawAverage(f.halves), f.truth), error = errorOf(out.rgb, f.truth);
        EXPECT_LT(error, raw / 4) << "raw " << raw;
        // Honest within 1.5x either way.
        EXPECT_GT(out.error, error / 1.5);
        EXPECT_LT(out.error, error * 1.5);
    }
}

TEST(Denoise, KeepsTheEdgeAndTheGrooveOfTheFeatures) {
    Fixture f = makeFixture(0.06f, 90, 90, 2);
    Result out = denoised(f.halves);
    // Blurred, the two columns each side of the edge would miss by a large
    // share of the step (about 60 levels), the groove by most of its depth.
    struct Columns {
        const char* name;
        int x0, x1;
    } places[] = {{"edge", EDGE - 2, EDGE + 2}, {"groove", GROOVE, GROOVE + 1}};
    for (const Columns& c : places) {
        double raw = errorOf(rawAverage(f.halves), f.truth, c.x0, c.x1);
        double error = errorOf(out.rgb, f.truth, c.x0, c.x1);
        EXPECT_LT(error, raw / 3) << c.name << ": raw " << raw;
    }
}

// A lamp's shadow that no other feature shows (the same surfaces either
// side) is kept through the lamp-light features; without them (zero, as in
// files written before they were kept) the fit on the others smears it.
TEST(Denoise, KeepsALampsShadowThroughTheLampLight) {
    Fixture f = makeFixture(0.06f, 90, 90, 3, 0.3f);
    Halves unlit = f.halves;
    for (std::vector<float>* features : {&unlit.featA, &unlit.featB})
        for (size_t i = 0; i < features->size(); ++i)
            if (i % FEATURE_CHANNELS >= 7) (*features)[i] = 0.0f;
    std::vector<float> with = denoised(f.halves).rgb, without = denoised(unlit).rgb;
    // Pixels within two columns of the shadow line.
    auto nearShadow = [&](const std::vector<float>& picture) {
        double total = 0.0;
        int count = 0;
        for (int y = 0; y < HEIGHT; ++y)
            for (int x = 0; x < WIDTH; ++x) {
                if (lampLit(x - 2, y) || !lampLit(x + 2, y)) continue;
                for (int c = 0; c < 3; ++c, ++count) {
                    size_t i = ((size_t)y * WIDTH + x) * 3 + c;
                    double d = level(picture[i]) - level(f.truth[i]);
                    total += d * d;
                }
            }
        return sqrt(total / count);
    };
    double raw = nearShadow(rawAverage(f.halves)), lit = nearShadow(with), blind = nearShadow(without);
    EXPECT_LT(lit, raw / 3) << "raw " << raw;
    EXPECT_LT(lit, blind / 1.5) << "without the lamp light " << blind;
}

TEST(Denoise, LeavesNoBlotchOfAFireflyAndKeepsItsEnergy) {
    Fixture f = makeFixture(0.03f, 90, 90, 3);
    Result plain = denoised(f.halves);
    // One bright path in half A, in the middle of the left material.
    const int x = 18, y = 24;
    const float extra = 40.0f;
    for (int c = 0; c < 3; ++c) f.halves.colorA[((size_t)y * WIDTH + x) * 3 + c] += extra;
    Result out = denoised(f.halves);
    double added = 0.0, worst = 0.0;
    for (size_t i = 0; i < out.rgb.size(); ++i) {
        added += out.rgb[i] - plain.rgb[i];
        double d = fabs(level(out.rgb[i]) - level(plain.rgb[i]));
        if (d > worst) worst = d;
    }
    // The whole picture holds the firefly's share of the average, spread
    // thin: smeared over the regression's window it would raise its
    // surroundings by about 50 levels.
    double expected = 3.0 * extra * f.halves.framesA / (f.halves.framesA + f.halves.framesB);
    EXPECT_NEAR(added, expected, 0.05 * expected);
    EXPECT_LT(worst, 12.0);
}

TEST(Denoise, ResultDoesNotDependOnTheThreadCountNorChangeTheInput) {
    Fixture f = makeFixture(0.06f, 90, 90, 4);
    Halves copy = f.halves;
    Result one = denoised(f.halves, 1);
    for (int threads : {2, 3, 7}) {
        Result other = denoised(f.halves, threads);
        EXPECT_EQ(other.rgb, one.rgb) << threads << " threads";
        EXPECT_EQ(other.error, one.error) << threads << " threads";
    }
    EXPECT_EQ(f.halves.colorA, copy.colorA);
    EXPECT_EQ(f.halves.colorB, copy.colorB);
    EXPECT_EQ(f.halves.featA, copy.featA);
    EXPECT_EQ(f.halves.featB, copy.featB);
}

TEST(Denoise, RefusesInputItCannotDenoise) {
    const Fixture good = makeFixture(0.06f, 90, 90, 5);
    struct Case {
        const char* name;
        void (*spoil)(Halves*);
    } cases[] = {
        {"colour of half A one value short", [](Halves* h) { h->colorA.pop_back(); }},
        {"a width that colour B does not fill", [](Halves* h) {
             h->width += 1;
             h->colorA.resize(h->colorA.size() + 3 * HEIGHT);
         }},
        {"features of half B missing", [](Halves* h) { h->featB.clear(); }},
        {"features of half A for 8 channels", [](Halves* h) { h->featA.resize(h->featA.size() / 7 * 8); }},
        {"half A without frames", [](Halves* h) { h->framesA = 0; }},
        {"half B without frames", [](Halves* h) { h->framesB = 0; }},
        {"no pixels", [](Halves* h) { *h = Halves(); h->framesA = h->framesB = 1; }},
        {"a colour that is not finite", [](Halves* h) { h->colorB[100] = NAN; }},
        {"a feature that is not finite", [](Halves* h) { h->featA[5] = INFINITY; }},
    };
    for (const Case& c : cases) {
        Halves bad = good.halves;
        c.spoil(&bad);
        Result out;
        std::string why;
        EXPECT_FALSE(vitrea_denoise::denoise(bad, 2, &out, &why)) << c.name;
        EXPECT_FALSE(why.empty()) << c.name;
        EXPECT_EQ(why.find('\n'), std::string::npos) << c.name;
    }
}

TEST(ErrorAgainstReference, TakesOutTheReferencesOwnNoise) {
    // A reference of 2 x 500 frames around the truth, and pictures at known
    // distances from the truth.
    Fixture f = makeFixture(0.01f, 500, 500, 6);
    const Halves& reference = f.halves;
    struct Case {
        float offset;
        double expected;
    } cases[] = {{0.0f, 0.0}, {4.0f / 255, 4.0}, {-10.0f / 255, 10.0}};
    for (const Case& c : cases) {
        std::vector<float> picture = f.truth;
        for (float& v : picture) v += c.offset;
        double error = vitrea_denoise::errorAgainstReference(picture, reference.colorA, reference.colorB,
                                                             reference.framesA, reference.framesB);
        EXPECT_NEAR(error, c.expected, 0.5) << "offset " << c.offset * 255;
    }
    EXPECT_LT(vitrea_denoise::errorAgainstReference(f.truth, reference.colorA, reference.colorB, 0, 500), 0.0);
    EXPECT_LT(vitrea_denoise::errorAgainstReference(std::vector<float>(3), reference.colorA, reference.colorB, 500, 500),
              0.0);
}

}  // namespace
