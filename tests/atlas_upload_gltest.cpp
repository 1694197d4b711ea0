// The atlas upload inside initRenderer, on the offscreen llvmpipe context: the
// texture on unit 1 holds the transformed picture, unit 0 and the active unit
// are left as the renderer expects.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "atlas.h"
#include "distance_transform.h"
#include "gl_fixture.h"
#include "glyphs.h"
#include "platform.h"
#include "renderer.h"

namespace {

TEST(AtlasUpload, InitRendererLeavesTheAtlasOnUnitOne) {
    std::string why;
    if (!useTestContext(&why)) GTEST_SKIP() << why;
    initRenderer();

    GLint active = 0, unit0 = 0, unit1 = 0;
    glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit0);
    EXPECT_EQ(active, GL_TEXTURE0);
    EXPECT_EQ((GLuint)unit0, accumTextures[1]);

    auto activeTexture = (PFNGLACTIVETEXTUREPROC)glProcAddress("glActiveTexture");
    activeTexture(GL_TEXTURE1);
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &unit1);
    EXPECT_NE(atlasTexture, 0u);
    EXPECT_EQ((GLuint)unit1, atlasTexture);

    GLint width = 0, height = 0, format = 0, minFilter = 0, magFilter = 0, wrapS = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &height);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_INTERNAL_FORMAT, &format);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, &minFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, &magFilter);
    glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, &wrapS);
    EXPECT_EQ(width, ATLAS_WIDTH);
    EXPECT_EQ(height, ATLAS_HEIGHT);
    EXPECT_EQ(format, GL_RGBA);
    EXPECT_EQ(minFilter, GL_LINEAR);
    EXPECT_EQ(magFilter, GL_LINEAR);
    EXPECT_EQ(wrapS, GL_REPEAT);

    std::vector<unsigned char> texels(4 * ATLAS_WIDTH * ATLAS_HEIGHT);
    glPixelStorei(GL_PACK_ALIGNMENT, 4);
    glGetTexImage(GL_TEXTURE_2D, 0, GL_RGBA, GL_UNSIGNED_BYTE, texels.data());
    activeTexture(GL_TEXTURE0);

    // The same picture built again on the CPU: memory byte 0 is R, the first
    // memory row texel row 0.
    unsigned char* expected = rasterizeGlyphs();
    distanceTransform2D(expected);
    int differences = 0, zeros = 0, far = 0;
    for (int i = 0; i < ATLAS_WIDTH * ATLAS_HEIGHT; ++i) {
        for (int b = 0; b < 4; ++b) differences += texels[4 * i + b] != expected[4 * i + b];
        zeros += texels[4 * i] == 0;
        far += texels[4 * i] == 255;
    }
    EXPECT_EQ(differences, 0);
    EXPECT_GT(zeros, 50000) << "glyph ink";
    EXPECT_GT(far, 100000) << "background far from ink";
}

}  // namespace
