// Next-event estimation toward the hidden lamps, the cpu engine's default
// estimator. At a vertex with a diffuse share, a shadow ray toward one of the
// lamps' bounding spheres (sometimes: see LampCones) and the shader's own
// diffuse direction both estimate the light that arrives straight from a lamp
// (material 2), combined by the balance heuristic; and the diffuse
// continuation is sometimes drawn from a table of where light comes from
// (the guide) and weighed by cd's density over the mixture's. Everything
// else the path gathers is the shader's estimator unchanged. The expected
// picture is the shader's, so every density here is that of what the shader
// samples:
// - cd's tangents have length s = |t| (0.5 to 1), not 1: its density is
//   s^2 cos / (3.141 (s^2 cos^2 + sin^2)^2), and its azimuth covers 2 * 3.141,
//   a sliver short of a full turn;
// - cd's step vector has length s / sqrt(s^2 cos^2 + sin^2), which the march
//   feels (escape at t > 9, step budget, the .015 offset), so a shadow ray in
//   direction w marches with the step vector cd would give w;
// - the lamps exist only for indirect rays (k > 0): a shadow ray marches with
//   the bounce index and step budget of the continuation it stands in for;
// - the last bounce has no continuation, and no shadow ray.
// The one-lane types only: both engines take these decisions per ray, and the
// wavefront marches its shadow rays in vectors with the continuation's march.
#if defined(VITREA_CPU_NEE_INL_H_) == defined(HWY_TARGET_TOGGLE)
#ifdef VITREA_CPU_NEE_INL_H_
#undef VITREA_CPU_NEE_INL_H_
#else
#define VITREA_CPU_NEE_INL_H_
#endif

#include "features-inl.h"
#include "tracer-inl.h"

#include <vector>

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

// The chance of a shadow ray at a vertex is NEE_CHANCE times the lit solid
// angle of its cell (cellLit) and the largest channel of the path's
// throughput, at most 1: shadow rays go where lamps are seen and where their
// light still counts. The noise a shadow ray spares grows with the lamp's
// solid angle (the shader's own direction meets a lamp about that often, and
// then brings all its light at once), so the chance does too; 7.5 per
// steradian measured best of the scales and powers of it tried.
constexpr float NEE_CHANCE = 7.5f;
// The streams of ru that the estimator's draws take: NEE_STREAMS + 4 i + j is
// draw j of bounce i (0 whether to send a shadow ray, 1 which lamp, 2 and 3
// the direction in its cone), far above the shader's 8 i + j.
constexpr uint32_t NEE_STREAMS = 256;
// cd's azimuth range, 2 * 3.141 as the shader writes it.
constexpr float CD_TURN = 3.141f * 2.f;
constexpr float TWO_PI = 6.2831853f;
// tan(2 pi - CD_TURN): the sliver's width seen from t.
constexpr float SLIVER_TAN = .0011853f;

// Spheres that hold the hidden lamps: the lamp high in the apse, the halo
// around the figure's flame and the plate on the left wall (bounds of its
// arch), each a little larger than what it holds.
struct LampSphere {
    V3<float> c;
    float r;
};
enum { LAMP_SPHERES = 3 };
inline const LampSphere* lampSpheres() {
    struct Table {
        LampSphere s[LAMP_SPHERES];
    };
    static const Table table = [] {
        // h turns the figure's frame by -4 and then moves it by (.22, .23 + .2):
        // the halo's centre is (-.22, -.43) turned back by 4, in that frame.
        Turn four = turn(4.f);
        float hx = four.c * -.22f - four.s * -.43f, hy = four.s * -.22f + four.c * -.43f;
        return Table{{{{.7f, 5.f, 6.5f}, .26f}, {{hx, hy + .2f, 6.5f}, .26f}, {{-2.f, 1.55f, 4.6f}, .28f}}};
    }();
    return table.s;
}

// The shader's diffuse frame at unit normal n: the tangents t and b of cd,
// both of length s.
struct DiffuseFrame {
    V3<float> t, b;
    float s;
};
inline DiffuseFrame diffuseFrame(V3<float> n) {
    V3<float> t = std::fabs(n.x) < .5f ? cross(n, v3<float>(1.f, 0.f, 0.f)) : cross(n, v3<float>(0.f, 1.f, 0.f));
    return {t, cross(n, t), length(t)};
}

