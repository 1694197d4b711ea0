// vitrea-merge's noise map: the estimated error per pixel as a false-colour
// picture, with a legend in levels below it.
#pragma once

#include <string>
#include <vector>

// The colour scale's ends, in levels: below the first is its colour, above
// the last the last colour. Ticks at every power of two between.
const double NOISE_MAP_LOWEST = 0.5;
const double NOISE_MAP_HIGHEST = 128.0;

struct NoiseMapPicture {
    int width = 0, height = 0;
    std::vector<unsigned char> rgb;  // width*height*3, top row first
};

// Draws `levels` (width*height values, top row first, as noisePerPixel gives
// them) in false colour on a logarithmic scale, enlarged by a whole factor to
// at least 480 pixels wide, with a legend below: the colour bar with its
// ticks, what it shows, and `caption` (such as "picture: noise 4.2, 64 frames";
// lower case, digits and . , : - ( ) + only).
NoiseMapPicture drawNoiseMap(const std::vector<float>& levels, int width, int height, const std::string& caption);

// The colour of a level on the map's scale.
void noiseMapColour(double level, unsigned char rgb[3]);
