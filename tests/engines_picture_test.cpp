// The cpu engine against the gl engine (the picture of record), end to end
// through vitrea-still, region by region. The engines draw different noise,
// so each picture's noise is taken from the picture itself: beside the
// average of its frames it holds the average of its odd-numbered ones, two
// independent halves. Every 8x8-pixel block of a cpu picture is compared with
// the reference by Hotelling's T^2 over both pictures' noise, and three bounds
// (below) judge the largest block, the largest 32x32-pixel window and the
// mean. The reference is two gl pictures, one of early frames and one far
// past frame 1024, compared with each other first. Sanitizer builds render a
// small cpu picture only.
//
// Written for a moved figure: the robed figure with its staff and flame moved
// 3 cm along x in the cpu engine only (in cpu/scene-inl.h, p - (.03, .2, 6.5)
// for p - (0, .2, 6.5)). Planted once, it gave the nee picture a block of
// 76.4 (bound 60) and a window of 189.8 (bound 135), both at the flame, and
// the late nee picture a window of 149.8; over 16 other frame ranges the nee
// picture's blocks were 67 to 107 and its windows 169 to 251. Without it the
// largest were 26.5 and 103.8 (means 2.79 to 3.03). Over 396 comparisons of
// other frame ranges (references of two of seven cpu plain pictures, which
// stand in for gl, and two gl ones; candidates of all of them and four nee
// pictures), no block passed 46.1, no window 116.4 and no mean 3.09.
//
// How small it can go: the size is what the flame needs. At 480x270 it covers
// whole pixels, so the block it leaves changes far beyond its noise; at
// 320x180 and below it is a spark smaller than a pixel in a noisy glow, and
// only the light around the figure tells: at 320x180 that took 192 gl frames
// (11M samples, against 8.3M here) for windows of 152 to 222. 64 gl frames
// are the least: with 16 + 16 the fault slipped through 9 of 32 frame ranges
// and noise alone reached a block of 49.6.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

#include "noise.h"
#include "picture_exr.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

// Runs vitrea-still with `args`; its exit status, or -1 if it did not exit.
int runStill(const std::vector<std::string>& args) {
    return runProgram(VITREA_STILL, args, "", "").status;
}

// An empty `estimator` leaves the engine's own (the cpu engine's nee).
ExrPicture render(const fs::path& path, const std::string& engine, const std::string& size, int frames, int from,
                  const std::string& estimator = "") {
    std::vector<std::string> args = {"--engine", engine, "-s", size, "-f", std::to_string(frames), "--from",
                                     std::to_string(from), path.string()};
    if (!estimator.empty()) args.insert(args.end(), {"--estimator", estimator});
    EXPECT_EQ(runStill(args), 0) << engine << " render";
    ExrPicture picture;
    std::string why;
    EXPECT_TRUE(readExr(path.c_str(), &picture, &why)) << why;
    return picture;
}

// The frames of one or more pictures of one size added up: per pixel and
// channel the sum over all frames and over the odd-numbered ones.
struct FrameSums {
    int width = 0, height = 0;
    double frames = 0.0, oddFrames = 0.0;
    std::vector<double> sum, oddSum;
};

FrameSums sumsOf(std::initializer_list<const ExrPicture*> pictures) {
    FrameSums s;
    for (const ExrPicture* p : pictures) {
        if (s.sum.empty()) {
            s.width = p->width, s.height = p->height;
            s.sum.assign(p->rgb.size(), 0.0);
            s.oddSum.assign(p->rgb.size(), 0.0);
        }
        double odd = (double)oddFramesIn(p->firstFrame, p->frames);
        for (size_t i = 0; i < p->rgb.size() && i < p->odd.size() && i < s.sum.size(); ++i) {
            s.sum[i] += (double)p->rgb[i] * (double)p->frames;
            s.oddSum[i] += (double)p->odd[i] * odd;
        }
        s.frames += (double)p->frames;
        s.oddFrames += odd;
    }
    return s;
}

// Block means are compared in 8x8-pixel blocks taken every 4 pixels: four
// interleaved grids of disjoint blocks, so that a small difference is not
// split between two blocks of every grid.
const int BLOCK = 8, STEP = 4;

