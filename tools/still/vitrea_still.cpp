// vitrea-still: renders the chapel headless at a chosen size for a range of
// frames, or for a time, with the program's own renderer and writes the
// average as a PNG or an OpenEXR picture, keeping a checkpoint to resume from.
// Linux only: SDL's offscreen video driver, POSIX descriptors.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <new>
#include <string>
#include <vector>

#include "atlas.h"
#include "checkpoint.h"
#include "cpu/engine.h"
#include "frame_loop.h"
#include "denoised_picture.h"
#include "noise.h"
#include "noise_map.h"
#include "output_file.h"
#include "picture_png.h"
#include "progress.h"
#include "engine_choice.h"
#include "quote_name.h"
#include "still_engine.h"
#include "still_options.h"
#include "still_pictures.h"
#include "stop_signals.h"

static_assert((int)vitrea_cpu::FEATURE_CHANNELS == (int)EXR_FEATURE_CHANNELS,
              "the engine's feature channels are the files'");

namespace {

Progress progress;

[[noreturn]] void fail(const std::string& message) {
    clearProgress(&progress);
    fprintf(stderr, "%s: %s\n", PROGRAM, escapeControls(message).c_str());
    exit(1);
}

// The denoised picture's estimated error when one was made (below 0 if not).
double denoisedError = -1.0;
bool denoisedMade = false;

// "; noise 1.9" (and ", denoised 0.6" with a denoised picture), and with a
// target whether it was reached.
std::string noiseReport(const StillOptions& o, const FrameRun& run) {
    std::string text = "; " + noiseText(run.noise);
    if (denoisedMade) text += ", " + denoisedText(denoisedError);
    if (o.noise > 0.0) {
        double figure = o.noiseDenoised ? denoisedError : run.noise;
        bool reached = run.held() >= NOISE_MIN_FRAMES && figure >= 0.0 && figure <= o.noise;
        char target[64];
        snprintf(target, sizeof target, ", target %s%g %s", o.noiseDenoised ? "denoised " : "", o.noise,
                 reached ? "reached" : "not reached");
        text += target;
    }
    return text;
}

// A PNG output that can be refreshed at each checkpoint: a file, not a stream.
bool refreshable(const char* path) {
    if (!path || strcmp(path, "-") == 0 || isExrPath(path)) return false;
    struct stat st;
    return stat(path, &st) != 0 || S_ISREG(st.st_mode);
}

// Opens the engine with standard output caught: the shader compile report
// is shown only when asked (-v) or when opening fails. Returns what the
// engine printed.
bool openQuietly(const StillEngine& engine, const StillOptions& o, std::string* why) {
    fflush(stdout);
    FILE* caught = tmpfile();
    int saved = caught ? dup(1) : -1;
    bool redirected = saved >= 0 && dup2(fileno(caught), 1) >= 0;
    bool opened = engine.open(o.width, o.height, why);
    fflush(stdout);
    if (redirected) dup2(saved, 1);
    if (saved >= 0) close(saved);
    if (!caught) return opened;
    if (!opened || o.verbose) {
        rewind(caught);
        char buffer[4096];
        size_t n;
        FILE* to = opened ? stdout : stderr;
        while ((n = fread(buffer, 1, sizeof buffer, caught)) > 0) fwrite(buffer, 1, n, to);
        fflush(to);
    }
    fclose(caught);
    return opened;
}

// The engine to ask chooseEngine for: "auto" becomes "cpu" for the nee
// estimator (asked, or `checkpointEstimator`), which only the cpu engine has.
const char* engineFor(const StillOptions& o, const std::string& checkpointEstimator) {
    if (strcmp(o.engine, "auto") != 0) return o.engine;
    bool nee = o.estimator ? strcmp(o.estimator, "nee") == 0 : checkpointEstimator == "nee";
    return nee ? "cpu" : "auto";
}

}  // namespace

