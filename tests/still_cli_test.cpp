// vitrea-still end to end: spawns the built binary (SDL's offscreen driver,
// llvmpipe) and checks its PNGs, its standard output and its failures.
// Each rendering run pays the driver's first-draw shader translation.
#include <gtest/gtest.h>
#include <png.h>
#include <pty.h>
#include <sys/wait.h>
#include <errno.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "picture_exr.h"
#include "png_text.h"
#include "resave_exr.h"
#include "run_program.h"

namespace fs = std::filesystem;

namespace {

using RunResult = ProgramResult;

fs::path errPathFor(const fs::path& stdoutPath) {
    fs::path errPath = stdoutPath;
    errPath += ".err";
    return errPath;
}

// Starts vitrea-still with `args`, its standard output into `stdoutPath` and
// its standard error beside it.
pid_t startStill(const std::vector<std::string>& args, const fs::path& stdoutPath) {
    return startProgram(VITREA_STILL, args, stdoutPath, errPathFor(stdoutPath));
}

// Waits for the run; its standard error is read and removed, its standard
// output left for the test.
RunResult finishStill(pid_t pid, const fs::path& stdoutPath) {
    fs::path errPath = errPathFor(stdoutPath);
    RunResult result = finishProgram(pid, "", errPath);
    fs::remove(errPath);
    return result;
}

RunResult runStill(const std::vector<std::string>& args, const fs::path& stdoutPath) {
    return finishStill(startStill(args, stdoutPath), stdoutPath);
}

// Waits until the run's standard error holds `text`; false after three minutes.
bool waitForError(const fs::path& stdoutPath, const std::string& text) {
    for (int i = 0; i < 18000; ++i) {
        if (readFile(errPathFor(stdoutPath)).find(text) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
}

// The noise figure at the end of a run's or merge's last line ("; noise 4.2"),
// -1 if there is none.
double noiseIn(const std::string& err) {
    size_t at = err.rfind("; noise ");
    if (at == std::string::npos) return -1.0;
    return strtod(err.c_str() + at + 8, nullptr);
}

struct Picture {
    int width = 0, height = 0, channels = 0;
    std::vector<unsigned char> pixels;
};

// Decodes a PNG held in memory; channels 0 if it is not a valid PNG.
Picture decodePng(const std::string& bytes) {
    Picture picture;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return picture;
    picture.channels = (image.format & PNG_FORMAT_FLAG_COLOR) ? 3 : 1;
    image.format = picture.channels == 3 ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    picture.pixels.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.pixels.data(), 0, nullptr)) {
        picture.channels = 0;
        return picture;
    }
    picture.width = (int)image.width;
    picture.height = (int)image.height;
    return picture;
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

class StillTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("SDL_VIDEODRIVER", "offscreen", 1);
        char pattern[] = "/tmp/vitrea-still-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        out = dir / "out";
        fs::create_directory(out);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;  // holds the captured streams
    fs::path out;  // where the PNGs go, and nothing else
};

TEST_F(StillTest, RendersPictureAndAtlasOfTheAskedSize) {
    RunResult run = runStill({"-s", "32x18", "-f", "2", "--atlas", (out / "atlas.png").string(),
                              (out / "still.png").string()},
                             dir / "stdout");
    ASSERT_EQ(run.status, 0) << run.err;
    // The last line names the file written; the compile report waits for -v.
    EXPECT_NE(run.err.find("wrote '" + (out / "still.png").string() + "': rendered 32x18, 2 frames"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(run.err.find("Shader prog"), std::string::npos) << run.err;
    EXPECT_EQ(readFile(dir / "stdout"), "");
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"atlas.png", "still.png"}));

    Picture still = decodePng(readFile(out / "still.png"));
    ASSERT_EQ(still.channels, 3);
    EXPECT_EQ(still.width, 32);
    EXPECT_EQ(still.height, 18);
    unsigned brightest = 0;
    for (unsigned char value : still.pixels) brightest = std::max<unsigned>(brightest, value);
    EXPECT_GT(brightest, 0u) << "the picture is all black";

    Picture atlas = decodePng(readFile(out / "atlas.png"));
    ASSERT_EQ(atlas.channels, 1);
    EXPECT_EQ(atlas.width, 1536);
    EXPECT_EQ(atlas.height, 512);
}

// --engine auto, the default, takes the cpu engine where OpenGL runs in
// software, as on this machine (llvmpipe), or cannot be opened at all; it says
// so in the first progress line and the EXR records it. An engine asked for is
// taken as it is.
TEST_F(StillTest, AutoTakesTheCpuEngineWhereOpenGLRendersInSoftware) {
    const struct {
        std::vector<std::string> args;
        const char* videoDriver;  // SDL_VIDEODRIVER, or none
        const char* says;
    } cases[] = {
        {{"--show-engine"}, nullptr, "cpu engine: OpenGL renders in software here (llvmpipe"},
        {{"--engine", "auto", "--show-engine"}, "no-such-driver", "cpu engine: no OpenGL here"},
        {{"--engine", "gl", "--show-engine"}, nullptr, "gl engine\n"},
        {{"--show-engine", "-e", "cpu"}, nullptr, "cpu engine\n"},
    };
    for (const auto& c : cases) {
        if (c.videoDriver) setenv("SDL_VIDEODRIVER", c.videoDriver, 1);
        RunResult run = runStill(c.args, dir / "stdout");
        if (c.videoDriver) unsetenv("SDL_VIDEODRIVER");
        EXPECT_EQ(run.status, 0) << run.err;
        std::string said = readFile(dir / "stdout");
        EXPECT_EQ(said.rfind(c.says, 0), 0u) << said;
    }
    std::string exr = (out / "auto.exr").string();
    RunResult run = runStill({"-s", "16x9", "-f", "1", exr}, dir / "stdout");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("frame 0/1, starting on "), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("vitrea-still: cpu engine: OpenGL renders in software here"), std::string::npos) << run.err;
    ExrPicture picture;
    std::string why;
    ASSERT_TRUE(readExr(exr.c_str(), &picture, &why)) << why;
    EXPECT_EQ(picture.engine, "cpu");
}

// The PNG alone reaches standard output (the compile report that -v asks
// for is moved to standard error), and a time limit ends the run after the
// first frame.
TEST_F(StillTest, WritesPngToStandardOutput) {
    RunResult run = runStill({"-e", "gl", "-v", "-s", "32x18", "-f", "5", "-t", "0.001", "-"}, dir / "stdout");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Shader prog"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("wrote standard output: rendered 32x18, 1 frame "), std::string::npos) << run.err;
    Picture still = decodePng(readFile(dir / "stdout"));
    ASSERT_EQ(still.channels, 3) << "standard output is not a PNG";
    EXPECT_EQ(still.width, 32);
    EXPECT_EQ(still.height, 18);
    EXPECT_TRUE(filesIn(out).empty());
}

