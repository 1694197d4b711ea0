// The start-up report and main loop (host/main_loop.cpp) with the shipped
// limits, on the fake backend and a recording renderer: exact console text,
// call order, limits, rates, tick wrap-around and the window failure path.
#include <gtest/gtest.h>

#include <string.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fake_run.h"
#include "gl_api.h"

static std::string dots(int n) {
    return std::string(n, '.');
}

// `lines` full progress lines of 40 dots, each closed by its rate line.
static std::string fullLines(int lines, const char* fps) {
    std::string text;
    for (int k = 1; k <= lines; ++k)
        text += dots(40) + " [" + std::to_string(40 * k) + ", " + fps + " fps]\n";
    return text;
}

static std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    lines.push_back(text.substr(start));
    return lines;
}

static const char* const SETTINGS =
    " Render resolution: 1920 x 1080\n"
    "  Max precalc time: 30.00 secs\n"
    "        Max frames: 1024\n"
    "            Limits: NOT enforced\n";

TEST(HostLoopTest, StartupReportIsExactWithColonsInColumn19) {
    FakeScript script;
    script.adapters = {"Fake GPU A", "Fake GPU A", "Fake GPU B", "Fake GPU A"};
    script.quitAtDrain = 3;
    script.tick = [](int call) { return 500u * call; };
    FakeRun run = runDemoOnFake(script);
    ASSERT_EQ(run.status, 0) << run.out;

    // The art is free, but it is six lines of its own and then an empty line.
    std::vector<std::string> lines = splitLines(run.out);
    ASSERT_GT(lines.size(), 7u);
    for (int i = 0; i < 6; ++i) {
        EXPECT_GE(lines[i].size(), 20u) << "banner line " << i;
        EXPECT_LE(lines[i].size(), 40u) << "banner line " << i;
        EXPECT_EQ(lines[i].find('%'), std::string::npos) << "banner line " << i;
    }
    EXPECT_EQ(lines[6], "");

    size_t bannerEnd = 0;
    for (int i = 0; i < 7; ++i) bannerEnd = run.out.find('\n', bannerEnd) + 1;
    EXPECT_EQ(run.out.substr(bannerEnd),
              std::string("-={ vitrea basecode v 2023-03-27 }=-\n"
                          "-={          Orin / DuSK         }=-\n\n"
                          "         GPU found: Fake GPU A\n"
                          "         GPU found: Fake GPU B\n"
                          "         GPU found: Fake GPU A\n") +
                  SETTINGS +
                  "\nCompiling shaders...\n"
                  "\nRendering (Close this window or Esc on render window to abort)\n\n"
                  "..");

    int labels = 0;
    for (const std::string& line : lines) {
        if (line.find(": ") == std::string::npos) continue;
        EXPECT_EQ(line.find(':'), 18u) << line;
        ++labels;
    }
    EXPECT_EQ(labels, 7);
}

TEST(HostLoopTest, AdapterLinesSuppressOnlyConsecutiveRepeats) {
    struct Case {
        std::vector<std::string> adapters;
        std::string lines;
    } cases[] = {
        {{}, ""},
        {{"A"}, "         GPU found: A\n"},
        {{"A", "A", "B", "A"},
         "         GPU found: A\n         GPU found: B\n         GPU found: A\n"},
        {{"A", "a"}, "         GPU found: A\n         GPU found: a\n"},
        {{"", "A"}, "         GPU found: A\n"},  // the empty name equals the empty start
    };
    for (const Case& c : cases) {
        FakeScript script;
        script.adapters = c.adapters;
        FakeRun run = runDemoOnFake(script);
        static const std::string credits = "-={          Orin / DuSK         }=-\n\n";
        size_t from = run.out.find(credits) + credits.size();
        size_t to = run.out.find(" Render resolution:");
        ASSERT_NE(to, std::string::npos) << run.out;
        EXPECT_EQ(run.out.substr(from, to - from), c.lines) << "adapters: " << c.adapters.size();
    }
}

