// The CPU engine's vector lanes against its one-lane reference, on every
// Highway target built here that this processor runs: the scene function h
// (and its pruned form against every term, bit for bit), the normal nn and
// the tables h samples over seeded random points, whole
// frames of the wavefront scheduler against the plain one-lane port, and the
// sum's independence of the thread count; the feature passes of known rays,
// against their one-lane form, and across threads and estimators. No OpenGL.
// Only the vector code is compiled once per target; the one-lane reference,
// which is the same on every target, once (the static target's, in the
// HWY_ONCE part).
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "tests/cpu_lanes_test.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "cpu/nee-inl.h"

#ifndef VITREA_CPU_LANES_TEST_ONCE_H_
#define VITREA_CPU_LANES_TEST_ONCE_H_
// What a probe evaluates at a point p, up to three values:
// SCENE h(p, k) (distance, id); NORMAL nn(p); ATLAS atlasRed(p.x, p.y);
// STONE v(10 p) and bk(p.zy); TABLES cellHash((p.x, p.z, 1)) and brickHash(p.y);
// WHOLE_SCENE and WHOLE_NORMAL h and nn with every term, not pruned by the grid.
enum Probe { SCENE, NORMAL, ATLAS, STONE, TABLES, WHOLE_SCENE, WHOLE_NORMAL };
#endif

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

template <class F>
HWY_INLINE V3<F> probe(Probe what, int k, V3<F> p) {
    switch (what) {
    case SCENE: {
        V2<F> r = h(p, k);
        return {r.x, r.y, F(0.f)};
    }
    case NORMAL:
        return nn(p);
    case ATLAS:
        return {atlasRed(p.x, p.y), F(0.f), F(0.f)};
    case STONE: {
        V2<F> b = bk(V2<F>{p.z, p.y});
        return {v(p * F(10.f)), b.x, b.y};
    }
    case TABLES:
        return {cellHash(V3<F>{p.x, p.z, F(1.f)}), brickHash(p.y), F(0.f)};
    case WHOLE_SCENE: {
        V2<F> r = hEvery(p, k);
        return {r.x, r.y, F(0.f)};
    }
    case WHOLE_NORMAL:
        return nnWith(p, EveryTerm());
    }
    return {F(0.f), F(0.f), F(0.f)};
}

// Evaluates probe `what` at n points (x, y, z triples) with whole vectors,
// three values per point into `lanes`. Neighbouring points share a vector, so
// gated blocks run for mixed lanes.
void ProbeLanes(int what, int k, const float* points, size_t n, float* lanes) {
    const DF df;
    const size_t L = hn::Lanes(df);
    HWY_ALIGN float x[hn::MaxLanes(df)], y[hn::MaxLanes(df)], z[hn::MaxLanes(df)];
    for (size_t i = 0; i < n; i += L) {
        for (size_t l = 0; l < L; ++l) {
            size_t j = i + l < n ? i + l : n - 1;
            x[l] = points[3 * j], y[l] = points[3 * j + 1], z[l] = points[3 * j + 2];
        }
        V3<VF> r = probe<VF>((Probe)what, k, V3<VF>{VF(hn::Load(df, x)), VF(hn::Load(df, y)), VF(hn::Load(df, z))});
        hn::Store(r.x.v, df, x);
        hn::Store(r.y.v, df, y);
        hn::Store(r.z.v, df, z);
        for (size_t l = 0; l < L && i + l < n; ++l)
            lanes[3 * (i + l)] = x[l], lanes[3 * (i + l) + 1] = y[l], lanes[3 * (i + l) + 2] = z[l];
    }
}

const char* ProbeTarget() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "atlas.h"
#include "cpu/engine.h"
#include "cpu/prune.h"
#include "cpu/tables.h"

