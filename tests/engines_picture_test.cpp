// The cpu engine against the gl engine, end to end through vitrea-still: the
// two draw different noise (sin of large arguments), so the test compares
// pictures statistically. The cpu picture must be no further from a gl picture
// than a second gl picture of other frames is, and every channel's mean
// brightness must agree. Sanitizer builds render a small cpu picture only.
#include <gtest/gtest.h>
#include <unistd.h>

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

ExrPicture render(const fs::path& path, const std::string& engine, const std::string& size, int frames,
                  int from) {
    EXPECT_EQ(runStill({"--engine", engine, "-s", size, "-f", std::to_string(frames), "--from",
                        std::to_string(from), path.string()}),
              0)
        << engine << " render";
    ExrPicture picture;
    std::string why;
    EXPECT_TRUE(readExr(path.c_str(), &picture, &why)) << why;
    return picture;
}

float shown(float average) {
    return std::fmin(std::fmax(average, 0.0f), 1.0f);
}

// Mean absolute difference per channel of the pictures as shown (clamped).
std::vector<double> meanDifference(const ExrPicture& a, const ExrPicture& b) {
    std::vector<double> sum(3, 0.0);
    for (size_t i = 0; i < a.rgb.size(); ++i) sum[i % 3] += std::fabs(shown(a.rgb[i]) - shown(b.rgb[i]));
    for (double& s : sum) s /= (double)(a.rgb.size() / 3);
    return sum;
}

std::vector<double> meanBrightness(const ExrPicture& a) {
    std::vector<double> sum(3, 0.0);
    for (size_t i = 0; i < a.rgb.size(); ++i) sum[i % 3] += shown(a.rgb[i]);
    for (double& s : sum) s /= (double)(a.rgb.size() / 3);
    return sum;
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
    ExrPicture gl = render(dir.path / "gl.exr", "gl", "160x90", 128, 1);
    ExrPicture glLater = render(dir.path / "gl-later.exr", "gl", "160x90", 128, 129);
    ExrPicture cpu = render(dir.path / "cpu.exr", "cpu", "160x90", 128, 1);
    ASSERT_EQ(cpu.rgb.size(), gl.rgb.size());
    ASSERT_EQ(glLater.rgb.size(), gl.rgb.size());
    EXPECT_EQ(cpu.engine, "cpu");
    EXPECT_EQ(cpu.shader, gl.shader) << "both engines render the same shader and atlas";

    std::vector<double> glNoise = meanDifference(gl, glLater), cpuNoise = meanDifference(gl, cpu);
    std::vector<double> glMean = meanBrightness(gl), cpuMean = meanBrightness(cpu);
    const char* names = "RGB";
    for (int c = 0; c < 3; ++c) {
        EXPECT_LE(cpuNoise[c], 1.15 * glNoise[c])
            << names[c] << ": cpu differs from gl by " << cpuNoise[c] << ", two gl pictures by " << glNoise[c];
        EXPECT_NEAR(cpuMean[c], glMean[c], 0.02 * glMean[c]) << names[c] << " mean brightness";
    }
#endif
}
