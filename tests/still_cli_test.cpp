// vitrea-still end to end: spawns the built binary (SDL's offscreen driver,
// llvmpipe) and checks its PNGs, its standard output and its failures.
// Each rendering run pays the driver's first-draw shader translation.
#include <gtest/gtest.h>
#include <png.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

struct RunResult {
    int status;       // exit status, or -1 if it did not exit normally
    int signal;       // the signal that ended it, or 0
    std::string err;  // standard error
};

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

fs::path errPathFor(const fs::path& stdoutPath) {
    fs::path errPath = stdoutPath;
    errPath += ".err";
    return errPath;
}

// Starts vitrea-still with `args`, its standard output into `stdoutPath` and
// its standard error beside it.
pid_t startStill(const std::vector<std::string>& args, const fs::path& stdoutPath) {
    fs::path errPath = errPathFor(stdoutPath);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(stdoutPath.c_str(), "wb", stdout) || !freopen(errPath.c_str(), "wb", stderr)) _exit(127);
        std::vector<char*> argv;
        argv.push_back((char*)VITREA_STILL);
        for (const std::string& arg : args) argv.push_back((char*)arg.c_str());
        argv.push_back(nullptr);
        execv(VITREA_STILL, argv.data());
        _exit(127);
    }
    return pid;
}

RunResult finishStill(pid_t pid, const fs::path& stdoutPath) {
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    fs::path errPath = errPathFor(stdoutPath);
    RunResult result = {WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1,
                        WIFSIGNALED(wstatus) ? WTERMSIG(wstatus) : 0, readFile(errPath)};
    fs::remove(errPath);
    return result;
}

RunResult runStill(const std::vector<std::string>& args, const fs::path& stdoutPath) {
    return finishStill(startStill(args, stdoutPath), stdoutPath);
}

// Waits until the run's standard error holds `text`; false after a minute.
bool waitForError(const fs::path& stdoutPath, const std::string& text) {
    for (int i = 0; i < 6000; ++i) {
        if (readFile(errPathFor(stdoutPath)).find(text) != std::string::npos) return true;
        usleep(10000);
    }
    return false;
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
    EXPECT_NE(run.err.find("rendered 32x18, 2 frames"), std::string::npos) << run.err;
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

// The PNG alone reaches standard output (the compile report is moved to
// standard error), and a time limit ends the run after the first frame.
TEST_F(StillTest, WritesPngToStandardOutput) {
    RunResult run = runStill({"-s", "32x18", "-f", "5", "-t", "0.001", "-"}, dir / "stdout");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.err.find("Shader prog"), std::string::npos) << run.err;
    EXPECT_NE(run.err.find("rendered 32x18, 1 frame "), std::string::npos) << run.err;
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
        {{"-s", "32x18", "--atlas", (out / "." / "still.png").string(), "-o", target}, 2},
        {{"--sharpness", "9", target}, 2},
        {{target, "-s"}, 2},
        {{target, (out / "other.png").string()}, 2},
        {{"-s", "32x18"}, 2},
        {{"-", "--atlas", "-"}, 2},
        {{"-s", "32x18", "--atlas", (out / "missing" / "atlas.png").string(), target}, 1},
        {{"-s", "32x18", "/proc/vitrea-still.png"}, 1},
        {{"-s", "32x18", out.string()}, 1},
        {{"-s", "20000x18", target}, 1},  // beyond what the driver renders
    };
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

// Sizes are refused naming the largest accepted.
TEST_F(StillTest, SizeErrorNamesTheLimit) {
    RunResult run = runStill({"-s", "1048577x1", (out / "still.png").string()}, dir / "stdout");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("from 1 to 1048576"), std::string::npos) << run.err;
}

// The first stop signal ends the run after the frame in progress with a
// complete picture of the frames done, replacing the old file, and the status
// 128+N; the frame in progress here is the first, which is slow to draw.
TEST_F(StillTest, StopSignalKeepsTheFramesDone) {
    const fs::path target = out / "still.png";
    const struct {
        int signal;
        int status;
    } cases[] = {{SIGINT, 130}, {SIGTERM, 143}, {SIGHUP, 129}};
    for (const auto& c : cases) {
        SCOPED_TRACE(strsignal(c.signal));
        std::ofstream(target, std::ios::binary) << "an earlier picture";
        pid_t pid = startStill({"-s", "24x12", "-f", "100000", "-t", "60", target.string()}, dir / "stdout");
        EXPECT_TRUE(waitForError(dir / "stdout", "starting"));
        kill(pid, c.signal);
        RunResult run = finishStill(pid, dir / "stdout");
        EXPECT_EQ(run.status, c.status) << run.err;
        EXPECT_NE(run.err.find("stopped by " + std::string(c.signal == SIGINT    ? "SIGINT"
                                                           : c.signal == SIGTERM ? "SIGTERM"
                                                                                 : "SIGHUP") +
                                ": wrote '" + target.string() + "' with "),
                  std::string::npos)
            << run.err;
        EXPECT_EQ(filesIn(out), std::vector<std::string>{"still.png"});
        Picture still = decodePng(readFile(target));
        EXPECT_EQ(still.channels, 3);
        EXPECT_EQ(still.width, 24);
        EXPECT_EQ(still.height, 12);
    }
}

// A second signal ends the run at once: the old file stays, nothing else is left.
TEST_F(StillTest, SecondStopSignalEndsAtOnce) {
    const fs::path target = out / "still.png";
    const std::string old = "an earlier picture";
    std::ofstream(target, std::ios::binary) << old;
    pid_t pid = startStill({"-s", "24x12", "-f", "100000", "-t", "60", target.string()}, dir / "stdout");
    EXPECT_TRUE(waitForError(dir / "stdout", "starting"));
    kill(pid, SIGINT);
    kill(pid, SIGTERM);
    RunResult run = finishStill(pid, dir / "stdout");
    EXPECT_EQ(run.signal, SIGTERM) << run.status << run.err;
    EXPECT_EQ(filesIn(out), std::vector<std::string>{"still.png"});
    EXPECT_EQ(readFile(target), old);
}

// One path for two outputs (here through a symlink), and binary data for a
// terminal, are refused with status 2 before any work.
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

}  // namespace
