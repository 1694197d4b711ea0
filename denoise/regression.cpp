// The regression in two passes over tiles: the fits of the centres of each
// tile (weighted moments accumulated offset by offset over the window, then
// a small least-squares solve per centre with Eigen), then each tile's pixels
// from the fits around them. A tile reads the pictures and writes only its
// own centres or pixels, so the thread count changes nothing.
#include "regression.h"

#include <math.h>

#include <Eigen/Dense>
#include <algorithm>
#include <vector>

#include "denoise.h"
#include "nlmeans.h"
#include "tiles.h"

namespace vitrea_denoise {
namespace {

const int P = REGRESSION_PATCH;
const int REGRESSORS = FEATURE_CHANNELS + 2;  // the features, then the offset's x and y over R
const int D = REGRESSORS + 1;                 // and the constant, first
const int GRAM = D * (D + 1) / 2;             // the upper triangle of X^T W X, row by row
const int MOMENTS = GRAM + 3 * D;             // and X^T W Y, colour by colour
const int COEFFICIENTS = 3 * D;               // per colour: constant, then each regressor's slope
const int TILE_WIDTH = 64, TILE_HEIGHT = 32;  // even, so that tiles start on centres
// The wide bandwidth's weight is exp(-WIDE d); the narrow one's exp(-2 d),
// its 32nd power. Tuned on the chapel's renders with features
// (bench_denoise_chapel, 64 to 500 frames) with the patch below: with the
// candidates blended by their errors, a wide fit that hardly looks at the
// colour (all but the feature regression over the window) blends best with
// the narrow one (exp(-d / 4) left 1.5 % more error).
const float WIDE = 1.0f / 16.0f;
// A pixel no fit reaches (rare with patches this size) keeps its own value:
// it enters its mean with this weight.
const float OWN_WEIGHT = 1e-3f;
// Ridge of the fit: each slope's diagonal grows by this share, and by this
// share of the total weight for a regressor constant over the window.
const double RIDGE = 1e-3, RIDGE_FLOOR = 1e-6;

// Channels of a rectangle split by the parity of x and y, so that every
// second pixel of a row lies in a row of its own: sub(c, sx, sy) holds the
// pixels of the rectangle whose x - x0 and y - y0 have parities sx and sy
// (x0 and y0 even), `half` values a row. Edge values repeated beyond the picture.
struct ParityWindow {
    int x0 = 0, y0 = 0, half = 0, halfRows = 0, channels = 0;
    std::vector<float> data;
    const float* sub(int c, int sx, int sy) const {
        return data.data() + ((size_t)c * 4 + sy * 2 + sx) * half * halfRows;
    }
    float* sub(int c, int sx, int sy) { return data.data() + ((size_t)c * 4 + sy * 2 + sx) * half * halfRows; }
};

void copyParity(const Planes& src, int x0, int y0, int w, int h, ParityWindow* out) {
    out->x0 = x0;
    out->y0 = y0;
    out->half = (w + 1) / 2;
    out->halfRows = (h + 1) / 2;
    out->channels = src.channels;
    out->data.resize((size_t)src.channels * 4 * out->half * out->halfRows);
    for (int c = 0; c < src.channels; ++c) {
        const float* plane = src.plane(c);
        for (int y = 0; y < h; ++y) {
            int sy = y0 + y < 0 ? 0 : (y0 + y >= src.height ? src.height - 1 : y0 + y);
            float* row = out->sub(c, 0, y & 1) + (size_t)(y >> 1) * out->half;
            size_t odd = (size_t)out->half * out->halfRows;  // from sub(c, 0, .) to sub(c, 1, .)
            for (int x = 0; x < w; ++x) {
                int sx = x0 + x < 0 ? 0 : (x0 + x >= src.width ? src.width - 1 : x0 + x);
                row[(x & 1) * odd + (x >> 1)] = plane[(size_t)sy * src.width + sx];
            }
        }
    }
}

// Where the pair (a, b), a <= b, of X^T W X sits in the moments.
struct GramIndex {
    int at[D][D];
    GramIndex() {
        int k = 0;
        for (int a = 0; a < D; ++a)
            for (int b = a; b < D; ++b) at[a][b] = at[b][a] = k++;
    }
};
const GramIndex gram;

// The fitted slopes from the moments of one centre (stride apart).
void solveCentre(const float* moments, size_t stride, float* coefficients, size_t coefficientStride) {
    Eigen::Matrix<double, D, D> m;
    Eigen::Matrix<double, D, 3> y;
    for (int a = 0; a < D; ++a)
        for (int b = 0; b < D; ++b) m(a, b) = moments[gram.at[a][b] * stride];
    for (int c = 0; c < 3; ++c)
        for (int a = 0; a < D; ++a) y(a, c) = moments[(GRAM + c * D + a) * stride];
    double total = m(0, 0);
    for (int a = 1; a < D; ++a) m(a, a) += RIDGE * m(a, a) + RIDGE_FLOOR * total;
    Eigen::LLT<Eigen::Matrix<double, D, D>> cholesky(m);
    Eigen::Matrix<double, D, 3> beta;
    if (cholesky.info() == Eigen::Success) beta = cholesky.solve(y);
    if (cholesky.info() != Eigen::Success || !beta.allFinite()) {
        // The weighted mean alone.
        beta.setZero();
        for (int c = 0; c < 3; ++c) beta(0, c) = total > 0.0 ? y(0, c) / total : 0.0;
    }
    for (int c = 0; c < 3; ++c)
        for (int a = 0; a < D; ++a) coefficients[(c * D + a) * coefficientStride] = (float)beta(a, c);
}

struct Fits {
    int columns = 0, rows = 0;              // centres: every second pixel and row
    std::vector<float> coefficients[2];     // per bandwidth, COEFFICIENTS planes of columns*rows
    std::vector<float> features;            // FEATURE_CHANNELS planes: the centre's own features
    size_t plane() const { return (size_t)columns * rows; }
};

// Small loops of the fitting and the gathering, each in a form the compiler vectorises.
inline void weights(const float* __restrict distance, int n, float* __restrict wide, float* __restrict narrow) {
    for (int i = 0; i < n; ++i) {
        float w = expNegative(-std::max(distance[i], 0.0f) * WIDE), w4 = (w * w) * (w * w), w16 = (w4 * w4) * (w4 * w4);
        wide[i] = w;
        narrow[i] = w16 * w16;
    }
}
inline void difference(const float* __restrict a, const float* __restrict b, int n, float* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] = a[i] - b[i];
}
inline void offsetTerms(const float* __restrict constant, const float* __restrict slopeX, const float* __restrict slopeY,
                        float x, float y, int n, float* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] = constant[i] + slopeX[i] * x + slopeY[i] * y;
}
inline void addProduct(const float* __restrict a, const float* __restrict b, int n, float* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] += a[i] * b[i];
}
inline void add(const float* __restrict a, int n, float* __restrict out) {
    for (int i = 0; i < n; ++i) out[i] += a[i];
}

