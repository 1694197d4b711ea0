/*
 * Opens one OpenGL context on demand and gives tests float render targets, pixel readback and
 * float textures. useTestContext must have succeeded before the other functions, which call OpenGL
 * directly. bindFloatTarget leaves its framebuffer bound, and readFloatPixels reads whichever one
 * is bound at that moment.
 */
#include "gl_fixture.h"

#include <GL/gl.h>
#include <GL/glext.h>
#include <stdlib.h>

#include "platform.h"
#include "settings.h"

namespace {
WindowState testWindow = {nullptr, nullptr, nullptr, nullptr, 0, "DuSK"};
// A failure is remembered too, so later calls report it without trying again.
int opened = 0;  // 0 not tried, 1 open, -1 failed
}  // namespace

bool useTestContext(std::string* why) {
    if (opened == 0) {
        // Must come before openWindow, since SDL picks its video driver when video starts; the 1
        // replaces a value already set.
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        testWindow.instance = moduleHandle();
        opened = openWindow(&testWindow) ? 1 : -1;
    }
    if (opened < 0 && why) *why = "no OpenGL context through SDL's offscreen driver";
    return opened > 0;
}

unsigned int bindFloatTarget(int width, int height) {
    GLuint texture = 0, framebuffer = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    // The default minifying filter needs mipmaps, and this texture has only level 0.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // The null pointer allocates storage without filling it, so texels are undefined until drawn
    // or cleared.
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr);
    auto genFramebuffers = (PFNGLGENFRAMEBUFFERSPROC)glProcAddress("glGenFramebuffers");
    auto bindFramebuffer = (PFNGLBINDFRAMEBUFFERPROC)glProcAddress("glBindFramebuffer");
    auto framebufferTexture = (PFNGLFRAMEBUFFERTEXTURE2DPROC)glProcAddress("glFramebufferTexture2D");
    genFramebuffers(1, &framebuffer);
    bindFramebuffer(GL_FRAMEBUFFER, framebuffer);
    framebufferTexture(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
    glViewport(0, 0, width, height);
    return texture;
}

std::vector<float> readFloatPixels(int width, int height) {
    // The cast makes the whole product size_t; 64 x 36 gives 9216 floats.
    std::vector<float> pixels((size_t)width * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_FLOAT, pixels.data());
    return pixels;
}

// `texels` must hold at least width * height * 4 floats.
unsigned int uploadFloatTexture(int width, int height, const std::vector<float>& texels) {
    GLuint texture = 0;
    glGenTextures(1, &texture);
    glBindTexture(GL_TEXTURE_2D, texture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, texels.data());
    return texture;
}