namespace vitrea_cpu {
HWY_EXPORT(ProbeLanes);
HWY_EXPORT(ProbeTarget);

// The dispatching calls, made inside the namespace: where only the static
// target is compiled (VITREA_CPU_TARGETS=NATIVE) the dispatch names it by the
// function's own name.
void probeLanes(int what, int k, const float* points, size_t n, float* lanes) {
    HWY_DYNAMIC_DISPATCH(ProbeLanes)(what, k, points, n, lanes);
}
const char* probeTarget() { return HWY_DYNAMIC_DISPATCH(ProbeTarget)(); }

namespace HWY_NAMESPACE {
// The one-lane reference, compiled once: probe `what` at n points into `one`.
void probeOne(int what, int k, const float* points, size_t n, float* one) {
    for (size_t i = 0; i < n; ++i) {
        V3<float> r = probe<float>((Probe)what, k, V3<float>{points[3 * i], points[3 * i + 1], points[3 * i + 2]});
        one[3 * i] = r.x, one[3 * i + 1] = r.y, one[3 * i + 2] = r.z;
    }
}

// The vertices of a camera ray from p in direction q and, past gold (9) and
// polished stone (4), of up to two segments along the exact mirror direction,
// by the one-lane tracer: what a pixel's features should come from, worked
// out here from the tracer's parts.
struct MirrorChain {
    int count = 0;  // vertices met
    int row[3];
    V3<float> x[3], n[3];
    float length[3];  // from the lens to each vertex
};
MirrorChain mirrorChain(V3<float> p, V3<float> q) {
    MirrorChain c;
    for (int s = 0; s < 3 && (s == 0 || c.row[s - 1] == 9 || c.row[s - 1] == 4); ++s) {
        V2<float> t = is(p, q, s);
        if (t.x > 9.f) break;
        c.row[s] = materialRow(t.y);
        c.x[s] = p + q * t.x;
        c.n[s] = nn(c.x[s]);
        c.length[s] = s == 0 ? t.x : c.length[s - 1] + .015f + t.x;
        ++c.count;
        q = normalize(q - c.n[s] * (2.f * dot(c.n[s], q)));
        p = c.x[s] + q * .015f;
    }
    return c;
}

// Points near what the camera sees: n primary rays of a 160x90 picture
// marched with the one-lane tracer, each hit moved by up to `spread` on each
// axis; rays that escape are drawn again.
void SurfacePoints(unsigned seed, size_t n, float spread, float* points) {
    uint32_t state = seed;
    auto uniform = [&](float lo, float hi) {
        state = state * 1664525u + 1013904223u;
        return lo + (hi - lo) * (float)(state >> 8) / 16777216.f;
    };
    for (size_t i = 0; i < n;) {
        Pixel<float> px = pixelAt<float>(uniform(0.f, 160.f), uniform(0.f, 90.f), 160.f, 90.f, 1.f);
        V3<float> ro, rd;
        cameraRay(px, V2<float>{uniform(0.f, 1.f), uniform(0.f, 1.f)}, 160.f, 90.f, &ro, &rd);
        V2<float> t = is(ro, rd, 0);
        if (t.x > 9.f) continue;
        V3<float> x = ro + rd * t.x;
        points[3 * i] = x.x + uniform(-spread, spread);
        points[3 * i + 1] = x.y + uniform(-spread, spread);
        points[3 * i + 2] = x.z + uniform(-spread, spread);
        ++i;
    }
}
}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu

namespace {

// Instrumented builds run the engine a hundred times slower or more: fewer
// points and a smaller frame there.
#ifdef VITREA_SANITIZED
const size_t POINTS = 300;
const int FRAME_WIDTH = 16, FRAME_HEIGHT = 9, FRAMES = 1;
#else
const size_t POINTS = 3000;
const int FRAME_WIDTH = 64, FRAME_HEIGHT = 36, FRAMES = 3;
#endif

// Loads the glyph atlas that h samples (rasterised once).
void loadAtlas() {
    static const std::vector<unsigned char> glyphs = [] {
        const unsigned char* pixels = glyphAtlasPixels();
        return std::vector<unsigned char>(pixels, pixels + (size_t)ATLAS_WIDTH * ATLAS_HEIGHT * 4);
    }();
    vitrea_cpu::loadAtlasTexels(glyphs.data());
}

// Loads an atlas of random bytes, in which every texel differs from its
// neighbours: a wrong tap or wrap shows wherever it happens. (The glyph
// atlas's edges are one flat value.)
void loadNoiseAtlas() {
    std::mt19937 rng(5);
    std::vector<unsigned char> pixels((size_t)ATLAS_WIDTH * ATLAS_HEIGHT * 4);
    for (unsigned char& byte : pixels) byte = (unsigned char)(rng() >> 24);
    vitrea_cpu::loadAtlasTexels(pixels.data());
}

// Runs `body` once on each Highway target compiled here and supported by this
// processor, with dispatch limited to it, and prints which targets ran.
template <class Body>
void forEachTarget(Body body) {
    std::string names;
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        hwy::SetSupportedTargetsForTest(target);
        const char* name = hwy::TargetName(target);
        names += std::string(names.empty() ? "" : " ") + name;
        SCOPED_TRACE(name);
        EXPECT_STREQ(vitrea_cpu::probeTarget(), name);
        EXPECT_STREQ(vitrea_cpu::engineTarget(), name);
        body();
    }
    hwy::SetSupportedTargetsForTest(0);
    printf("targets run: %s\n", names.c_str());
}

struct Points {
    std::vector<float> xyz;
    size_t count() const { return xyz.size() / 3; }
};

// Uniform points in the box lo..hi; whole numbers if `whole`.
void addUniform(Points* points, std::mt19937& rng, size_t n, const float lo[3], const float hi[3], bool whole = false) {
    for (size_t i = 0; i < n; ++i)
        for (int a = 0; a < 3; ++a) {
            float x = std::uniform_real_distribution<float>(lo[a], hi[a])(rng);
            points->xyz.push_back(whole ? std::floor(x) : x);
        }
}

// Points for the scene: half over the whole hall, half near what the camera
// sees (within 1e-3, 1e-2 and 0.1), where ids change and gates open.
Points scenePoints() {
    std::mt19937 rng(1216);
    Points points;
    const float lo[3] = {-3.3f, -.2f, -1.6f}, hi[3] = {3.3f, 6.f, 7.3f};
    addUniform(&points, rng, POINTS / 2, lo, hi);
    size_t near = POINTS - POINTS / 2;
    const float spreads[3] = {1e-3f, 1e-2f, .1f};
    for (int s = 0; s < 3; ++s) {
        size_t n = s < 2 ? near / 3 : near - 2 * (near / 3);
        size_t at = points.xyz.size();
        points.xyz.resize(at + 3 * n);
        vitrea_cpu::HWY_NAMESPACE::SurfacePoints(17 + s, n, spreads[s], points.xyz.data() + at);
    }
    return points;
}

struct Results {
    std::vector<float> one, lanes;
};

// The one-lane reference of probe `what` at `points`, evaluated once for all
// targets (the last few asked are kept).
const std::vector<float>& probeReference(Probe what, int k, const Points& points) {
    struct Kept {
        Probe what;
        int k;
        std::vector<float> xyz, one;
    };
    static std::vector<Kept> kept;
    for (const Kept& e : kept)
        if (e.what == what && e.k == k && e.xyz == points.xyz) return e.one;
    if (kept.size() >= 16) kept.erase(kept.begin());
    kept.push_back({what, k, points.xyz, std::vector<float>(points.xyz.size(), NAN)});
    vitrea_cpu::HWY_NAMESPACE::probeOne(what, k, points.xyz.data(), points.count(), kept.back().one.data());
    return kept.back().one;
}

Results probeBoth(Probe what, int k, const Points& points) {
    Results r;
    r.one = probeReference(what, k, points);
    r.lanes.assign(points.xyz.size(), NAN);
    vitrea_cpu::probeLanes(what, k, points.xyz.data(), points.count(), r.lanes.data());
    return r;
}

std::string at(const Points& points, size_t i) {
    char text[96];
    snprintf(text, sizeof text, "(%.7g, %.7g, %.7g)", points.xyz[3 * i], points.xyz[3 * i + 1], points.xyz[3 * i + 2]);
    return text;
}

// The pruned scene is the scene with every term, bit for bit, distance and
// id, and so is the normal, in one lane and in vectors: over the hall and
// around it past the grid, near surfaces (where the lists are shortest), in
// clusters of 16 points that fill whole vectors from one cell, on the cells'
// faces, far away, and for coordinates that are not finite (every term runs
// there).
TEST(CpuLanes, PrunedSceneIsTheWholeScene) {
    loadAtlas();
    std::mt19937 rng(2212);
    Points points = scenePoints();
    const float aroundLo[3] = {-6.f, -2.f, -4.f}, aroundHi[3] = {6.f, 9.f, 10.f};
    addUniform(&points, rng, POINTS, aroundLo, aroundHi);
    Points centres = scenePoints();
    std::uniform_real_distribution<float> jiggle(-.04f, .04f), unit(0.f, 1.f);
    for (size_t c = 0; c < centres.count() / 4; ++c)
        for (int j = 0; j < 16; ++j)
            for (int a = 0; a < 3; ++a) points.xyz.push_back(centres.xyz[3 * c + a] + jiggle(rng));
    const float origin[3] = {vitrea_cpu::TERM_X0, vitrea_cpu::TERM_Y0, vitrea_cpu::TERM_Z0};
    const int cells[3] = {vitrea_cpu::TERM_NX, vitrea_cpu::TERM_NY, vitrea_cpu::TERM_NZ};
    for (size_t i = 0; i < POINTS; ++i) {
        float p[3];
        for (int a = 0; a < 3; ++a) p[a] = origin[a] + unit(rng) * (float)cells[a] * vitrea_cpu::TERM_CELL;
        int a = (int)(rng() % 3);
        float face = origin[a] + (float)(rng() % (cells[a] + 1)) * vitrea_cpu::TERM_CELL;
        int side = (int)(rng() % 3);  // just below the face, on it, just above
        p[a] = side == 1 ? face : std::nextafter(face, side == 0 ? -INFINITY : INFINITY);
        points.xyz.insert(points.xyz.end(), p, p + 3);
    }
    // Not finite and far: outside the grid every term runs. Not in sanitizer
    // builds: Highway's scalar target turns the arguments of its sine and exp
    // into int, undefined for NaN and beyond the int range, which the vector
    // targets define.
#ifdef VITREA_SANITIZED
    const float odd[] = {1e3f, -1e6f};
#else
    const float odd[] = {NAN, INFINITY, -INFINITY, 1e3f, -1e6f, 3e38f};
#endif
    for (float o : odd)
        for (int a = 0; a < 4; ++a) {
            float p[3] = {.5f, 1.f, 3.f};
            for (int b = 0; b < 3; ++b)
                if (a == b || a == 3) p[b] = o;
            points.xyz.insert(points.xyz.end(), p, p + 3);
        }
    forEachTarget([&] {
        // h for direct and for indirect rays (the hidden lamps), and the
        // normal, whose six evaluations take the terms of a grown cell.
        const struct {
            Probe pruned, whole;
            int k;
            const char* name;
        } cases[] = {{SCENE, WHOLE_SCENE, 0, "h, k = 0"}, {SCENE, WHOLE_SCENE, 1, "h, k = 1"},
                     {NORMAL, WHOLE_NORMAL, 1, "nn"}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.name);
            Results pruned = probeBoth(c.pruned, c.k, points), every = probeBoth(c.whole, c.k, points);
            int off = 0;
            for (size_t i = 0; i < points.xyz.size(); ++i) {
                for (const auto& both : {std::make_pair(pruned.one[i], every.one[i]),
                                         std::make_pair(pruned.lanes[i], every.lanes[i])}) {
                    if (std::memcmp(&both.first, &both.second, sizeof(float)) != 0 && off++ < 3)
                        ADD_FAILURE() << "value " << i % 3 << ": " << both.first << ", with every term "
                                      << both.second << " at " << at(points, i / 3);
                }
            }
            EXPECT_EQ(off, 0);
        }
    });
}

