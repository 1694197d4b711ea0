// vitrea-merge end to end on small synthetic parts made with encodeExr (no
// OpenGL): the weighted average and its range, the outputs, the summary, and
// every refusal leaving the old output untouched.
#include <gtest/gtest.h>
#include <png.h>
#include <stdlib.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "noise.h"
#include "picture_exr.h"
#include "png_text.h"
#include "resave_exr.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

const char* const SHADER = "0123456789abcdef";

// Decodes an 8-bit RGB PNG held in memory; empty if it is not one.
std::vector<unsigned char> decodePng(const std::string& bytes, int* width, int* height) {
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    std::vector<unsigned char> pixels;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return pixels;
    image.format = PNG_FORMAT_RGB;
    pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return {};
    *width = (int)image.width;
    *height = (int)image.height;
    return pixels;
}

class Merge : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vitrea-merge-test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    // A part whose pixel values are value(i) for value index i, and whose odd
    // frames' average is odd(i) if given (an oddFrames layer).
    std::string part(const std::string& name, long first, long frames, float (*value)(size_t), int width = 3,
                     int height = 2, const std::string& shader = SHADER, const std::string& engine = "gl",
                     float (*odd)(size_t) = nullptr, const std::string& estimator = "plain") {
        ExrPicture p;
        p.estimator = estimator;
        p.width = width;
        p.height = height;
        p.firstFrame = first;
        p.frames = frames;
        p.shader = shader;
        p.engine = engine;
        p.version = "0.9";
        p.rgb.resize((size_t)width * height * 3);
        for (size_t i = 0; i < p.rgb.size(); ++i) p.rgb[i] = value(i);
        if (odd) {
            p.odd.resize(p.rgb.size());
            for (size_t i = 0; i < p.odd.size(); ++i) p.odd[i] = odd(i);
        }
        std::vector<unsigned char> bytes;
        std::string why;
        EXPECT_TRUE(encodeExr(p, &bytes, &why)) << why;
        std::string path = (dir / name).string();
        std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
        return path;
    }

    // A 3x2 part with `value` as its picture and odd layer, and feature
    // layers (values from `base`; without the lamp light unless `light`).
    std::string featuredPart(const std::string& name, long first, long frames, float base, float (*value)(size_t),
                             bool light = true) {
        std::string path = part(name, first, frames, value, 3, 2, SHADER, "gl", value);
        ExrPicture p = readBack(path);
        for (size_t i = 0; i < 6 * EXR_FEATURE_CHANNELS; ++i) {
            p.features.push_back(base + (float)i * 0.25f);
            p.oddFeatures.push_back(base - (float)i);
        }
        p.lightLayers = light;
        std::vector<unsigned char> bytes;
        std::string why;
        EXPECT_TRUE(encodeExr(p, &bytes, &why)) << why;
        std::ofstream(path, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());
        return path;
    }

    // A copy of the part at `from` in another compression.
    std::string resaved(const std::string& from, const std::string& name, Imf::Compression compression) {
        std::string path = (dir / name).string();
        resaveExr(from, path, compression);
        return path;
    }

    // vitrea-merge's status and both its streams.
    ProgramResult run(const std::vector<std::string>& args) {
        fs::path outPath = dir / "stdout", errPath = dir / "stderr";
        ProgramResult result = runProgram(VITREA_MERGE, args, outPath, errPath);
        fs::remove(outPath);
        fs::remove(errPath);
        return result;
    }

    ExrPicture readBack(const std::string& path) {
        ExrPicture p;
        std::string why;
        EXPECT_TRUE(readExr(path.c_str(), &p, &why)) << why;
        return p;
    }

    fs::path dir;
};

float valueA(size_t i) { return (float)i * 0.1f + 0.05f; }
// Value 13 (pixel (1, 1), green) is not a number.
float valueNan(size_t i) { return i == 13 ? NAN : (float)i; }
float valueB(size_t i) { return 3e7f + (float)i * 2; }
float valueC(size_t i) { return -valueB(i); }
float valueD(size_t i) { return 1.0f / (float)(i + 3); }

