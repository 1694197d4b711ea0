// The wavefront scheduler: paths traced in batches, bounce by bounce. All live
// rays of a batch march together, a lane that finishes takes the next ray at
// once so vectors stay full, and normals are taken for whole vectors of hits.
// Threads take batches in turn; each pixel's sum is written by its batch only.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "cpu/wavefront.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "engine.h"
#include "hwy/aligned_allocator.h"
#include "features-inl.h"
#include "nee-inl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>
#include <vector>

HWY_BEFORE_NAMESPACE();
namespace vitrea_cpu {
namespace HWY_NAMESPACE {

// A batch's rays, structure of arrays; entries past the live count are padding
// for the last vector.
struct Batch {
    static constexpr size_t kCap = BATCH_PATHS + 64;
    static constexpr size_t kArrays = 17;  // the float arrays in `store`, ox to vz
    hwy::AlignedFreeUniquePtr<float[]> store = hwy::AllocateAligned<float>(kCap * kArrays);
    float* ox = &store[0 * kCap];
    float* oy = &store[1 * kCap];
    float* oz = &store[2 * kCap];
    float* dx = &store[3 * kCap];
    float* dy = &store[4 * kCap];
    float* dz = &store[5 * kCap];
    float* t = &store[6 * kCap];
    float* id = &store[7 * kCap];
    float* nx = &store[8 * kCap];
    float* ny = &store[9 * kCap];
    float* nz = &store[10 * kCap];
    float* fr = &store[11 * kCap];  // throughput is kept per ray below
    // What the weight of a lamp (material 2) met by this ray depends on
    // (LampPending, nee-inl.h), and the vertex it left from, whose normal
    // nx, ny, nz still hold when the ray's hit is looked at.
    float* lc = &store[12 * kCap];
    float* ld = &store[13 * kCap];
    float* vx = &store[14 * kCap];
    float* vy = &store[15 * kCap];
    float* vz = &store[16 * kCap];
    std::vector<float> fg = std::vector<float>(kCap), fb = std::vector<float>(kCap);
    std::vector<float> sr = std::vector<float>(kCap), sg = std::vector<float>(kCap), sb = std::vector<float>(kCap);
    std::vector<int> pixel = std::vector<int>(kCap), row = std::vector<int>(kCap);

