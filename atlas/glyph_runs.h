// The five text runs of the glyph picture and the cell boxes the last
// rasterisation filled; lets tools and tests draw a subset of the runs.
// Implemented by the platform's glyph rasteriser.
#pragma once

enum {
    GLYPH_RUN_COUNT = 5,
    SYMBOL_RUN = 1u << 0,     // run 1: the three symbols, cell height 512, at (0, 0)
    LETTER_RUNS = 0xFu << 1,  // runs 2 to 5: " D  ", " U   ", " S  ", " K  " at x = 240
    ALL_GLYPH_RUNS = SYMBOL_RUN | LETTER_RUNS,
};

// A run's cell box in drawing coordinates (y grows downwards from the top of
// the picture); right and bottom are exclusive. All zero for a run not drawn.
struct GlyphRunBox {
    int left, top, right, bottom;
};
extern GlyphRunBox glyphRunBoxes[GLYPH_RUN_COUNT];

// Clears the pixel memory and draws the runs whose bits are set, in order;
// rasterizeGlyphs() draws them all. Returns the same memory as rasterizeGlyphs.
unsigned char* rasterizeGlyphRuns(unsigned runs);