// Parts given out of order. B and C cancel: summed in float, A's share would be lost.
TEST_F(Merge, WeightedAverageInDoublePrecisionWithTheMergedRange) {
    std::string c = part("c.exr", 22, 4, valueC), a = part("a.exr", 17, 1, valueA), b = part("b.exr", 18, 4, valueB);
    std::string exr = (dir / "merged.exr").string(), png = (dir / "merged.png").string();
    ProgramResult r = run({"-o", exr, c, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("merged 3 parts of 3x2, 9 frames (17-25), into " + exr), std::string::npos) << r.err;
    ExrPicture merged = readBack(exr);
    EXPECT_EQ(merged.firstFrame, 17);
    EXPECT_EQ(merged.frames, 9);
    EXPECT_EQ(merged.shader, SHADER);
    EXPECT_EQ(merged.engine, "gl");
    EXPECT_EQ(merged.version, VITREA_VERSION);
    ASSERT_EQ(merged.rgb.size(), 18u);
    std::vector<float> expected(18);
    for (size_t i = 0; i < 18; ++i) {
        expected[i] = (float)(((double)valueA(i) * 1 + (double)valueB(i) * 4 + (double)valueC(i) * 4) / 9.0);
        EXPECT_EQ(merged.rgb[i], expected[i]) << "value " << i;
    }

    ASSERT_EQ(run({"--output=" + png, b, c, a}).status, 0);
    int width = 0, height = 0;
    std::vector<unsigned char> pixels = decodePng(readFile(png), &width, &height);
    ASSERT_EQ(pixels.size(), 18u);
    EXPECT_EQ(width, 3);
    EXPECT_EQ(height, 2);
    for (size_t i = 0; i < 18; ++i) EXPECT_EQ(pixels[i], displayByte(expected[i])) << "value " << i;

    // Any order gives the same bytes; standard output takes the PNG.
    ProgramResult piped = run({"-o", "-", a, b, c});
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_EQ(piped.out, readFile(png));
}

TEST_F(Merge, OnePartRoundTripsExactlyAndMergesAgain) {
    std::string a = part("a.exr", 1, 3, valueD);
    std::string once = (dir / "once.exr").string();
    ASSERT_EQ(run({a, "-o", once}).status, 0);
    ExrPicture original = readBack(a), back = readBack(once);
    EXPECT_EQ(back.rgb, original.rgb);
    EXPECT_EQ(back.firstFrame, 1);
    EXPECT_EQ(back.frames, 3);

    // A merged part merges on with the next range.
    std::string b = part("b.exr", 4, 3, valueA), both = (dir / "both.exr").string();
    ASSERT_EQ(run({b, once, "-o", both}).status, 0);
    ExrPicture merged = readBack(both);
    EXPECT_EQ(merged.frames, 6);
    EXPECT_EQ(merged.rgb[5], (float)(((double)valueD(5) * 3 + (double)valueA(5) * 3) / 6.0));
}

// A part of the one-part layout older versions wrote merges with parts of
// the current one exactly as with its own kind; --scene-linear, which such
// versions needed for a picture in linear light, is accepted and ignored.
TEST_F(Merge, OldLayoutPartsMergeWithNewOnes) {
    const std::string old13 = VITREA_FIXTURES "/old-layout/old-1-3.exr", old46 = VITREA_FIXTURES "/old-layout/old-4-6.exr";
    ExrPicture a = readBack(old13), b = readBack(old46);
    ASSERT_TRUE(a.oldLayout && b.oldLayout);
    std::vector<unsigned char> bytes;
    std::string why;
    b.version = "0.9";
    ASSERT_TRUE(encodeExr(b, &bytes, &why)) << why;
    std::string new46 = (dir / "new-4-6.exr").string();
    std::ofstream(new46, std::ios::binary).write((const char*)bytes.data(), (std::streamsize)bytes.size());

    std::string oldOnly = (dir / "old.exr").string(), mixed = (dir / "mixed.exr").string();
    ASSERT_EQ(run({"-o", oldOnly, old13, old46}).status, 0);
    ProgramResult r = run({"--scene-linear", "-o", mixed, new46, old13});
    ASSERT_EQ(r.status, 0) << r.err;
    ExrPicture once = readBack(oldOnly), twice = readBack(mixed);
    EXPECT_FALSE(twice.oldLayout);
    EXPECT_EQ(twice.frames, 6);
    EXPECT_EQ(twice.rgb, once.rgb);
    EXPECT_EQ(twice.odd, once.odd);
    for (size_t i = 0; i < a.rgb.size(); ++i)
        ASSERT_EQ(twice.rgb[i], (float)(((double)a.rgb[i] * 3 + (double)b.rgb[i] * 3) / 6.0)) << i;
}

// The feature layers merge as the picture does, each average times its
// frames (the odd ones times the odd frames); a merge with a part that has
// none (an older vitrea-still's) is the picture's merge without them, and
// with a part whose features have no lamp light, the merge of the others
// with light 0, not written.
TEST_F(Merge, FeatureLayersMergeWhileEveryPartHasThem) {
    // Frames 1-3 (odd: 1, 3) and 4-8 (odd: 5, 7).
    std::string a = featuredPart("a.exr", 1, 3, 0.5f, valueA), b = featuredPart("b.exr", 4, 5, 2.0f, valueA);
    std::string plain = part("plain.exr", 9, 2, valueA, 3, 2, SHADER, "gl", valueA);
    std::string both = (dir / "both.exr").string(), three = (dir / "three.exr").string();
    ASSERT_EQ(run({"-o", both, b, a}).status, 0);
    ExrPicture merged = readBack(both);
    ASSERT_TRUE(merged.featureLayers && merged.oddFeatureLayers);
    ExrPicture pa = readBack(a), pb = readBack(b);
    for (size_t i = 0; i < merged.features.size(); ++i) {
        ASSERT_EQ(merged.features[i], (float)(((double)pa.features[i] * 3 + (double)pb.features[i] * 5) / 8.0)) << i;
        ASSERT_EQ(merged.oddFeatures[i], (float)(((double)pa.oddFeatures[i] * 2 + (double)pb.oddFeatures[i] * 2) / 4.0))
            << i;
    }
    ASSERT_EQ(run({"-o", three, a, plain, b}).status, 0);
    ExrPicture without = readBack(three);
    EXPECT_FALSE(without.featureLayers);
    EXPECT_EQ(without.frames, 10);

    std::string unlit = featuredPart("unlit.exr", 9, 4, 1.0f, valueA, false), mixed = (dir / "mixed.exr").string();
    ASSERT_EQ(run({"-o", mixed, a, unlit, b}).status, 0);
    ExrPicture m = readBack(mixed), pu = readBack(unlit);
    ASSERT_TRUE(m.featureLayers && m.oddFeatureLayers);
    EXPECT_FALSE(m.lightLayers);
    // Frames 9-12 add odd frames 9 and 11.
    for (size_t i = 0; i < m.features.size(); ++i) {
        bool light = i % EXR_FEATURE_CHANNELS >= EXR_BASE_FEATURE_CHANNELS;
        double all = (double)pa.features[i] * 3 + (double)pb.features[i] * 5 + (double)pu.features[i] * 4;
        double odd = (double)pa.oddFeatures[i] * 2 + (double)pb.oddFeatures[i] * 2 + (double)pu.oddFeatures[i] * 2;
        ASSERT_EQ(m.features[i], light ? 0.0f : (float)(all / 12.0)) << i;
        ASSERT_EQ(m.oddFeatures[i], light ? 0.0f : (float)(odd / 6.0)) << i;
    }
}

// --denoised writes the denoised picture to its own path only: the merged
// picture is the same with or without it, a denoised EXR is no part, and
// parts without feature layers merge as before but are not denoised.
TEST_F(Merge, DenoisedPictureGoesToItsOwnPath) {
    std::string a = featuredPart("a.exr", 1, 3, 0.5f, valueA), b = featuredPart("b.exr", 4, 5, 2.0f, valueA);
    std::string plain = part("plain.exr", 9, 2, valueA, 3, 2, SHADER, "gl", valueA);
    std::string alone = (dir / "alone.exr").string(), with = (dir / "with.exr").string();
    std::string denoised = (dir / "denoised.exr").string(), denoisedPng = (dir / "denoised.png").string();
    ASSERT_EQ(run({"-o", alone, a, b}).status, 0);
    ProgramResult r = run({"-o", with, "--denoised", denoised, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find(", its denoised picture into " + denoised + "; noise "), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(", denoised "), std::string::npos) << r.err;
    ExrPicture once = readBack(alone), twice = readBack(with);
    EXPECT_EQ(twice.rgb, once.rgb);
    EXPECT_EQ(twice.odd, once.odd);
    EXPECT_EQ(twice.features, once.features);
    ExrPicture picture;
    std::string why;
    EXPECT_FALSE(readExr(denoised.c_str(), &picture, &why));
    EXPECT_NE(why.find("a denoised picture, not a sum of frames"), std::string::npos) << why;
    ASSERT_EQ(run({"-o", with, b, denoised}).status, 1);

    r = run({"--denoised", denoisedPng, a});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(pngText(readFile(denoisedPng))["vitrea:picture"], "denoised");

    r = run({"-o", with, "--denoised", denoisedPng, a, plain});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("cannot denoise: " + plain + " has no feature layers"), std::string::npos) << r.err;
    EXPECT_EQ(run({"-o", with, a, plain}).status, 0);
}

float oddA(size_t i) { return valueA(i) * (i % 2 ? 0.5f : 1.5f); }
float oddD(size_t i) { return valueD(i) * 1.25f; }
// An 8x6 picture, noiseless but for pixel (5, 4), which its odd frames see brighter.
float flat(size_t) { return 0.25f; }
float oddFlat(size_t i) { return i / 3 == 4 * 8 + 5 ? 0.5f : 0.25f; }

// The odd layers merge exactly as the averages do, and the noise of the
// merged sums is reported after the merge and in the summary.
TEST_F(Merge, OddLayersMergeAndGiveTheNoiseOfTheMergedSums) {
    // Frames 2-4 hold one odd frame (3), frames 5-9 three (5, 7, 9).
    std::string a = part("a.exr", 2, 3, valueA, 3, 2, SHADER, "gl", oddA);
    std::string d = part("d.exr", 5, 5, valueD, 3, 2, SHADER, "gl", oddD);
    std::vector<double> sum(18), odd(18);
    for (size_t i = 0; i < 18; ++i) {
        sum[i] = (double)valueA(i) * 3 + (double)valueD(i) * 5;
        odd[i] = (double)oddA(i) * 1 + (double)oddD(i) * 3;
    }
    const std::string noise = noiseText(noiseFigure(sum, odd, 8, 4));
    ASSERT_NE(noise, "noise unknown");

    std::string exr = (dir / "merged.exr").string();
    ProgramResult r = run({"-o", exr, d, a});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("into " + exr + "; " + noise + "\n"), std::string::npos) << r.err;
    ExrPicture merged = readBack(exr);
    ASSERT_TRUE(merged.oddLayer);
    ASSERT_EQ(merged.odd.size(), 18u);
    for (size_t i = 0; i < 18; ++i) EXPECT_EQ(merged.odd[i], (float)(odd[i] / 4.0)) << "value " << i;

    // The merged part reports the same, alone and merged on.
    for (const std::vector<std::string>& parts : {std::vector<std::string>{exr}, std::vector<std::string>{a, d}}) {
        ProgramResult summary = run(parts);
        ASSERT_EQ(summary.status, 0) << summary.err;
        EXPECT_NE(summary.out.find("\nnoise:   " + noise.substr(6) + "\n"), std::string::npos) << summary.out;
    }
    // One frame of each kind: the estimate needs both.
    std::string single = part("single.exr", 4, 1, valueA, 3, 2, SHADER, "gl", valueA);
    ProgramResult one = run({single});
    EXPECT_NE(one.out.find("\nnoise:   unknown\n"), std::string::npos) << one.out;
}

