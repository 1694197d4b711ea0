// vitrea's OpenEXR pictures: exact round trips, refusals of foreign, damaged
// and hostile files with one-line reasons, files cut or corrupted anywhere,
// the display rounding, and the noise estimate of the 8-bit picture.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfIntAttribute.h>
#include <ImfOutputFile.h>
#include <ImfPreviewImage.h>
#include <ImfStringAttribute.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "noise.h"
#include "picture_exr.h"
#include "picture_png.h"

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<unsigned char>;

// A picture with every kind of value an average can hold, also non-finite ones.
ExrPicture samplePicture(int width, int height) {
    ExrPicture p;
    p.width = width;
    p.height = height;
    p.firstFrame = 17;
    p.frames = 48;
    p.shader = "5d41402abc4b2a76b9719d911017c592";
    p.engine = "cpu";
    p.version = "9.8.7";
    p.software = "vitrea-test";
    p.renderSeconds = 12.5;
    p.rgb.resize((size_t)width * height * 3);
    const float specials[] = {0.0f, -0.0f, 1e-42f, -3.5f, 1e30f, INFINITY, NAN, 1.0f};
    for (size_t i = 0; i < p.rgb.size(); ++i)
        p.rgb[i] = i % 11 == 0 ? specials[(i / 11) % 8] : (float)(sin((double)i) * 2.0 + 0.5);
    return p;
}

Bytes encoded(const ExrPicture& p) {
    Bytes bytes;
    std::string why;
    EXPECT_TRUE(encodeExr(p, &bytes, &why)) << why;
    return bytes;
}

size_t find(const Bytes& bytes, const std::string& text) {
    auto at = std::search(bytes.begin(), bytes.end(), text.begin(), text.end());
    return at == bytes.end() ? std::string::npos : (size_t)(at - bytes.begin());
}

size_t findLast(const Bytes& bytes, const std::string& text) {
    auto at = std::find_end(bytes.begin(), bytes.end(), text.begin(), text.end());
    return at == bytes.end() ? std::string::npos : (size_t)(at - bytes.begin());
}

void putInt(Bytes* bytes, size_t at, int32_t value) {
    for (int i = 0; i < 4; ++i) (*bytes)[at + i] = (unsigned char)((uint32_t)value >> (8 * i));
}

