// The glyph distance atlas: 1536 x 512 texels whose red channel holds the
// capped squared distance to the nearest glyph ink, on texture unit 1.
#pragma once

enum { ATLAS_WIDTH = 1536, ATLAS_HEIGHT = 512 };

// Rasterises the glyphs, transforms them and uploads atlasTexture to texture
// unit 1, leaving GL_TEXTURE0 active and unit 0's binding untouched.
void buildGlyphAtlas();
