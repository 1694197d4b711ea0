// The image shader's main: camera axes, the centre ray, the field of view, the
// jitter and thin lens, and the running sum. The shipped main is compiled over
// a stand-in pt that reports main's ray; ns can be forced through a macro.
#include <gtest/gtest.h>

#include <GL/gl.h>
#include <GL/glext.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "gl_fixture.h"
#include "platform.h"
#include "shader_harness.h"

namespace {

struct D3 {
    double x, y, z;
};
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator*(double k, D3 a) { return {k * a.x, k * a.y, k * a.z}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
D3 unit(D3 a) { return (1.0 / std::sqrt(dot(a, a))) * a; }
D3 d3(Vec3 v) { return {v.x, v.y, v.z}; }

const D3 kEye = {.2, .6, -1};
// The camera axes to four places.
const D3 kW = {-0.2684, 0.0959, 0.9585}, kU = {0.9547, -0.1061, 0.2779}, kV = {0.1283, 0.9897, -0.0630};

// The ray of a sample at window point (sx, sy) = pixel centre + ns, through the
// lens point given by ns, for a target of w x h: the camera in double precision.
void cameraRay(double sx, double sy, double nsx, double nsy, double w, double h, D3* ro, D3* rd) {
    D3 ww = unit(D3{-1.2, 1.1, 4} - kEye), uu = unit(cross(D3{.1, .9, 0}, ww)), vv = unit(cross(ww, uu));
    D3 er = unit(D3{(2 * sx - w) / h, (2 * sy - h) / h, 5});
    D3 go = {.015 * (2 * nsx - 1), .015 * (2 * nsy - 1), 0};
    D3 gd = unit(5 * er - go);
    *ro = kEye + go.x * uu + go.y * vv;
    *rd = unit((er.x + gd.x) * uu + (er.y + gd.y) * vv + er.z * ww);
}

std::string shaderFile(const char* name) {
    std::ifstream file(std::string(VITREA_SHADER_DIR) + "/" + name, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// tin(0) = (ns.x, ns.y, what, force): what 0 gives main's ray origin, 1 its
// direction, 2 the pixel's own ns, 3 black (so c is the previous sum alone).
// With force > 0 the macro puts (ns.x, ns.y) in place of main's r2 draw.
const std::string& cameraSource() {
    static const std::string source =
        imageShaderSource("3_scene.glsl") +
        "vec3 pt(vec3 p,vec3 q){float k=tin(0).z;return k<.5?p:k<1.5?q:k<2.5?vec3(r2(vec3(uv,fs)),0):vec3(0);}\n"
        "#define r2(p) (tin(0).w>0.?tin(0).xy:r2(p))\n" +
        shaderFile("5_main.glsl");
    return source;
}

enum What { ORIGIN = 0, DIRECTION = 1, NS = 2, BLACK = 3 };

// Evaluates main at pixels (x0 + i, y0) with one input per case.
std::vector<Vec3> runMain(const std::vector<Vec4>& inputs, int x0, int y0, Vec3 u) {
    ShaderCases cases;
    cases.source = cameraSource();
    cases.inputs = inputs;
    cases.u = u;
    cases.x0 = x0;
    cases.y0 = y0;
    std::string log;
    std::vector<Vec3> out = evalCases(cases, &log);
    EXPECT_EQ(out.size(), inputs.size()) << log;
    out.resize(inputs.size(), Vec3{NAN, NAN, NAN});
    return out;
}

void expectNear(D3 got, D3 want, double tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

}  // namespace

// Pixel (959, 539) of 1920 x 1080 with ns = (.5, .5) is the centre ray; moving
// the lens point to the edge of the lens shifts the origin by .015 along uu or vv.
TEST(CameraGLTest, CentreRayAndAxes) {
    const Vec3 u = {1920, 1080, 1};
    std::vector<Vec3> out = runMain({{.5f, .5f, DIRECTION, 1},
                                     {.5f, .5f, ORIGIN, 1},
                                     {1, .5f, ORIGIN, 1},
                                     {.5f, 1, ORIGIN, 1}},
                                    959, 539, u);
    EXPECT_FLOAT_EQ(out[1].x, .2f);
    EXPECT_FLOAT_EQ(out[1].y, .6f);
    EXPECT_FLOAT_EQ(out[1].z, -1.0f);
    D3 ww = d3(out[0]), uu = (1 / .015) * (d3(out[2]) - kEye), vv = (1 / .015) * (d3(out[3]) - kEye);
    expectNear(ww, kW, 6e-5, "ww");
    expectNear(ww, unit(D3{-1.4, .5, 5}), 1e-6, "ww exact");
    expectNear(uu, kU, 1e-4, "uu");
    expectNear(vv, kV, 1e-4, "vv");
}

// The lateral components are doubled (the view of focal length 2.5): the top
// edge is about 21.8 degrees off the axis, the side edge about 35.4; a target
// of another size frames the same view, since only u.y scales it.
TEST(CameraGLTest, FieldOfViewScalesWithHeight) {
    struct Case {
        int x, y;
        Vec3 u;
        double up, right;  // expected angles (degrees) towards vv and uu
    };
    const Case table[] = {
        {959, 1079, {1920, 1080, 1}, 21.801, 0},   // top edge, centre column
        {0, 0, {1920, 1080, 1}, -21.765, -35.389},  // bottom left pixel, sample point (1, 1)
        {1919, 539, {1920, 1080, 1}, 0, 35.417},   // right edge
        {95, 53, {192, 108, 5}, 0, 0},             // small target, centre
        {191, 107, {192, 108, 5}, 21.801, 35.417}, // small target, top right corner
    };
    for (const Case& c : table) {
        std::vector<Vec3> out = runMain({{.5f, .5f, DIRECTION, 1}}, c.x, c.y, c.u);
        D3 d = d3(out[0]);
        const double toDegrees = 180 / 3.14159265358979;
        std::string what = "pixel " + std::to_string(c.x) + "," + std::to_string(c.y);
        EXPECT_NEAR(std::atan2(dot(d, kV), dot(d, kW)) * toDegrees, c.up, .01) << what;
        EXPECT_NEAR(std::atan2(dot(d, kU), dot(d, kW)) * toDegrees, c.right, .01) << what;
    }
}

// Real draws: ns lies in [0, 1) (the sample stays in the square from the pixel
// centre up to, not including, the next centre), the ray starts at the lens
// point .015 (2 ns - 1) on uu and vv, and its direction follows the thin lens.
TEST(CameraGLTest, JitterAndLensFollowTheDraw) {
    const int count = 40;
    const struct {
        int x0, y0;
        float frame;
    } rows[] = {{0, 0, 1}, {940, 539, 2}, {1880, 1079, 37}, {500, 200, 1023}};
    int distinct = 0;
    for (const auto& row : rows) {
        const Vec3 u = {1920, 1080, row.frame};
        std::vector<Vec4> ns(count, Vec4{0, 0, NS, 0}), ro(count, Vec4{0, 0, ORIGIN, 0}),
            rd(count, Vec4{0, 0, DIRECTION, 0});
        std::vector<Vec3> n = runMain(ns, row.x0, row.y0, u), o = runMain(ro, row.x0, row.y0, u),
                          d = runMain(rd, row.x0, row.y0, u);
        for (int i = 0; i < count; ++i) {
            std::string what = "pixel " + std::to_string(row.x0 + i) + " frame " + std::to_string(row.frame);
            ASSERT_GE(n[i].x, 0.0f) << what;
            ASSERT_LT(n[i].x, 1.0f) << what;
            ASSERT_GE(n[i].y, 0.0f) << what;
            ASSERT_LT(n[i].y, 1.0f) << what;
            if (i > 0 && n[i].x != n[i - 1].x) ++distinct;
            D3 wantO, wantD;
            cameraRay(row.x0 + i + .5 + n[i].x, row.y0 + .5 + n[i].y, n[i].x, n[i].y, 1920, 1080, &wantO, &wantD);
            expectNear(d3(o[i]), wantO, 2e-6, "origin, " + what);
            expectNear(d3(d[i]), wantD, 2e-6, "direction, " + what);
        }
    }
    EXPECT_GT(distinct, count * 3);  // the draws vary from pixel to pixel
}

// main adds its sample to the previous sum read from fr at uv, the centre of
// the pixel's own texel: with a black sample, c is that texel's first three channels.
TEST(CameraGLTest, AddsSampleToPreviousSum) {
    runMain({{.5f, .5f, BLACK, 1}}, 0, 0, {16, 4, 1});  // brings up the renderer first
    const int w = 16, h = 4;
    std::vector<float> texels;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) texels.insert(texels.end(), {float(x), float(y), 100.0f + x * y, -7});
    auto activeTexture = (PFNGLACTIVETEXTUREPROC)glProcAddress("glActiveTexture");
    activeTexture(GL_TEXTURE0);
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint sum = uploadFloatTexture(w, h, texels);
    std::vector<Vec3> out = runMain(std::vector<Vec4>(w, Vec4{.5f, .5f, BLACK, 0}), 0, 2, {w, h, 3});
    glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
    glDeleteTextures(1, &sum);
    for (int x = 0; x < w; ++x) {
        EXPECT_EQ(out[x].x, float(x));
        EXPECT_EQ(out[x].y, 2.0f);
        EXPECT_EQ(out[x].z, 100.0f + 2 * x);
    }
}