// The window of the fits: its radius, and whether its pixels are weighted by
// the guide at the two bandwidths (else all alike, one result).
struct Shape {
    int radius;
    bool weighted;
    int bands() const { return weighted ? 2 : 1; }
    int margin() const { return radius + (radius & 1); }  // the radius rounded up to even
};

// A thread's working space, kept from tile to tile.
struct Scratch {
    GuideWindow window;
    ParityWindow color, features;
    std::vector<float> own, moments, sums, terms, distance, weight[2], x, y, t, delta, value;
};

DENOISE_HOT void fitTile(const Planes& color, const Planes& guide, const Planes& guideVariance, const Planes& features,
                         const Shape& shape, const TileGrid& grid, int tile, Fits* fits, Scratch* space) {
    int x0, y0, w, h;
    grid.rect(tile, &x0, &y0, &w, &h);
    int ca = (w + 1) / 2, cb = (h + 1) / 2, n = ca * cb;
    const int R = shape.radius, MARGIN = shape.margin(), bands = shape.bands();
    GuideWindow& window = space->window;
    if (shape.weighted)
        copyWindow(guide, guideVariance, x0 - R - P, y0 - R - P, w + 2 * (R + P), h + 2 * (R + P), &window);
    ParityWindow &data = space->color, &feat = space->features;
    copyParity(color, x0 - MARGIN, y0 - MARGIN, w + 2 * MARGIN, h + 2 * MARGIN, &data);
    copyParity(features, x0 - MARGIN, y0 - MARGIN, w + 2 * MARGIN, h + 2 * MARGIN, &feat);

    std::vector<float>& own = space->own;
    own.resize((size_t)FEATURE_CHANNELS * n);
    for (int j = 0; j < FEATURE_CHANNELS; ++j)
        for (int b = 0; b < cb; ++b)
            for (int a = 0; a < ca; ++a)
                own[(size_t)j * n + b * ca + a] = features.plane(j)[(size_t)(y0 + 2 * b) * features.width + x0 + 2 * a];

    std::vector<float>& moments = space->moments;
    moments.assign((size_t)bands * MOMENTS * n, 0.0f);
    std::vector<float> &distance = space->distance, *weight = space->weight, &x = space->x, &y = space->y,
                       &t = space->t;
    distance.resize((size_t)n);
    weight[0].resize(n);
    weight[1].resize(n);
    x.resize((size_t)REGRESSORS * n);
    y.resize((size_t)3 * n);
    t.resize((size_t)REGRESSORS * n);
    for (int oy = -R; oy <= R; ++oy)
        for (int ox = -R; ox <= R; ++ox) {
            if (shape.weighted)
                patchDistances(window, ox, oy, Lattice{x0, y0, w, h, 2, 0, 0}, P, false, &space->terms,
                               distance.data());
            int sx = ox & 1, sy = oy & 1;
            for (int b = 0; b < cb; ++b) {
                int qy = y0 + 2 * b + oy;
                int row = (MARGIN + 2 * b + oy) >> 1, column = (MARGIN + ox) >> 1;
                float* wide = weight[0].data() + (size_t)b * ca;
                float* narrow = weight[1].data() + (size_t)b * ca;
                if (shape.weighted)
                    weights(distance.data() + (size_t)b * ca, ca, wide, narrow);
                else
                    std::fill(wide, wide + ca, 1.0f);
                // No weight for pixels outside the picture.
                for (int a = 0; a < ca; ++a) {
                    int qx = x0 + 2 * a + ox;
                    if (qx < 0 || qx >= color.width || qy < 0 || qy >= color.height) wide[a] = narrow[a] = 0.0f;
                }
                for (int j = 0; j < FEATURE_CHANNELS; ++j) {
                    const float* f = feat.sub(j, sx, sy) + (size_t)row * feat.half + column;
                    const float* fp = own.data() + (size_t)j * n + b * ca;
                    float* xj = x.data() + (size_t)j * n + b * ca;
                    for (int a = 0; a < ca; ++a) xj[a] = f[a] - fp[a];
                }
                for (int c = 0; c < 3; ++c) {
                    const float* v = data.sub(c, sx, sy) + (size_t)row * data.half + column;
                    float* yc = y.data() + (size_t)c * n + b * ca;
                    for (int a = 0; a < ca; ++a) yc[a] = v[a];
                }
            }
            float offsetX = (float)ox / R, offsetY = (float)oy / R;
            for (int i = 0; i < n; ++i) {
                x[(size_t)FEATURE_CHANNELS * n + i] = offsetX;
                x[(size_t)(FEATURE_CHANNELS + 1) * n + i] = offsetY;
            }
            for (int band = 0; band < bands; ++band) {
                const float* __restrict wt = weight[band].data();
                float* m = moments.data() + (size_t)band * MOMENTS * n;
                for (int j = 0; j < REGRESSORS; ++j) {
                    const float* __restrict xj = x.data() + (size_t)j * n;
                    float* __restrict tj = t.data() + (size_t)j * n;
                    for (int i = 0; i < n; ++i) tj[i] = wt[i] * xj[i];
                }
                {
                    float* __restrict s = m + (size_t)gram.at[0][0] * n;
                    for (int i = 0; i < n; ++i) s[i] += wt[i];
                }
                for (int j = 0; j < REGRESSORS; ++j) {
                    const float* __restrict tj = t.data() + (size_t)j * n;
                    float* __restrict s = m + (size_t)gram.at[0][j + 1] * n;
                    for (int i = 0; i < n; ++i) s[i] += tj[i];
                    for (int l = j; l < REGRESSORS; ++l) {
                        const float* __restrict xl = x.data() + (size_t)l * n;
                        float* __restrict sl = m + (size_t)gram.at[j + 1][l + 1] * n;
                        for (int i = 0; i < n; ++i) sl[i] += tj[i] * xl[i];
                    }
                }
                for (int c = 0; c < 3; ++c) {
                    const float* __restrict yc = y.data() + (size_t)c * n;
                    float* __restrict s0 = m + (size_t)(GRAM + c * D) * n;
                    for (int i = 0; i < n; ++i) s0[i] += wt[i] * yc[i];
                    for (int j = 0; j < REGRESSORS; ++j) {
                        const float* __restrict tj = t.data() + (size_t)j * n;
                        float* __restrict s = m + (size_t)(GRAM + c * D + j + 1) * n;
                        for (int i = 0; i < n; ++i) s[i] += tj[i] * yc[i];
                    }
                }
            }
        }

    size_t plane = fits->plane();
    for (int b = 0; b < cb; ++b)
        for (int a = 0; a < ca; ++a) {
            int i = b * ca + a;
            size_t centre = (size_t)(y0 / 2 + b) * fits->columns + x0 / 2 + a;
            for (int band = 0; band < bands; ++band)
                solveCentre(moments.data() + (size_t)band * MOMENTS * n + i, n,
                            fits->coefficients[band].data() + centre, plane);
            for (int j = 0; j < FEATURE_CHANNELS; ++j) fits->features[j * plane + centre] = own[(size_t)j * n + i];
        }
}

