// FNV-1a 64 over the image shader text and the atlas bytes.
#include "shader_hash.h"

#include <stdio.h>
#include <string.h>

#include "renderer.h"

uint64_t fnv1a64(uint64_t hash, const void* bytes, size_t size) {
    const unsigned char* at = (const unsigned char*)bytes;
    for (size_t i = 0; i < size; ++i) {
        hash ^= at[i];
        hash *= 1099511628211ull;
    }
    return hash;
}

std::string stillShaderHash(const unsigned char* atlas, size_t size) {
    uint64_t hash = fnv1a64(FNV_OFFSET_BASIS, imageShaderText, strlen(imageShaderText));
    hash = fnv1a64(hash, atlas, size);
    char text[17];
    snprintf(text, sizeof text, "%016llx", (unsigned long long)hash);
    return text;
}