    // Entry `from` of batch `o` (which may be this one) becomes entry `to`.
    void take(const Batch& o, size_t from, size_t to) {
        for (size_t a = 0; a < kArrays; ++a) store[a * kCap + to] = o.store[a * kCap + from];
        fg[to] = o.fg[from];
        fb[to] = o.fb[from];
        sr[to] = o.sr[from];
        sg[to] = o.sg[from];
        sb[to] = o.sb[from];
        pixel[to] = o.pixel[from];
        row[to] = o.row[from];
    }
    void copy(size_t from, size_t to) { take(*this, from, to); }
    // Fills the entries from n up to the next whole vector with entry 0.
    void pad(size_t n, size_t lanes) {
        for (size_t j = n; j % lanes != 0; ++j) copy(0, j);
    }
};

struct Frame {
    int width, height;
    float fs;
    Estimator estimator;
    float* sum;
    float* odd;                  // a second sum this frame's samples also go to, or null
    std::atomic<long>* dropped;  // non-finite samples left out of the sum
    float* featureSum;           // the features' sum, or null for none
    float* featureOdd;           // a second sum the features also go to, or null
    bool colour;                 // false: the features alone
};

// Adds a path's value to its pixel's sum, unless it is not finite: one such
// sample would stay in the running sum for good.
HWY_INLINE void addSample(const Frame& f, int pixel, float r, float g, float b) {
    if (!std::isfinite(r) || !std::isfinite(g) || !std::isfinite(b)) {
        f.dropped->fetch_add(1, std::memory_order_relaxed);
        return;
    }
    float* out = f.sum + 3 * (size_t)pixel;
    out[0] += r;
    out[1] += g;
    out[2] += b;
    if (f.odd) {
        float* half = f.odd + 3 * (size_t)pixel;
        half[0] += r;
        half[1] += g;
        half[2] += b;
    }
}

HWY_INLINE Pixel<float> pixelOf(const Frame& f, int index) {
    int column = index % f.width, rowFromTop = index / f.width;
    return pixelAt<float>((float)column + .5f, (float)(f.height - 1 - rowFromTop) + .5f, (float)f.width,
                          (float)f.height, f.fs);
}

HWY_INLINE V3<VF> loadV3(const float* x, const float* y, const float* z, size_t j) {
    const DF df;
    return {VF(hn::Load(df, x + j)), VF(hn::Load(df, y + j)), VF(hn::Load(df, z + j))};
}

// The normals nn of points 0..n-1 of the batch (o) into n, whole vectors at a time.
void normals(Batch& B, size_t n) {
    const DF df;
    const size_t L = hn::Lanes(df);
    B.pad(n, L);
    for (size_t j = 0; j < n; j += L) {
        V3<VF> nv = nn(loadV3(B.ox, B.oy, B.oz, j));
        hn::Store(nv.x.v, df, B.nx + j);
        hn::Store(nv.y.v, df, B.ny + j);
        hn::Store(nv.z.v, df, B.nz + j);
    }
}

// Marches rays 0..n-1 of the batch with bounce index k and writes their t,
// and their material id where the last step already computed it (a ray that
// stopped at a surface or beyond the scene); the others get a NaN id.
void march(Batch& B, size_t n, int k) {
    const DF df;
    const size_t L = hn::Lanes(df);
    const float budget = k == 0 ? 64.f : 24.f;
    HWY_ALIGN float lox[hn::MaxLanes(df)], loy[hn::MaxLanes(df)], loz[hn::MaxLanes(df)];
    HWY_ALIGN float ldx[hn::MaxLanes(df)], ldy[hn::MaxLanes(df)], ldz[hn::MaxLanes(df)];
    HWY_ALIGN float lt[hn::MaxLanes(df)], lsteps[hn::MaxLanes(df)], lfinished[hn::MaxLanes(df)];
    HWY_ALIGN float lid[hn::MaxLanes(df)];
    int ray[hn::MaxLanes(df)];
    size_t next = 0, active = 0;
    auto take = [&](size_t lane) {
        size_t j = next < n ? next : 0;
        ray[lane] = next < n ? (int)next : -1;
        if (next < n) ++next, ++active;
        lox[lane] = B.ox[j], loy[lane] = B.oy[j], loz[lane] = B.oz[j];
        ldx[lane] = B.dx[j], ldy[lane] = B.dy[j], ldz[lane] = B.dz[j];
        lt[lane] = 0.f;
        lsteps[lane] = 0.f;
    };
    for (size_t lane = 0; lane < L; ++lane) take(lane);
    while (active > 0) {
        V3<VF> o = {VF(hn::Load(df, lox)), VF(hn::Load(df, loy)), VF(hn::Load(df, loz))};
        V3<VF> d = {VF(hn::Load(df, ldx)), VF(hn::Load(df, ldy)), VF(hn::Load(df, ldz))};
        VF t(hn::Load(df, lt)), steps(hn::Load(df, lsteps));
        VM finished;
        V2<VF> at;
        VM done;
        for (;;) {
            at = h(o + d * t, k);
            // A step that is NaN (far out of the chapel some terms overflow)
            // ends the ray as an escape: its path comes back black, as the
            // shader's does, and no point of NaN reaches h.
            VM lost = !(at.x == at.x);
            done = (absL(at.x) < VF(.001f)) | (t > VF(9.f)) | lost;
            t = sel(done, t, t + at.x);
            t = sel(lost, VF(LOST_T), t);
            steps = steps + VF(1.f);
            finished = done | (steps >= VF(budget));
            if (anyLane(finished)) break;
        }
        hn::Store(t.v, df, lt);
        hn::Store(steps.v, df, lsteps);
        hn::Store(sel(finished, VF(1.f), VF(0.f)).v, df, lfinished);
        // A ray that is done stays at the t of its last step, so that step's id is its id.
        hn::Store(sel(done, at.y, VF(NAN)).v, df, lid);
        for (size_t lane = 0; lane < L; ++lane) {
            if (lfinished[lane] == 0.f) continue;
            if (ray[lane] >= 0) {
                B.t[ray[lane]] = lt[lane];
                B.id[ray[lane]] = lid[lane];
                --active;
            }
            take(lane);
        }
    }
}

// The material ids that march left open: those of rays that used up their
// steps, at the t they reached, taken a vector of such rays at a time.
void findIds(Batch& B, size_t n, int k) {
    const DF df;
    const size_t L = hn::Lanes(df);
    HWY_ALIGN float px[hn::MaxLanes(df)], py[hn::MaxLanes(df)], pz[hn::MaxLanes(df)], id[hn::MaxLanes(df)];
    size_t which[hn::MaxLanes(df)], m = 0;
    for (size_t j = 0; j < n || m > 0; ++j) {
        if (j < n) {
            if (B.t[j] > 9.f || !std::isnan(B.id[j])) continue;
            px[m] = B.ox[j] + B.dx[j] * B.t[j];
            py[m] = B.oy[j] + B.dy[j] * B.t[j];
            pz[m] = B.oz[j] + B.dz[j] * B.t[j];
            which[m++] = j;
            if (m < L) continue;
        }
        for (size_t lane = m; lane < L; ++lane) px[lane] = px[0], py[lane] = py[0], pz[lane] = pz[0];
        hn::Store(h(loadV3(px, py, pz, 0), k).y.v, df, id);
        for (size_t lane = 0; lane < m; ++lane) B.id[which[lane]] = id[lane];
        m = 0;
    }
}

// Orders rays 0..n-1 by where they start (a coarse grid over the chapel) and
// which way they go (the octant), so that the lanes of a vector march near each
// other and the gated blocks of h are skipped more often. Each ray's result is
// its own, so the order changes no sum. The sorted rays end up in `B`.
void sortRays(Batch*& B, Batch*& spare, size_t n) {
    constexpr int kX = 8, kY = 3, kZ = 10, kKeys = kX * kY * kZ * 8;
    // gridCell (nee-inl.h): a ray that left the scene goes to the nearest
    // cell, one with a degenerate normal (NaN) to cell 0.
    static thread_local std::vector<unsigned short> key;
    static thread_local std::vector<unsigned> start;
    key.resize(n);
    start.assign(kKeys + 1, 0u);
    const Batch& b = *B;
    for (size_t j = 0; j < n; ++j) {
        int octant = (b.dx[j] < 0.f ? 1 : 0) | (b.dy[j] < 0.f ? 2 : 0) | (b.dz[j] < 0.f ? 4 : 0);
        int place = (gridCell(b.ox[j], -4.f, 1.f, kX) * kY + gridCell(b.oy[j], 0.f, 2.f, kY)) * kZ +
                    gridCell(b.oz[j], -2.f, 1.f, kZ);
        key[j] = (unsigned short)(place * 8 + octant);
        ++start[key[j] + 1];
    }
    for (int k = 0; k < kKeys; ++k) start[k + 1] += start[k];
    for (size_t j = 0; j < n; ++j) spare->take(b, j, start[key[j]]++);
    std::swap(B, spare);
}

// Marches the shadow rays 0..n-1 of S with bounce index k, as march and
// findIds do the continuations they stand in for, and adds the lamps they meet.
void traceShadows(const Frame& f, Batch& S, size_t n, int k) {
    S.pad(n, hn::Lanes(DF()));
    march(S, n, k);
    findIds(S, n, k);
    for (size_t j = 0; j < n; ++j) {
        if (S.t[j] > 9.f || materialRow(S.id[j]) != 2) continue;
        V3<float> c = surfaceColour(2, {S.ox[j] + S.dx[j] * S.t[j], S.oy[j] + S.dy[j] * S.t[j], S.oz[j] + S.dz[j] * S.t[j]});
        addSample(f, S.pixel[j], S.fr[j] * c.x, S.fg[j] * c.y, S.fb[j] * c.z);
    }
}

// A batch's features, FEATURE_CHANNELS per path in pixel order, and the
// lamp-light rays of its feature vertices with the pixels they belong to.
struct FeatureRows {
    std::vector<float> values = std::vector<float>((size_t)FEATURE_CHANNELS * BATCH_PATHS);
    float* at(int local) { return values.data() + (size_t)FEATURE_CHANNELS * (size_t)local; }
    std::vector<LightRay> rays;
    std::vector<int> rayPixel;
    // Stores pixel `pixel`'s feature f and queues its lamp-light ray.
    void store(const Frame& f, int pixel, int first, const Feature& feature) {
        storeFeature(at(pixel - first), feature);
        LightRay r = lightRay(pixelOf(f, pixel), feature);
        if (!r.sent) return;
        rays.push_back(r);
        rayPixel.push_back(pixel);
    }
};

// Marches the lamp-light rays F holds, in M (free by then), and adds what they
// meet to their pixels' features.
void traceLightRays(Batch& M, FeatureRows& F, int first) {
    size_t n = F.rays.size();
    for (size_t j = 0; j < n; ++j) {
        const LightRay& r = F.rays[j];
        M.ox[j] = r.o.x, M.oy[j] = r.o.y, M.oz[j] = r.o.z;
        M.dx[j] = r.w.x, M.dy[j] = r.w.y, M.dz[j] = r.w.z;
    }
    if (n > 0) {
        M.pad(n, hn::Lanes(DF()));
        march(M, n, 1);
        findIds(M, n, 1);
    }
    for (size_t j = 0; j < n; ++j) {
        V3<float> l = lightMet(F.rays[j], M.t[j], M.id[j]);
        float* out = F.at(F.rayPixel[j] - first) + LIGHT_CHANNEL;
        out[0] = l.x, out[1] = l.y, out[2] = l.z;
    }
    F.rays.clear();
    F.rayPixel.clear();
}

// The features of the batch of pixels first .. first+count-1 after its camera
// rays' march, from what the paths computed: escapes are in F already, E holds
// the emitters met (hit point o, direction d, t, albedo s) and B the n other
// hits with their normals, all left as they are. The normals of E's hits are
// taken here, and the mirror rays of near-mirrors are marched in M, which is
// free until the shadow rays of bounce 0. Adds F to the features' sums.
void cameraFeatures(const Frame& f, const Batch& B, size_t n, Batch& E, size_t emitters, Batch& M, FeatureRows& F,
                    int first, int count) {
    normals(E, emitters);
    for (size_t j = 0; j < emitters; ++j)
        storeFeature(F.at(E.pixel[j] - first), featureAt({E.sr[j], E.sg[j], E.sb[j]}, {E.nx[j], E.ny[j], E.nz[j]},
                                                         {E.dx[j], E.dy[j], E.dz[j]}, segmentLength(E.t[j], 0)));
    // In M: origin, direction, the mirrors' tint (fr, fg, fb), the distance so
    // far (lc) and the last mirror's normal (v).
    size_t m = 0;
    for (size_t j = 0; j < n; ++j) {
        V3<float> nv = {B.nx[j], B.ny[j], B.nz[j]}, d = {B.dx[j], B.dy[j], B.dz[j]};
        V3<float> s = {B.sr[j], B.sg[j], B.sb[j]};
        float distance = segmentLength(B.t[j], 0);
        if (!looksThrough(B.row[j], nv, 0)) {
            F.store(f, B.pixel[j], first,
                    surfaceFeatureAt(B.row[j], {B.ox[j], B.oy[j], B.oz[j]}, vertexAlbedo(B.row[j], s), nv, d, distance));
            continue;
        }
        V3<float> r = mirrorOf(d, nv);
        M.ox[m] = B.ox[j] + r.x * .015f, M.oy[m] = B.oy[j] + r.y * .015f, M.oz[m] = B.oz[j] + r.z * .015f;
        M.dx[m] = r.x, M.dy[m] = r.y, M.dz[m] = r.z;
        M.fr[m] = s.x, M.fg[m] = s.y, M.fb[m] = s.z;
        M.lc[m] = distance;
        M.vx[m] = nv.x, M.vy[m] = nv.y, M.vz[m] = nv.z;
        M.pixel[m] = B.pixel[j];
        ++m;
    }
    for (int segment = 1; m > 0; ++segment) {
        march(M, m, segment);
        findIds(M, m, segment);
        size_t hits = 0;
        for (size_t j = 0; j < m; ++j) {
            V3<float> d = {M.dx[j], M.dy[j], M.dz[j]};
            if (M.t[j] > 9.f) {
                storeFeature(F.at(M.pixel[j] - first), escapeFeature(d, M.lc[j]));
                continue;
            }
            if (wentBack(M.t[j])) {
                storeFeature(F.at(M.pixel[j] - first), featureAt({M.fr[j], M.fg[j], M.fb[j]},
                                                                 {M.vx[j], M.vy[j], M.vz[j]}, d, M.lc[j]));
                continue;
            }
            float t = M.t[j];
            if (hits != j) M.copy(j, hits);
            size_t k = hits++;
            M.ox[k] = M.ox[k] + d.x * t, M.oy[k] = M.oy[k] + d.y * t, M.oz[k] = M.oz[k] + d.z * t;
            M.row[k] = materialRow(M.id[k]);
            V3<float> s = surfaceColour(M.row[k], {M.ox[k], M.oy[k], M.oz[k]});
            M.sr[k] = s.x, M.sg[k] = s.y, M.sb[k] = s.z;
            M.lc[k] = M.lc[k] + segmentLength(t, segment);
        }
        normals(M, hits);
        size_t next = 0;
        for (size_t j = 0; j < hits; ++j) {
            V3<float> nv = {M.nx[j], M.ny[j], M.nz[j]}, d = {M.dx[j], M.dy[j], M.dz[j]};
            V3<float> tint = {M.fr[j], M.fg[j], M.fb[j]}, s = {M.sr[j], M.sg[j], M.sb[j]};
            if (!looksThrough(M.row[j], nv, segment)) {
                F.store(f, M.pixel[j], first,
                        surfaceFeatureAt(M.row[j], {M.ox[j], M.oy[j], M.oz[j]}, tint * vertexAlbedo(M.row[j], s), nv,
                                         d, M.lc[j]));
                continue;
            }
            if (next != j) M.copy(j, next);
            size_t k = next++;
            tint = tint * s;
            V3<float> r = mirrorOf(d, nv);
            M.ox[k] = M.ox[k] + r.x * .015f, M.oy[k] = M.oy[k] + r.y * .015f, M.oz[k] = M.oz[k] + r.z * .015f;
            M.dx[k] = r.x, M.dy[k] = r.y, M.dz[k] = r.z;
            M.fr[k] = tint.x, M.fg[k] = tint.y, M.fb[k] = tint.z;
            M.vx[k] = nv.x, M.vy[k] = nv.y, M.vz[k] = nv.z;
        }
        m = next;
    }
    traceLightRays(M, F, first);
    // One addition per pixel and frame: the sums do not depend on the order.
    const size_t values = (size_t)FEATURE_CHANNELS * (size_t)count, at = (size_t)FEATURE_CHANNELS * (size_t)first;
    for (size_t v = 0; v < values; ++v) f.featureSum[at + v] += F.values[v];
    if (f.featureOdd)
        for (size_t v = 0; v < values; ++v) f.featureOdd[at + v] += F.values[v];
}

// Traces the paths of pixels first .. first+count-1 and adds them to the sum;
// *Sp holds the shadow rays of a bounce, and sorting passes batches between
// *Bp, *Sp and *spare. With the features (F), the camera rays' vertices give
// them at bounce 0; without the colour the batch ends there.
void traceBatch(const Frame& f, Batch*& Bp, Batch*& spare, Batch*& Sp, FeatureRows* F, int first, int count) {
    const bool nee = f.estimator == Estimator::NEE;
    size_t n = (size_t)count;
    // A pixel the features missed would show as NaN.
    if (F) std::fill(F->values.begin(), F->values.end(), NAN);
    for (size_t j = 0; j < n; ++j) {
        Batch& B = *Bp;
        Pixel<float> px = pixelOf(f, first + (int)j);
        V2<float> ns = jitter(px);
        V3<float> ro, rd;
        cameraRay(px, ns, (float)f.width, (float)f.height, &ro, &rd);
        B.ox[j] = ro.x, B.oy[j] = ro.y, B.oz[j] = ro.z;
        B.dx[j] = rd.x, B.dy[j] = rd.y, B.dz[j] = rd.z;
        B.fr[j] = B.fg[j] = B.fb[j] = 1.f;
        B.lc[j] = 0.f;
        B.pixel[j] = first + (int)j;
    }
    for (int i = 0; i < 8 && n > 0; i++) {
        Batch& B = *Bp;
        march(B, n, i);
        findIds(B, n, i);
        const bool features = F && i == 0;
        Batch& emitted = *spare;  // the emitters camera rays meet, for the features
        size_t emitters = 0;
        // Escapes and lights end here; the others keep their hit point in o.
        size_t live = 0;
        for (size_t j = 0; j < n; ++j) {
            if (B.t[j] > 9.f) {
                if (features)
                    storeFeature(F->at(B.pixel[j] - first), escapeFeature({B.dx[j], B.dy[j], B.dz[j]}, 0.f));
                continue;
            }
            int row = materialRow(B.id[j]);
            V3<float> x = {B.ox[j] + B.dx[j] * B.t[j], B.oy[j] + B.dy[j] * B.t[j], B.oz[j] + B.dz[j] * B.t[j]};
            V3<float> s = surfaceColour(row, x);
            if (MATERIALS[row].e > 0.f) {
                if (features) {
                    size_t e = emitters++;
                    V3<float> albedo = vertexAlbedo(row, s);
                    emitted.ox[e] = x.x, emitted.oy[e] = x.y, emitted.oz[e] = x.z;
                    emitted.dx[e] = B.dx[j], emitted.dy[e] = B.dy[j], emitted.dz[e] = B.dz[j];
                    emitted.t[e] = B.t[j];
                    emitted.sr[e] = albedo.x, emitted.sg[e] = albedo.y, emitted.sb[e] = albedo.z;
                    emitted.pixel[e] = B.pixel[j];
                }
                if (!f.colour) continue;
                if (nee && row == 2)
                    s = s * continuationLampWeight({B.vx[j], B.vy[j], B.vz[j]}, {B.nx[j], B.ny[j], B.nz[j]},
                                                   {B.lc[j], B.ld[j]}, normalize(V3<float>{B.dx[j], B.dy[j], B.dz[j]}));
                addSample(f, B.pixel[j], B.fr[j] * s.x, B.fg[j] * s.y, B.fb[j] * s.z);
                continue;
            }
            B.copy(j, live);
            B.ox[live] = x.x, B.oy[live] = x.y, B.oz[live] = x.z;
            B.sr[live] = s.x, B.sg[live] = s.y, B.sb[live] = s.z;
            B.row[live] = row;
            ++live;
        }
        n = live;
        // A hit of the last bounce that is not a light ends black: its normal
        // and next direction would go unused.
        const bool goesOn = n > 0 && i < 7;
        if (goesOn || features) normals(B, n);
        if (features) {
            cameraFeatures(f, B, n, emitted, emitters, *Sp, *F, first, count);
            if (!f.colour) return;
        }
        if (!goesOn) break;
        size_t kept = 0, shadowed = 0;
        Batch& shadows = *Sp;
        for (size_t j = 0; j < n; ++j) {
            Pixel<float> px = pixelOf(f, B.pixel[j]);
            V3<float> nv = {B.nx[j], B.ny[j], B.nz[j]};
            bool diffuse;
            V3<float> q = scatter(px, B.row[j], i, V3<float>{B.dx[j], B.dy[j], B.dz[j]}, nv, &diffuse);
            V3<float> through = {B.fr[j] * B.sr[j], B.fg[j] * B.sg[j], B.fb[j] * B.sb[j]};
            if (!finite(q) || !finite(through)) continue;  // ends black, as in the shader (see finite)
            LampPending pending;
            float ratio = 1.f;
            if (nee && takesLampTerm(B.row[j], i, nv)) {
                V3<float> x = {B.ox[j], B.oy[j], B.oz[j]};
                NeeStep S = neeStep(px, i, B.row[j], x, nv, q, diffuse, through);
                if (S.T.shadow) {
                    const ShadowRay& r = S.T.ray;
                    size_t m = shadowed++;
                    shadows.ox[m] = r.o.x, shadows.oy[m] = r.o.y, shadows.oz[m] = r.o.z;
                    shadows.dx[m] = r.v.x, shadows.dy[m] = r.v.y, shadows.dz[m] = r.v.z;
                    shadows.fr[m] = through.x * r.weight, shadows.fg[m] = through.y * r.weight,
                    shadows.fb[m] = through.z * r.weight;
                    shadows.pixel[m] = B.pixel[j];
                }
                q = S.q, ratio = S.ratio, pending = S.pending;
                if (!(ratio > 0.f)) continue;  // the guide drew a direction cd never takes
            }
            if (kept != j) B.copy(j, kept);
            size_t k = kept++;
            B.vx[k] = B.ox[k], B.vy[k] = B.oy[k], B.vz[k] = B.oz[k];
            B.ox[k] = B.ox[k] + q.x * .015f, B.oy[k] = B.oy[k] + q.y * .015f, B.oz[k] = B.oz[k] + q.z * .015f;
            B.dx[k] = q.x, B.dy[k] = q.y, B.dz[k] = q.z;
            B.fr[k] = through.x * ratio, B.fg[k] = through.y * ratio, B.fb[k] = through.z * ratio;
            B.lc[k] = pending.chance, B.ld[k] = pending.density;
        }
        if (shadowed > 0) {
            // Shadow rays from nearby vertices toward the same lamp march
            // together (about 4 % faster); each pixel has one shadow ray per
            // bounce, so the order changes no sum.
            sortRays(Sp, spare, shadowed);
            traceShadows(f, *Sp, shadowed, i + 1);
        }
        n = kept;
        if (n == 0) break;
        sortRays(Bp, spare, n);
    }
}

// Without `colour`, the features alone (sum and odd unused).
long RenderFrame(int width, int height, float fs, Estimator estimator, float* sum, float* odd, int threads,
                 const std::atomic<bool>* stop, float* featureSum, float* featureOdd, bool colour) {
    std::atomic<long> dropped(0);
    Frame f = {width, height, fs, estimator, sum, odd, &dropped, featureSum, featureOdd, colour};
    const int pixels = width * height;
    const int batches = (pixels + BATCH_PATHS - 1) / BATCH_PATHS;
    std::atomic<int> nextBatch(0);
    auto work = [&]() {
        Batch one, two, three;
        Batch *B = &one, *spare = &two, *shadows = &three;
        std::unique_ptr<FeatureRows> features(featureSum ? new FeatureRows : nullptr);
        for (int b; !(stop && stop->load(std::memory_order_relaxed)) && (b = nextBatch.fetch_add(1)) < batches;) {
            int first = b * BATCH_PATHS;
            int count = pixels - first < BATCH_PATHS ? pixels - first : BATCH_PATHS;
            traceBatch(f, B, spare, shadows, features.get(), first, count);
            if (colour) frameProgress.done.fetch_add(1, std::memory_order_relaxed);
        }
    };
    if (threads > batches) threads = batches;
    std::vector<std::thread> pool;
    for (int k = 1; k < threads; ++k) pool.emplace_back(work);
    work();
    for (std::thread& t : pool) t.join();
    return dropped.load();
}

// The one-lane port is the same float arithmetic on every target: compiled
// once, for the static target, which renderFrameScalar calls directly.
#if HWY_TARGET == HWY_STATIC_TARGET
long RenderFrameScalar(int width, int height, float fs, Estimator estimator, float* sum) {
    std::atomic<long> dropped(0);
    Frame f = {width, height, fs, estimator, sum, nullptr, &dropped, nullptr, nullptr, true};
    for (int index = 0; index < width * height; ++index) {
        Pixel<float> px = pixelOf(f, index);
        V2<float> ns = jitter(px);
        V3<float> ro, rd;
        cameraRay(px, ns, (float)width, (float)height, &ro, &rd);
        V3<float> c = estimator == Estimator::NEE ? ptNee(px, ro, rd) : pt(px, ro, rd);
        addSample(f, index, c.x, c.y, c.z);
    }
    return dropped.load();
}

void RenderFeaturesScalar(int width, int height, float fs, float* featureSum) {
    Frame f = {width, height, fs, Estimator::PLAIN, nullptr, nullptr, nullptr, featureSum, nullptr, false};
    for (int index = 0; index < width * height; ++index) {
        Pixel<float> px = pixelOf(f, index);
        V3<float> ro, rd;
        cameraRay(px, jitter(px), (float)width, (float)height, &ro, &rd);
        float values[FEATURE_CHANNELS];
        storeFeature(values, featuresWithLight(px, ro, rd));
        for (int c = 0; c < FEATURE_CHANNELS; ++c) featureSum[(size_t)FEATURE_CHANNELS * (size_t)index + c] += values[c];
    }
}
#endif

const char* TargetHere() { return hwy::TargetName(HWY_TARGET); }

}  // namespace HWY_NAMESPACE
}  // namespace vitrea_cpu
HWY_AFTER_NAMESPACE();

