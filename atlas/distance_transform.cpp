// Exact squared Euclidean distance transform of the glyph picture (lower
// envelope of parabolas, columns then rows), capped at 255. Single precision
// with every operation rounded: built with floating-point contraction off.
#include "distance_transform.h"

#include <cfloat>

#include "../host/sections.h"

#if !defined(FLT_EVAL_METHOD) || FLT_EVAL_METHOD != 0
#error "the distance transform needs float arithmetic evaluated in single precision (SSE, not x87)"
#endif
#if defined(__FAST_MATH__)
#error "the distance transform needs IEEE float arithmetic; do not build it with -ffast-math"
#endif

// The work buffers stay in zero-initialised data: ELF cannot mix them into the
// code section .introIn, and a named data section would store 3 MB of zeros.
float atlasWork[DT_WIDTH * DT_HEIGHT];
float lineInput[DT_WIDTH];
float lineOutput[DT_WIDTH];
int envelopeSites[DT_WIDTH];
float envelopeBounds[DT_WIDTH + 1];

// The single-precision values nearest to -1e20 and +1e20.
static const float ENVELOPE_LOW = -1e20f;
static const float ENVELOPE_HIGH = 1e20f;

// Where the parabola rooted at q meets the one rooted at p (p < q).
SECTION_CODE(".introIn") static float parabolaMeet(int q, int p) {
    float numerator = ((float)(q * q) + lineInput[q]) - ((float)(p * p) + lineInput[p]);
    float denominator = (float)q * 2.0f - (float)p * 2.0f;
    return numerator / denominator;
}

SECTION_CODE(".introIn") void distanceTransform1D(int n) {
    int k = 0;
    envelopeSites[0] = 0;
    envelopeBounds[0] = ENVELOPE_LOW;
    envelopeBounds[1] = ENVELOPE_HIGH;
    for (int q = 1; q < n; ++q) {
        float s = parabolaMeet(q, envelopeSites[k]);
        // An intersection on the current boundary retires the older parabola.
        while (envelopeBounds[k] >= s) {
            --k;
            s = parabolaMeet(q, envelopeSites[k]);
        }
        ++k;
        envelopeSites[k] = q;
        envelopeBounds[k] = s;
        envelopeBounds[k + 1] = ENVELOPE_HIGH;
    }

    k = 0;
    for (int q = 0; q < n; ++q) {
        // A sample on a boundary stays with the parabola to its left.
        while ((float)q > envelopeBounds[k + 1]) ++k;
        int offset = q - envelopeSites[k];
        lineOutput[q] = (float)(offset * offset) + lineInput[envelopeSites[k]];
    }
}

SECTION_CODE(".introIn") void loadColumn(int c) {
    for (int i = 0; i < DT_HEIGHT; ++i) lineInput[i] = atlasWork[i * DT_WIDTH + c];
}

SECTION_CODE(".introIn") void storeColumn(int c) {
    for (int i = 0; i < DT_HEIGHT; ++i) atlasWork[i * DT_WIDTH + c] = lineOutput[i];
}

SECTION_CODE(".introIn") void loadRow(int r) {
    for (int i = 0; i < DT_WIDTH; ++i) lineInput[i] = atlasWork[r * DT_WIDTH + i];
}

SECTION_CODE(".introIn") void storeRow(int r) {
    for (int i = 0; i < DT_WIDTH; ++i) atlasWork[r * DT_WIDTH + i] = lineOutput[i];
}

SECTION_CODE(".introIn") void distanceTransform2D(unsigned char* pixels) {
    for (int i = 0; i < DT_WIDTH * DT_HEIGHT; ++i) atlasWork[i] = pixels[4 * i] != 0 ? 255.0f : 0.0f;
    for (int c = 0; c < DT_WIDTH; ++c) {
        loadColumn(c);
        distanceTransform1D(DT_HEIGHT);
        storeColumn(c);
    }
    for (int r = 0; r < DT_HEIGHT; ++r) {
        loadRow(r);
        distanceTransform1D(DT_WIDTH);
        storeRow(r);
    }
    // Every value is an integer from 0 to 255, so truncation is exact.
    for (int i = 0; i < DT_WIDTH * DT_HEIGHT; ++i) pixels[4 * i] = (unsigned char)(int)atlasWork[i];
}
