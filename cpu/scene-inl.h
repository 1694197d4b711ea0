// The scene function h(p, i) over any lane type: the chapel as one distance
// field with material ids, in the shader's order of unions, gates and carves.
// A gated block runs when any lane passes its gate and changes only those lanes.
#if defined(VITREA_CPU_SCENE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VITREA_CPU_SCENE_INL_H_
#undef VITREA_CPU_SCENE_INL_H_
#else
#define VITREA_CPU_SCENE_INL_H_
#endif

#include "prune.h"
#include "toolkit-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

struct SceneTurns {
    Turn windowLean = turn(-.2f), quarter = turn(3.141f / 2.f), boardLean = turn(-.1f), boardTwist = turn(.03f),
         three = turn(3.f), four = turn(4.f);
};
inline const SceneTurns& sceneTurns() {
    static const SceneTurns turns;
    return turns;
}

// Which terms of h run: all of them (the reference), or those of a cell's
// list (prune.h). An `on` test guards each term that the grid can leave out.
struct EveryTerm {
    bool on(uint32_t) const { return true; }
};
struct SomeTerms {
    uint32_t bits;
    bool on(uint32_t term) const { return (bits & term) != 0; }
};

// The terms of the grid cell of p in `table`; every term outside the grid or
// for a point that is not finite (the comparisons fail for NaN). A vector runs
// the terms of any of its lanes' cells.
HWY_INLINE SomeTerms termsAt(V3<float> p, const uint32_t* table = TERM_TABLE) {
    float x = (p.x - TERM_X0) * TERM_CELLS_PER_METRE, y = (p.y - TERM_Y0) * TERM_CELLS_PER_METRE,
          z = (p.z - TERM_Z0) * TERM_CELLS_PER_METRE;
    bool inside = x >= 0.f && x < (float)TERM_NX && y >= 0.f && y < (float)TERM_NY && z >= 0.f && z < (float)TERM_NZ;
    return {table[inside ? ((int)z * TERM_NY + (int)y) * TERM_NX + (int)x : TERM_CELLS]};
}
HWY_INLINE SomeTerms termsAt(V3<VF> p, const uint32_t* table = TERM_TABLE) {
    const DI di;
    VF x = floorL((p.x - VF(TERM_X0)) * VF(TERM_CELLS_PER_METRE));
    VF y = floorL((p.y - VF(TERM_Y0)) * VF(TERM_CELLS_PER_METRE));
    VF z = floorL((p.z - VF(TERM_Z0)) * VF(TERM_CELLS_PER_METRE));
    VM inside = (x >= VF(0.f)) & (x < VF((float)TERM_NX)) & (y >= VF(0.f)) & (y < VF((float)TERM_NY)) &
                (z >= VF(0.f)) & (z < VF((float)TERM_NZ));
    VF cell = sel(inside, (z * VF((float)TERM_NY) + y) * VF((float)TERM_NX) + x, VF((float)TERM_CELLS));
    HWY_ALIGN int32_t lanes[hn::MaxLanes(di)];
    hn::Store(hn::GatherIndex(di, reinterpret_cast<const int32_t*>(table), hn::ConvertTo(di, cell.v)), di,
              lanes);
    uint32_t bits = 0;
    for (size_t l = 0; l < hn::Lanes(di); ++l) bits |= (uint32_t)lanes[l];
    return {bits};
}

// The rose, arcade and doorway cut into the running distance (max with -d).
template <class F, class M>
HWY_INLINE void carve(V2<F>& r, F d, M on) {
    r.x = sel(on, maxL(r.x, -d), r.x);
}

// Where the windows are far enough from the shell, s(shell, windows) is the
// shell itself; the interval pass (prune.cpp) notes where they are not.
template <class F, class Terms>
HWY_INLINE void noteWindows(const Terms&, F, F) {}
// The windows' stand-in where they are left out: s(shell, FAR_WINDOWS) is the shell.
constexpr float FAR_WINDOWS = 1e9f;

