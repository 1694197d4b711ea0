// png_near: whether two PNGs of the same size hold the same picture but for
// rounding: no byte differs by more than one step, and at most 0.1 % of the
// bytes differ at all. Prints the counts; exit 0 if near, 1 if not, 2 on error.
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

static bool readRgb(const char* path, png_image* image, std::vector<unsigned char>* pixels) {
    memset(image, 0, sizeof *image);
    image->version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(image, path)) {
        fprintf(stderr, "png_near: %s: %s\n", path, image->message);
        return false;
    }
    image->format = PNG_FORMAT_RGB;
    pixels->resize(PNG_IMAGE_SIZE(*image));
    if (!png_image_finish_read(image, nullptr, pixels->data(), 0, nullptr)) {
        fprintf(stderr, "png_near: %s: %s\n", path, image->message);
        return false;
    }
    return true;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: png_near A.png B.png\n");
        return 2;
    }
    png_image a, b;
    std::vector<unsigned char> pa, pb;
    if (!readRgb(argv[1], &a, &pa) || !readRgb(argv[2], &b, &pb)) return 2;
    if (a.width != b.width || a.height != b.height) {
        printf("sizes differ: %ux%u and %ux%u\n", a.width, a.height, b.width, b.height);
        return 1;
    }
    size_t differing = 0;
    int largest = 0;
    for (size_t i = 0; i < pa.size(); i++) {
        int step = abs((int)pa[i] - (int)pb[i]);
        if (step > 0) differing++;
        if (step > largest) largest = step;
    }
    printf("%zu of %zu bytes differ, by at most %d\n", differing, pa.size(), largest);
    return largest <= 1 && differing * 1000 <= pa.size() ? 0 : 1;
}