// Every bad run ends with one line on standard error and a non-zero status,
// creates no file, and leaves a file already at the output path untouched.
TEST_F(StillTest, BadRunsFailCleanlyAndKeepTheOldFile) {
    const std::string target = (out / "still.png").string();
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const Case cases[] = {
        {{"-s", "0x18", target}, 2},
        {{"-s", "32x-1", target}, 2},
        {{"-s", "wide", target}, 2},
        {{"-s", "32x18x2", target}, 2},
        {{"-s", "32x18", "-f", "0", target}, 2},
        {{"-s", "32x18", "-f", "1.5", target}, 2},
        {{"-s", "32x18", "-f", "99999999", target}, 2},
        {{"-s", "32x18", "-t", "0", target}, 2},
        {{"-s", "32x18", "-t", "nan", target}, 2},
        {{"-s", "32x18", "-t", " 5", target}, 2},
        {{"-s", "32x18", "-t", "0x10", target}, 2},
        {{"-s", "32x18", "-t", "1e3", target}, 2},
        {{"-s", "32x18", "-t", "5.", target}, 2},
        {{"-s", "32x18", "-f", " 5", target}, 2},
        {{"-s", "2000000x18", target}, 2},
        {{"-s", "32x18", "--atlas", target, target}, 2},
        {{"-s", "32x18", "--from", "0", target}, 2},
        {{"-s", "32x18", "--from", "16777216", "-f", "2", target}, 2},
        {{"-s", "32x18", "--checkpoint", (out / "c.png").string(), target}, 2},
        {{"-s", "32x18", "--checkpoint-every", "5", target}, 2},
        {{"-s", "32x18", "--checkpoint", (out / "c.exr").string(), "--checkpoint-every", "0", target}, 2},
        {{"-s", "32x18", "--checkpoint", target + ".exr", target + ".exr"}, 2},
        {{"-s", "32x18", "--atlas", (out / "." / "still.png").string(), "-o", target}, 2},
        {{"--sharpness", "9", target}, 2},
        {{target, "-s"}, 2},
        {{target, (out / "other.png").string()}, 2},
        {{"-s", "32x18"}, 2},
        {{"-", "--atlas", "-"}, 2},
        {{"-s", "32x18", "--atlas", (out / "missing" / "atlas.png").string(), target}, 1},
        {{"-s", "32x18", "/proc/vitrea-still.png"}, 1},
        {{"-s", "32x18", (dir / "folder.png").string()}, 1},  // a directory
        {{"-e", "gl", "-s", "20000x18", target}, 1},  // beyond what the driver renders
        // Beyond what an EXR holds, refused before the cpu engine renders it.
        {{"--engine", "cpu", "-s", "65537x1", (out / "still.exr").string()}, 2},
        {{"--engine", "cpu", "-s", "1x65537", "--checkpoint", (out / "c.exr").string(), target}, 2},
        {{"--engine", "cpu", "-s", "1000001x1", "-f", "1", target}, 2},  // past libpng's limit: refused before rendering
        {{"-s", "8x8", "-zq", target}, 2},
        {{"--engine", "cpu", "-s", "8x8", "--threads", "0", target}, 2},
        {{"--engine", "gl", "-s", "8x8", "-T", "2", target}, 2},
        {{"-s", "8x8", (out / "a\nb\x1b[2J" / "x.png").string()}, 1},
    };
    fs::create_directory(dir / "folder.png");
    const std::string old = "an earlier picture";
    for (bool existing : {false, true}) {
        for (const Case& c : cases) {
            std::string shown;
            for (const std::string& arg : c.args) shown += " " + arg;
            SCOPED_TRACE((existing ? "over a file:" : "no file:") + shown);
            if (existing) std::ofstream(target, std::ios::binary) << old;

            RunResult run = runStill(c.args, dir / "stdout");
            EXPECT_EQ(run.status, c.status) << run.err;
            EXPECT_EQ(run.err.rfind("vitrea-still: ", 0), 0u) << run.err;
            EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
            if (existing) {
                EXPECT_EQ(filesIn(out), std::vector<std::string>{"still.png"});
                EXPECT_EQ(readFile(target), old);
            } else {
                EXPECT_TRUE(filesIn(out).empty());
            }
        }
    }
}

