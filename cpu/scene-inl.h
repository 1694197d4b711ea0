// The scene function h(p, i) over any lane type: the chapel as one distance
// field with material ids, in the shader's order of unions, gates and carves.
// A gated block runs when any lane passes its gate and changes only those lanes.
#if defined(VITREA_CPU_SCENE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VITREA_CPU_SCENE_INL_H_
#undef VITREA_CPU_SCENE_INL_H_
#else
#define VITREA_CPU_SCENE_INL_H_
#endif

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

template <class F>
HWY_INLINE V2<F> h(V3<F> p, int i) {
    const SceneTurns& T = sceneTurns();
    V2<F> r = {F(9.f), F(9.f)}, q;
    V3<F> b;
    F d;
    // nave: floor, rear plane, carpet, sky light, vault, columns, hidden lamps, beam, kerb, dais, box, sculpture
    war(r, p.y + sel(minL(fract(p.x), fract(p.z)) < F(.01f), F(.005f), F(0.f)), F(4.f));
    war(r, p.z + F(1.5f), F(4.f));
    war(r, maxL(p.y - F(.013f), bx(p, v3<F>(.94f, 10.f, 10.f))), F(3.f));
    war(r, p.x + F(3.2f), F(1.f));
    b = p - v3<F>(-3.5f, 1.6f, -.8f);
    q = qor(V2<F>{b.x, b.y}, T.windowLean);
    b.x = q.x;
    b.y = q.y;
    q = qor(V2<F>{b.x, b.z}, T.quarter);
    b.x = q.x;
    b.z = q.y;
    b.x = mod(b.x + F(1.1f), F(2.2f)) - F(1.1f);
    {
        auto sand = p.x < F(-2.5f);
        F shell = absL(ex(p, a(V2<F>{p.x, p.y}, 3.f, 3.75f), 7.f)) - F(.16f);
        F windows = ex(b, a(V2<F>{b.x, b.y}, .2f, 1.f), 1.f);
        F wall = s(shell, windows);
        // The noise is .2 v with v below 1.001, so where the wall less .21 is
        // still no nearer than the nearest surface so far, the wall cannot win
        // with or without its noise, and the noise is not needed.
        F noise(0.f);
        if (anyLane((!sand) & (wall - F(.21f) < r.x))) noise = sel(sand, F(0.f), F(.2f) * v(p * F(2.f)));
        war(r, wall - noise, sel(sand, F(5.f), F(0.f)));
    }
    b = p - v3<F>(-3.25f, 0.f, 0.f);
    b.x = mod(b.x, F(3.f)) - F(1.5f);
    b.z = mod(b.z, F(3.f)) - F(1.5f);
    war(r, minL(minL(y(b, .25f, .15f), y(b, .22f, .3f)), y(b, .2f, 20.f)), F(5.f));
    if (i > 0) {
        war(r, length(p - v3<F>(.7f, 5.f, 6.5f)) - F(.25f), F(2.f));
        b = p - v3<F>(-2.f, 1.5f, 4.6f);
        q = qor(V2<F>{b.x, b.z}, T.quarter);
        b.x = q.x;
        b.z = q.y;
        war(r, ex(b, a(V2<F>{b.x, b.y}, .1f, .2f), .01f), F(2.f));
    }
    b = p - v3<F>(-2.6f, 3.3f, 0.f);
    q = qor(V2<F>{b.y, b.z}, T.quarter);
    b.y = q.x;
    b.z = q.y;
    war(r, y(b, .17f, 20.f), F(5.f));
    war(r, bx(p - v3<F>(-2.8f, 0.f, 0.f), v3<F>(.15f, .1f, 10.f)), F(5.f));
    war(r, y(p - v3<F>(0.f, 0.f, 7.f), 1.f, .15f), F(5.f));
    war(r, bx(p - v3<F>(0.f, .13f, 6.1f), v3<F>(.2f, .14f, .12f)), F(5.f));
    b = p - v3<F>(-2.8f, .5f, 2.2f);
    q = qor(V2<F>{b.x, b.z}, T.quarter);
    b.x = q.x;
    b.z = q.y;
    war(r, m(b, .1f, .4f, 2.f, .02f, 0), F(4.f));
    // tilted board: glyph plate and painted panel, materials per point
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
        F id = sel(bx(b - v3<F>(.02f, .4f, .1f), v3<F>(.21f, .23f, .23f)) < F(0.f), F(10.f), F(4.f));
        war(r, m(b, .05f, 1.f, .8f, .01f, 2), id, gate);
        b = b - v3<F>(.02f, .4f, .005f);
        id = sel((b.y < F(-.08f)) & (b.x > F(.03f)), F(13.f),
                 sel((b.y > F(.03f)) & (b.x < F(.03f)), F(14.f), F(0.f)));
        war(r, bx(b, v3<F>(.23f, .23f, .01f)), id, gate);
    }
    // apse wall: rose window, blind arcade on gold ground, doorway, ornament, plaque
    d = dot(p, v3<F>(0.f, 0.f, -1.f)) + F(6.7f);
    gate = d < r.x;
    if (anyLane(gate)) {
        b = p - v3<F>(0.f, 3.3f, 6.8f);
        F rose = z(V2<F>{b.x, b.y});
        d = ex(b, rose, .15f);
        r.x = sel(gate, maxL(r.x, -d), r.x);
        b.z = b.z - F(.15f);
        war(r, ex(b, rose, .1f), F(7.f), gate);
        b = p - v3<F>(0.f, 0.f, 6.8f);
        b.x = mod(b.x, F(.4f)) - F(.2f);
        d = ex(b, absL(a(V2<F>{b.x, b.y}, .2f, .6f)) - F(.02f), .1f);
        b = p - v3<F>(.2f, 0.f, 6.8f);
        b.x = mod(b.x, F(.4f)) - F(.2f);
        d = minL(d, ex(b, absL(a(V2<F>{b.x, b.y}, .2f, .6f)) - F(.02f), .1f));
        r.x = sel(gate, maxL(r.x, -d), r.x);
        war(r, dot(p - v3<F>(0.f, 0.f, 6.84f), v3<F>(0.f, 0.f, -1.f)), F(9.f),
            gate & (p.y < F(3.f)) & (absL(p.x) > F(.7f)));
        V2<F> pxy = {p.x, p.y};
        r.x = sel(gate, maxL(r.x, -minL(ex(p, a(pxy, .7f, 1.4f), 6.9f), ex(p, a(pxy, .5f, 1.2f), 7.f))), r.x);
        b = p - v3<F>(0.f, 0.f, 7.1f);
        b.x = absL(b.x);
        war(r, ex(b, k(V2<F>{b.x, b.y}), .22f), F(9.f), gate);
        b = p - v3<F>(0.f, .5f, 6.9f);
        d = bx(b - v3<F>(0.f, .4f, 0.f), v3<F>(.3f, .3f, .05f));
        auto plaque = gate & (d < r.x);
        if (anyLane(plaque)) {
            F id = sel(bx(b - v3<F>(.01f, .4f, .1f), v3<F>(.2f, .23f, .23f)) < F(0.f), F(10.f), F(15.f));
            war(r, m(b, 1.f, 1.f, .8f, .01f, 1), id, plaque);
            b = b - v3<F>(.005f, .36f, .01f);
            war(r, ex(b, a(V2<F>{b.x, b.y}, .07f, .16f), .01f), F(11.f), plaque);
            b = b - v3<F>(0.f, .04f, .001f);
            war(r, bx(b, v3<F>(.25f, .27f, .01f)), F(12.f), plaque);
        }
    }
    // robed figure with staff, lamp flame, hidden halo and veil of light
    d = bx(p - v3<F>(0.f, 0.f, 6.5f), v3<F>(.25f, 2.7f, .1f));
    gate = d < r.x;
    if (anyLane(gate)) {
        b = p - v3<F>(0.f, .2f, 6.5f);
        V2<F> bxy = {b.x, b.y};
        q = qor(bxy, T.three) + v2<F>(-.022f, .2f);
        F head = length(bxy - v2<F>(-.01f, .18f)) - F(.015f);
        F shoulder = a(bxy - v2<F>(0.f, .1f), .035f, .03f);
        F arm = maxL(a(q, .03f, .06f), -a(q + v2<F>(0.f, .04f), .025f, .07f));
        F body = maxL(minL(a(bxy, .02f, .13f), mix(shoulder, arm, step(F(0.f), b.x))), -a(bxy, .01f, .05f));
        war(r, ex(b, minL(head, body) - F(.02f) * v(b * F(25.f)), .01f), F(6.f), gate);
        bxy = qor(bxy, T.four) + v2<F>(.22f, .23f);
        b.x = bxy.x;
        b.y = bxy.y;
        war(r, y(b, .003f, .2f), F(6.f), gate);
        b.y = b.y + F(.2f);
        war(r, length(b) - F(.02f), F(2.f), gate);
        if (i > 0) war(r, length(b) - F(.25f), F(2.f), gate);
        b = p - v3<F>(0.f, 0.f, 6.5f);
        bxy = qor(V2<F>{b.x, b.y}, T.three) + v2<F>(-.022f, .2f);
        b.x = bxy.x;
        b.y = bxy.y;
        F veil = absL(b.x - mix(F(.5f), F(.25f) + F(.25f) * v(b * F(10.f)) * minL(b.y * b.y * b.y, F(2.f)),
                                F(4.f) * b.x)) -
                 F(.04f);
        war(r, maxL(ex(b, veil, .04f), -bx(p - v3<F>(0.f, 0.f, 7.f), v3<F>(.65f, .65f, .65f))), F(8.f), gate);
    }
    // congregation: one grid cell per lookup, each figure shifted along x by its cell's hash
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

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#endif