// cd's density per unit solid angle at unit direction w about unit normal n
// (0 where cd never goes: below the surface and in the sliver its azimuth
// misses), and in *step the length of the step vector cd gives w.
inline float cdDensity(V3<float> n, const DiffuseFrame& fr, V3<float> w, float* step) {
    float c = dot(w, n), wt = dot(w, fr.t) / fr.s, wb = dot(w, fr.b) / fr.s;
    float s2 = fr.s * fr.s, q = s2 * c * c + (wt * wt + wb * wb);
    *step = fr.s / std::sqrt(q);
    if (!(c > 0.f)) return 0.f;
    // The sliver the azimuth misses lies just below t's side of the plane of
    // t and n: azimuths from CD_TURN to 2 pi, whose tangent .0011853 bounds
    // (atan2 would cost as much as the rest of this function).
    if (wb < 0.f && wt > 0.f && -wb <= wt * SLIVER_TAN) return 0.f;
    return s2 * c / (.5f * CD_TURN * q * q);
}

// The lamps' cones seen from a vertex: those a shadow ray may go for (not
// around the vertex, not wholly below its surface, not beyond the march's
// reach). Each is chosen in proportion to its solid angle times the share of
// shadow rays from the vertex's cell that meet a lamp (lampHitRates), so that
// rays are not spent on lamps hidden from there; the density of a direction is
// the sum of pick / omega over the cones it lies in. `lit` is the sum of
// their solid angles, each weighed by that share: the solid angle of lamp
// that a shadow ray from there sees lit.
// The table only moves effort: with a cone never picked, the continuation
// alone finds that lamp, as in the shader.
struct LampCones {
    int count = 0;
    V3<float> axis[LAMP_SPHERES];
    float cosMax[LAMP_SPHERES], omega[LAMP_SPHERES], pick[LAMP_SPHERES];
    int lamp[LAMP_SPHERES];
    float lit = 0.f;
};
// The cell of coordinate v in a row of `cells` cells of `size` from lo, the
// nearest where v lies outside. Clamped while still a float: a point may be
// far out, and NaN goes to cell 0.
inline int gridCell(float v, float lo, float size, int cells) {
    float c = std::floor((v - lo) / size);
    return c >= 0.f ? (c < (float)cells ? (int)c : cells - 1) : 0;
}
// The lamp table's grid: its lowest corner and the side of its cells.
constexpr float LAMP_GRID_X0 = -4.f, LAMP_GRID_Y0 = 0.f, LAMP_GRID_Z0 = -2.f, LAMP_GRID_CELL = .5f;
// The lamp table's cell of point x.
inline int lampCell(V3<float> x) {
    return (gridCell(x.x, LAMP_GRID_X0, LAMP_GRID_CELL, LAMP_CELLS_X) * LAMP_CELLS_Y +
            gridCell(x.y, LAMP_GRID_Y0, LAMP_GRID_CELL, LAMP_CELLS_Y)) *
               LAMP_CELLS_Z +
           gridCell(x.z, LAMP_GRID_Z0, LAMP_GRID_CELL, LAMP_CELLS_Z);
}
// The centre of lamp cell `cell`.
inline V3<float> lampCellCentre(int cell) {
    int z = cell % LAMP_CELLS_Z, y = cell / LAMP_CELLS_Z % LAMP_CELLS_Y, x = cell / (LAMP_CELLS_Z * LAMP_CELLS_Y);
    return {LAMP_GRID_X0 + LAMP_GRID_CELL * ((float)x + .5f), LAMP_GRID_Y0 + LAMP_GRID_CELL * ((float)y + .5f),
            LAMP_GRID_Z0 + LAMP_GRID_CELL * ((float)z + .5f)};
}
// The cones alone, before the table weighs them.
inline LampCones lampConesSeen(V3<float> x, V3<float> n) {
    LampCones L;
    const LampSphere* spheres = lampSpheres();
    for (int j = 0; j < LAMP_SPHERES; ++j) {
        V3<float> d = spheres[j].c - x;
        float r2 = spheres[j].r * spheres[j].r, dist2 = dot(d, d);
        if (!(dist2 > r2)) continue;
        float dist = std::sqrt(dist2);
        // A step vector is at most 1 long and the march ends past t = 9.
        if (dist - spheres[j].r > 9.1f) continue;
        float sin2 = r2 / dist2, cosMax = std::sqrt(1.f - sin2);
        V3<float> axis = d * (1.f / dist);
        if (dot(axis, n) <= -std::sqrt(sin2)) continue;
        L.axis[L.count] = axis;
        L.cosMax[L.count] = cosMax;
        L.omega[L.count] = TWO_PI * sin2 / (1.f + cosMax);  // 2 pi (1 - cosMax), kept exact for small cones
        L.lamp[L.count] = j;
        ++L.count;
    }
    return L;
}
// `cell` is x's lampCell.
inline LampCones lampCones(V3<float> x, V3<float> n, int cell) {
    LampCones L = lampConesSeen(x, n);
    const unsigned char* rates = lampHitRates() + LAMP_TABLE_LAMPS * cell;
    float lit = 0.f;
    for (int k = 0; k < L.count; ++k) {
        L.pick[k] = L.omega[k] * (float)rates[L.lamp[k]] * (1.f / 255.f);
        lit += L.pick[k];
    }
    if (!(lit > 0.f)) {
        L.count = 0;
        return L;
    }
    for (int k = 0; k < L.count; ++k) L.pick[k] /= lit;
    L.lit = lit;
    return L;
}
// The lit solid angle of lamp cell `cell`: `lit` at the cell's centre with
// every cone counted. The chance of a shadow ray takes it, so that a vertex
// that sends none needs no cones (the lamp weight of its continuation takes
// them only if it meets a lamp).
inline float cellLit(int cell) {
    static const std::vector<float> table = [] {
        std::vector<float> lit(LAMP_CELLS);
        for (int c = 0; c < LAMP_CELLS; ++c) lit[c] = lampCones(lampCellCentre(c), V3<float>{0.f, 0.f, 0.f}, c).lit;
        return lit;
    }();
    return table[(size_t)cell];
}
// The density of direction w; `drawnIn` is the cone w was drawn in (-1 for
// none), which holds it even where rounding puts it a hair outside the rim.
inline float lampDensity(const LampCones& L, V3<float> w, int drawnIn = -1) {
    float p = 0.f;
    for (int j = 0; j < L.count; ++j)
        if (j == drawnIn || dot(w, L.axis[j]) >= L.cosMax[j]) p += L.pick[j] / L.omega[j];
    return p;
}
// A direction drawn uniformly from cone j with the uniform numbers u1 and u2.
inline V3<float> sampleCone(const LampCones& L, int j, float u1, float u2) {
    V3<float> a = L.axis[j];
    float cosT = 1.f - u1 * (L.omega[j] / TWO_PI), sinT = std::sqrt(std::fmax(0.f, 1.f - cosT * cosT));
    float phi = TWO_PI * u2;
    V3<float> t = normalize(std::fabs(a.x) < .5f ? cross(a, v3<float>(1.f, 0.f, 0.f)) : cross(a, v3<float>(0.f, 1.f, 0.f)));
    V3<float> b = cross(a, t);
    return t * (sinT * std::cos(phi)) + b * (sinT * std::sin(phi)) + a * cosT;
}
// A direction drawn from the cones with the uniform numbers u0 (which cone:
// into *cone), u1 and u2 (where in it).
inline V3<float> sampleLamps(const LampCones& L, float u0, float u1, float u2, int* cone) {
    int j = 0;
    for (float pick = u0; j + 1 < L.count && pick >= L.pick[j]; ++j) pick -= L.pick[j];
    *cone = j;
    return sampleCone(L, j, u1, u2);
}

