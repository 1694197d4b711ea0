// The cpu engine's estimators: the densities that next-event estimation
// weighs by (cd's, the lamps' cones, the guide's rows) against draws from
// them, the lamp and guide tables against fresh counts of the engine's own
// paths, and next-event estimation's picture against the plain one's over many
// frames. Their arithmetic is one-lane (the same on every Highway target), so
// this file is compiled for one target only; the vector renders it compares
// dispatch in the engine as usual. No OpenGL.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "atlas.h"
#include "cpu/engine.h"
#include "cpu/nee-inl.h"
#include "cpu/tables.h"

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

// cd at unit normal n against its density: `draws` directions drawn on a
// stratified grid of its two random numbers, counted in bins x bins cells of
// (cos theta, azimuth from its tangent t), beside each cell's probability
// from cdDensity (a midpoint rule on 8x8 points per cell). *step is the
// largest relative difference between a draw's length and the step length
// cdDensity gives its direction.
void CdAgainstDensity(const float* normal, int bins, int draws, double* observed, double* expected, double* step) {
    V3<float> n = normalize(V3<float>{normal[0], normal[1], normal[2]});
    DiffuseFrame fr = diffuseFrame(n);
    V3<float> t = fr.t * (1.f / fr.s), b = fr.b * (1.f / fr.s);
    for (int c = 0; c < bins * bins; ++c) observed[c] = expected[c] = 0.0;
    *step = 0.0;
    int side = (int)std::sqrt((double)draws);
    for (int i = 0; i < side; ++i)
        for (int j = 0; j < side; ++j) {
            V3<float> v = cdFrom(n, ((float)i + .5f) / (float)side, ((float)j + .5f) / (float)side);
            float len = length(v), s;
            V3<float> w = v * (1.f / len);
            cdDensity(n, fr, w, &s);
            *step = std::fmax(*step, std::fabs(len - s) / s);
            double phi = std::atan2((double)dot(w, b), (double)dot(w, t));
            if (phi < 0) phi += 2 * M_PI;
            int cu = (int)(dot(w, n) * bins), cp = (int)(phi / (2 * M_PI) * bins);
            cu = cu < bins ? cu : bins - 1;
            cp = cp < bins ? cp : bins - 1;
            if (cu >= 0) observed[cu * bins + cp] += 1.0 / ((double)side * side);
        }
    const int sub = 8;
    for (int cu = 0; cu < bins; ++cu)
        for (int cp = 0; cp < bins; ++cp)
            for (int i = 0; i < sub; ++i)
                for (int j = 0; j < sub; ++j) {
                    double u = (cu + (i + .5) / sub) / bins, phi = (cp + (j + .5) / sub) / bins * 2 * M_PI;
                    double r = std::sqrt(1 - u * u);
                    V3<float> w = t * (float)(r * std::cos(phi)) + b * (float)(r * std::sin(phi)) + n * (float)u;
                    float s;
                    expected[cu * bins + cp] +=
                        cdDensity(n, fr, normalize(w), &s) * (1.0 / bins) * (2 * M_PI / bins) / (sub * sub);
                }
}

// The lamps' cones seen from point x with normal n: the integral of their
// density over the sphere and the solid angle where it is not 0, both from
// `draws` evenly spread directions, and that solid angle again as the mean of
// 1 / density over `draws` directions drawn from the cones.
void LampConesAgainstSphere(const float* point, const float* normal, int draws, double* integral, double* support,
                            double* sampled) {
    V3<float> x = {point[0], point[1], point[2]};
    LampCones L = lampCones(x, normalize(V3<float>{normal[0], normal[1], normal[2]}), lampCell(x));
    *integral = *support = *sampled = 0.0;
    if (L.count == 0) return;
    const double golden = M_PI * (3 - std::sqrt(5.0));
    for (int i = 0; i < draws; ++i) {
        double z = 1 - (2 * i + 1.0) / draws, r = std::sqrt(1 - z * z), phi = golden * i;
        float p = lampDensity(L, V3<float>{(float)(r * std::cos(phi)), (float)(r * std::sin(phi)), (float)z});
        *integral += p * 4 * M_PI / draws;
        *support += (p > 0) * 4 * M_PI / draws;
    }
    uint32_t state = 99;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return (float)(state >> 8) / 16777216.f;
    };
    for (int i = 0; i < draws; ++i) {
        float u0 = uniform(), u1 = uniform(), u2 = uniform();
        int cone;
        V3<float> w = sampleLamps(L, u0, u1, u2, &cone);
        *sampled += 1.0 / lampDensity(L, w, cone) / draws;
    }
}

