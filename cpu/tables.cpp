// The atlas texels and the hash tables the engine samples.
#include "tables.h"

#include <cmath>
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

// A bin's weight from its level (0 is none).
static float guideLevelWeight(int level) { return level <= 0 ? 0.f : std::exp2((float)(level - 15) * .5f); }

const float* guideRow(int key) {
    struct Rows {
        std::vector<int> at;
        std::vector<float> shares;
    };
    static const Rows rows = [] {
        Rows r;
        r.at.assign(GUIDE_KEYS, -1);
        for (const GuideTableRow& row : GUIDE_TABLE) {
            float weight[GUIDE_BINS], total = 0.f;
            for (int b = 0; b < GUIDE_BINS; ++b) {
                char c = row.levels[b];
                int level = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 0;
                total += weight[b] = guideLevelWeight(level);
            }
            if (row.key >= GUIDE_KEYS || !(total > 0.f)) continue;
            r.at[row.key] = (int)r.shares.size();
            float run = 0.f;
            for (int b = 0; b < GUIDE_BINS; ++b) r.shares.push_back(weight[b] / total);
            for (int b = 0; b < GUIDE_BINS; ++b) r.shares.push_back(run += weight[b] / total);
        }
        return r;
    }();
    if (key < 0 || key >= GUIDE_KEYS || rows.at[key] < 0) return nullptr;
    return &rows.shares[(size_t)rows.at[key]];
}

}  // namespace vitrea_cpu