// The guide (guideRow): with chance GUIDE_SHARE the continuation of a diffuse
// vertex is drawn from its row instead of cd, a bin by its share and a
// direction evenly in it, and weighed by cd's density over the mixture's. The
// mixture keeps cd's share everywhere, so every direction cd may take keeps a
// density and the weight stays below 1 / (1 - GUIDE_SHARE); its draws take
// streams GUIDE_STREAMS + 4 i + j of bounce i (0 whether, 1 which bin, 2 and 3
// where in it).
constexpr float GUIDE_SHARE = .25f;
constexpr uint32_t GUIDE_STREAMS = 512;
// A bin's density per unit solid angle for a share of 1.
constexpr float GUIDE_BIN_DENSITY = GUIDE_BINS / (2.f * TWO_PI);

// The key of a vertex in lampCell `cell` with unit normal n: the cell and the
// normal's main axis.
inline int guideKey(int cell, V3<float> n) {
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    int axis = ax >= ay && ax >= az ? (n.x > 0.f ? 0 : 1) : ay >= az ? (n.y > 0.f ? 2 : 3) : (n.z > 0.f ? 4 : 5);
    return cell * GUIDE_AXES + axis;
}
// The bin of unit direction w: its band of z (a fourth of [-1, 1] each, equal
// solid angles) and its sector of azimuth (45 degrees each, from +x toward +y),
// told by comparisons alone.
inline int guideBin(V3<float> w) {
    int band = (int)std::floor((w.z + 1.f) * 4.f);
    band = band < 0 ? 0 : band > 7 ? 7 : band;
    float x = w.x, y = w.y;
    int sector = y >= 0.f ? (x > 0.f ? (y < x ? 0 : 1) : (y > -x ? 2 : 3)) : (x < 0.f ? (y > x ? 4 : 5) : (-y > x ? 6 : 7));
    return band * 8 + sector;
}
// A direction drawn evenly from bin b with the uniform numbers u1 and u2.
inline V3<float> guideDirection(int b, float u1, float u2) {
    float z = -1.f + ((float)(b / 8) + u1) * .25f;
    float phi = ((float)(b % 8) + u2) * (TWO_PI / 8.f);
    float r = std::sqrt(std::fmax(0.f, 1.f - z * z));
    return {r * std::cos(phi), r * std::sin(phi), z};
}
// The bin the uniform number u picks from row G (never one of share 0): its
// band by the bands' running sum, then the bin within the band.
inline int guideDraw(GuideRow G, float u) {
    float run = 0.f;
    for (int band = 0; band < GUIDE_BINS / 8; ++band) {
        if (G.band[band] == 0.f || !(u < run + G.band[band])) {
            run += G.band[band];
            continue;
        }
        int last = 0;
        for (int b = 8 * band; b < 8 * band + 8; ++b) {
            float share = G.share(b);
            if (share == 0.f) continue;
            last = b;
            if (u < (run += share)) return b;
        }
        return last;  // the bins' running sum, rounded, may stay a hair below the band's
    }
    // u past the last running sum, which rounding may leave below 1.
    int b = GUIDE_BINS - 1;
    while (b > 0 && G.share(b) == 0.f) --b;
    return b;
}
// The mixture's density at a direction in bin b, where cd's is pcd.
inline float guidedDensity(GuideRow G, float pcd, int b) {
    return (1.f - GUIDE_SHARE) * pcd + GUIDE_SHARE * G.share(b) * GUIDE_BIN_DENSITY;
}