DENOISE_HOT void gatherTile(const Planes& color, const Planes& guide, const Planes& guideVariance,
                            const Planes& features, const Fits& fits, const Shape& shape, const TileGrid& grid, int tile,
                            Planes* wide, Planes* narrow, Scratch* space) {
    int x0, y0, w, h;
    grid.rect(tile, &x0, &y0, &w, &h);
    const int R = shape.radius, bands = shape.bands();
    GuideWindow& window = space->window;
    if (shape.weighted)
        copyWindow(guide, guideVariance, x0 - R - P, y0 - R - P, w + 2 * (R + P), h + 2 * (R + P), &window);
    ParityWindow &feat = space->features, &own = space->color;
    copyParity(features, x0, y0, w, h, &feat);
    copyParity(color, x0, y0, w, h, &own);
    int half = feat.half, halfRows = feat.halfRows;
    size_t sub = (size_t)half * halfRows;
    // Per bandwidth and parity class: the weighted sums of R, G, B and the weights.
    std::vector<float>& sums = space->sums;
    sums.resize((size_t)2 * 4 * 4 * sub);
    auto sumOf = [&](int band, int parity, int k) { return sums.data() + (((size_t)band * 4 + parity) * 4 + k) * sub; };
    for (int parity = 0; parity < 4; ++parity)
        for (int band = 0; band < bands; ++band) {
            for (int c = 0; c < 3; ++c) {
                const float* v = own.sub(c, parity & 1, parity >> 1);
                float* s = sumOf(band, parity, c);
                for (size_t i = 0; i < sub; ++i) s[i] = OWN_WEIGHT * v[i];
            }
            float* s = sumOf(band, parity, 3);
            for (size_t i = 0; i < sub; ++i) s[i] = OWN_WEIGHT;
        }

    size_t plane = fits.plane();
    std::vector<float> &distance = space->distance, *weight = space->weight, &delta = space->delta,
                       &value = space->value;
    distance.resize((size_t)w * h);
    weight[0].resize(half);
    weight[1].resize(half);
    delta.resize((size_t)FEATURE_CHANNELS * half);
    value.resize(half);
    for (int oy = -R; oy <= R; ++oy)
        for (int ox = -R; ox <= R; ++ox) {
            // Distances of the centres p = q - o, for the pixels q of this tile.
            int sx = ox & 1, sy = oy & 1, parity = sy * 2 + sx;
            Lattice at{x0 - ox, y0 - oy, w, h, 2, sx, sy};
            if (shape.weighted) patchDistances(window, ox, oy, at, P, false, &space->terms, distance.data());
            float offsetX = (float)ox / R, offsetY = (float)oy / R;
            for (int b = 0; 2 * b + sy < h; ++b) {
                int qy = y0 + sy + 2 * b, py = qy - oy;
                if (py < 0 || py >= color.height) continue;
                // The row's pixels whose centre lies in the picture: px = qx - ox in [0, width).
                int first = 0, end = (w - sx + 1) / 2;
                while (first < end && x0 + sx + 2 * first - ox < 0) ++first;
                while (end > first && x0 + sx + 2 * (end - 1) - ox >= color.width) --end;
                if (first >= end) continue;
                int count = end - first;
                size_t centre = (size_t)(py / 2) * fits.columns + (x0 + sx + 2 * first - ox) / 2;
                if (shape.weighted)
                    weights(distance.data() + (size_t)b * at.columns() + first, count, weight[0].data(),
                            weight[1].data());
                else
                    std::fill(weight[0].begin(), weight[0].begin() + count, 1.0f);
                for (int j = 0; j < FEATURE_CHANNELS; ++j)
                    difference(feat.sub(j, sx, sy) + (size_t)b * half + first, fits.features.data() + j * plane + centre,
                               count, delta.data() + (size_t)j * half);
                for (int band = 0; band < bands; ++band) {
                    const float* wt = weight[band].data();
                    for (int c = 0; c < 3; ++c) {
                        const float* k = fits.coefficients[band].data() + (size_t)c * D * plane + centre;
                        // The fit at the pixel: constant, offset, then each feature's slope.
                        float* v = value.data();
                        offsetTerms(k, k + (D - 2) * plane, k + (D - 1) * plane, offsetX, offsetY, count, v);
                        for (int j = 0; j < FEATURE_CHANNELS; ++j)
                            addProduct(k + (j + 1) * plane, delta.data() + (size_t)j * half, count, v);
                        addProduct(wt, v, count, sumOf(band, parity, c) + (size_t)b * half + first);
                    }
                    add(wt, count, sumOf(band, parity, 3) + (size_t)b * half + first);
                }
            }
        }

    for (int band = 0; band < bands; ++band) {
        Planes* out = band == 0 ? wide : narrow;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                int parity = (y & 1) * 2 + (x & 1);
                size_t i = (size_t)(y >> 1) * half + (x >> 1);
                float total = sumOf(band, parity, 3)[i];
                for (int c = 0; c < 3; ++c)
                    out->plane(c)[(size_t)(y0 + y) * color.width + x0 + x] = sumOf(band, parity, c)[i] / total;
            }
    }
}

