// The atlas picture without OpenGL: the platform's glyph rasteriser followed by
// the distance transform. Shared by the GL upload and the CPU engine.
#include "../host/sections.h"
#include "atlas.h"
#include "distance_transform.h"
#include "glyphs.h"

SECTION_CODE(".introIn") unsigned char* glyphAtlasPixels() {
    unsigned char* pBits = rasterizeGlyphs();
    distanceTransform2D(pBits);
    return pBits;
}