TEST(HostLoopTest, QuitEndsTheRunAfterTheFrameDuringWhichItCame) {
    // A quit that came while frame 2 was drawn is taken by the next drain,
    // which ends the run without drawing another frame; one that came before
    // the first frame ends it with none.
    struct Case {
        int quitAtDrain;
        std::vector<const char*> loop;
        const char* progress;
    } cases[] = {
        {3,
         {"drainMessages", "renderFrame 0", "presentFrame", "drainMessages", "renderFrame 0.5", "presentFrame",
          "drainMessages", "closeWindow"},
         ".."},
        {1, {"drainMessages", "closeWindow"}, ""},
    };
    for (const Case& c : cases) {
        FakeScript script;
        script.quitAtDrain = c.quitAtDrain;
        script.tick = [](int call) { return 500u * call; };
        FakeRun run = runDemoOnFake(script);
        EXPECT_EQ(run.status, 0);
        // The first frame gets t = 0; each later one the time after the previous.
        // The context's entry points are checked once it is current, before use.
        std::vector<std::string> expected = {"openWindow fullscreen=1 instance=module"};
        for (const char* name : glEntryPointNames) expected.push_back(std::string("glProcAddress ") + name);
        expected.push_back("initRenderer");
        for (const char* call : c.loop) expected.push_back(call);
        EXPECT_EQ(run.calls, expected) << "quit at drain " << c.quitAtDrain;
        EXPECT_EQ(progressOf(run.out), c.progress) << "quit at drain " << c.quitAtDrain;
    }
}

TEST(HostLoopTest, FrameLimitNoticeAfter24DotsThenFramesGoOn) {
    // 2 ms per tick read: t after frame 1024 is 1049 reads, 2.098 s; every rate
    // line is read 41 ticks per 40 frames on.
    FakeScript script;
    script.quitAtDrain = 1041;
    script.tick = [](int call) { return 2u * call; };
    FakeRun run = runDemoOnFake(script);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(progressOf(run.out), fullLines(25, "487.805") + dots(24) +
                                       "\n[LIMIT HIT: 1024/1024 frames, 2.10/30.00 secs]\n" +
                                       dots(16) + " [1040, 487.805 fps]\n");
    EXPECT_EQ(countCalls(run.calls, "renderFrame"), 1040);
    EXPECT_EQ(countCalls(run.calls, "presentFrame"), 1040);
}

TEST(HostLoopTest, TimeLimitFirstGivesThatPassAndItsTimeOnce) {
    // 30 ms per tick read: t first reaches 30.00 after frame 976 (976 + 24
    // extra reads for rate lines = 1000 reads). The same run across the
    // wrap-around of the 32-bit counter prints the same text.
    for (unsigned int start : {0u, 0u - 5000u}) {
        FakeScript script;
        script.quitAtDrain = 1031;
        script.tick = [start](int call) { return start + 30u * call; };
        FakeRun run = runDemoOnFake(script);
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(progressOf(run.out), fullLines(24, "32.520") + dots(16) +
                                           "\n[LIMIT HIT: 976/1024 frames, 30.00/30.00 secs]\n" +
                                           dots(24) + " [1000, 32.520 fps]\n" + dots(30))
            << "start tick " << start;
    }
}

TEST(HostLoopTest, BothLimitsInOnePassGiveOneNotice) {
    // The 1049th tick read is the one after frame 1024: t = 30.00 there.
    FakeScript script;
    script.quitAtDrain = 1031;
    script.tick = [](int call) { return call < 1049 ? 2u * call : 30000u; };
    FakeRun run = runDemoOnFake(script);
    EXPECT_EQ(progressOf(run.out), fullLines(25, "487.805") + dots(24) +
                                       "\n[LIMIT HIT: 1024/1024 frames, 30.00/30.00 secs]\n" +
                                       dots(6));
}

TEST(HostLoopTest, RateWithNoElapsedTimeIsInfinite) {
    FakeScript script;
    script.quitAtDrain = 41;
    script.tick = [](int) { return 123456u; };
    FakeRun run = runDemoOnFake(script);
    EXPECT_EQ(progressOf(run.out), dots(40) + " [40, inf fps]\n");
}

TEST(HostLoopTest, WindowFailureClosesShowsBoxPrintsNothingMoreAndFails) {
    FakeScript script;
    script.adapters = {"Fake GPU A"};
    script.openWindowFails = 1;
    FakeRun run = runDemoOnFake(script);
    EXPECT_NE(run.status, 0);
    std::vector<std::string> expected = {
        "openWindow fullscreen=1 instance=module",
        "closeWindow",
        "showFailureBox title=Oh dear text=Window init error! We're gonna have to abort...",
    };
    EXPECT_EQ(run.calls, expected);
    ASSERT_GE(run.out.size(), strlen(SETTINGS));
    EXPECT_EQ(run.out.substr(run.out.size() - strlen(SETTINGS)), SETTINGS);
}