// Sizes are refused naming the largest accepted: any picture, a PNG, and an
// EXR picture or checkpoint, whose limit is lower. The EXR limit itself is
// rendered. Other usage errors name the argument at fault.
TEST_F(StillTest, UsageErrorsNameTheLimitOrTheArgument) {
    const std::string png = (out / "still.png").string(), exr = (out / "still.exr").string();
    const struct {
        std::vector<std::string> args;
        std::string says;
    } cases[] = {
        {{"-s", "1048577x1", png}, "invalid size '1048577x1': expected WIDTHxHEIGHT, each from 1 to 1048576"},
        {{"--engine", "cpu", "-s", "65537x1", exr}, "size 65537x1 is too large for an EXR picture: each side from 1 to 65536"},
        {{"--engine", "cpu", "-s", "1x65537", "--checkpoint", exr, png}, "each side from 1 to 65536"},
        {{"--engine", "cpu", "-s", "1000001x1", png}, "size 1000001x1 is too large for a PNG picture: each side from 1 to 1000000"},
        {{"-s", "8x8", "--noise-map", exr, png}, "noise map '" + exr + "' must end in .png, or be '-'"},
        {{"-s", "8x8", "--noise-map", "-", "-"}, "only one PNG can go to standard output"},
        {{"-s", "8x8", "-zq", png}, "unknown option '-z'"},
        {{"-s", "8x8", "--bogus=1", png}, "unknown option '--bogus'"},
        {{png, "-f"}, "option '-f' needs a value"},
        {{png, "--threads"}, "option '--threads' needs a value"},
        {{"--engine", "cpu", "-T", "4097", png}, "invalid thread count '4097': expected a whole number from 1 to 4096"},
        {{"--estimator", "mis", png}, "invalid estimator 'mis': expected plain or nee"},
        {{"--engine", "gl", "--estimator", "nee", png}, "the gl engine has only the plain estimator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        RunResult run = runStill(c.args, dir / "stdout");
        EXPECT_EQ(run.status, 2);
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
    }
#ifndef VITREA_SANITIZED
    RunResult widest = runStill({"--engine", "cpu", "-s", "65536x1", "-f", "1", exr}, dir / "stdout");
    EXPECT_EQ(widest.status, 0) << widest.err;
    ExrPicture picture;
    std::string why;
    EXPECT_TRUE(readExrHeader(exr.c_str(), &picture, &why)) << why;
    EXPECT_EQ(picture.width, 65536);
#endif
}

#ifdef VITREA_MERGE
// vitrea-still and vitrea-merge take the same picture names: .png and .exr in
// any case, devices such as /dev/null as a PNG; any other name is refused by
// both with the same line, before any work.
TEST_F(StillTest, OutputNamesAreTheSameInStillAndMerge) {
    const std::string part = (dir / "part.exr").string();
    ASSERT_EQ(runStill({"-e", "cpu", "-s", "8x4", "-f", "1", part}, dir / "stdout").status, 0);
    const struct {
        const char* name;
        const char* magic;  // the file's first bytes, "" for a refused name
    } cases[] = {
        {"x.PNG", "\x89PNG"}, {"x.Exr", "\x76\x2f\x31\x01"}, {"/dev/null", nullptr},  // nullptr: a device
        {"x.jpg", ""},        {"x.tif", ""},                 {"x", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string path = c.name[0] == '/' ? c.name : (out / c.name).string();
        const struct {
            const char* program;
            std::vector<std::string> args;
        } programs[] = {{"vitrea-still", {VITREA_STILL, "-e", "cpu", "-s", "8x4", "-f", "1", "-o", path}},
                        {"vitrea-merge", {VITREA_MERGE, "-o", path, part}}};
        for (const auto& p : programs) {
            SCOPED_TRACE(p.program);
            ProgramResult run = runProgram(p.args[0], {p.args.begin() + 1, p.args.end()}, (dir / "stdout").string(),
                                           (dir / "stderr").string());
            if (c.magic && c.magic[0] == '\0') {
                EXPECT_EQ(run.status, 2);
                EXPECT_EQ(run.err, std::string(p.program) + ": output '" + path +
                                       "' must end in .png or .exr (see --help)\n");
                EXPECT_FALSE(fs::exists(path));
            } else {
                EXPECT_EQ(run.status, 0) << run.err;
                if (!c.magic) continue;  // a device, which stays
                EXPECT_EQ(readFile(path).substr(0, 4), c.magic);
                fs::remove(path);
            }
        }
    }
}
#endif

// How each engine is run where it matters: stopped by signals, checkpointed
// and resumed, rendered in parts. A stop signal must find a frame in progress:
// the gl engine's first frame is slow (the driver translates the shader), the
// cpu engine needs a picture large enough for a frame to take a while. The long
// run (partsFrames, split into four parts) lasts long enough to be killed and
// stopped before its end.
struct Engine {
    const char* name;
    const char* stopSize;
    const char* partsSize;
    int partsFrames;
};
#ifdef VITREA_SANITIZED
// The instrumented cpu engine is a hundred times slower or more.
const Engine ENGINES[] = {{"gl", "24x12", "64x36", 16}, {"cpu", "48x27", "24x12", 16}};
#else
const Engine ENGINES[] = {{"gl", "24x12", "64x36", 16}, {"cpu", "480x270", "160x90", 32}};
#endif

void PrintTo(const Engine& engine, std::ostream* out) {
    *out << engine.name;
}

std::string engineName(const ::testing::TestParamInfo<Engine>& info) {
    return info.param.name;
}

class StillEngineTest : public StillTest, public ::testing::WithParamInterface<Engine> {
protected:
    // vitrea-still's arguments with the engine under test.
    static std::vector<std::string> withEngine(std::vector<std::string> args) {
        args.insert(args.begin(), {"--engine", GetParam().name});
        return args;
    }
};

// Waits until `path` exists; false after three minutes.
bool waitForFile(const fs::path& path) {
    for (int i = 0; i < 18000; ++i) {
        if (fs::exists(path)) return true;
        usleep(10000);
    }
    return false;
}

// The first stop signal, once a frame is done, ends the run with a complete
// picture of the frames done, replacing the old file, and the status 128+N.
TEST_P(StillEngineTest, StopSignalKeepsTheFramesDone) {
    const fs::path target = out / "still.png";
    // Written after every frame: there once the first is done.
    const fs::path checkpoint = dir / "checkpoint.exr";
    // The signal is answered at once, from its handler, before the frame ends.
    const struct {
        int signal;
        int status;
        const char* notice;
    } cases[] = {
        {SIGINT, 130,
         "vitrea-still: Ctrl-C: stopping, keeping the frames done; press Ctrl-C again to abandon the run\n"},
        {SIGTERM, 143, "vitrea-still: SIGTERM: stopping, keeping the frames done; a second SIGTERM abandons the run\n"},
        {SIGHUP, 129, "vitrea-still: SIGHUP: stopping, keeping the frames done; a second SIGHUP abandons the run\n"},
    };
    int width = 0, height = 0;
    ASSERT_EQ(sscanf(GetParam().stopSize, "%dx%d", &width, &height), 2);
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        std::ofstream(target, std::ios::binary) << "an earlier picture";
        fs::remove(checkpoint);
        pid_t pid = startStill(withEngine({"-s", GetParam().stopSize, "-f", "100000", "-t", "60", "--checkpoint",
                                           checkpoint.string(), "--checkpoint-every", "0.01", target.string()}),
                               dir / "stdout");
        EXPECT_TRUE(waitForFile(checkpoint));
        kill(pid, c.signal);
        RunResult run = finishStill(pid, dir / "stdout");
        EXPECT_EQ(run.status, c.status) << run.err;
        size_t notice = run.err.find(c.notice);
        EXPECT_NE(notice, std::string::npos) << run.err;
        EXPECT_LT(notice, run.err.find("stopped by ")) << run.err;
        EXPECT_NE(run.err.find("stopped by " + std::string(c.signal == SIGINT    ? "SIGINT"
                                                           : c.signal == SIGTERM ? "SIGTERM"
                                                                                 : "SIGHUP") +
                                ": wrote '" + target.string() + "' and '" + checkpoint.string() + "' with "),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(filesIn(out), std::vector<std::string>{"still.png"});
        Picture still = decodePng(readFile(target));
        EXPECT_EQ(still.channels, 3);
        EXPECT_EQ(still.width, width);
        EXPECT_EQ(still.height, height);
    }
}

// A second signal ends the run at once: the old file stays, nothing else is left.
TEST_P(StillEngineTest, SecondStopSignalEndsAtOnce) {
    const fs::path target = out / "still.png";
    const std::string old = "an earlier picture";
    std::ofstream(target, std::ios::binary) << old;
    pid_t pid = startStill(withEngine({"-s", GetParam().stopSize, "-f", "100000", "-t", "60", target.string()}),
                           dir / "stdout");
    EXPECT_TRUE(waitForError(dir / "stdout", "starting"));
    kill(pid, SIGINT);
    kill(pid, SIGTERM);
    RunResult run = finishStill(pid, dir / "stdout");
    // Two threads may take the two signals at the same moment: either one may
    // be the first, and the other ends the run (possibly before the first one's
    // notice is written).
    EXPECT_TRUE(run.signal == SIGINT || run.signal == SIGTERM) << run.status << run.err;
    if (run.err.find("Ctrl-C: stopping") != std::string::npos) {
        EXPECT_EQ(run.signal, SIGTERM) << run.err;
    }
    if (run.err.find("SIGTERM: stopping") != std::string::npos) {
        EXPECT_EQ(run.signal, SIGINT) << run.err;
    }
    EXPECT_EQ(filesIn(out), std::vector<std::string>{"still.png"});
    EXPECT_EQ(readFile(target), old);
}

INSTANTIATE_TEST_SUITE_P(Engines, StillEngineTest, ::testing::ValuesIn(ENGINES), engineName);

// On the cpu engine a stop signal is answered between two batches of paths,
// not after the frame: the unfinished frame is left out of the sum, the frames
// done are written (none: nothing is written and the old file stays), and the
// process ends long before the frame would have (at least 15 s on one thread).
TEST_F(StillTest, StopSignalAbandonsTheCpuFrameInProgress) {
#ifdef VITREA_SANITIZED
    const char* const secondFrameSize = "96x54";  // the instrumented engine is a hundred times slower
    // Instrumented, writing the files and the leak check at exit take seconds;
    // its 1920x1080 frame on one thread takes far longer than this.
    const double STOP_SECONDS = 30.0;
#else
    const char* const secondFrameSize = "960x540";  // a frame of seconds on one thread
    // Far below the 1920x1080 frame on one thread (15 s or more), with room
    // for a loaded machine.
    const double STOP_SECONDS = 5.0;
#endif
    const struct {
        const char* what;
        const char* size;
        bool firstFrameDone;  // signalled once the first frame is done, else during it
    } cases[] = {
        {"during the first frame", "1920x1080", false},
        {"during the second frame", secondFrameSize, true},
    };
    const fs::path target = out / "still.exr", checkpoint = dir / "checkpoint.exr", afterFirst = dir / "first.exr";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string old = "an earlier picture";
        std::ofstream(target, std::ios::binary) << old;
        fs::remove(checkpoint);
        pid_t pid = startStill({"-e", "cpu", "-T", "1", "-s", c.size, "-f", "3", "--checkpoint", checkpoint.string(),
                                "--checkpoint-every", "0.01", target.string()},
                               dir / "stdout");
        if (c.firstFrameDone) {
            ASSERT_TRUE(waitForFile(checkpoint));
            fs::copy_file(checkpoint, afterFirst, fs::copy_options::overwrite_existing);
        } else {
            ASSERT_TRUE(waitForError(dir / "stdout", "starting"));
            usleep(300000);  // into the frame
        }
        auto signalled = std::chrono::steady_clock::now();
        kill(pid, SIGINT);
        RunResult run = finishStill(pid, dir / "stdout");
        double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
        EXPECT_EQ(run.status, 130) << run.err;
        EXPECT_LT(seconds, STOP_SECONDS) << "the run went on with the frame in progress";
        if (!c.firstFrameDone) {
            EXPECT_NE(run.err.find("stopped by SIGINT before the first frame was done; nothing written"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(readFile(target), old);
            EXPECT_FALSE(fs::exists(checkpoint));
            continue;
        }
        EXPECT_NE(run.err.find("with 1 frame;"), std::string::npos) << run.err;
        // The sums are those after the first frame, bit for bit: nothing of
        // the second frame's finished batches is in them.
        ExrPicture written, first;
        std::string why;
        ASSERT_TRUE(readExr(target.c_str(), &written, &why)) << why;
        ASSERT_TRUE(readExr(afterFirst.c_str(), &first, &why)) << why;
        EXPECT_EQ(written.frames, 1);
        EXPECT_TRUE(written.rgb == first.rgb);
        EXPECT_TRUE(written.odd == first.odd);
    }
}

// A PNG records what it shows in tEXt chunks: the program, the frames and
// their range, the engine, the estimator, the noise and the rendering time.
TEST_F(StillTest, PngRecordsTheRender) {
    const fs::path target = out / "still.png";
    const struct {
        std::vector<std::string> args;
        const char *frames, *ranges, *estimator;
    } cases[] = {
        {{"-e", "cpu", "-s", "32x18", "-f", "3", "--from", "5"}, "3", "5-7", "nee"},
        {{"-e", "cpu", "--estimator", "plain", "-s", "32x18", "-f", "1"}, "1", "1", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ranges);
        std::vector<std::string> args = c.args;
        args.push_back(target.string());
        RunResult run = runStill(args, dir / "stdout");
        ASSERT_EQ(run.status, 0) << run.err;
        std::map<std::string, std::string> text = pngText(readFile(target));
        EXPECT_EQ(text["Software"], std::string("vitrea-still ") + VITREA_VERSION);
        EXPECT_EQ(text["vitrea:frames"], c.frames);
        EXPECT_EQ(text["vitrea:ranges"], c.ranges);
        EXPECT_EQ(text["vitrea:engine"], "cpu");
        EXPECT_EQ(text["vitrea:estimator"], c.estimator);
        // The figure of the last line, or "unknown" as there.
        double noise = noiseIn(run.err);
        if (noise < 0)
            EXPECT_EQ(text["vitrea:noise"], "unknown");
        else
            EXPECT_NEAR(strtod(text["vitrea:noise"].c_str(), nullptr), noise, 0.05);
        EXPECT_NE(text.count("vitrea:renderSeconds"), 0u);
    }
}

#ifdef VITREA_MERGE
// --noise-map draws the run's own estimate, as vitrea-merge draws it from the
// run's EXR: the same size and, but for float rounding of the sums, pixels.
TEST_F(StillTest, NoiseMapOfTheRunIsTheMergesMap) {
    const fs::path map = out / "map.png", exr = out / "still.exr", merged = out / "merged.png";
    RunResult run = runStill({"-e", "cpu", "-s", "32x18", "-f", "4", "--noise-map", map.string(), exr.string()},
                             dir / "stdout");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("and the noise map '" + map.string() + "'"), std::string::npos) << run.err;
    ProgramResult m = runProgram(VITREA_MERGE, {"--noise-map", merged.string(), exr.string()},
                                 (dir / "merge.out").string(), (dir / "merge.err").string());
    ASSERT_EQ(m.status, 0) << m.err;
    Picture mine = decodePng(readFile(map)), theirs = decodePng(readFile(merged));
    EXPECT_EQ(mine.width, 480);  // 32 enlarged 15 times
    ASSERT_EQ(mine.pixels.size(), theirs.pixels.size());
    size_t differ = 0;
    for (size_t i = 0; i < mine.pixels.size(); ++i) differ += mine.pixels[i] != theirs.pixels[i];
    EXPECT_LT(differ, mine.pixels.size() / 100);
}
#endif

// Every EXR holds the feature layers, the gl engine's the very values of the
// cpu engine's (traced by it for the same frames); a resumed run keeps them;
// --denoised writes the denoised picture beside the true one and reports both
// errors, and aims at its error with --noise denoised:L. A checkpoint of an
// older vitrea (no feature layers) resumes without them, and is not denoised.
TEST_F(StillTest, FeatureLayersAndTheDenoisedPicture) {
    auto read = [&](const fs::path& path) {
        ExrPicture picture;
        std::string why;
        EXPECT_TRUE(readExr(path.c_str(), &picture, &why)) << why;
        return picture;
    };
    const fs::path cpu = out / "cpu.exr", gl = out / "gl.exr", resumed = out / "resumed.exr";
    const fs::path denoised = out / "denoised.png", checkpoint = out / "checkpoint.exr";
    RunResult run = runStill({"-e", "cpu", "-s", "16x9", "-f", "4", "--denoised", denoised.string(), cpu.string()},
                             dir / "stdout");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("and the denoised picture '" + denoised.string() + "'"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(", denoised "), std::string::npos) << run.err;
    EXPECT_EQ(pngText(readFile(denoised))["vitrea:picture"], "denoised");
    ExrPicture fromCpu = read(cpu);
    EXPECT_TRUE(fromCpu.featureLayers && fromCpu.oddFeatureLayers);
    ASSERT_EQ(fromCpu.features.size(), 16u * 9 * EXR_FEATURE_CHANNELS);

    ASSERT_EQ(runStill({"-e", "gl", "-s", "16x9", "-f", "4", gl.string()}, dir / "stdout").status, 0);
    EXPECT_EQ(read(gl).features, fromCpu.features);
    EXPECT_EQ(read(gl).oddFeatures, fromCpu.oddFeatures);

    for (const char* frames : {"2", "4"})
        ASSERT_EQ(runStill({"-e", "cpu", "-s", "16x9", "-f", frames, "--checkpoint", checkpoint.string(),
                            resumed.string()},
                           dir / "stdout")
                      .status,
                  0);
    ExrPicture again = read(resumed);
    ASSERT_EQ(again.features.size(), fromCpu.features.size());
    for (size_t i = 0; i < again.features.size(); ++i)
        ASSERT_NEAR(again.features[i], fromCpu.features[i], 1e-5 * (1.0 + std::fabs(fromCpu.features[i]))) << i;

    run = runStill({"-e", "cpu", "-s", "16x9", "--noise", "denoised:30", "--denoised", denoised.string(),
                    (out / "target.png").string()},
                   dir / "stdout");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("target denoised 30 reached"), std::string::npos) << run.err;

    fs::copy_file(VITREA_FIXTURES "/old-layout/old-1-3.exr", checkpoint, fs::copy_options::overwrite_existing);
    run = runStill({"-e", "cpu", "-s", "8x6", "-f", "5", "--checkpoint", checkpoint.string(), "--denoised",
                    denoised.string(), resumed.string()},
                   dir / "stdout");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("has no feature layers (an older vitrea wrote it): no denoised picture"),
              std::string::npos)
        << run.err;
    ASSERT_EQ(runStill({"-e", "cpu", "-s", "8x6", "-f", "5", "--checkpoint", checkpoint.string(), resumed.string()},
                       dir / "stdout")
                  .status,
              0);
    EXPECT_FALSE(read(resumed).featureLayers);
    EXPECT_EQ(read(resumed).frames, 5);
}

