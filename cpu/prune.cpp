// The term lists of the pruning grid (prune.h): h evaluated over intervals,
// once per cell, recording which terms could change its result there. Part
// of the build-time program vitrea_term_table, not of the engine; compiled
// for the baseline target only: the intervals are plain doubles.
#include "prune.h"

#include <cmath>
#include <limits>
#include <utility>

#include "scene-inl.h"

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

// ---- an interval lane: every float the engine can compute lies in [lo, hi] ----
// Each operation bounds its exact result over the operands' intervals and
// then widens by 2^-20 of its magnitude, far more than the engine's one
// rounding to float (2^-24) and the vector sine's error. NaN (inf - inf and
// the like) widens to everything.
struct IF {
    double lo, hi;
    IF() = default;
    IF(float f) : lo(f), hi(f) {}
    IF(double l, double h) : lo(l), hi(h) {}
};
constexpr double INF = std::numeric_limits<double>::infinity();
inline IF out(double lo, double hi, double slack = 0.) {
    if (std::isnan(lo) || std::isnan(hi)) return IF(-INF, INF);
    return IF(lo - std::fabs(lo) * 0x1p-20 - slack - 1e-30, hi + std::fabs(hi) * 0x1p-20 + slack + 1e-30);
}
inline IF hull(IF a, IF b) { return IF(std::fmin(a.lo, b.lo), std::fmax(a.hi, b.hi)); }
inline IF operator+(IF a, IF b) { return out(a.lo + b.lo, a.hi + b.hi); }
inline IF operator-(IF a, IF b) { return out(a.lo - b.hi, a.hi - b.lo); }
inline IF operator-(IF a) { return IF(-a.hi, -a.lo); }
inline IF operator*(IF a, IF b) {
    double p[4] = {a.lo * b.lo, a.lo * b.hi, a.hi * b.lo, a.hi * b.hi};
    for (double x : p)
        if (std::isnan(x)) return IF(-INF, INF);
    return out(std::fmin(std::fmin(p[0], p[1]), std::fmin(p[2], p[3])),
               std::fmax(std::fmax(p[0], p[1]), std::fmax(p[2], p[3])));
}
inline IF operator/(IF a, IF b) {
    if (!(b.lo > 0. || b.hi < 0.)) return IF(-INF, INF);
    double p[4] = {a.lo / b.lo, a.lo / b.hi, a.hi / b.lo, a.hi / b.hi};
    return out(std::fmin(std::fmin(p[0], p[1]), std::fmin(p[2], p[3])),
               std::fmax(std::fmax(p[0], p[1]), std::fmax(p[2], p[3])));
}
inline IF& operator+=(IF& a, IF b) { return a = a + b; }
inline IF& operator-=(IF& a, IF b) { return a = a - b; }
inline IF& operator*=(IF& a, IF b) { return a = a * b; }

// A comparison over intervals: whether it can come out true, and false.
struct IM {
    bool canTrue, canFalse;
};
inline IM operator<(IF a, IF b) { return {a.lo < b.hi, !(a.hi < b.lo)}; }
inline IM operator>(IF a, IF b) { return b < a; }
inline IM operator<=(IF a, IF b) { return {a.lo <= b.hi, !(a.hi <= b.lo)}; }
inline IM operator>=(IF a, IF b) { return b <= a; }
inline IM operator==(IF a, IF b) {
    return {a.lo <= b.hi && b.lo <= a.hi, !(a.lo == a.hi && b.lo == b.hi && a.lo == b.lo)};
}
inline IM operator&(IM a, IM b) { return {a.canTrue && b.canTrue, a.canFalse || b.canFalse}; }
inline IM operator|(IM a, IM b) { return {a.canTrue || b.canTrue, a.canFalse && b.canFalse}; }
inline IM operator!(IM a) { return {a.canFalse, a.canTrue}; }

