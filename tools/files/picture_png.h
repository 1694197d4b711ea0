// 8-bit PNG encoding in memory with libpng.
#pragma once

#include <string>
#include <vector>

// The widest and tallest picture libpng writes (its default user limit).
const int PNG_MAX_SIDE = 1000000;

// 8-bit PNG, channels 1 (grey) or 3 (RGB), rows top row first, tightly packed.
bool encodePng(int width, int height, int channels, const unsigned char* pixels,
               std::vector<unsigned char>* bytes, std::string* why);
