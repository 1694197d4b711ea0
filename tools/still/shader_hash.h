// The fingerprint of what a still renders: a hash of the embedded image shader
// text and of the glyph atlas (fonts differ between machines). Parts whose
// fingerprints differ are different pictures and must not be merged.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

// FNV-1a, 64 bits, continuing from `hash` (start with FNV_OFFSET_BASIS).
const uint64_t FNV_OFFSET_BASIS = 14695981039346656037ull;
uint64_t fnv1a64(uint64_t hash, const void* bytes, size_t size);

// 16 lower-case hex digits of FNV-1a 64 over imageShaderText (without its NUL)
// followed by the atlas as it is uploaded: ATLAS_WIDTH x ATLAS_HEIGHT texels of
// 4 bytes, bottom row first, the bytes buildGlyphAtlas hands to glTexImage2D.
std::string stillShaderHash(const unsigned char* atlas, size_t size);
