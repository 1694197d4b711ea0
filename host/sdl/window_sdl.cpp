// The sdl backend's window, OpenGL context, message pump, presentation, tick
// counter and failure box (SDL2). It mirrors the Win32 backend step for step:
// video start-up stands for the class registration, and the display-mode check
// comes before the window exists because SDL switches modes at creation.
#include <SDL.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include "../gl_api.h"
#include "../platform.h"
#include "../sections.h"
#include "../settings.h"

extern "C" void VITREA_GLAPI glViewport(GLint x, GLint y, GLsizei width, GLsizei height);

// The console's results are ignored, so a closed pipe must fail the write,
// not raise SIGPIPE, whose default action ends the process at once.
void prepareProcess() {
    signal(SIGPIPE, SIG_IGN);
}

void* moduleHandle() {
    static const char self = 0;
    return (void*)&self;
}

// Mesa's llvmpipe offers GLSL 4.50; these make it accept "#version 460". They
// must be in place before the GL library loads, and a value the user set wins.
static void allowGlsl460OnMesa() {
    setenv("MESA_GL_VERSION_OVERRIDE", "4.6COMPAT", 0);
    setenv("MESA_GLSL_VERSION_OVERRIDE", "460", 0);
}

// Without any display SDL falls back to its offscreen driver, whose window no
// one can see, close or send Esc to. Take it only when SDL_VIDEODRIVER names
// it, as the tests and vitrea-still do.
static int videoDriverShowsWindows() {
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!driver) return 0;
    if (strcmp(driver, "offscreen") != 0) return 1;
    const char* wanted = SDL_getenv("SDL_VIDEODRIVER");
    return wanted && strstr(wanted, driver) != nullptr;
}

static SDL_Window* createWindow(int fullscreen) {
    Uint32 flags = SDL_WINDOW_OPENGL | SDL_WINDOW_HIDDEN | (fullscreen ? 0 : SDL_WINDOW_RESIZABLE);
    SDL_GL_SetAttribute(SDL_GL_DOUBLEBUFFER, 1);
    SDL_GL_SetAttribute(SDL_GL_STENCIL_SIZE, 0);
    SDL_GL_SetAttribute(SDL_GL_CONTEXT_PROFILE_MASK, SDL_GL_CONTEXT_PROFILE_COMPATIBILITY);
    // The pixel format is a request, not a demand, as ChoosePixelFormat takes
    // it: 8 bits per colour with 8 of alpha, then without alpha, then whatever
    // colour the display has (a 16-bit one); each with the deepest depth buffer
    // it offers, down to none. Nothing draws with alpha or depth.
    static const struct {
        int colour, alpha;
    } formats[] = {{8, 8}, {8, 0}, {0, 0}};
    static const int depths[] = {32, 24, 16, 0};
    for (const auto& format : formats) {
        SDL_GL_SetAttribute(SDL_GL_RED_SIZE, format.colour);
        SDL_GL_SetAttribute(SDL_GL_GREEN_SIZE, format.colour);
        SDL_GL_SetAttribute(SDL_GL_BLUE_SIZE, format.colour);
        SDL_GL_SetAttribute(SDL_GL_ALPHA_SIZE, format.alpha);
        for (int depth : depths) {
            SDL_GL_SetAttribute(SDL_GL_DEPTH_SIZE, depth);
            SDL_Window* window = SDL_CreateWindow("vitrea by Orin", SDL_WINDOWPOS_CENTERED,
                                                  SDL_WINDOWPOS_CENTERED, renderWidth, renderHeight, flags);
            if (window) return window;
        }
    }
    return nullptr;
}

// SDL switches the display mode when it shows a full-screen window, and goes
// on in the old mode if the switch fails: check that it took.
static int fullScreenModeTaken(SDL_Window* window) {
    SDL_DisplayMode current;
    int display = SDL_GetWindowDisplayIndex(window);
    return (SDL_GetWindowFlags(window) & SDL_WINDOW_FULLSCREEN) && display >= 0 &&
           SDL_GetCurrentDisplayMode(display, &current) == 0 && current.w == renderWidth &&
           current.h == renderHeight;
}

// Why openWindow failed, for the failure box to put on standard error: the
// box says only that the window failed. (vitrea-still gives its own reason.)
static char windowFailure[320];

static int windowFailed(const char* step, const char* reason = SDL_GetError()) {
    snprintf(windowFailure, sizeof windowFailure, "%s failed: %s", step, reason);
    return 0;
}

