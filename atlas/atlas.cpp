// The glyph-atlas stage of renderer start-up: rasterise with the platform's
// font renderer, transform to capped squared distances, upload to unit 1.
#include "atlas.h"

#include "../host/gl_api.h"
#include "../host/platform.h"
#include "../host/renderer.h"
#include "../host/sections.h"

SECTION_CODE(".introIn") void buildGlyphAtlas() {
    unsigned char* pBits = glyphAtlasPixels();
    glProc(glActiveTexture)(GL_TEXTURE1);
    glBindTexture(GL_TEXTURE_2D, atlasTexture);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA, ATLAS_WIDTH, ATLAS_HEIGHT, 0, GL_RGBA, GL_UNSIGNED_BYTE, pBits);
    glProc(glActiveTexture)(GL_TEXTURE0);
}
