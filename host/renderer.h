// The progressive renderer: shader programs, the two floating-point
// accumulation targets, and the two passes of every frame.
#pragma once

// The embedded shader texts, each a pointer to its NUL-terminated text.
extern const char* const imageShaderText;
extern const char* const displayShaderText;

extern unsigned int imageProgram;
extern unsigned int displayProgram;
extern unsigned int accumTextures[2];
extern unsigned int atlasTexture;
extern unsigned int accumFramebuffer;
extern int pingPong;
extern float frameTotal;

// Size of the accumulation targets and the value of u.xy; RENDER_WIDTH x
// RENDER_HEIGHT unless a tool sets another size before initRenderer.
extern int renderWidth;
extern int renderHeight;

// Compiles one fragment-shader text into a program, prints its compile report
// and links it. A program that failed is returned like a good one.
unsigned int compileProgram(const char* const* text);
// Builds both programs, the accumulation targets, the glyph atlas and the
// framebuffer. Needs the OpenGL context current.
void initRenderer();
// Adds one sample per pixel to the running sum and draws the average into the
// back buffer.
void renderFrame(float t);

// The next frame as renderFrame draws it, with the image pass drawn in
// `bands` horizontal bands of rows, each finished before `bandDone` is called
// and the next begins: for a tool that shows progress within a long frame.
// Each pixel is computed exactly as in one draw. When `bandDone` returns 0
// the frame is abandoned there: the running sum and frameTotal stay as they
// were before it, and the call returns 0; it returns 1 for a finished frame.
int renderFrameInBands(int bands, int (*bandDone)(int band, void* data), void* data);

// Nonzero when `name` (GL_RENDERER) is that of a software OpenGL driver:
// Mesa's llvmpipe, softpipe or swrast, Windows' GDI or Basic Render Driver.
int softwareRendererName(const char* name);

// Another engine's image pass, when one is set: adds frame frameTotal's sample
// of every pixel to its own running sum and loads that sum into accumulation
// texture `texture`, in place of the image program's pass.
extern void (*imagePass)(unsigned int texture);