int openWindow(WindowState* state) {
    allowGlsl460OnMesa();
    // By default SDL minimises a full-screen window that loses the focus and
    // gives the desktop mode back; the frames counted while it is minimised
    // draw nothing and would darken the average for the rest of the run.
    // A value the user set in the environment wins.
    SDL_SetHint(SDL_HINT_VIDEO_MINIMIZE_ON_FOCUS_LOSS, "0");
    if (SDL_InitSubSystem(SDL_INIT_VIDEO) != 0) return windowFailed("video initialisation");
    if (!videoDriverShowsWindows()) return windowFailed("finding a display", "no display to show a window on");
    SDL_DisableScreenSaver();

    SDL_DisplayMode mode = {0, renderWidth, renderHeight, 0, nullptr};
    if (state->fullscreen) {
        SDL_DisplayMode closest;
        if (!SDL_GetClosestDisplayMode(0, &mode, &closest) || closest.w != renderWidth ||
            closest.h != renderHeight)
            return windowFailed("finding a full-screen mode of the render size", "the display has none");
        mode = closest;
        SDL_ShowCursor(SDL_DISABLE);
    }

    SDL_Window* window = createWindow(state->fullscreen);
    state->window = window;
    if (!window) return windowFailed("creating an OpenGL window");
    if (state->fullscreen && (SDL_SetWindowDisplayMode(window, &mode) != 0 ||
                              SDL_SetWindowFullscreen(window, SDL_WINDOW_FULLSCREEN) != 0))
        return windowFailed("switching to full screen");
    SDL_ShowWindow(window);
    if (state->fullscreen && !fullScreenModeTaken(window))
        return windowFailed("switching the display mode", "the display stayed in another mode");
    // SDL draws through the window itself; it stands in for the device context.
    state->deviceContext = window;

    state->glContext = SDL_GL_CreateContext(window);
    if (!state->glContext) return windowFailed("creating the OpenGL context");
    if (SDL_GL_MakeCurrent(window, (SDL_GLContext)state->glContext) != 0)
        return windowFailed("making the OpenGL context current");
    return 1;
}

void closeWindow(WindowState* state) {
    SDL_Window* window = (SDL_Window*)state->window;
    if (state->glContext) {
        SDL_GL_MakeCurrent(window, nullptr);
        SDL_GL_DeleteContext((SDL_GLContext)state->glContext);
    }
    if (window) SDL_DestroyWindow(window);  // leaves full screen and restores the mode
    if (state->fullscreen) SDL_ShowCursor(SDL_ENABLE);
    SDL_EnableScreenSaver();
    SDL_QuitSubSystem(SDL_INIT_VIDEO);
}

static void setViewportToWindow(Uint32 windowId) {
    SDL_Window* window = SDL_GetWindowFromID(windowId);
    if (!window) return;
    int width = 0, height = 0;
    if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_MINIMIZED)) SDL_GL_GetDrawableSize(window, &width, &height);
    if (SDL_GL_GetCurrentContext()) glViewport(0, 0, width, height);
}

int drainMessages() {
    int quit = 0;
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
        switch (event.type) {
        case SDL_QUIT:
            quit = 1;
            break;
        case SDL_KEYDOWN:
            if (event.key.keysym.sym == SDLK_ESCAPE) quit = 1;
            break;
        case SDL_TEXTINPUT:
            if (event.text.text[0] == 27) quit = 1;
            break;
        case SDL_WINDOWEVENT:
            switch (event.window.event) {
            case SDL_WINDOWEVENT_CLOSE:
                quit = 1;
                break;
            case SDL_WINDOWEVENT_SIZE_CHANGED:
            case SDL_WINDOWEVENT_MINIMIZED:
            case SDL_WINDOWEVENT_RESTORED:
                setViewportToWindow(event.window.windowID);
                break;
            }
            break;
        }
    }
    return quit;
}

void presentFrame(WindowState* state) {
    SDL_GL_SwapWindow((SDL_Window*)state->window);
}

unsigned int tickCount() {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    unsigned long long ms = (unsigned long long)now.tv_sec * 1000u + (unsigned long long)now.tv_nsec / 1000000u;
    return (unsigned int)ms;
}

// The process that shows the failure box, while it does; 0 otherwise.
static pid_t boxOwner = 0;

// Runs in every child forked while the box is up, that is SDL's box process:
// it ends when its parent does (SIGTERM, Ctrl-C), taking its window along.
static void endWithBoxOwner() {
    if (!boxOwner) return;
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != boxOwner) _exit(1);  // the parent ended before the line above
}

void showFailureBox(const char* text, const char* title) {
    static int childHandlerSet = 0;
    if (!childHandlerSet) childHandlerSet = pthread_atfork(nullptr, nullptr, endWithBoxOwner) == 0;
    if (windowFailure[0]) fprintf(stderr, "vitrea: %s\n", windowFailure);
    boxOwner = getpid();
    // SDL draws the X11 box in a child process, which now and then fails to
    // start it; try a few times before falling back to standard error.
    int shown = 0;
    for (int attempt = 0; attempt < 3 && !shown; ++attempt)
        shown = SDL_ShowSimpleMessageBox(SDL_MESSAGEBOX_WARNING, title, text, nullptr) == 0;
    boxOwner = 0;
    if (!shown) fprintf(stderr, "%s: %s\n", title, text);
}

void* glProcAddress(const char* name) {
    return SDL_GL_GetProcAddress(name);
}