// The lamp term of one diffuse vertex x (unit normal n, diffuse share d) at
// bounce i: the shadow ray, if one is sent, and the weight that a lamp met by
// the shader's own continuation keeps.
struct ShadowRay {
    V3<float> o, v;  // origin and step vector, as the continuation would march them
    float weight;    // of the lamp's colour, should the ray meet a lamp
};
struct LampTerm {
    DiffuseFrame frame;
    float chance = 0.f;  // of a shadow ray
    bool shadow = false;
    ShadowRay ray;
};
// `through` is the path's throughput at x, the factor of the light it finds.
// `guide` is the vertex's row of the guide table (maybe empty): the continuation's
// density, which the shadow ray's weight needs, is then the guided mixture's.
inline LampTerm lampTerm(const Pixel<float>& px, int i, V3<float> x, V3<float> n, int cell, float d,
                         V3<float> through, GuideRow guide) {
    LampTerm T;
    T.frame = diffuseFrame(n);
    T.chance = std::fmin(1.f, NEE_CHANCE * cellLit(cell) * std::fmax(through.x, std::fmax(through.y, through.z)));
    uint32_t j = NEE_STREAMS + 4u * (uint32_t)i;
    if (!(ru(px, j) < T.chance)) return T;
    LampCones cones = lampCones(x, n, cell);
    if (cones.count == 0) return T;
    int cone;
    V3<float> w = sampleLamps(cones, ru(px, j + 1), ru(px, j + 2), ru(px, j + 3), &cone);
    float step, pcd = cdDensity(n, T.frame, w, &step), pc = d * pcd;
    if (!(pc > 0.f)) return T;
    T.shadow = true;
    T.ray.v = w * step;
    T.ray.o = x + T.ray.v * .015f;
    T.ray.weight = pc / (T.chance * lampDensity(cones, w, cone) + (guide ? d * guidedDensity(guide, pcd, guideBin(w)) : pc));
    return T;
}
// What the weight of a lamp met by a vertex's continuation depends on: the
// vertex's chance of a shadow ray and the continuation's density there (the
// diffuse share times the mixture's). A chance of 0 leaves the weight 1.
struct LampPending {
    float chance = 0.f, density = 0.f;
};
// That weight, for a continuation in unit direction w from vertex x with unit
// normal n. The cones are taken only here, when a lamp is met (few
// continuations meet one), not at every vertex.
inline float continuationLampWeight(V3<float> x, V3<float> n, LampPending P, V3<float> w) {
    if (!(P.chance > 0.f)) return 1.f;
    LampCones L = lampCones(x, n, lampCell(x));
    if (L.count == 0) return 1.f;
    float all = P.chance * lampDensity(L, w) + P.density;
    return all > 0.f ? P.density / all : 1.f;
}
// The decisions at a vertex that takes the lamp term: the lamp term, and the
// continuation, which the guide may draw instead of cd when the shader chose
// the diffuse share (a lamp met by a glossy continuation keeps weight 1).
struct NeeStep {
    LampTerm T;
    V3<float> q;          // the continuation's step vector
    float ratio = 1.f;    // the throughput's factor, cd's density over the mixture's; 0 ends the path
    LampPending pending;  // for the weight of a lamp the continuation meets
};
inline NeeStep neeStep(const Pixel<float>& px, int i, int row, V3<float> x, V3<float> n, V3<float> q, bool diffuse,
                       V3<float> through) {
    NeeStep S;
    float d = MATERIALS[row].d;
    int cell = lampCell(x);
    GuideRow G = guideRow(guideKey(cell, n));
    S.T = lampTerm(px, i, x, n, cell, d, through, G);
    S.q = q;
    if (!diffuse) return S;
    float step, pcd;
    V3<float> w;
    int bin = -1;
    uint32_t j = GUIDE_STREAMS + 4u * (uint32_t)i;
    if (G && ru(px, j) < GUIDE_SHARE) {
        bin = guideDraw(G, ru(px, j + 1));
        w = guideDirection(bin, ru(px, j + 2), ru(px, j + 3));
        pcd = cdDensity(n, S.T.frame, w, &step);
        if (!(pcd > 0.f)) {  // below the surface, or in cd's sliver: nothing cd could bring
            S.ratio = 0.f;
            return S;
        }
        S.q = w * step;
    } else {
        w = normalize(q);
        pcd = cdDensity(n, S.T.frame, w, &step);
    }
    // Rounding can put a direction of cd's on its edge (density 0): it stays
    // the shader's continuation, and outside the cones the lamp's alone.
    float mix = pcd;
    if (G && pcd > 0.f) {
        mix = guidedDensity(G, pcd, bin >= 0 ? bin : guideBin(w));
        S.ratio = pcd / mix;
    }
    S.pending = {S.T.chance, d * mix};
    return S;
}