// The scene at every bounce index the tracer uses (k > 0 adds the hidden
// lamps): material ids equal and distances within 1e-5 at every point.
// The vector sine, cosine and exponential are Highway's, a few units in the
// last place from the C library's, which moves distances by far less.
TEST(CpuLanes, SceneMatchesTheOneLaneReference) {
    loadAtlas();
    Points points = scenePoints();
    forEachTarget([&] {
        for (int k = 0; k < 8; ++k) {
            SCOPED_TRACE("k = " + std::to_string(k));
            Results r = probeBoth(SCENE, k, points);
            int ids = 0, distances = 0;
            for (size_t i = 0; i < points.count(); ++i) {
                float d1 = r.one[3 * i], dl = r.lanes[3 * i], id1 = r.one[3 * i + 1], idl = r.lanes[3 * i + 1];
                if (id1 != idl && ids++ < 3)
                    ADD_FAILURE() << "id " << idl << ", one lane " << id1 << " at " << at(points, i);
                if (!(std::fabs(d1 - dl) <= 1e-5f) && distances++ < 3)
                    ADD_FAILURE() << "distance " << dl << ", one lane " << d1 << " at " << at(points, i);
            }
            EXPECT_EQ(ids, 0);
            EXPECT_EQ(distances, 0);
        }
    });
}