#if HWY_ONCE

namespace vitrea_cpu {

HWY_EXPORT(RenderFrame);
HWY_EXPORT(TargetHere);

FrameProgress frameProgress;

void initEngine(const unsigned char* atlasPixels) {
    loadAtlasTexels(atlasPixels);
}

long renderFrame(int width, int height, float frameTotal, Estimator estimator, float* sum, float* odd, int threads,
                 const std::atomic<bool>* stop, float* featureSum, float* featureOdd) {
    if (threads <= 0) threads = availableCpus();
    frameProgress.done = 0;
    frameProgress.total = (width * height + BATCH_PATHS - 1) / BATCH_PATHS;
    return HWY_DYNAMIC_DISPATCH(RenderFrame)(width, height, frameTotal, estimator, sum, odd, threads, stop, featureSum,
                                             featureOdd, true);
}

void renderFeatures(int width, int height, float frameTotal, float* featureSum, float* featureOdd, int threads,
                    const std::atomic<bool>* stop) {
    if (threads <= 0) threads = availableCpus();
    HWY_DYNAMIC_DISPATCH(RenderFrame)(width, height, frameTotal, Estimator::PLAIN, nullptr, nullptr, threads, stop,
                                      featureSum, featureOdd, false);
}

long renderFrameScalar(int width, int height, float frameTotal, Estimator estimator, float* sum) {
    return HWY_NAMESPACE::RenderFrameScalar(width, height, frameTotal, estimator, sum);
}

void renderFeaturesScalar(int width, int height, float frameTotal, float* featureSum) {
    HWY_NAMESPACE::RenderFeaturesScalar(width, height, frameTotal, featureSum);
}

const char* engineTarget() { return HWY_DYNAMIC_DISPATCH(TargetHere)(); }

void limitTargets(long long mask) { hwy::SetSupportedTargetsForTest(mask); }

}  // namespace vitrea_cpu
#endif