void regress(const Planes& color, const Planes& guide, const Planes& guideVariance, const Planes& features,
             const Shape& shape, int threads, Planes* wide, Planes* narrow) {
    TileGrid grid(color.width, color.height, TILE_WIDTH, TILE_HEIGHT);
    Fits fits;
    fits.columns = (color.width + 1) / 2;
    fits.rows = (color.height + 1) / 2;
    for (int band = 0; band < shape.bands(); ++band) fits.coefficients[band].assign(COEFFICIENTS * fits.plane(), 0.0f);
    fits.features.assign(FEATURE_CHANNELS * fits.plane(), 0.0f);
    std::vector<Scratch> spaces(threads);
    forEachTile(grid.count(), threads, [&](int tile, int worker) {
        fitTile(color, guide, guideVariance, features, shape, grid, tile, &fits, &spaces[worker]);
    });
    *wide = Planes(color.width, color.height, 3);
    if (shape.weighted) *narrow = Planes(color.width, color.height, 3);
    forEachTile(grid.count(), threads, [&](int tile, int worker) {
        gatherTile(color, guide, guideVariance, features, fits, shape, grid, tile, wide, narrow, &spaces[worker]);
    });
}

}  // namespace

void regressHalf(const Planes& color, const Planes& guide, const Planes& guideVariance, const Planes& features,
                 int threads, Planes* wide, Planes* narrow) {
    regress(color, guide, guideVariance, features, Shape{REGRESSION_RADIUS, true}, threads, wide, narrow);
}

void regressLocally(const Planes& color, const Planes& features, int threads, Planes* out) {
    regress(color, color, color, features, Shape{LOCAL_RADIUS, false}, threads, out, nullptr);
}

}  // namespace vitrea_denoise
