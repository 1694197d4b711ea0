// vitrea's OpenEXR pictures, a multi-part file of two parts:
//  - "picture": the average of a range of frames in scene-linear light,
//    R, G, B 32-bit float, labelled as linear Rec. 709, so that image tools,
//    compositors and viewers show what the PNG shows;
//  - "vitrea": what vitrea merges and resumes from: the same average as the
//    display pass shows it (R, G, B), the average of the range's odd-numbered
//    frames (oddFrames.R, .G, .B; what the noise estimate needs) and the
//    feature layers a denoiser reads (albedo, normal, distance, lamp light,
//    and their odd-frame halves under oddFrames.), with the range, shader,
//    engine, estimator and version in named header attributes.
// Ordinary readers take the first part and skip the second. All channels are
// ZIP (lossless). Files of the older layout, one part holding the data part's
// channels (and no features), still read. A picture with no data part (a
// denoised picture) is written for other programs only: readExr refuses it.
// OpenEXR's C++ library (3.x); no OpenGL.
#pragma once

#include <string>
#include <vector>

// Frames first to last, both included.
struct FrameRange {
    long first, last;
    bool operator==(const FrameRange& other) const { return first == other.first && last == other.last; }
};

struct ExrPicture {
    int width = 0, height = 0;
    long firstFrame = 1;        // header attribute vitreaFirstFrame (int)
    long frames = 0;            // vitreaFrames (int)
    // The frames held when they are not one unbroken range (a merge of parts
    // with frames between them missing, as a farm rendering to a noise target
    // leaves): in order, disjoint and not touching, the first starting at
    // firstFrame and `frames` in all. Header attribute vitreaRanges (string,
    // "1-40,4194305-4194350"). Empty for the one range firstFrame ..
    // firstFrame + frames - 1.
    std::vector<FrameRange> ranges;
    std::string shader;         // vitreaShader (string): hash of the embedded image shader text and the glyph atlas
    std::string engine = "gl";  // vitreaEngine (string): "gl" or "cpu"
    // vitreaEstimator (string): how each sample was made, "plain" (the shader's
    // own) or "nee" (the cpu engine's shadow rays toward the lamps); files
    // written before the attribute existed are "plain".
    std::string estimator = "plain";
    std::string version;        // vitreaVersion (string): VITREA_VERSION of the program that wrote it
    std::vector<float> rgb;     // width*height*3: the average (sum / frames) per channel, top row first
    // Written for image tools, not needed by vitrea: the program's name for
    // the standard attribute Software ("vitrea-still 1.2.0"), and the seconds
    // spent rendering the frames it holds (renderTime, float; 0 where unknown).
    std::string software = "vitrea";
    double renderSeconds = 0.0;
    // A picture for other programs only (vitreaPicture "denoised"): the
    // picture part alone, no odd layer or features. readExr refuses it, as it
    // is no sum of frames.
    bool pictureOnly = false;
    // The oddFrames layer: the average of the frames of the range with an odd
    // number (0 where there is none), laid out as rgb. Written when not empty;
    // read with the pixels when the file has the layer, which oddLayer says.
    std::vector<float> odd;
    bool oddLayer = false;
    // The feature layers: the average over the frames of each pixel's
    // EXR_FEATURE_CHANNELS feature values (EXR_FEATURE_NAMES, in that order),
    // width*height*EXR_FEATURE_CHANNELS floats, and the same over the odd
    // frames. Written when not empty (the odd ones only with the features);
    // read when the file has them, which featureLayers and oddFeatureLayers say.
    std::vector<float> features, oddFeatures;
    bool featureLayers = false, oddFeatureLayers = false;
    // Whether the features' lamp light (light.R, .G, .B) is real. Files
    // written before it was kept have the other features alone: readExr
    // gives their light as 0 and this false; encodeExr writes the light
    // channels only when it is true.
    bool lightLayers = true;
    // Set by readExr: the file has the older one-part layout.
    bool oldLayout = false;
};