inline bool anyLane(IM m) { return m.canTrue; }
inline IF sel(IM m, IF a, IF b) { return !m.canFalse ? a : !m.canTrue ? b : hull(a, b); }
inline IF floorL(IF x) { return IF(std::floor(x.lo), std::floor(x.hi)); }
inline IF absL(IF x) {
    if (x.lo >= 0.) return x;
    if (x.hi <= 0.) return -x;
    return IF(0., std::fmax(-x.lo, x.hi));
}
// Only of values that cannot be negative here (squares, sums of squares and
// maxima with 0), whose intervals may still reach below 0.
inline IF sqrtL(IF x) { return out(std::sqrt(std::fmax(x.lo, 0.)), std::sqrt(std::fmax(x.hi, 0.))); }
inline IF minL(IF a, IF b) { return IF(std::fmin(a.lo, b.lo), std::fmin(a.hi, b.hi)); }
inline IF maxL(IF a, IF b) { return IF(std::fmax(a.lo, b.lo), std::fmax(a.hi, b.hi)); }
inline IF sinL(IF x) {
    const double pi = 3.14159265358979323846;
    if (!(x.hi - x.lo < 2. * pi)) return IF(-1. - 1e-5, 1. + 1e-5);
    double lo = std::fmin(std::sin(x.lo), std::sin(x.hi)), hi = std::fmax(std::sin(x.lo), std::sin(x.hi));
    // A crest pi/2 + 2k pi or a trough -pi/2 + 2k pi inside the interval.
    if (std::ceil((x.lo - pi / 2.) / (2. * pi)) * 2. * pi + pi / 2. <= x.hi) hi = 1.;
    if (std::ceil((x.lo + pi / 2.) / (2. * pi)) * 2. * pi - pi / 2. <= x.hi) lo = -1.;
    return out(lo, hi, 1e-5);
}
inline IF cosL(IF x) { return sinL(IF(x.lo + 1.57079632679489661923, x.hi + 1.57079632679489661923)); }
inline IF expL(IF x) { return out(std::exp(x.lo), std::exp(x.hi), 0.) * IF(1. - 1e-5, 1. + 1e-5); }
inline IF sinWide(IF) { return IF(-1. - 1e-5, 1. + 1e-5); }
// A texel over 255 and the fractions that the hash tables hold.
inline IF atlasRed(IF, IF) { return IF(0., 1.); }
template <class Formula>
inline IF lookup(const float*, IF, float, float, Formula) {
    return IF(0., 1.);
}

// ---- the recording ----
// scene() over intervals with this as its terms runs every term and notes
// which ones could change the running pair.
struct TermRecorder {
    mutable uint32_t needed = 0, current = 0;
    // The term whose unions and carves follow, until the scope ends.
    struct Scope {
        const TermRecorder* recorder;
        uint32_t outer;
        explicit operator bool() const { return true; }
        ~Scope() { recorder->current = outer; }
    };
    Scope on(uint32_t term) const { return Scope{this, std::exchange(current, term)}; }
    void note(bool possible) const {
        if (possible) needed |= current;
    }
};
thread_local const TermRecorder* recording = nullptr;

inline void war(V2<IF>& r, IF dist, IF id) {
    recording->note(dist.lo < r.x.hi);
    IM take = dist < r.x;
    r.x = sel(take, dist, r.x);
    r.y = sel(take, id, r.y);
}
inline void war(V2<IF>& r, IF dist, IF id, IM on) {
    IM take = on & (dist < r.x);
    recording->note(take.canTrue);
    r.x = sel(take, dist, r.x);
    r.y = sel(take, id, r.y);
}
inline void carve(V2<IF>& r, IF d, IM on) {
    recording->note(on.canTrue && -d.lo > r.x.lo);
    r.x = sel(on, maxL(r.x, -d), r.x);
}
// s(shell, windows) is the shell wherever windows + shell >= .1 (its third
// term is then no smaller than -shell, and so is the windows'); with a margin
// for rounding.
inline void noteWindows(const TermRecorder& t, IF shell, IF windows) {
    if (!(windows.lo + shell.lo >= .1 + 1e-3)) t.needed |= WINDOWS;
}

// The terms that could change h(p, i) for some p in the box lo..hi.
uint32_t TermsOfBox(const double lo[3], const double hi[3], int i) {
    TermRecorder t;
    recording = &t;
    scene(V3<IF>{IF(lo[0], hi[0]), IF(lo[1], hi[1]), IF(lo[2], hi[2])}, i, t);
    recording = nullptr;
    return t.needed;
}

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

namespace vitrea_cpu {

uint32_t termsOfCell(int x, int y, int z, double reach) {
    const int at[3] = {x, y, z};
    const double origin[3] = {TERM_X0, TERM_Y0, TERM_Z0};
    // A little beyond the cell: the engine finds a point's cell in float.
    const double margin = 1e-3 + reach;
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
        lo[a] = origin[a] + at[a] * (double)TERM_CELL - margin;
        hi[a] = origin[a] + (at[a] + 1) * (double)TERM_CELL + margin;
    }
    // Direct rays (i = 0) and indirect ones, which add the hidden lamps.
    return HWY_NAMESPACE::TermsOfBox(lo, hi, 0) | HWY_NAMESPACE::TermsOfBox(lo, hi, 1);
}

}  // namespace vitrea_cpu