// nn takes central differences over .006, which magnify the small differences
// of h about 300 times.
TEST(CpuLanes, NormalsMatchTheOneLaneReference) {
    loadAtlas();
    Points points = scenePoints();
    forEachTarget([&] {
        Results r = probeBoth(NORMAL, 1, points);
        int off = 0;
        for (size_t i = 0; i < points.count(); ++i) {
            float diff = 0;
            for (int a = 0; a < 3; ++a) diff = std::fmax(diff, std::fabs(r.one[3 * i + a] - r.lanes[3 * i + a]));
            if (!(diff <= 1e-4f) && off++ < 3)
                ADD_FAILURE() << "normal differs by " << diff << " at " << at(points, i);
        }
        EXPECT_EQ(off, 0);
    });
}

// The samplers that h uses, each on inputs that reach its edges: the atlas
// (random texels) wrapped far outside the picture and clamped beyond, the hash
// tables inside and outside their reach, the stone noise and bricks over the
// hall. All but the noise (Highway's sine) are whole-number or table
// arithmetic: equal.
TEST(CpuLanes, SamplersMatchTheOneLaneReference) {
    loadNoiseAtlas();
    std::mt19937 rng(99);
    Points atlas, stone, tables;
    const float unitLo[3] = {0, 0, 0}, unitHi[3] = {1, 1, 0};
    const float wideLo[3] = {-5, -5, 0}, wideHi[3] = {5, 5, 0};
    const float farLo[3] = {-900, -2500, 0}, farHi[3] = {900, 2500, 0};
    addUniform(&atlas, rng, POINTS / 3, unitLo, unitHi);
    addUniform(&atlas, rng, POINTS / 3, wideLo, wideHi);
    addUniform(&atlas, rng, POINTS / 3, farLo, farHi);
    // Texels at the picture's edges and their wrapped copies, anywhere within.
    const float columns[] = {-1537, -1, 0, 1, 1534, 1535, 1536, 3071, 1535 + 1536 * 400};
    const float rows[] = {-513, -1, 0, 1, 510, 511, 512, 1023, 511 + 512 * 1500};
    std::uniform_real_distribution<float> within(0.f, 1.f);
    for (size_t i = 0; i < POINTS / 3; ++i) {
        float column = columns[rng() % 9], row = rows[rng() % 9];
        atlas.xyz.insert(atlas.xyz.end(), {(column + .5f + within(rng)) / (float)ATLAS_TEXELS_WIDE,
                                           (row + .5f + within(rng)) / (float)ATLAS_TEXELS_HIGH, 0.f});
    }
    const float hallLo[3] = {-3.3f, -.2f, -1.6f}, hallHi[3] = {3.3f, 6.f, 7.3f};
    addUniform(&stone, rng, POINTS, hallLo, hallHi);
    // Cells (x, z) across the table's edge at +-32; bricks across the table's
    // lower edge (below it the formula, whose values are tiny) and up to its
    // upper end (where the power overflows: NaN in both forms).
    const float cellLo[3] = {-40, -4200, -40}, cellHi[3] = {40, 4096, 40};
    addUniform(&tables, rng, POINTS, cellLo, cellHi, true);
    const struct {
        Probe what;
        const Points* points;
        float tolerance;
    } cases[] = {{ATLAS, &atlas, 0.f}, {STONE, &stone, 1e-6f}, {TABLES, &tables, 0.f}};
    const char* names[] = {"scene", "normal", "atlas", "stone", "tables"};
    forEachTarget([&] {
        for (const auto& c : cases) {
            SCOPED_TRACE(names[c.what]);
            Results r = probeBoth(c.what, 0, *c.points);
            int off = 0;
            for (size_t i = 0; i < r.one.size(); ++i) {
                float a = r.one[i], b = r.lanes[i];
                bool same = std::fabs(a - b) <= c.tolerance * std::fmax(1.f, std::fabs(a)) ||
                            (std::isnan(a) && std::isnan(b));
                if (!same && off++ < 3)
                    ADD_FAILURE() << "value " << i % 3 << ": " << b << ", one lane " << a << " at "
                                  << at(*c.points, i / 3);
            }
            EXPECT_EQ(off, 0);
        }
    });
    loadAtlas();
}