// The noise map shows where the noise is: bright around the one noisy pixel,
// the scale's darkest colour far from it; a legend lies below the map, which
// a small picture is enlarged to at least 480 pixels wide to hold.
TEST_F(Merge, NoiseMapShowsWhereTheNoiseIs) {
    std::string a = part("a.exr", 1, 4, flat, 8, 6, SHADER, "gl", oddFlat);
    std::string map = (dir / "map.png").string(), png = (dir / "picture.png").string();
    ProgramResult r = run({"--noise-map", map, "-o", png, a});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("into " + png + ", its noise map into " + map + "; noise "), std::string::npos) << r.err;
    int width = 0, height = 0;
    std::vector<unsigned char> pixels = decodePng(readFile(map), &width, &height);
    ASSERT_FALSE(pixels.empty());
    ASSERT_EQ(width, 480);  // 8 pixels, each 60 wide
    ASSERT_GT(height, 6 * 60);
    auto at = [&](int x, int y) { return pixels.data() + ((size_t)y * width + x) * 3; };
    const unsigned char* noisy = at(5 * 60 + 30, 4 * 60 + 30);
    const unsigned char* far = at(30, 30);
    EXPECT_GT(noisy[0] + noisy[1] + noisy[2], 300) << "the noisy pixel is not bright";
    EXPECT_EQ(std::vector<unsigned>(far, far + 3), (std::vector<unsigned>{0, 0, 4})) << "far from it is not dark";
    EXPECT_EQ(decodePng(readFile(png), &width, &height).size(), 8u * 6 * 3) << "the picture beside it";

    ProgramResult alone = run({"--noise-map", map, a});
    ASSERT_EQ(alone.status, 0) << alone.err;
    EXPECT_NE(alone.err.find("mapped the noise of 1 part of 8x6, 4 frames (1-4), into " + map), std::string::npos)
        << alone.err;
}