// A block's mean per channel and the covariance of that mean (xx, xy, xz,
// yy, yz, zz). The odd- and the even-frame averages of a pixel are
// independent renders of it: (odd - even)^2 o e / n^2 estimates the variance
// of its average of n frames (o odd, e even) without bias, and the block's 64
// pixels, which draw independent samples, add up to an estimate with 64
// degrees of freedom, from the picture's own frames. Averages are compared as
// they are stored, not clamped as the display shows them: the clamp of an
// average depends on its noise, in which the two estimators differ.
struct Block {
    double mean[3] = {0.0, 0.0, 0.0};
    double cov[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};

struct Blocks {
    int columns = 0, rows = 0;  // block positions, STEP pixels apart
    std::vector<Block> at;
};

Blocks blocksOf(const FrameSums& s) {
    double n = s.frames, o = s.oddFrames, e = n - o, scale = std::sqrt(o * e) / n;
    Blocks b;
    b.columns = (s.width - BLOCK) / STEP + 1;
    b.rows = (s.height - BLOCK) / STEP + 1;
    b.at.resize((size_t)b.columns * b.rows);
    for (int by = 0; by < b.rows; ++by)
        for (int bx = 0; bx < b.columns; ++bx) {
            Block& k = b.at[(size_t)by * b.columns + bx];
            for (int y = by * STEP; y < by * STEP + BLOCK; ++y)
                for (int x = bx * STEP; x < bx * STEP + BLOCK; ++x) {
                    double d[3];
                    for (int c = 0; c < 3; ++c) {
                        size_t i = ((size_t)y * s.width + x) * 3 + c;
                        k.mean[c] += s.sum[i] / n;
                        d[c] = (s.oddSum[i] / o - (s.sum[i] - s.oddSum[i]) / e) * scale;
                    }
                    k.cov[0] += d[0] * d[0], k.cov[1] += d[0] * d[1], k.cov[2] += d[0] * d[2];
                    k.cov[3] += d[1] * d[1], k.cov[4] += d[1] * d[2], k.cov[5] += d[2] * d[2];
                }
            for (double& v : k.mean) v /= BLOCK * BLOCK;
            for (double& v : k.cov) v /= (double)(BLOCK * BLOCK) * (BLOCK * BLOCK);
        }
    return b;
}

// The least standard deviation of a block mean's difference per channel, a
// quarter of an 8-bit level: a picture lit without noise (a black block, a
// plain wall in direct light) has next to none, and the engines' float
// rounding may differ there by less than anyone could see.
const double FLOOR = 0.25 / 255.0;

// Hotelling's T^2 of the difference of two block means over its covariance
// (the sum of theirs): about chi-square with 3 degrees of freedom where both
// converge to the same picture, whatever the channels' correlation. A firefly
// raises a block's difference and its variance estimate together, so heavy
// tails make it smaller, not larger.
double hotelling(const Block& a, const Block& b) {
    double d[3] = {b.mean[0] - a.mean[0], b.mean[1] - a.mean[1], b.mean[2] - a.mean[2]};
    double f = FLOOR * FLOOR;
    double s00 = a.cov[0] + b.cov[0] + f, s01 = a.cov[1] + b.cov[1], s02 = a.cov[2] + b.cov[2];
    double s11 = a.cov[3] + b.cov[3] + f, s12 = a.cov[4] + b.cov[4], s22 = a.cov[5] + b.cov[5] + f;
    // Cholesky factor L of the covariance, then |L^-1 d|^2.
    double l00 = std::sqrt(s00), l10 = s01 / l00, l20 = s02 / l00;
    double l11 = std::sqrt(std::max(s11 - l10 * l10, f)), l21 = (s12 - l20 * l10) / l11;
    double l22 = std::sqrt(std::max(s22 - l20 * l20 - l21 * l21, f));
    double y0 = d[0] / l00, y1 = (d[1] - l10 * y0) / l11, y2 = (d[2] - l20 * y0 - l21 * y1) / l22;
    return y0 * y0 + y1 * y1 + y2 * y2;
}

// Three bounds, each of which noise alone exceeds with a chance below 1e-9
// per place it is taken. A block's T^2, for a small difference: 60, where
// chi-square with 3 degrees of freedom leaves 4e-13, that far out because the
// plain estimator's fireflies give pictures of 32 frames a heavier tail (5 to
// 10 times chi-square's count of blocks above 25). The sum over windows of
// 4x4 disjoint blocks, 32x32 pixels, for a moved figure, which changes a few
// neighbouring blocks (its edges, its flame, the light it casts): 135, 3e-10
// for chi-square with 48 degrees of freedom, whose tail the windows follow.
// The mean over one grid's blocks (about 3, less with heavy tails), for a
// slight difference everywhere, as a drifting random stream would leave.
const int WINDOW = 4;
const double BLOCK_BOUND = 60.0, WINDOW_BOUND = 135.0, MEAN_BOUND = 4.5;

struct Verdict {
    double block = 0.0, window = 0.0, mean = 0.0;
    int blockX = 0, blockY = 0, windowX = 0, windowY = 0;  // top left pixels
};

Verdict compare(const FrameSums& reference, const FrameSums& candidate) {
    Blocks a = blocksOf(reference), b = blocksOf(candidate);
    std::vector<double> t(a.at.size());
    for (size_t i = 0; i < t.size(); ++i) t[i] = hotelling(a.at[i], b.at[i]);
    Verdict v;
    int count = 0;
    const int apart = BLOCK / STEP;  // disjoint blocks are this many positions apart
    for (int by = 0; by < a.rows; ++by)
        for (int bx = 0; bx < a.columns; ++bx) {
            double here = t[(size_t)by * a.columns + bx];
            if (here > v.block) v.block = here, v.blockX = bx * STEP, v.blockY = by * STEP;
            if (by % apart == 0 && bx % apart == 0) v.mean += here, ++count;
            if (by + apart * (WINDOW - 1) >= a.rows || bx + apart * (WINDOW - 1) >= a.columns) continue;
            double sum = 0.0;
            for (int j = 0; j < WINDOW; ++j)
                for (int i = 0; i < WINDOW; ++i) sum += t[(size_t)(by + apart * j) * a.columns + bx + apart * i];
            if (sum > v.window) v.window = sum, v.windowX = bx * STEP, v.windowY = by * STEP;
        }
    v.mean /= count;
    return v;
}

void expectSamePicture(const FrameSums& reference, const ExrPicture& candidate, const char* what) {
    ASSERT_EQ(candidate.rgb.size(), reference.sum.size()) << what;
    ASSERT_EQ(candidate.odd.size(), reference.sum.size()) << what << ": the picture has no odd-frame layer";
    for (size_t i = 0; i < candidate.rgb.size(); ++i)
        ASSERT_TRUE(std::isfinite(candidate.rgb[i]) && std::isfinite(candidate.odd[i]))
            << what << ": pixel " << i / 3 << " is not finite";
    Verdict v = compare(reference, sumsOf({&candidate}));
    printf("%s: T^2 of the largest block %.1f at %d,%d (bound %.0f), of the largest window %.1f at %d,%d (bound %.0f), "
           "mean %.2f (bound %.1f)\n",
           what, v.block, v.blockX, v.blockY, BLOCK_BOUND, v.window, v.windowX, v.windowY, WINDOW_BOUND, v.mean,
           MEAN_BOUND);
    EXPECT_LE(v.block, BLOCK_BOUND) << what << ": the 8x8 pixels at " << v.blockX << "," << v.blockY
                                    << " differ from the reference beyond their noise";
    EXPECT_LE(v.window, WINDOW_BOUND) << what << ": the 32x32 pixels at " << v.windowX << "," << v.windowY
                                      << " differ from the reference beyond their noise";
    EXPECT_LE(v.mean, MEAN_BOUND) << what << ": the whole picture differs from the reference beyond its noise";
}

struct TempDir {
    fs::path path;
    TempDir() {
        char name[] = "/tmp/vitrea-engines-XXXXXX";
        path = mkdtemp(name);
    }
    ~TempDir() { fs::remove_all(path); }
};

}  // namespace