// -q: no progress, notices or summary, on a terminal or not; errors are still
// printed, and the exit status tells a stop.
TEST_F(StillTest, QuietPrintsOnlyErrors) {
    const fs::path target = out / "still.png";
    RunResult run = runStill({"-q", "-e", "cpu", "-s", "32x18", "-f", "2", target.string()}, dir / "stdout");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(decodePng(readFile(target)).width, 32);
    RunResult refused = runStill({"--quiet", "-s", "32x18", "-f", "2", (out / "still.jpg").string()}, dir / "stdout");
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("vitrea-still: "), std::string::npos);
    // Stopped: no notice, no summary line, status 130 (with a checkpoint to resume from, quietly).
    const fs::path checkpoint = dir / "checkpoint.exr";
    pid_t pid = startStill({"-q", "-e", "cpu", "-s", "32x18", "-f", "16777216", "--checkpoint", checkpoint.string(),
                            "--checkpoint-every", "0.01", target.string()},
                           dir / "stdout");
    EXPECT_TRUE(waitForFile(checkpoint));
    kill(pid, SIGINT);
    RunResult stopped = finishStill(pid, dir / "stdout");
    EXPECT_EQ(stopped.status, 130);
    EXPECT_EQ(stopped.err, "");
    RunResult resumed = runStill({"-q", "-e", "cpu", "-s", "32x18", "-f", "16777216", "-t", "0.1", "--checkpoint",
                                  checkpoint.string(), target.string()},
                                 dir / "stdout");
    EXPECT_EQ(resumed.status, 0);
    EXPECT_EQ(resumed.err, "");
}

