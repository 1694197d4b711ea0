// vitrea-merge: combines EXR parts of disjoint frame ranges into the picture of
// one long run (the average weighted by frame counts, summed in double
// precision) and writes it as an EXR part or an 8-bit PNG, and its noise map;
// without an output it checks the parts and summarises them. No OpenGL; POSIX.
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <vector>

#include "merge_options.h"
#include "denoised_picture.h"
#include "noise.h"
#include "noise_map.h"
#include "output_file.h"
#include "picture_exr.h"
#include "picture_png.h"
#include "progress.h"
#include "quote_name.h"

namespace {

// Missing ranges named in one message, at most.
const size_t RANGES_SHOWN = 8;
// Progress appears only for merges that take longer than this: a second on a
// terminal, ten seconds in a log.
const double TTY_PROGRESS_DELAY = 1.0;
const double LOG_PROGRESS_DELAY = 10.0;

struct Part {
    const char* path;
    ExrPicture picture;  // the header's facts; pixels only while being added
};

using Range = FrameRange;

// How many of the frames of `ranges` have an odd number.
long oddFramesOf(const std::vector<Range>& ranges) {
    long odd = 0;
    for (const Range& r : ranges) odd += oddFramesIn(r.first, r.last - r.first + 1);
    return odd;
}

// The merged sums, in double precision; `odd` is empty when a part has no
// oddFrames layer, which `noOdd` then names.
struct Merged {
    std::vector<double> sum, odd;
    long frames = 0, oddFrames = 0;
    const char* noOdd = nullptr;
    // The feature layers' sums, kept while every part has them (a part of an
    // older vitrea-still has none, and its frames would be missing from them).
    std::vector<double> features, oddFeatures;
    const char* noFeatures = nullptr;
    // A part whose features have no lamp light (written before it was kept):
    // the merged lamp light is then 0 and left out of the file.
    const char* noLight = nullptr;
    double noise() const { return noOdd ? -1.0 : noiseFigure(sum, odd, frames, oddFrames); }
    // "noise 4.2", or why it is unknown.
    std::string noiseReport() const {
        if (noOdd) return "noise unknown: " + shownName(noOdd) + " has no oddFrames layer (an older vitrea wrote it)";
        return noiseText(noise());
    }
};

[[noreturn]] void fail(const std::string& message) {
    fprintf(stderr, "vitrea-merge: %s\n", escapeControls(message).c_str());
    exit(1);
}

std::string rangeText(long first, long last) {
    return first == last ? std::to_string(first) : std::to_string(first) + "-" + std::to_string(last);
}

std::string rangesText(const std::vector<Range>& ranges) {
    std::string text;
    for (size_t i = 0; i < ranges.size() && i < RANGES_SHOWN; ++i)
        text += (i ? ", " : "") + rangeText(ranges[i].first, ranges[i].last);
    if (ranges.size() > RANGES_SHOWN) text += " and " + std::to_string(ranges.size() - RANGES_SHOWN) + " more ranges";
    return text;
}

// "frame 9 is" or "frames 5-8, 13 are", with `range` after the frames.
std::string missingText(const std::vector<Range>& missing, const std::string& range) {
    bool one = missing.size() == 1 && missing[0].first == missing[0].last;
    return (one ? "frame " : "frames ") + rangesText(missing) + range + (one ? " is" : " are");
}

long frameCount(const std::vector<Range>& ranges) {
    long count = 0;
    for (const Range& r : ranges) count += r.last - r.first + 1;
    return count;
}

std::string sizeText(const ExrPicture& p) {
    return std::to_string(p.width) + "x" + std::to_string(p.height);
}

// Parts that cannot be merged with the first one.
void checkCompatible(const std::vector<Part>& parts) {
    const Part& first = parts[0];
    for (const Part& p : parts) {
        if (p.picture.width != first.picture.width || p.picture.height != first.picture.height)
            fail(shownName(p.path) + ": the picture is " + sizeText(p.picture) + ", but " + shownName(first.path) + " is " +
                 sizeText(first.picture));
        if (p.picture.shader != first.picture.shader)
            fail(shownName(p.path) + ": rendered by another shader than " + shownName(first.path) + " (vitreaShader " +
                 p.picture.shader + ", not " + first.picture.shader + ")");
        if (p.picture.engine != first.picture.engine)
            fail(shownName(p.path) + ": rendered by the " + p.picture.engine + " engine, but " + shownName(first.path) +
                 " by the " + first.picture.engine + " engine; the engines' noise differs, so they do not merge");
        if (p.picture.estimator != first.picture.estimator)
            fail(shownName(p.path) + ": rendered with the " + p.picture.estimator + " estimator, but " +
                 shownName(first.path) + " with the " + first.picture.estimator +
                 " estimator; their noise differs, so they do not merge");
    }
    struct Seen {
        const char* path;
        dev_t device;
        ino_t inode;
    };
    std::vector<Seen> seen;
    for (const Part& p : parts) {
        struct stat info;
        if (stat(p.path, &info) != 0) continue;  // gone meanwhile: reading it again will say so
        for (const Seen& s : seen)
            if (s.device == info.st_dev && s.inode == info.st_ino)
                fail(shownName(s.path) + " and " + shownName(p.path) + " are the same part, given twice");
        seen.push_back({p.path, info.st_dev, info.st_ino});
    }
}

// A range of frames and the part holding it.
struct HeldBy {
    Range range;
    const Part* part;
};

// Every range of every part, by first frame; refuses a frame held twice.
// Parts of one range each are sorted by it (a merged part may hold several).
std::vector<HeldBy> sortAndCheckOverlaps(std::vector<Part>* parts) {
    std::stable_sort(parts->begin(), parts->end(),
                     [](const Part& a, const Part& b) { return a.picture.firstFrame < b.picture.firstFrame; });
    std::vector<HeldBy> all;
    for (const Part& p : *parts)
        for (const Range& r : frameRanges(p.picture)) all.push_back({r, &p});
    std::stable_sort(all.begin(), all.end(),
                     [](const HeldBy& a, const HeldBy& b) { return a.range.first < b.range.first; });
    size_t reach = 0;  // the range that reaches furthest so far
    for (size_t i = 1; i < all.size(); ++i) {
        const HeldBy& before = all[reach];
        const HeldBy& h = all[i];
        long shared = std::min(before.range.last, h.range.last);
        if (h.range.first <= before.range.last)
            fail(shownName(before.part->path) + " and " + shownName(h.part->path) + " both hold frame" +
                 (h.range.first == shared ? " " : "s ") + rangeText(h.range.first, shared));
        if (h.range.last > before.range.last) reach = i;
    }
    return all;
}

// The frames held, as unbroken ranges, from the sorted disjoint ranges.
std::vector<Range> heldRanges(const std::vector<HeldBy>& all) {
    std::vector<Range> ranges;
    for (const HeldBy& h : all) {
        if (!ranges.empty() && ranges.back().last + 1 == h.range.first)
            ranges.back().last = h.range.last;
        else
            ranges.push_back(h.range);
    }
    return ranges;
}

// The frames of first..last that no range holds.
std::vector<Range> missingRanges(const std::vector<Range>& held, long first, long last) {
    std::vector<Range> missing;
    long next = first;
    for (const Range& r : held) {
        if (r.first > next) missing.push_back({next, std::min(r.first - 1, last)});
        next = std::max(next, r.last + 1);
    }
    if (next <= last) missing.push_back({next, last});
    return missing;
}

extern "C" void removeTemporaryAndDie(int signal) {
    removeOutputTemporary();
    raise(signal);  // the handler was reset: ends the process by the signal
}

void catchTerminatingSignals() {
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporaryAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(signal, &action, nullptr);
}

bool samePicture(const ExrPicture& a, const ExrPicture& b) {
    return a.width == b.width && a.height == b.height && a.firstFrame == b.firstFrame && a.frames == b.frames &&
           a.shader == b.shader && a.engine == b.engine && a.estimator == b.estimator && a.oddLayer == b.oddLayer &&
           a.featureLayers == b.featureLayers && a.oddFeatureLayers == b.oddFeatureLayers &&
           a.lightLayers == b.lightLayers &&
           frameRanges(a) == frameRanges(b);
}

// Reads every part's pixels, checking them, and adds each part's average
// times its frame count to the merged sum, and its odd frames' average times
// their count to the odd sum while every part has one.
void readAll(std::vector<Part>* parts, Merged* merged, bool quiet) {
    std::vector<double>* sum = &merged->sum;
    merged->frames = merged->oddFrames = 0;
    for (const Part& p : *parts) {
        merged->frames += p.picture.frames;
        merged->oddFrames += oddFramesOf(frameRanges(p.picture));
        if (!p.picture.oddLayer && !merged->noOdd) merged->noOdd = p.path;
        if (!(p.picture.featureLayers && p.picture.oddFeatureLayers) && !merged->noFeatures)
            merged->noFeatures = p.path;
        if (!p.picture.lightLayers && !merged->noLight) merged->noLight = p.path;
    }
    Progress progress;
    progress.tty = isatty(2) != 0;
    progress.quiet = quiet;
    double start = secondsNow(), delay = progress.tty ? TTY_PROGRESS_DELAY : LOG_PROGRESS_DELAY;
    for (size_t k = 0; k < parts->size(); ++k) {
        Part& p = (*parts)[k];
        if (secondsNow() - start >= delay)
            showProgress(&progress,
                         "vitrea-merge: reading part " + std::to_string(k + 1) + "/" + std::to_string(parts->size()) +
                             ": " + shownName(p.path),
                         false);
        ExrPicture read;
        std::string why;
        bool ok = readExr(p.path, &read, &why);
        if (ok && !allFinite(read, &why)) {
            why = shownName(p.path) + ": " + why;
            ok = false;
        }
        if (!ok) {
            clearProgress(&progress);
            fail(why);
        }
        if (!samePicture(read, p.picture)) {
            clearProgress(&progress);
            fail(shownName(p.path) + ": the file changed while being merged");
        }
        {
            // Allocated only once a part has been decoded whole: every part
            // has the same size, so the sum is no larger than what one part
            // really held, whatever its header declared.
            if (sum->empty()) {
                try {
                    sum->assign(read.rgb.size(), 0.0);
                    if (!merged->noOdd) merged->odd.assign(read.rgb.size(), 0.0);
                    if (!merged->noFeatures) {
                        merged->features.assign(read.features.size(), 0.0);
                        merged->oddFeatures.assign(read.features.size(), 0.0);
                    }
                } catch (const std::bad_alloc&) {
                    clearProgress(&progress);
                    fail("not enough memory for the sum of " + sizeText(read));
                }
            }
            double frames = (double)read.frames;
            for (size_t i = 0; i < sum->size(); ++i) (*sum)[i] += (double)read.rgb[i] * frames;
            double odd = (double)oddFramesOf(frameRanges(read));
            if (!merged->noOdd)
                for (size_t i = 0; i < sum->size(); ++i) merged->odd[i] += (double)read.odd[i] * odd;
            if (!merged->noFeatures)
                for (size_t i = 0; i < merged->features.size(); ++i) {
                    merged->features[i] += (double)read.features[i] * frames;
                    merged->oddFeatures[i] += (double)read.oddFeatures[i] * odd;
                }
        }
    }
    if (merged->noLight) {
        clearLampLight(&merged->features);
        clearLampLight(&merged->oddFeatures);
    }
    clearProgress(&progress);
}

void printSummary(const std::vector<Part>& parts, const std::vector<Range>& held, const std::vector<Range>& missing,
                  const Merged& merged) {
    const ExrPicture& p = parts[0].picture;
    printf("parts:   %zu\n", parts.size());
    printf("size:    %s\n", sizeText(p).c_str());
    printf("engine:  %s\n", p.engine.c_str());
    printf("estimator: %s\n", p.estimator.c_str());
    printf("shader:  %s\n", p.shader.c_str());
    printf("frames:  %s (%ld frames)\n", rangesText(held).c_str(), frameCount(held));
    printf("missing: %s\n", missing.empty() ? "none" : rangesText(missing).c_str());
    std::string noise = merged.noiseReport();
    printf("noise:   %s\n", noise.substr(noise.find(' ') + 1).c_str());
    fflush(stdout);
}

}  // namespace

