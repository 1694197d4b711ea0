// Glyph rasteriser of the sdl backend: FreeType draws, fontconfig maps the face
// names "Webdings" and "Bahnschrift" to the closest installed faces. A face
// without Webdings's symbol codes gets three chapel symbols in their place.
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include <stdio.h>
#include <string.h>
#include <strings.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_TRUETYPE_TABLES_H

#include "../host/sections.h"
#include "atlas.h"
#include "glyph_runs.h"
#include "glyphs.h"

// The picture, 32 bits per pixel, rows bottom-up: picture row y is memory row
// ATLAS_HEIGHT - 1 - y. Bytes per pixel: blue, green, red, unused (kept 0).
static unsigned char pixelMemory[ATLAS_WIDTH * ATLAS_HEIGHT * 4];
GlyphRunBox glyphRunBoxes[GLYPH_RUN_COUNT];

enum {
    SYMBOL_CELL_HEIGHT = 512,
    SYMBOL_CELL_WIDTH = ATLAS_WIDTH / 3,
    LETTER_CELL_HEIGHT = 32,
    // Each substitute symbol is scaled to fit a square of this many pixels,
    // centred in its cell, which keeps it inside the columns the shader reads.
    SUBSTITUTE_SYMBOL_SIZE = 448,
};

// Webdings's codes, in its own symbol encoding.
static const unsigned SYMBOL_CODES[3] = {0xF9, 0xAD, 0xA2};
// Drawn in their place: LATIN CROSS, BLACK STAR, BLACK FLORETTE.
static const unsigned SUBSTITUTE_SYMBOLS[3] = {0x271D, 0x2605, 0x273F};

static const struct {
    int x, y;
    const char* text;
} LETTER_LINES[4] = {{240, 190, " D  "}, {240, 222, " U   "}, {240, 254, " S  "}, {240, 286, " K  "}};

// Fills a box of the picture (drawing coordinates, clipped) with opaque white.
SECTION_CODE(".introIn") static void fillWhite(int left, int top, int right, int bottom) {
    if (left < 0) left = 0;
    if (top < 0) top = 0;
    if (right > ATLAS_WIDTH) right = ATLAS_WIDTH;
    if (bottom > ATLAS_HEIGHT) bottom = ATLAS_HEIGHT;
    for (int y = top; y < bottom; ++y) {
        unsigned char* row = pixelMemory + (size_t)(ATLAS_HEIGHT - 1 - y) * ATLAS_WIDTH * 4;
        for (int x = left; x < right; ++x) memset(row + 4 * x, 255, 3);
    }
}

// Draws a rendered glyph in black with its top-left pixel at (left, top):
// coverage c darkens a pixel to at most 255 - c, so only full coverage gives 0.
SECTION_CODE(".introIn") static void drawInk(const FT_Bitmap* bitmap, int left, int top) {
    if (bitmap->pixel_mode != FT_PIXEL_MODE_GRAY) return;
    for (int j = 0; j < (int)bitmap->rows; ++j) {
        int y = top + j;
        if (y < 0 || y >= ATLAS_HEIGHT) continue;
        const unsigned char* coverage = bitmap->buffer + (ptrdiff_t)j * bitmap->pitch;
        unsigned char* row = pixelMemory + (size_t)(ATLAS_HEIGHT - 1 - y) * ATLAS_WIDTH * 4;
        for (int i = 0; i < (int)bitmap->width; ++i) {
            int x = left + i;
            if (x < 0 || x >= ATLAS_WIDTH || coverage[i] == 0) continue;
            unsigned char value = (unsigned char)(255 - coverage[i]);
            for (int b = 0; b < 3; ++b)
                if (row[4 * x + b] > value) row[4 * x + b] = value;
        }
    }
}

