// The win32 backend's window, WGL context, window procedure, message pump,
// presentation, tick counter, failure box and GL entry-point lookup.
// Plain Win32 (user32, gdi32, opengl32); builds with MinGW-w64 and MSVC.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <GL/gl.h>

#include "../platform.h"
#include "../sections.h"
#include "../settings.h"

static_assert(sizeof(DEVMODEA) == 156, "DEVMODEA must have its full 156-byte layout");
static_assert(sizeof(PIXELFORMATDESCRIPTOR) == 40, "PIXELFORMATDESCRIPTOR is 40 bytes");

// Double-buffered RGBA, 32 colour bits with 8 of alpha, a 32-bit depth buffer,
// no stencil, main plane; everything else zero.
static const PIXELFORMATDESCRIPTOR pixelFormat = {
    40, 1, PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER, PFD_TYPE_RGBA,
    32,                // cColorBits
    0, 0, 0, 0, 0, 0,  // per-channel colour bits and shifts
    8, 0,              // cAlphaBits, cAlphaShift
    0, 0, 0, 0, 0,     // accumulation bits
    32,                // cDepthBits
    0,                 // cStencilBits
    0,                 // cAuxBuffers
    PFD_MAIN_PLANE, 0, 0, 0, 0};

SECTION_DATA(".introSt") static WNDCLASSA wc;
SECTION_DATA(".introSt") static DEVMODEA dmScreenSettings;
SECTION_DATA(".introSt") static MSG msg;

// Windows raises no signal for a closed pipe: the write just fails.
SECTION_CODE(".introFr") void prepareProcess() {}

// A lost session ends the process through WM_QUIT or the system; nothing to watch.
SECTION_CODE(".introFr") void onDisplayLost(void (*)()) {}

SECTION_CODE(".introFr") void* moduleHandle() {
    return (void*)GetModuleHandleA(NULL);
}

// Esc and closing become a quit message for the main loop; a resize sets the
// viewport; screen saver and monitor power-off are refused. First match decides.
SECTION_CODE(".introFr") static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wParam,
                                                             LPARAM lParam) {
    if (message == WM_SYSCOMMAND && (wParam == SC_SCREENSAVE || wParam == SC_MONITORPOWER)) return 0;
    if (message == WM_CLOSE || message == WM_DESTROY || (message == WM_KEYDOWN && wParam == VK_ESCAPE)) {
        PostQuitMessage(0);
        return 0;
    }
    // Before the context exists (the WM_SIZE sent during creation) this has no effect.
    if (message == WM_SIZE) glViewport(0, 0, LOWORD(lParam), HIWORD(lParam));
    if (message == WM_CHAR && wParam == 27) {
        PostQuitMessage(0);
        return 0;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

SECTION_CODE(".introFr") int openWindow(WindowState* state) {
    wc.style = CS_OWNDC | CS_HREDRAW | CS_VREDRAW;
    wc.lpfnWndProc = windowProc;
    wc.hInstance = (HINSTANCE)state->instance;
    wc.hbrBackground = CreateSolidBrush(0);  // kept until the process ends
    wc.lpszClassName = state->className;
    if (!RegisterClassA(&wc)) return 0;

    DWORD exStyle = 0;
    DWORD style = WS_POPUP | WS_VISIBLE | WS_OVERLAPPEDWINDOW;
    if (state->fullscreen) {
        dmScreenSettings.dmSize = sizeof dmScreenSettings;
        dmScreenSettings.dmFields = DM_BITSPERPEL | DM_PELSWIDTH | DM_PELSHEIGHT;
        dmScreenSettings.dmBitsPerPel = 32;
        dmScreenSettings.dmPelsWidth = (DWORD)renderWidth;
        dmScreenSettings.dmPelsHeight = (DWORD)renderHeight;
        if (ChangeDisplaySettingsA(&dmScreenSettings, CDS_FULLSCREEN) != DISP_CHANGE_SUCCESSFUL) return 0;
        exStyle = WS_EX_APPWINDOW;
        style = WS_POPUP | WS_VISIBLE;
        while (ShowCursor(FALSE) >= 0) {
        }
    }

    RECT rec = {0, 0, renderWidth, renderHeight};
    AdjustWindowRect(&rec, style, FALSE);
    int outerWidth = rec.right - rec.left;
    int outerHeight = rec.bottom - rec.top;
    // Arithmetic shifts: a window larger than the screen gets a negative
    // position and overhangs both edges equally.
    int x = (GetSystemMetrics(SM_CXSCREEN) - outerWidth) >> 1;
    int y = (GetSystemMetrics(SM_CYSCREEN) - outerHeight) >> 1;

    HWND window = CreateWindowExA(exStyle, state->className, "vitrea by Orin", style, x, y, outerWidth,
                                  outerHeight, NULL, NULL, (HINSTANCE)state->instance, NULL);
    state->window = (void*)window;
    if (!window) return 0;

    HDC deviceContext = GetDC(window);
    state->deviceContext = (void*)deviceContext;
    if (!deviceContext) return 0;

    int format = ChoosePixelFormat(deviceContext, &pixelFormat);
    if (!format) return 0;
    if (!SetPixelFormat(deviceContext, format, &pixelFormat)) return 0;

    HGLRC glContext = wglCreateContext(deviceContext);
    state->glContext = (void*)glContext;
    if (!glContext) return 0;
    if (!wglMakeCurrent(deviceContext, glContext)) return 0;
    return 1;
}

SECTION_CODE(".introFr") void closeWindow(WindowState* state) {
    if (state->glContext) {
        wglMakeCurrent(NULL, NULL);
        wglDeleteContext((HGLRC)state->glContext);
    }
    if (state->deviceContext) ReleaseDC((HWND)state->window, (HDC)state->deviceContext);
    if (state->window) DestroyWindow((HWND)state->window);
    UnregisterClassA(state->className, (HINSTANCE)state->instance);
    if (state->fullscreen) {
        ChangeDisplaySettingsA(NULL, 0);
        while (ShowCursor(TRUE) < 0) {
        }
    }
}

SECTION_CODE(".introFr") int drainMessages() {
    int quit = 0;
    while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE)) {
        if (msg.message == WM_QUIT) quit = 1;
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
    }
    return quit;
}

SECTION_CODE(".introFr") void presentFrame(WindowState* state) {
    SwapBuffers((HDC)state->deviceContext);
}

SECTION_CODE(".introFr") unsigned int tickCount() {
    return (unsigned int)GetTickCount();
}

SECTION_CODE(".introFr") void showFailureBox(const char* text, const char* title) {
    MessageBoxA(NULL, text, title, 0x30);  // MB_ICONWARNING, OK button
}

// Some drivers answer an unknown name with 1, 2, 3 or -1 instead of null.
SECTION_CODE(".introFr") void* glProcAddress(const char* name) {
    intptr_t address = reinterpret_cast<intptr_t>(wglGetProcAddress(name));
    if (address >= -1 && address <= 3) return nullptr;
    return reinterpret_cast<void*>(address);
}
