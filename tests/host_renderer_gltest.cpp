// The renderer (host/renderer.cpp) on llvmpipe at 64 x 36: compile reports,
// the running sum and its average in the window, the viewport's rectangle,
// zeroed targets. A test image program with known samples replaces the real one.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <string.h>

#include <string>
#include <vector>

#include "gl_fixture.h"
#include "platform.h"
#include "renderer.h"

namespace {

const int W = 64, H = 36;

// Red adds 0.1 x the frame total, green 0.5, blue (x + 0.5) / 64 every frame, so after
// n frames the average is 0.05 (n + 1), 0.5 and (x + 0.5) / 64.
const char* const countingShader =
    "#version 460\n"
    "uniform vec3 u;uniform sampler2D fr;uniform sampler2D fn;out vec3 c;\n"
    "void main(){vec2 uv=gl_FragCoord.xy/u.xy;"
    "c=texture(fr,uv).xyz+vec3(.1*u.z,.5,gl_FragCoord.x/64.);}";

std::string rendererReport;        // what initRenderer printed
std::vector<float> startSums[2];   // both targets right after initRenderer
unsigned int countingProgram = 0;

template <typename F>
F glFunction(const char* name) {
    return reinterpret_cast<F>(glProcAddress(name));
}

std::vector<float> readTexture(unsigned int texture) {
    static GLuint framebuffer = 0;
    if (!framebuffer) glFunction<PFNGLGENFRAMEBUFFERSPROC>("glGenFramebuffers")(1, &framebuffer);
    auto bind = glFunction<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer");
    bind(GL_FRAMEBUFFER, framebuffer);
    glFunction<PFNGLFRAMEBUFFERTEXTURE2DPROC>("glFramebufferTexture2D")(
        GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    std::vector<float> texels = readFloatPixels(W, H);
    bind(GL_FRAMEBUFFER, 0);
    return texels;
}

std::vector<float> readWindow() {
    glFunction<PFNGLBINDFRAMEBUFFERPROC>("glBindFramebuffer")(GL_FRAMEBUFFER, 0);
    return readFloatPixels(W, H);
}

std::string compileQuietly(const char* text, unsigned int* program) {
    testing::internal::CaptureStdout();
    *program = compileProgram(&text);
    return testing::internal::GetCapturedStdout();
}

// The log that the driver holds for the one shader attached to `program`.
std::string shaderLog(unsigned int program) {
    GLuint shader = 0;
    GLsizei count = 0;
    glFunction<PFNGLGETATTACHEDSHADERSPROC>("glGetAttachedShaders")(program, 1, &count, &shader);
    GLint length = 0;
    glFunction<PFNGLGETSHADERIVPROC>("glGetShaderiv")(shader, GL_INFO_LOG_LENGTH, &length);
    std::string log(length > 0 ? length : 1, '\0');
    glFunction<PFNGLGETSHADERINFOLOGPROC>("glGetShaderInfoLog")(shader, log.size(), nullptr, &log[0]);
    log.resize(strlen(log.c_str()));
    return log;
}

class HostRendererGLTest : public testing::Test {
protected:
    void SetUp() override {
        std::string why;
        if (!useTestContext(&why)) GTEST_SKIP() << why;
        if (rendererReport.empty()) {
            testing::internal::CaptureStdout();
            initRenderer();
            rendererReport = testing::internal::GetCapturedStdout();
            startSums[0] = readTexture(accumTextures[0]);
            startSums[1] = readTexture(accumTextures[1]);
            compileQuietly(countingShader, &countingProgram);
        }
    }

    // Zeroed targets, the counting program and the full viewport.
    void restart() {
        std::vector<float> zero(W * H * 4, 0.0f);
        for (unsigned int texture : accumTextures) {
            glBindTexture(GL_TEXTURE_2D, texture);
            glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, W, H, GL_RGBA, GL_FLOAT, zero.data());
        }
        imageProgram = countingProgram;
        frameTotal = 0.0f;
        pingPong = 0;
        glViewport(0, 0, W, H);
    }
};

TEST_F(HostRendererGLTest, InitRendererReportsImageThenDisplayProgram) {
    std::string image = std::to_string(imageProgram), display = std::to_string(displayProgram);
    size_t imageAt = rendererReport.find("Shader prog " + image + ": OK\n");
    if (imageAt == std::string::npos) imageAt = rendererReport.find("SHADER COMPILE LOG (Prog " + image + "):\n");
    size_t displayAt = rendererReport.find("Shader prog " + display + ": OK\n");
    ASSERT_NE(imageAt, std::string::npos) << rendererReport;
    ASSERT_NE(displayAt, std::string::npos) << rendererReport;
    EXPECT_LT(imageAt, displayAt) << rendererReport;
    EXPECT_EQ(rendererReport.substr(displayAt), "Shader prog " + display + ": OK\n");
}

TEST_F(HostRendererGLTest, CompileReportsOkOrTheLogVerbatim) {
    unsigned int good = 0;
    std::string out = compileQuietly(countingShader, &good);
    EXPECT_EQ(out, "Shader prog " + std::to_string(good) + ": OK\n");

    // A log with per-cent signs, then a good program right after the failed one.
    unsigned int broken = 0;
    out = compileQuietly("#version 460\n#error 100% broken %s %n\nvoid main(){}", &broken);
    std::string log = shaderLog(broken);
    EXPECT_NE(log.find("100% broken %s %n"), std::string::npos) << log;
    EXPECT_EQ(out, "SHADER COMPILE LOG (Prog " + std::to_string(broken) + "):\n" + log + "\n");
    EXPECT_NE(broken, 0u);
    out = compileQuietly(countingShader, &good);
    EXPECT_EQ(out, "Shader prog " + std::to_string(good) + ": OK\n");

    // A log longer than the 60000-byte buffer is cut to 59999 bytes.
    std::string text = "#version 460\n";
    for (int i = 0; i < 800; ++i) text += "#error " + std::string(90, 'x') + "\n";
    text += "void main(){}";
    out = compileQuietly(text.c_str(), &broken);
    log = shaderLog(broken);
    ASSERT_GT(log.size(), 60000u);
    EXPECT_EQ(out, "SHADER COMPILE LOG (Prog " + std::to_string(broken) + "):\n" + log.substr(0, 59999) + "\n");
}

TEST_F(HostRendererGLTest, TargetsStartAtZero) {
    for (int target = 0; target < 2; ++target)
        for (size_t i = 0; i < startSums[target].size(); ++i)
            if (i % 4 != 3) {
                ASSERT_EQ(startSums[target][i], 0.0f) << "target " << target << " at " << i / 4;
            }
}

TEST_F(HostRendererGLTest, WindowShowsSumDividedByFrames) {
    restart();
    for (int n = 1; n <= 4; ++n) {
        renderFrame(0.0f);
        ASSERT_EQ(frameTotal, (float)n);
        // The window holds 8 bits per channel: within half a step of the average.
        std::vector<float> window = readWindow();
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                const float* p = &window[(y * W + x) * 4];
                ASSERT_NEAR(p[0], 0.05f * (n + 1), 0.5f / 255 + 1e-6f) << "frame " << n << " at " << x << "," << y;
                ASSERT_NEAR(p[1], 0.5f, 0.5f / 255 + 1e-6f) << "frame " << n << " at " << x << "," << y;
                ASSERT_NEAR(p[2], (x + 0.5f) / 64, 0.5f / 255 + 1e-6f) << "frame " << n << " at " << x << "," << y;
            }
    }
    // The latest target holds the sum of all four samples, the other the first three.
    std::vector<float> latest = readTexture(accumTextures[1 - pingPong]);
    std::vector<float> previous = readTexture(accumTextures[pingPong]);
    for (int i = 0; i < W * H; ++i) {
        int x = i % W;
        ASSERT_NEAR(latest[i * 4 + 0], 1.0f, 1e-6f) << i;
        ASSERT_EQ(latest[i * 4 + 1], 2.0f) << i;
        ASSERT_EQ(latest[i * 4 + 2], 4 * (x + 0.5f) / 64) << i;
        ASSERT_NEAR(previous[i * 4 + 0], 0.6f, 1e-6f) << i;
        ASSERT_EQ(previous[i * 4 + 1], 1.5f) << i;
    }
}