// Opens fontconfig's closest scalable match for a family name, optionally
// one that covers the given characters. Returns 0 if nothing can be opened.
SECTION_CODE(".introIn")
static int openFace(FT_Library library, const char* family, const unsigned* chars, int charCount, FT_Face* face) {
    FcPattern* pattern = library ? FcPatternCreate() : nullptr;
    if (!pattern) return 0;
    FcPatternAddString(pattern, FC_FAMILY, (const FcChar8*)family);
    FcPatternAddBool(pattern, FC_SCALABLE, FcTrue);
    FcCharSet* charset = nullptr;
    if (charCount > 0) {
        charset = FcCharSetCreate();
        for (int i = 0; i < charCount; ++i) FcCharSetAddChar(charset, chars[i]);
        FcPatternAddCharSet(pattern, FC_CHARSET, charset);
    }
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(nullptr, pattern, &result);
    int opened = 0;
    FcChar8* file = nullptr;
    int index = 0;
    if (match && FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch) {
        FcPatternGetInteger(match, FC_INDEX, 0, &index);
        opened = FT_New_Face(library, (const char*)file, index, face) == 0;
    }
    if (match) FcPatternDestroy(match);
    if (charset) FcCharSetDestroy(charset);
    FcPatternDestroy(pattern);
    return opened;
}

// Draws one run as GDI's TextOut with a positive font height does: the face
// is sized so that ascent plus descent (the Windows metrics where the face has
// them) is cellHeight pixels; the box from (x, y) to x plus the advances and
// y plus cellHeight is filled white, then the glyphs are inked from the
// baseline at y plus the ascent.
SECTION_CODE(".introIn")
static void drawTextRun(FT_Face face, int cellHeight, int x, int y, const unsigned* codes, int count,
                        GlyphRunBox* box) {
    long ascent = face->ascender, descent = -face->descender;
    const TT_OS2* os2 = (const TT_OS2*)FT_Get_Sfnt_Table(face, FT_SFNT_OS2);
    if (os2 && os2->version != 0xFFFF && os2->usWinAscent + os2->usWinDescent > 0) {
        ascent = os2->usWinAscent;
        descent = os2->usWinDescent;
    }
    if (ascent + descent <= 0) return;
    FT_F26Dot6 size = (FT_F26Dot6)((64.0 * cellHeight * face->units_per_EM) / (double)(ascent + descent) + 0.5);
    if (FT_Set_Char_Size(face, 0, size, 72, 72) != 0) return;
    int baseline = y + (int)((FT_MulFix(ascent, face->size->metrics.y_scale) + 32) >> 6);

    int width = 0;
    for (int i = 0; i < count; ++i) {
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, codes[i]), FT_LOAD_NO_BITMAP) == 0)
            width += (int)((face->glyph->advance.x + 32) >> 6);
    }
    *box = {x, y, x + width, y + cellHeight};
    fillWhite(box->left, box->top, box->right, box->bottom);

    int pen = x;
    for (int i = 0; i < count; ++i) {
        if (FT_Load_Glyph(face, FT_Get_Char_Index(face, codes[i]), FT_LOAD_NO_BITMAP) != 0) continue;
        FT_GlyphSlot slot = face->glyph;
        if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) == 0)
            drawInk(&slot->bitmap, pen + slot->bitmap_left, baseline - slot->bitmap_top);
        pen += (int)((slot->advance.x + 32) >> 6);
    }
}

// Draws one substitute symbol scaled to SUBSTITUTE_SYMBOL_SIZE and centred in
// symbol cell k.
SECTION_CODE(".introIn") static void drawSubstituteSymbol(FT_Face face, int k) {
    FT_UInt glyph = FT_Get_Char_Index(face, SUBSTITUTE_SYMBOLS[k]);
    if (glyph == 0 || FT_Load_Glyph(face, glyph, FT_LOAD_NO_SCALE) != 0) return;
    FT_BBox units;
    FT_Outline_Get_CBox(&face->glyph->outline, &units);
    long extent = units.xMax - units.xMin > units.yMax - units.yMin ? units.xMax - units.xMin : units.yMax - units.yMin;
    if (extent <= 0) return;
    FT_F26Dot6 size = (FT_F26Dot6)(64.0 * SUBSTITUTE_SYMBOL_SIZE * face->units_per_EM / extent);
    if (FT_Set_Char_Size(face, 0, size, 72, 72) != 0) return;
    if (FT_Load_Glyph(face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_NO_BITMAP) != 0) return;
    FT_GlyphSlot slot = face->glyph;
    if (slot->format != FT_GLYPH_FORMAT_OUTLINE) return;
    FT_BBox box;
    FT_Outline_Get_CBox(&slot->outline, &box);
    FT_Outline_Translate(&slot->outline, -(box.xMin + box.xMax) / 2, -(box.yMin + box.yMax) / 2);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    int centreX = SYMBOL_CELL_WIDTH * k + SYMBOL_CELL_WIDTH / 2, centreY = SYMBOL_CELL_HEIGHT / 2;
    drawInk(&slot->bitmap, centreX + slot->bitmap_left, centreY - slot->bitmap_top);
}