// Whether a vertex of material `row` at bounce i with normal n takes the lamp
// term: it has a diffuse share, a normal and a continuation.
inline bool takesLampTerm(int row, int i, V3<float> n) { return MATERIALS[row].d > 0.f && i < 7 && finite(n); }

// pt with next-event estimation toward the lamps.
inline V3<float> ptNee(const Pixel<float>& px, V3<float> p, V3<float> q) {
    V3<float> f = {1.f, 1.f, 1.f}, sum = {0.f, 0.f, 0.f};
    // The vertex the ray left from, and what its lamp weight depends on.
    V3<float> vx = {0.f, 0.f, 0.f}, vn = vx;
    LampPending pending;
    for (int i = 0; i < 8; i++) {
        V2<float> t = is(p, q, i);
        if (t.x > 9.f) return sum;
        int row = materialRow(t.y);
        V3<float> x = p + q * t.x;
        V3<float> s = surfaceColour(row, x);
        if (MATERIALS[row].e > 0.f)
            return sum + f * s * (row == 2 ? continuationLampWeight(vx, vn, pending, normalize(q)) : 1.f);
        V3<float> n = nn(x);
        bool diffuse;
        q = scatter(px, row, i, q, n, &diffuse);
        p = x + q * .015f;
        f = f * s;
        if (!finite(q) || !finite(f)) return sum;
        pending = {};
        if (!takesLampTerm(row, i, n)) continue;
        NeeStep S = neeStep(px, i, row, x, n, q, diffuse, f);
        if (S.T.shadow) {
            V2<float> u = is(S.T.ray.o, S.T.ray.v, i + 1);
            if (u.x <= 9.f && materialRow(u.y) == 2)
                sum = sum + f * surfaceColour(2, S.T.ray.o + S.T.ray.v * u.x) * S.T.ray.weight;
        }
        if (!(S.ratio > 0.f)) return sum;
        q = S.q;
        p = x + q * .015f;
        f = f * S.ratio;
        vx = x, vn = n, pending = S.pending;
    }
    return sum;
}