int runMerge(int argc, char** argv) {
    // A closed pipe on standard error (`2>&1 | head -1`) or output fails the
    // write instead of ending the process: progress stops, the merge goes on,
    // and an output that cannot be written is reported.
    signal(SIGPIPE, SIG_IGN);
    MergeOptions o = parseMergeOptions(argc, argv);
    std::string why;
    if (((o.output && strcmp(o.output, "-") == 0) || (o.noiseMap && strcmp(o.noiseMap, "-") == 0) ||
         (o.denoised && strcmp(o.denoised, "-") == 0)) &&
        isatty(1))
        fail("refusing to write a PNG to the terminal; redirect standard output or give -o FILE");
    // Writing over a part would lose its frames (and every later merge of the set).
    for (const char* target : {o.output, o.noiseMap, o.denoised}) {
        if (!target || strcmp(target, "-") == 0) continue;
        for (const char* path : o.parts)
            if (sameOutputFile(target, path))
                fail("the output " + quoted(target) + " is the part " + quoted(path) +
                     "; write the merge to another file");
        if (!checkOutputPath(target, &why)) fail(why);
    }
    if (o.output && o.noiseMap && strcmp(o.noiseMap, "-") != 0 && sameOutputFile(o.output, o.noiseMap))
        fail("the picture and the noise map would both be written to " + quoted(o.noiseMap));
    for (const char* other : {o.output, o.noiseMap})
        if (o.denoised && other && strcmp(o.denoised, "-") != 0 && sameOutputFile(other, o.denoised))
            fail(std::string(other == o.output ? "the picture" : "the noise map") +
                 " and the denoised picture would both be written to " + quoted(o.denoised));
    catchTerminatingSignals();

    std::vector<Part> parts;
    for (const char* path : o.parts) {
        Part part = {path, ExrPicture()};
        if (!readExrHeader(path, &part.picture, &why)) fail(why);
        parts.push_back(part);
    }
    checkCompatible(parts);
    std::vector<HeldBy> all = sortAndCheckOverlaps(&parts);

    if (o.frames) {
        for (const HeldBy& h : all)
            if (h.range.last > o.frames)
                fail(shownName(h.part->path) + " holds frames " + rangeText(h.range.first, h.range.last) +
                     ", beyond --frames " + std::to_string(o.frames));
    }
    std::vector<Range> held = heldRanges(all);
    long first = o.frames ? 1 : held.front().first;
    long last = o.frames ? o.frames : held.back().last;
    std::vector<Range> missing = missingRanges(held, first, last);
    std::string refusal;
    if (!missing.empty() && o.frames)
        refusal = missingText(missing, " of 1-" + std::to_string(o.frames)) + " missing";
    else if (held.size() > (size_t)EXR_MAX_RANGES && o.outputExr)
        refusal = "the parts hold " + std::to_string(held.size()) + " separate ranges of frames, and an EXR holds " +
                  std::to_string(EXR_MAX_RANGES) + " at most (a .png shows them all)";

    Merged sums;
    if (!o.output && !o.noiseMap && !o.denoised) {
        readAll(&parts, &sums, o.quiet);
        printSummary(parts, held, missing, sums);
        if (!refusal.empty()) fail(refusal);
        return 0;
    }
    if (!refusal.empty()) fail(refusal);
    if (o.noiseMap)
        for (const Part& p : parts)
            if (!p.picture.oddLayer)
                fail("cannot draw a noise map: " + shownName(p.path) +
                     " has no oddFrames layer (an older vitrea wrote it)");
    if (o.denoised)
        for (const Part& p : parts)
            if (!(p.picture.oddLayer && p.picture.featureLayers && p.picture.oddFeatureLayers))
                fail("cannot denoise: " + shownName(p.path) +
                     " has no feature layers (an older vitrea-still wrote it); the merge itself works without --denoised");

    ExrPicture merged;
    merged.width = parts[0].picture.width;
    merged.height = parts[0].picture.height;
    merged.firstFrame = held.front().first;
    merged.frames = frameCount(held);
    if (held.size() > 1) merged.ranges = held;
    merged.shader = parts[0].picture.shader;
    merged.engine = parts[0].picture.engine;
    merged.estimator = parts[0].picture.estimator;
    merged.version = VITREA_VERSION;
    merged.software = "vitrea-merge";
    for (const Part& part : parts) merged.renderSeconds += part.picture.renderSeconds;
    size_t values = (size_t)merged.width * merged.height * 3;
    readAll(&parts, &sums, o.quiet);
    const std::vector<double>& sum = sums.sum;

    std::vector<unsigned char> bytes, mapBytes;
    if (o.output && o.outputExr) {
        merged.rgb.resize(values);
        for (size_t i = 0; i < values; ++i) merged.rgb[i] = (float)(sum[i] / (double)merged.frames);
        if (!sums.noOdd) {
            merged.odd.assign(values, 0.0f);
            if (sums.oddFrames > 0)
                for (size_t i = 0; i < values; ++i) merged.odd[i] = (float)(sums.odd[i] / (double)sums.oddFrames);
        }
        if (!sums.noFeatures) {
            merged.lightLayers = !sums.noLight;
            size_t count = sums.features.size();
            merged.features.resize(count);
            merged.oddFeatures.assign(count, 0.0f);
            for (size_t i = 0; i < count; ++i) merged.features[i] = (float)(sums.features[i] / (double)merged.frames);
            if (sums.oddFrames > 0)
                for (size_t i = 0; i < count; ++i)
                    merged.oddFeatures[i] = (float)(sums.oddFeatures[i] / (double)sums.oddFrames);
        }
        // Never written: it would stay in every merge and resume of the file.
        if (!finiteAsWritten(merged, &why)) fail("cannot write " + quoted(o.output) + ": the merged picture " + why);
        if (!encodeExr(merged, &bytes, &why)) fail(why);
    } else if (o.output) {
        std::vector<unsigned char> pixels(values);
        for (size_t i = 0; i < values; ++i) pixels[i] = displayByte((float)(sum[i] / (double)merged.frames));
        // The PNG's record, under the keys vitrea-still gives its own.
        std::string ranges;
        for (const Range& range : held) ranges += (ranges.empty() ? "" : ", ") + rangeText(range.first, range.last);
        std::vector<PngText> text = pictureRecord("vitrea-merge", merged.frames, ranges, merged.engine,
                                                  merged.estimator, noiseText(sums.noise()), merged.renderSeconds);
        if (!encodePng(merged.width, merged.height, 3, pixels.data(), &bytes, &why, text)) fail(why);
    }
    if (o.noiseMap && !noiseMapPng(sum, sums.odd, merged.width, merged.height, merged.frames, sums.oddFrames,
                                   noiseText(sums.noise()), &mapBytes, &why))
        fail(why);
    vitrea_denoise::Result denoised;
    if (o.denoised) {
        if (!denoiseSums(merged.width, merged.height, sum, sums.odd, sums.features, sums.oddFeatures, merged.frames,
                         sums.oddFrames, &denoised, &why))
            fail(why);
    }
    if (!missing.empty())
        fprintf(stderr, "vitrea-merge: note: %s missing; the picture is the average of the %ld present\n",
                missingText(missing, "").c_str(), merged.frames);
    if (o.output && !writeOutputFile(o.output, STDOUT_FILENO, bytes.data(), bytes.size(), &why)) fail(why);
    if (o.noiseMap && !writeOutputFile(o.noiseMap, STDOUT_FILENO, mapBytes.data(), mapBytes.size(), &why)) fail(why);
    if (o.denoised &&
        !writeDenoisedPicture(o.denoised, STDOUT_FILENO, merged, denoised.rgb, sums.noise(), denoised.error, &why))
        fail(why);
    auto where = [](const char* path) { return strcmp(path, "-") == 0 ? std::string("standard output") : shownName(path); };
    std::string what = o.output ? "merged" : o.noiseMap ? "mapped the noise of" : "denoised";
    std::string into = o.output ? where(o.output) : o.noiseMap ? where(o.noiseMap) : where(o.denoised);
    if (o.output && o.noiseMap) into += ", its noise map into " + where(o.noiseMap);
    if (o.denoised && (o.output || o.noiseMap)) into += ", its denoised picture into " + where(o.denoised);
    std::string report = sums.noiseReport();
    if (o.denoised) report += ", " + denoisedText(denoised.error);
    if (!o.quiet)
        fprintf(stderr, "vitrea-merge: %s %zu part%s of %s, %ld frames (%s), into %s; %s\n", what.c_str(), parts.size(),
                parts.size() == 1 ? "" : "s", sizeText(merged).c_str(), merged.frames, rangesText(held).c_str(),
                into.c_str(), report.c_str());
    return 0;
}

int main(int argc, char** argv) {
    try {
        return runMerge(argc, argv);
    } catch (const std::bad_alloc&) {
        removeOutputTemporary();
        fail("out of memory");
    }
}
