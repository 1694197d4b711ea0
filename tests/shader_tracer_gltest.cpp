// The path tracer of the image shader on the real scene: the sphere tracer's
// budgets and escape rule, the hidden lamps, cd's tangent branches, and pt for
// rays that meet a light directly, after a diffuse bounce and after a glossy one.
#include <gtest/gtest.h>

#include <cmath>

#include "shader_harness.h"

namespace {

// One test main for every case, so the scene is compiled once. tin(0) is
// (what, k, arg, n), tin(1) a point p (or the axis of cd), tin(2) a direction q.
//   0 march:   (t, material) of is(p, q, k)
//   1 path:    pt(p, q)
//   2 normal:  nn(p)
//   3 cd:      cd(p, arg)
//   4 draws:   (xi1, xi2) of cd's seed arg, and the bounce-kind draw of bounce k
//   5 colour:  at the hit of is(p, q, 0): hh(40 + 10 v(10 x)) (arg 0), bk(x.zy) (arg 1),
//              hh(20 + bk(x.zy).y / 2) (arg 2)
//   6 search:  from frame u.z on, the first of n frames whose diffuse bounce off the
//              hit of is(p, q, 0) meets material arg; pt(p, q) in that frame, else -1
const char* const kTestMain =
    "void main(){uv=gl_FragCoord.xy/u.xy;fs=u.z;vec4 a=tin(0);vec3 p=tin(1).xyz,q=tin(2).xyz;int w=int(a.x);"
    "c=vec3(-1);"
    "vec2 t=is(p,q,int(a.y));vec3 x=p+q*t.x,n=nn(w==2?p:x);vec2 b=bk(x.zy);"
    "if(w==0)c=vec3(t,0);"
    "if(w==2)c=n;"
    "if(w==3)c=cd(p,a.z);"
    "if(w==4)c=vec3(r1(vec3(12.9898,78.233,151.7182),a.z),r1(vec3(63.7264,10.873,623.6736),a.z),"
    "r1(vec3(1),uv.x+uv.y+fs+a.y));"
    "if(w==5)c=a.z<.5?hh(40.+10.*v(10.*x)):a.z<1.5?vec3(b,0):hh(20.+b.y/2.);"
    "bool f=w==1;"
    "if(w==6)for(int j=0;j<int(a.w)&&!f;j++){fs=u.z+float(j);vec3 d=cd(n,fs*27.433727);"
    "vec2 e=is(x+.015*d,d,1);f=e.x<=9.&&e.y==a.z;}"
    "if(f)c=pt(p,q);}";

enum What { MARCH = 0, PATH = 1, NORMAL = 2, CD = 3, DRAWS = 4, COLOUR = 5, SEARCH = 6 };

struct Case {
    What what;
    float k, arg, n;
    Vec3 p, q;
};

Vec3 unit(Vec3 v) {
    float l = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    return {v.x / l, v.y / l, v.z / l};
}

// Evaluates the cases at pixels (x0 + i, y0) of frame `frame`.
std::vector<Vec3> run(const std::vector<Case>& table, float frame = 1, int x0 = 0, int y0 = 0) {
    ShaderCases cases;
    cases.source = imageShaderSource("4_tracer.glsl") + kTestMain;
    cases.perCase = 3;
    for (const Case& c : table) {
        cases.inputs.push_back({(float)c.what, c.k, c.arg, c.n});
        cases.inputs.push_back({c.p.x, c.p.y, c.p.z, 0});
        cases.inputs.push_back({c.q.x, c.q.y, c.q.z, 0});
    }
    cases.u = {1920, 1080, frame};
    cases.x0 = x0;
    cases.y0 = y0;
    std::string log;
    std::vector<Vec3> out = evalCases(cases, &log);
    EXPECT_EQ(out.size(), table.size()) << log;
    out.resize(table.size(), Vec3{NAN, NAN, NAN});
    return out;
}

void expectColour(Vec3 got, Vec3 want, float tolerance, const std::string& what) {
    EXPECT_NEAR(got.x, want.x, tolerance) << what;
    EXPECT_NEAR(got.y, want.y, tolerance) << what;
    EXPECT_NEAR(got.z, want.z, tolerance) << what;
}

Vec3 times(Vec3 a, Vec3 b) { return {a.x * b.x, a.y * b.y, a.z * b.z}; }

const Vec3 kSky = {.4f, .8f, 3};

}  // namespace

