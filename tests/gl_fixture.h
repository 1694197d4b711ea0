// One OpenGL context per test executable, on llvmpipe through SDL's offscreen
// driver, so GL tests run without a display. Opened through the sdl backend's
// own openWindow (windowed, the size of renderWidth x renderHeight).
#pragma once

#include <string>
#include <vector>

// Makes the shared context current, opening it on first use. Returns false
// (and the reason in *why) when no context can be made.
bool useTestContext(std::string* why = nullptr);

// A framebuffer with one RGBA32F colour texture of the given size, bound for
// drawing with the viewport set to it. Returns the texture name.
unsigned int bindFloatTarget(int width, int height);
// Reads back the bound framebuffer as floats, four per pixel, bottom row first.
std::vector<float> readFloatPixels(int width, int height);
// Uploads float texels (four per texel) as an RGBA32F texture with nearest
// filtering on the active unit; returns the name.
unsigned int uploadFloatTexture(int width, int height, const std::vector<float>& texels);
