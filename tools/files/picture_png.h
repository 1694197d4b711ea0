// 8-bit PNG encoding in memory with libpng.
#pragma once

#include <string>
#include <utility>
#include <vector>

// The widest and tallest picture libpng writes (its default user limit).
const int PNG_MAX_SIDE = 1000000;

// A tEXt chunk: keyword (1 to 79 Latin-1 characters) and text.
using PngText = std::pair<std::string, std::string>;

// 8-bit PNG, channels 1 (grey) or 3 (RGB), rows top row first, tightly packed,
// with `text` in tEXt chunks before the pixels.
bool encodePng(int width, int height, int channels, const unsigned char* pixels,
               std::vector<unsigned char>* bytes, std::string* why, const std::vector<PngText>& text = {});
