// The distance-field toolkit of the image shader over any lane type: union,
// rotation, hashes, palette, noise, bricks, 2-D profiles, primitives and the
// glyph plate that samples the atlas. Names and order follow the shader.
#if defined(VITREA_CPU_TOOLKIT_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VITREA_CPU_TOOLKIT_INL_H_
#undef VITREA_CPU_TOOLKIT_INL_H_
#else
#define VITREA_CPU_TOOLKIT_INL_H_
#endif

#include "head-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

// war: nearest-pair union; the masked form acts only on lanes in `on`.
template <class F>
HWY_INLINE void war(V2<F>& r, F dist, F id) {
    auto take = dist < r.x;
    r.x = sel(take, dist, r.x);
    r.y = sel(take, id, r.y);
}
template <class F, class M>
HWY_INLINE void war(V2<F>& r, F dist, F id, M on) {
    auto take = on & (dist < r.x);
    r.x = sel(take, dist, r.x);
    r.y = sel(take, id, r.y);
}

// qor: the point turned by -q, with the cosine and sine of q given.
struct Turn {
    float c, s;
};
inline Turn turn(float q) { return {std::cos(q), std::sin(q)}; }
template <class F>
HWY_INLINE V2<F> qor(V2<F> p, Turn t) {
    return {F(t.c) * p.x + F(t.s) * p.y, F(-t.s) * p.x + F(t.c) * p.y};
}
template <class F>
HWY_INLINE V2<F> qor(V2<F> p, F q) {
    F c = cosL(q), s = sinL(q);
    return {c * p.x + s * p.y, -s * p.x + c * p.y};
}

// mung(i) = fract(1.5705^i)
template <class F>
HWY_INLINE F mung(F i) {
    return fract(expL(i * F(std::log(3.141f / 2.f))));
}

template <class F>
HWY_INLINE F rr(V3<F> n) {
    return fract(sinWide(dot(n, v3<F>(12.9898f, 4.1414f, 14.6313f))) * F(43758.5453f));
}

// A table lookup of whole numbers `index` + `reach` in [0, size); the formula
// for lanes outside the table.
template <class Formula>
HWY_INLINE float lookup(const float* table, float index, float reach, float size, Formula formula) {
    float at = index + reach;
    return at >= 0.f && at < size ? table[(int)at] : formula();
}
template <class Formula>
HWY_INLINE VF lookup(const float* table, VF index, float reach, float size, Formula formula) {
    const DF df;
    const DI di;
    VF at = index + VF(reach);
    VM inside = (at >= VF(0.f)) & (at < VF(size));
    VF found(hn::GatherIndex(df, table, hn::ConvertTo(di, sel(inside, at, VF(0.f)).v)));
    if (hn::AllTrue(df, inside.m)) return found;
    return sel(inside, found, formula());
}

// rr of a congregation cell c = (j, n, 1).
template <class F>
HWY_INLINE F cellHash(V3<F> c) {
    const float side = (float)CELL_HASH_SIDE, reach = (float)CELL_HASH_REACH;
    F j = c.x + F(reach), n = c.y + F(reach);
    auto inside = (j >= F(0.f)) & (j < F(side)) & (n >= F(0.f)) & (n < F(side));
    F index = sel(inside, n * F(side) + j, F(-1e9f));
    return lookup(cellHashes(), index, 0.f, side * side, [&] { return rr(c); });
}

// mung(k * .05) of a whole k, as the bricks use it.
template <class F>
HWY_INLINE F brickHash(F k) {
    return lookup(brickHashes(), k, (float)BRICK_HASH_REACH, 2.f * BRICK_HASH_REACH,
                  [&] { return mung(k * F(.05f)); });
}

template <class F>
HWY_INLINE V3<F> hh(F d) {
    F a = absL(d) - F(1.f);
    return {F(.45f) + F(.3f) * sinL(F(.05f) * a), F(.45f) + F(.3f) * sinL(F(.08f) * a),
            F(.45f) + F(.3f) * sinL(F(.1f) * a)};
}

template <class F>
HWY_INLINE F tri(F p) {
    return absL(p - floorL(p) - F(.5f));
}
template <class F>
HWY_INLINE V3<F> tri(V3<F> p) {
    return {tri(p.x), tri(p.y), tri(p.z)};
}

template <class F>
HWY_INLINE F sum3(V3<F> a) {
    return a.x + a.y + a.z;
}

// v: the stone noise.
template <class F>
HWY_INLINE F v(V3<F> p) {
    V3<F> yzx = {p.y, p.z, p.x};
    F d = F(.444f) * sum3(tri(p * F(.15f) + tri(yzx * F(.075f))));
    p = p * F(1.5773f);
    F y = (p.y + p.z) * F(.866f), z = (p.z - p.y) * F(.866f);
    p.y = y;
    p.z = z;
    F x = (p.x + p.z) * F(.866f);
    z = (p.z - p.x) * F(.866f);
    p.x = x;
    p.z = z;
    yzx = {p.y, p.z, p.x};
    d = d + F(.222f) * sum3(tri(p * F(.225f) + tri(yzx * F(.1125f))));
    return absL(d - F(.5f)) * F(1.9f) + (F(1.f) - absL(sinL(F(9.f) * d))) / F(20.f);
}