int runStill(int argc, char** argv) {
    StillOptions o = parseStillOptions(argc, argv);
    if (o.showEngine) {
        std::string about;
        chooseEngine(engineFor(o, ""), "", probeGlRenderer, &about);
        printf("%s\n", about.c_str());
        return 0;
    }
    // Standard error may be a pipe whose reader goes (`| head -1`): its lines
    // then fail and stop, and the run goes on to write its files.
    signal(SIGPIPE, SIG_IGN);
    progress.tty = isatty(2) != 0;
    progress.quiet = o.quiet;
    installStopSignals(progress.tty, o.quiet);
    std::string why;
    for (const char* path : {o.output, o.atlasPath, o.checkpoint, o.noiseMap, o.denoised})
        if (path && !checkOutputPath(path, &why)) fail(why);

    // A checkpoint found is checked before the slow setup, and never written
    // over unless it matches.
    ExrPicture found;
    if (!readCheckpoint(o, &found, &why)) fail(why);
    if (o.noise > 0.0 && found.frames > 0 && !found.oddLayer)
        fail("checkpoint " + quoted(o.checkpoint) +
             " has no oddFrames layer (an older vitrea wrote it), so its noise is unknown: "
             "--noise cannot go on from it");
    if (o.noiseMap && found.frames > 0 && !found.oddLayer)
        fail("checkpoint " + quoted(o.checkpoint) +
             " has no oddFrames layer (an older vitrea wrote it), so its noise is unknown: no noise map can be drawn");
    if (o.denoised && found.frames > 0 && !(found.featureLayers && found.oddFeatureLayers))
        fail("checkpoint " + quoted(o.checkpoint) +
             " has no feature layers (an older vitrea wrote it): no denoised picture can be made from it");

    // With a PNG on standard output, keep the real descriptor 1 for it alone
    // and point descriptor 1 at standard error, so that everything else printed
    // to stdout (the compile report, any library's chatter) cannot mix into it.
    int pngFd = -1;
    bool pngToStdout = false;
    for (const char* path : {o.output, o.atlasPath, o.noiseMap, o.denoised})
        pngToStdout |= path && strcmp(path, "-") == 0;
    if (pngToStdout && isatty(1)) {
        fprintf(stderr, "%s: refusing to write a PNG to a terminal: redirect standard output or name a file\n",
                PROGRAM);
        exit(2);
    }
    if (pngToStdout) {
        fflush(stdout);
        pngFd = fcntl(1, F_DUPFD_CLOEXEC, 3);
        if (pngFd < 0 || dup2(2, 1) < 0) fail(std::string("standard output: ") + strerror(errno));
    }

    std::string engineAbout;
    const StillEngine& engine = chooseEngine(engineFor(o, found.frames > 0 ? found.estimator : ""),
                                             found.frames > 0 ? found.engine : "", probeGlRenderer, &engineAbout);
    o.engine = engine.name;
    // The estimator asked for, else a checkpoint's own, else the engine's best.
    std::string estimator = o.estimator                ? o.estimator
                            : found.frames > 0         ? found.estimator
                            : &engine == &cpuStillEngine ? "nee"
                                                         : "plain";
    if (estimator != "plain" && estimator != "nee")
        fail("checkpoint " + quoted(o.checkpoint) + " was rendered with the estimator " + quoted(estimator) +
             ", which this vitrea-still does not know");
    if (estimator == "nee" && &engine != &cpuStillEngine)
        fail("the gl engine has only the plain estimator; nee is the cpu engine's");
    if (&engine == &cpuStillEngine) setCpuEngineEstimator(estimator == "nee");
    engineAbout += ", " + estimator + " estimator";
    // The count shown in the first progress line; the gl engine's are the driver's.
    o.threads = &engine == &cpuStillEngine ? setCpuEngineThreads(o.threads) : 0;
    double setupStart = secondsNow();
    if (!openQuietly(engine, o, &why)) {
        engine.close();
        fail(why);
    }
    StillSum sum = {o.width, o.height, o.from, 0, engine.shaderHash(), engine.name, estimator, 0.0, {}, {}, {}, {}};
    // The odd sum of a checkpoint without one is unknown for good.
    bool oddKnown = found.frames == 0 || found.oddLayer;
    // So are the feature sums of a checkpoint without feature layers.
    bool featuresKnown = found.frames == 0 || (found.featureLayers && found.oddFeatureLayers);
    // Their lamp light is unknown where the checkpoint has none.
    sum.light = found.frames == 0 || found.lightLayers;
    double setupTime = secondsNow() - setupStart;

    if (o.atlasPath) {
        std::vector<unsigned char> atlas;
        if (!engine.readAtlas(&atlas, &why)) fail(why);
        std::vector<unsigned char> bytes;
        if (!encodePng(ATLAS_WIDTH, ATLAS_HEIGHT, 1, atlas.data(), &bytes, &why)) fail("cannot encode the atlas: " + why);
        if (!writeOutputFile(o.atlasPath, pngFd, bytes.data(), bytes.size(), &why)) fail(why);
    }
    if (!o.output && !o.checkpoint && !o.noiseMap && !o.denoised) {
        engine.close();
        return 0;
    }

    FrameRun run;
    run.about = engineAbout;
    if (found.frames > 0) {
        if (!checkpointShaderMatches(o, found, sum.shader, &why) ||
            !engine.loadSum(checkpointSum(found), checkpointOddSum(found), &why))
            fail(why);
        if (featuresKnown) {
            std::vector<float> features, oddFeatures;
            checkpointFeatureSums(found, &features, &oddFeatures);
            if (!engine.loadFeatures(features, oddFeatures, &why)) fail(why);
        }
        run.resumed = found.frames;
        found.rgb.clear();
        found.odd.clear();
        found.features.clear();
        found.oddFeatures.clear();
        if (!o.quiet && run.resumed < o.frames)
            fprintf(stderr, "%s: resuming at frame %ld\n", PROGRAM, o.from + run.resumed);
        else if (!o.quiet)
            fprintf(stderr, "%s: checkpoint %s holds all %ld frames\n", PROGRAM, quoted(o.checkpoint).c_str(),
                    run.resumed);
    }

    // Reads the sums of the frames held into `sum`.
    auto readSums = [&](long frames) {
        sum.frames = frames;
        if (!engine.readSum(&sum.rgb, &sum.odd, &why)) fail(why);
        if (!oddKnown) sum.odd.clear();
        if (!featuresKnown) {
            sum.features.clear();
            sum.oddFeatures.clear();
        } else if (!engine.readFeatures(&sum.features, &sum.oddFeatures, &why)) {
            fail(why);
        } else if (!sum.light) {
            clearLampLight(&sum.features);
            clearLampLight(&sum.oddFeatures);
        }
    };
    bool refreshPng = refreshable(o.output);
    // Rendering time adds up over the runs that resumed a checkpoint.
    double earlierSeconds = found.frames > 0 ? found.renderSeconds : 0.0;
    // Denoises the sums held; its estimated error, below 0 when it cannot.
    vitrea_denoise::Result denoised;
    auto denoiseNow = [&]() {
        std::string trouble;
        if (!denoiseSums(sum.width, sum.height, sum.rgb, sum.odd, sum.features, sum.oddFeatures, sum.frames,
                         oddFramesIn(sum.firstFrame, sum.frames), &denoised, &trouble))
            fail(trouble);
        return denoised.error;
    };
    // With a denoised target the figure is the denoised picture's error. A
    // denoise costs a few frames' time, so it is measured from frame 16 each
    // time the frames double and whenever the raw noise, times the last
    // measured ratio of the two (both fall as 1/sqrt(frames)), says the
    // target is reached; in between that product stands for it.
    double ratio = -1.0;
    long ratioFrames = 0;
    auto noiseNow = [&]() {
        if (!oddKnown) return -1.0;
        readSums(run.held());
        double raw = stillNoise(sum);
        if (!o.noiseDenoised || raw <= 0.0 || sum.frames < NOISE_MIN_FRAMES) return o.noiseDenoised ? -1.0 : raw;
        if (ratio < 0.0 || raw * ratio <= o.noise || sum.frames >= 2 * ratioFrames) {
            double error = denoiseNow();
            ratio = error / raw;
            ratioFrames = sum.frames;
            return error;
        }
        return raw * ratio;
    };
    runFrames(engine, o, &run, &progress, noiseNow, [&](const FrameRun& now) {
        readSums(now.held());
        sum.renderSeconds = earlierSeconds + now.elapsed;
        // A checkpoint that cannot be written costs no work yet: say so and go on.
        std::string trouble;
        if (!writeStillExr(o.checkpoint, sum, &trouble) ||
            (refreshPng && !writeStillPng(o.output, -1, sum, &trouble))) {
            clearProgress(&progress);
            fprintf(stderr, "%s: %s; rendering goes on\n", PROGRAM, escapeControls(trouble).c_str());
        }
    });

    int stoppedBy = stopSignal();
    if (run.held() == 0) {
        if (!o.quiet)
            fprintf(stderr, "%s: stopped by %s before the first frame was done; nothing written\n", PROGRAM,
                    signalName(stoppedBy));
        return 128 + stoppedBy;
    }
    readSums(run.held());
    sum.renderSeconds = earlierSeconds + run.elapsed;
    engine.close();
    run.noise = stillNoise(sum);

    // A checkpoint that gained no frame is left as it is, not rewritten from
    // its own values (which would only add float rounding).
    const char* checkpoint = run.frames > 0 ? o.checkpoint : nullptr;
    std::string written, failures;
    for (const char* path : {o.output, checkpoint}) {
        if (!path) continue;
        std::string trouble;
        if (writeStillPicture(path, pngFd, sum, &trouble)) {
            written += std::string(written.empty() ? "" : " and ") +
                       (strcmp(path, "-") == 0 ? "standard output" : quoted(path).c_str());
        } else {
            failures += (failures.empty() ? "" : "; ") + trouble;
        }
    }
    if (o.denoised) {
        std::string trouble;
        denoiseNow();
        denoisedError = denoised.error;
        denoisedMade = true;
        ExrPicture about;
        about.width = sum.width;
        about.height = sum.height;
        about.firstFrame = sum.firstFrame;
        about.frames = sum.frames;
        about.shader = sum.shader;
        about.engine = sum.engine;
        about.estimator = sum.estimator;
        about.software = PROGRAM;
        about.renderSeconds = sum.renderSeconds;
        if (writeDenoisedPicture(o.denoised, pngFd, about, denoised.rgb, run.noise, denoised.error, &trouble))
            written += std::string(written.empty() ? "" : " and ") + "the denoised picture " +
                       (strcmp(o.denoised, "-") == 0 ? "to standard output" : quoted(o.denoised).c_str());
        else
            failures += (failures.empty() ? "" : "; ") + trouble;
    }
    if (o.noiseMap) {
        std::vector<double> sums(sum.rgb.begin(), sum.rgb.end()), odd(sum.odd.begin(), sum.odd.end());
        std::vector<unsigned char> map;
        std::string trouble;
        if (noiseMapPng(sums, odd, sum.width, sum.height, sum.frames, oddFramesIn(sum.firstFrame, sum.frames),
                        noiseText(run.noise), &map, &trouble) &&
            writeOutputFile(o.noiseMap, pngFd, map.data(), map.size(), &trouble))
            written += std::string(written.empty() ? "" : " and ") + "the noise map " +
                       (strcmp(o.noiseMap, "-") == 0 ? "to standard output" : quoted(o.noiseMap).c_str());
        else
            failures += (failures.empty() ? "" : "; ") + trouble;
    }
    if (!failures.empty()) fail(failures);
    if (run.dropped > 0)
        fprintf(stderr, "%s: left out %ld non-finite sample%s\n", PROGRAM, run.dropped, run.dropped == 1 ? "" : "s");

    if (o.quiet) return stoppedBy ? 128 + stoppedBy : 0;
    if (stoppedBy) {
        if (written.empty())
            fprintf(stderr, "%s: stopped by %s: checkpoint %s still holds %ld frame%s%s\n", PROGRAM,
                    signalName(stoppedBy), quoted(o.checkpoint).c_str(), run.held(), run.held() == 1 ? "" : "s",
                    noiseReport(o, run).c_str());
        else
            fprintf(stderr, "%s: stopped by %s: wrote %s with %ld frame%s%s\n", PROGRAM, signalName(stoppedBy),
                    written.c_str(), run.held(), run.held() == 1 ? "" : "s", noiseReport(o, run).c_str());
        return 128 + stoppedBy;
    }
    if (run.frames == 0) {
        fprintf(stderr, "%s: nothing left to render; %s holds frames %ld to %ld%s\n", PROGRAM,
                written.empty() ? "the checkpoint" : written.c_str(), o.from, o.from + run.held() - 1,
                noiseReport(o, run).c_str());
        return 0;
    }
    std::string held;
    if (o.from != 1 || run.resumed)
        held = "; the picture holds frames " + std::to_string(o.from) + " to " + std::to_string(o.from + run.held() - 1);
    std::string rate = formatRate(sampleRate(o, run));
    // The last line names what was written, as vitrea-merge's and vitrea-farm's do.
    if (run.frames >= 2)
        fprintf(stderr,
                "%s: wrote %s: rendered %dx%d, %ld frames in %.1f s: first frame %.1f s, then %s samples/s; setup "
                "%.1f s%s%s\n",
                PROGRAM, written.c_str(), o.width, o.height, run.frames, run.elapsed, run.firstFrame, rate.c_str(),
                setupTime, held.c_str(), noiseReport(o, run).c_str());
    else
        fprintf(stderr, "%s: wrote %s: rendered %dx%d, 1 frame in %.1f s (%s samples/s); setup %.1f s%s%s\n",
                PROGRAM, written.c_str(), o.width, o.height, run.elapsed, rate.c_str(), setupTime, held.c_str(),
                noiseReport(o, run).c_str());
    return 0;
}

int main(int argc, char** argv) {
    try {
        return runStill(argc, argv);
    } catch (const std::bad_alloc&) {
        removeOutputTemporary();
        fail("out of memory");
    }
}