// The scene with the terms that `t` lets run.
template <class F, class Terms>
HWY_INLINE V2<F> scene(V3<F> p, int i, const Terms& t) {
    const SceneTurns& T = sceneTurns();
    V2<F> r = {F(9.f), F(9.f)}, q;
    V3<F> b;
    F d;
    // nave: floor, rear plane, carpet, sky light, vault, columns, hidden lamps, beam, kerb, dais, box, sculpture
    war(r, p.y + sel(minL(fract(p.x), fract(p.z)) < F(.01f), F(.005f), F(0.f)), F(4.f));
    war(r, p.z + F(1.5f), F(4.f));
    if (auto on = t.on(CARPET)) war(r, maxL(p.y - F(.013f), bx(p, v3<F>(.94f, 10.f, 10.f))), F(3.f));
    war(r, p.x + F(3.2f), F(1.f));
    if (auto on = t.on(WALL)) {
        auto sand = p.x < F(-2.5f);
        F shell = absL(ex(p, a(V2<F>{p.x, p.y}, 3.f, 3.75f), 7.f)) - F(.16f);
        F windows(FAR_WINDOWS);
        if (auto near = t.on(WINDOWS)) {
            b = p - v3<F>(-3.5f, 1.6f, -.8f);
            q = qor(V2<F>{b.x, b.y}, T.windowLean);
            b.x = q.x;
            b.y = q.y;
            q = qor(V2<F>{b.x, b.z}, T.quarter);
            b.x = q.x;
            b.z = q.y;
            b.x = mod(b.x + F(1.1f), F(2.2f)) - F(1.1f);
            windows = ex(b, a(V2<F>{b.x, b.y}, .2f, 1.f), 1.f);
            noteWindows(t, shell, windows);
        }
        F wall = s(shell, windows);
        // The noise is .2 v with v below 1.001, so where the wall less .21 is
        // still no nearer than the nearest surface so far, the wall cannot win
        // with or without its noise, and the noise is not needed.
        F noise(0.f);
        if (anyLane((!sand) & (wall - F(.21f) < r.x))) noise = sel(sand, F(0.f), F(.2f) * v(p * F(2.f)));
        war(r, wall - noise, sel(sand, F(5.f), F(0.f)));
    }
    if (auto on = t.on(COLUMNS)) {
        b = p - v3<F>(-3.25f, 0.f, 0.f);
        b.x = mod(b.x, F(3.f)) - F(1.5f);
        b.z = mod(b.z, F(3.f)) - F(1.5f);
        war(r, minL(minL(y(b, .25f, .15f), y(b, .22f, .3f)), y(b, .2f, 20.f)), F(5.f));
    }
    if (i > 0) {
        if (auto on = t.on(LAMP)) war(r, length(p - v3<F>(.7f, 5.f, 6.5f)) - F(.25f), F(2.f));
        if (auto on = t.on(LAMP_PLATE)) {
            b = p - v3<F>(-2.f, 1.5f, 4.6f);
            q = qor(V2<F>{b.x, b.z}, T.quarter);
            b.x = q.x;
            b.z = q.y;
            war(r, ex(b, a(V2<F>{b.x, b.y}, .1f, .2f), .01f), F(2.f));
        }
    }
    if (auto on = t.on(BEAM)) {
        b = p - v3<F>(-2.6f, 3.3f, 0.f);
        q = qor(V2<F>{b.y, b.z}, T.quarter);
        b.y = q.x;
        b.z = q.y;
        war(r, y(b, .17f, 20.f), F(5.f));
    }
    if (auto on = t.on(KERB)) war(r, bx(p - v3<F>(-2.8f, 0.f, 0.f), v3<F>(.15f, .1f, 10.f)), F(5.f));
    if (auto on = t.on(DAIS)) war(r, y(p - v3<F>(0.f, 0.f, 7.f), 1.f, .15f), F(5.f));
    if (auto on = t.on(BOX)) war(r, bx(p - v3<F>(0.f, .13f, 6.1f), v3<F>(.2f, .14f, .12f)), F(5.f));
    if (auto on = t.on(SCULPTURE)) {
        b = p - v3<F>(-2.8f, .5f, 2.2f);
        q = qor(V2<F>{b.x, b.z}, T.quarter);
        b.x = q.x;
        b.z = q.y;
        war(r, m(b, .1f, .4f, 2.f, .02f, 0), F(4.f));
    }
    // tilted board: glyph plate and painted panel, materials per point
    if (t.on(BOARD_PLATE | BOARD_PANEL)) {
        b = p - v3<F>(-2.8f, 1.1f, 4.6f);
        q = qor(V2<F>{b.x, b.z}, T.quarter);
        b.x = q.x;
        b.z = q.y;
        q = qor(V2<F>{b.y, b.z}, T.boardLean);
        b.y = q.x;
        b.z = q.y;
        q = qor(V2<F>{b.x, b.y}, T.boardTwist);
        b.x = q.x;
        b.y = q.y;
        d = bx(b - v3<F>(0.f, .4f, 0.f), v3<F>(.3f, .3f, .05f));
        auto gate = d < r.x;
        if (anyLane(gate)) {
            if (auto on = t.on(BOARD_PLATE)) {
                F id = sel(bx(b - v3<F>(.02f, .4f, .1f), v3<F>(.21f, .23f, .23f)) < F(0.f), F(10.f), F(4.f));
                war(r, m(b, .05f, 1.f, .8f, .01f, 2), id, gate);
            }
            if (auto on = t.on(BOARD_PANEL)) {
                b = b - v3<F>(.02f, .4f, .005f);
                F id = sel((b.y < F(-.08f)) & (b.x > F(.03f)), F(13.f),
                           sel((b.y > F(.03f)) & (b.x < F(.03f)), F(14.f), F(0.f)));
                war(r, bx(b, v3<F>(.23f, .23f, .01f)), id, gate);
            }
        }
    }
    // apse wall: rose window, blind arcade on gold ground, doorway, ornament, plaque
    d = dot(p, v3<F>(0.f, 0.f, -1.f)) + F(6.7f);
    auto gate = d < r.x;
    if (anyLane(gate)) {
        if (auto on = t.on(ROSE)) {
            b = p - v3<F>(0.f, 3.3f, 6.8f);
            F rose = z(V2<F>{b.x, b.y});
            carve(r, ex(b, rose, .15f), gate);
            b.z = b.z - F(.15f);
            war(r, ex(b, rose, .1f), F(7.f), gate);
        }
        if (auto on = t.on(ARCADE)) {
            b = p - v3<F>(0.f, 0.f, 6.8f);
            b.x = mod(b.x, F(.4f)) - F(.2f);
            d = ex(b, absL(a(V2<F>{b.x, b.y}, .2f, .6f)) - F(.02f), .1f);
            b = p - v3<F>(.2f, 0.f, 6.8f);
            b.x = mod(b.x, F(.4f)) - F(.2f);
            d = minL(d, ex(b, absL(a(V2<F>{b.x, b.y}, .2f, .6f)) - F(.02f), .1f));
            carve(r, d, gate);
        }
        war(r, dot(p - v3<F>(0.f, 0.f, 6.84f), v3<F>(0.f, 0.f, -1.f)), F(9.f),
            gate & (p.y < F(3.f)) & (absL(p.x) > F(.7f)));
        if (auto on = t.on(DOORWAY)) {
            V2<F> pxy = {p.x, p.y};
            carve(r, minL(ex(p, a(pxy, .7f, 1.4f), 6.9f), ex(p, a(pxy, .5f, 1.2f), 7.f)), gate);
        }
        if (auto on = t.on(ORNAMENT)) {
            b = p - v3<F>(0.f, 0.f, 7.1f);
            b.x = absL(b.x);
            war(r, ex(b, k(V2<F>{b.x, b.y}), .22f), F(9.f), gate);
        }
        if (t.on(PLAQUE_PLATE | PLAQUE_ARCH | PLAQUE_BOX)) {
            b = p - v3<F>(0.f, .5f, 6.9f);
            d = bx(b - v3<F>(0.f, .4f, 0.f), v3<F>(.3f, .3f, .05f));
            auto plaque = gate & (d < r.x);
            if (anyLane(plaque)) {
                if (auto on = t.on(PLAQUE_PLATE)) {
                    F id = sel(bx(b - v3<F>(.01f, .4f, .1f), v3<F>(.2f, .23f, .23f)) < F(0.f), F(10.f), F(15.f));
                    war(r, m(b, 1.f, 1.f, .8f, .01f, 1), id, plaque);
                }
                b = b - v3<F>(.005f, .36f, .01f);
                if (auto on = t.on(PLAQUE_ARCH)) war(r, ex(b, a(V2<F>{b.x, b.y}, .07f, .16f), .01f), F(11.f), plaque);
                b = b - v3<F>(0.f, .04f, .001f);
                if (auto on = t.on(PLAQUE_BOX)) war(r, bx(b, v3<F>(.25f, .27f, .01f)), F(12.f), plaque);
            }
        }
    }
    // robed figure with staff, lamp flame, hidden halo and veil of light
    if (t.on(FIGURE | STAFF | FLAME | HALO | VEIL)) {
        d = bx(p - v3<F>(0.f, 0.f, 6.5f), v3<F>(.25f, 2.7f, .1f));
        gate = d < r.x;
        if (anyLane(gate)) {
            b = p - v3<F>(0.f, .2f, 6.5f);
            V2<F> bxy = {b.x, b.y};
            if (auto on = t.on(FIGURE)) {
                q = qor(bxy, T.three) + v2<F>(-.022f, .2f);
                F head = length(bxy - v2<F>(-.01f, .18f)) - F(.015f);
                F shoulder = a(bxy - v2<F>(0.f, .1f), .035f, .03f);
                F arm = maxL(a(q, .03f, .06f), -a(q + v2<F>(0.f, .04f), .025f, .07f));
                F body = maxL(minL(a(bxy, .02f, .13f), mix(shoulder, arm, step(F(0.f), b.x))), -a(bxy, .01f, .05f));
                war(r, ex(b, minL(head, body) - F(.02f) * v(b * F(25.f)), .01f), F(6.f), gate);
            }
            bxy = qor(bxy, T.four) + v2<F>(.22f, .23f);
            b.x = bxy.x;
            b.y = bxy.y;
            if (auto on = t.on(STAFF)) war(r, y(b, .003f, .2f), F(6.f), gate);
            b.y = b.y + F(.2f);
            if (auto on = t.on(FLAME)) war(r, length(b) - F(.02f), F(2.f), gate);
            if (i > 0) {
                if (auto on = t.on(HALO)) war(r, length(b) - F(.25f), F(2.f), gate);
            }
            if (auto on = t.on(VEIL)) {
                b = p - v3<F>(0.f, 0.f, 6.5f);
                bxy = qor(V2<F>{b.x, b.y}, T.three) + v2<F>(-.022f, .2f);
                b.x = bxy.x;
                b.y = bxy.y;
                F veil = absL(b.x - mix(F(.5f), F(.25f) + F(.25f) * v(b * F(10.f)) * minL(b.y * b.y * b.y, F(2.f)),
                                        F(4.f) * b.x)) -
                         F(.04f);
                war(r, maxL(ex(b, veil, .04f), -bx(p - v3<F>(0.f, 0.f, 7.f), v3<F>(.65f, .65f, .65f))), F(8.f),
                    gate);
            }
        }
    }
    // congregation: one grid cell per lookup, each figure shifted along x by its cell's hash
    if (auto on = t.on(CONGREGATION)) {
        d = bx(p - v3<F>(0.f, 0.f, 2.3f), v3<F>(.9f, .2f, 1.8f));
        gate = d < r.x;
        if (anyLane(gate)) {
            b = p;
            V3<F> c = {floorL((p.x + F(.4f * .5f)) / F(.4f)), floorL((p.z + F(.4f * .5f)) / F(.4f)), F(1.f)};
            b.x = mod(p.x + F(.4f * .5f), F(.4f)) - F(.2f);
            b.z = mod(p.z + F(.4f * .5f), F(.4f)) - F(.2f);
            b.x = b.x - (cellHash(c) - F(.5f)) * F(.2f);
            V2<F> bxy = {b.x, b.y};
            F figure = minL(length(bxy - v2<F>(0.f, .19f)) - F(.01f),
                            maxL(minL(a(bxy, .02f, .13f), a(bxy - v2<F>(0.f, .13f), .027f, .03f)), -a(bxy, .01f, .05f))) -
                       F(.01f) * v(V3<F>{p.x * F(5.f), p.z * F(5.f), F(1.f)} * F(5.f));
            war(r, ex(b, figure, .01f), F(6.f), gate);
        }
    }
    // sandstone: bricks in the z-y plane, a few eroded, the rest standing out by their value
    auto sandstone = r.y == F(5.f);
    if (anyLane(sandstone)) {
        V2<F> w = bk(V2<F>{p.z, p.y});
        F x = r.x - w.x;
        auto eroded = w.y < F(3.f);
        F erosion(0.f);
        if (anyLane(sandstone & eroded)) erosion = F(.025f) * v(p * F(10.f));
        x = sel(eroded, x + erosion, x - F(.0004f) * w.y);
        r.x = sel(sandstone, x, r.x);
    }
    return r;
}

// The scene function: the terms of p's cell (the same result as every term).
template <class F>
HWY_INLINE V2<F> h(V3<F> p, int i) {
    return scene(p, i, termsAt(p));
}
// h at points within NORMAL_REACH of x (the normal's evaluations), with the
// terms of x's grown cell, looked up once for all of them.
template <class F>
HWY_INLINE SomeTerms termsNear(V3<F> x) {
    return termsAt(x, NORMAL_TERM_TABLE);
}
// Every term, without the grid: the reference that h is tested against.
template <class F>
HWY_INLINE V2<F> hEvery(V3<F> p, int i) {
    return scene(p, i, EveryTerm());
}

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#endif