// Budgets: a march along the floor at a height of .01 steps .01 each time and
// stops only when its budget ends (64 for the camera ray, 24 after), still a hit.
// The escape rule: high above the hall, the sky-light plane lies 9.5 or 8.95
// away; a march that stops on it beyond t = 9 is an escape and pt is black. A
// march in steps of about 1.6 (the nearest column) stops at the first t above 9.
TEST(TracerGLTest, MarchBudgetsAndEscape) {
    const Vec3 along = {2.1f, .01f, .1f}, far = {6.3f, 25, 3}, near = {5.75f, 25, 3};
    std::vector<Vec3> out = run({{MARCH, 0, 0, 0, along, {0, 0, 1}},
                                 {MARCH, 1, 0, 0, along, {0, 0, 1}},
                                 {MARCH, 6, 0, 0, along, {0, 0, 1}},
                                 {MARCH, 0, 0, 0, far, {-1, 0, 0}},
                                 {PATH, 0, 0, 0, far, {-1, 0, 0}},
                                 {MARCH, 0, 0, 0, near, {-1, 0, 0}},
                                 {PATH, 0, 0, 0, near, {-1, 0, 0}},
                                 {MARCH, 0, 0, 0, {5.75f, 11, .5f}, {0, -1, 0}}});
    EXPECT_NEAR(out[0].x, .64f, 1e-4);
    EXPECT_NEAR(out[1].x, .24f, 1e-4);
    EXPECT_NEAR(out[2].x, .24f, 1e-4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(out[i].y, 4.0f) << "polished floor, case " << i;
    EXPECT_NEAR(out[3].x, 9.5f, 1e-4);  // on the sky light, but beyond 9
    EXPECT_EQ(out[3].y, 1.0f);
    expectColour(out[4], {0, 0, 0}, 0, "escape");
    EXPECT_NEAR(out[5].x, 8.95f, 1e-4);
    EXPECT_EQ(out[5].y, 1.0f);
    expectColour(out[6], kSky, 0, "sky light at 8.95");
    EXPECT_GT(out[7].x, 9.0f);
    EXPECT_LT(out[7].x, 9.7f);  // not on to the floor at 11
}

// The hidden lamps (the ball in the vault, the panel facing the board) stop
// rays of bounce index 1 and above; the camera ray passes through them. Normals
// always see them.
TEST(TracerGLTest, HiddenLampsOnlyForLaterRays) {
    const Vec3 belowVaultLamp = {.7f, 3, 6.5f}, besidePanel = {-2.3f, 1.5f, 4.6f};
    std::vector<Vec3> out = run({{MARCH, 0, 0, 0, belowVaultLamp, {0, 1, 0}},
                                 {MARCH, 1, 0, 0, belowVaultLamp, {0, 1, 0}},
                                 {MARCH, 7, 0, 0, belowVaultLamp, {0, 1, 0}},
                                 {MARCH, 0, 0, 0, besidePanel, {1, 0, 0}},
                                 {MARCH, 1, 0, 0, besidePanel, {1, 0, 0}},
                                 {NORMAL, 0, 0, 0, {.7f, 4.75f, 6.5f}, {}}});
    EXPECT_EQ(out[0].y, 0.0f) << "camera ray reaches the vault's plaster";
    EXPECT_GT(out[0].x, 2.0f);
    for (int i : {1, 2}) {
        EXPECT_EQ(out[i].y, 2.0f) << "case " << i;
        EXPECT_NEAR(out[i].x, 1.75f, 1e-3) << "case " << i;
    }
    EXPECT_EQ(out[3].y, 5.0f) << "camera ray reaches the column behind the panel";
    EXPECT_EQ(out[4].y, 2.0f);
    EXPECT_NEAR(out[4].x, .29f, 1e-3);
    EXPECT_NEAR(out[5].x, 0.0f, 1e-3);
    EXPECT_NEAR(out[5].y, -1.0f, 1e-3);
    EXPECT_NEAR(out[5].z, 0.0f, 1e-3);
}

// Normals by central differences: flat floor, sky-light plane seen through a
// window, rear plane.
TEST(TracerGLTest, NormalsOfPlanes) {
    std::vector<Vec3> out = run({{NORMAL, 0, 0, 0, {-1.3f, 0, 3.6f}, {}},
                                 {NORMAL, 0, 0, 0, {-3.2f, 1.341f, 1.4f}, {}},
                                 {NORMAL, 0, 0, 0, {.5f, 1, -1.5f}, {}}});
    const Vec3 want[] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    for (int i = 0; i < 3; ++i) expectColour(out[i], want[i], 1e-5f, "normal " + std::to_string(i));
}

// cd around n with seed e, against its definition: the tangent is n x (1,0,0)
// while |n.x| < .5 and n x (0,1,0) from .5 on, neither normalised.
TEST(TracerGLTest, CdTangentBranches) {
    const float r = std::sqrt(.75f);
    const Vec3 normals[] = {{0, 1, 0}, {.6f, .8f, 0}, {.5f, r, 0}, {-.5f, 0, r}, {.49f, 0, std::sqrt(1 - .49f * .49f)},
                            {0, 0, -1}, {1, 0, 0}, {.48f, .6f, .64f}};
    const float seeds[] = {1, 27.433727f, 3 * 9.312f + 2, 512.125f};
    std::vector<Case> cd, draws;
    for (Vec3 n : normals)
        for (float e : seeds) {
            cd.push_back({CD, 0, e, 0, n, {}});
            draws.push_back({DRAWS, 0, e, 0, n, {}});
        }
    std::vector<Vec3> got = run(cd, 3, 7, 5), xi = run(draws, 3, 7, 5);
    for (size_t i = 0; i < got.size(); ++i) {
        const Vec3 n = cd[i].p;
        const double a = xi[i].x, phi = 3.141 * 2 * xi[i].y;
        double t[3], b[3];
        if (std::fabs(n.x) < .5f) {
            t[0] = 0, t[1] = n.z, t[2] = -n.y;
        } else {
            t[0] = -n.z, t[1] = 0, t[2] = n.x;
        }
        b[0] = n.y * t[2] - n.z * t[1], b[1] = n.z * t[0] - n.x * t[2], b[2] = n.x * t[1] - n.y * t[0];
        const double k1 = std::sqrt(a) * std::cos(phi), k2 = std::sqrt(a) * std::sin(phi), k3 = std::sqrt(1 - a);
        const Vec3 want = {float(k1 * t[0] + k2 * b[0] + k3 * n.x), float(k1 * t[1] + k2 * b[1] + k3 * n.y),
                           float(k1 * t[2] + k2 * b[2] + k3 * n.z)};
        expectColour(got[i], want, 2e-5f, "case " + std::to_string(i));
        const float length = std::sqrt(got[i].x * got[i].x + got[i].y * got[i].y + got[i].z * got[i].z);
        if (i < 4) {
            EXPECT_NEAR(length, 1.0f, 1e-5) << "normal (0, 1, 0) gives unit vectors";
        }
        if (i >= 4 && i < 8) {
            EXPECT_LT(length, 1.0f) << "normal (.6, .8, 0) gives shorter ones";
        }
    }
}

// cd's length lies in [.5, 1] and its part along the axis is never negative, so
// a glossy bounce leaves the mirror direction by at most g (.01 gold, .02 stone).
TEST(TracerGLTest, CdLengthBoundsTheGlossSpread) {
    std::vector<Case> cases;
    unsigned state = 12345;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) / 16777216.0f * 2 - 1;
    };
    while (cases.size() < 96) {
        Vec3 v = {next(), next(), next()};
        float l2 = v.x * v.x + v.y * v.y + v.z * v.z;
        if (l2 > 1 || l2 < .01f) continue;
        cases.push_back({CD, 0, 9.312f * float(cases.size()), 0, unit(v), {}});
    }
    std::vector<Vec3> out = run(cases, 11, 0, 3);
    for (size_t i = 0; i < out.size(); ++i) {
        const Vec3 d = out[i], n = cases[i].p;
        const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
        EXPECT_LE(length, 1.0f + 1e-6f) << "case " << i;
        EXPECT_GE(length, .5f - 1e-6f) << "case " << i;
        EXPECT_GE(d.x * n.x + d.y * n.y + d.z * n.z, -1e-6f) << "case " << i;
    }
}

