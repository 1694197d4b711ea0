// Placeholder until the FreeType rasteriser lands: an empty picture.
#include "../host/platform.h"
#include "atlas.h"

static unsigned char pixels[ATLAS_WIDTH * ATLAS_HEIGHT * 4];

unsigned char* rasterizeGlyphs() {
    return pixels;
}