// A frame drawn in bands (7 of 36 rows: bands of 5 and 6 rows) adds every
// pixel's sample exactly once, bit for bit as one draw does, and reports each
// band in order.
TEST_F(HostRendererGLTest, FrameInBandsEqualsOneDraw) {
    restart();
    for (int n = 0; n < 3; ++n) renderFrame(0.0f);
    std::vector<float> once = readTexture(accumTextures[1 - pingPong]);
    restart();
    std::vector<int> reported;
    auto done = [](int band, void* data) {
        static_cast<std::vector<int>*>(data)->push_back(band);
        return 1;
    };
    for (int n = 0; n < 3; ++n) EXPECT_EQ(renderFrameInBands(7, done, &reported), 1);
    EXPECT_EQ(frameTotal, 3.0f);
    EXPECT_EQ(reported, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6}));
    EXPECT_TRUE(readTexture(accumTextures[1 - pingPong]) == once) << "the banded sum differs from one draw's";
}

// A frame abandoned after some of its bands leaves the sum and the frame
// total as they were, whichever band it stops at; the next frame is drawn as
// if the abandoned one had never begun. Stopping at the last band stops
// nothing: the frame is done.
TEST_F(HostRendererGLTest, AbandonedBandedFrameLeavesTheSum) {
    restart();
    for (int n = 0; n < 3; ++n) renderFrame(0.0f);
    std::vector<float> three = readTexture(accumTextures[1 - pingPong]);
    for (int stopAt : {0, 3}) {
        SCOPED_TRACE(stopAt);
        restart();
        for (int n = 0; n < 2; ++n) renderFrame(0.0f);
        std::vector<float> two = readTexture(accumTextures[1 - pingPong]);
        auto stopAfter = [](int band, void* data) { return band < *static_cast<int*>(data) ? 1 : 0; };
        EXPECT_EQ(renderFrameInBands(7, stopAfter, &stopAt), 0);
        EXPECT_EQ(frameTotal, 2.0f);
        EXPECT_TRUE(readTexture(accumTextures[1 - pingPong]) == two) << "the abandoned bands reached the sum";
        renderFrame(0.0f);
        EXPECT_TRUE(readTexture(accumTextures[1 - pingPong]) == three) << "the frame after differs";
    }
    restart();
    for (int n = 0; n < 2; ++n) renderFrame(0.0f);
    auto never = [](int, void*) { return 0; };
    EXPECT_EQ(renderFrameInBands(1, never, nullptr), 1);
    EXPECT_EQ(frameTotal, 3.0f);
    EXPECT_TRUE(readTexture(accumTextures[1 - pingPong]) == three);
}

