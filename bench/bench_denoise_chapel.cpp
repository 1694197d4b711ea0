// The denoiser on the chapel itself: the cpu engine's renders (next-event
// estimation) with their feature passes, against a reference of many more
// frames of other frame numbers, kept as its odd and even halves so that its
// own noise comes out of every error. Renders are cached in a directory
// (doubles, one file per size and kind), so that a rerun only denoises.
//
// Per size: the raw picture of 64, 180, 500, 1440 and 2880 frames (frames
// 1..N) and the denoised picture of the first three. For each: the RMS 8-bit
// error and the relative MSE against the reference, the denoiser's own
// estimate and its ratio to the error, each channel's image mean against the
// reference's, and per 16x16 block the denoised error over the raw error of
// the same frames (the worst blocks listed). Then the time of denoising a
// 1920x1080 render of a few frames. Prints a markdown table, writes a CSV,
// and with --pictures the README's pictures (320x180 only).
//
// Usage: bench_denoise_chapel --cache DIR [--out DIR] [--pictures] [--threads N]
//        [--reference-frames N] [--up-to N] [--hd-frames N] [--no-hd] [--glyphs x,y,w,h]
//        [--gold x,y,w,h] [WxH]...   (default 160x90 320x180; raw runs up to N frames, default 2880;
//        --reference-frames and --up-to hold for the sizes after them)
#include <math.h>
#include <png.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "atlas.h"
#include "cpu/engine.h"
#include "denoise.h"

