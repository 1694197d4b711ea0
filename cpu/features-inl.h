// Feature passes for a denoiser: per pixel and frame the albedo, shading
// normal, distance and lamp light (nee-inl.h) of the feature vertex, the
// first vertex of the camera ray's path that is not a near-mirror, seen
// through the same jittered thin-lens ray as the colour. One-lane helpers shared by the wavefront, which
// takes the camera ray's march and normal from the path itself, and features,
// the plain one-lane form it is checked against.
#if defined(VITREA_CPU_FEATURES_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VITREA_CPU_FEATURES_INL_H_
#undef VITREA_CPU_FEATURES_INL_H_
#else
#define VITREA_CPU_FEATURES_INL_H_
#endif

#include "engine.h"
#include "tracer-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

// Mirror segments followed at most: the vertex at the end of the last one is
// the feature vertex whatever it is (two mirrors facing each other end there).
constexpr int MIRROR_SEGMENTS = 2;
// The length a segment that escapes (t > 9) counts: beyond any march's reach.
constexpr float FAR_DISTANCE = 10.f;
// The palette's brightest channel: hh is .45 + .3 sin(...).
constexpr float PALETTE_MAX = .75f;

// A near-mirror sends most of its light (at least three quarters) into a
// glossy lobe a few hundredths wide: gold (a lobe of .01) and polished stone
// (.02), both with a diffuse share of .2. The picture there shows mostly what
// they reflect, so the features look through them along the exact mirror
// direction and take their colour as a tint: the reflected windows, columns
// and figures keep their edges instead of one flat colour for the surface.
// Stone's lobe blurs its reflections by about a degree (a few pixels at
// 480x270), twice gold's, but four fifths of its light still comes that way,
// and its own colour alone would let a denoiser smear them further.
inline bool nearMirror(int row) {
    const Material& m = MATERIALS[row];
    return m.e == 0.f && m.d <= .25f && m.g <= .05f;
}

// The albedo an emitter gives: its colour over the brightest channel the
// material can emit, where that is above 1 (stained glass 4 hh and lamps
// 10 hh by the palette's brightest, the sky and the veil by their own), so
// that every albedo lies in 0..1 and each emitter's pattern keeps its
// contrast (clamping would flatten the windows' brightest glass). The dim
// silhouettes keep their own colour, so they stand out dark.
inline float emitterAlbedoScale(int row) {
    if (row == 7) return 1.f / (4.f * PALETTE_MAX);
    if (row == 2) return 1.f / (10.f * PALETTE_MAX);
    const float* c = MATERIALS[row].c;
    float brightest = std::fmax(c[0], std::fmax(c[1], c[2]));
    return brightest > 1.f ? 1.f / brightest : 1.f;
}

// The albedo of a vertex of material `row` with surface colour s (surfaceColour).
inline V3<float> vertexAlbedo(int row, V3<float> s) {
    return MATERIALS[row].e > 0.f ? s * emitterAlbedoScale(row) : s;
}

// Whether the features go on past a vertex of material `row` with normal n,
// met at the end of mirror segment `segment` (0: the camera ray): a
// near-mirror with a normal, while segments are left. An emitter ends them.
inline bool looksThrough(int row, V3<float> n, int segment) {
    return segment < MIRROR_SEGMENTS && nearMirror(row) && finite(n);
}

// The exact mirror direction of unit direction d at unit normal n: the glossy
// bounce without its random spread, unit.
inline V3<float> mirrorOf(V3<float> d, V3<float> n) { return normalize(d - n * (2.f * dot(n, d))); }

// The features of one pixel and frame, in the order of their channels, and
// where the lamp-light shadow ray (nee-inl.h) leaves from: a surface that is
// neither an emitter nor the end of a mirror segment that went back.
struct Feature {
    V3<float> albedo, normal;
    float distance;
    V3<float> light = {0.f, 0.f, 0.f};
    bool surface = false;
    V3<float> at = {0.f, 0.f, 0.f};
};
// The feature vertex met by unit direction d, with the albedo (tint of the
// mirrors before it included), normal n and distance from the lens. A normal
// that is not finite (where h has no differences) becomes -d, facing the
// ray, and so does the normal of an escape; an albedo that is not finite (a
// brick far out of the chapel) becomes black: the features stay finite.
inline Feature featureAt(V3<float> albedo, V3<float> n, V3<float> d, float distance) {
    return {finite(albedo) ? albedo : v3<float>(0.f, 0.f, 0.f), finite(n) ? n : -d, distance};
}
// The same at surface point x of material `row`, which the lamp-light ray may
// leave from when it is no emitter and its normal is finite.
inline Feature surfaceFeatureAt(int row, V3<float> x, V3<float> albedo, V3<float> n, V3<float> d, float distance) {
    Feature f = featureAt(albedo, n, d, distance);
    f.surface = !(MATERIALS[row].e > 0.f) && finite(n) && finite(x) && finite(albedo);
    f.at = x;
    return f;
}
// A ray in unit direction d that escapes after `distance` of mirror segments:
// no surface, no light.
inline Feature escapeFeature(V3<float> d, float distance) {
    return {v3<float>(0.f, 0.f, 0.f), -d, distance + FAR_DISTANCE};
}
// The length of segment `segment` (0: the camera ray) whose march stopped at
// t: a mirror segment starts .015 along its unit direction from the mirror,
// as the path's bounces do.
inline float segmentLength(float t, int segment) { return segment == 0 ? t : .015f + t; }
// A mirror segment whose march went backwards (t < 0) started inside a solid,
// where the offset from a mirror's edge crossed a corner: it may end hundreds
// of metres away, so the features end at the mirror instead (its normal, and
// the tint, which holds its colour).
inline bool wentBack(float t) { return t < 0.f; }

// The plain one-lane form: camera ray from p in unit direction q. Mirror
// segment s marches with bounce index s (the hidden lamps are there, as for
// the path's own glossy bounce).
inline Feature features(V3<float> p, V3<float> q) {
    V3<float> tint = {1.f, 1.f, 1.f}, mirror;
    float distance = 0.f;
    for (int segment = 0;; ++segment) {
        V2<float> t = is(p, q, segment);
        if (t.x > 9.f) return escapeFeature(q, distance);
        if (segment > 0 && wentBack(t.x)) return featureAt(tint, mirror, q, distance);
        int row = materialRow(t.y);
        V3<float> x = p + q * t.x;
        V3<float> s = surfaceColour(row, x);
        V3<float> n = nn(x);
        distance += segmentLength(t.x, segment);
        if (!looksThrough(row, n, segment)) return surfaceFeatureAt(row, x, tint * vertexAlbedo(row, s), n, q, distance);
        tint = tint * s;
        mirror = n;
        q = mirrorOf(q, n);
        p = x + q * .015f;
    }
}

// The first of the lamp light's three channels.
constexpr int LIGHT_CHANNEL = 7;
// A pixel's FEATURE_CHANNELS values, written at `out`.
inline void storeFeature(float* out, const Feature& f) {
    const float values[FEATURE_CHANNELS] = {f.albedo.x, f.albedo.y, f.albedo.z, f.normal.x, f.normal.y,
                                            f.normal.z, f.distance, f.light.x,  f.light.y,  f.light.z};
    for (int c = 0; c < FEATURE_CHANNELS; ++c) out[c] = values[c];
}

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#endif