// Whole frames through the wavefront scheduler against the one-lane port.
// Paths are chaotic, but only the march and the normals run in vectors, and
// those agree to a few units in the last place: nearly every path takes the
// same bounces and gives the same sample; the few that part at an edge or a
// grazing hit go elsewhere. So most pixels must agree closely, the sums are
// finite and not negative, and each channel's mean agrees within a few percent.
// Both estimators: the shader's own and next-event estimation toward the lamps.
TEST(CpuLanes, FramesMatchTheOneLanePort) {
    loadAtlas();
    const size_t values = (size_t)FRAME_WIDTH * FRAME_HEIGHT * 3;
    // The first frames, and one far past frame 1024 that draws from the integer hash.
    auto frameAt = [](int k) { return k < FRAMES ? k + 1 : 40001; };
    for (vitrea_cpu::Estimator estimator : {vitrea_cpu::Estimator::PLAIN, vitrea_cpu::Estimator::NEE}) {
        // The one-lane port is the same on every target: rendered once.
        std::vector<std::vector<float>> ones(FRAMES + 1, std::vector<float>(values, 0.f));
        for (int k = 0; k <= FRAMES; ++k)
            vitrea_cpu::renderFrameScalar(FRAME_WIDTH, FRAME_HEIGHT, (float)frameAt(k), estimator, ones[k].data());
        forEachTarget([&] {
            SCOPED_TRACE(estimator == vitrea_cpu::Estimator::NEE ? "nee" : "plain");
            double meanOne[3] = {0, 0, 0}, meanLanes[3] = {0, 0, 0};
            size_t pixels = 0, same = 0;
            for (int k = 0; k <= FRAMES; ++k) {
                const std::vector<float>& one = ones[k];
                std::vector<float> lanes(values, 0.f);
                vitrea_cpu::renderFrame(FRAME_WIDTH, FRAME_HEIGHT, (float)frameAt(k), estimator, lanes.data(), nullptr,
                                        2);
                for (size_t i = 0; i < values; i += 3) {
                    bool close = true;
                    for (int c = 0; c < 3; ++c) {
                        float a = one[i + c], b = lanes[i + c];
                        ASSERT_TRUE(std::isfinite(b) && b >= 0.f) << "value " << b << " at " << i / 3;
                        close = close && std::fabs(a - b) <= 1e-3f * std::fmax(1.f, std::fabs(a));
                        meanOne[c] += a;
                        meanLanes[c] += b;
                    }
                    same += close;
                    ++pixels;
                }
            }
            printf("%zu of %zu pixels agree; means R %.4f/%.4f G %.4f/%.4f B %.4f/%.4f\n", same, pixels,
                   meanOne[0] / pixels, meanLanes[0] / pixels, meanOne[1] / pixels, meanLanes[1] / pixels,
                   meanOne[2] / pixels, meanLanes[2] / pixels);
            EXPECT_GE(same, pixels * 95 / 100) << "pixels whose sample matches the one-lane port";
            for (int c = 0; c < 3; ++c) {
                EXPECT_GT(meanOne[c], 0.0) << "a black picture proves nothing";
                EXPECT_NEAR(meanLanes[c], meanOne[c], .03 * meanOne[c]) << "channel " << c;
            }
        });
    }
}

// Frame 13 at 160x90 holds a path that marches backwards out of the chapel
// to z = 735, where a sandstone brick's tint is NaN (its power hash overflowed,
// in the shader too), and then meets the sky: it must end black, as the
// shader's sample is left out, not reach the sum as a NaN or the last guard.
TEST(CpuLanes, APathThatLosesItsWayEndsBlack) {
    loadAtlas();
    const int width = 160, height = 90;
    for (vitrea_cpu::Estimator estimator : {vitrea_cpu::Estimator::PLAIN, vitrea_cpu::Estimator::NEE}) {
        SCOPED_TRACE(estimator == vitrea_cpu::Estimator::NEE ? "nee" : "plain");
        std::vector<float> one((size_t)width * height * 3, 0.f);
        EXPECT_EQ(vitrea_cpu::renderFrameScalar(width, height, 13.f, estimator, one.data()), 0)
            << "non-finite samples in the one-lane port";
        forEachTarget([&] {
            std::vector<float> sum((size_t)width * height * 3, 0.f);
            EXPECT_EQ(vitrea_cpu::renderFrame(width, height, 13.f, estimator, sum.data(), nullptr, 2), 0)
                << "non-finite samples";
            for (float value : sum) ASSERT_TRUE(std::isfinite(value));
        });
    }
}