// On a terminal the progress line is cut short of its width, so that
// rewriting it in place never leaves broken lines; the engine and its reason
// stand whole on a line of their own.
TEST_F(StillTest, ProgressLinesFitTheTerminal) {
    for (int columns : {30, 44}) {
        SCOPED_TRACE(columns);
        struct winsize size = {};
        size.ws_row = 24;
        size.ws_col = (unsigned short)columns;
        int terminal = -1;
        pid_t pid = forkpty(&terminal, nullptr, nullptr, &size);
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            execl(VITREA_STILL, VITREA_STILL, "-e", "cpu", "-T", "1", "-s", "32x18", "-f", "3",
                  (out / "still.png").c_str(), (char*)nullptr);
            _exit(127);
        }
        std::string shown;
        char buffer[4096];
        ssize_t n;
        while ((n = read(terminal, buffer, sizeof buffer)) > 0 || (n < 0 && errno == EINTR))
            if (n > 0) shown.append(buffer, (size_t)n);
        close(terminal);
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << shown;
        EXPECT_EQ(shown.rfind("vitrea-still: cpu engine, nee estimator\r\n", 0), 0u) << shown;
        // Every stretch that a \r starts, but the last line (the summary).
        size_t summary = shown.rfind("vitrea-still: wrote ");
        ASSERT_NE(summary, std::string::npos) << shown;
        size_t lines = 0;
        for (size_t at = shown.find('\r'); at + 1 < summary; at = shown.find('\r', at + 1)) {
            size_t end = shown.find_first_of("\r\n", at + 1);
            std::string line = shown.substr(at + 1, end - at - 1);
            EXPECT_LT(line.size(), (size_t)columns) << '"' << line << '"';
            lines += line.rfind("vitrea-still: frame", 0) == 0;
        }
        EXPECT_GT(lines, 0u) << shown;
    }
}

// One path for two outputs (here through a symlink), and binary data for a
// terminal, are refused with status 2 before any work.
// The cpu engine runs one thread per CPU of the affinity mask (here one, by
// taskset) unless --threads says otherwise, and says how many; the picture is
// the same whatever the count.
TEST_F(StillTest, CpuThreadsFollowTheAffinityMaskOrTheOption) {
    const struct {
        std::vector<std::string> args;
        const char* says;
    } cases[] = {
        {{"/usr/bin/taskset", "-c", "0", VITREA_STILL},
         "vitrea-still: cpu engine, nee estimator\nvitrea-still: frame 0/2, starting on 1 thread\n"},
        {{"/usr/bin/taskset", "-c", "0", VITREA_STILL, "--threads", "3"},
         "vitrea-still: cpu engine, nee estimator\nvitrea-still: frame 0/2, starting on 3 threads\n"},
        {{VITREA_STILL, "-T", "2"}, "vitrea-still: cpu engine, nee estimator\nvitrea-still: frame 0/2, starting on 2 threads\n"},
    };
    std::vector<unsigned char> first;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.says);
        std::vector<std::string> args(c.args.begin() + 1, c.args.end());
        args.insert(args.end(), {"--engine", "cpu", "-s", "24x12", "-f", "2", (out / "still.png").string()});
        ProgramResult run = runProgram(c.args[0], args, (dir / "stdout").string(), (dir / "stderr").string());
        ASSERT_EQ(run.status, 0) << run.err;
        EXPECT_NE(run.err.find(c.says), std::string::npos) << run.err;
        // The same pixels (the PNG's text records the render time, which varies).
        std::vector<unsigned char> picture = decodePng(readFile(out / "still.png")).pixels;
        ASSERT_FALSE(picture.empty());
        if (first.empty()) first = picture;
        EXPECT_TRUE(picture == first);
    }
}

