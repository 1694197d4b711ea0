// The harness itself: inputs reach the right case, u and the pixel position
// reach the shader, and a broken source reports its log instead of values.
#include <gtest/gtest.h>

#include "shader_harness.h"

TEST(HarnessGLTest, CasesSeeTheirInputsUniformAndPixel) {
    ShaderCases cases;
    cases.source = imageShaderSource("1_head.glsl") +
                   "void main(){vec4 a=tin(0),b=tin(1);c=vec3(a.x+b.y,u.z,gl_FragCoord.x);}";
    cases.perCase = 2;
    cases.inputs = {{1, 0, 0, 0}, {0, 10, 0, 0}, {2, 0, 0, 0}, {0, 20, 0, 0}, {3, 0, 0, 0}, {0, 30, 0, 0}};
    cases.u = {1920, 1080, 7};
    cases.x0 = 5;
    cases.y0 = 2;
    std::string log;
    std::vector<Vec3> out = evalCases(cases, &log);
    ASSERT_EQ(out.size(), 3u) << log;
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(out[i].x, 11.0f * (i + 1)) << "case " << i;
        EXPECT_EQ(out[i].y, 7.0f);
        EXPECT_EQ(out[i].z, 5.5f + i);
    }
}

TEST(HarnessGLTest, CompileErrorGivesLog) {
    ShaderCases cases;
    cases.source = imageShaderSource("1_head.glsl") + "void main(){c=undefinedThing;}";
    cases.inputs = {{0, 0, 0, 0}};
    std::string log;
    EXPECT_TRUE(evalCases(cases, &log).empty());
    EXPECT_NE(log.find("undefinedThing"), std::string::npos) << log;
}