class ExrFiles : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/vitrea-exr-test.XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        dir = name;
    }
    void TearDown() override { fs::remove_all(dir); }

    std::string save(const std::string& name, const Bytes& bytes) {
        std::string path = (dir / name).string();
        std::ofstream out(path, std::ios::binary);
        out.write((const char*)bytes.data(), (std::streamsize)bytes.size());
        return path;
    }

    // An EXR written with OpenEXR directly: `change` sets up the header, then
    // every vitrea attribute it did not set is added, except `omit`.
    std::string foreign(const std::string& name, const std::function<void(Imf::Header&)>& change,
                        const std::vector<std::pair<const char*, Imf::PixelType>>& channels = {
                            {"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}},
                        const std::string& omit = "") {
        const int width = 4, height = 3;
        Imf::Header header(width, height);
        change(header);
        auto add = [&](const char* attribute, const Imf::Attribute& value) {
            if (omit != attribute && header.find(attribute) == header.end()) header.insert(attribute, value);
        };
        add("vitreaFirstFrame", Imf::IntAttribute(1));
        add("vitreaFrames", Imf::IntAttribute(4));
        add("vitreaShader", Imf::StringAttribute("abc"));
        add("vitreaEngine", Imf::StringAttribute("gl"));
        add("vitreaVersion", Imf::StringAttribute("1.0"));
        for (const auto& channel : channels) header.channels().insert(channel.first, Imf::Channel(channel.second));
        change(header);
        std::vector<float> values((size_t)width * height * channels.size(), 0.25f);
        std::vector<uint16_t> halves(values.size(), 0x3400);
        Imf::FrameBuffer buffer;
        const Imath::Box2i& window = header.dataWindow();
        for (size_t c = 0; c < channels.size(); ++c) {
            bool half = channels[c].second == Imf::HALF;
            size_t size = half ? 2 : 4;
            char* base = half ? (char*)(halves.data() + c) : (char*)(values.data() + c);
            base -= (window.min.x + (ptrdiff_t)window.min.y * width) * size * channels.size();
            buffer.insert(channels[c].first,
                          Imf::Slice(channels[c].second, base, size * channels.size(), size * channels.size() * width));
        }
        std::string path = (dir / name).string();
        Imf::OutputFile file(path.c_str(), header);
        file.setFrameBuffer(buffer);
        file.writePixels(height);
        return path;
    }

    fs::path dir;
};

void expectSamePicture(const ExrPicture& a, const ExrPicture& b) {
    EXPECT_EQ(a.width, b.width);
    EXPECT_EQ(a.height, b.height);
    EXPECT_EQ(a.firstFrame, b.firstFrame);
    EXPECT_EQ(a.frames, b.frames);
    EXPECT_EQ(a.shader, b.shader);
    EXPECT_EQ(a.engine, b.engine);
    EXPECT_EQ(a.version, b.version);
    EXPECT_EQ(a.renderSeconds, b.renderSeconds);
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    // Bit for bit, so that NaN compares too.
    EXPECT_TRUE(a.rgb.empty() || memcmp(a.rgb.data(), b.rgb.data(), a.rgb.size() * sizeof(float)) == 0)
        << "pixels differ";
    ASSERT_EQ(a.odd.size(), b.odd.size());
    EXPECT_TRUE(a.odd.empty() || memcmp(a.odd.data(), b.odd.data(), a.odd.size() * sizeof(float)) == 0)
        << "odd-frame values differ";
    EXPECT_EQ(a.features, b.features);
    EXPECT_EQ(a.oddFeatures, b.oddFeatures);
}

// Sizes across one and several decoding bands, down to one pixel and up to
// the widest side; with no further layer, the oddFrames layer, and the
// feature layers without and with their odd halves.
TEST_F(ExrFiles, RoundTripKeepsEveryBitAndAttribute) {
    const int sizes[][2] = {{1, 1}, {7, 5}, {4096, 100}, {EXR_MAX_SIDE, 1}};
    for (const auto& size : sizes) {
        for (int layers = 0; layers < 4; ++layers) {
            SCOPED_TRACE(std::to_string(size[0]) + "x" + std::to_string(size[1]) + " layers " + std::to_string(layers));
            ExrPicture original = samplePicture(size[0], size[1]);
            size_t featureValues = original.rgb.size() / 3 * EXR_FEATURE_CHANNELS;
            if (layers == 1 || layers == 3) original.odd.assign(original.rgb.rbegin(), original.rgb.rend());
            if (layers >= 2)
                for (size_t i = 0; i < featureValues; ++i) original.features.push_back((float)i * 0.5f - 3.0f);
            if (layers == 3) original.oddFeatures.assign(original.features.rbegin(), original.features.rend());
            std::string path = save("round.exr", encoded(original));
            ExrPicture back;
            std::string why;
            ASSERT_TRUE(readExr(path.c_str(), &back, &why)) << why;
            expectSamePicture(original, back);
            EXPECT_EQ(back.oddLayer, !original.odd.empty());
            EXPECT_EQ(back.featureLayers, layers >= 2);
            EXPECT_EQ(back.oddFeatureLayers, layers == 3);
            EXPECT_FALSE(back.oldLayout);

            ExrPicture header;
            ASSERT_TRUE(readExrHeader(path.c_str(), &header, &why)) << why;
            original.rgb.clear();
            original.odd.clear();
            original.features.clear();
            original.oddFeatures.clear();
            expectSamePicture(original, header);
            EXPECT_EQ(header.oddLayer, back.oddLayer);
            EXPECT_EQ(header.featureLayers, back.featureLayers);
        }
    }
}

// Features without the lamp light, as vitrea wrote them before it kept it:
// written without the light channels, read back with light 0 and
// lightLayers false, every other feature value kept.
TEST_F(ExrFiles, FeaturesWithoutLampLightReadWithLightZero) {
    ExrPicture original = samplePicture(5, 3);
    size_t featureValues = original.rgb.size() / 3 * EXR_FEATURE_CHANNELS;
    for (size_t i = 0; i < featureValues; ++i) original.features.push_back((float)i + 1.0f);
    original.oddFeatures.assign(original.features.rbegin(), original.features.rend());
    original.lightLayers = false;
    Bytes bytes = encoded(original);
    EXPECT_EQ(find(bytes, "light.R"), std::string::npos);
    std::string path = save("unlit.exr", bytes);
    ExrPicture back;
    std::string why;
    ASSERT_TRUE(readExr(path.c_str(), &back, &why)) << why;
    EXPECT_TRUE(back.featureLayers && back.oddFeatureLayers);
    EXPECT_FALSE(back.lightLayers);
    ASSERT_EQ(back.features.size(), featureValues);
    ASSERT_EQ(back.oddFeatures.size(), featureValues);
    for (size_t i = 0; i < featureValues; ++i) {
        bool light = i % EXR_FEATURE_CHANNELS >= EXR_BASE_FEATURE_CHANNELS;
        EXPECT_EQ(back.features[i], light ? 0.0f : original.features[i]) << i;
        EXPECT_EQ(back.oddFeatures[i], light ? 0.0f : original.oddFeatures[i]) << i;
    }
    original.lightLayers = true;
    ASSERT_TRUE(readExr(save("lit.exr", encoded(original)).c_str(), &back, &why)) << why;
    EXPECT_TRUE(back.lightLayers);
    EXPECT_EQ(back.features, original.features);
}

// Files of the one-part layout that vitrea wrote before its pictures became
// scene-linear read as they always did; its scene-linear finals stay refused.
TEST(OldLayout, PartsStillReadAndFinalsStayRefused) {
    const std::string dir = VITREA_FIXTURES "/old-layout/";
    ExrPicture part;
    std::string why;
    ASSERT_TRUE(readExr((dir + "old-1-3.exr").c_str(), &part, &why)) << why;
    EXPECT_TRUE(part.oldLayout);
    EXPECT_EQ(part.width, 8);
    EXPECT_EQ(part.height, 6);
    EXPECT_EQ(part.frames, 3);
    EXPECT_TRUE(part.oddLayer);
    EXPECT_FALSE(part.featureLayers);
    EXPECT_EQ(part.rgb.size(), 8u * 6 * 3);
    std::string linear = dir + "old-linear.exr";
    EXPECT_FALSE(readExr(linear.c_str(), &part, &why));
    EXPECT_NE(why.find("a final picture in scene-linear light, not a part"), std::string::npos) << why;
}

// Merging and resuming refuse a value that is not finite, in the picture or
// its odd layer, naming the pixel.
TEST(AllFinite, FindsTheFirstValueThatIsNot) {
    ExrPicture p;
    p.width = 4;
    p.height = 3;
    p.rgb.assign(36, 0.5f);
    p.odd.assign(36, 0.25f);
    std::string why;
    EXPECT_TRUE(allFinite(p, &why));
    p.odd[(2 * 4 + 3) * 3 + 2] = INFINITY;
    EXPECT_FALSE(allFinite(p, &why));
    EXPECT_EQ(why, "holds a value that is not finite in the oddFrames layer at pixel (3, 2)");
    p.rgb[(1 * 4 + 2) * 3] = NAN;
    EXPECT_FALSE(allFinite(p, &why));
    EXPECT_EQ(why, "holds a value that is not finite at pixel (2, 1)");
}

// What encodeExr would write must be finite: the average, the odd and
// feature layers, and the picture part's scene-linear values, whose power
// overflows a float for averages past about 1e16.
TEST(FiniteAsWritten, ChecksTheValuesThatWouldBeWritten) {
    const struct {
        const char* what;
        float value, odd, feature;  // at pixel (2, 1)
        std::string refusal;  // empty: written
    } cases[] = {
        {"a picture", 0.5f, 0.5f, 0.5f, ""},
        {"a bright picture", 1e15f, 0.5f, 0.5f, ""},
        {"an infinity", INFINITY, 0.5f, 0.5f, "holds a value that is not finite at pixel (2, 1)"},
        {"an odd NaN", 0.5f, NAN, 0.5f, "holds a value that is not finite in the oddFrames layer at pixel (2, 1)"},
        {"a feature's infinity", 0.5f, 0.5f, -INFINITY,
         "holds a value that is not finite in the feature layers at pixel (2, 1)"},
        {"past 1e16", 1e17f, 0.5f, 0.5f, "holds a value whose scene-linear light is not finite at pixel (2, 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ExrPicture p;
        p.width = 4;
        p.height = 3;
        p.rgb.assign(36, 0.25f);
        p.odd.assign(36, 0.25f);
        p.features.assign(12 * EXR_FEATURE_CHANNELS, 0.25f);
        p.rgb[(1 * 4 + 2) * 3 + 1] = c.value;
        p.odd[(1 * 4 + 2) * 3 + 1] = c.odd;
        p.features[(1 * 4 + 2) * EXR_FEATURE_CHANNELS + 6] = c.feature;
        std::string why;
        EXPECT_EQ(finiteAsWritten(p, &why), c.refusal.empty());
        if (!c.refusal.empty()) {
            EXPECT_EQ(why, c.refusal);
        }
    }
}

TEST_F(ExrFiles, EmptyVersionIsThisBuildsAndTheLargestRangeFits) {
    ExrPicture p = samplePicture(2, 2);
    p.version.clear();
    p.firstFrame = INT_MAX;
    p.frames = 1;
    std::string path = save("v.exr", encoded(p));
    ExrPicture back;
    std::string why;
    ASSERT_TRUE(readExr(path.c_str(), &back, &why)) << why;
    EXPECT_EQ(back.version, VITREA_VERSION);
    EXPECT_EQ(back.firstFrame, INT_MAX);
}

// A picture of several frame ranges names them in its header; a damaged list
// is refused on reading, as every other attribute is.
TEST_F(ExrFiles, FrameRangesRoundTripAndDamagedOnesAreRefused) {
    ExrPicture p = samplePicture(3, 2);
    p.firstFrame = 1;
    p.frames = 4 + 3 + 1;
    p.ranges = {{1, 4}, {4194305, 4194307}, {INT_MAX, INT_MAX}};
    Bytes bytes = encoded(p);
    std::string path = save("ranges.exr", bytes);
    ExrPicture back;
    std::string why;
    ASSERT_TRUE(readExrHeader(path.c_str(), &back, &why)) << why;
    EXPECT_EQ(back.ranges, p.ranges);
    EXPECT_EQ(frameRanges(back), p.ranges);
    ExrPicture one = samplePicture(3, 2);
    EXPECT_EQ(frameRanges(one), (std::vector<FrameRange>{{one.firstFrame, one.firstFrame + one.frames - 1}}));

    // The attribute's text, changed in place to the same length.
    const std::string text = "1-4,4194305-4194307,2147483647-2147483647";
    const struct {
        std::string replacement, reason;
    } damaged[] = {
        {"1-4,4194305-4194307,2147483647-2147483648", "frame range outside"},
        {"1-4,4194305-4194307;2147483647-2147483647", "not a list of frame ranges"},
        {"1-4,4194305-4194307,02147483647-214748364", "not a list of frame ranges"},
        {"1-4,4194305-4194308,2147483647-2147483647", "not the header's"},
        {"1-4,4194305-04194307,2147483647-214748364", "not a list of frame ranges"},
        {"1-4,2147483647-2147483647,4194305-4194307", "out of order"},
    };
    std::string all(bytes.begin(), bytes.end());
    size_t at = all.rfind(text);  // in the data part
    ASSERT_NE(at, std::string::npos);
    for (const auto& d : damaged) {
        SCOPED_TRACE(d.replacement);
        ASSERT_EQ(d.replacement.size(), text.size());
        std::string changed = all;
        changed.replace(at, text.size(), d.replacement);
        std::string damagedPath = save("damaged.exr", Bytes(changed.begin(), changed.end()));
        EXPECT_FALSE(readExrHeader(damagedPath.c_str(), &back, &why));
        EXPECT_NE(why.find("invalid attribute vitreaRanges: "), std::string::npos) << why;
        EXPECT_NE(why.find(d.reason), std::string::npos) << why;
    }
}

TEST(EncodeExr, RefusesWhatCannotBeReadBack) {
    struct Case {
        const char* what;
        std::function<void(ExrPicture&)> change;
    } cases[] = {
        {"no width", [](ExrPicture& p) { p.width = 0; }},
        {"too tall", [](ExrPicture& p) { p.height = EXR_MAX_SIDE + 1; }},
        {"too few values", [](ExrPicture& p) { p.rgb.pop_back(); }},
        {"frame 0", [](ExrPicture& p) { p.firstFrame = 0; }},
        {"no frames", [](ExrPicture& p) { p.frames = 0; }},
        {"range past INT_MAX", [](ExrPicture& p) { p.firstFrame = INT_MAX, p.frames = 2; }},
        {"count past INT_MAX", [](ExrPicture& p) { p.frames = (long)INT_MAX + 1; }},
        {"empty shader", [](ExrPicture& p) { p.shader.clear(); }},
        {"line feed in the engine", [](ExrPicture& p) { p.engine = "g\nl"; }},
        {"long version", [](ExrPicture& p) { p.version.assign(EXR_MAX_TEXT + 1, '1'); }},
        {"odd layer of another size", [](ExrPicture& p) { p.odd.assign(p.rgb.size() - 3, 0.0f); }},
        {"one range", [](ExrPicture& p) { p.ranges = {{1, 4}}; }},
        {"ranges touching", [](ExrPicture& p) { p.ranges = {{1, 2}, {3, 4}}; }},
        {"ranges out of order", [](ExrPicture& p) { p.ranges = {{6, 7}, {1, 2}}, p.firstFrame = 6; }},
        {"ranges not the frame count", [](ExrPicture& p) { p.ranges = {{1, 2}, {6, 7}}, p.frames = 5; }},
        {"ranges not from the first frame", [](ExrPicture& p) { p.ranges = {{2, 3}, {6, 7}}; }},
        {"too many ranges", [](ExrPicture& p) {
             p.ranges.clear();
             for (long i = 0; i <= EXR_MAX_RANGES; ++i) p.ranges.push_back({1 + 2 * i, 1 + 2 * i});
             p.frames = EXR_MAX_RANGES + 1;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExrPicture p = samplePicture(3, 2);
        c.change(p);
        Bytes bytes = {1, 2, 3};
        std::string why;
        EXPECT_FALSE(encodeExr(p, &bytes, &why));
        EXPECT_EQ(why.rfind("cannot write an EXR", 0), 0u) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
}

TEST_F(ExrFiles, RefusesForeignAndDamagedFilesWithOneLineNamingThem) {
    Bytes good = encoded(samplePicture(16, 40));
    struct Case {
        std::string path;
        const char* reason;
        bool headerReadable;  // the damage lies only in the decoded pixels
    };
    std::vector<Case> cases;
    cases.push_back({(dir / "missing.exr").string(), "No such file", false});
    cases.push_back({dir.string(), "is a directory", false});
    cases.push_back({save("empty.exr", {}), "empty file", false});
    cases.push_back({save("text.exr", Bytes{'h', 'e', 'l', 'l', 'o', '\n', 'x', 'y', 'z'}), "not an OpenEXR file", false});
    cases.push_back({save("cut-header.exr", Bytes(good.begin(), good.begin() + 60)), "truncated", false});
    // A block of rows missing shows in the header's table of blocks: refused
    // before any pixel is decoded, as is a huge picture with no pixels at all.
    cases.push_back({save("cut-pixels.exr", Bytes(good.begin(), good.end() - 10)), "rows 32-39 are not in the file",
                     false});
    // (The data part's header, whose window and count of blocks now say
    // 65536x65536, and the tables after it left as zeros.)
    Bytes headerOnly(good.begin(), good.begin() + findLast(good, "vitreaVersion") + 40);
    putInt(&headerOnly, findLast(headerOnly, "dataWindow") + 11 + 6 + 4 + 8, 65535);
    putInt(&headerOnly, findLast(headerOnly, "dataWindow") + 11 + 6 + 4 + 12, 65535);
    putInt(&headerOnly, findLast(headerOnly, "chunkCount") + 11 + 4 + 4, 65536 / 16);
    headerOnly.resize(524 * 1024);
    cases.push_back({save("header-only.exr", headerOnly), "are not in the file", false});

    Bytes version3 = good;
    version3[4] = 3;
    cases.push_back({save("version3.exr", version3), "version 3", false});
    Bytes tiled = good;
    tiled[5] |= 0x02;
    cases.push_back({save("tiled.exr", tiled), "tiled", false});
    Bytes huge = good;
    putInt(&huge, find(huge, "chlist") + 7, INT_MAX);
    cases.push_back({save("huge-attribute.exr", huge), "runs past the end of the file", false});
    Bytes wide = good;
    putInt(&wide, find(wide, "dataWindow") + 11 + 6 + 4 + 8, 1 << 30);
    cases.push_back({save("wide.exr", wide), "larger than 65536", false});

    const std::vector<std::pair<const char*, Imf::PixelType>> rgb = {
        {"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}};
    cases.push_back({foreign("plain.exr", [](Imf::Header&) {}, rgb, "vitreaFirstFrame"),
                     "no int attribute vitreaFirstFrame", false});
    cases.push_back({foreign("shader-int.exr", [](Imf::Header& h) { h.insert("vitreaShader", Imf::IntAttribute(7)); }),
                     "no string attribute vitreaShader", false});
    cases.push_back({foreign("frames0.exr", [](Imf::Header& h) { h.insert("vitreaFrames", Imf::IntAttribute(0)); }),
                     "invalid frame range", false});
    cases.push_back(
        {foreign("escape.exr", [](Imf::Header& h) { h.insert("vitreaEngine", Imf::StringAttribute("\x1b]2;x\a")); }),
         "not printable", false});
    cases.push_back({foreign("rgba.exr", [](Imf::Header&) {},
                             {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"A", Imf::FLOAT}}),
                     "channels A, B, G, R", false});
    cases.push_back({foreign("half.exr", [](Imf::Header&) {}, {{"R", Imf::HALF}, {"G", Imf::HALF}, {"B", Imf::HALF}}),
                     "exactly R, G, B of 32-bit float", false});
    cases.push_back({foreign("part-odd.exr", [](Imf::Header&) {},
                             {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"oddFrames.G", Imf::FLOAT}}),
                     "channels B, G, R, oddFrames.G: a vitrea picture has exactly R, G, B of 32-bit float, and may "
                     "have oddFrames.R, oddFrames.G, oddFrames.B and the feature layers as well",
                     false});
    cases.push_back({foreign("half-odd.exr", [](Imf::Header&) {},
                             {{"R", Imf::FLOAT}, {"G", Imf::FLOAT}, {"B", Imf::FLOAT}, {"oddFrames.R", Imf::HALF},
                              {"oddFrames.G", Imf::HALF}, {"oddFrames.B", Imf::HALF}}),
                     "oddFrames.R, oddFrames.G, oddFrames.B and the feature layers as well", false});
    cases.push_back({foreign("offset.exr",
                             [](Imf::Header& h) {
                                 h.dataWindow() = Imath::Box2i(Imath::V2i(5, 5), Imath::V2i(8, 7));
                             }),
                     "not at 0,0", false});
    std::string preview = foreign("preview.exr", [](Imf::Header& h) { h.setPreviewImage(Imf::PreviewImage(2, 2)); });
    std::ifstream in(preview, std::ios::binary);
    Bytes withPreview((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    putInt(&withPreview, find(withPreview, "preview") + 8 + 8 + 4, 1 << 20);
    cases.push_back({save("preview.exr", withPreview), "preview", false});

    // A denoised picture is no sum of frames.
    ExrPicture denoised = samplePicture(4, 3);
    denoised.pictureOnly = true;
    cases.push_back({save("denoised.exr", encoded(denoised)), "a denoised picture, not a sum of frames", false});
    // A multi-part file without vitrea's data, and one whose data part has
    // lost a feature channel.
    ExrPicture withFeatures = samplePicture(4, 3);
    withFeatures.features.assign(12 * EXR_FEATURE_CHANNELS, 0.5f);
    Bytes other = encoded(withFeatures);
    size_t name = find(other, std::string("name\0string\0\x06\0\0\0vitrea", 22));
    ASSERT_NE(name, std::string::npos);
    other[name + 21] = 'x';
    cases.push_back({save("no-data.exr", other), "a multi-part OpenEXR file without a part named 'vitrea'", false});
    Bytes lost = encoded(withFeatures);
    size_t distance = find(lost, "distance");
    ASSERT_NE(distance, std::string::npos);
    lost[distance] = 'D';
    cases.push_back({save("lost.exr", lost), "channels", false});

    std::string fifo = (dir / "fifo.exr").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    cases.push_back({fifo, "not a regular file", false});

    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        ExrPicture picture;
        std::string why;
        EXPECT_FALSE(readExr(c.path.c_str(), &picture, &why));
        EXPECT_EQ(why.rfind(c.path + ": ", 0), 0u) << why;
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        EXPECT_EQ(readExrHeader(c.path.c_str(), &picture, &why), c.headerReadable) << why;
    }
}

// A part re-saved by an image tool with a lossy compression no longer holds
// the values rendered, so it is refused with the compression's name; the
// lossless ones read as ever.
TEST_F(ExrFiles, RefusesLossyCompressionsNamingThem) {
    const struct {
        Imf::Compression compression;
        const char* lossy;  // its name in the refusal, null where it reads
    } cases[] = {
        {Imf::NO_COMPRESSION, nullptr},  {Imf::RLE_COMPRESSION, nullptr},   {Imf::ZIPS_COMPRESSION, nullptr},
        {Imf::ZIP_COMPRESSION, nullptr}, {Imf::PIZ_COMPRESSION, nullptr},   {Imf::PXR24_COMPRESSION, "PXR24"},
        {Imf::B44_COMPRESSION, "B44"},   {Imf::B44A_COMPRESSION, "B44A"},   {Imf::DWAA_COMPRESSION, "DWAA"},
        {Imf::DWAB_COMPRESSION, "DWAB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.compression);
        std::string path = foreign("saved.exr", [&](Imf::Header& h) { h.compression() = c.compression; });
        ExrPicture picture;
        std::string why;
        EXPECT_EQ(readExrHeader(path.c_str(), &picture, &why), c.lossy == nullptr) << why;
        EXPECT_EQ(readExr(path.c_str(), &picture, &why), c.lossy == nullptr) << why;
        if (c.lossy) {
            EXPECT_EQ(why, path + ": compressed with " + c.lossy +
                               ", which loses data: vitrea reads only losslessly compressed pictures "
                               "(none, RLE, ZIPS, ZIP or PIZ)");
        } else {
            EXPECT_EQ(picture.rgb, std::vector<float>(4 * 3 * 3, 0.25f));
        }
    }
}

// The longest list of frame ranges comes back whole, its header read in few
// system calls though OpenEXR reads a text attribute a byte at a time.
TEST_F(ExrFiles, HeaderWithTheMostRangesReadsWholeInFewReads) {
    ExrPicture p = samplePicture(2, 2);
    p.firstFrame = 1;
    p.frames = EXR_MAX_RANGES;
    for (long i = 0; i < EXR_MAX_RANGES; ++i) p.ranges.push_back({1 + 1000 * i, 1 + 1000 * i});
    Bytes bytes = encoded(p);
    std::string path = save("ranges.exr", bytes);
    // Read calls of this process so far, from /proc/self/io; -1 where it cannot tell.
    auto readCalls = [] {
        std::ifstream io("/proc/self/io");
        std::string key;
        long long value;
        while (io >> key >> value)
            if (key == "syscr:") return value;
        return -1LL;
    };
    ExrPicture back;
    std::string why;
    long long before = readCalls();
    ASSERT_TRUE(readExrHeader(path.c_str(), &back, &why)) << why;
    long long calls = readCalls() - before;
    EXPECT_EQ(back.ranges, p.ranges);
    if (before >= 0) {
        EXPECT_LT(calls, (long long)(bytes.size() / 1024)) << "read calls for a header of " << bytes.size() << " bytes";
    }
    ASSERT_TRUE(readExr(path.c_str(), &back, &why)) << why;
    EXPECT_EQ(back.ranges, p.ranges);
    expectSamePicture(p, back);
}

// Every cut of a file is refused; a byte changed anywhere in the header or
// the first pixels never crashes, hangs or gives a picture of the wrong shape.
TEST_F(ExrFiles, CutOrCorruptedFilesNeverCrash) {
    Bytes good = encoded(samplePicture(16, 40));
    for (size_t length = 0; length < good.size(); length += 1 + length / 8) {
        std::string path = save("cut.exr", Bytes(good.begin(), good.begin() + length));
        ExrPicture picture;
        std::string why;
        EXPECT_FALSE(readExr(path.c_str(), &picture, &why)) << "cut at " << length;
    }
    // Both headers, the tables of pixel blocks and the first blocks.
    size_t span = std::min(good.size(), findLast(good, "vitreaVersion") + 160);
    for (size_t at = 0; at < span; ++at) {
        for (unsigned char pattern : {0xff, 0x01, 0x80}) {
            Bytes bad = good;
            bad[at] ^= pattern;
            std::string path = save("bad.exr", bad);
            ExrPicture picture;
            std::string why;
            if (readExr(path.c_str(), &picture, &why))
                EXPECT_EQ(picture.rgb.size(), (size_t)picture.width * picture.height * 3) << "byte " << at;
            else
                EXPECT_EQ(why.find('\n'), std::string::npos) << why;
        }
    }
}

TEST_F(ExrFiles, OiiotoolShowsTheAttributes) {
    if (system("command -v oiiotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "oiiotool is not installed";
    std::string path = save("info.exr", encoded(samplePicture(5, 3)));
    std::string out = (dir / "info.txt").string();
    ASSERT_EQ(system(("oiiotool --info -v " + path + " > " + out + " 2>&1").c_str()), 0);
    std::ifstream in(out);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (const char* expected : {"5 x    3, 3 channel, float openexr", "vitreaFirstFrame: 17", "vitreaFrames: 48",
                                 "vitreaShader: \"5d41402abc4b2a76b9719d911017c592\"", "vitreaEngine: \"cpu\"",
                                 "vitreaVersion: \"9.8.7\"", "oiio:ColorSpace: \"Linear\"",
                                 "colorInteropID: \"lin_rec709_scene\"", "name: \"picture\"",
                                 "chromaticities: 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329",
                                 "Software: \"vitrea-test 9.8.7\"", "renderTime: 12.5", "DateTime: \"20"})
        EXPECT_NE(text.find(expected), std::string::npos) << expected << " not in:\n" << text;
}

// The first part holds the picture in linear light, labelled so: converted
// from it to the display's sRGB (as a compositor or viewer does) it shows
// what the PNG shows. oiiotool's plain conversion keeps the three colour
// channels (no data channel as alpha) and labels the PNG linear (gAMA 1.0).
TEST_F(ExrFiles, ImageToolsShowThePictureAsThePng) {
    if (system("command -v oiiotool >/dev/null 2>&1") != 0) GTEST_SKIP() << "oiiotool is not installed";
    ExrPicture p = samplePicture(64, 4);
    std::vector<unsigned char> display(p.rgb.size());
    for (size_t i = 0; i < p.rgb.size(); ++i) {
        p.rgb[i] = (float)(i % 97) / 80.0f;  // 0 to 1.2: past white too
        display[i] = displayByte(p.rgb[i]);
    }
    p.odd.assign(p.rgb.size(), 0.0f);
    p.features.assign(p.rgb.size() / 3 * EXR_FEATURE_CHANNELS, 1.0f);
    Bytes png;
    std::string why;
    ASSERT_TRUE(encodePng(p.width, p.height, 3, display.data(), &png, &why)) << why;
    std::string reference = save("reference.png", png);
    std::string part = save("part.exr", encoded(p));

    // Rounding may differ by one 8-bit step (1/255), no more.
    std::string shown = (dir / "shown.png").string();
    std::string convert = "oiiotool " + part + " --tocolorspace sRGB -d uint8 -o " + shown + " >/dev/null 2>&1";
    ASSERT_EQ(system(convert.c_str()), 0) << convert;
    EXPECT_EQ(system(("oiiotool --fail 0.004 --warn 0.004 --diff " + reference + " " + shown + " >/dev/null 2>&1").c_str()), 0);

    std::string plain = (dir / "plain.png").string(), info = (dir / "plain.txt").string();
    ASSERT_EQ(system(("oiiotool " + part + " -o " + plain + " >/dev/null 2>&1").c_str()), 0);
    ASSERT_EQ(system(("oiiotool --info -v " + plain + " > " + info + " 2>&1").c_str()), 0);
    std::ifstream in(info);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("64 x    4, 3 channel"), std::string::npos) << text;
    EXPECT_NE(text.find("oiio:ColorSpace: \"Linear\""), std::string::npos) << text;
}

TEST(SceneLinear, DecodesTheDisplayValueAsSrgbDoes) {
    const struct {
        float average, linear;
    } cases[] = {
        {-1.0f, 0.0f}, {NAN, 0.0f},           {0.0f, 0.0f},   {0.04045f, 0.04045f / 12.92f},
        {0.5f, 0.21404114f}, {1.0f, 1.0f},    {1.2f, 1.5168374f},
    };
    for (const auto& c : cases) EXPECT_FLOAT_EQ(sceneLinearOf(c.average), c.linear) << c.average;
}

TEST(DisplayByte, ClampsAndRoundsToNearest) {
    const struct {
        float average;
        int byte;
    } cases[] = {
        {-1.0f, 0}, {-INFINITY, 0}, {NAN, 0},     {0.0f, 0},     {0.0019f, 0},      {0.0021f, 1},
        {0.5f, 128}, {127.0f / 255.0f, 127},     {0.998f, 254}, {0.999f, 255},     {1.0f, 255},
        {1.5f, 255}, {INFINITY, 255},
    };
    for (const auto& c : cases) EXPECT_EQ(displayByte(c.average), c.byte) << c.average;
}

// Odd frame numbers, counted by the absolute frame number: parts of any
// ranges add up.
TEST(Noise, CountsTheOddFramesOfARange) {
    const struct {
        long first, frames, odd;
    } cases[] = {{1, 1, 1}, {2, 1, 0}, {1, 4, 2}, {2, 3, 1}, {3, 3, 2}, {16777216, 1, 0}, {17, 48, 24}};
    for (const auto& c : cases) EXPECT_EQ(oddFramesIn(c.first, c.frames), c.odd) << c.first << "+" << c.frames;
}

// Where nothing clamps, the estimate is the spread of the whole average from
// its two halves, sqrt(o e)/n |odd - even| in levels. Where a bright path
// takes one half (and the whole) past white, the half that does not clamp
// still shows the error the whole has; the clamped one shows none.
TEST(Noise, EstimatesTheErrorOfTheEightBitPicture) {
    // Frames 1-3: odd 1 and 3 average 0.4, even 2 gives 0.1.
    EXPECT_NEAR(sqrt(noiseSquare(0.9, 0.8, 3, 2)), sqrt(2.0) / 3.0 * 0.3 * 255.0, 1e-9);
    // 16 frames: the odd ones average 3 (past white), the even ones 0.2.
    EXPECT_NEAR(sqrt(noiseSquare(25.6, 24.0, 16, 8)), 255.0 - 0.2 * 255.0, 1e-9);
    // A pixel past white in both halves is white for good: no error.
    EXPECT_EQ(noiseSquare(40.0, 24.0, 16, 8), 0.0);

    std::vector<float> sum = {0.9f, 0.9f, 0.9f, 0.0f, 0.0f, 0.0f}, odd = {0.8f, 0.8f, 0.8f, 0.0f, 0.0f, 0.0f};
    EXPECT_NEAR(noiseFigure(sum, odd, 3, 2), sqrt(0.5) * sqrt(2.0) / 3.0 * 0.3 * 255.0, 1e-4);
    // Unknown: no odd sum, or frames of one kind only.
    EXPECT_LT(noiseFigure(sum, {}, 3, 2), 0.0);
    EXPECT_LT(noiseFigure(sum, odd, 1, 1), 0.0);
    EXPECT_LT(noiseFigure(sum, odd, 1, 0), 0.0);
    EXPECT_EQ(noiseText(-1.0), "noise unknown");
    EXPECT_EQ(noiseText(4.24), "noise 4.2");
    EXPECT_EQ(noiseText(0.374), "noise 0.37");
}

}  // namespace
