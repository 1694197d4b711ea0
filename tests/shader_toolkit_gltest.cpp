// GL tests of the distance-field toolkit (shaders/image/2_toolkit.glsl) on llvmpipe:
// one test main dispatches on an op code, so every table shares one compiled program.
// The glyph plate is also run over small textures of known values bound on unit 1.
#include <GL/gl.h>
#include <GL/glext.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "gl_fixture.h"
#include "platform.h"
#include "shader_harness.h"

namespace {

// The values are the numbers kTestMain compares o with, from WAR = 0 to BOX = 15; PLATE = 16 takes
// the final else. A new entry needs its branch at the same position, or later ops run the wrong
// function.
enum Op { WAR, QOR, TRI, MUNG, RR, HH, V, EX, BK, SD, ARCH, K, SPOKE, ROSE, CYL, BOX, PLATE };

// Inputs: A = tin(0), B = tin(1), op = tin(2).x. war starts from r = B.xy.
const char* const kTestMain = R"(
void main(){vec4 A=tin(0),B=tin(1);int o=int(tin(2).x);vec2 r=B.xy;vec3 x=vec3(0);
if(o==0){war(A.xy);x=vec3(r,0);}
else if(o==1)x=vec3(qor(A.xy,A.z),0);
else if(o==2)x=tri(A.xyz);
else if(o==3)x=vec3(mung(A.x),0,0);
else if(o==4)x=vec3(rr(A.xyz),0,0);
else if(o==5)x=hh(A.x);
else if(o==6)x=vec3(v(A.xyz),0,0);
else if(o==7)x=vec3(ex(A.xyz,A.w,B.x),0,0);
else if(o==8)x=vec3(bk(A.xy),0);
else if(o==9)x=vec3(s(A.x,A.y),0,0);
else if(o==10)x=vec3(a(A.xy,A.z,A.w),0,0);
else if(o==11)x=vec3(k(A.xy),0,0);
else if(o==12)x=vec3(s(A.xy),0,0);
else if(o==13)x=vec3(z(A.xy),0,0);
else if(o==14)x=vec3(y(A.xyz,B.x,B.y),0,0);
else if(o==15)x=vec3(bx(A.xyz,B.xyz),0,0);
else x=vec3(m(A.xyz,A.w,B.x,B.y,B.z,int(B.w)),0,0);
c=x;})";

// One table row. a and b arrive in the shader as A and B, and which of their components count
// depends on the op's branch in kTestMain.
struct Case {
    const char* name;
    Op op;
    Vec4 a, b;
    Vec3 want;
    // Scalar ops fill the unused components of x with 0, so they compare 1; the pairs compare 2.
    int components;  // how many of want's components to compare
    float tol;
};

// Sends the whole table through one draw and returns the results in table order. A failed build
// gives an empty vector and a test failure that carries the log, so callers must not index the
// result by the table's size unchecked.
std::vector<Vec3> run(const std::vector<Case>& cases) {
    ShaderCases sc;
    sc.source = imageShaderSource("2_toolkit.glsl") + kTestMain;
    sc.perCase = 3;
    // Three texels per case, matching perCase: a, b, then the op as a float, which the shader
    // turns back into an int.
    for (const Case& c : cases) sc.inputs.insert(sc.inputs.end(), {c.a, c.b, {(float)c.op, 0, 0, 0}});
    std::string log;
    std::vector<Vec3> out = evalCases(sc, &log);
    EXPECT_EQ(out.size(), cases.size()) << log;
    return out;
}

void check(const std::vector<Case>& cases) {
    std::vector<Vec3> out = run(cases);
    // run has already recorded the failure; leaving here keeps the loop from reading past the end
    // of out.
    if (out.size() != cases.size()) return;
    for (size_t i = 0; i < cases.size(); ++i) {
        const float want[3] = {cases[i].want.x, cases[i].want.y, cases[i].want.z};
        const float got[3] = {out[i].x, out[i].y, out[i].z};
        for (int k = 0; k < cases[i].components; ++k)
            EXPECT_NEAR(got[k], want[k], cases[i].tol) << cases[i].name << ", component " << k;
    }
}