TEST_F(StillTest, RefusesOnePathTwiceAndATerminal) {
    const fs::path target = out / "still.png";
    std::ofstream(target, std::ios::binary) << "old";
    fs::create_symlink("still.png", out / "link.png");
    RunResult twice = runStill({"--atlas", (out / "link.png").string(), target.string()}, dir / "stdout");
    EXPECT_EQ(twice.status, 2) << twice.err;
    EXPECT_NE(twice.err.find("both be written"), std::string::npos) << twice.err;
    EXPECT_EQ(readFile(target), "old");

    // script(1) gives the program a terminal as standard output.
    for (const char* output : {"-", "/dev/tty"}) {
        SCOPED_TRACE(output);
        std::string command = std::string("script -qec '") + VITREA_STILL + " -s 8x8 -f 1 " + output + "' /dev/null > " +
                              (dir / "script.out").string() + " 2>&1";
        int status = system(command.c_str());
        std::string said = readFile(dir / "script.out");
        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), output[1] ? 1 : 2) << said;
        EXPECT_NE(said.find("terminal"), std::string::npos) << said;
        EXPECT_EQ(said.find("PNG\r"), std::string::npos) << said;  // no picture bytes
    }
    EXPECT_EQ(filesIn(out), (std::vector<std::string>{"link.png", "still.png"}));
}

#ifndef VITREA_SANITIZED
// A long frame shows how far it has come (on a terminal, where the line is
// refreshed often) before it ends: how much of it is done and the time left
// (the cpu engine counts its batches, the gl engine draws such a frame in
// bands). A frame of either takes several seconds at these sizes.
TEST_F(StillTest, LongFrameShowsItsProgress) {
    const struct {
        const char* engine;
        const char* size;
        const char* says;
    } cases[] = {{"cpu", "1920x1080", "% of frame 1, "}, {"gl", "960x540", "% of frame 1, "}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.engine);
        std::string command = std::string("script -qec '") + VITREA_STILL + " -e " + c.engine + " -s " + c.size +
                              " -f 1 " + (out / "long.png").string() + "' /dev/null > " +
                              (dir / "script.out").string() + " 2>&1";
        int status = system(command.c_str());
        std::string said = readFile(dir / "script.out");
        ASSERT_TRUE(WIFEXITED(status)) << said;
        EXPECT_EQ(WEXITSTATUS(status), 0) << said;
        size_t within = said.find(std::string("vitrea-still: frame 0/1, "));
        size_t says = said.find(c.says, within);
        ASSERT_NE(says, std::string::npos) << said;
        EXPECT_LT(says, said.find("wrote '")) << said;
    }
}
#endif

// Renders of a range of frames: parts, checkpoints and resuming, all against
// one uninterrupted run of the engine's partsFrames at its partsSize (its EXR
// is the checkpoint of the same run that writes its PNG), made once per engine.
class StillPartsTest : public StillEngineTest {
protected:
    void SetUp() override {
        StillEngineTest::SetUp();
        ASSERT_EQ(sscanf(GetParam().partsSize, "%dx%d", &width, &height), 2);
        frames = GetParam().partsFrames;
        fs::path& made = references[GetParam().name];
        if (made.empty()) {
            char pattern[] = "/tmp/vitrea-still-reference.XXXXXX";
            ASSERT_NE(mkdtemp(pattern), nullptr);
            made = pattern;
            RunResult run = runStill(withEngine({"-s", size(), "-f", std::to_string(frames), "--checkpoint",
                                                 (made / "full.exr").string(), (made / "full.png").string()}),
                                     made / "stdout");
            ASSERT_EQ(run.status, 0) << run.err;
            noises[GetParam().name] = noiseIn(run.err);
            ASSERT_GT(noises[GetParam().name], 0.0) << run.err;
        }
        reference = made;
        referenceNoise = noises[GetParam().name];
    }
    static void TearDownTestSuite() {
        for (const auto& made : references) fs::remove_all(made.second);
        references.clear();
    }

    std::string size() const { return std::to_string(width) + "x" + std::to_string(height); }

    // Cases whose gl runs take no path of vitrea's own that the cpu runs do
    // not (ranges, merging, the noise target) leave gl to the plain build when
    // sanitized, where each gl run pays an instrumented start-up and readback.
    static bool glLeftToThePlainBuild() {
#ifdef VITREA_SANITIZED
        return std::string(GetParam().name) == "gl";
#else
        return false;
#endif
    }

    static ExrPicture readPart(const fs::path& path) {
        ExrPicture picture;
        std::string why;
        EXPECT_TRUE(readExr(path.c_str(), &picture, &why)) << why;
        return picture;
    }

    // The EXR averages agree within 1e-4 relative (and a tiny absolute floor
    // for black), and the PNGs but for rounding: at most one step on at most
    // 0.1 % of the bytes.
    void expectSamePicture(const fs::path& exr, const fs::path& png) const {
        ExrPicture want = readPart(reference / "full.exr"), got = readPart(exr);
        ASSERT_EQ(got.rgb.size(), want.rgb.size());
        EXPECT_EQ(got.firstFrame, 1);
        EXPECT_EQ(got.frames, frames);
        EXPECT_EQ(got.shader, want.shader);
        EXPECT_EQ(got.engine, GetParam().name);
        size_t far = 0;
        for (size_t i = 0; i < want.rgb.size(); ++i) {
            float a = want.rgb[i], b = got.rgb[i];
            if (std::fabs(a - b) > 1e-4f * std::max(std::fabs(a), std::fabs(b)) + 1e-7f) ++far;
        }
        EXPECT_EQ(far, 0u) << "values beyond 1e-4 relative";

        Picture wantPng = decodePng(readFile(reference / "full.png")), gotPng = decodePng(readFile(png));
        ASSERT_EQ(gotPng.pixels.size(), wantPng.pixels.size());
        size_t steps = 0, beyond = 0;
        for (size_t i = 0; i < wantPng.pixels.size(); ++i) {
            int d = std::abs((int)wantPng.pixels[i] - (int)gotPng.pixels[i]);
            steps += d == 1;
            beyond += d > 1;
        }
        EXPECT_EQ(beyond, 0u);
        EXPECT_LE(steps, wantPng.pixels.size() / 1000) << steps << " bytes one step off";
    }

    // The same figure as the uninterrupted run's, but for float rounding
    // (the merge sums in double precision): within the last digit shown.
    void expectSameNoise(const std::string& err) const {
        EXPECT_NEAR(noiseIn(err), referenceNoise, 0.1) << err;
    }

    int width = 0, height = 0, frames = 0;
    fs::path reference;  // the long run of this engine
    double referenceNoise = -1.0;  // its noise figure
    static std::map<std::string, fs::path> references;
    static std::map<std::string, double> noises;
};
std::map<std::string, fs::path> StillPartsTest::references;
std::map<std::string, double> StillPartsTest::noises;

#ifdef VITREA_MERGE
RunResult runMerge(const std::vector<std::string>& args, const fs::path& stdoutPath) {
    return finishStill(startProgram(VITREA_MERGE, args, stdoutPath, errPathFor(stdoutPath)), stdoutPath);
}

