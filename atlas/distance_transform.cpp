// Placeholder until the exact transform lands: marks every pixel as far.
#include "distance_transform.h"

void distanceTransform2D(unsigned char* pixels) {
    for (int i = 0; i < DT_WIDTH * DT_HEIGHT; ++i) pixels[4 * i] = pixels[4 * i] ? 255 : 0;
}
