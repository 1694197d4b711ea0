// Samples per second of both engines of vitrea-still from one run: OpenGL
// (llvmpipe on a machine without a GPU) and the native CPU engine on one
// thread and on every core, at the sizes given (default 160x90, 480x270 and
// 1920x1080), with the Highway target the CPU engine ran; then the CPU engine
// on every core once per Highway target that this CPU supports, at one size.
// The CPU engine runs the plain estimator here, the same work per sample as
// the shader's; its default's gain shows in the time to a noise figure
// (docs/engines-history.md, bench/noise_plot.py).
// Usage: bench_engines [--frames N] [--gl-frames N] [--targets WxH] [WxH]...
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cpu/engine.h"
#include "hwy/targets.h"
#include "still_engine.h"

namespace {

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Samples per second over `frames` frames after one untimed frame.
double glRate(int w, int h, int frames) {
    std::string why;
    if (!glStillEngine.open(w, h, &why)) {
        fprintf(stderr, "bench_engines: %s\n", why.c_str());
        glStillEngine.close();
        return 0.0;
    }
    bool finished;
    glStillEngine.renderFrame(1, nullptr, &finished);  // the driver's first-draw translation
    double start = secondsNow();
    for (int f = 0; f < frames; ++f) glStillEngine.renderFrame(2 + f, nullptr, &finished);
    double rate = (double)w * h * frames / (secondsNow() - start);
    glStillEngine.close();
    return rate;
}

double cpuRate(int w, int h, int frames, int threads) {
    std::vector<float> sum((size_t)w * h * 3);
    const vitrea_cpu::Estimator plain = vitrea_cpu::Estimator::PLAIN;
    vitrea_cpu::renderFrame(w, h, 1.0f, plain, sum.data(), nullptr, threads);
    double start = secondsNow();
    for (int f = 0; f < frames; ++f) vitrea_cpu::renderFrame(w, h, 2.0f + f, plain, sum.data(), nullptr, threads);
    return (double)w * h * frames / (secondsNow() - start);
}

}  // namespace

int main(int argc, char** argv) {
    int frames = 4, glFrames = 2;
    int targetW = 480, targetH = 270;
    std::vector<std::pair<int, int>> sizes;
    for (int i = 1; i < argc; ++i) {
        int w = 0, h = 0;
        if (strcmp(argv[i], "--frames") == 0 && i + 1 < argc) {
            frames = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--gl-frames") == 0 && i + 1 < argc) {
            glFrames = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--targets") == 0 && i + 1 < argc &&
                   sscanf(argv[i + 1], "%dx%d", &targetW, &targetH) == 2 && targetW > 0 && targetH > 0) {
            ++i;
        } else if (sscanf(argv[i], "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            sizes.push_back({w, h});
        } else {
            fprintf(stderr, "usage: bench_engines [--frames N] [--gl-frames N] [--targets WxH] [WxH]...\n");
            return 2;
        }
    }
    if (sizes.empty()) sizes = {{160, 90}, {480, 270}, {1920, 1080}};
    if (frames < 1 || glFrames < 1) return 2;

    // The CPU engine needs the atlas; the GL engine's open builds the same one.
    std::string why;
    if (!cpuStillEngine.open(8, 8, &why)) return 1;
    unsigned cores = std::thread::hardware_concurrency();
    printf("CPU engine: Highway target %s, %u cores\n", vitrea_cpu::engineTarget(), cores);
    printf("%-10s %14s %14s %14s %8s %8s\n", "size", "gl samples/s", "cpu 1 thread", "cpu all", "scaling", "cpu/gl");
    for (auto [w, h] : sizes) {
        // Fewer timed frames for the largest sizes keep the run short.
        int cpuFrames = (double)w * h > 1e6 ? 1 : frames;
        double one = cpuRate(w, h, cpuFrames, 1);
        double all = cpuRate(w, h, cpuFrames, 0);
        double gl = glRate(w, h, (double)w * h > 1e6 ? 1 : glFrames);
        printf("%4dx%-5d %14.0f %14.0f %14.0f %7.2fx %7.2fx\n", w, h, gl, one, all, all / one, gl > 0 ? all / gl : 0.0);
        fflush(stdout);
    }

    // Every Highway target compiled in and supported here, best first.
    printf("\nCPU engine per Highway target, %dx%d, all cores:\n", targetW, targetH);
    printf("%-10s %14s %10s\n", "target", "samples/s", "vs best");
    double best = 0.0;
    for (int64_t target : hwy::SupportedAndGeneratedTargets()) {
        vitrea_cpu::limitTargets(target);
        double rate = cpuRate(targetW, targetH, frames, 0);
        if (best == 0.0) best = rate;
        printf("%-10s %14.0f %9.2fx\n", vitrea_cpu::engineTarget(), rate, rate / best);
        fflush(stdout);
    }
    vitrea_cpu::limitTargets(0);
    cpuStillEngine.close();
    return 0;
}