// Batches of 1024 paths are handed to whichever thread is free, so the sum
// must come out the same, bit for bit, on 1, 2 and 3 threads: for a picture
// whose last batch is short (and not a whole number of vectors), and for one
// smaller than a batch (more threads than batches). Two frames each, added to
// a sum that is not zero. The second sum given with frame 5 (the odd-frame sum
// of vitrea-still) receives exactly frame 5's samples, whatever the threads.
TEST(CpuLanes, SumDoesNotDependOnTheThreadCount) {
    loadAtlas();
#ifdef VITREA_SANITIZED
    const int sizes[][2] = {{37, 29}, {13, 11}};  // 1073: a batch and 49 paths
#else
    const int sizes[][2] = {{61, 37}, {13, 11}};  // 2257: two batches and 209 paths
#endif
    for (vitrea_cpu::Estimator estimator : {vitrea_cpu::Estimator::PLAIN, vitrea_cpu::Estimator::NEE})
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height) +
                     (estimator == vitrea_cpu::Estimator::NEE ? " nee" : " plain"));
        const size_t values = (size_t)width * height * 3;
        std::vector<float> five(values, 0.f);
        vitrea_cpu::renderFrame(width, height, 5.f, estimator, five.data(), nullptr, 1);
        std::vector<std::vector<float>> sums;
        for (int threads : {1, 2, 3}) {
            std::vector<float> sum(values, .25f), odd(values, 0.f);
            for (int frame = 5; frame <= 6; ++frame)
                vitrea_cpu::renderFrame(width, height, (float)frame, estimator, sum.data(),
                                        frame % 2 ? odd.data() : nullptr, threads);
            sums.push_back(sum);
            EXPECT_TRUE(odd == five) << threads << " threads: the odd sum is not frame 5's samples";
        }
        size_t lit = 0;
        for (float value : sums[0]) lit += value > .25f;
        EXPECT_GT(lit, sums[0].size() / 10) << "too few pixels were drawn to tell";
        EXPECT_TRUE(sums[1] == sums[0]) << "2 threads differ from 1";
        EXPECT_TRUE(sums[2] == sums[0]) << "3 threads differ from 1";
    }
}

// A pixel's features at `at` of a sum of features.
struct PixelFeatures {
    const float* v;
    float albedo(int c) const { return v[c]; }
    float normal(int c) const { return v[3 + c]; }
    float distance() const { return v[6]; }
    float light(int c) const { return v[7 + c]; }
};

