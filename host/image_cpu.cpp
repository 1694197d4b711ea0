// The image pass on the native CPU engine. The engine renders a frame on every
// core while this thread keeps taking window messages, so Esc or closing the
// window stops it between two batches instead of after a whole frame.
#include "image_engine.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "../atlas/atlas.h"
#include "../cpu/engine.h"
#include "gl_api.h"
#include "platform.h"
#include "renderer.h"

static std::vector<float> cpuSum;  // RGB, top row first
static int quitSeen = 0;
// The frame in progress: asked to stop, and still rendering (every engine
// thread has ended once it is false).
static std::atomic<bool> frameStop(false), frameRunning(false);

static void cpuImagePass(unsigned int texture) {
    frameStop = false;
    frameRunning = true;
    std::thread worker([] {
        // Next-event estimation: the shader's picture with less noise per frame.
        vitrea_cpu::renderFrame(renderWidth, renderHeight, frameTotal, vitrea_cpu::Estimator::NEE, cpuSum.data(),
                                nullptr, 0, &frameStop);
        frameRunning = false;
    });
    while (frameRunning) {
        if (drainMessages()) {
            quitSeen = 1;
            frameStop = true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    worker.join();
    if (quitSeen) return;
    // Texture rows run bottom-up.
    glBindTexture(GL_TEXTURE_2D, texture);
    for (int y = 0; y < renderHeight; ++y)
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, y, renderWidth, 1, GL_RGB, GL_FLOAT,
                        cpuSum.data() + (size_t)(renderHeight - 1 - y) * renderWidth * 3);
}

void chooseImageEngine() {
    const char* asked = getenv("VITREA_ENGINE");
    const char* renderer = (const char*)glGetString(GL_RENDERER);
    int cpu = renderer && softwareRendererName(renderer);
    if (asked && strcmp(asked, "cpu") == 0) cpu = 1;
    else if (asked && strcmp(asked, "gl") == 0) cpu = 0;
    else if (asked && *asked && strcmp(asked, "auto") != 0)
        fprintf(stderr, "vitrea: VITREA_ENGINE is gl, cpu or auto; choosing by the OpenGL renderer\n");
    if (!cpu) return;
    vitrea_cpu::initEngine(glyphAtlasPixels());
    cpuSum.assign((size_t)renderWidth * renderHeight * 3, 0.0f);
    imagePass = cpuImagePass;
}

void stopImageEngine() {
    frameStop = true;
    while (frameRunning) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int quitDuringFrame() { return quitSeen; }
