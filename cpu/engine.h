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

// Adds frame `frameTotal`'s sample (by `estimator`) of every pixel of a width x height picture
// to `sum` (width * height RGB float triples, top row first), and to `odd`
// too unless it is null (vitrea-still's sum of the odd-numbered frames, for
// its noise estimate), on `threads` threads (0: availableCpus()). The result
// does not depend on the thread count.
// A sample that is not finite is left out; returns how many were. When `stop`
// becomes true the threads take no further batch and the call returns early,
// leaving the frame part-added (for a program that is about to end).
long renderFrame(int width, int height, float frameTotal, Estimator estimator, float* sum, float* odd, int threads,
                 const std::atomic<bool>* stop = nullptr);

// The CPUs this process may run on: its affinity mask (sched_getaffinity),
// lowered by a CPU quota of its cgroup or of one above it (cgroup v2 cpu.max,
// v1 cpu.cfs_quota_us / cpu.cfs_period_us, rounded up). At least 1.
int availableCpus();

// The same with one lane per path, without wavefronts or threads: the plain
// port of the shader that the vector engine is checked against.
long renderFrameScalar(int width, int height, float frameTotal, Estimator estimator, float* sum);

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