// Four parts of a quarter of the frames each, rendered in any order and
// merged, make the picture of the one long run, with its noise figure; parts
// of different ranges are different pictures.
TEST_P(StillPartsTest, FourMergedPartsMakeTheLongRun) {
    if (glLeftToThePlainBuild()) GTEST_SKIP() << "gl: run by the plain build";
    const long quarter = frames / 4;
    std::vector<std::string> parts;
    for (long from : {2 * quarter + 1, 1L, 3 * quarter + 1, quarter + 1}) {
        fs::path part = out / ("part-" + std::to_string(from) + ".exr");
        RunResult run = runStill(withEngine({"-s", size(), "-f", std::to_string(quarter), "--from",
                                             std::to_string(from), part.string()}),
                                 dir / "stdout");
        ASSERT_EQ(run.status, 0) << run.err;
        // A run from frame 1 is a plain run: only other ranges are named.
        if (from != 1) {
            EXPECT_NE(run.err.find("holds frames " + std::to_string(from) + " to " +
                                   std::to_string(from + quarter - 1)),
                      std::string::npos)
                << run.err;
        }
        ExrPicture picture = readPart(part);
        EXPECT_EQ(picture.firstFrame, from);
        EXPECT_EQ(picture.frames, quarter);
        EXPECT_EQ(picture.engine, GetParam().name);
        EXPECT_EQ(picture.shader, readPart(reference / "full.exr").shader);
        parts.push_back(part.string());
    }

    ExrPicture first = readPart(out / "part-1.exr"),
               second = readPart(out / ("part-" + std::to_string(quarter + 1) + ".exr"));
    size_t differing = 0;
    for (size_t i = 0; i < first.rgb.size(); ++i) differing += std::fabs(first.rgb[i] - second.rgb[i]) > 1e-3f;
    EXPECT_GT(differing, first.rgb.size() / 2) << "the first two parts look alike";

    for (const char* name : {"merged.exr", "merged.png"}) {
        std::vector<std::string> args = {"-o", (out / name).string()};
        args.insert(args.end(), parts.begin(), parts.end());
        RunResult merge = runMerge(args, dir / "stdout");
        ASSERT_EQ(merge.status, 0) << merge.err;
        expectSameNoise(merge.err);
    }
    expectSamePicture(out / "merged.exr", out / "merged.png");
}
#endif

// A checkpointed run killed with SIGKILL leaves a complete checkpoint (and the
// PNG it refreshed); a resumed run stopped by SIGINT writes its checkpoint too;
// the last resume ends with the picture of the uninterrupted run, and its noise.
TEST_P(StillPartsTest, KilledAndStoppedRunsResumeToTheSamePicture) {
    const fs::path checkpoint = out / "c.exr", png = out / "c.png";
    const std::vector<std::string> args = withEngine({"-s", size(), "-f", std::to_string(frames), "--checkpoint",
                                                      checkpoint.string(), "--checkpoint-every", "0.01",
                                                      png.string()});
    // Waits for a checkpoint holding at least `frames` frames.
    auto waitForCheckpoint = [&](long frames) {
        for (int i = 0; i < 36000; ++i) {
            ExrPicture header;
            std::string why;
            if (readExrHeader(checkpoint.c_str(), &header, &why) && header.frames >= frames) return true;
            usleep(5000);
        }
        return false;
    };

    pid_t pid = startStill(args, dir / "stdout");
    EXPECT_TRUE(waitForCheckpoint(2));
    kill(pid, SIGKILL);
    finishStill(pid, dir / "stdout");
    ExrPicture killed = readPart(checkpoint);
    EXPECT_LT(killed.frames, frames) << "the run ended before it was killed";
    EXPECT_EQ(decodePng(readFile(png)).channels, 3) << "the PNG was not refreshed";

    pid = startStill(args, dir / "stdout");
    EXPECT_TRUE(waitForError(dir / "stdout", "resuming at frame " + std::to_string(killed.frames + 1)));
    EXPECT_TRUE(waitForCheckpoint(killed.frames + 1));
    kill(pid, SIGINT);
    RunResult stopped = finishStill(pid, dir / "stdout");
    EXPECT_EQ(stopped.status, 130) << stopped.err;
    ExrPicture interrupted = readPart(checkpoint);
    EXPECT_NE(stopped.err.find("with " + std::to_string(interrupted.frames) + " frames"), std::string::npos)
        << stopped.err;

    RunResult last = runStill(args, dir / "stdout");
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_NE(last.err.find("resuming at frame " + std::to_string(interrupted.frames + 1)), std::string::npos)
        << last.err;
    expectSamePicture(checkpoint, png);
    expectSameNoise(last.err);
}

