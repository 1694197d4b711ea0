// GL tests of the scene function h (shaders/image/3_scene.glsl) on llvmpipe, with the
// renderer's glyph atlas on unit 1. Each case returns (distance, material, atlas R at a
// chosen sample point), so checks that depend on the glyphs branch on what the atlas reads.
#include <gtest/gtest.h>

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

}  // namespace
