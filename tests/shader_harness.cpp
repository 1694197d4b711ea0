// Shader test harness: programs are cached by source, so each distinct test
// main pays llvmpipe's compile and first-draw cost once per test executable.
#include "shader_harness.h"

#include <GL/gl.h>
#include <GL/glext.h>

#include <fstream>
#include <map>
#include <sstream>

#include "gl_fixture.h"
#include "platform.h"
#include "renderer.h"

#ifndef VITREA_SHADER_DIR
#error "VITREA_SHADER_DIR must name shaders/image"
#endif

namespace {
// The order matters: GLSL needs a function declared before its first use, and imageShaderSource
// joins the files front to back and stops after the one it is asked for.
const char* const kShaderFiles[] = {"1_head.glsl", "2_toolkit.glsl", "3_scene.glsl", "4_tracer.glsl",
                                    "5_main.glsl"};

// Inputs arrive through a float texture on unit 2; units 0 and 1 keep the
// renderer's meaning (sum and glyph atlas).
const char* const kHarnessPrelude =
    "\nuniform sampler2D harnessIn;uniform ivec2 harnessOrigin;\n"
    "vec4 tin(int k){return texelFetch(harnessIn,ivec2(int(gl_FragCoord.x)-harnessOrigin.x,k),0);}\n";

template <typename F>
F proc(const char* name) {
    // The cast cannot check that F matches the named entry point, so the type and the string must
    // be changed together.
    return reinterpret_cast<F>(glProcAddress(name));
}

// Returns the program name, or 0 after copying the driver's log into *log when log is not null.
// Only a fragment shader is attached, so vertices go through OpenGL's fixed-function stage, which
// the glRects call in evalCases relies on.
GLuint buildProgram(const std::string& source, std::string* log) {
    auto createShader = proc<PFNGLCREATESHADERPROC>("glCreateShader");
    auto shaderSource = proc<PFNGLSHADERSOURCEPROC>("glShaderSource");
    auto compileShader = proc<PFNGLCOMPILESHADERPROC>("glCompileShader");
    auto getShaderiv = proc<PFNGLGETSHADERIVPROC>("glGetShaderiv");
    auto getShaderInfoLog = proc<PFNGLGETSHADERINFOLOGPROC>("glGetShaderInfoLog");
    auto createProgram = proc<PFNGLCREATEPROGRAMPROC>("glCreateProgram");
    auto attachShader = proc<PFNGLATTACHSHADERPROC>("glAttachShader");
    auto linkProgram = proc<PFNGLLINKPROGRAMPROC>("glLinkProgram");
    auto getProgramiv = proc<PFNGLGETPROGRAMIVPROC>("glGetProgramiv");
    auto getProgramInfoLog = proc<PFNGLGETPROGRAMINFOLOGPROC>("glGetProgramInfoLog");

    GLuint shader = createShader(GL_FRAGMENT_SHADER);
    const char* text = source.c_str();
    shaderSource(shader, 1, &text, nullptr);
    compileShader(shader);
    GLint ok = 0;
    // Holds at most 8191 characters of log plus the terminator; a longer log is cut there.
    char buffer[8192] = "";
    getShaderiv(shader, GL_COMPILE_STATUS, &ok);
    if (!ok) {
        getShaderInfoLog(shader, sizeof buffer, nullptr, buffer);
        if (log) *log = buffer;
        return 0;
    }
    GLuint program = createProgram();
    attachShader(program, shader);
    linkProgram(program);
    getProgramiv(program, GL_LINK_STATUS, &ok);
    if (!ok) {
        getProgramInfoLog(program, sizeof buffer, nullptr, buffer);
        if (log) *log = buffer;
        return 0;
    }
    return program;
}
}  // namespace

// The prelude comes after the shader files, so tin() is there for the test main the caller
// appends. A name that matches none of the files never breaks the loop, and all five are joined.
std::string imageShaderSource(const std::string& last) {
    std::string text;
    for (const char* name : kShaderFiles) {
        std::ifstream file(std::string(VITREA_SHADER_DIR) + "/" + name, std::ios::binary);
        std::stringstream content;
        content << file.rdbuf();
        text += content.str();
        if (last == name) break;
    }
    return text + kHarnessPrelude;
}