namespace {

using vitrea_denoise::FEATURE_CHANNELS;

const long REFERENCE_FIRST = 1000001;
const long DENOISED_FRAMES[] = {64, 180, 500};
const long RAW_ONLY_FRAMES[] = {1440, 2880};
const int BLOCK = 16;
// Frames added in float before they go into the double sums.
const int CHUNK = 32;

double cpuSeconds() {
    timespec now;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return (double)now.tv_sec + 1e-9 * (double)now.tv_nsec;
}
double wallSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The sums of a run's frames up to some frame: colour and odd-frame colour,
// and the features' when kept.
struct Sums {
    long frames = 0, oddFrames = 0;
    std::vector<double> sum, odd, features, oddFeatures;
};

// Renders frames first..first+count-1 at w x h, calling `snapshot` after each
// frame listed in `at` (counted from 1) with the sums so far; features while
// `featuresUntil` frames are not yet done.
template <typename F>
void render(int w, int h, long first, long count, const std::vector<long>& at, long featuresUntil, int threads,
            F snapshot) {
    size_t values = (size_t)w * h * 3, featureValues = (size_t)w * h * FEATURE_CHANNELS;
    Sums total;
    total.sum.assign(values, 0.0);
    total.odd.assign(values, 0.0);
    std::vector<float> sum(values), odd(values), features, oddFeatures;
    auto flush = [&] {
        for (size_t i = 0; i < values; ++i) {
            total.sum[i] += sum[i];
            total.odd[i] += odd[i];
        }
        std::fill(sum.begin(), sum.end(), 0.0f);
        std::fill(odd.begin(), odd.end(), 0.0f);
        if (!features.empty()) {
            if (total.features.empty()) {
                total.features.assign(featureValues, 0.0);
                total.oddFeatures.assign(featureValues, 0.0);
            }
            for (size_t i = 0; i < featureValues; ++i) {
                total.features[i] += features[i];
                total.oddFeatures[i] += oddFeatures[i];
            }
            std::fill(features.begin(), features.end(), 0.0f);
            std::fill(oddFeatures.begin(), oddFeatures.end(), 0.0f);
        }
    };
    double start = wallSeconds();
    int inChunk = 0;
    for (long k = 1; k <= count; ++k) {
        long frame = first + k - 1;
        bool oddFrame = frame % 2 != 0, withFeatures = k <= featuresUntil;
        if (withFeatures && features.empty()) {
            features.assign(featureValues, 0.0f);
            oddFeatures.assign(featureValues, 0.0f);
        }
        vitrea_cpu::renderFrame(w, h, (float)frame, vitrea_cpu::Estimator::NEE, sum.data(),
                                oddFrame ? odd.data() : nullptr, threads, nullptr,
                                withFeatures ? features.data() : nullptr,
                                withFeatures && oddFrame ? oddFeatures.data() : nullptr);
        total.frames = k;
        total.oddFrames += oddFrame;
        bool wanted = std::find(at.begin(), at.end(), k) != at.end();
        if (++inChunk == CHUNK || wanted || k == count) {
            flush();
            inChunk = 0;
        }
        if (!withFeatures && !features.empty()) {
            features.clear();
            oddFeatures.clear();
        }
        if (wanted && k <= featuresUntil) {
            snapshot(total);
        } else if (wanted) {
            Sums colour = total;
            colour.features.clear();
            colour.oddFeatures.clear();
            snapshot(colour);
        }
        if (k % 500 == 0)
            fprintf(stderr, "  %dx%d: %ld of %ld frames, %.0f s\n", w, h, k, count, wallSeconds() - start);
    }
}

// Cache files: a header, then the vectors (length, then doubles).
bool save(const std::string& path, const std::vector<Sums>& runs) {
    FILE* f = fopen((path + ".part").c_str(), "wb");
    if (!f) return false;
    long n = (long)runs.size();
    fwrite(&n, sizeof n, 1, f);
    for (const Sums& s : runs) {
        fwrite(&s.frames, sizeof s.frames, 1, f);
        fwrite(&s.oddFrames, sizeof s.oddFrames, 1, f);
        for (const std::vector<double>* v : {&s.sum, &s.odd, &s.features, &s.oddFeatures}) {
            long size = (long)v->size();
            fwrite(&size, sizeof size, 1, f);
            fwrite(v->data(), sizeof(double), v->size(), f);
        }
    }
    bool ok = fclose(f) == 0;
    return ok && rename((path + ".part").c_str(), path.c_str()) == 0;
}

bool load(const std::string& path, std::vector<Sums>* runs) {
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return false;
    long n = 0;
    bool ok = fread(&n, sizeof n, 1, f) == 1 && n > 0 && n < 100;
    runs->assign(ok ? n : 0, Sums());
    for (Sums& s : *runs) {
        ok = ok && fread(&s.frames, sizeof s.frames, 1, f) == 1 && fread(&s.oddFrames, sizeof s.oddFrames, 1, f) == 1;
        for (std::vector<double>* v : {&s.sum, &s.odd, &s.features, &s.oddFeatures}) {
            long size = 0;
            ok = ok && fread(&size, sizeof size, 1, f) == 1 && size >= 0 && size < (1L << 32);
            if (!ok) break;
            v->resize(size);
            ok = fread(v->data(), sizeof(double), size, f) == (size_t)size;
        }
    }
    fclose(f);
    return ok;
}

// The averages of the odd and the even frames.
void halves(const Sums& s, const std::vector<double>& sum, const std::vector<double>& odd, std::vector<float>* a,
            std::vector<float>* b) {
    a->resize(sum.size());
    b->resize(sum.size());
    long even = s.frames - s.oddFrames;
    for (size_t i = 0; i < sum.size(); ++i) {
        (*a)[i] = (float)(odd[i] / s.oddFrames);
        (*b)[i] = (float)((sum[i] - odd[i]) / even);
    }
}

std::vector<float> average(const Sums& s) {
    std::vector<float> out(s.sum.size());
    for (size_t i = 0; i < out.size(); ++i) out[i] = (float)(s.sum[i] / s.frames);
    return out;
}

float level(float v) { return v > 0.0f ? (v < 1.0f ? v * 255.0f : 255.0f) : 0.0f; }

struct Reference {
    int w = 0, h = 0;
    long framesA = 0, framesB = 0;
    std::vector<float> a, b, mean;
    // Per value: the variance of the reference's mean in levels squared (from its halves).
    std::vector<double> ownVariance;
};

Reference referenceOf(int w, int h, const Sums& s) {
    Reference r;
    r.w = w;
    r.h = h;
    r.framesA = s.oddFrames;
    r.framesB = s.frames - s.oddFrames;
    halves(s, s.sum, s.odd, &r.a, &r.b);
    r.mean = average(s);
    double n = (double)s.frames, wa = r.framesA / n, wb = r.framesB / n;
    r.ownVariance.resize(r.mean.size());
    for (size_t i = 0; i < r.mean.size(); ++i) {
        double d = level(r.a[i]) - level(r.b[i]);
        r.ownVariance[i] = wa * wb * d * d;
    }
    return r;
}

struct Figures {
    double rms = 0, relMse = 0, mean[3] = {0, 0, 0};  // mean: relative difference of the channel's image mean
    std::vector<double> blockSquares;                 // per 16x16 block: mean squared error in levels, less the reference's
};

Figures figuresOf(const std::vector<float>& picture, const Reference& r) {
    Figures f;
    int bw = (r.w + BLOCK - 1) / BLOCK, bh = (r.h + BLOCK - 1) / BLOCK;
    std::vector<double> blockCount(bw * bh, 0.0);
    f.blockSquares.assign(bw * bh, 0.0);
    double sumPicture[3] = {0, 0, 0}, sumReference[3] = {0, 0, 0}, rel = 0;
    for (int y = 0; y < r.h; ++y)
        for (int x = 0; x < r.w; ++x)
            for (int c = 0; c < 3; ++c) {
                size_t i = ((size_t)y * r.w + x) * 3 + c;
                double d = level(picture[i]) - level(r.mean[i]), square = d * d - r.ownVariance[i];
                int block = (y / BLOCK) * bw + x / BLOCK;
                f.blockSquares[block] += square;
                blockCount[block] += 1;
                double ref = level(r.mean[i]) / 255.0;
                rel += square / (255.0 * 255.0) / (ref * ref + 0.01);
                sumPicture[c] += picture[i];
                sumReference[c] += r.mean[i];
            }
    size_t values = picture.size();
    f.rms = vitrea_denoise::errorAgainstReference(picture, r.a, r.b, r.framesA, r.framesB);
    f.relMse = rel / values;
    for (int c = 0; c < 3; ++c) f.mean[c] = sumPicture[c] / sumReference[c] - 1.0;
    for (size_t k = 0; k < f.blockSquares.size(); ++k) f.blockSquares[k] /= blockCount[k];
    return f;
}

struct Row {
    std::string size;
    long frames = 0;
    bool denoised = false;
    Figures figures;
    double estimate = -1, seconds = 0;
    // Blocks: the worst ratio of denoised to raw RMS, how many above 1.1, and where the worst are.
    double worstBlock = 0;
    int blocksOver = 0, blocks = 0;
    std::string worstBlocks;
};

std::string fixed(double v, int digits) {
    char text[64];
    snprintf(text, sizeof text, "%.*f", digits, v);
    return text;
}

// PNG pictures for the README.
struct Image {
    int w = 0, h = 0;
    std::vector<unsigned char> rgb;
    Image(int width, int height) : w(width), h(height), rgb((size_t)width * height * 3, 255) {}
    // Pastes the region (x0, y0, cw, ch) of picture (pw wide) scaled by `scale`, its top left at (px, py).
    void paste(const std::vector<float>& picture, int pw, int x0, int y0, int cw, int ch, int scale, int px, int py) {
        for (int y = 0; y < ch * scale; ++y)
            for (int x = 0; x < cw * scale; ++x)
                for (int c = 0; c < 3; ++c) {
                    float v = picture[((size_t)(y0 + y / scale) * pw + x0 + x / scale) * 3 + c];
                    rgb[((size_t)(py + y) * w + px + x) * 3 + c] = (unsigned char)floorf(level(v) + 0.5f);
                }
    }
    bool write(const std::string& path) const {
        png_image image;
        memset(&image, 0, sizeof image);
        image.version = PNG_IMAGE_VERSION;
        image.width = w;
        image.height = h;
        image.format = PNG_FORMAT_RGB;
        bool ok = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
        if (!ok) fprintf(stderr, "cannot write %s: %s\n", path.c_str(), image.message);
        return ok;
    }
};

// Side by side, 2x: raw and denoised at `frames`, then the reference.
void sideBySide(const std::string& path, int w, int h, const std::vector<float>& raw, const std::vector<float>& denoised,
                const std::vector<float>& reference) {
    const int gap = 6, scale = 2;
    Image image(3 * w * scale + 2 * gap, h * scale);
    image.paste(raw, w, 0, 0, w, h, scale, 0, 0);
    image.paste(denoised, w, 0, 0, w, h, scale, w * scale + gap, 0);
    image.paste(reference, w, 0, 0, w, h, scale, 2 * (w * scale + gap), 0);
    image.write(path);
}

// A crop, 4x: the pictures given, left to right.
void crop(const std::string& path, int w, const std::vector<const std::vector<float>*>& pictures, int x0, int y0,
          int cw, int ch) {
    const int gap = 4, scale = 4;
    int n = (int)pictures.size();
    Image image(n * cw * scale + (n - 1) * gap, ch * scale);
    for (int k = 0; k < n; ++k) image.paste(*pictures[k], w, x0, y0, cw, ch, scale, k * (cw * scale + gap), 0);
    image.write(path);
}

// The error against frames on log-log axes: raw and denoised, one line style per size.
void plot(const std::string& path, const std::vector<Row>& rows) {
    FILE* f = fopen(path.c_str(), "w");
    if (!f) return;
    const double left = 70, top = 20, width = 520, height = 320;
    const double fMin = 32, fMax = 4096, eMin = 0.5, eMax = 32;
    auto X = [&](double frames) { return left + width * log(frames / fMin) / log(fMax / fMin); };
    auto Y = [&](double e) { return top + height * (1.0 - log(e / eMin) / log(eMax / eMin)); };
    fprintf(f,
            "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%.0f\" height=\"%.0f\" "
            "font-family=\"sans-serif\" font-size=\"12\">\n<rect width=\"100%%\" height=\"100%%\" fill=\"white\"/>\n",
            left + width + 170, top + height + 50);
    for (double frames = 32; frames <= fMax; frames *= 2) {
        fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", X(frames), top,
                X(frames), top + height);
        fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">%.0f</text>\n", X(frames), top + height + 16,
                frames);
    }
    for (double e = eMin; e <= eMax; e *= 2) {
        fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"#ddd\"/>\n", left, Y(e),
                left + width, Y(e));
        fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"end\">%g</text>\n", left - 6, Y(e) + 4, e);
    }
    fprintf(f, "<rect x=\"%.1f\" y=\"%.1f\" width=\"%.1f\" height=\"%.1f\" fill=\"none\" stroke=\"#444\"/>\n", left,
            top, width, height);
    fprintf(f, "<text x=\"%.1f\" y=\"%.1f\" text-anchor=\"middle\">frames (samples per pixel)</text>\n",
            left + width / 2, top + height + 38);
    fprintf(f,
            "<text transform=\"translate(18 %.1f) rotate(-90)\" text-anchor=\"middle\">RMS error against the "
            "reference, 8-bit levels</text>\n",
            top + height / 2);
    std::vector<std::string> sizes;
    for (const Row& r : rows)
        if (std::find(sizes.begin(), sizes.end(), r.size) == sizes.end()) sizes.push_back(r.size);
    double legend = top + 10;
    for (size_t s = 0; s < sizes.size(); ++s)
        for (int denoised = 0; denoised < 2; ++denoised) {
            const char* colour = denoised ? "#c0392b" : "#2c3e50";
            const char* dash = s == sizes.size() - 1 ? "" : " stroke-dasharray=\"5 3\"";
            std::string points;
            for (const Row& r : rows)
                if (r.size == sizes[s] && r.denoised == (denoised != 0) && r.figures.rms > 0) {
                    points += fixed(X(r.frames), 1) + "," + fixed(Y(r.figures.rms), 1) + " ";
                    fprintf(f, "<circle cx=\"%.1f\" cy=\"%.1f\" r=\"3\" fill=\"%s\"/>\n", X(r.frames),
                            Y(r.figures.rms), colour);
                }
            fprintf(f, "<polyline points=\"%s\" fill=\"none\" stroke=\"%s\" stroke-width=\"2\"%s/>\n", points.c_str(),
                    colour, dash);
            fprintf(f, "<line x1=\"%.1f\" y1=\"%.1f\" x2=\"%.1f\" y2=\"%.1f\" stroke=\"%s\" stroke-width=\"2\"%s/>\n",
                    left + width + 12, legend, left + width + 40, legend, colour, dash);
            fprintf(f, "<text x=\"%.1f\" y=\"%.1f\">%s %s</text>\n", left + width + 46, legend + 4,
                    denoised ? "denoised" : "raw", sizes[s].c_str());
            legend += 18;
        }
    fprintf(f, "</svg>\n");
    fclose(f);
}