TEST_F(Merge, WithoutOutputSummarisesAndChecks) {
    std::string a = part("a.exr", 1, 4, valueA), b = part("b.exr", 9, 2, valueB), c = part("c.exr", 11, 2, valueC);
    ProgramResult r = run({c, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              "parts:   3\nsize:    3x2\nengine:  gl\nestimator: plain\nshader:  0123456789abcdef\n"
              "frames:  1-4, 9-12 (8 frames)\nmissing: 5-8\n"
              "noise:   unknown: " + a + " has no oddFrames layer (an older vitrea wrote it)\n");
    EXPECT_EQ(r.err, "");

    ProgramResult required = run({"--frames", "14", a, b, c});
    EXPECT_EQ(required.status, 1);
    EXPECT_NE(required.out.find("missing: 5-8, 13-14\n"), std::string::npos) << required.out;
    EXPECT_EQ(required.err, "vitrea-merge: frames 5-8, 13-14 of 1-14 are missing\n");
}

// -q leaves out the summary line but not the note of missing frames, nor a
// refusal; the picture is the same.
TEST_F(Merge, QuietPrintsOnlyNotesAndErrors) {
    std::string a = part("a.exr", 1, 2, valueA), b = part("b.exr", 3, 2, valueD), gap = part("gap.exr", 9, 1, valueB);
    std::string png = (dir / "quiet.png").string(), loud = (dir / "loud.png").string();
    const struct {
        std::vector<std::string> args;
        int status;
        const char* err;
    } cases[] = {
        {{"-q", "-o", png, a, b}, 0, ""},
        {{"--quiet", "-o", png, a, gap}, 0,
         "vitrea-merge: note: frames 3-8 are missing; the picture is the average of the 3 present\n"},
        {{"-q", "--frames", "9", "-o", png, a, gap}, 1, "vitrea-merge: frames 3-8 of 1-9 are missing\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[0] + " " + c.args.back());
        ProgramResult r = run(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
    }
    ProgramResult quiet = run({"-q", "-o", png, a, b}), said = run({"-o", loud, a, b});
    ASSERT_EQ(said.status, 0);
    EXPECT_NE(said.err.find("merged 2 parts"), std::string::npos) << said.err;
    EXPECT_EQ(readFile(png), readFile(loud));
}

// The merged PNG records what it shows under vitrea-still's keys: every range
// held, the frames, the parts' engine and estimator, the noise.
TEST_F(Merge, PngRecordsTheMerge) {
    std::string a = part("a.exr", 1, 2, valueA, 3, 2, SHADER, "cpu", valueD, "nee"),
                b = part("b.exr", 9, 3, valueD, 3, 2, SHADER, "cpu", valueA, "nee");
    std::string png = (dir / "merged.png").string();
    ProgramResult r = run({"-o", png, b, a});
    ASSERT_EQ(r.status, 0) << r.err;
    std::map<std::string, std::string> text = pngText(readFile(png));
    EXPECT_EQ(text["Software"], std::string("vitrea-merge ") + VITREA_VERSION);
    EXPECT_EQ(text["vitrea:frames"], "5");
    EXPECT_EQ(text["vitrea:ranges"], "1-2, 9-11");
    EXPECT_EQ(text["vitrea:engine"], "cpu");
    EXPECT_EQ(text["vitrea:estimator"], "nee");
    size_t at = r.err.rfind("; noise ");
    ASSERT_NE(at, std::string::npos) << r.err;
    EXPECT_EQ(text["vitrea:noise"], r.err.substr(at + 8, r.err.size() - at - 9));
    EXPECT_NE(text.count("vitrea:renderSeconds"), 0u);
}

// Frames missing without --frames: the PNG averages the frames present and says so.
TEST_F(Merge, PngOfPartsWithAGapAveragesTheFramesPresent) {
    std::string a = part("a.exr", 1, 2, valueA), b = part("b.exr", 5, 6, valueD);
    std::string png = (dir / "gap.png").string();
    ProgramResult r = run({"-o", png, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("frames 3-4 are missing; the picture is the average of the 8 present"), std::string::npos)
        << r.err;
    int width = 0, height = 0;
    std::vector<unsigned char> pixels = decodePng(readFile(png), &width, &height);
    ASSERT_EQ(pixels.size(), 18u);
    for (size_t i = 0; i < 18; ++i)
        EXPECT_EQ(pixels[i], displayByte((float)(((double)valueA(i) * 2 + (double)valueD(i) * 6) / 8.0)));
}

// Parts with frames between them (a farm's open-ended ranges) merge into an
// EXR whose header names its ranges; such a merge merges on exactly (the
// weighted sum of its average and the others'), its ranges joining where they
// touch, and a frame held twice is refused wherever it lies.
TEST_F(Merge, PartsWithFramesBetweenThemMergeIntoAPartNamingItsRanges) {
    std::string a = part("a.exr", 1, 4, valueA, 3, 2, SHADER, "gl", oddA);
    std::string b = part("b.exr", 101, 3, valueD, 3, 2, SHADER, "gl", oddD);
    std::string c = part("c.exr", 201, 2, valueB, 3, 2, SHADER, "gl", oddFlat);
    std::string spread = (dir / "spread.exr").string();
    ProgramResult r = run({"-o", spread, c, a, b});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("merged 3 parts of 3x2, 9 frames (1-4, 101-103, 201-202), into " + spread), std::string::npos)
        << r.err;
    ExrPicture merged = readBack(spread);
    EXPECT_EQ(merged.firstFrame, 1);
    EXPECT_EQ(merged.frames, 9);
    EXPECT_EQ(merged.ranges, (std::vector<FrameRange>{{1, 4}, {101, 103}, {201, 202}}));
    // Odd frames: 1, 3; 101, 103; 201.
    for (size_t i = 0; i < 18; ++i) {
        EXPECT_EQ(merged.rgb[i], (float)(((double)valueA(i) * 4 + (double)valueD(i) * 3 + (double)valueB(i) * 2) / 9.0));
        EXPECT_EQ(merged.odd[i], (float)(((double)oddA(i) * 2 + (double)oddD(i) * 2 + (double)oddFlat(i)) / 5.0));
    }

    std::string between = part("between.exr", 5, 96, valueC, 3, 2, SHADER, "gl", valueC);
    std::string after = part("after.exr", 203, 8, valueC, 3, 2, SHADER, "gl", valueC);
    std::string rest = part("rest.exr", 104, 97, valueA, 3, 2, SHADER, "gl", valueA);
    std::string across = part("across.exr", 102, 50, valueC, 3, 2, SHADER, "gl", valueC);
    const struct {
        std::vector<std::string> parts, options;
        std::vector<FrameRange> ranges;  // of the merge; none: refused with `refusal`
        std::string refusal;
    } cases[] = {
        {{spread, between}, {}, {{1, 103}, {201, 202}}, ""},
        {{after, spread}, {}, {{1, 4}, {101, 103}, {201, 210}}, ""},
        {{between, rest, spread}, {"--frames", "202"}, {{1, 202}}, ""},
        {{spread, across}, {}, {}, spread + " and " + across + " both hold frames 102-103"},
        {{spread, between}, {"--frames", "202"}, {}, "frames 104-200 of 1-202 are missing"},
        {{spread, a}, {}, {}, spread + " and " + a + " both hold frames 1-4"},
    };
    std::string again = (dir / "again.exr").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.parts.size());
        std::vector<std::string> args = {"-o", again};
        args.insert(args.end(), c.parts.begin(), c.parts.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        ProgramResult m = run(args);
        if (c.ranges.empty()) {
            EXPECT_EQ(m.status, 1) << m.err;
            EXPECT_NE(m.err.find(c.refusal), std::string::npos) << m.err;
            continue;
        }
        ASSERT_EQ(m.status, 0) << m.err;
        ExrPicture p = readBack(again);
        EXPECT_EQ(frameRanges(p), c.ranges);
        EXPECT_EQ(p.ranges.empty(), c.ranges.size() == 1);
        // The weighted sum of what was given, the spread merge as its average.
        double frames = 0, sum = 0;
        for (const std::string& path : c.parts) {
            ExrPicture given = readBack(path);
            frames += (double)given.frames;
            sum += (double)given.rgb[7] * (double)given.frames;
        }
        EXPECT_EQ(p.rgb[7], (float)(sum / frames));
    }
    // The summary names the ranges and the frames between them.
    ProgramResult summary = run({spread});
    EXPECT_NE(summary.out.find("frames:  1-4, 101-103, 201-202 (9 frames)\nmissing: 5-100, 104-200\n"),
              std::string::npos)
        << summary.out;
}

// Standard error and output a pipe whose reader has gone: the lines fail
// quietly, and the merge is written and ends with status 0.
TEST_F(Merge, ClosedPipeOnStandardErrorLosesNoWork) {
    std::string a = part("a.exr", 1, 4, valueA), b = part("b.exr", 5, 4, valueD);
    std::string exr = (dir / "merged.exr").string();
    ProgramResult r = runProgramIntoClosedPipe(VITREA_MERGE, {"-o", exr, a, b});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(readBack(exr).frames, 8);
    // A picture for standard output cannot be written there: a failure, not a signal.
    r = runProgramIntoClosedPipe(VITREA_MERGE, {"-o", "-", a, b});
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.status, 1);
}

TEST_F(Merge, RefusesWithOneLineAndLeavesTheOutputAlone) {
    std::string a = part("a.exr", 1, 4, valueA), b = part("b.exr", 5, 4, valueB);
    std::string wide = part("wide.exr", 5, 4, valueB, 4, 2);
    std::string shader = part("shader.exr", 5, 4, valueB, 3, 2, "fedcba9876543210");
    std::string cpu = part("cpu.exr", 5, 4, valueB, 3, 2, SHADER, "cpu");
    std::string nee = part("nee.exr", 5, 4, valueB, 3, 2, SHADER, "gl", nullptr, "nee");
    std::string overlap = part("overlap.exr", 3, 4, valueC);
    std::string later = part("later.exr", 11, 2, valueC);
    std::string touching = part("touching.exr", 4, 2, valueC);
    std::string nan = part("nan.exr", 5, 4, valueNan);
    std::string dwaa = resaved(b, "dwaa.exr", Imf::DWAA_COMPRESSION);
    std::string pxr24 = resaved(b, "pxr24.exr", Imf::PXR24_COMPRESSION);
    // Finite, but past what scene-linear light holds in a float.
    std::string bright = part("bright.exr", 5, 4, [](size_t i) { return i == 4 ? 1e20f : 0.5f; });
    fs::copy_file(a, dir / "copy.exr");
    std::string copy = (dir / "copy.exr").string();
    std::string cut = (dir / "cut.exr").string();
    std::string text = (dir / "text.exr").string();
    std::string bytes = readFile(b);
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() - 20);
    std::ofstream(text) << "not a picture\n";
    std::string missing = (dir / "missing.exr").string();
    // The output as one of the parts, by its name, a symbolic and a hard link.
    fs::create_symlink(a, dir / "link.exr");
    fs::create_hard_link(a, dir / "hard.exr");
    std::string link = (dir / "link.exr").string(), hard = (dir / "hard.exr").string();
    // A header declaring 65536x65536 with no pixels behind it.
    std::string huge = (dir / "huge.exr").string();
    // (The data part's header, its window and count of blocks changed.)
    std::string header = bytes.substr(0, bytes.rfind("vitreaVersion") + 40);
    size_t window = header.rfind("dataWindow") + 11 + 6 + 4 + 8;
    header.replace(window, 8, std::string("\xff\xff\0\0\xff\xff\0\0", 8));
    header.replace(header.rfind("chunkCount") + 11 + 4 + 4, 4, std::string("\0\x10\0\0", 4));
    header.resize(524 * 1024);
    std::ofstream(huge, std::ios::binary) << header;
    // A name with a line feed and a terminal escape, shown quoted.
    std::string hostile = (dir / "x\n\x1b[2Jy.exr").string();
    // A final merge in scene-linear light of an older vitrea is no part.
    std::string linear = VITREA_FIXTURES "/old-layout/old-linear.exr";

    const struct {
        std::vector<std::string> parts;
        std::string output;  // relative to dir; "" for none
        std::vector<std::string> options;
        int status;
        std::string message;
    } cases[] = {
        {{a, wide}, "out.png", {}, 1, wide + ": the picture is 4x2, but " + a + " is 3x2"},
        {{a, shader}, "out.exr", {}, 1, shader + ": rendered by another shader than " + a},
        {{a, cpu}, "out.exr", {}, 1, cpu + ": rendered by the cpu engine, but " + a + " by the gl engine"},
        {{a, nee}, "out.exr", {}, 1, nee + ": rendered with the nee estimator, but " + a + " with the plain estimator"},
        {{a, b, overlap}, "out.exr", {}, 1, a + " and " + overlap + " both hold frames 3-4"},
        {{touching, a}, "out.png", {}, 1, a + " and " + touching + " both hold frame 4"},
        {{a, b, a}, "out.exr", {}, 1, a + " and " + a + " are the same part, given twice"},
        {{a, copy}, "out.png", {}, 1, a + " and " + copy + " both hold frames 1-4"},
        {{a, cut}, "out.exr", {}, 1, cut + ": truncated"},
        {{a, nan}, "out.exr", {}, 1, nan + ": holds a value that is not finite at pixel (1, 1)"},
        {{a, dwaa}, "out.exr", {}, 1, dwaa + ": compressed with DWAA, which loses data: vitrea reads only losslessly"},
        {{pxr24, a}, "out.png", {}, 1, pxr24 + ": compressed with PXR24, which loses data"},
        {{pxr24}, "", {}, 1, pxr24 + ": compressed with PXR24"},
        {{a, bright}, "out.exr", {}, 1,
         "/out.exr': the merged picture holds a value whose scene-linear light is not finite at pixel (1, 0)"},
        {{text, a}, "out.exr", {}, 1, text + ": not an OpenEXR file"},
        {{a, missing}, "out.png", {}, 1, missing + ": No such file or directory"},
        {{b, later}, "out.png", {"--frames", "12"}, 1, "frames 1-4, 9-10 of 1-12 are missing"},
        {{a, b}, "out.png", {"--frames", "6"}, 1, b + " holds frames 5-8, beyond --frames 6"},
        {{a, b}, "out.png", {"--frames", "9"}, 1, "frame 9 of 1-9 is missing"},
        {{linear, b}, "out.exr", {}, 1, linear + ": a final picture in scene-linear light, not a part"},
        {{}, "out.png", {}, 2, "no parts given"},
        {{a}, "out.tif", {}, 2, "out.tif' must end in .png or .exr (see --help)"},
        {{a}, "out.png", {"--frames", "0"}, 2, "invalid frame count '0'"},
        {{a}, "out.png", {"-f", "4x"}, 2, "invalid frame count '4x'"},
        {{a, "-"}, "out.png", {}, 2, "parts are read from files, not from standard input"},
        {{a}, "out.png", {"--quick"}, 2, "unknown option '--quick'"},
        {{a}, "out.png", {"--frames"}, 2, "option '--frames' needs a value"},
        {{a}, "", {"-o", (dir / "no-such-dir" / "x.png").string()}, 1, "cannot create a file in"},
        {{a, b}, "", {"-o", a}, 1, "the output '" + a + "' is the part '" + a + "'"},
        {{a, b}, "", {"-o", link}, 1, "the output '" + link + "' is the part '" + a + "'"},
        {{b, a}, "", {"-o", hard}, 1, "the output '" + hard + "' is the part '" + a + "'"},
        {{huge}, "out.png", {}, 1, huge + ": truncated or damaged: the pixels of rows 0-15 are not in the file"},
        {{huge}, "", {}, 1, huge + ": truncated or damaged"},
        {{a, hostile}, "out.png", {}, 1, "'" + dir.string() + "/x'$'\\n\\033''[2Jy.exr': No such file"},
        {{a}, "out.png", {"-zq"}, 2, "unknown option '-z'"},
        {{a}, "out.png", {"--noise-map", "map.tif"}, 2, "noise map 'map.tif' must end in .png"},
        {{a, b}, "out.png", {"--noise-map", (dir / "map.png").string()}, 1,
         "cannot draw a noise map: " + a + " has no oddFrames layer"},
        {{a}, "", {"-o", (dir / "same.png").string(), "--noise-map", (dir / "same.png").string()}, 1,
         "the picture and the noise map would both be written to"},
        {{a}, "out.png", {"-z", "--frames"}, 2, "unknown option '-z'"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args;
        std::string output;
        if (!c.output.empty()) {
            output = (dir / c.output).string();
            std::ofstream(output) << "old";
            args = {"-o", output};
        }
        args.insert(args.end(), c.parts.begin(), c.parts.end());
        args.insert(args.end(), c.options.begin(), c.options.end());
        SCOPED_TRACE(c.message);
        ProgramResult r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_EQ(r.err.rfind("vitrea-merge: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
        EXPECT_EQ(r.out, "");
        if (!output.empty()) {
            EXPECT_EQ(readFile(output), "old");
        }
    }
    // The parts named as outputs are untouched.
    ExrPicture kept;
    std::string why;
    EXPECT_TRUE(readExr(a.c_str(), &kept, &why)) << why;
    EXPECT_EQ(kept.frames, 4);
    // Nothing but the fixtures and the old outputs: no temporary left behind.
    for (const auto& entry : fs::directory_iterator(dir))
        EXPECT_EQ(entry.path().filename().string()[0] != '.', true) << entry.path();
}

}  // namespace
