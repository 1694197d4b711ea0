// The cpu engine against the gl engine (the picture of record), end to end
// through vitrea-still, region by region. The engines draw different noise, so
// every 8x8-pixel block of a candidate is compared with the mean of two gl
// pictures of other frames, and the gl pictures' own difference is the
// yardstick: a candidate that converges to the same picture differs from the
// mean of the two by sqrt(3/4) of what they differ by. A figure moved by a
// few centimetres or a drifting random stream shows as blocks far outside it.
// Sanitizer builds render a small cpu picture only.
// How small it can go, measured by planting the fault once (the robed figure
// moved 3 cm along x in the cpu engine only): at 256 frames a picture the
// largest block differences were 1.74x to 1.91x the reference's own, at 128
// frames 1.21x to 1.47x, against 0.86x to 1.12x without the fault; the 99th
// percentiles did not move. So a 3 cm move stays just under the 2x bound at
// this size, and fewer frames would miss it by more: the size stays. A
// stronger statistic (each block's difference over its own spread, from the
// pictures' odd-frame halves) would catch it and let the test shrink.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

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

float shown(float average) {
    return std::fmin(std::fmax(average, 0.0f), 1.0f);
}

// Each full 8x8 block's mean of one channel, as shown (clamped).
std::vector<double> blockMeans(const ExrPicture& p) {
    std::vector<double> means;
    for (int by = 0; by + 8 <= p.height; by += 8)
        for (int bx = 0; bx + 8 <= p.width; bx += 8)
            for (int c = 0; c < 3; ++c) {
                double sum = 0.0;
                for (int y = by; y < by + 8; ++y)
                    for (int x = bx; x < bx + 8; ++x) sum += shown(p.rgb[((size_t)y * p.width + x) * 3 + c]);
                means.push_back(sum / 64.0);
            }
    return means;
}

double quantile(std::vector<double> values, double q) {
    std::sort(values.begin(), values.end());
    return values[(size_t)std::floor(q * (double)(values.size() - 1))];
}

// The reference's own spread per block and channel, |a - b| sqrt(3/4), and the
// candidate's distance from the mean of a and b.
struct Spread {
    std::vector<double> reference, candidate;
};
Spread spread(const ExrPicture& a, const ExrPicture& b, const ExrPicture& candidate) {
    std::vector<double> ma = blockMeans(a), mb = blockMeans(b), mc = blockMeans(candidate);
    Spread s;
    for (size_t i = 0; i < ma.size(); ++i) {
        s.reference.push_back(std::fabs(ma[i] - mb[i]) * std::sqrt(0.75));
        s.candidate.push_back(std::fabs(mc[i] - 0.5 * (ma[i] + mb[i])));
    }
    return s;
}

void expectSamePicture(const ExrPicture& a, const ExrPicture& b, const ExrPicture& candidate, const char* what) {
    ASSERT_EQ(candidate.rgb.size(), a.rgb.size()) << what;
    for (size_t i = 0; i < candidate.rgb.size(); ++i)
        ASSERT_TRUE(std::isfinite(candidate.rgb[i])) << what << ": pixel " << i / 3 << " is not finite";
    Spread s = spread(a, b, candidate);
    double ref99 = quantile(s.reference, 0.99), got99 = quantile(s.candidate, 0.99);
    double refMax = quantile(s.reference, 1.0), gotMax = quantile(s.candidate, 1.0);
    printf("%s: block differences at the 99th percentile %.4f against %.4f (%.2fx), largest %.4f against %.4f (%.2fx)\n",
           what, got99, ref99, got99 / ref99, gotMax, refMax, gotMax / refMax);
    EXPECT_LE(got99, 1.5 * ref99) << what << ": 99th percentile of block differences " << got99
                                  << " against the reference's own " << ref99;
    EXPECT_LE(gotMax, 2.0 * refMax) << what << ": largest block difference " << gotMax << " against the reference's "
                                    << refMax;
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
    // 160x90 and 256 frames a picture: 220 blocks of three channels.
    ExrPicture gl = render(dir.path / "gl.exr", "gl", "160x90", 256, 1);
    ExrPicture glLater = render(dir.path / "gl-later.exr", "gl", "160x90", 256, 257);
    ExrPicture cpu = render(dir.path / "cpu.exr", "cpu", "160x90", 256, 513);
    EXPECT_EQ(cpu.engine, "cpu");
    EXPECT_EQ(cpu.estimator, "nee");
    EXPECT_EQ(cpu.shader, gl.shader) << "both engines render the same shader and atlas";
    expectSamePicture(gl, glLater, cpu, "cpu frames 513-768");
    expectSamePicture(gl, glLater, render(dir.path / "cpu-plain.exr", "cpu", "160x90", 256, 513, "plain"),
                      "cpu plain frames 513-768");
    // Far past frame 1024 both engines draw from the integer hash, which keeps
    // every frame's numbers as good as the first's.
    expectSamePicture(gl, glLater, render(dir.path / "cpu-late.exr", "cpu", "160x90", 256, 40001),
                      "cpu frames 40001-40256");
    expectSamePicture(gl, glLater, render(dir.path / "cpu-plain-late.exr", "cpu", "160x90", 256, 40001, "plain"),
                      "cpu plain frames 40001-40256");
    expectSamePicture(gl, glLater, render(dir.path / "gl-late.exr", "gl", "160x90", 256, 40001),
                      "gl frames 40001-40256");
#endif
}