void CountLampHits(int width, int height, float frame, int first, int last, uint32_t* tries, uint32_t* hits) {
    countLampHits(width, height, frame, first, last, tries, hits);
}

void CountGuide(int width, int height, float frame, int first, int last, double* sums, uint32_t* counts) {
    countGuide(width, height, frame, first, last, sums, counts);
}

// Draws n directions from row G and adds to *sampled the mean of 1 / density
// (4 pi when the density is right), and to *strays the share of draws that
// fall outside the bin they were drawn from.
void GuideDraws(GuideRow G, int n, double* sampled, double* strays) {
    uint32_t state = 7;
    auto uniform = [&] {
        state = state * 1664525u + 1013904223u;
        return (float)(state >> 8) / 16777216.f;
    };
    for (int i = 0; i < n; ++i) {
        int b = guideDraw(G, uniform());
        V3<float> w = guideDirection(b, uniform(), uniform());
        *sampled += 1.0 / (G.share(guideBin(w)) * GUIDE_BIN_DENSITY) / n;
        *strays += (guideBin(w) != b) / (double)n;
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

namespace {

namespace hw = vitrea_cpu::HWY_NAMESPACE;

// Loads the glyph atlas that h samples (rasterised once).
void loadAtlas() {
    static const std::vector<unsigned char> glyphs = [] {
        const unsigned char* pixels = glyphAtlasPixels();
        return std::vector<unsigned char>(pixels, pixels + (size_t)ATLAS_WIDTH * ATLAS_HEIGHT * 4);
    }();
    vitrea_cpu::loadAtlasTexels(glyphs.data());
}

// cd's density and step length, which next-event estimation weighs its
// shadow rays by, against cd itself: at normals on both sides of its choice of
// tangent (|n.x| = .5), where its tangents are shortest (s = .5) and longest.
// A cosine lobe in place of the density is off by a factor of 1/s^2 at the
// normal (4 at s = .5).
TEST(CpuEstimators, CdDrawsFollowItsDensity) {
    const float normals[][3] = {{0, 1, 0}, {0, 0, -1}, {.49f, .87f, 0}, {.51f, 0, .86f}, {1, 0, 0}, {-.6f, .5f, .62f}};
    const int bins = 12, draws = 1 << 20;
    for (const auto& n : normals) {
        SCOPED_TRACE("n = (" + std::to_string(n[0]) + ", " + std::to_string(n[1]) + ", " + std::to_string(n[2]) + ")");
        std::vector<double> observed(bins * bins), expected(bins * bins);
        double step = 0, chi2 = 0, total = 0;
        hw::CdAgainstDensity(n, bins, draws, observed.data(), expected.data(), &step);
        for (int c = 0; c < bins * bins; ++c) {
            total += expected[c];
            if (expected[c] > 0) chi2 += draws * (observed[c] - expected[c]) * (observed[c] - expected[c]) / expected[c];
        }
        EXPECT_NEAR(total, 1.0, 2e-3) << "the density's integral";
        // Stratified draws sit far closer to the density than independent ones
        // (chi-square about the cell count); the midpoint rule leaves a little.
        EXPECT_LT(chi2, 2.0 * bins * bins) << "draws against the density";
        EXPECT_LT(step, 1e-5) << "step length";
    }
}

// The lamps' cones: their density integrates to one over the sphere, and the
// directions drawn from them have that density (the mean of 1 / density over
// them is the solid angle the cones cover). From the floor of the nave, beside
// the halo (its cone wide, overlapping the lamp above), beside the plate, and
// facing away from every lamp (none to draw).
TEST(CpuEstimators, LampConesIntegrateToOne) {
    const struct {
        float x[3], n[3];
        bool none;
    } cases[] = {{{0, 0, 2}, {0, 1, 0}, false},       {{-.1f, .8f, 6.2f}, {0, 0, 1}, false},
                 {{-1.7f, 1.5f, 4.6f}, {-1, 0, 0}, false}, {{.7f, 4.5f, 6.5f}, {0, 1, 0}, false},
                 {{2.9f, .5f, 6.f}, {1, 0, 0}, true}};
    const int draws = 1 << 20;
    for (const auto& c : cases) {
        SCOPED_TRACE("x = (" + std::to_string(c.x[0]) + ", " + std::to_string(c.x[1]) + ", " + std::to_string(c.x[2]) + ")");
        double integral, support, sampled;
        hw::LampConesAgainstSphere(c.x, c.n, draws, &integral, &support, &sampled);
        if (c.none) {
            EXPECT_EQ(support, 0.0);
            continue;
        }
        EXPECT_NEAR(integral, 1.0, 2e-2);
        EXPECT_GT(support, 0.0);
        EXPECT_NEAR(sampled, support, .03 * support);
    }
}

// The tables' counts run on one thread per CPU, part p taking its share of
// the pixels of a width x height picture: count(p, first, last).
int countParts() { return (int)std::max(1u, std::thread::hardware_concurrency()); }
template <class Count>
void countInParts(int width, int height, Count count) {
    const int parts = countParts();
    std::vector<std::thread> pool;
    for (int part = 0; part < parts; ++part)
        pool.emplace_back([&, part] {
            count(part, width * height * part / parts, width * height * (part + 1) / parts);
        });
    for (std::thread& t : pool) t.join();
}

// Adds every part's counts into the first part's.
template <typename T>
void foldParts(std::vector<std::vector<T>>* perPart) {
    for (size_t part = 1; part < perPart->size(); ++part)
        for (size_t k = 0; k < (*perPart)[0].size(); ++k) (*perPart)[0][k] += (*perPart)[part][k];
}

// The lamp table against fresh counts: wherever a small picture's paths send
// enough shadow rays from one cell toward one lamp, their share of hits is
// the table's (a table left behind by a changed scene or a moved lamp fails).
// With VITREA_WRITE_LAMP_TABLE=FILE it counts the table's own paths instead
// (320x180, frames 5001 to 5064, apart from every frame tests compare) and
// writes the table there (cpu/lamp_table.inc).
TEST(CpuEstimators, LampTableHoldsTheShareOfShadowRaysThatMeetALamp) {
#ifdef VITREA_SANITIZED
    GTEST_SKIP() << "thousands of paths: too slow instrumented";
#endif
    loadAtlas();
    const char* path = getenv("VITREA_WRITE_LAMP_TABLE");
    const int width = path ? 320 : 160, height = path ? 180 : 90, frames = path ? 64 : 4;
    const size_t cells = (size_t)vitrea_cpu::LAMP_CELLS * vitrea_cpu::LAMP_TABLE_LAMPS;
    const int parts = countParts();
    std::vector<std::vector<uint32_t>> tries(parts, std::vector<uint32_t>(cells)), hits = tries;
    countInParts(width, height, [&](int part, int first, int last) {
        for (int frame = 0; frame < frames; ++frame)
            hw::CountLampHits(width, height, 5001.f + (float)frame, first, last,
                                                 tries[part].data(), hits[part].data());
    });
    foldParts(&tries);
    foldParts(&hits);
    if (path) {
        FILE* f = fopen(path, "w");
        ASSERT_NE(f, nullptr) << path;
        fprintf(f, "// Generated by cpu_estimators_test (VITREA_WRITE_LAMP_TABLE): of the shadow rays toward each\n"
                   "// hidden lamp from each cell, the share that met a lamp, in 255ths. Do not edit.\n"
                   "static const unsigned char LAMP_HIT_RATES[%zu] = {\n", cells);
        for (size_t c = 0; c < cells; ++c) {
            // Too few rays tell nothing: those cells keep every lamp.
            unsigned rate = tries[0][c] < 32 ? 255u : (unsigned)std::lround(255.0 * hits[0][c] / tries[0][c]);
            fprintf(f, "%u,%s", rate, c % 24 == 23 ? "\n" : "");
        }
        fprintf(f, "};\n");
        ASSERT_EQ(fclose(f), 0) << path;
        return;
    }
    const unsigned char* table = vitrea_cpu::lampHitRates();
    int compared = 0;
    for (size_t c = 0; c < cells; ++c) {
        if (tries[0][c] < 300) continue;
        ++compared;
        double share = (double)hits[0][c] / tries[0][c];
        EXPECT_NEAR(table[c] / 255.0, share, .12) << "cell " << c / 3 << ", lamp " << c % 3 << ": " << hits[0][c]
                                                  << " of " << tries[0][c] << " rays met a lamp";
    }
    EXPECT_GT(compared, 500);
}

// The guide table holds where the light that reaches diffuse vertices comes
// from: counted afresh over 32 frames of 160x90, the shares of the keys with
// many vertices lie near the table's. With VITREA_WRITE_GUIDE_TABLE=path it
// counts 64 frames of 320x180 instead and writes the table there (half a
// minute on two cores).
TEST(CpuEstimators, GuideTableHoldsWhereTheLightComesFrom) {
#ifdef VITREA_SANITIZED
    GTEST_SKIP() << "thousands of paths: too slow instrumented";
#endif
    loadAtlas();
    const char* path = getenv("VITREA_WRITE_GUIDE_TABLE");
    const int width = path ? 320 : 160, height = path ? 180 : 90, frames = path ? 64 : 32;
    const size_t keys = vitrea_cpu::GUIDE_KEYS, bins = vitrea_cpu::GUIDE_BINS;
    const int parts = countParts();
    std::vector<std::vector<double>> sums(parts, std::vector<double>(keys * bins));
    std::vector<std::vector<uint32_t>> counts(parts, std::vector<uint32_t>(keys));
    countInParts(width, height, [&](int part, int first, int last) {
        for (int frame = 0; frame < frames; ++frame)
            hw::CountGuide(width, height, 7001.f + (float)frame, first, last,
                                                           sums[part].data(), counts[part].data());
    });
    foldParts(&counts);
    foldParts(&sums);
    if (path) {
        FILE* f = fopen(path, "w");
        ASSERT_NE(f, nullptr) << path;
        fprintf(f, "// Generated by cpu_estimators_test (VITREA_WRITE_GUIDE_TABLE): per key, the level of each\n"
                   "// bin's share of the light (tables.cpp). Do not edit.\n"
                   "struct GuideTableRow {\n    unsigned short key;\n    char levels[GUIDE_BINS + 1];\n};\n"
                   "static const GuideTableRow GUIDE_TABLE[] = {\n");
        for (size_t k = 0; k < keys; ++k) {
            const double* row = &sums[0][k * bins];
            double top = *std::max_element(row, row + bins);
            // Too few vertices tell little: those keys go unguided.
            if (counts[0][k] < 256 || !(top > 0.0)) continue;
            char levels[vitrea_cpu::GUIDE_BINS + 1] = {};
            for (size_t b = 0; b < bins; ++b) {
                long level = row[b] > 0.0 ? std::lround(15.0 + 2.0 * std::log2(row[b] / top)) : 0;
                levels[b] = "0123456789abcdef"[std::clamp(level, 0L, 15L)];
            }
            fprintf(f, "{%zu, \"%s\"},\n", k, levels);
        }
        fprintf(f, "};\n");
        ASSERT_EQ(fclose(f), 0) << path;
        return;
    }
    // Per key, the distance between the shares counted afresh and the table's
    // (half the sum of the differences: 0 alike, 1 apart), its mean over the
    // well-counted keys; the same against the key of the next cell along z,
    // which a stale or shifted table would be like.
    double own = 0.0, other = 0.0;
    int compared = 0;
    for (size_t k = 0; k + vitrea_cpu::GUIDE_AXES < keys; ++k) {
        vitrea_cpu::GuideRow G = vitrea_cpu::guideRow((int)k);
        vitrea_cpu::GuideRow next = vitrea_cpu::guideRow((int)(k + vitrea_cpu::GUIDE_AXES));
        if (counts[0][k] < 4000 || !next) continue;
        ASSERT_TRUE(G) << "key " << k << " (" << counts[0][k] << " vertices) has no row";
        const double* row = &sums[0][k * bins];
        double total = std::accumulate(row, row + bins, 0.0);
        if (!(total > 0.0)) continue;
        ++compared;
        for (size_t b = 0; b < bins; ++b) {
            own += std::fabs(row[b] / total - G.share((int)b)) / 2.0;
            other += std::fabs(row[b] / total - next.share((int)b)) / 2.0;
        }
    }
    EXPECT_GT(compared, 20);
    // Measured 0.16 against 0.31 (the table rounds shares to levels of sqrt 2).
    EXPECT_LT(own / compared, .22) << "against the next cell's " << other / compared;
}

// A row of the guide table draws its bins by their shares and each direction
// evenly within its bin: the mean of 1 / density over the draws is the
// sphere's 4 pi, and a draw stays in its bin.
TEST(CpuEstimators, GuideDrawsFollowTheirDensity) {
    int rows = 0;
    for (int key = 0; key < vitrea_cpu::GUIDE_KEYS && rows < 3; ++key) {
        vitrea_cpu::GuideRow G = vitrea_cpu::guideRow(key);
        if (!G) continue;
        ++rows;
        double sampled = 0.0, strays = 0.0;
        hw::GuideDraws(G, 200000, &sampled, &strays);
        int used = 0;
        for (int b = 0; b < vitrea_cpu::GUIDE_BINS; ++b) used += G.share(b) > 0.f;
        // Only the bins with a share are drawn: they hold used/64 of the sphere.
        EXPECT_NEAR(sampled, 4.0 * M_PI * used / vitrea_cpu::GUIDE_BINS, .02 * 4.0 * M_PI) << "key " << key;
        EXPECT_LT(strays, 1e-4) << "key " << key;
    }
    EXPECT_EQ(rows, 3);
}

// Next-event estimation converges to the picture of the shader's own
// estimator: both render the same frames of a 64x36 picture (the continuations
// draw the same numbers, so their difference is far less noisy than either),
// split into 16 batches of 32 frames; per 8x6 block the mean difference over
// the batches against its standard error from their spread. The sum of the
// squared ratios over the 48 blocks follows about a chi-square of 48 degrees
// (55 for batch means of 16), and a bias of a few per cent in any block lifts
// it by far. Once with the shader's sine hash (frames 1-512) and once with the
// integer hash (frames 40001 onwards).
// Written for a wrong weight or density in next-event estimation. Planted
// once, shadow rays weighted 0.9 of what they should be (the picture's mean 4 %
// low) gave 370 and 227 against the bound of 111, and 373 and 420 at 64 frames
// a batch; without it eight frame ranges gave 49 to 72. A weight 0.97 of the
// right one (the mean 1 % low) slips through even at 64 frames a batch (74).
// At 16 frames a batch its lift would halve again, the late range's to near
// the bound: 32 is the least with a clear margin.
TEST(CpuEstimators, NextEventEstimationConvergesToThePlainPicture) {
#ifdef VITREA_SANITIZED
    GTEST_SKIP() << "thousands of frames: too slow instrumented";
#endif
    loadAtlas();
    const int width = 64, height = 36, bw = 8, bh = 6, batches = 16, perBatch = 32;
    const int blocks = (width / bw) * (height / bh);
    const size_t values = (size_t)width * height * 3;
    for (int first : {1, 40001}) {
        SCOPED_TRACE("frames from " + std::to_string(first));
        std::vector<double> diff((size_t)blocks * batches, 0.0);
        double nee = 0, plain = 0;
        for (int m = 0; m < batches; ++m) {
            std::vector<float> a(values, 0.f), b(values, 0.f);
            for (int k = 0; k < perBatch; ++k) {
                float frame = (float)(first + m * perBatch + k);
                vitrea_cpu::renderFrame(width, height, frame, vitrea_cpu::Estimator::NEE, a.data(), nullptr, 0);
                vitrea_cpu::renderFrame(width, height, frame, vitrea_cpu::Estimator::PLAIN, b.data(), nullptr, 0);
            }
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    size_t i = ((size_t)y * width + x) * 3;
                    double d = (double)a[i] + a[i + 1] + a[i + 2] - b[i] - b[i + 1] - b[i + 2];
                    diff[(size_t)((y / bh) * (width / bw) + x / bw) * batches + m] += d / (perBatch * bw * bh);
                    nee += (double)a[i] + a[i + 1] + a[i + 2];
                    plain += (double)b[i] + b[i + 1] + b[i + 2];
                }
        }
        double chi2 = 0, worst = 0;
        for (int k = 0; k < blocks; ++k) {
            double mean = 0, var = 0;
            for (int m = 0; m < batches; ++m) mean += diff[(size_t)k * batches + m] / batches;
            for (int m = 0; m < batches; ++m) var += std::pow(diff[(size_t)k * batches + m] - mean, 2) / (batches - 1);
            double z2 = mean * mean / (var / batches);
            chi2 += z2;
            worst = std::fmax(worst, z2);
        }
        printf("frames %d-%d: image mean nee %.5f, plain %.5f; chi-square %.1f over %d blocks, largest %.1f\n", first,
               first + batches * perBatch - 1, nee / plain * 1.0, 1.0, chi2, blocks, worst);
        EXPECT_GT(plain, 0.0);
        EXPECT_LT(chi2, 2.0 * blocks * (batches - 1.0) / (batches - 3.0)) << "blocks differ by more than their noise";
    }
}

}  // namespace
