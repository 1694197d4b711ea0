// Tables the CPU engine samples: the glyph atlas (the red channel of the
// 1536 x 512 distance atlas as floats, byte / 255, texel row 0 at t = 0) and
// the hashes of the congregation's grid cells.
#pragma once

enum { ATLAS_TEXELS_WIDE = 1536, ATLAS_TEXELS_HIGH = 512 };

namespace vitrea_cpu {
// The texels loaded by loadAtlasTexels (all zero before).
const float* atlasTexels();
// Copies byte 0 of each four-byte pixel of the atlas picture (bottom row
// first, as the rasteriser and the distance transform leave it).
void loadAtlasTexels(const unsigned char* pixels);

// rr((j, n, 1)) of the congregation's grid cells for j and n in
// [-CELL_HASH_REACH, CELL_HASH_REACH), row n: one sine per cell, taken once.
enum { CELL_HASH_REACH = 32, CELL_HASH_SIDE = 2 * CELL_HASH_REACH };
const float* cellHashes();
}  // namespace vitrea_cpu