// A camera ray that meets a light returns the light's colour: the sky light
// through a window, the veil, a figure of the congregation, the lamp flame
// (10 hh(40 + 10 v(10 x))) and the rose's stained glass (4 hh(40 + 10 v(10 x))).
TEST(TracerGLTest, CameraRaysMeetingALight) {
    struct Ray {
        Vec3 p, q;
        float material;
        Vec3 colour;  // (0, 0, 0): palette times `scale` at the hit
        float scale;
    };
    const Ray rays[] = {
        {{-2.5f, 1.3973f, 1.4f}, unit({-.98007f, .19867f, 0}), 1, kSky, 0},  // along a window's axis
        {{-.1606f, .8f, 6}, {0, 0, 1}, 8, {2.6f, 1.6f, 4}, 0},
        {{-.15f, .9f, 6}, {0, 0, 1}, 8, {2.6f, 1.6f, 4}, 0},
        {{-1, .12f, 2}, {1, 0, 0}, 6, {.02f, .02f, .02f}, 0},  // along the row of figures at z = 2
        {{-.1816f, .6476f, 6}, {0, 0, 1}, 2, {0, 0, 0}, 10},
        {{0, 3.3f, 6}, {0, 0, 1}, 7, {0, 0, 0}, 4},
    };
    std::vector<Case> march, path, palette;
    for (const Ray& r : rays) {
        march.push_back({MARCH, 0, 0, 0, r.p, r.q});
        path.push_back({PATH, 0, 0, 0, r.p, r.q});
        palette.push_back({COLOUR, 0, 0, 0, r.p, r.q});
    }
    std::vector<Vec3> hit = run(march), got = run(path, 2), hh = run(palette);
    for (size_t i = 0; i < hit.size(); ++i) {
        const Ray& r = rays[i];
        ASSERT_EQ(hit[i].y, r.material) << "ray " << i << " meets another surface";
        const Vec3 want = r.scale > 0 ? Vec3{r.scale * hh[i].x, r.scale * hh[i].y, r.scale * hh[i].z} : r.colour;
        expectColour(got[i], want, 1e-5f, "ray " + std::to_string(i));
    }
}

