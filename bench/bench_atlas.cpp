// Benchmarks of the glyph atlas stage on the CPU: the distance transform of
// the rasterised 1536 x 512 picture, and rasterising plus transforming.
// Uses the FreeType rasteriser; the GL upload is not included.
#include <benchmark/benchmark.h>

#include <string.h>

#include <vector>

#include "atlas.h"
#include "distance_transform.h"
#include "glyphs.h"

static void BM_DistanceTransformAtlas(benchmark::State& state) {
    const unsigned char* drawn = rasterizeGlyphs();
    std::vector<unsigned char> original(drawn, drawn + 4 * ATLAS_WIDTH * ATLAS_HEIGHT);
    std::vector<unsigned char> pixels(original.size());
    for (auto _ : state) {
        state.PauseTiming();
        memcpy(pixels.data(), original.data(), original.size());
        state.ResumeTiming();
        distanceTransform2D(pixels.data());
        benchmark::DoNotOptimize(pixels.data());
    }
    state.SetItemsProcessed(state.iterations() * ATLAS_WIDTH * ATLAS_HEIGHT);
}
BENCHMARK(BM_DistanceTransformAtlas)->Unit(benchmark::kMillisecond);

static void BM_RasterizeAndTransform(benchmark::State& state) {
    for (auto _ : state) {
        unsigned char* pixels = rasterizeGlyphs();
        distanceTransform2D(pixels);
        benchmark::DoNotOptimize(pixels);
    }
}
BENCHMARK(BM_RasterizeAndTransform)->Unit(benchmark::kMillisecond);

// One 1-D pass over a full row, the transform's inner step.
static void BM_DistanceTransform1DRow(benchmark::State& state) {
    for (int i = 0; i < DT_WIDTH; ++i) lineInput[i] = (i % 97) < 20 ? 0.0f : 255.0f;
    for (auto _ : state) {
        distanceTransform1D(DT_WIDTH);
        benchmark::DoNotOptimize(lineOutput);
    }
}
BENCHMARK(BM_DistanceTransform1DRow)->Unit(benchmark::kMicrosecond);
