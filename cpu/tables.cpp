// The atlas texels and the hash tables the engine samples.
#include "tables.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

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

// Each row: a key and one hex digit per bin, its level (a factor of sqrt 2
// each, 15 the row's largest share).
#include "guide_table.inc"

const float GUIDE_LEVEL_WEIGHTS[GUIDE_LEVELS] = {
    0.f, 1.f / 128.f, .0110485435f, 1.f / 64.f, .0220970869f, 1.f / 32.f, .0441941738f, 1.f / 16.f,
    .0883883476f, 1.f / 8.f, .176776695f, 1.f / 4.f, .353553391f, 1.f / 2.f, .707106781f, 1.f};

constexpr size_t GUIDE_ROWS = sizeof GUIDE_TABLE / sizeof GUIDE_TABLE[0];
// The rows' levels, a cache line each.
alignas(64) static unsigned char guideLevels[GUIDE_ROWS][GUIDE_BINS];

GuideRow guideRow(int key) {
    struct Rows {
        std::vector<uint16_t> at;  // per key, its row in guideLevels, or NONE
        std::vector<float> scale, band;
    };
    enum : uint16_t { NONE = 0xffff };
    static_assert(GUIDE_ROWS < NONE, "guide rows");
    static const Rows rows = [] {
        Rows r;
        r.at.assign(GUIDE_KEYS, NONE);
        for (const GuideTableRow& row : GUIDE_TABLE) {
            unsigned char* level = guideLevels[r.scale.size()];
            float total = 0.f;
            for (int b = 0; b < GUIDE_BINS; ++b) {
                char c = row.levels[b];
                level[b] = (unsigned char)(c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0);
                total += GUIDE_LEVEL_WEIGHTS[level[b]];
            }
            if (row.key >= GUIDE_KEYS || !(total > 0.f)) continue;
            r.at[row.key] = (uint16_t)r.scale.size();
            r.scale.push_back(1.f / total);
            for (int band = 0; band < GUIDE_BINS / 8; ++band) {
                float sum = 0.f;
                for (int b = 8 * band; b < 8 * band + 8; ++b) sum += GUIDE_LEVEL_WEIGHTS[level[b]] / total;
                r.band.push_back(sum);
            }
        }
        return r;
    }();
    if (key < 0 || key >= GUIDE_KEYS || rows.at[key] == NONE) return {};
    size_t row = rows.at[key];
    return {guideLevels[row], rows.scale[row], &rows.band[row * (GUIDE_BINS / 8)]};
}

}  // namespace vitrea_cpu