TEST(HostLoopTest, MissingEntryPointTakesTheWindowFailurePath) {
    // An OpenGL 1.1 context lacks them all; others lack one here or there.
    std::vector<std::string> all(glEntryPointNames, glEntryPointNames + GL_ENTRY_POINT_COUNT);
    std::vector<std::vector<std::string>> cases = {
        all, {"glCreateProgram"}, {"glGetInfoLogARB"}, {"glActiveTexture"}};
    for (const std::vector<std::string>& missing : cases) {
        FakeScript script;
        script.missingGlEntryPoints = missing;
        FakeRun run = runDemoOnFake(script);
        EXPECT_NE(run.status, 0) << missing.back();
        // Looked up in order up to the first missing one; then the window is
        // closed, which gives the display mode back, before the box shows.
        std::vector<std::string> expected = {"openWindow fullscreen=1 instance=module"};
        for (const char* name : glEntryPointNames) {
            expected.push_back(std::string("glProcAddress ") + name);
            if (name == missing.front()) break;
        }
        expected.push_back("closeWindow");
        expected.push_back("showFailureBox title=Oh dear text=Window init error! We're gonna have to abort...");
        EXPECT_EQ(run.calls, expected) << missing.front();
        ASSERT_GE(run.out.size(), strlen(SETTINGS));
        EXPECT_EQ(run.out.substr(run.out.size() - strlen(SETTINGS)), SETTINGS) << missing.front();
    }
}

TEST(HostLoopTest, ArgumentsAreAnsweredOrRefusedBeforeTheDisplayIsTouched) {
    // Help and version on standard output with status 0; anything else one
    // line on standard error with status 2. None prints the report or makes
    // a platform call.
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string outStart;
        std::string err;
    } cases[] = {
        {{"--help"}, 0, "Usage: vitrea [--help | --version]\n", ""},
        {{"-h"}, 0, "Usage: vitrea [--help | --version]\n", ""},
        {{"--version"}, 0, std::string("vitrea ") + VITREA_VERSION + "\n", ""},
        {{"--frames", "8"}, 2, "",
         "vitrea: unknown argument '--frames': the demo takes no options but --help and --version\n"},
        {{"chapel.png"}, 2, "",
         "vitrea: unknown argument 'chapel.png': the demo takes no options but --help and --version\n"},
        {{"a\nb\033[2J"}, 2, "",
         "vitrea: unknown argument 'a\\012b\\033[2J': the demo takes no options but --help and --version\n"},
    };
    for (const Case& c : cases) {
        FakeScript script;
        script.arguments = c.arguments;
        FakeRun run = runDemoOnFake(script);
        EXPECT_EQ(run.status, c.status) << c.arguments[0];
        EXPECT_EQ(run.out.substr(0, c.outStart.size()), c.outStart) << c.arguments[0];
        if (c.outStart.empty()) {
            EXPECT_EQ(run.out, "") << c.arguments[0];
        }
        EXPECT_EQ(run.err, c.err) << c.arguments[0];
        EXPECT_TRUE(run.calls.empty()) << c.arguments[0] << ": " << run.calls.front();
    }
}

TEST(HostLoopTest, EntryPointListIsEveryNameTheSourcesLookUp) {
    // A glProc call whose name is not checked would crash on an old context.
    std::set<std::string> used;
    const std::regex call("glProc\\((\\w+)\\)");
    for (const char* dir : {"host", "atlas"}) {
        for (const auto& entry :
             std::filesystem::recursive_directory_iterator(std::string(VITREA_SOURCE_DIR) + "/" + dir)) {
            if (entry.path().extension() != ".cpp") continue;
            std::ifstream file(entry.path());
            std::stringstream text;
            text << file.rdbuf();
            std::string source = text.str();
            for (std::sregex_iterator m(source.begin(), source.end(), call), end; m != end; ++m)
                used.insert((*m)[1]);
        }
    }
    std::set<std::string> listed(glEntryPointNames, glEntryPointNames + GL_ENTRY_POINT_COUNT);
    EXPECT_EQ(listed.size(), (size_t)GL_ENTRY_POINT_COUNT) << "a name is listed twice";
    EXPECT_EQ(used, listed);
}
