// The glyph rasteriser, one per platform (glyphs_freetype.cpp, glyphs_gdi.cpp;
// the tests' fake backend has its own).
#pragma once

// Draws the glyph picture into the rasteriser's 1536 x 512 pixel memory
// (bottom-up rows, 4 bytes per pixel: blue, green, red, unused) and returns it.
// The memory lives until the process ends.
unsigned char* rasterizeGlyphs();