// A checkpoint that does not continue the asked run is refused with one line
// before any frame, and left exactly as it was.
TEST_P(StillPartsTest, RefusesACheckpointThatDoesNotMatch) {
    const fs::path checkpoint = out / "c.exr";
    const std::string full = readFile(reference / "full.exr");
    ExrPicture other = readPart(reference / "full.exr");
    other.shader = "0123456789abcdef";
    std::vector<unsigned char> otherBytes;
    std::string why;
    ASSERT_TRUE(encodeExr(other, &otherBytes, &why)) << why;
    const std::string otherShader(otherBytes.begin(), otherBytes.end());
    other = readPart(reference / "full.exr");
    const std::string engine = other.engine, otherName = engine == "gl" ? "cpu" : "gl";
    other.engine = otherName;
    ASSERT_TRUE(encodeExr(other, &otherBytes, &why)) << why;
    const std::string otherEngine(otherBytes.begin(), otherBytes.end());
    // The engine's own estimator (the cpu engine's nee, the gl engine's plain) asked for.
    other = readPart(reference / "full.exr");
    const std::string estimator = other.estimator, otherKind = estimator == "nee" ? "plain" : "nee";
    other.estimator = otherKind;
    ASSERT_TRUE(encodeExr(other, &otherBytes, &why)) << why;
    const std::string otherEstimator(otherBytes.begin(), otherBytes.end());
    other = readPart(reference / "full.exr");
    other.rgb[(size_t)(1 * width + 2) * 3] = NAN;
    ASSERT_TRUE(encodeExr(other, &otherBytes, &why)) << why;
    const std::string notFinite(otherBytes.begin(), otherBytes.end());
    // Finite, but past the largest float once times the frames it averages.
    other = readPart(reference / "full.exr");
    other.rgb[(size_t)(1 * width + 2) * 3 + 1] = 3e38f;
    ASSERT_TRUE(encodeExr(other, &otherBytes, &why)) << why;
    const std::string overflowing(otherBytes.begin(), otherBytes.end());
    other = readPart(reference / "full.exr");
    other.odd[(size_t)(1 * width + 2) * 3 + 1] = 3e38f;
    ASSERT_TRUE(encodeExr(other, &otherBytes, &why)) << why;
    const std::string oddOverflowing(otherBytes.begin(), otherBytes.end());
    resaveExr((reference / "full.exr").string(), (dir / "dwab.exr").string(), Imf::DWAB_COMPRESSION);
    const std::string lossy = readFile(dir / "dwab.exr");
    other = readPart(reference / "full.exr");
    other.ranges = {{1, frames - 1}, {frames + 1, frames + 1}};
    ASSERT_TRUE(encodeExr(other, &otherBytes, &why)) << why;
    const std::string twoRanges(otherBytes.begin(), otherBytes.end());
    const std::string narrower = std::to_string(width / 2) + "x" + std::to_string(height);
    const std::string all = std::to_string(frames), fewer = std::to_string(frames / 2),
                      more = std::to_string(frames + 4);
    struct Case {
        std::string bytes;
        std::vector<std::string> args;
        std::string reason;
    };
    const Case cases[] = {
        {full, {"-s", narrower, "-f", all}, "is " + size() + ", not the asked " + narrower},
        {full, {"-s", size(), "-f", all, "--from", "2"}, "starts at frame 1, not at the asked 2"},
        {full, {"-s", size(), "-f", fewer}, "holds " + all + " frames, more than the " + fewer + " asked"},
        {otherShader, {"-s", size(), "-f", more}, "another shader"},
        {otherEngine, {"-s", size(), "-f", more}, "by the " + otherName + " engine, not the asked " + engine},
        {otherEstimator, {"-s", size(), "-f", more, "--estimator", estimator},
         "with the " + otherKind + " estimator, not the asked " + estimator},
        {notFinite, {"-s", size(), "-f", more}, "holds a value that is not finite at pixel (2, 1)"},
        {overflowing, {"-s", size(), "-f", more},
         "checkpoint '" + checkpoint.string() + "' holds a value at pixel (2, 1) too large to be the average of " +
             all + " frames"},
        {oddOverflowing, {"-s", size(), "-f", more}, "the oddFrames layer of checkpoint '"},
        {lossy, {"-s", size(), "-f", more}, "c.exr: compressed with DWAB, which loses data"},
        {twoRanges, {"-s", size(), "-f", more}, "holds 2 ranges of frames (a merge of parts), not one"},
        {full.substr(0, full.size() / 2), {"-s", size(), "-f", more}, "c.exr"},
        {"not a picture", {"-s", size(), "-f", more}, "c.exr"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        std::ofstream(checkpoint, std::ios::binary) << c.bytes;
        std::vector<std::string> args = withEngine(c.args);
        args.insert(args.end(), {"--checkpoint", checkpoint.string(), (out / "c.png").string()});
        RunResult run = runStill(args, dir / "stdout");
        EXPECT_EQ(run.status, 1) << run.err;
        EXPECT_NE(run.err.find(c.reason), std::string::npos) << run.err;
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        EXPECT_EQ(readFile(checkpoint), c.bytes);
        EXPECT_EQ(filesIn(out), std::vector<std::string>{"c.exr"});
    }
}

// Standard output and error a pipe whose reader has gone (`2>&1 | head -1`):
// the lines fail quietly and the run writes its picture and checkpoint.
TEST_P(StillPartsTest, ClosedPipeOnStandardErrorLosesNoWork) {
    const fs::path checkpoint = out / "c.exr", png = out / "c.png";
    RunResult run = runProgramIntoClosedPipe(
        VITREA_STILL, withEngine({"-s", size(), "-f", "3", "--checkpoint", checkpoint.string(), png.string()}));
    EXPECT_EQ(run.signal, 0);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(readPart(checkpoint).frames, 3);
    EXPECT_EQ(decodePng(readFile(png)).channels, 3);
}

// --noise stops after the first frame whose figure is at most the target: the
// frame before it, rendered alone, is above it. A target of 38 levels is met a
// few frames past the minimum of 16 (the figure is about 42 at 16 frames).
TEST_P(StillPartsTest, NoiseTargetStopsAtTheFirstFrameThatReachesIt) {
    if (glLeftToThePlainBuild()) GTEST_SKIP() << "gl: run by the plain build";
    const double target = 38.0;
    RunResult run = runStill(withEngine({"-s", size(), "--noise", "38", "-f", "400", (out / "n.exr").string()}),
                             dir / "stdout");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find(", target 38 reached\n"), std::string::npos) << run.err;
    EXPECT_LE(noiseIn(run.err), target + 0.05) << run.err;
    long stopped = readPart(out / "n.exr").frames;
    EXPECT_GE(stopped, 16);
    if (stopped > 16) {
        RunResult before = runStill(withEngine({"-s", size(), "-f", std::to_string(stopped - 1),
                                                (out / "before.exr").string()}),
                                    dir / "stdout");
        ASSERT_EQ(before.status, 0) << before.err;
        EXPECT_GT(noiseIn(before.err) + 0.05, target) << before.err;
    }
    // A frame limit that comes first ends the run short of the target.
    RunResult limited = runStill(withEngine({"-s", size(), "--noise", "1", "-f", "17", (out / "l.exr").string()}),
                                 dir / "stdout");
    ASSERT_EQ(limited.status, 0) << limited.err;
    EXPECT_NE(limited.err.find(", target 1 not reached\n"), std::string::npos) << limited.err;
}

INSTANTIATE_TEST_SUITE_P(Engines, StillPartsTest, ::testing::ValuesIn(ENGINES), engineName);

// The figure is honest: the real root mean square error of the 8-bit picture
// (against a reference of many more frames) is within a factor 1.5 of it at
// 16, 64 and 256 frames, for both engines. The reference, frames of its own
// (2001 onwards, none of the run's) rendered by the cpu engine, which
// converges to the same picture, has an error of its own that falls by the
// same law: the measured square is the run's plus the reference's, which is
// N/R of the run's. Statistics only, so not in sanitized builds, whose runs
// exercise the same code in every other test here.
#ifndef VITREA_SANITIZED
const int HONEST_SIZE[2] = {32, 18};
const long HONEST_REFERENCE = 4096;
const long HONEST_FRAMES[] = {16, 64, 256};

class StillNoiseTest : public StillEngineTest {
protected:
    static void SetUpTestSuite() {
        char pattern[] = "/tmp/vitrea-still-noise.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        referenceDir = pattern;
        RunResult run = runStill({"--engine", "cpu", "-s", sizeText(), "-f",
                                  std::to_string(HONEST_REFERENCE), "--from", "2001",
                                  (referenceDir / "reference.exr").string()},
                                 referenceDir / "stdout");
        ASSERT_EQ(run.status, 0) << run.err;
    }
    static void TearDownTestSuite() { fs::remove_all(referenceDir); }
    static std::string sizeText() { return std::to_string(HONEST_SIZE[0]) + "x" + std::to_string(HONEST_SIZE[1]); }
    static fs::path referenceDir;
};
fs::path StillNoiseTest::referenceDir;

TEST_P(StillNoiseTest, EstimateIsHonestAgainstALongReference) {
    ExrPicture reference;
    std::string why;
    ASSERT_TRUE(readExr((referenceDir / "reference.exr").c_str(), &reference, &why)) << why;
    const fs::path checkpoint = out / "c.exr";
    for (long frames : HONEST_FRAMES) {
        SCOPED_TRACE(std::to_string(frames) + " frames");
        RunResult run = runStill(withEngine({"-s", sizeText(), "-f", std::to_string(frames), "--checkpoint",
                                             checkpoint.string(), (out / "run.png").string()}),
                                 dir / "stdout");
        ASSERT_EQ(run.status, 0) << run.err;
        double estimate = noiseIn(run.err);
        Picture png = decodePng(readFile(out / "run.png"));
        ASSERT_EQ(png.pixels.size(), reference.rgb.size());
        double squares = 0.0;
        for (size_t i = 0; i < png.pixels.size(); ++i) {
            double converged = std::min(std::max((double)reference.rgb[i], 0.0), 1.0) * 255.0;
            squares += (png.pixels[i] - converged) * (png.pixels[i] - converged);
        }
        double actual = sqrt(squares / png.pixels.size() / (1.0 + (double)frames / HONEST_REFERENCE));
        EXPECT_LT(actual, estimate * 1.5) << run.err;
        EXPECT_GT(actual, estimate / 1.5) << run.err;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, StillNoiseTest, ::testing::ValuesIn(ENGINES), engineName);
#endif

}  // namespace
