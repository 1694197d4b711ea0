// Start-up costs of the renderer on this machine's OpenGL (SDL's offscreen
// driver): context, glyph rasterisation, distance transform, compile and link
// of each shader, and the first two frames, per render size, with Mesa's shader
// cache off (cold) and filled by an earlier run (warm). Each measurement runs in
// a fresh child process of this program; the parent prints a markdown table.
// Usage: bench_startup [WxH]...   (default: 1920x1080 160x90)
#include <GL/gl.h>
#include <GL/glext.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "distance_transform.h"
#include "glyphs.h"
#include "platform.h"
#include "renderer.h"

namespace {

struct Timings {
    double context, raster, transform, compileImage, compileDisplay, firstFrame, secondFrame;
};

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Waits until the program's link has finished and says whether it succeeded.
bool linked(unsigned int program) {
    glFinish();
    GLint status = GL_FALSE;
    ((PFNGLGETPROGRAMIVPROC)glProcAddress("glGetProgramiv"))(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

// One measurement in this process: the stages of initRenderer timed one by one
// in its order, each the first of its kind here; then initRenderer builds the
// renderer's state (its own compile of the same texts is not timed) and the
// first two frames are drawn and waited for.
int measure(int width, int height) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    renderWidth = width;
    renderHeight = height;
    Timings t;
    WindowState window = {moduleHandle(), nullptr, nullptr, nullptr, 0, "DuSK"};
    double start = secondsNow();
    if (!openWindow(&window)) {
        fprintf(stderr, "bench_startup: no OpenGL context of %dx%d through SDL's offscreen driver\n", width,
                height);
        return 1;
    }
    glFinish();
    t.context = secondsNow() - start;

    start = secondsNow();
    unsigned int image = compileProgram(&imageShaderText);
    bool ok = linked(image);
    t.compileImage = secondsNow() - start;
    start = secondsNow();
    unsigned int display = compileProgram(&displayShaderText);
    ok = linked(display) && ok;
    t.compileDisplay = secondsNow() - start;
    if (!ok) {
        fprintf(stderr, "bench_startup: a shader did not compile or link\n");
        return 1;
    }

    start = secondsNow();
    unsigned char* pixels = rasterizeGlyphs();
    t.raster = secondsNow() - start;
    start = secondsNow();
    distanceTransform2D(pixels);
    t.transform = secondsNow() - start;

    initRenderer();
    glFinish();
    start = secondsNow();
    renderFrame(0.0f);
    glFinish();
    t.firstFrame = secondsNow() - start;
    start = secondsNow();
    renderFrame(0.0f);
    glFinish();
    t.secondFrame = secondsNow() - start;

    printf("renderer: %s, %s\n", (const char*)glGetString(GL_RENDERER), (const char*)glGetString(GL_VERSION));
    printf("result: %.6f %.6f %.6f %.6f %.6f %.6f %.6f\n", t.context, t.raster, t.transform, t.compileImage,
           t.compileDisplay, t.firstFrame, t.secondFrame);
    fflush(stdout);
    closeWindow(&window);
    return 0;
}

// Runs "self --measure WxH" with the given environment prefix and reads its
// result line; false if it failed.
bool runChild(const std::string& self, const std::string& environment, const std::string& size, Timings* t,
              std::string* renderer) {
    std::string command = environment + " '" + self + "' --measure " + size;
    FILE* child = popen(command.c_str(), "r");
    if (!child) return false;
    char line[512];
    int found = 0;
    while (fgets(line, sizeof line, child)) {
        if (sscanf(line, "result: %lf %lf %lf %lf %lf %lf %lf", &t->context, &t->raster, &t->transform,
                   &t->compileImage, &t->compileDisplay, &t->firstFrame, &t->secondFrame) == 7)
            found = 1;
        if (strncmp(line, "renderer: ", 10) == 0) *renderer = std::string(line + 10, strcspn(line + 10, "\n"));
    }
    return pclose(child) == 0 && found;
}

std::string milliseconds(double seconds) {
    char text[32];
    snprintf(text, sizeof text, seconds < 0.1 ? "%.1f ms" : "%.0f ms", seconds * 1000.0);
    return text;
}

bool validSize(const char* text) {
    int width = 0, height = 0;
    char end = 0;
    return sscanf(text, "%dx%d%c", &width, &height, &end) == 2 && width > 0 && height > 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && strcmp(argv[1], "--measure") == 0) {
        int width = 0, height = 0;
        if (!validSize(argv[2])) return 2;
        sscanf(argv[2], "%dx%d", &width, &height);
        return measure(width, height);
    }
    std::vector<std::string> sizes;
    for (int i = 1; i < argc; ++i) {
        if (!validSize(argv[i])) {
            fprintf(stderr, "usage: bench_startup [WIDTHxHEIGHT]...\n");
            return 2;
        }
        sizes.push_back(argv[i]);
    }
    if (sizes.empty()) sizes = {"1920x1080", "160x90"};

    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    // A private cache, filled by one unreported run, serves the warm rows.
    char cacheTemplate[] = "/tmp/bench_startup_cache.XXXXXX";
    if (!mkdtemp(cacheTemplate)) {
        perror("bench_startup: mkdtemp");
        return 1;
    }
    std::string cache = cacheTemplate;
    std::string cold = "MESA_SHADER_CACHE_DISABLE=true";
    std::string warm = "MESA_SHADER_CACHE_DISABLE=false MESA_SHADER_CACHE_DIR='" + cache + "'";

    std::string renderer;
    Timings t;
    fprintf(stderr, "bench_startup: filling the shader cache in %s\n", cache.c_str());
    if (!runChild(self, warm, sizes.back(), &t, &renderer)) {
        fprintf(stderr, "bench_startup: the priming run failed\n");
        return 1;
    }

    std::vector<std::string> rows;
    int failures = 0;
    for (const std::string& size : sizes) {
        for (int isWarm = 0; isWarm < 2; ++isWarm) {
            fprintf(stderr, "bench_startup: %s, %s cache\n", size.c_str(), isWarm ? "warm" : "cold");
            if (!runChild(self, isWarm ? warm : cold, size, &t, &renderer)) {
                fprintf(stderr, "bench_startup: the run at %s failed\n", size.c_str());
                ++failures;
                continue;
            }
            rows.push_back("| " + size + " | " + (isWarm ? "warm" : "cold") + " | " + milliseconds(t.context) +
                           " | " + milliseconds(t.raster) + " | " + milliseconds(t.transform) + " | " +
                           milliseconds(t.compileImage) + " | " + milliseconds(t.compileDisplay) + " | " +
                           milliseconds(t.firstFrame) + " | " + milliseconds(t.secondFrame) + " |");
        }
    }
    std::filesystem::remove_all(cache);

    printf("OpenGL: %s; %ld CPUs online\n\n", renderer.c_str(), sysconf(_SC_NPROCESSORS_ONLN));
    printf("| size | shader cache | context | rasterizeGlyphs | distanceTransform2D | compile+link image "
           "| compile+link display | first frame | second frame |\n");
    printf("|---|---|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const std::string& row : rows) printf("%s\n", row.c_str());
    return failures ? 1 : 0;
}