// Tolerance 0 asks for exact floats where a value is passed through or is exactly 0. The other
// wants can be worked by hand: those for tri equal |fract(x) - .5|, so 1.75 gives .25, and those
// for hh(11) equal .45 + .3 sin(10 w) with w = .05, .08 and .1, so red is .45 + .3 sin(.5) =
// .593828.
TEST(ToolkitGLTest, OperatorsAndHashes) {
    check({
        {"war keeps the current pair on a tie", WAR, {.5f, 7, 0, 0}, {.5f, 3, 0, 0}, {.5f, 3, 0}, 2, 0},
        {"war takes a nearer pair whole", WAR, {.4f, 7, 0, 0}, {.5f, 3, 0, 0}, {.4f, 7, 0}, 2, 0},
        {"war ignores a farther pair", WAR, {.6f, 7, 0, 0}, {.5f, 3, 0, 0}, {.5f, 3, 0}, 2, 0},
        {"qor by 0 is the identity", QOR, {.3f, -.7f, 0, 0}, {}, {.3f, -.7f, 0}, 2, 0},
        {"qor by 3.141/2 is not a whole quarter turn", QOR, {1, 0, 1.5705f, 0}, {}, {.000296f, -1, 0}, 2, 2e-6f},
        {"qor turns the point by -q", QOR, {0, 1, .5f, 0}, {}, {.479426f, .877583f, 0}, 2, 1e-6f},
        {"tri at 0, .5, -.25", TRI, {0, .5f, -.25f, 0}, {}, {.5f, 0, .25f}, 3, 1e-6f},
        {"tri has period 1", TRI, {1.75f, -3, 2.1f, 0}, {}, {.25f, .5f, .4f}, 3, 1e-5f},
        {"mung(0)", MUNG, {0, 0, 0, 0}, {}, {0, 0, 0}, 1, 1e-6f},
        {"mung(1)", MUNG, {1, 0, 0, 0}, {}, {.5705f, 0, 0}, 1, 1e-5f},
        {"mung(-1)", MUNG, {-1, 0, 0, 0}, {}, {.636740f, 0, 0}, 1, 1e-5f},
        {"mung(2)", MUNG, {2, 0, 0, 0}, {}, {.466470f, 0, 0}, 1, 1e-5f},
        {"rr at the origin", RR, {0, 0, 0, 0}, {}, {0, 0, 0}, 1, 0},
        {"hh(1)", HH, {1, 0, 0, 0}, {}, {.45f, .45f, .45f}, 3, 1e-6f},
        {"hh(-1)", HH, {-1, 0, 0, 0}, {}, {.45f, .45f, .45f}, 3, 1e-6f},
        {"hh(11): red, green, blue turn at .05, .08, .1", HH, {11, 0, 0, 0}, {}, {.593828f, .665207f, .702441f},
         3, 1e-5f},
        {"v at the origin", V, {0, 0, 0, 0}, {}, {1, 0, 0}, 1, 1e-6f},
        {"v elsewhere", V, {1.3f, -2.7f, 5.1f, 0}, {}, {.082773f, 0, 0}, 1, 1e-4f},
        {"v far out", V, {-40.2f, 13.7f, .25f, 0}, {}, {.669361f, 0, 0}, 1, 1e-4f},
    });
}