struct Options {
    std::string cache, out = ".";
    bool pictures = false, hd = true;
    int threads = 0;
    long referenceFrames = 8000, hdFrames = 4, upTo = 2880;
    struct Size {
        int w, h;
        long referenceFrames, upTo;  // as given before the size
    };
    std::vector<Size> sizes;
    // Crops for the pictures, in 320x180 pixels: x, y, width, height.
    int glyphs[4] = {0, 0, 48, 32}, gold[4] = {0, 0, 48, 32};
};

bool parseRect(const char* text, int* r) { return sscanf(text, "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]) == 4; }

std::string sizeName(int w, int h) { return std::to_string(w) + "x" + std::to_string(h); }

// The reference and the test runs of one size, rendered or read from the cache.
bool runsOf(const Options& o, int w, int h, std::vector<Sums>* reference, std::vector<Sums>* runs) {
    std::string name = o.cache + "/chapel-nee-" + sizeName(w, h);
    std::string referencePath = name + "-reference-" + std::to_string(REFERENCE_FIRST) + "-" +
                                std::to_string(o.referenceFrames) + ".bin";
    if (!load(referencePath, reference)) {
        fprintf(stderr, "rendering the %dx%d reference (%ld frames from %ld)\n", w, h, o.referenceFrames,
                REFERENCE_FIRST);
        reference->clear();
        render(w, h, REFERENCE_FIRST, o.referenceFrames, {o.referenceFrames}, 0, o.threads,
               [&](const Sums& s) { reference->push_back(s); });
        if (!save(referencePath, *reference)) fprintf(stderr, "cannot write %s\n", referencePath.c_str());
    }
    std::vector<long> at;
    for (long frames : DENOISED_FRAMES)
        if (frames <= o.upTo) at.push_back(frames);
    for (long frames : RAW_ONLY_FRAMES)
        if (frames <= o.upTo) at.push_back(frames);
    if (at.empty()) return false;
    std::string runsPath =
        name + "-runs" + (at.back() < RAW_ONLY_FRAMES[1] ? "-" + std::to_string(at.back()) : "") + ".bin";
    bool loaded = load(runsPath, runs) && runs->size() == at.size();
    if (loaded) {
        // Runs cached before the features had their present channels: their
        // features again, from the features-only pass (the same values).
        size_t featureValues = (size_t)w * h * FEATURE_CHANNELS;
        long last = 0;
        for (const Sums& run : *runs)
            if (!run.features.empty() && run.features.size() != featureValues) last = std::max(last, run.frames);
        if (last > 0) {
            fprintf(stderr, "the %dx%d runs' features again (frames 1 to %ld)\n", w, h, last);
            std::vector<double> sum(featureValues, 0.0), odd(featureValues, 0.0);
            std::vector<float> one(featureValues);
            for (long k = 1; k <= last; ++k) {
                std::fill(one.begin(), one.end(), 0.0f);
                vitrea_cpu::renderFeatures(w, h, (float)k, one.data(), nullptr, o.threads);
                for (size_t i = 0; i < featureValues; ++i) {
                    sum[i] += one[i];
                    if (k % 2) odd[i] += one[i];
                }
                for (Sums& run : *runs)
                    if (run.frames == k && !run.features.empty()) {
                        run.features = sum;
                        run.oddFeatures = odd;
                    }
            }
            if (!save(runsPath, *runs)) fprintf(stderr, "cannot write %s\n", runsPath.c_str());
        }
    }
    if (!loaded) {
        fprintf(stderr, "rendering the %dx%d test runs (frames 1 to %ld)\n", w, h, at.back());
        runs->clear();
        render(w, h, 1, at.back(), at, std::min(DENOISED_FRAMES[2], at.back()), o.threads,
               [&](const Sums& s) { runs->push_back(s); });
        if (!save(runsPath, *runs)) fprintf(stderr, "cannot write %s\n", runsPath.c_str());
    }
    return !reference->empty();
}

vitrea_denoise::Halves halvesOf(int w, int h, const Sums& s) {
    vitrea_denoise::Halves in;
    in.width = w;
    in.height = h;
    in.framesA = s.oddFrames;
    in.framesB = s.frames - s.oddFrames;
    halves(s, s.sum, s.odd, &in.colorA, &in.colorB);
    halves(s, s.features, s.oddFeatures, &in.featA, &in.featB);
    return in;
}

void blocksOf(const Figures& raw, Row* row, int w) {
    int bw = (w + BLOCK - 1) / BLOCK;
    std::vector<std::pair<double, int>> ratios;
    for (size_t k = 0; k < raw.blockSquares.size(); ++k) {
        double r = sqrt(std::max(raw.blockSquares[k], 1e-6)), d = sqrt(std::max(row->figures.blockSquares[k], 0.0));
        ratios.push_back({d / r, (int)k});
    }
    std::sort(ratios.rbegin(), ratios.rend());
    row->blocks = (int)ratios.size();
    row->worstBlock = ratios.empty() ? 0 : ratios[0].first;
    for (const auto& r : ratios) row->blocksOver += r.first > 1.1;
    for (size_t k = 0; k < ratios.size() && k < 3; ++k) {
        int block = ratios[k].second;
        row->worstBlocks += (k ? " " : "") + std::string("(") + std::to_string(block % bw * BLOCK) + "," +
                            std::to_string(block / bw * BLOCK) + ")" + fixed(ratios[k].first, 2);
    }
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        int w, h;
        if (strcmp(argv[i], "--cache") == 0 && i + 1 < argc) {
            o.cache = argv[++i];
        } else if (strcmp(argv[i], "--out") == 0 && i + 1 < argc) {
            o.out = argv[++i];
        } else if (strcmp(argv[i], "--pictures") == 0) {
            o.pictures = true;
        } else if (strcmp(argv[i], "--no-hd") == 0) {
            o.hd = false;
        } else if (strcmp(argv[i], "--threads") == 0 && i + 1 < argc) {
            o.threads = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--reference-frames") == 0 && i + 1 < argc) {
            o.referenceFrames = atol(argv[++i]);
        } else if (strcmp(argv[i], "--up-to") == 0 && i + 1 < argc) {
            o.upTo = atol(argv[++i]);
        } else if (strcmp(argv[i], "--hd-frames") == 0 && i + 1 < argc) {
            o.hdFrames = atol(argv[++i]);
        } else if (strcmp(argv[i], "--glyphs") == 0 && i + 1 < argc && parseRect(argv[i + 1], o.glyphs)) {
            ++i;
        } else if (strcmp(argv[i], "--gold") == 0 && i + 1 < argc && parseRect(argv[i + 1], o.gold)) {
            ++i;
        } else if (sscanf(argv[i], "%dx%d", &w, &h) == 2 && w > 0 && h > 0) {
            o.sizes.push_back({w, h, o.referenceFrames, o.upTo});
        } else {
            fprintf(stderr,
                    "usage: bench_denoise_chapel --cache DIR [--out DIR] [--pictures] [--threads N] "
                    "[--reference-frames N] [--up-to N] [--hd-frames N] [--no-hd] [--glyphs x,y,w,h] [--gold x,y,w,h] "
                    "[WxH]...\n");
            return 2;
        }
    }
    if (o.cache.empty() || o.referenceFrames < 2 || o.hdFrames < 2) {
        fprintf(stderr, "bench_denoise_chapel: --cache DIR is needed (and at least 2 frames)\n");
        return 2;
    }
    if (o.sizes.empty()) o.sizes = {{160, 90, o.referenceFrames, o.upTo}, {320, 180, o.referenceFrames, o.upTo}};
    mkdir(o.cache.c_str(), 0777);
    mkdir(o.out.c_str(), 0777);
    vitrea_cpu::initEngine(glyphAtlasPixels());
    int threads = o.threads > 0 ? o.threads : vitrea_cpu::availableCpus();

    std::vector<Row> rows;
    for (const Options::Size& size : o.sizes) {
        int w = size.w, h = size.h;
        Options sized = o;
        sized.referenceFrames = size.referenceFrames;
        sized.upTo = size.upTo;
        std::vector<Sums> referenceRuns, runs;
        if (!runsOf(sized, w, h, &referenceRuns, &runs)) return 1;
        Reference reference = referenceOf(w, h, referenceRuns[0]);
        std::vector<std::vector<float>> rawPictures, denoisedPictures;
        for (const Sums& run : runs) {
            Row raw;
            raw.size = sizeName(w, h);
            raw.frames = run.frames;
            raw.figures = figuresOf(average(run), reference);
            rawPictures.push_back(average(run));
            rows.push_back(raw);
            if (run.features.empty()) continue;
            vitrea_denoise::Result result;
            std::string why;
            double start = wallSeconds();
            if (!vitrea_denoise::denoise(halvesOf(w, h, run), threads, &result, &why)) {
                fprintf(stderr, "cannot denoise: %s\n", why.c_str());
                return 1;
            }
            Row denoised = raw;
            denoised.seconds = wallSeconds() - start;
            denoised.denoised = true;
            denoised.figures = figuresOf(result.rgb, reference);
            denoised.estimate = result.error;
            blocksOf(raw.figures, &denoised, w);
            rows.push_back(denoised);
            denoisedPictures.push_back(result.rgb);
        }
        if (o.pictures && denoisedPictures.size() >= 2) {
            // To study: each pixel's error at 180 frames, raw beside denoised, 2x, white from 32 levels up.
            std::vector<float> rawError(reference.mean.size()), denoisedError(reference.mean.size());
            for (size_t i = 0; i < reference.mean.size(); ++i) {
                float r = level(reference.mean[i]);
                rawError[i] = fabsf(level(rawPictures[1][i]) - r) / 32.0f;
                denoisedError[i] = fabsf(level(denoisedPictures[1][i]) - r) / 32.0f;
            }
            Image errors(4 * w + 6, 2 * h);
            errors.paste(rawError, w, 0, 0, w, h, 2, 0, 0);
            errors.paste(denoisedError, w, 0, 0, w, h, 2, 2 * w + 6, 0);
            errors.write(o.cache + "/errors-180-" + sizeName(w, h) + ".png");
            Image whole(2 * w, 2 * h);
            whole.paste(reference.mean, w, 0, 0, w, h, 2, 0, 0);
            whole.write(o.cache + "/reference-" + sizeName(w, h) + ".png");
        }
        if (o.pictures && w == 320 && h == 180 && denoisedPictures.size() >= 2) {
            for (int k = 0; k < 2; ++k)
                sideBySide(o.out + "/denoise-" + std::to_string(runs[k].frames) + "-frames.png", w, h, rawPictures[k],
                           denoisedPictures[k], reference.mean);
            std::vector<const std::vector<float>*> pictures = {&rawPictures[0], &denoisedPictures[0], &rawPictures[1],
                                                               &denoisedPictures[1], &reference.mean};
            crop(o.out + "/denoise-glyphs.png", w, pictures, o.glyphs[0], o.glyphs[1], o.glyphs[2], o.glyphs[3]);
            crop(o.out + "/denoise-gold.png", w, pictures, o.gold[0], o.gold[1], o.gold[2], o.gold[3]);
        }
    }

    printf("| Size | Frames | Picture | RMS error | relMSE | Estimate | Est./error | Mean R, G, B | Worst block | "
           "Blocks > 1.1 | Worst blocks (x,y)ratio | Seconds |\n");
    printf("|---|---:|---|---:|---:|---:|---:|---|---:|---:|---|---:|\n");
    FILE* csv = fopen((o.out + "/denoise-chapel.csv").c_str(), "w");
    if (csv)
        fprintf(csv, "size,frames,picture,rms,relmse,estimate,estimate_ratio,mean_r,mean_g,mean_b,worst_block,"
                     "blocks_over_1.1,blocks,seconds\n");
    for (const Row& r : rows) {
        std::string means = fixed(100 * r.figures.mean[0], 2) + ", " + fixed(100 * r.figures.mean[1], 2) + ", " +
                            fixed(100 * r.figures.mean[2], 2) + " %";
        printf("| %s | %ld | %s | %.2f | %.5f | %s | %s | %s | %s | %s | %s | %s |\n", r.size.c_str(), r.frames,
               r.denoised ? "denoised" : "raw", r.figures.rms, r.figures.relMse,
               r.denoised ? fixed(r.estimate, 2).c_str() : "", r.denoised ? fixed(r.estimate / r.figures.rms, 2).c_str() : "",
               means.c_str(), r.denoised ? fixed(r.worstBlock, 2).c_str() : "",
               r.denoised ? (std::to_string(r.blocksOver) + " of " + std::to_string(r.blocks)).c_str() : "",
               r.worstBlocks.c_str(), r.denoised ? fixed(r.seconds, 2).c_str() : "");
        if (csv)
            fprintf(csv, "%s,%ld,%s,%.4f,%.6f,%.4f,%.4f,%.5f,%.5f,%.5f,%.4f,%d,%d,%.3f\n", r.size.c_str(), r.frames,
                    r.denoised ? "denoised" : "raw", r.figures.rms, r.figures.relMse, r.estimate,
                    r.denoised ? r.estimate / r.figures.rms : -1.0, r.figures.mean[0], r.figures.mean[1],
                    r.figures.mean[2], r.worstBlock, r.blocksOver, r.blocks, r.seconds);
    }
    if (csv) fclose(csv);
    if (o.pictures) plot(o.out + "/denoise-error.svg", rows);

    if (o.hd) {
        const int w = 1920, h = 1080;
        std::vector<Sums> hd;
        std::string path = o.cache + "/chapel-nee-1920x1080-" + std::to_string(o.hdFrames) + ".bin";
        if (!load(path, &hd) || hd[0].features.size() != (size_t)w * h * FEATURE_CHANNELS) {
            fprintf(stderr, "rendering %ld frames at 1920x1080\n", o.hdFrames);
            hd.clear();
            render(w, h, 1, o.hdFrames, {o.hdFrames}, o.hdFrames, o.threads, [&](const Sums& s) { hd.push_back(s); });
            save(path, hd);
        }
        vitrea_denoise::Halves in = halvesOf(w, h, hd[0]);
        hd.clear();
        vitrea_denoise::Result result;
        std::string why;
        double wall = wallSeconds(), cpu = cpuSeconds();
        if (!vitrea_denoise::denoise(in, threads, &result, &why)) {
            fprintf(stderr, "cannot denoise: %s\n", why.c_str());
            return 1;
        }
        printf("\n1920x1080, %ld frames: denoised in %.1f s (%.1f CPU s) on %d threads; estimate %.2f\n", o.hdFrames,
               wallSeconds() - wall, cpuSeconds() - cpu, threads, result.error);
    }
    return 0;
}
