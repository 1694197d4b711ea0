// Checks the glyph picture that the GDI rasteriser draws and its distance
// transform: cell boxes, ink in the symbol run and in each letter line,
// anti-aliased edges, capped distances. Windows only (runs under Wine); no GL.
// With a file name argument it also writes the picture's blue byte as a PGM.
#include <stdio.h>
#include <string.h>

#include "atlas.h"
#include "distance_transform.h"
#include "glyphs.h"

static const unsigned char* picture;
static int passed = 0;
static int failed = 0;

// The pixel at picture column x, row y counted down from the top edge.
static const unsigned char* pixel(int x, int y) {
    return picture + ((size_t)(ATLAS_HEIGHT - 1 - y) * ATLAS_WIDTH + x) * 4;
}
static bool isInk(int x, int y) {
    const unsigned char* p = pixel(x, y);
    return p[0] == 0 && p[1] == 0 && p[2] == 0;
}
static bool isWhite(int x, int y) {
    const unsigned char* p = pixel(x, y);
    return p[0] == 255 && p[1] == 255 && p[2] == 255;
}
static bool inLetterRows(int y) {
    return y >= 190 && y < 318;
}

static void check(bool ok, const char* what) {
    printf("%s: %s\n", ok ? "ok  " : "FAIL", what);
    (ok ? passed : failed)++;
}

int main(int argc, char** argv) {
    unsigned char* bits = rasterizeGlyphs();
    picture = bits;

    // The symbol run's box starts at column 0 and spans the full height; its
    // width is the sum of the three advances. Outside it nothing is drawn.
    int boxWidth = 0;
    while (boxWidth < ATLAS_WIDTH && (isWhite(boxWidth, 0) || isWhite(boxWidth, ATLAS_HEIGHT - 1)))
        ++boxWidth;
    printf("symbol box width: %d of %d\n", boxWidth, ATLAS_WIDTH);
    check(boxWidth > 0, "the symbol run fills a white box from column 0");
    bool untouchedOutside = true;
    for (int y = 0; y < ATLAS_HEIGHT; ++y)
        for (int x = boxWidth; x < ATLAS_WIDTH; ++x)
            if (pixel(x, y)[0] | pixel(x, y)[1] | pixel(x, y)[2]) untouchedOutside = false;
    check(untouchedOutside, "pixels right of the symbol box stay zero");

    // Ink of the symbol glyphs, per nominal 512-column cell, away from the letters.
    long cellInk[3] = {0, 0, 0};
    long grey = 0;
    for (int y = 0; y < ATLAS_HEIGHT; ++y) {
        for (int x = 0; x < boxWidth; ++x) {
            if (inLetterRows(y) && x >= 240) continue;
            if (isInk(x, y)) cellInk[x / 512]++;
            unsigned char b = pixel(x, y)[0];
            if (b > 0 && b < 255) ++grey;
        }
    }
    printf("symbol ink per cell: %ld %ld %ld; grey edge pixels: %ld\n", cellInk[0], cellInk[1], cellInk[2], grey);
    check(cellInk[0] + cellInk[1] + cellInk[2] > 1000, "the symbol glyphs leave solid ink");
    check(grey > 100, "glyph edges are anti-aliased (grey levels)");

    // Each letter line: its leading space leaves a white strip from column 240
    // over all 32 rows, and its letter, within the next 40 columns, leaves ink.
    const char* lines[4] = {"D", "U", "S", "K"};
    for (int i = 0; i < 4; ++i) {
        int top = 190 + 32 * i;
        bool strip = true;
        for (int y = top; y < top + 32; ++y) strip = strip && isWhite(240, y) && isWhite(241, y);
        long ink = 0;
        for (int y = top; y < top + 32; ++y)
            for (int x = 240; x < 280; ++x)
                if (isInk(x, y)) ++ink;
        char what[96];
        snprintf(what, sizeof what, "letter line %s: white from column 240, %ld ink pixels", lines[i], ink);
        check(strip && ink > 10, what);
    }

    if (argc > 1) {
        FILE* out = fopen(argv[1], "wb");
        if (out) {
            fprintf(out, "P5\n%d %d\n255\n", ATLAS_WIDTH, ATLAS_HEIGHT);
            for (int y = 0; y < ATLAS_HEIGHT; ++y)
                for (int x = 0; x < ATLAS_WIDTH; ++x) fputc(pixel(x, y)[0], out);
            fclose(out);
        }
    }

    // The transform keeps ink and untouched pixels at 0, caps far background
    // at 255, and leaves bytes 1 to 3 as drawn.
    unsigned char green[8];
    for (int i = 0; i < 8; ++i) green[i] = bits[(size_t)i * 4 * 97 + 1];
    distanceTransform2D(bits);
    long zero = 0, capped = 0, between = 0;
    for (size_t i = 0; i < (size_t)ATLAS_WIDTH * ATLAS_HEIGHT; ++i) {
        unsigned char r = bits[i * 4];
        if (r == 0) ++zero;
        else if (r == 255) ++capped;
        else ++between;
    }
    printf("distances: %ld zero, %ld capped, %ld between\n", zero, capped, between);
    check(zero > 0 && capped > 0 && between > 0, "the transform yields zero, capped and graded distances");
    bool greenKept = true;
    for (int i = 0; i < 8; ++i) greenKept = greenKept && bits[(size_t)i * 4 * 97 + 1] == green[i];
    check(greenKept, "the transform leaves the other bytes as drawn");

    printf("%d passed, %d failed\n", passed, failed);
    return failed ? 1 : 0;
}