// Run 1. With Webdings itself the codes are drawn as text; with any other face
// (another symbol font would give unrelated shapes) the run's box spans the
// three cells and each gets its substitute symbol.
SECTION_CODE(".introIn") static int drawSymbolRun(FT_Library library) {
    FT_Face face;
    if (openFace(library, "Webdings", nullptr, 0, &face)) {
        unsigned codes[3];
        int present = face->family_name && strcasecmp(face->family_name, "Webdings") == 0 &&
                      FT_Select_Charmap(face, FT_ENCODING_MS_SYMBOL) == 0;
        for (int k = 0; k < 3 && present; ++k) {
            codes[k] = 0xF000u | SYMBOL_CODES[k];
            present = FT_Get_Char_Index(face, codes[k]) != 0;
        }
        if (present) {
            drawTextRun(face, SYMBOL_CELL_HEIGHT, 0, 0, codes, 3, &glyphRunBoxes[0]);
            FT_Done_Face(face);
            return 1;
        }
        FT_Done_Face(face);
    }
    glyphRunBoxes[0] = {0, 0, ATLAS_WIDTH, SYMBOL_CELL_HEIGHT};
    fillWhite(0, 0, ATLAS_WIDTH, SYMBOL_CELL_HEIGHT);
    if (!openFace(library, "Webdings", SUBSTITUTE_SYMBOLS, 3, &face)) return 0;
    for (int k = 0; k < 3; ++k) drawSubstituteSymbol(face, k);
    FT_Done_Face(face);
    return 1;
}

// Runs 2 to 5, those selected by the bits of `runs`.
SECTION_CODE(".introIn") static int drawLetterRuns(FT_Library library, unsigned runs) {
    FT_Face face;
    if (!openFace(library, "Bahnschrift", nullptr, 0, &face)) return 0;
    for (int line = 0; line < 4; ++line) {
        if (!(runs & (2u << line))) continue;
        unsigned codes[8];
        int count = 0;
        for (const char* c = LETTER_LINES[line].text; *c && count < 8; ++c) codes[count++] = (unsigned char)*c;
        drawTextRun(face, LETTER_CELL_HEIGHT, LETTER_LINES[line].x, LETTER_LINES[line].y, codes, count,
                    &glyphRunBoxes[1 + line]);
    }
    FT_Done_Face(face);
    return 1;
}

SECTION_CODE(".introIn") unsigned char* rasterizeGlyphRuns(unsigned runs) {
    memset(pixelMemory, 0, sizeof pixelMemory);
    memset(glyphRunBoxes, 0, sizeof glyphRunBoxes);
    FT_Library library = nullptr;
    int ready = FcInit() && FT_Init_FreeType(&library) == 0;
    if (!ready) library = nullptr;
    int symbolsDrawn = (runs & SYMBOL_RUN) ? drawSymbolRun(library) : 1;
    int lettersDrawn = (runs & LETTER_RUNS) ? drawLetterRuns(library, runs) : 1;
    if (library) FT_Done_FreeType(library);
    if (!symbolsDrawn || !lettersDrawn)
        fprintf(stderr, "warning: glyph atlas: no font found for %s; those glyphs are left out\n",
                !symbolsDrawn && !lettersDrawn ? "Webdings and Bahnschrift"
                : !symbolsDrawn                ? "Webdings"
                                               : "Bahnschrift");
    return pixelMemory;
}

SECTION_CODE(".introIn") unsigned char* rasterizeGlyphs() {
    return rasterizeGlyphRuns(ALL_GLYPH_RUNS);
}