// The lamp-light feature: the hidden lamps' light that reaches the feature
// vertex straight, shadows included, times its albedo. The glow of a lamp
// no camera ray sees (the halo in the doorway) has no other feature to
// follow. Per pixel and frame at most one shadow ray, sent with a chance of
// LIGHT_CHANCE times the lit solid angle of the vertex's cell (cellLit), at
// most 1, drawn as lampTerm draws its cone (lampCones) and marched as an
// indirect ray (bounce 1, where the lamps are); where it meets a lamp, the
// lamp's colour times the cosine over pi, over the direction's density and
// over the chance: an estimate of the light a white Lambertian surface would
// send back. The rays go where the lamps' light is strong, every pixel of the
// glow around the doorway sending one; 10 per steradian keeps the rays to
// about a third of what one for every pixel that sees a lamp costs (which
// left 2 % less error at 180 frames, for three times the frame's share).
// Its own streams of ru, so the picture's draws are untouched.
constexpr float LIGHT_CHANCE = 10.f;
constexpr uint32_t LIGHT_STREAMS = 1024;
struct LightRay {
    bool sent = false;
    V3<float> o, w;    // origin (off the surface) and unit direction
    V3<float> weight;  // of the lamp's colour, should the ray meet a lamp
};
inline LightRay lightRay(const Pixel<float>& px, const Feature& f) {
    LightRay r;
    if (!f.surface) return r;
    int cell = lampCell(f.at);
    float chance = std::fmin(1.f, LIGHT_CHANCE * cellLit(cell));
    if (!(ru(px, LIGHT_STREAMS + 3) < chance)) return r;
    LampCones L = lampCones(f.at, f.normal, cell);
    if (L.count == 0) return r;
    int cone;
    V3<float> w = sampleLamps(L, ru(px, LIGHT_STREAMS), ru(px, LIGHT_STREAMS + 1), ru(px, LIGHT_STREAMS + 2), &cone);
    float c = dot(w, f.normal), p = lampDensity(L, w, cone);
    if (!(c > 0.f) || !(p > 0.f)) return r;
    r.sent = true;
    r.w = w;
    r.o = f.at + w * .015f;
    r.weight = f.albedo * (c / (3.14159265f * p * chance));
    return r;
}
// What the ray brings back, where its march stopped at t with material id.
inline V3<float> lightMet(const LightRay& r, float t, float id) {
    if (!(t <= 9.f) || materialRow(id) != 2) return {0.f, 0.f, 0.f};
    V3<float> l = r.weight * surfaceColour(2, r.o + r.w * t);
    return finite(l) ? l : v3<float>(0.f, 0.f, 0.f);
}
// The plain one-lane form: the features of the camera ray from p in unit
// direction q, the lamp light included.
inline Feature featuresWithLight(const Pixel<float>& px, V3<float> p, V3<float> q) {
    Feature f = features(p, q);
    LightRay r = lightRay(px, f);
    if (r.sent) {
        V2<float> u = is(r.o, r.w, 1);
        f.light = lightMet(r, u.x, u.y);
    }
    return f;
}