TEST(Engines, CpuPictureMatchesGlPicture) {
    TempDir dir;
#ifdef VITREA_SANITIZED
    // Instrumented builds run the cpu engine tens of times slower: a small
    // picture exercises its memory use without the statistics.
    ExrPicture cpu = render(dir.path / "cpu.exr", "cpu", "40x24", 2, 1);
    EXPECT_EQ(cpu.engine, "cpu");
    EXPECT_EQ(cpu.rgb.size(), 40u * 24u * 3u);
    for (float value : cpu.rgb) EXPECT_TRUE(std::isfinite(value) && value >= 0.0f);
#else
    // The reference is two gl pictures, one of early frames and one far past
    // frame 1024, where both engines draw from the integer hash, which keeps
    // every frame's numbers as good as the first's: first against each other,
    // then together against every cpu picture.
    const std::string size = "480x270";
    ExrPicture gl = render(dir.path / "gl.exr", "gl", size, 32, 1);
    ExrPicture glLate = render(dir.path / "gl-late.exr", "gl", size, 32, 40001);
    ASSERT_TRUE(gl.oddLayer && glLate.oddLayer) << "the gl pictures hold their odd-frame averages";
    expectSamePicture(sumsOf({&gl}), glLate, "gl frames 40001-40032 against gl frames 1-32");
    FrameSums reference = sumsOf({&gl, &glLate});
    ExrPicture cpu = render(dir.path / "cpu.exr", "cpu", size, 64, 33);
    EXPECT_EQ(cpu.engine, "cpu");
    EXPECT_EQ(cpu.estimator, "nee");
    EXPECT_EQ(cpu.shader, gl.shader) << "both engines render the same shader and atlas";
    expectSamePicture(reference, cpu, "cpu frames 33-96");
    expectSamePicture(reference, render(dir.path / "cpu-plain.exr", "cpu", size, 32, 33, "plain"),
                      "cpu plain frames 33-64");
    expectSamePicture(reference, render(dir.path / "cpu-late.exr", "cpu", size, 32, 40033),
                      "cpu frames 40033-40064");
    expectSamePicture(reference, render(dir.path / "cpu-plain-late.exr", "cpu", size, 32, 40033, "plain"),
                      "cpu plain frames 40033-40064");
#endif
}
