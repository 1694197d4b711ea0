// vitrea_term_table FILE: writes the pruning grid's term lists (prune.h) as
// C++ source, the definition of TERM_TABLE. Run by the build.
#include <cstdio>

#include "prune.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: vitrea_term_table FILE\n");
        return 2;
    }
    FILE* out = fopen(argv[1], "w");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out, "// Made by vitrea_term_table at build time: the terms of h per grid cell (prune.h).\n");
    fprintf(out, "#include \"prune.h\"\nconst uint32_t vitrea_cpu::TERM_TABLE[TERM_CELLS + 1] = {\n");
    for (int z = 0; z < vitrea_cpu::TERM_NZ; ++z)
        for (int y = 0; y < vitrea_cpu::TERM_NY; ++y) {
            for (int x = 0; x < vitrea_cpu::TERM_NX; ++x) fprintf(out, "%uu,", vitrea_cpu::termsOfCell(x, y, z));
            fprintf(out, "\n");
        }
    fprintf(out, "vitrea_cpu::EVERY_TERM};\n");
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
