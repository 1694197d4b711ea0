// Tests of the FreeType glyph rasteriser: cell boxes, the letter lines in
// their texel rows, the symbols inside the columns the shader reads for their
// cells, GDI-like ink, and going on without fonts. Needs the DejaVu fonts.
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "atlas.h"
#include "glyph_runs.h"
#include "glyphs.h"

namespace {

// Byte b of the pixel at texel row t (memory row, 0 at the bottom) and column x.
int texel(const unsigned char* pixels, int t, int x, int b = 0) {
    return pixels[4 * (t * ATLAS_WIDTH + x) + b];
}

// Texel rows of a picture row range [top, bottom) in drawing coordinates.
int texelRow(int y) {
    return ATLAS_HEIGHT - 1 - y;
}

bool insideBox(const GlyphRunBox& box, int x, int y) {
    return x >= box.left && x < box.right && y >= box.top && y < box.bottom;
}

bool insideLetterBox(int x, int y) {
    for (int run = 1; run < GLYPH_RUN_COUNT; ++run)
        if (insideBox(glyphRunBoxes[run], x, y)) return true;
    return false;
}

class GlyphPicture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        const unsigned char* pixels = rasterizeGlyphs();
        picture.assign(pixels, pixels + 4 * ATLAS_WIDTH * ATLAS_HEIGHT);
        for (int run = 0; run < GLYPH_RUN_COUNT; ++run) boxes[run] = glyphRunBoxes[run];
    }
    static std::vector<unsigned char> picture;
    static GlyphRunBox boxes[GLYPH_RUN_COUNT];
};
std::vector<unsigned char> GlyphPicture::picture;
GlyphRunBox GlyphPicture::boxes[GLYPH_RUN_COUNT];

// Grey levels only (blue = green = red), the fourth byte 0; white inside the
// boxes wherever no glyph lies, zero outside every box.
TEST_F(GlyphPicture, BoxesAndBackground) {
    const GlyphRunBox symbols = boxes[0];
    EXPECT_EQ(symbols.left, 0);
    EXPECT_EQ(symbols.top, 0);
    EXPECT_EQ(symbols.bottom, 512);
    EXPECT_GE(symbols.right, 3 * 506);
    const int letterTops[4] = {190, 222, 254, 286};
    for (int line = 0; line < 4; ++line) {
        const GlyphRunBox& box = boxes[1 + line];
        EXPECT_EQ(box.left, 240);
        EXPECT_EQ(box.top, letterTops[line]);
        EXPECT_EQ(box.bottom, letterTops[line] + 32);
        EXPECT_GT(box.right, 240 + 16) << "line " << line;
        EXPECT_LT(box.right, 240 + 160) << "line " << line;
    }
    const unsigned char* p = picture.data();
    int notGrey = 0, fourthByte = 0, outsideNotZero = 0;
    for (int t = 0; t < ATLAS_HEIGHT; ++t)
        for (int x = 0; x < ATLAS_WIDTH; ++x) {
            notGrey += texel(p, t, x, 1) != texel(p, t, x, 0) || texel(p, t, x, 2) != texel(p, t, x, 0);
            fourthByte += texel(p, t, x, 3) != 0;
            bool inBox = false;
            for (const GlyphRunBox& box : boxes) inBox = inBox || insideBox(box, x, texelRow(t));
            outsideNotZero += !inBox && texel(p, t, x) != 0;
        }
    EXPECT_EQ(notGrey, 0);
    EXPECT_EQ(fourthByte, 0);
    EXPECT_EQ(outsideNotZero, 0);
    // The corners of each cell and of each letter box are background.
    for (int k = 0; k < 3; ++k)
        for (int x : {512 * k + 2, 512 * k + 509})
            for (int t : {2, 509}) EXPECT_EQ(texel(p, t, x), 255) << "cell " << k << " x " << x << " t " << t;
    for (int line = 0; line < 4; ++line) {
        const GlyphRunBox& box = boxes[1 + line];
        EXPECT_EQ(texel(p, texelRow(box.top), box.left), 255);
        EXPECT_EQ(texel(p, texelRow(box.bottom - 1), box.right - 1), 255);
    }
}

// Each letter line has fully inked texels, all of its ink in its own texel
// rows (the bottom-up layout), and none in its leading space.
TEST_F(GlyphPicture, LetterLinesHoldInkInTheirRows) {
    struct Line {
        int firstTexelRow, lastTexelRow;
    };
    const Line lines[4] = {{290, 321}, {258, 289}, {226, 257}, {194, 225}};
    const unsigned char* p = picture.data();
    for (int line = 0; line < 4; ++line) {
        const GlyphRunBox& box = boxes[1 + line];
        int full = 0, grey = 0, firstInkColumn = ATLAS_WIDTH;
        for (int t = lines[line].firstTexelRow; t <= lines[line].lastTexelRow; ++t) {
            ASSERT_TRUE(insideBox(box, box.left, texelRow(t))) << "line " << line << " texel row " << t;
            for (int x = box.left; x < box.right; ++x) {
                int value = texel(p, t, x);
                full += value == 0;
                grey += value > 0 && value < 255;
                if (value < 255 && x < firstInkColumn) firstInkColumn = x;
            }
        }
        EXPECT_GT(full, 30) << "line " << line;
        EXPECT_GT(grey, 10) << "line " << line << ": anti-aliased edges";
        EXPECT_GE(firstInkColumn, box.left + 4) << "line " << line << ": ink in the leading space";
    }
}