// The feature values of a pixel, as the engines add them up per frame: the
// albedo (R, G, B), the shading normal (X, Y, Z), the distance along the
// camera ray and the hidden lamps' light times the albedo (R, G, B), at the
// first surface that is not a near-mirror. Files written before the lamp
// light was kept hold the first EXR_BASE_FEATURE_CHANNELS alone.
enum { EXR_FEATURE_CHANNELS = 10, EXR_BASE_FEATURE_CHANNELS = 7 };

// Sets the lamp light of feature values (EXR_FEATURE_CHANNELS a pixel) to 0:
// for sums that hold it for only some of their frames.
template <typename T>
void clearLampLight(std::vector<T>* features) {
    for (size_t i = 0; i < features->size(); ++i)
        if (i % EXR_FEATURE_CHANNELS >= EXR_BASE_FEATURE_CHANNELS) (*features)[i] = 0;
}
extern const char* const EXR_FEATURE_NAMES[EXR_FEATURE_CHANNELS];

// The names of the two parts.
const char* const EXR_PICTURE_PART = "picture";
const char* const EXR_DATA_PART = "vitrea";

// The frames a picture holds: its ranges, or its one range.
std::vector<FrameRange> frameRanges(const ExrPicture& picture);

// The colour labels, where image tools read them: OpenImageIO's
// oiio:ColorSpace, the Color Interop Forum's colorInteropID and OpenEXR's
// chromaticities (Rec. 709 primaries, D65, as sRGB). The picture part holds
// linear Rec. 709 light; the data part holds display values, exactly what the
// PNG shows (sRGB-encoded).
const char* const EXR_SPACE_PART = "sRGB";
const char* const EXR_SPACE_LINEAR = "Linear";

// The scene-linear value of an average shown by the display pass: the sRGB
// decoding of it, extended above 1 (where the display clamps as the PNG
// does); 0 for values not above 0 and NaN.
float sceneLinearOf(float average);

// The largest width or height written or read. It bounds what a damaged or
// hostile header can make a reader allocate.
const int EXR_MAX_SIDE = 65536;
// The longest text attribute (shader, engine, estimator, version) written or read; texts
// are printable ASCII.
const int EXR_MAX_TEXT = 256;
// The most frame ranges one picture holds, written or read.
const int EXR_MAX_RANGES = 65536;

// Encodes the picture as an OpenEXR file in memory, so that the caller can
// write it atomically. An empty `version` is written as this build's
// VITREA_VERSION. Refuses (false, one-line reason) what readExr would refuse:
// sizes outside 1..EXR_MAX_SIDE, a pixel count that does not match, a frame
// range outside 1..INT_MAX, ranges that are out of order, overlap, touch,
// disagree with firstFrame and frames or are more than EXR_MAX_RANGES, empty
// or unprintable texts, an odd layer or features of another size than rgb's
// pixels, odd features without features.
bool encodeExr(const ExrPicture& picture, std::vector<unsigned char>* bytes, std::string* why);

// Reads and checks a vitrea EXR, its data part (or the one part of the older
// layout): refuses, with a one-line reason naming the file, what is not an
// EXR, truncated or unreadable files, missing vitrea attributes, wrong
// channels (R, G, B, with or without the odd layer and the feature layers), a
// picture with no data part. Never trusts the file: every size is checked
// before anything is allocated for it.
bool readExr(const char* path, ExrPicture* picture, std::string* why);

// readExr without the pixels: checks the header the same way and leaves the values empty.
bool readExrHeader(const char* path, ExrPicture* picture, std::string* why);

// False when a value of the picture or its odd layer is not finite, with the
// first such pixel (x, y from the top left) in *why. Such a value would stay in every sum it
// joins: merging and resuming refuse it.
bool allFinite(const ExrPicture& picture, std::string* why);

// allFinite of the values encodeExr writes, the picture part's scene-linear
// values too (an average past about 1e16 has none as a float). The tools
// check this before writing, so that no file of theirs holds a value that
// every later merge and resume would refuse.
bool finiteAsWritten(const ExrPicture& picture, std::string* why);

// The 8-bit display value of an average, as the display pass stores it: clamp to 0..1, round to nearest
// (floor(x*255+0.5)); NaN gives 0.
unsigned char displayByte(float average);
