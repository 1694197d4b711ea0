// The atlas texels and the hash tables the engine samples.
#include "tables.h"

#include <cmath>
#include <cstring>

namespace vitrea_cpu {

static unsigned char texels[ATLAS_TEXELS_WIDE * ATLAS_TEXELS_HIGH + 3];

const unsigned char* atlasTexels() { return texels; }

void loadAtlasTexels(const unsigned char* pixels) {
    for (int i = 0; i < ATLAS_TEXELS_WIDE * ATLAS_TEXELS_HIGH; ++i) texels[i] = pixels[4 * i];
}

// Taken from the shader on Mesa llvmpipe, the picture of record: the hashes
// turn the last bits of a sine and a power into a brick's tint or a figure's
// place, and no two libraries round those alike.
#include "hash_tables.inc"

static_assert(sizeof CELL_HASHES == sizeof(float) * CELL_HASH_SIDE * CELL_HASH_SIDE, "cell table size");
static_assert(sizeof BRICK_HASHES == sizeof(float) * 2 * BRICK_HASH_REACH, "brick table size");

const float* cellHashes() { return CELL_HASHES; }
const float* brickHashes() { return BRICK_HASHES; }

// Only the estimator's choices depend on it, never the picture it converges to.
#include "lamp_table.inc"

static_assert(sizeof LAMP_HIT_RATES == LAMP_CELLS * LAMP_TABLE_LAMPS, "lamp table size");

const unsigned char* lampHitRates() { return LAMP_HIT_RATES; }

}  // namespace vitrea_cpu
