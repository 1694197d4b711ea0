// Costs of the still renderer's work on this machine's OpenGL (llvmpipe through
// SDL's offscreen driver): compiling and linking the embedded image shader, its
// first draw (the driver's translation to machine code), and frames per size.
// Mesa's on-disk shader cache is off unless MESA_SHADER_CACHE_DISABLE is set,
// so compile and first draw are measured cold.
#include <GL/gl.h>
#include <GL/glext.h>
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "platform.h"
#include "renderer.h"

namespace {

// The back buffer is made this big; every benchmarked size fits inside it.
const int BUFFER_WIDTH = 480;
const int BUFFER_HEIGHT = 270;

template <typename Proc>
Proc gl(const char* name) {
    return (Proc)glProcAddress(name);
}

// compileProgram with its report line sent to /dev/null, so that it does not
// interleave with the benchmark table.
unsigned int compileQuietly(const char* const* text) {
    fflush(stdout);
    int saved = dup(1), null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    unsigned int program = compileProgram(text);
    fflush(stdout);
    dup2(saved, 1);
    close(saved);
    close(null);
    return program;
}

void deleteProgramAndShaders(unsigned int program) {
    GLuint shaders[4];
    GLsizei count = 0;
    gl<PFNGLGETATTACHEDSHADERSPROC>("glGetAttachedShaders")(program, 4, &count, shaders);
    gl<PFNGLDELETEPROGRAMPROC>("glDeleteProgram")(program);
    for (GLsizei i = 0; i < count; ++i) gl<PFNGLDELETESHADERPROC>("glDeleteShader")(shaders[i]);
}

bool linked(unsigned int program) {
    GLint status = GL_FALSE;
    gl<PFNGLGETPROGRAMIVPROC>("glGetProgramiv")(program, GL_LINK_STATUS, &status);
    return status == GL_TRUE;
}

// Renders at width x height from now on: u.xy, the accumulation targets and
// the viewport (inside the larger back buffer) take that size.
void useRenderSize(int width, int height) {
    renderWidth = width;
    renderHeight = height;
    for (GLuint texture : accumTextures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    }
    glViewport(0, 0, width, height);
}

double secondsNow() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void BM_ImageShaderCompileLink(benchmark::State& state) {
    for (auto _ : state) {
        unsigned int program = compileQuietly(&imageShaderText);
        bool ok = linked(program);  // waits for the link to finish
        state.PauseTiming();
        deleteProgramAndShaders(program);
        state.ResumeTiming();
        if (!ok) state.SkipWithError("the image shader did not link");
    }
}
BENCHMARK(BM_ImageShaderCompileLink)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

// One frame at 64x36 with a freshly built image program: nearly all of it is
// the driver translating the shader at its first draw.
void BM_ImageShaderFirstDraw(benchmark::State& state) {
    useRenderSize(64, 36);
    unsigned int shipped = imageProgram;
    for (auto _ : state) {
        imageProgram = compileQuietly(&imageShaderText);
        double start = secondsNow();
        renderFrame(0.0f);
        glFinish();
        state.SetIterationTime(secondsNow() - start);
        deleteProgramAndShaders(imageProgram);
    }
    imageProgram = shipped;
}
BENCHMARK(BM_ImageShaderFirstDraw)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(2);

// Both passes of one frame at the given size, waited for; items are samples
// (one per pixel), so items_per_second is samples per second.
void BM_Frame(benchmark::State& state) {
    int width = (int)state.range(0), height = (int)state.range(1);
    useRenderSize(width, height);
    renderFrame(0.0f);  // any first-draw cost is paid here
    glFinish();
    for (auto _ : state) {
        renderFrame(0.0f);
        glFinish();
    }
    state.SetItemsProcessed(state.iterations() * width * height);
}
BENCHMARK(BM_Frame)
    ->Args({64, 36})
    ->Args({160, 90})
    ->Args({480, 270})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->MinTime(2.0);

// Identifies the embedded shader in the report: its length and FNV-1a hash.
std::string shaderIdentity() {
    unsigned int hash = 2166136261u;
    size_t length = strlen(imageShaderText);
    for (size_t i = 0; i < length; ++i) hash = (hash ^ (unsigned char)imageShaderText[i]) * 16777619u;
    char text[64];
    snprintf(text, sizeof text, "%zu bytes, fnv1a %08x", length, hash);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    setenv("SDL_VIDEODRIVER", "offscreen", 0);
    setenv("MESA_SHADER_CACHE_DISABLE", "true", 0);
    benchmark::Initialize(&argc, argv);

    renderWidth = BUFFER_WIDTH;
    renderHeight = BUFFER_HEIGHT;
    WindowState window = {moduleHandle(), nullptr, nullptr, nullptr, 0, "DuSK"};
    if (!openWindow(&window)) {
        fprintf(stderr, "still_bench: no OpenGL context through SDL's offscreen driver\n");
        return 1;
    }
    initRenderer();
    if (!linked(imageProgram) || !linked(displayProgram)) {
        fprintf(stderr, "still_bench: a shader did not compile or link\n");
        return 1;
    }
    benchmark::AddCustomContext("image_shader", shaderIdentity());
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    closeWindow(&window);
    return 0;
}
