// Tables the CPU engine samples: the glyph atlas (the red channel of the
// 1536 x 512 distance atlas, texel row 0 at t = 0) and
// the two hashes of the scene whose last bits the sine and the power decide,
// taken from the shader (hash_tables.inc, generated).
#pragma once

enum { ATLAS_TEXELS_WIDE = 1536, ATLAS_TEXELS_HIGH = 512 };

namespace vitrea_cpu {

// The texels loaded by loadAtlasTexels (all zero before), one byte each, as
// the texture holds them: a quarter of the cache that floats would take, since
// most samples land on scattered texels. Three bytes of padding follow the
// last texel, so a four-byte read may start at any texel.
const unsigned char* atlasTexels();
// Copies byte 0 of each four-byte pixel of the atlas picture (bottom row
// first, as the rasteriser and the distance transform leave it).
void loadAtlasTexels(const unsigned char* pixels);

// rr((j, n, 1)) of the congregation's grid cells for j and n in
// [-CELL_HASH_REACH, CELL_HASH_REACH), n major, as the shader computes it.
enum { CELL_HASH_REACH = 32, CELL_HASH_SIDE = 2 * CELL_HASH_REACH };
const float* cellHashes();
// mung(k * .05) of the bricks for whole k in [-BRICK_HASH_REACH, BRICK_HASH_REACH),
// as the shader computes it: the fraction of 1.5705^(k * .05), up to 1e5.
enum { BRICK_HASH_REACH = 4096 };
const float* brickHashes();

}  // namespace vitrea_cpu
