// The native CPU engine: the image shader's computation in C++ on all cores,
// vectorised with Highway (the best of SSE4, AVX2 and AVX-512 at run time).
// Needs no OpenGL; the glyph atlas comes from the same rasteriser and transform.
#pragma once

#include <atomic>

namespace vitrea_cpu {

// Takes the glyph atlas picture as the rasteriser and the distance transform
// leave it (1536 x 512 four-byte pixels, bottom row first, byte 0 sampled).
void initEngine(const unsigned char* atlasPixels);

// How a path's sample is made. PLAIN is the image shader's own estimator (the
// noise the gl engine has); NEE adds shadow rays toward the hidden lamps,
// weighed against the shader's own directions (nee-inl.h): the same expected
// picture with less noise per second.
enum class Estimator { PLAIN, NEE };

// A pixel's feature values for a denoiser, in this order: albedo R, G, B; the
// unit scene normal (nn) X, Y, Z in world space; the distance in scene units
// from the lens along the camera ray, mirror segments included; the lamp
// light R, G, B, the hidden lamps' light straight at the vertex, shadowed,
// times its albedo (one shadow ray, nee-inl.h; 0 where none meets a lamp,
// and at emitters and escapes). They belong to
// the feature vertex, the first vertex of the camera ray's path that is not a
// near-mirror: gold and polished stone are looked through along the exact
// mirror direction, for two segments at most, their colours multiplied into
// the albedo (gold's exceeds 1 in red and green). An emitter's albedo is its
// colour scaled into 0..1 by a factor per material, so its pattern keeps its
// contrast; an escape gives albedo 0, the normal against the ray and 10 for
// its segment (features-inl.h). Always finite. A deterministic function of
// pixel and frame, through the colour's own jitter and lens, the same whatever
// the thread count and estimator; across Highway targets they differ only as
// the picture does, by the vector sine's last bits (rarely, a ray that grazes
// an edge meets another surface).
enum { FEATURE_CHANNELS = 10 };

// Adds frame `frameTotal`'s sample (by `estimator`) of every pixel of a width x height picture
// to `sum` (width * height RGB float triples, top row first), and to `odd`
// too unless it is null (vitrea-still's sum of the odd-numbered frames, for
// its noise estimate), on `threads` threads (0: availableCpus()). The result
// does not depend on the thread count.
// A sample that is not finite is left out; returns how many were. When `stop`
// becomes true the threads take no further batch and the call returns early,
// leaving the frame part-added (for a program that is about to end).
// When `featureSum` is not null the frame's features of every pixel are added
// to it (width * height * FEATURE_CHANNELS floats, top row first), and to
// `featureOdd` too unless it is null; the colour is the same either way.
long renderFrame(int width, int height, float frameTotal, Estimator estimator, float* sum, float* odd, int threads,
                 const std::atomic<bool>* stop = nullptr, float* featureSum = nullptr, float* featureOdd = nullptr);

// The features alone, the same values that renderFrame adds, bit for bit (for
// an engine whose picture is its own). Leaves frameProgress alone.
void renderFeatures(int width, int height, float frameTotal, float* featureSum, float* featureOdd, int threads,
                    const std::atomic<bool>* stop = nullptr);

// The CPUs this process may run on: its affinity mask (sched_getaffinity),
// lowered by a CPU quota of its cgroup or of one above it (cgroup v2 cpu.max,
// v1 cpu.cfs_quota_us / cpu.cfs_period_us, rounded up). At least 1.
int availableCpus();

// The same with one lane per path, without wavefronts or threads: the plain
// port of the shader that the vector engine is checked against.
long renderFrameScalar(int width, int height, float frameTotal, Estimator estimator, float* sum);
// The features in the same way, added to `featureSum`.
void renderFeaturesScalar(int width, int height, float frameTotal, float* featureSum);

// Name of the Highway target that renderFrame runs on this CPU ("AVX3", "AVX2", ...).
const char* engineTarget();

// Restricts the targets to those in `mask` (Highway's HWY_* target bits; 0 for
// all that the CPU supports); for benchmarks.
void limitTargets(long long mask);

// The frame in progress of renderFrame: batches done and batches in all, for
// another thread to show how far a long frame has come.
struct FrameProgress {
    std::atomic<int> done{0};
    std::atomic<int> total{0};
};
extern FrameProgress frameProgress;
// Paths traced together per batch, per thread: the engine's memory bound.
enum { BATCH_PATHS = 1024 };

}  // namespace vitrea_cpu