// The bk points fit bricks .2 wide and .15 high: y = .075 is the middle of row 0 and y = .225 the
// middle of row 1, whose half-brick shift puts a joint at x = .1. The corner cases are plain
// Euclidean lengths: the y rim is 1 out sideways and 2 out along the axis, giving sqrt(5) =
// 2.236068, and the bx corner is sqrt(1 + 4 + 9) = 3.741657.
TEST(ToolkitGLTest, BricksAndStepsAndExtrusion) {
    check({
        {"bk at a joint corner", BK, {0, 0, 0, 0}, {}, {0, 0, 0}, 2, 1e-6f},
        {"bk in the middle of a face", BK, {.1f, .075f, 0, 0}, {}, {.01f, 0, 0}, 2, 1e-6f},
        {"bk: odd rows shift half a brick, a joint at .1", BK, {.1f, .225f, 0, 0}, {}, {0, 15.0355f, 0}, 2, 2e-3f},
        {"bk: shifted brick takes the next column's value", BK, {.15f, .225f, 0, 0}, {}, {.01f, 15.0355f, 0}, 2,
         2e-3f},
        {"bk: unshifted neighbour in the odd row", BK, {.05f, .225f, 0, 0}, {}, {.01f, 8.45405f, 0}, 2, 2e-3f},
        {"bk: second brick of row 0", BK, {.25f, .075f, 0, 0}, {}, {.01f, 5.13456f, 0}, 2, 2e-3f},
        {"bk: relief halfway up its edge ramp", BK, {.002f, .075f, 0, 0}, {}, {.005f, 0, 0}, 2, 1e-4f},
        {"s leaves a solid far from the cutter", SD, {-.5f, 1, 0, 0}, {}, {-.5f, 0, 0}, 1, 1e-6f},
        {"s outside the solid", SD, {.3f, .5f, 0, 0}, {}, {.3f, 0, 0}, 1, 1e-6f},
        {"s inside the cutter", SD, {-.5f, -.3f, 0, 0}, {}, {.3f, 0, 0}, 1, 1e-6f},
        {"s on a stair's outer corner", SD, {-.05f, .05f, 0, 0}, {}, {0, 0, 0}, 1, 1e-6f},
        {"s on a stair's riser", SD, {-.06f, .05f, 0, 0}, {}, {-.01f, 0, 0}, 1, 1e-6f},
        {"ex inside the slab", EX, {0, 0, 0, -1}, {1, 0, 0, 0}, {-1, 0, 0}, 1, 1e-6f},
        {"ex beyond the slab", EX, {0, 0, 2, -1}, {1, 0, 0, 0}, {1, 0, 0}, 1, 1e-6f},
        {"ex off an edge", EX, {0, 0, 2, .5f}, {1, 0, 0, 0}, {1.118034f, 0, 0}, 1, 1e-6f},
        {"y inside", CYL, {0, .5f, .3f, 0}, {1, 1, 0, 0}, {-.5f, 0, 0}, 1, 1e-6f},
        {"y beside", CYL, {2, 0, 0, 0}, {1, 1, 0, 0}, {1, 0, 0}, 1, 1e-6f},
        {"y off the rim", CYL, {2, 3, 0, 0}, {1, 1, 0, 0}, {2.236068f, 0, 0}, 1, 1e-6f},
        {"bx inside", BOX, {0, 0, 0, 0}, {1, 2, 3, 0}, {-1, 0, 0}, 1, 1e-6f},
        {"bx off a corner", BOX, {2, 3, 4, 0}, {1, 1, 1, 0}, {3.741657f, 0, 0}, 1, 1e-6f},
    });
}

TEST(ToolkitGLTest, ArchRibbonSpokeAndRose) {
    check({
        {"vault arch at its centre", ARCH, {0, 0, 3, 3.75f}, {}, {-3, 0, 0}, 1, 1e-5f},
        {"vault arch apex", ARCH, {0, 5.625f, 3, 3.75f}, {}, {0, 0, 0}, 1, 1e-5f},
        {"vault arch above the apex", ARCH, {0, 6, 3, 3.75f}, {}, {.375f, 0, 0}, 1, 1e-5f},
        {"vault arch beside a wall", ARCH, {3.5f, 1, 3, 3.75f}, {}, {.5f, 0, 0}, 1, 1e-5f},
        {"vault arch below its foot", ARCH, {0, -4, 3, 3.75f}, {}, {.25f, 0, 0}, 1, 1e-5f},
        {"vault arch on the springing line", ARCH, {2, 1.875f, 3, 3.75f}, {}, {-1, 0, 0}, 1, 1e-5f},
        {"vault arch inside the ogive", ARCH, {0, 4, 3, 3.75f}, {}, {-1.557369f, 0, 0}, 1, 1e-5f},
        {"window arch apex", ARCH, {0, 1.5f, .2f, 1}, {}, {0, 0, 0}, 1, 1e-5f},
        {"shoulder arch (negative l) above its apex", ARCH, {0, .06f, .035f, .03f}, {}, {.014882f, 0, 0}, 1, 1e-5f},
        {"k on the ribbon's axis", K, {.6f, 0, 0, 0}, {}, {-.2f, 0, 0}, 1, 1e-6f},
        {"k below the bend", K, {.6f, .5f, 0, 0}, {}, {.336573f, 0, 0}, 1, 1e-4f},
        {"k above the bend", K, {.6f, 1.8f, 0, 0}, {}, {6.451854f, 0, 0}, 1, 2e-3f},
        {"spoke distance has no end caps", SPOKE, {.3f, 7, 0, 0}, {}, {.3f, 0, 0}, 1, 1e-6f},
        {"spoke distance on the other side", SPOKE, {-.2f, -3, 0, 0}, {}, {.2f, 0, 0}, 1, 1e-6f},
        {"rose centre", ROSE, {0, 0, 0, 0}, {}, {-.04f, 0, 0}, 1, 1e-6f},
        {"rose: tip of the first spoke", ROSE, {0, 1, 0, 0}, {}, {0, 0, 0}, 1, 1e-6f},
        {"rose: spear head", ROSE, {0, .9f, 0, 0}, {}, {-.05f, 0, 0}, 1, 1e-6f},
        {"rose: beside the spear head", ROSE, {.06f, .9f, 0, 0}, {}, {.01f, 0, 0}, 1, 1e-6f},
        {"rose: beyond the tip", ROSE, {0, 1.1f, 0, 0}, {}, {.05f, 0, 0}, 1, 1e-6f},
        {"rose: tip of the spoke turned by .78525", ROSE, {-.706942f, .707271f, 0, 0}, {}, {0, 0, 0}, 1, 1e-4f},
        {"rose: on the spoke turned by 1.5705", ROSE, {.35f, 0, 0, 0}, {}, {-.039896f, 0, 0}, 1, 1e-5f},
    });
}