// One diffuse bounce and then the sky light: pt returns the first surface's
// colour times (.4, .8, 3). For each ray the test looks for a frame whose diffuse
// direction (seed fs 27.433727, step off .015) reaches the sky, by is and nn alone.
TEST(TracerGLTest, DiffuseBounceIntoTheSkyLight) {
    const Vec3 plaster = {0, 1.2f, 2.5f}, carpet = {-.9f, 1.5f, 2.6f};
    const Vec3 brickJoint = {-2.5f, 1.2f, 1.5f}, brickFace = {-2.5f, 1.275f, 1.5f};  // a column's back
    const Case table[] = {{SEARCH, 0, 1, 2000, plaster, {1, 0, 0}},
                          {SEARCH, 0, 1, 2000, carpet, {0, -1, 0}},
                          {SEARCH, 0, 1, 2000, brickJoint, {1, 0, 0}},
                          {SEARCH, 0, 1, 2000, brickFace, {1, 0, 0}}};
    std::vector<Case> march, search(std::begin(table), std::end(table));
    for (const Case& c : table) march.push_back({MARCH, 0, 0, 0, c.p, c.q});
    std::vector<Vec3> hit = run(march), got = run(search, 1, 3, 1);
    std::vector<Vec3> brick = run({{COLOUR, 0, 1, 0, brickJoint, {1, 0, 0}},
                                   {COLOUR, 0, 1, 0, brickFace, {1, 0, 0}},
                                   {COLOUR, 0, 2, 0, brickFace, {1, 0, 0}}});
    const float material[] = {0, 3, 5, 5};
    for (int i = 0; i < 4; ++i) ASSERT_EQ(hit[i].y, material[i]) << "ray " << i << " meets another surface";
    ASSERT_LT(brick[0].x, .01f) << "the joint ray misses the joint";
    ASSERT_EQ(brick[1].x, .01f) << "the face ray misses the brick's face";

    const Vec3 sandstone = {.8f, .72f, .54f}, tint = brick[2];
    const Vec3 want[] = {
        kSky,
        times({.92f, 0, 1}, kSky),
        times({.4f, .36f, .27f}, kSky),
        times({sandstone.x + (tint.x - .5f) / 3, sandstone.y + (tint.y - .5f) / 3, sandstone.z + (tint.z - .5f) / 3},
              kSky),
    };
    for (int i = 0; i < 4; ++i) {
        ASSERT_GE(got[i].x, 0.0f) << "ray " << i << ": no frame with a bounce into the sky light";
        expectColour(got[i], want[i], 1e-5f, "ray " + std::to_string(i));
    }
}

// A glossy bounce off the polished floor mirrors the ray through a window into
// the sky light: every pixel whose bounce-kind draw is at least .2 (glossy)
// returns (1, .67, .47) x (.4, .8, 3).
TEST(TracerGLTest, GlossyBounceOffThePolishedFloor) {
    const Vec3 p = {-.96f, .24f, 3.6f}, q = unit({-1.7f, -1.2f, 0});  // meets the floor at (-1.3, 0, 3.6)
    const int count = 48;
    std::vector<Vec3> hit = run({{MARCH, 0, 0, 0, p, q}});
    ASSERT_EQ(hit[0].y, 4.0f);
    int glossy = 0;
    for (float frame : {1.0f, 6.0f}) {
        std::vector<Vec3> draws = run(std::vector<Case>(count, Case{DRAWS, 0, 0, 0, p, q}), frame, 100, 20);
        std::vector<Vec3> got = run(std::vector<Case>(count, Case{PATH, 0, 0, 0, p, q}), frame, 100, 20);
        for (int i = 0; i < count; ++i) {
            if (draws[i].z < .2f) continue;
            ++glossy;
            expectColour(got[i], {.4f, .536f, 1.41f}, 1e-5f, "pixel " + std::to_string(100 + i));
        }
    }
    EXPECT_GT(glossy, count);
}
