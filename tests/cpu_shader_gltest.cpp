// The CPU engine's one-lane port against the shipped GLSL on llvmpipe, function
// by function over a few thousand seeded random points: h (distance and
// material), nn, cd, the camera ray of main, the material table, and the
// noise, brick and palette functions that colour the hits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "atlas.h"
#include "cpu/tracer-inl.h"
#include "shader_harness.h"

namespace {

namespace hw = vitrea_cpu::HWY_NAMESPACE;
using P3 = hw::V3<float>;

// tin(0) = (what, i or row, arg, 0), tin(1) = a point or axis.
const char* const kTestMain =
    "void main(){uv=gl_FragCoord.xy/u.xy;fs=u.z;vec4 a=tin(0);vec3 p=tin(1).xyz;int w=int(a.x);c=vec3(0);"
    "if(w==0)c=vec3(h(p,int(a.y)),0);"
    "if(w==1)c=nn(p);"
    "if(w==2)c=cd(p,a.z);"
    "if(w==3)c=vec3(r1(vec3(12.9898,78.233,151.7182),a.z),r1(vec3(63.7264,10.873,623.6736),a.z),0);"
    "if(w==4){mt m=sf[int(a.y)];c=a.z<.5?m.c:vec3(m.d,m.g,m.e);}"
    "if(w==5)c=vec3(v(10.*p),bk(p.zy));"
    "if(w==7)c=vec3(rr(p),mung(a.z*.05),0);"
    "if(w==6)c=hh(a.z);"
    "if(w==8){uint s=uint(a.y);c=vec3(ru(s),ru(s+1u),ru(s+2u));}}";

enum What { SCENE = 0, NORMAL = 1, CD = 2, DRAWS = 3, TABLE = 4, NOISE = 5, PALETTE = 6, HASHES = 7, INTEGER_DRAWS = 8 };

struct Case {
    What what;
    float k, arg;
    P3 p;
};

std::vector<Vec3> runGlsl(const std::vector<Case>& table) {
    ShaderCases cases;
    cases.source = imageShaderSource("4_tracer.glsl") + kTestMain;
    cases.perCase = 2;
    for (const Case& c : table) {
        cases.inputs.push_back({(float)c.what, c.k, c.arg, 0});
        cases.inputs.push_back({c.p.x, c.p.y, c.p.z, 0});
    }
    std::string log;
    std::vector<Vec3> out = evalCases(cases, &log);
    EXPECT_EQ(out.size(), table.size()) << log;
    out.resize(table.size(), Vec3{NAN, NAN, NAN});
    return out;
}

// The two hashes of the scene as this driver rounds them: they amplify the
// last bits of a sine and of a power, which differ between any two devices.
void driverHashes(std::vector<float>* cells, std::vector<float>* bricks) {
    std::vector<Case> table;
    const int side = vitrea_cpu::CELL_HASH_SIDE, reach = vitrea_cpu::CELL_HASH_REACH;
    for (int n = 0; n < side; ++n)
        for (int j = 0; j < side; ++j) table.push_back({HASHES, 0, 0, {(float)(j - reach), (float)(n - reach), 1}});
    const int brickCount = 2 * vitrea_cpu::BRICK_HASH_REACH;
    for (int k = 0; k < brickCount; ++k) table.push_back({HASHES, 0, (float)(k - vitrea_cpu::BRICK_HASH_REACH), {0, 0, 1}});
    std::vector<Vec3> gl = runGlsl(table);
    cells->clear();
    bricks->clear();
    for (int i = 0; i < side * side; ++i) cells->push_back(gl[i].x);
    for (int k = 0; k < brickCount; ++k) bricks->push_back(gl[side * side + k].y);
}

// The engine samples the same atlas that the GL renderer uploaded.
void loadAtlasAndDriverHashes() {
    static bool loaded = [] {
        vitrea_cpu::loadAtlasTexels(glyphAtlasPixels());
        return true;
    }();
    (void)loaded;
}

float uniform(std::mt19937& rng, float lo, float hi) {
    return lo + (hi - lo) * std::uniform_real_distribution<float>(0.f, 1.f)(rng);
}

// Points over the whole chapel and, as densely, around the gated blocks and
// the glyph plates, where most of the scene's code runs.
std::vector<P3> scenePoints(int count) {
    struct Box {
        P3 lo, hi;
    };
    const Box boxes[] = {
        {{-3.3f, -.2f, -1.6f}, {3.3f, 6.f, 7.3f}},   // the hall
        {{-1.2f, -.2f, 6.2f}, {1.2f, 4.5f, 7.3f}},   // apse wall, doorway, rose
        {{-.3f, 0.f, 6.3f}, {.3f, 2.9f, 6.7f}},      // figure, lamp, veil
        {{-.4f, .5f, 6.8f}, {.4f, 1.3f, 7.f}},       // plaque
        {{-1.f, -.05f, .4f}, {1.f, .3f, 4.2f}},      // congregation
        {{-3.f, .9f, 4.f}, {-2.5f, 2.f, 5.2f}},      // tilted board and lamp panel
        {{-2.9f, .4f, 1.7f}, {-2.7f, 2.6f, 2.7f}},   // glyph sculpture
        {{-3.2f, 0.f, -1.f}, {-2.4f, 4.f, 6.f}},     // sandstone wall, kerb, beam
    };
    std::mt19937 rng(20261216);
    std::vector<P3> points;
    for (int n = 0; n < count; ++n) {
        const Box& b = boxes[n % 9 < 2 ? 0 : n % 9 - 1];
        points.push_back({uniform(rng, b.lo.x, b.hi.x), uniform(rng, b.lo.y, b.hi.y), uniform(rng, b.lo.z, b.hi.z)});
    }
    return points;
}

TEST(CpuShader, SceneDistancesAndMaterialsMatchTheShader) {
    loadAtlasAndDriverHashes();
    std::vector<P3> points = scenePoints(4000);
    std::vector<Case> table;
    for (size_t n = 0; n < points.size(); ++n) table.push_back({SCENE, (float)(n % 2), 0, points[n]});
    std::vector<Vec3> gl = runGlsl(table);
    int away = 0, idMismatch = 0, farOff = 0;
    float worst = 0;
    std::string worstCase;
    for (size_t n = 0; n < table.size(); ++n) {
        hw::V2<float> r = hw::h(table[n].p, (int)table[n].k);
        float diff = std::fabs(r.x - gl[n].x);
        if (diff > 1e-4f) ++farOff;
        if (diff > worst) {
            worst = diff;
            worstCase = "h((" + std::to_string(table[n].p.x) + ", " + std::to_string(table[n].p.y) + ", " +
                        std::to_string(table[n].p.z) + "), " + std::to_string((int)table[n].k) + ") = (" +
                        std::to_string(r.x) + ", " + std::to_string(r.y) + "), GLSL (" + std::to_string(gl[n].x) +
                        ", " + std::to_string(gl[n].y) + ")";
        }
        if (std::fabs(gl[n].x) < 1e-3f) continue;
        ++away;
        if (r.y != gl[n].y) ++idMismatch;
    }
    EXPECT_LE(idMismatch, away / 1000) << "material ids differ at " << idMismatch << " of " << away << " points";
    EXPECT_LE(farOff, (int)table.size() / 1000)
        << farOff << " distances differ by more than 1e-4; worst " << worst << ": " << worstCase;
}

TEST(CpuShader, NormalsMatchTheShader) {
    loadAtlasAndDriverHashes();
    std::vector<P3> points = scenePoints(2000);
    std::vector<Case> table;
    for (const P3& p : points) table.push_back({NORMAL, 1, 0, p});
    std::vector<Vec3> gl = runGlsl(table);
    std::vector<float> diffs;
    for (size_t n = 0; n < table.size(); ++n) {
        P3 got = hw::nn(table[n].p);
        float diff = std::fmax(std::fabs(got.x - gl[n].x), std::fmax(std::fabs(got.y - gl[n].y), std::fabs(got.z - gl[n].z)));
        diffs.push_back(std::isnan(diff) ? 1.f : diff);
    }
    // Central differences over .006 magnify the last bits of h (the driver
    // fuses multiply-adds, the engine does not) about 300 times: most normals
    // agree within 1e-5, nearly all within 1e-3.
    std::sort(diffs.begin(), diffs.end());
    EXPECT_LE(diffs[diffs.size() * 8 / 10], 1e-5f);
    EXPECT_LE(diffs[diffs.size() * 99 / 100], 1e-3f);
}

// cd's random numbers go through the sine of large arguments, whose last bits
// are the processor's; the directions are compared for the shader's own draws.
TEST(CpuShader, RandomDirectionsMatchTheShaderForItsDraws) {
    std::mt19937 rng(7);
    std::vector<Case> table;
    std::vector<Case> draws;
    for (int n = 0; n < 1500; ++n) {
        P3 axis = hw::normalize(P3{uniform(rng, -1, 1), uniform(rng, -1, 1), uniform(rng, -1, 1)});
        if (n < 4) axis = n == 0 ? P3{0, 1, 0} : n == 1 ? P3{.6f, .8f, 0} : n == 2 ? P3{.5f, .8660254f, 0} : P3{-1, 0, 0};
        float seed = uniform(rng, 1, 3000);
        table.push_back({CD, 0, seed, axis});
        draws.push_back({DRAWS, 0, seed, axis});
    }
    // The same pixels draw the same numbers: one pass for cd, one for its draws.
    std::vector<Vec3> gl = runGlsl(table), xi = runGlsl(draws);
    for (size_t n = 0; n < table.size(); ++n) {
        P3 got = hw::cdFrom(table[n].p, xi[n].x, xi[n].y);
        ASSERT_NEAR(got.x, gl[n].x, 1e-5f) << "case " << n;
        ASSERT_NEAR(got.y, gl[n].y, 1e-5f) << "case " << n;
        ASSERT_NEAR(got.z, gl[n].z, 1e-5f) << "case " << n;
    }
}

TEST(CpuShader, MaterialTableMatchesTheShader) {
    std::vector<Case> table;
    for (int row = 0; row < 16; ++row) {
        table.push_back({TABLE, (float)row, 0, {0, 0, 0}});
        table.push_back({TABLE, (float)row, 1, {0, 0, 0}});
    }
    std::vector<Vec3> gl = runGlsl(table);
    for (int row = 0; row < 16; ++row) {
        const vitrea_cpu::Material& m = vitrea_cpu::MATERIALS[row];
        EXPECT_NEAR(m.c[0], gl[2 * row].x, 1e-5f) << "row " << row;
        EXPECT_NEAR(m.c[1], gl[2 * row].y, 1e-5f) << "row " << row;
        EXPECT_NEAR(m.c[2], gl[2 * row].z, 1e-5f) << "row " << row;
        EXPECT_NEAR(m.d, gl[2 * row + 1].x, 1e-5f) << "row " << row;
        EXPECT_NEAR(m.g, gl[2 * row + 1].y, 1e-5f) << "row " << row;
        EXPECT_NEAR(m.e, gl[2 * row + 1].z, 1e-5f) << "row " << row;
    }
}

// The noise, bricks and palette that colour lamps, glass and sandstone.
TEST(CpuShader, HitColourFunctionsMatchTheShader) {
    loadAtlasAndDriverHashes();
    std::mt19937 rng(11);
    std::vector<Case> table;
    for (P3 p : scenePoints(1000)) table.push_back({NOISE, 0, 0, p});
    for (int n = 0; n < 500; ++n) table.push_back({PALETTE, 0, uniform(rng, 0, 60), {0, 0, 0}});
    std::vector<Vec3> gl = runGlsl(table);
    int off = 0;
    std::string first;
    for (size_t n = 0; n < table.size(); ++n) {
        P3 got;
        if (table[n].what == NOISE) {
            hw::V2<float> b = hw::bk(hw::V2<float>{table[n].p.z, table[n].p.y});
            got = {hw::v(table[n].p * 10.f), b.x, b.y};
        } else {
            got = hw::hh(table[n].arg);
        }
        if (!(std::fabs(got.x - gl[n].x) <= 1e-5f && std::fabs(got.y - gl[n].y) <= 1e-5f &&
              std::fabs(got.z - gl[n].z) <= 1e-5f)) {
            if (off++ < 5)
                first += "\n  case " + std::to_string(n) + ": (" + std::to_string(got.x) + ", " + std::to_string(got.y) + ", " +
                         std::to_string(got.z) + "), GLSL (" + std::to_string(gl[n].x) + ", " + std::to_string(gl[n].y) +
                         ", " + std::to_string(gl[n].z) + ")";
        }
    }
    EXPECT_LE(off, (int)table.size() / 1000) << first;
}

// main's camera with the jitter ns given: the shipped main with its random
// draw replaced by an input and its output by the ray.
std::string cameraMain() {
    std::string main = imageShaderSource("5_main.glsl");
    main = main.substr(main.find("void main()"));
    main = main.substr(0, main.find("\nuniform sampler2D harnessIn"));
    auto swap = [&](const std::string& from, const std::string& to) {
        size_t at = main.find(from);
        EXPECT_NE(at, std::string::npos) << "main no longer holds " << from;
        if (at != std::string::npos) main.replace(at, from.size(), to);
    };
    swap("r2(vec3(uv,fs))", "tin(0).xy");
    swap("vec3 s=pt(ro,normalize(rd));c=(any(isnan(s))||any(isinf(s))?vec3(0):s)+texture(fr,uv).xyz;",
         "c=tin(0).z<.5?ro:normalize(rd);");
    return main;
}

TEST(CpuShader, CameraRayMatchesTheShader) {
    std::string source = imageShaderSource("4_tracer.glsl") + cameraMain();
    std::mt19937 rng(3);
    struct Size {
        float w, h;
        int y0;
    };
    for (Size size : {Size{1920, 1080, 539}, Size{160, 90, 7}}) {
        ShaderCases cases;
        cases.source = source;
        cases.u = {size.w, size.h, 5};
        cases.y0 = size.y0;
        std::vector<hw::V2<float>> ns;
        for (int n = 0; n < 1000; ++n) {
            hw::V2<float> jitter = {uniform(rng, 0, 1), uniform(rng, 0, 1)};
            if (n == 959 * 2 || n == 959 * 2 + 1) jitter = {.5f, .5f};
            ns.push_back(jitter);
            cases.inputs.push_back({jitter.x, jitter.y, (float)(n % 2), 0});
        }
        std::string log;
        std::vector<Vec3> gl = evalCases(cases, &log);
        ASSERT_EQ(gl.size(), ns.size()) << log;
        for (size_t n = 0; n < ns.size(); ++n) {
            hw::Pixel<float> px = hw::pixelAt<float>((float)n + .5f, (float)size.y0 + .5f, size.w, size.h, 5.f);
            P3 ro, rd;
            hw::cameraRay(px, ns[n], size.w, size.h, &ro, &rd);
            P3 want = n % 2 ? rd : ro;
            ASSERT_NEAR(want.x, gl[n].x, 1e-5f) << "pixel " << n << " of " << size.w;
            ASSERT_NEAR(want.y, gl[n].y, 1e-5f) << "pixel " << n << " of " << size.w;
            ASSERT_NEAR(want.z, gl[n].z, 1e-5f) << "pixel " << n << " of " << size.w;
        }
    }
}

// Past frame 1024 both engines draw from the integer hash: the same bits, so
// that they even share their noise there.
TEST(CpuShader, IntegerDrawsAreTheShadersBitForBit) {
    for (float frame : {1025.f, 40001.f, 16777215.f}) {
        ShaderCases cases;
        cases.source = imageShaderSource("4_tracer.glsl") + kTestMain;
        cases.perCase = 2;
        cases.u = {1920, 1080, frame};
        cases.y0 = 777;
        const int count = 200;
        for (int n = 0; n < count; ++n) {
            cases.inputs.push_back({(float)INTEGER_DRAWS, (float)(3 * n % 64), 0, 0});
            cases.inputs.push_back({0, 0, 0, 0});
        }
        std::string log;
        std::vector<Vec3> gl = evalCases(cases, &log);
        ASSERT_EQ(gl.size(), (size_t)count) << log;
        for (int n = 0; n < count; ++n) {
            hw::Pixel<float> px = hw::pixelAt<float>((float)n + .5f, 777.5f, 1920.f, 1080.f, frame);
            uint32_t s = (uint32_t)(3 * n % 64);
            float want[3] = {hw::ru(px, s), hw::ru(px, s + 1), hw::ru(px, s + 2)};
            float got[3] = {gl[n].x, gl[n].y, gl[n].z};
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(memcmp(&want[c], &got[c], 4), 0)
                    << "frame " << frame << " pixel " << n << " stream " << s + c << ": " << want[c] << " against " << got[c];
        }
    }
}

// The engine's hash tables are generated data, taken from the shader on this
// driver (the picture of record). With VITREA_WRITE_HASH_TABLES=FILE the test
// writes the driver's tables there (cpu/hash_tables.inc) instead of comparing.
TEST(CpuShader, HashTablesAreTheShaders) {
    std::vector<float> cells, bricks;
    driverHashes(&cells, &bricks);
    if (const char* path = getenv("VITREA_WRITE_HASH_TABLES")) {
        FILE* f = fopen(path, "w");
        ASSERT_NE(f, nullptr) << path;
        fprintf(f, "// Generated by cpu_shader_gltest (VITREA_WRITE_HASH_TABLES) from the image shader\n"
                   "// on Mesa llvmpipe: rr of the congregation's cells and mung of the bricks. Do not edit.\n");
        auto write = [f](const char* name, const std::vector<float>& values) {
            fprintf(f, "static const float %s[%zu] = {", name, values.size());
            for (size_t i = 0; i < values.size(); ++i) {
                float x = values[i];
                fprintf(f, "%s", i % 8 ? " " : "\n");
                if (std::isnan(x)) fprintf(f, "NAN,");  // the power overflowed: the shader's value too
                else if (std::isinf(x)) fprintf(f, "%sINFINITY,", x < 0 ? "-" : "");
                else fprintf(f, "%a,", (double)x);
            }
            fprintf(f, "\n};\n");
        };
        write("CELL_HASHES", cells);
        write("BRICK_HASHES", bricks);
        ASSERT_EQ(fclose(f), 0);
        return;
    }
    int cellsOff = 0, bricksOff = 0;
    auto differ = [](float a, float b) { return std::isnan(a) ? !std::isnan(b) : memcmp(&a, &b, 4) != 0; };
    for (size_t i = 0; i < cells.size(); ++i) cellsOff += differ(cells[i], vitrea_cpu::cellHashes()[i]);
    for (size_t i = 0; i < bricks.size(); ++i) bricksOff += differ(bricks[i], vitrea_cpu::brickHashes()[i]);
    EXPECT_EQ(cellsOff, 0) << "cell hashes differ from the shader's; regenerate cpu/hash_tables.inc";
    EXPECT_EQ(bricksOff, 0) << "brick hashes differ from the shader's; regenerate cpu/hash_tables.inc";
}

// The engine ends a path whose direction is not finite black (tracer-inl.h,
// finite): the shader's path goes on through points of NaN, which must then
// be a surface that is never a light, for every bounce index.
TEST(CpuShader, ShaderSceneAtNanIsNoLight) {
    loadAtlasAndDriverHashes();
    std::vector<Case> table;
    for (int k = 0; k < 8; ++k) table.push_back({SCENE, (float)k, 0, {NAN, NAN, NAN}});
    std::vector<Vec3> gl = runGlsl(table);
    for (size_t n = 0; n < gl.size(); ++n) {
        int id = (int)gl[n].y;
        ASSERT_TRUE(id >= 0 && id < 16) << "h(NaN) gives material " << gl[n].y;
        EXPECT_EQ(vitrea_cpu::MATERIALS[id].e, 0.f) << "h(NaN, " << n << ") is light " << id;
    }
}

}  // namespace
