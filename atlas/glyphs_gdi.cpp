// The glyph picture drawn with GDI: three "Webdings" symbols and four
// "Bahnschrift" letter lines, black on opaque white, into a bottom-up 32-bit
// DIB section. The font mapper substitutes faces the system lacks.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <string.h>

#include "../host/sections.h"
#include "atlas.h"
#include "glyphs.h"

// All zero but the five header fields set below.
SECTION_DATA(".introSt") static BITMAPINFO bitmapInfo;
SECTION_DATA(".introSt") static unsigned char* pBits;
// Stands in for the DIB section if the system cannot create one: a picture
// with no ink at all, so the glyph plates come out empty rather than solid.
// Left in .bss: in a named section its 3 MiB of zeros would fill the file.
static unsigned char blankPicture[ATLAS_WIDTH * ATLAS_HEIGHT * 4];

SECTION_CODE(".introIn") static HFONT createFont(int height, DWORD charset, const char* face) {
    return CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, charset, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, ANTIALIASED_QUALITY, 0, face);
}

SECTION_CODE(".introIn") unsigned char* rasterizeGlyphs() {
    bitmapInfo.bmiHeader.biSize = 40;
    bitmapInfo.bmiHeader.biWidth = ATLAS_WIDTH;
    bitmapInfo.bmiHeader.biHeight = ATLAS_HEIGHT;  // positive: rows stored bottom-up
    bitmapInfo.bmiHeader.biPlanes = 1;
    bitmapInfo.bmiHeader.biBitCount = 32;

    // Every attribute stays at its default: black text on an opaque white
    // background, top-left alignment, one unit per pixel. Nothing is released.
    HDC screen = GetDC(NULL);
    HDC memory = CreateCompatibleDC(screen);
    HBITMAP bitmap = CreateDIBSection(NULL, &bitmapInfo, DIB_RGB_COLORS, (void**)&pBits, NULL, 0);
    if (!bitmap || !pBits) {
        memset(blankPicture, 0xFF, sizeof blankPicture);
        pBits = blankPicture;
        return pBits;
    }
    SelectObject(memory, bitmap);

    SelectObject(memory, createFont(512, SYMBOL_CHARSET, "Webdings"));
    TextOutA(memory, 0, 0, "\xF9\xAD\xA2", 3);

    SelectObject(memory, createFont(32, ANSI_CHARSET, "Bahnschrift"));
    TextOutA(memory, 240, 190, " D  ", 4);
    TextOutA(memory, 240, 222, " U   ", 5);
    TextOutA(memory, 240, 254, " S  ", 4);
    TextOutA(memory, 240, 286, " K  ", 4);
    GdiFlush();  // batched GDI calls must land before the pixels are read
    return pBits;
}