// The features of camera rays that meet known things, against what the
// one-lane tracer's vertices give by hand: an emitter's albedo is its colour
// scaled into 0..1 by its material's brightest channel (the sky's 3, the
// veil's 4, the palette's 4 x .75 for stained glass; the dim silhouettes
// unscaled); a surface's albedo is its colour; gold and polished stone pass
// their colour on as a tint to what their exact mirror direction meets (two
// segments at most: the vertex at the end of the second is taken whatever it
// is); the normal is that vertex's, of unit length, and the distance runs
// from the lens through every segment. For each case the first pixel of a
// 160x90 frame whose ray meets it, where four rays a quarter of a pixel
// around it meet the same materials (so that vector and one-lane marches
// agree), is checked in the engine's sum.
TEST(CpuLanes, FeaturesOfKnownRays) {
    using namespace vitrea_cpu::HWY_NAMESPACE;
    using vitrea_cpu::MATERIALS;
    loadAtlas();
    const int width = 160, height = 90, ANY_SURFACE = -1, ANY_DIFFUSE = -2;
    const float frame = 1.f;
    std::vector<float> sum((size_t)width * height * vitrea_cpu::FEATURE_CHANNELS, 0.f);
    vitrea_cpu::renderFeatures(width, height, frame, sum.data(), nullptr, 2);
    const struct {
        const char* name;
        int mirrors, mirror[2], last;  // the rows met: the mirrors, then the feature vertex (not plaster if diffuse)
        V3<float> albedo;              // of the feature vertex; (0, 0, 0): its surface colour over `scale`
        float scale;
    } cases[] = {
        {"veil light", 0, {}, 8, {.65f, .4f, 1.f}, 0.f},
        {"silhouette", 0, {}, 6, {.02f, .02f, .02f}, 0.f},
        {"stained glass", 0, {}, 7, {0.f, 0.f, 0.f}, 3.f},
        {"plaster", 0, {}, 0, {1.f, 1.f, 1.f}, 0.f},
        {"carpet", 0, {}, 3, {.92f, 0.f, 1.f}, 0.f},
        {"sandstone", 0, {}, 5, {0.f, 0.f, 0.f}, 1.f},
        {"gold, then a coloured diffuse surface", 1, {9}, ANY_DIFFUSE, {0.f, 0.f, 0.f}, 1.f},
        {"polished stone, then a coloured diffuse surface", 1, {4}, ANY_DIFFUSE, {0.f, 0.f, 0.f}, 1.f},
        {"gold, polished stone, then the last vertex", 2, {9, 4}, ANY_SURFACE, {0.f, 0.f, 0.f}, 1.f},
    };
    const size_t CASES = sizeof cases / sizeof cases[0];
    auto fits = [&](const MirrorChain& c, size_t k) {
        const auto& w = cases[k];
        if (c.count != w.mirrors + 1) return false;
        for (int m = 0; m < w.mirrors; ++m)
            if (c.row[m] != w.mirror[m]) return false;
        const vitrea_cpu::Material& last = MATERIALS[c.row[w.mirrors]];
        if (w.last == ANY_DIFFUSE) return last.d == 1.f && last.e == 0.f && c.row[w.mirrors] != 0;
        if (w.last == ANY_SURFACE) return last.e == 0.f;
        return c.row[w.mirrors] == w.last;
    };
    std::vector<int> found(CASES, -1);
    std::vector<MirrorChain> chains(CASES);
    size_t left = CASES;
    for (int i = 0; i < width * height && left > 0; ++i) {
        Pixel<float> px = pixelAt<float>((float)(i % width) + .5f, (float)(height - 1 - i / width) + .5f,
                                         (float)width, (float)height, frame);
        V3<float> ro, rd;
        cameraRay(px, jitter(px), (float)width, (float)height, &ro, &rd);
        MirrorChain c = mirrorChain(ro, rd), around[4];
        bool traced = false;
        for (size_t k = 0; k < CASES; ++k) {
            if (found[k] >= 0 || !fits(c, k)) continue;
            // Not at an edge, where vector and one-lane marches may part: rays
            // a fortieth of a pixel around meet the same surfaces and colours.
            const float off[4][2] = {{2e-4f, 0.f}, {-2e-4f, 0.f}, {0.f, 2e-4f}, {0.f, -2e-4f}};
            for (int a = 0; a < 4 && !traced; ++a)
                around[a] = mirrorChain(ro, normalize(rd + V3<float>{off[a][0], off[a][1], 0.f}));
            traced = true;
            const int v = c.count - 1;
            V3<float> colour = surfaceColour(c.row[v], c.x[v]);
            bool all = true;
            for (const MirrorChain& o : around) {
                V3<float> d = surfaceColour(o.row[v], o.x[v]) - colour;
                all = all && fits(o, k) && o.row[v] == c.row[v] &&
                      std::fmax(std::fabs(d.x), std::fmax(std::fabs(d.y), std::fabs(d.z))) < 1e-2f;
            }
            if (all) found[k] = i, chains[k] = c, --left;
        }
    }
    for (size_t k = 0; k < CASES; ++k) {
        const auto& w = cases[k];
        SCOPED_TRACE(w.name);
        ASSERT_GE(found[k], 0) << "no pixel shows it";
        const MirrorChain& c = chains[k];
        const int v = w.mirrors;
        SCOPED_TRACE("pixel " + std::to_string(found[k] % width) + ", " + std::to_string(found[k] / width) +
                     " from the top, feature vertex of material " + std::to_string(c.row[v]));
        V3<float> albedo = w.albedo;
        if (w.scale > 0.f) albedo = surfaceColour(c.row[v], c.x[v]) * (1.f / w.scale);
        for (int m = 0; m < w.mirrors; ++m) {
            const float* tint = MATERIALS[w.mirror[m]].c;
            albedo = albedo * V3<float>{tint[0], tint[1], tint[2]};
        }
        PixelFeatures got = {sum.data() + (size_t)vitrea_cpu::FEATURE_CHANNELS * (size_t)found[k]};
        const float expected[3][3] = {{albedo.x, albedo.y, albedo.z}, {c.n[v].x, c.n[v].y, c.n[v].z}};
        for (int a = 0; a < 3; ++a) {
            EXPECT_NEAR(got.albedo(a), expected[0][a], 1e-3f) << "albedo channel " << a;
            EXPECT_NEAR(got.normal(a), expected[1][a], 1e-3f) << "normal axis " << a;
        }
        float length = std::sqrt(got.normal(0) * got.normal(0) + got.normal(1) * got.normal(1) +
                                 got.normal(2) * got.normal(2));
        EXPECT_NEAR(length, 1.f, 1e-5f) << "the normal's length";
        EXPECT_GT(got.distance(), 0.f);
        EXPECT_NEAR(got.distance(), c.length[v], 1e-3f * c.length[v]);
    }
}