// Counts what the lamp table holds: at the vertices of the shader's own
// paths through pixels first .. last-1 of a width x height picture at frame
// `frame`, one shadow ray into each lamp's cone seen from there (drawn evenly
// in it, as lampTerm would), and whether it meets a lamp; tries and hits are
// indexed as lampHitRates.
inline void countLampHits(int width, int height, float frame, int first, int last, uint32_t* tries, uint32_t* hits) {
    for (int index = first; index < last; ++index) {
        Pixel<float> px = pixelAt<float>((float)(index % width) + .5f, (float)(index / width) + .5f, (float)width,
                                         (float)height, frame);
        V3<float> p, q;
        cameraRay(px, jitter(px), (float)width, (float)height, &p, &q);
        for (int i = 0; i < 7; i++) {
            V2<float> t = is(p, q, i);
            int row = materialRow(t.y);
            if (t.x > 9.f || MATERIALS[row].e > 0.f) break;
            V3<float> x = p + q * t.x;
            V3<float> n = nn(x);
            bool diffuse;
            q = scatter(px, row, i, q, n, &diffuse);
            p = x + q * .015f;
            if (!finite(q)) break;
            if (!takesLampTerm(row, i, n)) continue;
            LampCones L = lampConesSeen(x, n);
            DiffuseFrame fr = diffuseFrame(n);
            uint32_t j = NEE_STREAMS + 4u * (uint32_t)i;
            int cell = lampCell(x);
            for (int k = 0; k < L.count; ++k) {
                float step;
                V3<float> w = sampleCone(L, k, ru(px, j + 2), ru(px, j + 3));
                if (!(cdDensity(n, fr, w, &step) > 0.f)) continue;
                V3<float> v = w * step;
                V2<float> u = is(x + v * .015f, v, i + 1);
                int at = cell * LAMP_TABLE_LAMPS + L.lamp[k];
                ++tries[at];
                hits[at] += u.x <= 9.f && materialRow(u.y) == 2;
            }
        }
    }
}

// Counts what the guide table holds: along the shader's own paths through
// pixels first .. last-1 of a width x height picture at frame `frame`, at each
// vertex that takes the lamp term and went on by cd, the light (the mean of
// its channels) that came back through that direction, added to the bin of
// the direction under the vertex's key; counts[key] counts the vertices. The
// sums of cd's samples are where the light times cd's density lies: the
// density that would draw each with no noise.
inline void countGuide(int width, int height, float frame, int first, int last, double* sums, uint32_t* counts) {
    for (int index = first; index < last; ++index) {
        Pixel<float> px = pixelAt<float>((float)(index % width) + .5f, (float)(index / width) + .5f, (float)width,
                                         (float)height, frame);
        V3<float> p, q;
        cameraRay(px, jitter(px), (float)width, (float)height, &p, &q);
        // The vertices met so far: their key and bin, and the product of the
        // colours after them.
        int keys[8], bins[8], m = 0;
        V3<float> after[8];
        for (int i = 0; i < 8; i++) {
            V2<float> t = is(p, q, i);
            if (t.x > 9.f) break;
            int row = materialRow(t.y);
            V3<float> x = p + q * t.x;
            V3<float> s = surfaceColour(row, x);
            if (MATERIALS[row].e > 0.f) {
                for (int k = 0; k < m; ++k) {
                    V3<float> light = after[k] * s;
                    sums[(size_t)keys[k] * GUIDE_BINS + bins[k]] += (light.x + light.y + light.z) / 3.f;
                }
                break;
            }
            for (int k = 0; k < m; ++k) after[k] = after[k] * s;
            if (i == 7) break;
            V3<float> n = nn(x);
            bool diffuse;
            q = scatter(px, row, i, q, n, &diffuse);
            p = x + q * .015f;
            if (!finite(q)) break;
            if (!diffuse || !takesLampTerm(row, i, n)) continue;
            keys[m] = guideKey(lampCell(x), n);
            bins[m] = guideBin(normalize(q));
            after[m] = v3<float>(1.f, 1.f, 1.f);
            ++counts[keys[m]];
            ++m;
        }
    }
}

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#endif
