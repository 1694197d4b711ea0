// The atlas texels the engine samples: byte 0 of each pixel as a fraction of 255.
#include "atlas_texels.h"

#include <cmath>

namespace vitrea_cpu {

static float texels[ATLAS_TEXELS_WIDE * ATLAS_TEXELS_HIGH];

const float* atlasTexels() { return texels; }

void loadAtlasTexels(const unsigned char* pixels) {
    for (int i = 0; i < ATLAS_TEXELS_WIDE * ATLAS_TEXELS_HIGH; ++i) texels[i] = (float)pixels[4 * i] / 255.f;
}

static float hashes[CELL_HASH_SIDE * CELL_HASH_SIDE];

// The shader's rr: fract(sin(dot(n, (12.9898, 4.1414, 14.6313))) * 43758.5453).
static float cellHash(float j, float n) {
    float x = std::sin(j * 12.9898f + n * 4.1414f + 1.f * 14.6313f) * 43758.5453f;
    return x - std::floor(x);
}

const float* cellHashes() {
    static bool ready = [] {
        for (int n = 0; n < CELL_HASH_SIDE; ++n)
            for (int j = 0; j < CELL_HASH_SIDE; ++j)
                hashes[n * CELL_HASH_SIDE + j] = cellHash((float)(j - CELL_HASH_REACH), (float)(n - CELL_HASH_REACH));
        return true;
    }();
    (void)ready;
    return hashes;
}

}  // namespace vitrea_cpu