// Inside the letter boxes nothing of the symbol beneath survives: drawing
// the letter lines alone gives the same texels there.
TEST_F(GlyphPicture, LetterBoxesHoldOnlyTheirLetters) {
    const unsigned char* lettersOnly = rasterizeGlyphRuns(LETTER_RUNS);
    EXPECT_EQ(glyphRunBoxes[0].right, 0) << "symbol run drawn";
    const unsigned char* p = picture.data();
    int differences = 0, symbolInkAround = 0;
    for (int line = 0; line < 4; ++line) {
        const GlyphRunBox& box = boxes[1 + line];
        for (int y = box.top; y < box.bottom; ++y)
            for (int x = box.left; x < box.right; ++x)
                for (int b = 0; b < 4; ++b)
                    differences += texel(p, texelRow(y), x, b) != texel(lettersOnly, texelRow(y), x, b);
    }
    EXPECT_EQ(differences, 0);
    // The test means something only if the symbol has ink just above and below the boxes.
    for (int x = boxes[1].left; x < boxes[4].right; ++x)
        symbolInkAround +=
            (texel(p, texelRow(boxes[1].top - 1), x) == 0) + (texel(p, texelRow(boxes[4].bottom), x) == 0);
    EXPECT_GT(symbolInkAround, 20);
    // Rasterising again gives the first picture back.
    const unsigned char* again = rasterizeGlyphs();
    EXPECT_TRUE(std::equal(picture.begin(), picture.end(), again));
}

// Each symbol is a solid shape with anti-aliased edges whose ink stays within
// the columns the shader reads for its cell (506.88 k to 506.88 (k + 1)), with
// a margin for the distance field.
TEST_F(GlyphPicture, SymbolsLieInTheirCells) {
    const unsigned char* p = picture.data();
    for (int k = 0; k < 3; ++k) {
        int first = ATLAS_WIDTH, last = -1, top = -1, bottom = ATLAS_HEIGHT, full = 0, grey = 0;
        for (int t = 0; t < ATLAS_HEIGHT; ++t)
            for (int x = 512 * k; x < 512 * (k + 1); ++x) {
                if (insideLetterBox(x, texelRow(t))) continue;
                int value = texel(p, t, x);
                if (value == 255) continue;
                full += value == 0;
                grey += value != 0;
                if (x < first) first = x;
                if (x > last) last = x;
                if (t > top) top = t;
                if (t < bottom) bottom = t;
            }
        SCOPED_TRACE(k);
        EXPECT_GT(full, 20000);
        EXPECT_GT(grey, 500);
        EXPECT_GE(first, 506.88 * k + 16);
        EXPECT_LE(last, 506.88 * (k + 1) - 16);
        EXPECT_GE(bottom, 16);
        EXPECT_LE(top, ATLAS_HEIGHT - 1 - 16);
        EXPECT_GT(top - bottom, 300) << "symbol too small";
    }
}

// Without any usable font: one warning line on standard error, nothing on
// standard output, and the symbol box, which needs no font, still drawn.
// Runs in a fresh process so that fontconfig starts from an empty setup.
void rasterizeWithoutFonts() {
    char config[] = "/tmp/vitrea-nofonts-XXXXXX";
    char output[] = "/tmp/vitrea-stdout-XXXXXX";
    int configFd = mkstemp(config), outputFd = mkstemp(output);
    if (configFd < 0 || outputFd < 0) _exit(2);
    const char text[] = "<?xml version=\"1.0\"?>\n<fontconfig></fontconfig>\n";
    if (write(configFd, text, sizeof text - 1) != (ssize_t)(sizeof text - 1)) _exit(2);
    close(configFd);
    setenv("FONTCONFIG_FILE", config, 1);
    fflush(stdout);
    dup2(outputFd, 1);
    const unsigned char* pixels = rasterizeGlyphs();
    fflush(stdout);
    bool quiet = lseek(outputFd, 0, SEEK_END) == 0;
    bool whiteSymbolBox = texel(pixels, 100, 100) == 255 && texel(pixels, 500, 1500) == 255;
    bool noLetterBoxes = glyphRunBoxes[1].right == 0;
    remove(config);
    remove(output);
    _exit(quiet && whiteSymbolBox && noLetterBoxes ? 0 : 1);
}

TEST(GlyphRasteriser, GoesOnWithoutFonts) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(rasterizeWithoutFonts(), ::testing::ExitedWithCode(0),
                "^warning: glyph atlas: no font found for Webdings and Bahnschrift[^\n]*\n$");
}

}  // namespace
