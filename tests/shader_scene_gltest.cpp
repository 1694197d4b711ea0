// GL tests of the scene function h (shaders/image/3_scene.glsl) on llvmpipe, with the
// renderer's glyph atlas on unit 1. Each case returns (distance, material, atlas R at a
// chosen sample point), so checks that depend on the glyphs branch on what the atlas reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "shader_harness.h"

namespace {

// Inputs: tin(0) = (point, bounce index), tin(1).xy = atlas sample point.
const char* const kTestMain =
    "void main(){vec4 A=tin(0),B=tin(1);c=vec3(h(A.xyz,int(A.w)),texture(fn,B.xy).x);}";

struct Probe {
    Vec3 p;
    int i;
    float u = 0, t = 0;  // where to read the atlas
};
struct Hit {
    float d, material, atlas;
};

std::vector<Hit> probe(const std::vector<Probe>& probes) {
    ShaderCases sc;
    sc.source = imageShaderSource("3_scene.glsl") + kTestMain;
    sc.perCase = 2;
    for (const Probe& q : probes)
        sc.inputs.insert(sc.inputs.end(), {{q.p.x, q.p.y, q.p.z, (float)q.i}, {q.u, q.t, 0, 0}});
    std::string log;
    std::vector<Vec3> out = evalCases(sc, &log);
    EXPECT_EQ(out.size(), probes.size()) << log;
    std::vector<Hit> hits;
    for (const Vec3& v : out) hits.push_back({v.x, v.y, v.z});
    return hits;
}

struct Case {
    const char* name;
    Vec3 p;
    int i;
    float d, material, tol;
};

void check(const std::vector<Case>& cases) {
    std::vector<Probe> probes;
    for (const Case& c : cases) probes.push_back({c.p, c.i});
    std::vector<Hit> hits = probe(probes);
    for (size_t k = 0; k < hits.size() && k < cases.size(); ++k) {
        EXPECT_NEAR(hits[k].d, cases[k].d, cases[k].tol) << cases[k].name << ": distance";
        EXPECT_EQ(hits[k].material, cases[k].material) << cases[k].name << ": material";
    }
}

// qor of the shader in double: turns (a, b) by -q.
void turn(double& a, double& b, double q) {
    const double c = std::cos(q), s = std::sin(q), na = c * a + s * b;
    b = -s * a + c * b;
    a = na;
}

// World points of local points of the glyph sculpture's and the tilted board's frames.
Vec3 sculptureToWorld(double x, double y, double z) {
    turn(x, z, -3.141 / 2);
    return {(float)(x - 2.8), (float)(y + .5), (float)(z + 2.2)};
}
Vec3 boardToWorld(double x, double y, double z) {
    turn(x, y, -.03);
    turn(y, z, .1);
    turn(x, z, -3.141 / 2);
    return {(float)(x - 2.8), (float)(y + 1.1), (float)(z + 4.6)};
}

TEST(SceneGLTest, NaveElements) {
    check({
        {"above the carpet", {0, .5f, 0}, 0, .487f, 3, 1e-6f},
        {"plain floor (bricks would change a sandstone distance here)", {2.5f, .1f, .5f}, 0, .1f, 4, 1e-6f},
        {"floor over a groove along x", {2.005f, .1f, .5f}, 0, .105f, 4, 1e-6f},
        {"floor over a groove along z", {2.5f, .1f, 3.005f}, 0, .105f, 4, 1e-6f},
        {"far from everything", {20, 40, 40}, 0, 9, 9, 0},
        {"vault plaster with its noise", {.7f, 5, 6.5f}, 0, .145177f, 0, 2e-4f},
        // x = -2.5 is plaster (noise), just below it sandstone (no noise, then bricks).
        {"vault at x = -2.5", {-2.5f, 3.58f, 3.05f}, 0, -.111362f, 0, 2e-4f},
        {"vault just inside x < -2.5", {-2.5001f, 3.58f, 3.05f}, 0, -.075463f, 5, 2e-4f},
    });
}

TEST(SceneGLTest, HiddenLampsOnlyForLaterRays) {
    check({
        {"vault lamp centre, later ray", {.7f, 5, 6.5f}, 1, -.25f, 2, 1e-5f},
        {"lamp panel, later ray", {-2, 1.5f, 4.6f}, 1, -.01f, 2, 1e-5f},
    });
    // For camera rays the panel's centre is air near a column.
    std::vector<Hit> hit = probe({{{-2, 1.5f, 4.6f}, 0}});
    ASSERT_EQ(hit.size(), 1u);
    EXPECT_EQ(hit[0].material, 5);
    EXPECT_GT(hit[0].d, .03f);
}

// Only material 5 gets bricks: relief .01 off the face, then either erosion
// (brick value below 3) or a further .0004 x value. Values from the bricks'
// hashes: kerb brick 20.8636, column bricks 12.1049 and 10.6946, box 28.4712.
TEST(SceneGLTest, SandstoneTreatment) {
    check({
        {"kerb face .03 away", {-2.62f, .08f, 3.1f}, 0, .03f - .01f - .0004f * 20.8636f, 5, 1e-4f},
        {"column shaft .1 away", {-1.45f, 1, 1.5f}, 0, .1f - .01f - .0004f * 12.1049f, 5, 1e-4f},
        {"another column", {1.55f, 1, 4.5f}, 0, .1f - .01f - .0004f * 10.6946f, 5, 1e-4f},
        {"low box top .05 away", {0, .32f, 6.15f}, 0, .05f - .01f - .0004f * 28.4712f, 5, 1e-4f},
    });
}

// The board's panel (local frame after its shift): blue below -.08 towards +z
// (x > .03), red above .03 towards -z (x < .03), plaster elsewhere. Points inside
// the panel give its distance -.01 whatever the glyph in front of it reads.
TEST(SceneGLTest, PaintedPanelFields) {
    struct Field {
        float x, y, material;
    };
    const Field fields[] = {{.1f, -.15f, 13}, {.04f, -.15f, 13}, {.1f, -.09f, 13}, {.02f, -.15f, 0},
                            {.1f, -.07f, 0},  {0, -.15f, 0},     {-.1f, -.15f, 0}, {.1f, 0, 0},
                            {.1f, .15f, 0},   {.04f, .15f, 0},   {-.1f, .15f, 14}, {.02f, .15f, 14},
                            {-.1f, .04f, 14}, {-.1f, .02f, 0}};
    std::vector<Probe> probes;
    for (const Field& f : fields) probes.push_back({boardToWorld(f.x + .02, f.y + .4, .005), 0});
    std::vector<Hit> hits = probe(probes);
    for (size_t k = 0; k < hits.size(); ++k) {
        EXPECT_NEAR(hits[k].d, -.01f, 1e-4f) << "panel point (" << fields[k].x << ", " << fields[k].y << ")";
        EXPECT_EQ(hits[k].material, fields[k].material)
            << "panel point (" << fields[k].x << ", " << fields[k].y << ")";
    }
}

// The glyph plates stand where the atlas reads ink (R near 0) and nowhere else.
// Points just in front of a plate's face are checked where the sample is clearly
// ink or clearly clear; the rest (edges of the glyphs) are skipped.
TEST(SceneGLTest, GlyphSculptureFollowsTheAtlas) {
    std::vector<Probe> probes;
    for (int a = -4; a <= 4; ++a)
        for (int b = 0; b < 10; ++b) {
            const float x = .09f * a, y = .1f + .2f * b;
            probes.push_back({sculptureToWorld(x, y, -.025), 0, x / 2 * .33f + .165f, y / 2});
        }
    probes.push_back({sculptureToWorld(.5, 1, -.025), 0});  // beside the plate's box
    probes.push_back({sculptureToWorld(-.5, 1, -.025), 0});
    std::vector<Hit> hits = probe(probes);
    ASSERT_EQ(hits.size(), probes.size());
    int ink = 0, clear = 0;
    for (size_t k = 0; k + 2 < hits.size(); ++k) {
        const Hit& h = hits[k];
        if (h.atlas < .001f) {
            ++ink;
            EXPECT_NEAR(h.d, .005f, 2e-4f) << "ink at atlas (" << probes[k].u << ", " << probes[k].t << ")";
            EXPECT_EQ(h.material, 4) << "ink at atlas (" << probes[k].u << ", " << probes[k].t << ")";
        } else if (h.atlas > .4f) {
            ++clear;
            EXPECT_NE(h.material, 4) << "clear at atlas (" << probes[k].u << ", " << probes[k].t << ")";
        }
    }
    for (size_t k = hits.size() - 2; k < hits.size(); ++k) EXPECT_NE(hits[k].material, 4) << "beside the box";
    std::printf("glyph sculpture: %d ink and %d clear points checked\n", ink, clear);
}

TEST(SceneGLTest, BoardPlateFollowsTheAtlas) {
    std::vector<Probe> probes;
    std::vector<Vec3> local;
    for (int a = -6; a <= 6; ++a)
        for (int b = 0; b < 13; ++b) {
            const float x = .06f * a, y = .04f + .06f * b;
            local.push_back({x, y, 0});
            probes.push_back({boardToWorld(x, y, -.009), 0, x / .8f * .33f + .66f + .165f, y / .8f});
        }
    std::vector<Hit> hits = probe(probes);
    ASSERT_EQ(hits.size(), probes.size());
    int ink = 0, clear = 0;
    for (size_t k = 0; k < hits.size(); ++k) {
        const float x = local[k].x, y = local[k].y, px = x - .02f, py = y - .4f;
        const bool violet = x > -.19f && x < .23f && y > .17f && y < .63f;
        const bool onPanel = x > -.21f && x < .25f && y > .17f && y < .63f;
        const Hit& h = hits[k];
        if (h.atlas < .001f) {
            ++ink;  // the glyph's face, .001 away
            EXPECT_NEAR(h.d, .001f, 2e-4f) << "ink at (" << x << ", " << y << ")";
            EXPECT_EQ(h.material, violet ? 10 : 4) << "ink at (" << x << ", " << y << ")";
        } else if (h.atlas > .2f && onPanel) {
            ++clear;  // the panel's face, .004 away
            const float c = py < -.08f && px > .03f ? 13 : py > .03f && px < .03f ? 14 : 0;
            EXPECT_NEAR(h.d, .004f, 2e-4f) << "clear at (" << x << ", " << y << ")";
            EXPECT_EQ(h.material, c) << "clear at (" << x << ", " << y << ")";
        }
    }
    std::printf("tilted board: %d ink and %d clear points checked\n", ink, clear);
}

TEST(SceneGLTest, ApseWall) {
    check({
        {"face of the stained glass, at the bottom of the rose's cut", {0, 3.3f, 6.85f}, 0, 0, 7, 1e-4f},
        {"outer doorway recess keeps the plaster", {.6f, .3f, 6.87f}, 0, .03f, 0, 1e-4f},
        {"gold at the bottom of an arcade groove", {1, .3f, 6.86f}, 0, -.02f, 9, 1e-4f},
        // An arcade groove crossing |x| = .7: gold only strictly outside.
        {"groove at x = .7: no gold", {.7f, .7359f, 6.86f}, 0, .02f, 0, 1e-3f},
        {"groove at x = -.7: no gold", {-.7f, .7359f, 6.86f}, 0, .02f, 0, 1e-3f},
        {"groove at x = .7001: gold, at the doorway's edge", {.7001f, .7359f, 6.86f}, 0, -.0005f, 9, 1e-3f},
        {"groove at x = -.7001: gold", {-.7001f, .7359f, 6.86f}, 0, -.0005f, 9, 1e-3f},
    });
    // The apse gate: in front of z = 6.7 the dais is left alone; behind it the
    // doorway's carve cuts it back to the recess depth.
    std::vector<Hit> gate = probe({{{.3f, .14f, 6.6f}, 0}, {{.3f, .14f, 6.75f}, 0}});
    ASSERT_EQ(gate.size(), 2u);
    EXPECT_LT(gate[0].d, .01f) << "dais in front of the apse gate";
    EXPECT_NEAR(gate[1].d, .2f, 1e-4f) << "dais carved by the doorway behind the gate";
}

// The plaque's glyph plate stands where the atlas reads ink: dark violet inside
// its box, umber beyond; where it reads clear, the ochre arch or the slate board
// behind it is nearest.
TEST(SceneGLTest, PlaqueFollowsTheAtlas) {
    std::vector<Probe> probes;
    std::vector<Vec3> local;
    for (int a = -7; a <= 7; ++a)
        for (int b = 0; b < 15; ++b) {
            const float x = .04f * a, y = .12f + .04f * b;
            local.push_back({x, y, 0});
            probes.push_back({{x, y + .5f, 6.891f}, 0, x / .8f * .33f + .33f + .165f, y / .8f});
        }
    probes.push_back({{0, .9f, 6.88f}, 0, .495f, .5f});
    std::vector<Hit> hits = probe(probes);
    ASSERT_EQ(hits.size(), probes.size());
    int ink = 0, clear = 0;
    for (size_t k = 0; k + 1 < hits.size(); ++k) {
        const float x = local[k].x, y = local[k].y, ax = std::fabs(x - .005f);
        const Hit& h = hits[k];
        if (h.atlas < .001f) {
            ++ink;  // the glyph's face, .001 away
            const bool violet = x > -.19f && x < .21f && y > .17f && y < .63f;
            EXPECT_NEAR(h.d, .001f, 2e-4f) << "ink at (" << x << ", " << y << ")";
            EXPECT_EQ(h.material, violet ? 10 : 15) << "ink at (" << x << ", " << y << ")";
        } else if (h.atlas > .2f && std::fabs(x) < .24f && y > .13f && y < .67f) {
            const bool ochre = ax < .06f && y > .21f && y < .43f;
            const bool slate = ax > .08f || y < .19f || y > .61f;
            if (!ochre && !slate) continue;
            ++clear;
            EXPECT_NEAR(h.d, ochre ? .009f : .01f, 2e-4f) << "clear at (" << x << ", " << y << ")";
            EXPECT_EQ(h.material, ochre ? 11 : 12) << "clear at (" << x << ", " << y << ")";
        }
    }
    std::printf("plaque: %d ink and %d clear points checked\n", ink, clear);
    const Hit& centre = hits.back();  // in the arcade groove at the arch's apex
    if (centre.atlas > .05f) {
        EXPECT_NEAR(centre.d, .02f, 1e-4f);
        EXPECT_EQ(centre.material, 11);
    } else if (centre.atlas < .001f) {
        EXPECT_NEAR(centre.d, .012f, 1e-4f);
        EXPECT_EQ(centre.material, 10);
    }
}

TEST(SceneGLTest, FigureLampAndVeil) {
    check({
        {"lamp flame centre", {-.1816f, .6476f, 6.5f}, 0, -.02f, 2, 2e-4f},
        {"hidden halo around it for later rays", {-.1816f, .6476f, 6.5f}, 1, -.25f, 2, 2e-4f},
        {"halo beyond the gate box's depth", {-.1816f, .6476f, 6.28f}, 1, -.03f, 2, 2e-4f},
        {"robed figure's body, limited by its depth", {0, .3f, 6.5f}, 0, -.01f, 6, 1e-4f},
    });
    std::vector<Hit> hits = probe({{{.04f, .45f, 6.5f}, 0},      // the raised arm, right of the body
                                   {{-.04f, .45f, 6.5f}, 0},     // its mirror: nothing hangs there
                                   {{-.1712f, .6911f, 6.5f}, 0},  // veil just above its cube
                                   {{-.1891f, .6f, 6.5f}, 0}});   // veil's line inside the cube
    ASSERT_EQ(hits.size(), 4u);
    EXPECT_LT(hits[0].d, 0) << "raised arm";
    EXPECT_EQ(hits[0].material, 6) << "raised arm";
    EXPECT_GT(hits[1].d, .03f) << "left of the body at the hand's height";
    EXPECT_LT(hits[2].d, -.02f) << "veil";
    EXPECT_EQ(hits[2].material, 8) << "veil";
    EXPECT_NE(hits[3].material, 8) << "veil inside the cube";
    EXPECT_GT(hits[3].d, .02f) << "veil inside the cube";
}

// The congregation: one shifted figure per .4 x .4 cell on the carpet, from row
// z = .8 to z = 4.0; the row at z = .4 shows only above the carpet's reach of the
// gate box, rows z = 0 and 4.4 never. At y = .15 a figure is its body and
// shoulders, one piece; at y = .05 its two legs.
TEST(SceneGLTest, CongregationRows) {
    struct Row {
        int n;
        float y;
        bool present;
    };
    const Row rows[] = {{0, .15f, false}, {1, .05f, false}, {1, .15f, true},   {2, .15f, true},
                        {6, .15f, true},  {10, .15f, true}, {11, .15f, false}, {2, .05f, true}};
    const int steps = 80;
    std::vector<Probe> probes;
    for (const Row& row : rows)
        for (int j = -2; j <= 2; ++j)
            for (int s = 0; s < steps; ++s) probes.push_back({{.4f * j - .2f + .005f * s, row.y, .4f * row.n}, 0});
    std::vector<Hit> hits = probe(probes);
    ASSERT_EQ(hits.size(), probes.size());
    std::vector<float> offsets;
    size_t k = 0;
    for (const Row& row : rows)
        for (int j = -2; j <= 2; ++j, k += steps) {
            int first = -1, last = -1, count = 0;
            for (int s = 0; s < steps; ++s)
                if (hits[k + s].material == 6 && hits[k + s].d < 0) {
                    if (first < 0) first = s;
                    last = s;
                    ++count;
                }
            const std::string where = "row z = " + std::to_string(.4f * row.n) + ", y = " + std::to_string(row.y) +
                                      ", column x = " + std::to_string(.4f * j);
            if (!row.present) {
                EXPECT_EQ(count, 0) << where;
                continue;
            }
            ASSERT_GT(count, 0) << where;
            if (row.y < .1f) continue;  // legs: two pieces
            EXPECT_EQ(count, last - first + 1) << where << ": one figure per cell";
            const float width = .005f * count, offset = .005f * (first + last) / 2 - .2f;
            EXPECT_GT(width, .035f) << where;
            EXPECT_LT(width, .09f) << where;
            EXPECT_LT(std::fabs(offset), .11f) << where;
            offsets.push_back(offset);
        }
    float low = 1, high = -1;
    for (float o : offsets) low = std::min(low, o), high = std::max(high, o);
    EXPECT_GT(high - low, .05f) << "each cell shifts its figure by its own amount";
}

}  // namespace
