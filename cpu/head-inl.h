// The image shader's per-pixel random numbers (r1 and r2 over any lane type,
// ru for frames past LAST_SINE_FRAME) and the thin-lens camera of its main.
// Per Highway target.
#if defined(VITREA_CPU_HEAD_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VITREA_CPU_HEAD_INL_H_
#undef VITREA_CPU_HEAD_INL_H_
#else
#define VITREA_CPU_HEAD_INL_H_
#endif

#include "head.h"
#include "lanes-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

// What the shader reads of its fragment: gl_FragCoord.xyz (z is 0.5 for the
// full-screen rectangle), uv and the frame total fs.
template <class F>
struct Pixel {
    V3<F> frag;
    V2<F> uv;
    F fs;
};

template <class F>
HWY_INLINE F r1(const Pixel<F>& px, V3<F> p, F e) {
    V3<F> q = {px.frag.x + e, px.frag.y + e, px.frag.z + e};
    return fract(sinWide(dot(q, p)) * F(43758.5453f) + e);
}
template <class F>
HWY_INLINE V2<F> r2(const Pixel<F>& px, V3<F> p) {
    return {r1(px, v3<F>(1, 1, 1), p.x + p.z), r1(px, v3<F>(1, 1, 1), p.y + p.z)};
}

// Frames after this one draw from the integer hash instead of r1's sine, whose
// seeds have grown too large to keep enough bits.
constexpr float LAST_SINE_FRAME = 1024.f;

// The shader's pg: one round of PCG on 32 bits.
HWY_INLINE uint32_t pg(uint32_t v) {
    uint32_t s = v * 747796405u + 2891336453u;
    uint32_t w = ((s >> ((s >> 28u) + 4u)) ^ s) * 277803737u;
    return (w >> 22u) ^ w;
}
// The shader's ru: draw `stream` of this pixel and frame, in [0, 1) in steps
// of 2^-24, the same bits as the shader's. Stream 8i + j is draw j of bounce i.
HWY_INLINE float ru(const Pixel<float>& px, uint32_t stream) {
    uint32_t x = (uint32_t)px.frag.x, y = (uint32_t)px.frag.y, frame = (uint32_t)px.fs;
    return (float)(pg(x + pg(y + pg(frame + pg(stream)))) >> 8u) * (1.f / 16777216.f);
}
enum Stream : uint32_t { JITTER_X = 0, JITTER_Y = 1, BOUNCE_KIND = 2, DIFFUSE = 3, GLOSSY = 5, STREAMS_PER_BOUNCE = 8 };

// The jitter and lens position ns of main's camera.
HWY_INLINE V2<float> jitter(const Pixel<float>& px) {
    if (px.fs > LAST_SINE_FRAME) return {ru(px, JITTER_X), ru(px, JITTER_Y)};
    return r2(px, V3<float>{px.uv.x, px.uv.y, px.fs});
}

// The pixel at window coordinates (fragX, fragY) of a target of size (w, h)
// in frame fs.
template <class F>
HWY_INLINE Pixel<F> pixelAt(F fragX, F fragY, float w, float h, float fs) {
    Pixel<F> px;
    px.frag = {fragX, fragY, F(.5f)};
    px.uv = {fragX / F(w), fragY / F(h)};
    px.fs = F(fs);
    return px;
}

// The camera ray of main: jitter and lens position ns, origin *ro and unit
// direction *rd.
template <class F>
HWY_INLINE void cameraRay(const Pixel<F>& px, V2<F> ns, float w, float h, V3<F>* ro, V3<F>* rd) {
    V2<F> uv2 = {(F(2.f) * (px.frag.x + ns.x) - F(w)) / F(h), (F(2.f) * (px.frag.y + ns.y) - F(h)) / F(h)};
    V3<F> o = v3<F>(.2f, .6f, -1.f);
    V3<F> ww = normalize(v3<F>(-1.2f, 1.1f, 4.f) - o);
    V3<F> uu = normalize(cross(v3<F>(.1f, .9f, 0.f), ww));
    V3<F> vv = normalize(cross(ww, uu));
    V3<F> er = normalize(V3<F>{uv2.x, uv2.y, F(5.f)});
    V3<F> d = er.x * uu + er.y * vv + er.z * ww;
    V3<F> go = V3<F>{F(2.f) * ns.x - F(1.f), F(2.f) * ns.y - F(1.f), F(0.f)} * F(.015f);
    V3<F> gd = normalize(er * F(5.f) - go);
    o = o + go.x * uu + go.y * vv;
    d = d + gd.x * uu + gd.y * vv;
    *ro = o;
    *rd = normalize(d);
}

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#endif
