// Exact pruning of the scene function h: a grid of cells over the chapel,
// and for each cell the terms of h that can change its result at some point
// of the cell. h skips the others; its results stay the same, bit for bit.
//
// A term of h can only change the running nearest pair (distance, id) when
// its distance is below the running distance (war takes a strict minimum),
// and a carve only when its negated distance is above it. prune.cpp evaluates
// h once per cell over intervals: the cell's points as a box, every operation
// bounding its result with outward rounding, so each term's and the running
// distance's bounds hold for every float point of the cell. A term whose
// lower bound is not below the running distance's upper bound there (a carve:
// whose upper bound is not above the lower bound) cannot change the result in
// that cell, and neither can a skipped one: the running pair is the same with
// and without it. Outside the grid, and for non-finite points, every term runs.
#pragma once

#include <cstdint>

namespace vitrea_cpu {

// The terms of h that the grid can leave out, one bit each (scene-inl.h).
enum SceneTerm : uint32_t {
    CARPET = 1u << 0,
    WALL = 1u << 1,
    WINDOWS = 1u << 2,  // the window openings, where they could change the wall
    COLUMNS = 1u << 3,
    LAMP = 1u << 4,  // the hidden lamp sphere (indirect rays only)
    LAMP_PLATE = 1u << 5,
    BEAM = 1u << 6,
    KERB = 1u << 7,
    DAIS = 1u << 8,
    BOX = 1u << 9,
    SCULPTURE = 1u << 10,
    BOARD_PLATE = 1u << 11,
    BOARD_PANEL = 1u << 12,
    ROSE = 1u << 13,  // the rose's carve and its glass
    ARCADE = 1u << 14,
    DOORWAY = 1u << 15,
    ORNAMENT = 1u << 16,
    PLAQUE_PLATE = 1u << 17,
    PLAQUE_ARCH = 1u << 18,
    PLAQUE_BOX = 1u << 19,
    FIGURE = 1u << 20,
    STAFF = 1u << 21,
    FLAME = 1u << 22,
    HALO = 1u << 23,
    VEIL = 1u << 24,
    CONGREGATION = 1u << 25,
};
constexpr uint32_t EVERY_TERM = ~0u;

// The grid: cells of TERM_CELL metres from (TERM_X0, TERM_Y0, TERM_Z0),
// x fastest, then y, then z.
constexpr float TERM_X0 = -3.5f, TERM_Y0 = -.5f, TERM_Z0 = -2.f;
constexpr float TERM_CELL = .25f, TERM_CELLS_PER_METRE = 4.f;
enum { TERM_NX = 28, TERM_NY = 28, TERM_NZ = 39, TERM_CELLS = TERM_NX * TERM_NY * TERM_NZ };

// The terms of each cell, and at index TERM_CELLS one entry EVERY_TERM for
// everywhere else: made at build time by vitrea_term_table (cpu/term_table.cpp)
// with termsOfCell (prune.cpp).
extern const uint32_t TERM_TABLE[TERM_CELLS + 1];
// The same for each cell grown by NORMAL_REACH on every side: valid for every
// point within that of a point of the cell, as the six evaluations of a normal
// are (.003 from the hit point, and the rounding of that step).
constexpr float NORMAL_REACH = .004f;
extern const uint32_t NORMAL_TERM_TABLE[TERM_CELLS + 1];
// The terms of cell (x, y, z) grown by `reach` metres.
uint32_t termsOfCell(int x, int y, int z, double reach);

}  // namespace vitrea_cpu
