// The wavefront scheduler: paths traced in batches, bounce by bounce. All live
// rays of a batch march together, a lane that finishes takes the next ray at
// once so vectors stay full, and normals are taken for whole vectors of hits.
// Threads take batches in turn; each pixel's sum is written by its batch only.
#undef HWY_TARGET_INCLUDE
#define HWY_TARGET_INCLUDE "cpu/wavefront.cpp"
#include "hwy/foreach_target.h"  // IWYU pragma: keep

#include "engine.h"
#include "hwy/aligned_allocator.h"
#include "nee-inl.h"

#include <algorithm>
#include <atomic>
#include <cmath>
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

// Traces the paths of pixels first .. first+count-1 and adds them to the sum;
// *Sp holds the shadow rays of a bounce, and sorting passes batches between
// *Bp, *Sp and *spare.
void traceBatch(const Frame& f, Batch*& Bp, Batch*& spare, Batch*& Sp, int first, int count) {
    const bool nee = f.estimator == Estimator::NEE;
    const DF df;
    const size_t L = hn::Lanes(df);
    size_t n = (size_t)count;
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
        // Escapes and lights end here; the others keep their hit point in o.
        size_t live = 0;
        for (size_t j = 0; j < n; ++j) {
            if (B.t[j] > 9.f) continue;
            int row = materialRow(B.id[j]);
            V3<float> x = {B.ox[j] + B.dx[j] * B.t[j], B.oy[j] + B.dy[j] * B.t[j], B.oz[j] + B.dz[j] * B.t[j]};
            V3<float> s = surfaceColour(row, x);
            if (MATERIALS[row].e > 0.f) {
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
        if (n == 0 || i == 7) break;
        B.pad(n, L);
        for (size_t j = 0; j < n; j += L) {
            V3<VF> nv = nn(loadV3(B.ox, B.oy, B.oz, j));
            hn::Store(nv.x.v, df, B.nx + j);
            hn::Store(nv.y.v, df, B.ny + j);
            hn::Store(nv.z.v, df, B.nz + j);
        }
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

long RenderFrame(int width, int height, float fs, Estimator estimator, float* sum, float* odd, int threads,
                 const std::atomic<bool>* stop) {
    std::atomic<long> dropped(0);
    Frame f = {width, height, fs, estimator, sum, odd, &dropped};
    const int pixels = width * height;
    const int batches = (pixels + BATCH_PATHS - 1) / BATCH_PATHS;
    std::atomic<int> nextBatch(0);
    auto work = [&]() {
        Batch one, two, three;
        Batch *B = &one, *spare = &two, *shadows = &three;
        for (int b; !(stop && stop->load(std::memory_order_relaxed)) && (b = nextBatch.fetch_add(1)) < batches;) {
            int first = b * BATCH_PATHS;
            int count = pixels - first < BATCH_PATHS ? pixels - first : BATCH_PATHS;
            traceBatch(f, B, spare, shadows, first, count);
            frameProgress.done.fetch_add(1, std::memory_order_relaxed);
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
    Frame f = {width, height, fs, estimator, sum, nullptr, &dropped};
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
                 const std::atomic<bool>* stop) {
    if (threads <= 0) threads = availableCpus();
    frameProgress.done = 0;
    frameProgress.total = (width * height + BATCH_PATHS - 1) / BATCH_PATHS;
    return HWY_DYNAMIC_DISPATCH(RenderFrame)(width, height, frameTotal, estimator, sum, odd, threads, stop);
}

long renderFrameScalar(int width, int height, float frameTotal, Estimator estimator, float* sum) {
    return HWY_NAMESPACE::RenderFrameScalar(width, height, frameTotal, estimator, sum);
}

const char* engineTarget() { return HWY_DYNAMIC_DISPATCH(TargetHere)(); }

void limitTargets(long long mask) { hwy::SetSupportedTargetsForTest(mask); }

}  // namespace vitrea_cpu
#endif