// ex: extrusion of a profile value d along local z over half depth h.
template <class F>
HWY_INLINE F ex(V3<F> p, F d, float h) {
    V2<F> w = {d, absL(p.z) - F(h)};
    return minL(maxL(w.x, w.y), F(0.f)) + length(maxV(w, F(0.f)));
}

// bk: brick relief and brick value.
template <class F>
HWY_INLINE V2<F> bk(V2<F> p) {
    V2<F> q = {p.x / F(.2f), p.y / F(.15f)};
    q.x = q.x + F(.5f) * step(F(.5f), mod(q.y * F(.5f), F(1.f)));
    F n = F(30.f) * brickHash(floorL(q.x) * F(7.f) + floorL(q.y) * F(11.f));
    V2<F> f = {q.x - floorL(q.x), q.y - floorL(q.y)};
    F rx = F(.01f) * (smoothstep(0.f, .02f, f.x) - smoothstep(.98f, 1.f, f.x)) *
           (smoothstep(0.f, .02f, f.y) - smoothstep(.98f, 1.f, f.y));
    return {rx, n};
}

// s(d, b): stepped difference.
template <class F>
HWY_INLINE F s(F d, F b) {
    F u = b - F(.1f), w = absL(mod(u + d + F(.025f), F(.05f)) - F(.025f));
    return -minL(minL(-d, b), (u - d + w) / F(2.f));
}

// a: pointed arch of half width d and height parameter h.
template <class F>
HWY_INLINE F a(V2<F> p, float d, float h) {
    V2<F> q = {absL(p.x) - F(d), absL(p.y)};
    F t = p.y - F(h / 2.f);
    auto upper = t >= F(0.f);
    F result(0.f);
    if (anyLane(upper)) {
        F x = absL(p.x);
        float l = (h * h - d * d) / (2.f * d);
        float apex = d + l - std::sqrt(h * h + l * l);
        F above = length(V2<F>{x, t - F(h)}) - F(apex);
        F arc = length(V2<F>{x + F(l), t}) - F(d + l);
        result = sel((t - F(h)) * F(l) > x * F(h), above, arc);
    }
    if (anyLane(!upper)) {
        q.y = q.y - F(h);
        F n = maxL(q.x, q.y);
        result = sel(upper, result, sel(n < F(0.f), n, length(maxV(q, F(0.f)))));
    }
    return result;
}

// k: sine-ribbon ornament.
template <class F>
HWY_INLINE F k(V2<F> p) {
    F e = maxL(p.y - F(.8f), F(0.f));
    p = qor(p, e * sqrtL(e) / F(4.f));
    p.x = p.x - F(.6f);
    p = p * v2<F>(17.f, 20.f);
    return minL(minL(absL(p.x - sinL(p.y)) - F(.2f), absL(p.x - sinL(p.y + F(2.f))) - F(.2f)),
                absL(p.x - sinL(p.y + F(4.f))) - F(.2f));
}

// s(p): distance to a spoke.
template <class F>
HWY_INLINE F s(V2<F> p) {
    p.y = p.y - F(1.f);
    F t = F(-2.f) * p.y;  // dot((0, -2), p)
    V2<F> e = {p.x, p.y - F(-2.f) * t / F(4.f)};
    return length(e);
}

// z: the rose, four spokes turned by pi/4 each.
template <class F>
HWY_INLINE F z(V2<F> p) {
    static const Turn eighth = turn(3.141f / 4.f);
    F d(9.f);
    for (int j = 0; j < 4; j++) {
        if (j > 0) p = qor(p, eighth);
        F ay = absL(p.y);
        d = minL(d, s(p) - sel(ay < F(.8f), F(.04f), (F(1.f) - ay) / F(2.f)));
    }
    return d;
}

// y: capped cylinder about local y.
template <class F>
HWY_INLINE F y(V3<F> p, float d, float r) {
    V2<F> q = {absL(length(V2<F>{p.x, p.z})) - F(d), absL(p.y) - F(r)};
    return minL(maxL(q.x, q.y), F(0.f)) + length(maxV(q, F(0.f)));
}

template <class F>
HWY_INLINE F bx(V3<F> p, V3<F> b) {
    V3<F> q = absV(p) - b;
    return length(maxV(q, F(0.f))) + minL(maxL(q.x, maxL(q.y, q.z)), F(0.f));
}

// m: the glyph plate of atlas cell i.
// The glyph term grows with the texel, and every rounded step of it is
// monotonic, so its value at the brightest texel bounds it: where that bound
// is no more than the box's distance, the result is the box's, and the atlas
// is not read (most points of the chapel are far beside the plate).
template <class F>
HWY_INLINE F m(V3<F> p, float d, float a, float s, float h, int i) {
    F b = bx(p - v3<F>(0.f, s / 2.f, 0.f), v3<F>(s * a / 2.f, s / 2.f, h));
    F depth = absL(p.z / F(s)) - F(h);
    auto glyph = [&](F tex) {
        V2<F> w = {F(d) * (tex - F(.005f)), depth};
        return F(s) * (minL(maxL(w.x, w.y), F(0.f)) + length(maxV(w, F(0.f))));
    };
    if (!anyLane(glyph(F(1.f)) > b)) return b;
    F tex = atlasRed(p.x / F(s) * F(.33f) + F(.33f * (float)i) + F(.33f / 2.f), p.y / F(s));
    return maxL(b, glyph(tex));
}

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#endif