// Checks bounds instead of values, so want, components and tol stay zero and run is called
// directly, not check.
TEST(ToolkitGLTest, HashesNoiseAndPaletteStayInRange) {
    std::vector<Case> cases;
    for (int j = 0; j < 48; ++j) {
        // Spreads the points over both signs in all three coordinates, with z running from -280 to
        // 279.3.
        const Vec4 p = {37.1f * std::sin(1.7f * j), 53.3f * std::cos(2.3f * j), 11.9f * j - 280, 0};
        cases.push_back({"rr", RR, p, {}, {}, 0, 0});
        cases.push_back({"v", V, p, {}, {}, 0, 0});
        cases.push_back({"hh", HH, {p.x, 0, 0, 0}, {}, {}, 0, 0});
    }
    std::vector<Vec3> out = run(cases);
    for (size_t i = 0; i < out.size(); ++i) {
        const Case& c = cases[i];
        // The upper bound is strict here, as for a fract, while the v results below may reach 1.
        if (c.op == RR) {
            EXPECT_GE(out[i].x, 0.0f) << "rr case " << i;
            EXPECT_LT(out[i].x, 1.0f) << "rr case " << i;
        } else if (c.op == V) {
            EXPECT_GE(out[i].x, 0.0f) << "v case " << i;
            EXPECT_LE(out[i].x, 1.0f) << "v case " << i;
        } else {
            // The range is .45 plus or minus .3, with 1e-6 of slack for float rounding at the two
            // ends.
            for (float ch : {out[i].x, out[i].y, out[i].z}) {
                EXPECT_GE(ch, .15f - 1e-6f) << "hh case " << i;
                EXPECT_LE(ch, .75f + 1e-6f) << "hh case " << i;
            }
        }
    }
}

// Binds a float texture of known texels on unit 1 in place of the glyph atlas,
// and puts the atlas back when it goes out of scope.
struct AtlasStandIn {
    // The texture found on unit 1, which this object does not own: it is bound again at the end
    // but never deleted. name is owned and deleted.
    GLint previous = 0;
    GLuint name = 0;
    AtlasStandIn(int width, int height, const std::vector<float>& texels) {
        activeTexture(GL_TEXTURE1);
        glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
        name = uploadFloatTexture(width, height, texels);
        activeTexture(GL_TEXTURE0);
    }
    ~AtlasStandIn() {
        activeTexture(GL_TEXTURE1);
        glBindTexture(GL_TEXTURE_2D, (GLuint)previous);
        glDeleteTextures(1, &name);
        activeTexture(GL_TEXTURE0);
    }
    static void activeTexture(GLenum unit) {
        reinterpret_cast<PFNGLACTIVETEXTUREPROC>(glProcAddress("glActiveTexture"))(unit);
    }
};

// The renderer puts the real atlas on unit 1 on the harness's first draw;
// draw once before standing in for it.
void warmUp() { run({{"warm-up", BOX, {}, {1, 1, 1, 0}, {}, 0, 0}}); }