// Each case becomes one pixel of a one-row draw: inputs go up as a float texture, the test main
// runs once per pixel, and the row is read back as floats. Needs perCase of at least 1.
std::vector<Vec3> evalCases(const ShaderCases& cases, std::string* log) {
    std::string why;
    if (!useTestContext(&why)) {
        if (log) *log = why;
        return {};
    }
    // The renderer's own start-up puts the glyph atlas on unit 1, once.
    static bool rendererReady = false;
    if (!rendererReady) {
        initRenderer();
        rendererReady = true;
    }
    static std::map<std::string, GLuint> programs;
    // operator[] inserts 0 for a new source. A failed build leaves that 0 in place, so the next
    // call with the same source builds again and reports its log again.
    GLuint& program = programs[cases.source];
    if (!program) program = buildProgram(cases.source, log);
    if (!program) return {};

    // Integer division drops an incomplete last case: 6 inputs with perCase 2 give 3 cases, and so
    // would 7.
    const int count = (int)cases.inputs.size() / cases.perCase;
    std::vector<float> texels;
    texels.reserve((size_t)count * cases.perCase * 4);
    // The inputs are stored case by case, but the texture wants one column per case and one row
    // per k, so k is the outer loop. With perCase 2, the texel at column 2, row 1 is inputs[2 * 2
    // + 1], the sixth input.
    for (int k = 0; k < cases.perCase; ++k)
        for (int i = 0; i < count; ++i) {
            const Vec4& v = cases.inputs[(size_t)i * cases.perCase + k];
            texels.insert(texels.end(), {v.x, v.y, v.z, v.w});
        }

    auto activeTexture = proc<PFNGLACTIVETEXTUREPROC>("glActiveTexture");
    auto useProgram = proc<PFNGLUSEPROGRAMPROC>("glUseProgram");
    auto uniformLocation = proc<PFNGLGETUNIFORMLOCATIONPROC>("glGetUniformLocation");
    auto uniform3f = proc<PFNGLUNIFORM3FPROC>("glUniform3f");
    auto uniform1i = proc<PFNGLUNIFORM1IPROC>("glUniform1i");
    auto uniform2i = proc<PFNGLUNIFORM2IPROC>("glUniform2i");
    auto deleteFramebuffers = proc<PFNGLDELETEFRAMEBUFFERSPROC>("glDeleteFramebuffers");
    auto bindFramebuffer = proc<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    auto getIntegerv = glGetIntegerv;

    activeTexture(GL_TEXTURE2);
    GLuint input = uploadFloatTexture(count, cases.perCase, texels);
    activeTexture(GL_TEXTURE0);
    // Remembers what unit 0 holds, because creating the target may change that binding. Restoring
    // it keeps fr on its earlier texture and keeps the shader from sampling the texture it is
    // drawing into.
    GLint previousTexture = 0;
    getIntegerv(GL_TEXTURE_BINDING_2D, &previousTexture);
    // The target must reach the shifted row as well: x0 = 5, y0 = 2 and 3 cases need 8 x 3 pixels,
    // and the cases then see gl_FragCoord.x of 5.5, 6.5 and 7.5.
    GLuint target = bindFloatTarget(cases.x0 + count, cases.y0 + 1);
    glBindTexture(GL_TEXTURE_2D, (GLuint)previousTexture);
    glViewport(cases.x0, cases.y0, count, 1);

    useProgram(program);
    // A uniform the test main never uses may have location -1, which glUniform ignores, so a main
    // need not read all of these.
    uniform3f(uniformLocation(program, "u"), cases.u.x, cases.u.y, cases.u.z);
    uniform1i(uniformLocation(program, "fr"), 0);
    uniform1i(uniformLocation(program, "fn"), 1);
    uniform1i(uniformLocation(program, "harnessIn"), 2);
    uniform2i(uniformLocation(program, "harnessOrigin"), cases.x0, cases.y0);
    glRects(-1, -1, 1, 1);

    std::vector<float> pixels((size_t)count * 4);
    glReadPixels(cases.x0, cases.y0, count, 1, GL_RGBA, GL_FLOAT, pixels.data());
    std::vector<Vec3> results(count);
    for (int i = 0; i < count; ++i) results[i] = {pixels[4 * i], pixels[4 * i + 1], pixels[4 * i + 2]};

    // bindFloatTarget hands back just the texture, so the framebuffer's name is asked from GL
    // before it is unbound and deleted.
    GLint framebuffer = 0;
    getIntegerv(GL_FRAMEBUFFER_BINDING, &framebuffer);
    bindFramebuffer(GL_FRAMEBUFFER, 0);
    GLuint fb = (GLuint)framebuffer;
    deleteFramebuffers(1, &fb);
    glDeleteTextures(1, &target);
    activeTexture(GL_TEXTURE2);
    glDeleteTextures(1, &input);
    activeTexture(GL_TEXTURE0);
    return results;
}
