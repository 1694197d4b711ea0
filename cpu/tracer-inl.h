// Light transport of the image shader: the normal nn, the sphere tracer is,
// the random direction cd, the surface colour at a hit and the path tracer pt
// for one lane (the reference the wavefront scheduler is tested against).
#if defined(VITREA_CPU_TRACER_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VITREA_CPU_TRACER_INL_H_
#undef VITREA_CPU_TRACER_INL_H_
#else
#define VITREA_CPU_TRACER_INL_H_
#endif

#include "scene-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

// The normal from six evaluations of the scene with the terms `t`.
template <class F, class Terms>
HWY_INLINE V3<F> nnWith(V3<F> x, const Terms& t) {
    const F e(.003f);
    V3<F> n = {scene(V3<F>{x.x + e, x.y, x.z}, 1, t).x - scene(V3<F>{x.x - e, x.y, x.z}, 1, t).x,
               scene(V3<F>{x.x, x.y + e, x.z}, 1, t).x - scene(V3<F>{x.x, x.y - e, x.z}, 1, t).x,
               scene(V3<F>{x.x, x.y, x.z + e}, 1, t).x - scene(V3<F>{x.x, x.y, x.z - e}, 1, t).x};
    return normalize(n);
}
// The six evaluations run the terms of x's grown cell (termsNear), looked up
// once: the same values as h's.
template <class F>
HWY_INLINE V3<F> nn(V3<F> x) {
    return nnWith(x, termsNear(x));
}

// The t of a ray whose march met a step of NaN: an escape (beyond 9).
constexpr float LOST_T = 1e30f;

// The march for one lane: (t, material id).
inline V2<float> is(V3<float> p, V3<float> r, int k) {
    float t = 0.f;
    int n = k == 0 ? 64 : 24;
    for (int j = 0; j < n; j++) {
        float d = h(p + r * t, k).x;
        if (std::isnan(d)) return {LOST_T, 0.f};
        if (std::fabs(d) < .001f || t > 9.f) break;
        t += d;
    }
    return {t, h(p + r * t, k).y};
}

// cd with its two random numbers a and xi already drawn: the shader's cz.
template <class F>
HWY_INLINE V3<F> cdFrom(V3<F> n, F a, F xi) {
    F f = F(3.141f * 2.f) * xi;
    V3<F> t = sel(absL(n.x) < F(.5f), cross(n, v3<F>(1.f, 0.f, 0.f)), cross(n, v3<F>(0.f, 1.f, 0.f)));
    V3<F> b = cross(n, t);
    F ra = sqrtL(a);
    return ra * cosL(f) * t + ra * sinL(f) * b + sqrtL(F(1.f) - a) * n;
}
template <class F>
HWY_INLINE V3<F> cd(const Pixel<F>& px, V3<F> n, F e) {
    return cdFrom(n, r1(px, v3<F>(12.9898f, 78.233f, 151.7182f), e), r1(px, v3<F>(63.7264f, 10.873f, 623.6736f), e));
}

// The material row of an id as pt indexes it: truncated to a whole number
// (h gives 0..15; anything else, which the shader leaves undefined, takes row 0).
inline int materialRow(float id) { return id >= 0.f && id < 16.f ? (int)id : 0; }

// The colour of material `row` at hit point x: the table's, or the palette's
// for stained glass and lamps, or the brick-modulated sandstone.
inline V3<float> surfaceColour(int row, V3<float> x) {
    const Material& mt = MATERIALS[row];
    V3<float> s = {mt.c[0], mt.c[1], mt.c[2]};
    if (row == 7) s = 4.f * hh(40.f + 10.f * v(x * 10.f));
    if (row == 2) s = 10.f * hh(40.f + 10.f * v(x * 10.f));
    if (row == 5) {
        V2<float> b = bk(V2<float>{x.z, x.y});
        V3<float> t = hh(20.f + b.y / 2.f) - v3<float>(.5f, .5f, .5f);
        s = b.x < .01f ? s * .5f : s + V3<float>{t.x / 3.f, t.y / 3.f, t.z / 3.f};
    }
    return s;
}

// The next direction after a hit of material `row` at bounce i with normal n;
// *diffuse tells whether it is cd's diffuse direction.
inline V3<float> scatter(const Pixel<float>& px, int row, int i, V3<float> q, V3<float> n, bool* diffuse) {
    const Material& mt = MATERIALS[row];
    *diffuse = true;
    if (px.fs > LAST_SINE_FRAME) {
        uint32_t j = (uint32_t)i * STREAMS_PER_BOUNCE;
        if (ru(px, j + BOUNCE_KIND) < mt.d) return cdFrom(n, ru(px, j + DIFFUSE), ru(px, j + DIFFUSE + 1));
        *diffuse = false;
        V3<float> w = normalize(q - n * (2.f * dot(n, q)));
        return w + mt.g * cdFrom(w, ru(px, j + GLOSSY), ru(px, j + GLOSSY + 1));
    }
    if (r1(px, v3<float>(1, 1, 1), px.uv.x + px.uv.y + px.fs + (float)i) < mt.d)
        return cd(px, n, px.fs * 27.433727f + (float)i / 8.f);
    *diffuse = false;
    V3<float> w = normalize(q - n * (2.f * dot(n, q)));
    return w + mt.g * cd(px, w, px.fs * 9.312f + (float)i);
}

// Whether a new direction or throughput is finite; a path whose are not ends
// black, which is what the shader's path comes to there. Rays that march
// backwards through a wall can end far out of the chapel (hundreds of metres,
// and t of -1e5 and beyond):
// - a sandstone hit there takes its tint from a brick whose power hash has
//   overflowed: the shader's colour is NaN as well, the path's value NaN, and
//   its last guard leaves the sample out of the sum;
// - where the differences of h vanish there is no normal: normalize gives NaN,
//   in the shader as here, and so does the direction scattered from it. The
//   shader's path goes on through points of NaN, where its h is (0, carpet) on
//   Mesa, a surface that is never a light, and comes back black.
// The engines' h disagree at NaN (their min and max treat NaN differently), so
// the engine ends such paths at once instead of following them.
inline bool finite(V3<float> q) { return std::isfinite(q.x) && std::isfinite(q.y) && std::isfinite(q.z); }

inline V3<float> pt(const Pixel<float>& px, V3<float> p, V3<float> q) {
    V3<float> f = {1.f, 1.f, 1.f};
    for (int i = 0; i < 8; i++) {
        V2<float> t = is(p, q, i);
        if (t.x > 9.f) return {0.f, 0.f, 0.f};
        int row = materialRow(t.y);
        V3<float> x = p + q * t.x;
        V3<float> s = surfaceColour(row, x);
        if (MATERIALS[row].e > 0.f) return f * s;
        V3<float> n = nn(x);
        bool diffuse;
        q = scatter(px, row, i, q, n, &diffuse);
        p = x + q * .015f;
        f = f * s;
        if (!finite(q) || !finite(f)) return {0.f, 0.f, 0.f};
    }
    return {0.f, 0.f, 0.f};
}

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#endif