// With R = 0 the sampled part is a small negative constant, so the wanted value is the distance to
// a box |x| <= a, 0 <= y <= s, |z| <= h wherever that is larger. For a = .4, s = 2, h = .02: x =
// .55 gives .15, y = 2.3 gives .3 and z = -.07 gives .05. Deep inside, the constant wins: -.005 x
// .1 x 2 = -.001.
TEST(ToolkitGLTest, GlyphPlateOverAnInklessWindowIsItsBox) {
    warmUp();
    AtlasStandIn zero(1, 1, {0, 0, 0, 0});
    // d, a, s, h, cell; the texture reads R = 0 everywhere, so F = -.005 d.
    const float d = .1f, aw = .4f, s = 2, hd = .02f;
    // Ordered as kTestMain unpacks B for the plate: a, s, h, cell. d travels in A.w, the fourth
    // number of each point below.
    const Vec4 plate = {aw, s, hd, 1};
    std::vector<Case> cases = {
        {"beside the box", PLATE, {.55f, 1, 0, d}, plate, {.15f, 0, 0}, 1, 1e-6f},
        {"above the box", PLATE, {0, 2.3f, 0, d}, plate, {.3f, 0, 0}, 1, 1e-6f},
        {"in front of the box", PLATE, {0, 1, -.07f, d}, plate, {.05f, 0, 0}, 1, 1e-6f},
        {"below the foot", PLATE, {.1f, -.2f, 0, d}, plate, {.2f, 0, 0}, 1, 1e-6f},
        {"just inside a face", PLATE, {0, 1, -.0195f, d}, plate, {-.0005f, 0, 0}, 1, 1e-6f},
        {"deep inside: the field's floor -.005 d s", PLATE, {0, 1, 0, d}, plate, {-.001f, 0, 0}, 1, 1e-6f},
        // A plate thinner than its box: the extrusion's half depth h s = .05 < h = .1.
        {"depth limited by h s", PLATE, {0, .25f, .08f, 1}, {1, .5f, .1f, 0}, {.03f, 0, 0}, 1, 1e-6f},
    };
    // Must run while zero is in scope, because its destructor puts the atlas back.
    check(cases);
}

TEST(ToolkitGLTest, GlyphPlateSamplesItsCellAcrossTheWholeHeight) {
    warmUp();
    // 50 x 4 texels, nearest filtering, each texel's R unique: .1 + (column + 50 row) / 1000.
    const int w = 50, hgt = 4;
    // Row by row, four floats per texel. R runs from .1 to .299, so no two texels share a value
    // and a result tells exactly which one was read.
    std::vector<float> texels;
    for (int row = 0; row < hgt; ++row)
        for (int col = 0; col < w; ++col) texels.insert(texels.end(), {.1f + (col + w * row) / 1000.0f, 0, 0, 0});
    AtlasStandIn stand(w, hgt, texels);
    // Deep inside a thick plate the value is s d (R - .005); with d = 1 it gives R back.
    struct Probe {
        float x, y, s;
        int cell;
    };
    // The three x and three y values keep all samples off texel edges, so rounding differences
    // between the shader's floats and the doubles below cannot move a sample to a neighbouring
    // texel.
    std::vector<Probe> probes;
    for (int cell = 0; cell < 3; ++cell)
        for (float x : {-.4f, 0.0f, .3f})
            for (float y : {.1f, .6f, .9f}) probes.push_back({x, y, 1, cell});
    probes.push_back({.6f, 1.2f, 2, 1});  // a plate of height 2 samples at x/s, y/s
    std::vector<Case> cases;
    for (const Probe& p : probes) {
        // Repeats the atlas mapping on the CPU: cells are .33 wide and x = 0 is .165 into its
        // cell. The last probe gives u = .3 x .33 + .33 + .165 = .594 and t = .6, so column 29,
        // row 2, R = .1 + 129 / 1000 = .229, and the wanted value is 2 x (.229 - .005) = .448.
        const double u = p.x / p.s * .33 + .33 * p.cell + .165, t = p.y / p.s;
        const int col = (int)std::floor(u * w), row = (int)std::floor(t * hgt);
        const float r = .1f + (col + w * row) / 1000.0f;
        cases.push_back({"plate sample", PLATE, {p.x, p.y, 0, 1}, {1, p.s, 1, (float)p.cell},
                         {p.s * (r - .005f), 0, 0}, 1, 1e-5f});
    }
    // Calls run rather than check so that a failure can name the probe's cell, position and
    // height; cases and probes share their indices.
    std::vector<Vec3> out = run(cases);
    for (size_t i = 0; i < out.size(); ++i)
        EXPECT_NEAR(out[i].x, cases[i].want.x, 1e-5f)
            << "cell " << probes[i].cell << " at (" << probes[i].x << ", " << probes[i].y << "), height "
            << probes[i].s;
}

}  // namespace
