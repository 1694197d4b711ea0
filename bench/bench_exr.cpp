// Benchmarks of vitrea's OpenEXR pictures: encoding into memory (what every
// EXR output and checkpoint costs) and reading a file back with all checks
// (what vitrea-merge pays per part), at a few render sizes. The picture is
// synthetic: a smooth shading times per-pixel noise, like a path-traced
// average whose low mantissa bits are random.
#include <benchmark/benchmark.h>
#include <math.h>
#include <stdio.h>
#include <unistd.h>

#include <random>
#include <string>
#include <vector>

#include "picture_exr.h"

namespace {

ExrPicture noisyPicture(int width, int height) {
    ExrPicture p;
    p.width = width;
    p.height = height;
    p.frames = 64;
    p.shader = "0123456789abcdef";
    p.rgb.resize((size_t)width * height * 3);
    std::mt19937 random(1);
    std::exponential_distribution<float> noise(3.0f);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 3; ++c) {
                float shade = 0.3f + 0.25f * sinf(x * 6.0f / width + c) * cosf(y * 4.0f / height);
                p.rgb[((size_t)y * width + x) * 3 + c] = shade * (0.6f + 0.4f * noise(random));
            }
    return p;
}

void BM_EncodeExr(benchmark::State& state) {
    ExrPicture p = noisyPicture((int)state.range(0), (int)state.range(1));
    std::vector<unsigned char> bytes;
    std::string why;
    for (auto _ : state) {
        if (!encodeExr(p, &bytes, &why)) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(bytes.data());
    }
    state.SetBytesProcessed(state.iterations() * (int64_t)(p.rgb.size() * sizeof(float)));
    state.counters["file_MB"] = bytes.size() / 1e6;
    state.counters["ratio"] = (double)bytes.size() / (p.rgb.size() * sizeof(float));
}
BENCHMARK(BM_EncodeExr)->Args({480, 270})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

void BM_ReadExr(benchmark::State& state) {
    ExrPicture p = noisyPicture((int)state.range(0), (int)state.range(1));
    std::vector<unsigned char> bytes;
    std::string why;
    if (!encodeExr(p, &bytes, &why)) state.SkipWithError(why.c_str());
    char path[] = "/tmp/vitrea-bench-exr.XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size()) state.SkipWithError("temp file");
    if (fd >= 0) close(fd);
    for (auto _ : state) {
        ExrPicture back;
        if (!readExr(path, &back, &why)) state.SkipWithError(why.c_str());
        benchmark::DoNotOptimize(back.rgb.data());
    }
    unlink(path);
    state.SetBytesProcessed(state.iterations() * (int64_t)(p.rgb.size() * sizeof(float)));
}
BENCHMARK(BM_ReadExr)->Args({480, 270})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace
