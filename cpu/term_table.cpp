// vitrea_term_table FILE: writes the pruning grid's term lists (prune.h) as
// C++ source, the definitions of TERM_TABLE and NORMAL_TERM_TABLE. Run by the build.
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
    // The definitions below use qualified names, which compile only once the header has declared
    // them in the namespace.
    fprintf(out, "#include \"prune.h\"\n");
    // Both tables come from the same loop and differ only in the reach handed to termsOfCell.
    const struct {
        const char* name;
        double reach;
    } tables[] = {{"TERM_TABLE", 0.}, {"NORMAL_TERM_TABLE", vitrea_cpu::NORMAL_REACH}};
    for (const auto& table : tables) {
        fprintf(out, "const uint32_t vitrea_cpu::%s[TERM_CELLS + 1] = {\n", table.name);
        // x runs fastest, then y, then z, so cell (x, y, z) lands at x + TERM_NX * (y + TERM_NY *
        // z); lookups must use the same order.
        for (int z = 0; z < vitrea_cpu::TERM_NZ; ++z)
            for (int y = 0; y < vitrea_cpu::TERM_NY; ++y) {
                for (int x = 0; x < vitrea_cpu::TERM_NX; ++x)
                    fprintf(out, "%uu,", vitrea_cpu::termsOfCell(x, y, z, table.reach));
                fprintf(out, "\n");
            }
        // Fills the extra slot that the + 1 in the array size makes, after the last cell.
        fprintf(out, "vitrea_cpu::EVERY_TERM};\n");
    }
    // Buffered text may be written out only here, so a full disk can first show at the close.
    if (fclose(out) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
