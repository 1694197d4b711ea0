// Lane types for the shader's math: plain float (one lane, the reference) and
// VF, a Highway vector of floats with its mask VM. The shader templates are
// written once over these; included once per Highway target (foreach_target).
#if defined(VITREA_CPU_LANES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VITREA_CPU_LANES_INL_H_
#undef VITREA_CPU_LANES_INL_H_
#else
#define VITREA_CPU_LANES_INL_H_
#endif

#include <cmath>

#include "tables.h"
#include "hwy/contrib/math/math-inl.h"
#include "hwy/highway.h"

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {
namespace hn = hwy::HWY_NAMESPACE;

// ---- one lane: float and bool ----
inline bool anyLane(bool m) { return m; }
inline float sel(bool m, float a, float b) { return m ? a : b; }
inline float floorL(float x) { return std::floor(x); }
inline float absL(float x) { return std::fabs(x); }
inline float sqrtL(float x) { return std::sqrt(x); }
inline float minL(float a, float b) { return b < a ? b : a; }  // GLSL min/max: no NaN rules needed
inline float maxL(float a, float b) { return a < b ? b : a; }
inline float sinL(float x) { return std::sin(x); }
inline float cosL(float x) { return std::cos(x); }
inline float expL(float x) { return std::exp(x); }
// Sine of any argument (the random numbers feed it values far beyond 1e4).
inline float sinWide(float x) { return std::sin(x); }

// Bilinear sample of the atlas's red channel with GL_REPEAT on both axes, as
// the GL_LINEAR texture unit of llvmpipe filters 8-bit texels: weights of 8
// bits, each blend rounded to a whole 8-bit value.
inline float atlasRed(float s, float t) {
    float u = s * (float)ATLAS_TEXELS_WIDE - .5f, v = t * (float)ATLAS_TEXELS_HIGH - .5f;
    // Far outside the picture only the wrapped texel matters; keep the int conversion defined.
    u = minL(maxL(u, -1e6f), 1e6f);
    v = minL(maxL(v, -1e6f), 1e6f);
    float fu = std::floor(u), fv = std::floor(v);
    float a = std::floor((u - fu) * 256.f), b = std::floor((v - fv) * 256.f);
    int i0 = (int)fu % ATLAS_TEXELS_WIDE, j0 = (int)fv % ATLAS_TEXELS_HIGH;
    if (i0 < 0) i0 += ATLAS_TEXELS_WIDE;
    if (j0 < 0) j0 += ATLAS_TEXELS_HIGH;
    int i1 = i0 + 1 == ATLAS_TEXELS_WIDE ? 0 : i0 + 1, j1 = j0 + 1 == ATLAS_TEXELS_HIGH ? 0 : j0 + 1;
    const unsigned char* texels = atlasTexels();
    float t00 = texels[j0 * ATLAS_TEXELS_WIDE + i0], t10 = texels[j0 * ATLAS_TEXELS_WIDE + i1];
    float t01 = texels[j1 * ATLAS_TEXELS_WIDE + i0], t11 = texels[j1 * ATLAS_TEXELS_WIDE + i1];
    // 8-bit texels blended in 8.8 fixed point, the result an 8-bit value again.
    float bottom = t00 + std::floor((t10 - t00) * a / 256.f + .5f), top = t01 + std::floor((t11 - t01) * a / 256.f + .5f);
    return (bottom + std::floor((top - bottom) * b / 256.f + .5f)) / 255.f;
}

// ---- a vector of lanes ----
using DF = hn::ScalableTag<float>;
using DI = hn::RebindToSigned<DF>;
using VecF = hn::Vec<DF>;
using MaskF = hn::Mask<DF>;

struct VM {
    MaskF m;
};
struct VF {
    VecF v;
    VF() = default;
    HWY_INLINE VF(float f) : v(hn::Set(DF(), f)) {}
    HWY_INLINE explicit VF(VecF x) : v(x) {}
};
HWY_INLINE VF operator+(VF a, VF b) { return VF(hn::Add(a.v, b.v)); }
HWY_INLINE VF operator-(VF a, VF b) { return VF(hn::Sub(a.v, b.v)); }
HWY_INLINE VF operator*(VF a, VF b) { return VF(hn::Mul(a.v, b.v)); }
HWY_INLINE VF operator/(VF a, VF b) { return VF(hn::Div(a.v, b.v)); }
HWY_INLINE VF operator-(VF a) { return VF(hn::Neg(a.v)); }
HWY_INLINE VF& operator+=(VF& a, VF b) { return a = a + b; }
HWY_INLINE VF& operator-=(VF& a, VF b) { return a = a - b; }
HWY_INLINE VF& operator*=(VF& a, VF b) { return a = a * b; }
HWY_INLINE VM operator<(VF a, VF b) { return VM{hn::Lt(a.v, b.v)}; }
HWY_INLINE VM operator>(VF a, VF b) { return VM{hn::Gt(a.v, b.v)}; }
HWY_INLINE VM operator<=(VF a, VF b) { return VM{hn::Le(a.v, b.v)}; }
HWY_INLINE VM operator>=(VF a, VF b) { return VM{hn::Ge(a.v, b.v)}; }
HWY_INLINE VM operator==(VF a, VF b) { return VM{hn::Eq(a.v, b.v)}; }
HWY_INLINE VM operator&(VM a, VM b) { return VM{hn::And(a.m, b.m)}; }
HWY_INLINE VM operator|(VM a, VM b) { return VM{hn::Or(a.m, b.m)}; }
HWY_INLINE VM operator!(VM a) { return VM{hn::Not(a.m)}; }

HWY_INLINE bool anyLane(VM m) { return !hn::AllFalse(DF(), m.m); }
HWY_INLINE VF sel(VM m, VF a, VF b) { return VF(hn::IfThenElse(m.m, a.v, b.v)); }
HWY_INLINE VF floorL(VF x) { return VF(hn::Floor(x.v)); }
HWY_INLINE VF absL(VF x) { return VF(hn::Abs(x.v)); }
HWY_INLINE VF sqrtL(VF x) { return VF(hn::Sqrt(x.v)); }
HWY_INLINE VF minL(VF a, VF b) { return VF(hn::Min(a.v, b.v)); }
HWY_INLINE VF maxL(VF a, VF b) { return VF(hn::Max(a.v, b.v)); }
HWY_INLINE VF sinL(VF x) { return VF(hn::Sin(DF(), x.v)); }
HWY_INLINE VF cosL(VF x) { return VF(hn::Cos(DF(), x.v)); }
HWY_INLINE VF expL(VF x) { return VF(hn::Exp(DF(), x.v)); }
// Highway's Sin is exact only up to about 39000; the random numbers need the
// whole float range, so they take the C library's sine lane by lane.
HWY_INLINE VF sinWide(VF x) {
    const DF df;
    HWY_ALIGN float lanes[hn::MaxLanes(df)];
    hn::Store(x.v, df, lanes);
    for (size_t i = 0; i < hn::Lanes(df); ++i) lanes[i] = std::sin(lanes[i]);
    return VF(hn::Load(df, lanes));
}

HWY_INLINE VF atlasRed(VF s, VF t) {
    const DF df;
    const DI di;
    const VF wide((float)ATLAS_TEXELS_WIDE), high((float)ATLAS_TEXELS_HIGH);
    VF u = minL(maxL(s * wide - VF(.5f), VF(-1e6f)), VF(1e6f));
    VF v = minL(maxL(t * high - VF(.5f), VF(-1e6f)), VF(1e6f));
    VF fu = floorL(u), fv = floorL(v);
    VF a = floorL((u - fu) * VF(256.f)), b = floorL((v - fv) * VF(256.f));
    // Whole texel numbers below 2^24 stay exact in float, so wrap them there.
    VF i0 = fu - wide * floorL(fu / wide), j0 = fv - high * floorL(fv / high);
    VF i1 = i0 + VF(1.f), j1 = j0 + VF(1.f);
    i1 = sel(i1 >= wide, VF(0.f), i1);
    j1 = sel(j1 >= high, VF(0.f), j1);
    // Four bytes read from each texel's offset; the low one is the texel.
    const int32_t* texels = reinterpret_cast<const int32_t*>(atlasTexels());
    auto tap = [&](VF i, VF j) {
        auto word = hn::GatherOffset(di, texels, hn::ConvertTo(di, (j * wide + i).v));
        return VF(hn::ConvertTo(df, hn::And(word, hn::Set(di, 0xFF))));
    };
    auto lerp = [](VF x0, VF x1, VF w) { return x0 + floorL((x1 - x0) * w / VF(256.f) + VF(.5f)); };
    VF bottom = lerp(tap(i0, j0), tap(i1, j0), a), top = lerp(tap(i0, j1), tap(i1, j1), a);
    return lerp(bottom, top, b) / VF(255.f);
}

// ---- GLSL vectors over a lane type ----
template <class F>
struct V2 {
    F x, y;
};
template <class F>
struct V3 {
    F x, y, z;
};
template <class F> HWY_INLINE V2<F> operator+(V2<F> a, V2<F> b) { return {a.x + b.x, a.y + b.y}; }
template <class F> HWY_INLINE V2<F> operator-(V2<F> a, V2<F> b) { return {a.x - b.x, a.y - b.y}; }
template <class F> HWY_INLINE V2<F> operator*(V2<F> a, V2<F> b) { return {a.x * b.x, a.y * b.y}; }
template <class F> HWY_INLINE V2<F> operator*(V2<F> a, F b) { return {a.x * b, a.y * b}; }
template <class F> HWY_INLINE V3<F> operator+(V3<F> a, V3<F> b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
template <class F> HWY_INLINE V3<F> operator-(V3<F> a, V3<F> b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
template <class F> HWY_INLINE V3<F> operator*(V3<F> a, V3<F> b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }
template <class F> HWY_INLINE V3<F> operator*(V3<F> a, F b) { return {a.x * b, a.y * b, a.z * b}; }
template <class F> HWY_INLINE V3<F> operator*(F b, V3<F> a) { return {b * a.x, b * a.y, b * a.z}; }
template <class F> HWY_INLINE V3<F> operator-(V3<F> a) { return {-a.x, -a.y, -a.z}; }

template <class F> HWY_INLINE V2<F> v2(float x, float y) { return {F(x), F(y)}; }
template <class F> HWY_INLINE V3<F> v3(float x, float y, float z) { return {F(x), F(y), F(z)}; }
template <class F> HWY_INLINE F dot(V2<F> a, V2<F> b) { return a.x * b.x + a.y * b.y; }
template <class F> HWY_INLINE F dot(V3<F> a, V3<F> b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
template <class F> HWY_INLINE F length(V2<F> a) { return sqrtL(dot(a, a)); }
template <class F> HWY_INLINE F length(V3<F> a) { return sqrtL(dot(a, a)); }
template <class F> HWY_INLINE V2<F> absV(V2<F> a) { return {absL(a.x), absL(a.y)}; }
template <class F> HWY_INLINE V3<F> absV(V3<F> a) { return {absL(a.x), absL(a.y), absL(a.z)}; }
template <class F> HWY_INLINE V2<F> maxV(V2<F> a, F b) { return {maxL(a.x, b), maxL(a.y, b)}; }
template <class F> HWY_INLINE V3<F> maxV(V3<F> a, F b) { return {maxL(a.x, b), maxL(a.y, b), maxL(a.z, b)}; }
template <class F> HWY_INLINE V3<F> normalize(V3<F> a) { return a * (F(1.f) / sqrtL(dot(a, a))); }
template <class F> HWY_INLINE V3<F> cross(V3<F> a, V3<F> b) {
    return {a.y * b.z - b.y * a.z, a.z * b.x - b.z * a.x, a.x * b.y - b.x * a.y};
}
template <class F> HWY_INLINE V3<F> sel(decltype(F(0.f) < F(0.f)) m, V3<F> a, V3<F> b) {
    return {sel(m, a.x, b.x), sel(m, a.y, b.y), sel(m, a.z, b.z)};
}

// GLSL built-ins with their exact definitions.
template <class F> HWY_INLINE F fract(F x) { return x - floorL(x); }
template <class F> HWY_INLINE F mod(F x, F y) { return x - y * floorL(x / y); }
template <class F> HWY_INLINE F step(F e, F x) { return sel(x >= e, F(1.f), F(0.f)); }
template <class F> HWY_INLINE F mix(F a, F b, F t) { return a * (F(1.f) - t) + b * t; }
template <class F> HWY_INLINE F clamp01(F x) { return minL(maxL(x, F(0.f)), F(1.f)); }
template <class F> HWY_INLINE F smoothstep(float e0, float e1, F x) {
    F t = clamp01((x - F(e0)) / F(e1 - e0));
    return t * t * (F(3.f) - F(2.f) * t);
}

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#endif