// The features of whole frames through the wavefront against the plain
// one-lane form, on every target: only the march and normals run in vectors,
// a few units in the last place apart, so nearly every pixel agrees closely
// (the lamp light, which can be large, to a relative 1e-3). Every value is
// finite, every normal of unit length, every distance positive, every albedo
// within 0 and gold's tint twice over and no lamp light below 0; a good share
// of the chapel sees a lamp.
TEST(CpuLanes, FeaturesMatchTheOneLanePort) {
    loadAtlas();
    const size_t values = (size_t)FRAME_WIDTH * FRAME_HEIGHT * vitrea_cpu::FEATURE_CHANNELS;
    const float frames[] = {1.f, 2.f, 40001.f};
    std::vector<std::vector<float>> ones;
    for (float frame : frames) {
        ones.emplace_back(values, 0.f);
        vitrea_cpu::renderFeaturesScalar(FRAME_WIDTH, FRAME_HEIGHT, frame, ones.back().data());
    }
    forEachTarget([&] {
        size_t pixels = 0, same = 0, lit = 0;
        for (size_t k = 0; k < ones.size(); ++k) {
            std::vector<float> lanes(values, 0.f);
            vitrea_cpu::renderFeatures(FRAME_WIDTH, FRAME_HEIGHT, frames[k], lanes.data(), nullptr, 2);
            for (size_t i = 0; i < values; i += vitrea_cpu::FEATURE_CHANNELS) {
                PixelFeatures f = {&lanes[i]};
                bool close = true;
                for (int c = 0; c < vitrea_cpu::FEATURE_CHANNELS; ++c) {
                    ASSERT_TRUE(std::isfinite(lanes[i + c])) << "channel " << c << " at " << i / vitrea_cpu::FEATURE_CHANNELS;
                    float scale = c >= 7 ? std::fmax(1.f, std::fabs(ones[k][i + c])) : 1.f;
                    close = close && std::fabs(lanes[i + c] - ones[k][i + c]) <= 1e-3f * scale;
                }
                for (int c = 0; c < 3; ++c) ASSERT_GE(f.light(c), 0.f) << "lamp light";
                lit += f.light(0) + f.light(1) + f.light(2) > 0.f;
                for (int c = 0; c < 3; ++c)
                    ASSERT_TRUE(f.albedo(c) >= 0.f && f.albedo(c) <= 1.3f * 1.3f) << "albedo " << f.albedo(c);
                float length = std::sqrt(f.normal(0) * f.normal(0) + f.normal(1) * f.normal(1) + f.normal(2) * f.normal(2));
                ASSERT_NEAR(length, 1.f, 1e-5f) << "the normal at " << i / vitrea_cpu::FEATURE_CHANNELS;
                ASSERT_GT(f.distance(), 0.f) << "at " << i / vitrea_cpu::FEATURE_CHANNELS;
                same += close;
                ++pixels;
            }
        }
        printf("%zu of %zu pixels' features agree, %zu lit by a lamp\n", same, pixels, lit);
        EXPECT_GE(same, pixels * 99 / 100) << "pixels whose features match the one-lane port";
        EXPECT_GE(lit, pixels / 10) << "pixels lit by a lamp";
    });
}

// The features are a function of pixel and frame alone: renderFrame adds the
// same ones bit for bit on 1, 2 and 3 threads, with either estimator, and
// renderFeatures the same again; the odd sum given with frame 5 receives
// exactly frame 5's. Asking for them leaves the colour as it is, bit for bit.
// Sizes as the colour's thread test: a short last batch, and less than one.
TEST(CpuLanes, FeaturesDoNotDependOnThreadsEstimatorOrColour) {
    loadAtlas();
#ifdef VITREA_SANITIZED
    const int sizes[][2] = {{37, 29}, {13, 11}};
#else
    const int sizes[][2] = {{61, 37}, {13, 11}};
#endif
    using vitrea_cpu::Estimator;
    for (const auto& size : sizes) {
        const int width = size[0], height = size[1];
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const size_t values = (size_t)width * height * vitrea_cpu::FEATURE_CHANNELS, colours = (size_t)width * height * 3;
        std::vector<float> five(values, 0.f);
        vitrea_cpu::renderFeatures(width, height, 5.f, five.data(), nullptr, 1);
        // The colour of frames 5 and 6 without the features, per estimator (the
        // colour's own thread test shows it is the same on every thread count).
        std::vector<float> alone[2][2];
        for (int e = 0; e < 2; ++e)
            for (int k = 0; k < 2; ++k) {
                alone[e][k].assign(colours, 0.f);
                vitrea_cpu::renderFrame(width, height, 5.f + (float)k, e ? Estimator::NEE : Estimator::PLAIN,
                                        alone[e][k].data(), nullptr, 1);
            }
        std::vector<float> first;
        for (int way = 0; way < 3; ++way)
            for (int threads : {1, 2, 3}) {
                const char* names[] = {"renderFeatures", "renderFrame, plain", "renderFrame, nee"};
                SCOPED_TRACE(std::string(names[way]) + ", " + std::to_string(threads) + " threads");
                Estimator estimator = way == 2 ? Estimator::NEE : Estimator::PLAIN;
                std::vector<float> sum(values, .25f), odd(values, 0.f);
                for (int frame = 5; frame <= 6; ++frame) {
                    float* half = frame % 2 ? odd.data() : nullptr;
                    if (way == 0) {
                        vitrea_cpu::renderFeatures(width, height, (float)frame, sum.data(), half, threads);
                        continue;
                    }
                    std::vector<float> colour(colours, 0.f);
                    vitrea_cpu::renderFrame(width, height, (float)frame, estimator, colour.data(), nullptr, threads,
                                            nullptr, sum.data(), half);
                    EXPECT_TRUE(colour == alone[way - 1][frame - 5])
                        << "frame " << frame << ": the colour changed with the features";
                }
                EXPECT_TRUE(odd == five) << "the odd sum is not frame 5's features";
                if (first.empty())
                    first = sum;
                else
                    EXPECT_TRUE(sum == first) << "differs from renderFeatures on 1 thread";
            }
    }
}

}  // namespace

#endif  // HWY_ONCE
