// Shader programs, accumulation targets and the two passes of a frame.
// Every post-1.1 entry point and every uniform location is looked up by name
// each time it is used; no OpenGL result or error is ever examined.
#include "renderer.h"

#include <ctype.h>
#include <stddef.h>
#include <stdio.h>

#include "../atlas/atlas.h"
#include "gl_api.h"
#include "sections.h"
#include "settings.h"

SECTION_DATA(".introSt") unsigned int imageProgram = 0;
SECTION_DATA(".introSt") unsigned int displayProgram = 0;
SECTION_DATA(".introSt") unsigned int accumTextures[2] = {0, 0};
SECTION_DATA(".introSt") unsigned int atlasTexture = 0;
SECTION_DATA(".introSt") unsigned int accumFramebuffer = 0;
SECTION_DATA(".introSt") int pingPong = 0;
SECTION_DATA(".introSt") float frameTotal = 0.0f;
SECTION_DATA(".introSt") int renderWidth = RENDER_WIDTH;
SECTION_DATA(".introSt") int renderHeight = RENDER_HEIGHT;
SECTION_DATA(".introSt") void (*imagePass)(unsigned int texture) = nullptr;

SECTION_DATA(".introSt") static char info[60000];
SECTION_DATA(".introSt") static int result;

SECTION_CODE(".introSh") unsigned int compileProgram(const char* const* text) {
    GLuint program = glProc(glCreateProgram)();
    GLuint shader = glProc(glCreateShader)(GL_FRAGMENT_SHADER);
    glProc(glShaderSource)(shader, 1, text, nullptr);
    glProc(glCompileShader)(shader);
    glProc(glAttachShader)(program, shader);
    glProc(glGetObjectParameterivARB)(shader, GL_OBJECT_COMPILE_STATUS_ARB, &result);
    glProc(glGetInfoLogARB)(shader, sizeof info, nullptr, info);
    if (info[0] != '\0') {
        fprintf(stdout, "SHADER COMPILE LOG (Prog %i):\n", (int)program);
        fputs(info, stdout);  // the driver's text, never a format
        fprintf(stdout, "\n");
    } else {
        fprintf(stdout, "Shader prog %i: OK\n", (int)program);
    }
    fflush(stdout);
    glProc(glLinkProgram)(program);
    return program;
}

SECTION_CODE(".introIn") void initRenderer() {
    imageProgram = compileProgram(&imageShaderText);
    displayProgram = compileProgram(&displayShaderText);

    GLuint names[3];
    glGenTextures(3, names);
    accumTextures[0] = names[0];
    accumTextures[1] = names[1];
    atlasTexture = names[2];
    for (GLuint texture : accumTextures) {
        glBindTexture(GL_TEXTURE_2D, texture);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
        glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, renderWidth, renderHeight, 0, GL_RGBA, GL_FLOAT,
                     nullptr);
    }

    buildGlyphAtlas();

    glProc(glGenFramebuffers)(1, &accumFramebuffer);

    // The running sum assumes both targets start at zero; storage comes
    // uninitialised, so clear each once (the default clear colour is zero).
    for (GLuint texture : accumTextures) {
        glProc(glBindFramebuffer)(GL_FRAMEBUFFER, accumFramebuffer);
        glProc(glFramebufferTexture2D)(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
        glClear(GL_COLOR_BUFFER_BIT);
    }
    glProc(glBindFramebuffer)(GL_FRAMEBUFFER, 0);
}

// Sets up the image program's pass: it reads the current sum and writes the
// new one into the other target.
SECTION_CODE(".introFr") static void bindImagePass() {
    glProc(glBindFramebuffer)(GL_FRAMEBUFFER, accumFramebuffer);
    glProc(glFramebufferTexture2D)(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D,
                                   accumTextures[pingPong], 0);
    glBindTexture(GL_TEXTURE_2D, accumTextures[1 - pingPong]);
    glProc(glUseProgram)(imageProgram);
    glProc(glUniform3f)(glProc(glGetUniformLocation)(imageProgram, "u"), (float)renderWidth,
                        (float)renderHeight, frameTotal);
    glProc(glUniform1i)(glProc(glGetUniformLocation)(imageProgram, "fr"), 0);
    glProc(glUniform1i)(glProc(glGetUniformLocation)(imageProgram, "fn"), 1);
}

// Adds this frame's sample to the running sum.
SECTION_CODE(".introFr") static void accumulate() {
    if (imagePass) {
        imagePass(accumTextures[pingPong]);
    } else {
        bindImagePass();
        glRects(-1, -1, 1, 1);
    }
    pingPong = 1 - pingPong;
}

// Draws the latest sum divided by the frame total into the back buffer.
SECTION_CODE(".introFr") static void display() {
    glProc(glBindFramebuffer)(GL_FRAMEBUFFER, 0);
    glBindTexture(GL_TEXTURE_2D, accumTextures[1 - pingPong]);
    glProc(glUseProgram)(displayProgram);
    glProc(glUniform3f)(glProc(glGetUniformLocation)(displayProgram, "u"), (float)renderWidth,
                        (float)renderHeight, frameTotal);
    glProc(glUniform1i)(glProc(glGetUniformLocation)(displayProgram, "fr"), 0);
    glRects(-1, -1, 1, 1);
}

SECTION_CODE(".introFr") int renderFrameInBands(int bands, int (*bandDone)(int band, void* data), void* data) {
    frameTotal += 1.0f;
    bindImagePass();
    glEnable(GL_SCISSOR_TEST);
    for (int band = 0; band < bands; ++band) {
        int first = renderHeight * band / bands, next = renderHeight * (band + 1) / bands;
        glScissor(0, first, renderWidth, next - first);
        glRects(-1, -1, 1, 1);
        glFinish();
        if (!bandDone(band, data) && band + 1 < bands) {
            // The bands drawn went into the target the next frame writes whole;
            // the sum the next frame reads is untouched.
            glDisable(GL_SCISSOR_TEST);
            frameTotal -= 1.0f;
            return 0;
        }
    }
    glDisable(GL_SCISSOR_TEST);
    pingPong = 1 - pingPong;
    display();
    return 1;
}

SECTION_CODE(".introFr") int softwareRendererName(const char* name) {
    static const char* const software[] = {"llvmpipe", "softpipe", "swrast", "software rasterizer",
                                           "gdi generic", "basic render driver"};
    for (const char* word : software)
        for (const char* at = name; *at; ++at) {
            size_t i = 0;
            while (word[i] && at[i] && tolower((unsigned char)at[i]) == word[i]) ++i;
            if (!word[i]) return 1;
        }
    return 0;
}

SECTION_CODE(".introFr") void renderFrame(float t) {
    if (ENFORCE_LIMITS && !(t < (float)MAX_PRECALC_SECONDS && frameTotal < (float)MAX_FRAMES)) return;
    // Past 2^24 frames the float total no longer grows; adding more samples
    // would brighten the picture without bound, so keep showing the average.
    if (frameTotal + 1.0f != frameTotal) {
        frameTotal += 1.0f;
        accumulate();
    }
    display();
}
