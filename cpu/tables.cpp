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

static float cells[CELL_HASH_SIDE * CELL_HASH_SIDE];
static float bricks[2 * BRICK_HASH_REACH];

static float fract(float x) { return x - std::floor(x); }

static bool fillHashes() {
    for (int n = 0; n < CELL_HASH_SIDE; ++n)
        for (int j = 0; j < CELL_HASH_SIDE; ++j) {
            float x = (float)(j - CELL_HASH_REACH), z = (float)(n - CELL_HASH_REACH);
            cells[n * CELL_HASH_SIDE + j] = fract(std::sin(x * 12.9898f + z * 4.1414f + 1.f * 14.6313f) * 43758.5453f);
        }
    for (int k = 0; k < 2 * BRICK_HASH_REACH; ++k)
        bricks[k] = fract(std::pow(3.141f / 2.f, (float)(k - BRICK_HASH_REACH) * .05f));
    return true;
}
static bool hashesFilled = fillHashes();

const float* cellHashes() { return cells; }
const float* brickHashes() { return bricks; }

void setHashes(const float* newCells, const float* newBricks) {
    memcpy(cells, newCells, sizeof cells);
    memcpy(bricks, newBricks, sizeof bricks);
}

}  // namespace vitrea_cpu