TEST_F(HostRendererGLTest, SmallerViewportUpdatesOnlyItsRectangle) {
    restart();
    glViewport(0, 0, 16, 8);
    renderFrame(0.0f);
    renderFrame(0.0f);
    glViewport(0, 0, W, H);
    EXPECT_EQ(frameTotal, 2.0f);
    std::vector<float> sum = readTexture(accumTextures[1 - pingPong]);
    for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
            bool inside = x < 16 && y < 8;
            const float* p = &sum[(y * W + x) * 4];
            ASSERT_NEAR(p[0], inside ? 0.3f : 0.0f, 1e-6f) << x << "," << y;
            ASSERT_EQ(p[1], inside ? 1.0f : 0.0f) << x << "," << y;
        }
}

TEST_F(HostRendererGLTest, FrameTotalPast2To24StopsAddingButStillDisplays) {
    restart();
    renderFrame(0.0f);  // one sample: red 0.1, green 0.5
    frameTotal = 16777216.0f;
    int before = pingPong;
    renderFrame(0.0f);
    EXPECT_EQ(frameTotal, 16777216.0f);
    EXPECT_EQ(pingPong, before);
    std::vector<float> sum = readTexture(accumTextures[1 - pingPong]);
    EXPECT_NEAR(sum[0], 0.1f, 1e-6f);
    EXPECT_EQ(sum[1], 0.5f);
    std::vector<float> window = readWindow();
    EXPECT_EQ(window[1], 0.0f);  // 0.5 / 2^24 rounds to 0 in 8 bits
}

}  // namespace
