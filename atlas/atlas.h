// The glyph distance atlas: 1536 x 512 texels whose red channel holds the
// capped squared distance to the nearest glyph ink, on texture unit 1.
#pragma once

enum { ATLAS_WIDTH = 1536, ATLAS_HEIGHT = 512 };

// Rasterises the glyphs, transforms them and uploads atlasTexture to texture
// unit 1, leaving GL_TEXTURE0 active and unit 0's binding untouched.
void buildGlyphAtlas();

// Rasterises the glyphs and transforms them: the atlas picture, 1536 x 512
// four-byte pixels, bottom row first, byte 0 the capped squared distance.
// Needs no OpenGL. The memory is the rasteriser's, valid until the next call.
unsigned char* glyphAtlasPixels();
