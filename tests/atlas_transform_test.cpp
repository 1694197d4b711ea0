// Tests of the squared distance transform against brute-force minima, on
// random lines and full-size pictures, plus the shapes that pin its edges.
// Links only the transform library.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "distance_transform.h"

namespace {

const int PIXELS = DT_WIDTH * DT_HEIGHT;

// min over p of (q - p)^2 + f[p], in exact integer arithmetic.
std::vector<long> bruteForceLine(const std::vector<int>& f) {
    int n = (int)f.size();
    std::vector<long> d(n);
    for (int q = 0; q < n; ++q) {
        long best = -1;
        for (int p = 0; p < n; ++p) {
            long value = (long)(q - p) * (q - p) + f[p];
            if (best < 0 || value < best) best = value;
        }
        d[q] = best;
    }
    return d;
}

// min(255, squared distance to the nearest pixel whose byte 0 is zero).
// A zero pixel closer than 16 lies within 15 rows and columns.
std::vector<unsigned char> bruteForcePicture(const std::vector<unsigned char>& pixels) {
    std::vector<unsigned char> d(PIXELS);
    for (int r = 0; r < DT_HEIGHT; ++r)
        for (int c = 0; c < DT_WIDTH; ++c) {
            int best = 255;
            for (int dr = -15; dr <= 15; ++dr) {
                int rr = r + dr;
                if (rr < 0 || rr >= DT_HEIGHT) continue;
                for (int dc = -15; dc <= 15; ++dc) {
                    int cc = c + dc;
                    if (cc < 0 || cc >= DT_WIDTH || pixels[4 * (rr * DT_WIDTH + cc)] != 0) continue;
                    int value = dr * dr + dc * dc;
                    if (value < best) best = value;
                }
            }
            d[r * DT_WIDTH + c] = (unsigned char)best;
        }
    return d;
}

// A picture of random bytes: byte 0 is zero with the given probability and
// otherwise 1 to 255; bytes 1 to 3 are random.
std::vector<unsigned char> randomPicture(std::mt19937& random, double zeroDensity) {
    std::vector<unsigned char> pixels(4 * PIXELS);
    std::bernoulli_distribution zero(zeroDensity);
    std::uniform_int_distribution<int> byte(0, 255), nonZero(1, 255);
    for (int i = 0; i < PIXELS; ++i) {
        pixels[4 * i] = zero(random) ? 0 : (unsigned char)nonZero(random);
        for (int b = 1; b < 4; ++b) pixels[4 * i + b] = (unsigned char)byte(random);
    }
    return pixels;
}

// Byte 0 of every pixel must equal the expectation; bytes 1 to 3 the input's.
void expectTransformed(const std::vector<unsigned char>& before, const std::vector<unsigned char>& after,
                       const std::vector<unsigned char>& expected) {
    int wrong = 0, touched = 0;
    for (int i = 0; i < PIXELS; ++i) {
        if (after[4 * i] != expected[i] && wrong++ < 5)
            ADD_FAILURE() << "pixel row " << i / DT_WIDTH << " column " << i % DT_WIDTH << ": " << (int)after[4 * i]
                          << ", expected " << (int)expected[i];
        for (int b = 1; b < 4; ++b) touched += after[4 * i + b] != before[4 * i + b];
    }
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(touched, 0) << "bytes 1 to 3 changed";
}

TEST(DistanceTransform1D, MatchesBruteForceOnRandomLines) {
    std::mt19937 random(1234);
    struct Case {
        int n;
        int trials;
    };
    const Case cases[] = {{1, 20}, {2, 50}, {3, 50}, {7, 200}, {64, 200}, {511, 40}, {512, 40}, {1000, 10}, {1536, 10}};
    for (const Case& c : cases)
        for (int trial = 0; trial < c.trials; ++trial) {
            // Alternate binary lines (0 or 255, as the 2-D transform feeds it)
            // of varying density with lines of arbitrary values 0 to 255.
            std::vector<int> f(c.n);
            double zeroDensity = (trial % 5) * 0.1 + 0.001;
            std::bernoulli_distribution zero(zeroDensity);
            std::uniform_int_distribution<int> any(0, 255);
            for (int& value : f) value = trial % 2 ? any(random) : (zero(random) ? 0 : 255);
            for (int i = 0; i < c.n; ++i) lineInput[i] = (float)f[i];
            distanceTransform1D(c.n);
            std::vector<long> expected = bruteForceLine(f);
            for (int q = 0; q < c.n; ++q) {
                ASSERT_EQ(lineOutput[q], (float)expected[q]) << "n " << c.n << " trial " << trial << " q " << q;
                ASSERT_EQ(lineInput[q], (float)f[q]) << "input changed";
            }
        }
}

// The extremes of the intersections: parabolas rooted 1535 apart with values
// 0 and 255, and steep value changes between neighbours.
TEST(DistanceTransform1D, MatchesBruteForceOnExtremeLines) {
    std::vector<std::vector<int>> lines;
    std::vector<int> ends(DT_WIDTH, 255);
    ends[0] = 0;
    ends[DT_WIDTH - 1] = 0;
    lines.push_back(ends);
    std::vector<int> sawtooth(DT_WIDTH);
    for (int i = 0; i < DT_WIDTH; ++i) sawtooth[i] = (i * 37) % 256;
    lines.push_back(sawtooth);
    std::vector<int> alternating(DT_WIDTH);
    for (int i = 0; i < DT_WIDTH; ++i) alternating[i] = i % 2 ? 255 : 0;
    lines.push_back(alternating);
    std::vector<int> descending(DT_WIDTH);
    for (int i = 0; i < DT_WIDTH; ++i) descending[i] = 255 - i % 256;
    lines.push_back(descending);
    for (size_t l = 0; l < lines.size(); ++l) {
        for (int i = 0; i < DT_WIDTH; ++i) lineInput[i] = (float)lines[l][i];
        distanceTransform1D(DT_WIDTH);
        std::vector<long> expected = bruteForceLine(lines[l]);
        for (int q = 0; q < DT_WIDTH; ++q) ASSERT_EQ(lineOutput[q], (float)expected[q]) << "line " << l << " q " << q;
    }
}

// f = (0, 1, 0): the parabola rooted at 2 meets the one at 1 exactly on the
// boundary between 0 and 1 (s = 1), which retires parabola 1.
TEST(DistanceTransform1D, IntersectionOnBoundaryRetiresTheOlderParabola) {
    lineInput[0] = 0.0f;
    lineInput[1] = 1.0f;
    lineInput[2] = 0.0f;
    distanceTransform1D(3);
    EXPECT_EQ(envelopeSites[0], 0);
    EXPECT_EQ(envelopeSites[1], 2);
    EXPECT_EQ(envelopeBounds[0], -1e20f);
    EXPECT_EQ(envelopeBounds[1], 1.0f);
    EXPECT_EQ(envelopeBounds[2], 1e20f);
    EXPECT_EQ(lineOutput[0], 0.0f);
    EXPECT_EQ(lineOutput[1], 1.0f);
    EXPECT_EQ(lineOutput[2], 0.0f);
}

TEST(DistanceTransform2D, MatchesBruteForceOnRandomPictures) {
    std::mt19937 random(99);
    for (double zeroDensity : {0.0003, 0.01, 0.3, 0.95}) {
        std::vector<unsigned char> before = randomPicture(random, zeroDensity);
        std::vector<unsigned char> after = before;
        distanceTransform2D(after.data());
        SCOPED_TRACE(zeroDensity);
        expectTransformed(before, after, bruteForcePicture(before));
    }
}

// Glyph-like pictures: solid discs and bars of ink on background, with large
// areas far from any ink and long straight edges.
TEST(DistanceTransform2D, MatchesBruteForceOnShapes) {
    std::mt19937 random(7);
    std::vector<unsigned char> before(4 * PIXELS, 255);
    std::uniform_int_distribution<int> row(0, DT_HEIGHT - 1), column(0, DT_WIDTH - 1), radius(1, 60);
    for (int shape = 0; shape < 40; ++shape) {
        int r0 = row(random), c0 = column(random), size = radius(random);
        bool disc = shape % 2 == 0;
        for (int r = r0 - size; r <= r0 + size; ++r)
            for (int c = c0 - size; c <= c0 + size; ++c) {
                if (r < 0 || r >= DT_HEIGHT || c < 0 || c >= DT_WIDTH) continue;
                bool inside = disc ? (r - r0) * (r - r0) + (c - c0) * (c - c0) <= size * size : (r - r0) % 7 != 0;
                if (inside) before[4 * (r * DT_WIDTH + c)] = 0;
            }
    }
    std::vector<unsigned char> after = before;
    distanceTransform2D(after.data());
    expectTransformed(before, after, bruteForcePicture(before));
}

TEST(DistanceTransform2D, DistancesAroundOneZeroPixel) {
    struct Offset {
        int dr, dc;
        int value;
    };
    const Offset table[] = {{0, 0, 0},    {0, 1, 1},     {-1, 0, 1},    {1, 1, 2},      {-1, -1, 2},
                            {0, 15, 225}, {-15, 0, 225}, {15, 5, 250},  {13, 9, 250},   {-9, -13, 250},
                            {0, 16, 255}, {16, 0, 255},  {12, 11, 255}, {11, -12, 255}, {40, 40, 255}};
    const int centres[][2] = {{256, 768}, {20, 30}};
    for (const auto& centre : centres) {
        std::vector<unsigned char> pixels(4 * PIXELS, 1);  // 1 behaves like 255
        pixels[4 * (centre[0] * DT_WIDTH + centre[1])] = 0;
        distanceTransform2D(pixels.data());
        for (const Offset& o : table) {
            int r = centre[0] + o.dr, c = centre[1] + o.dc;
            EXPECT_EQ(pixels[4 * (r * DT_WIDTH + c)], o.value) << "offset (" << o.dr << ", " << o.dc << ")";
        }
    }
}

TEST(DistanceTransform2D, UniformPictures) {
    std::vector<unsigned char> none(4 * PIXELS, 7);
    distanceTransform2D(none.data());
    std::vector<unsigned char> all(4 * PIXELS, 0);
    distanceTransform2D(all.data());
    for (int i = 0; i < PIXELS; ++i) {
        ASSERT_EQ(none[4 * i], 255) << "picture without zero pixels, pixel " << i;
        ASSERT_EQ(all[4 * i], 0) << "all-zero picture, pixel " << i;
    }
}

// Zero pixels on one edge do not reach the opposite edge.
TEST(DistanceTransform2D, DistancesDoNotWrap) {
    std::vector<unsigned char> pixels(4 * PIXELS, 255);
    pixels[4 * ((DT_HEIGHT - 1) * DT_WIDTH + 600)] = 0;  // last row
    pixels[4 * (300 * DT_WIDTH + DT_WIDTH - 1)] = 0;     // last column
    distanceTransform2D(pixels.data());
    EXPECT_EQ(pixels[4 * 600], 255);                               // row 0, same column
    EXPECT_EQ(pixels[4 * (1 * DT_WIDTH + 600)], 255);              // row 1, same column
    EXPECT_EQ(pixels[4 * (300 * DT_WIDTH)], 255);                  // column 0, same row
    EXPECT_EQ(pixels[4 * ((DT_HEIGHT - 2) * DT_WIDTH + 600)], 1);  // the real neighbour
    EXPECT_EQ(pixels[4 * (300 * DT_WIDTH + DT_WIDTH - 3)], 4);
}

}  // namespace
