// The main loop built with ENFORCE_LIMITS on, on the fake backend: after the
// notice comes the "Done" line and nothing more is printed, while the loop
// still renders and presents until the user quits.
#include <gtest/gtest.h>

#include <string>

#include "fake_run.h"

static std::string dots(int n) {
    return std::string(n, '.');
}

TEST(HostEnforcedTest, SettingsSayEnforced) {
    FakeRun run = runDemoOnFake(FakeScript());
    EXPECT_NE(run.out.find("        Max frames: 1024\n"
                           "            Limits: Enforced\n\n"),
              std::string::npos)
        << run.out;
}

TEST(HostEnforcedTest, NoticeThenDoneThenSilence) {
    struct Case {
        const char* name;
        unsigned int (*tick)(int call);
        std::string progress;
    } cases[] = {
        // 2 ms per tick read: the frame limit comes first.
        {"frame limit", [](int call) { return 2u * call; }, ""},
        // 1 ms per read until the read after frame 1000 (the 1024th), then
        // 30 s: the pass that hits the limit prints its dot and rate line first.
        {"time limit", [](int call) { return call < 1024 ? 1u * call : 30000u; }, ""},
    };
    for (int k = 1; k <= 25; ++k)
        cases[0].progress += dots(40) + " [" + std::to_string(40 * k) + ", 487.805 fps]\n";
    cases[0].progress += dots(24) + "\n[LIMIT HIT: 1024/1024 frames, 2.10/30.00 secs]\n";
    for (int k = 1; k <= 24; ++k)
        cases[1].progress += dots(40) + " [" + std::to_string(40 * k) + ", 975.610 fps]\n";
    cases[1].progress += dots(40) + " [1000, 33.333 fps]\n" +
                         "\n[LIMIT HIT: 1000/1024 frames, 30.00/30.00 secs]\n";

    for (Case& c : cases) {
        FakeScript script;
        script.quitAtDrain = 1101;
        script.tick = c.tick;
        FakeRun run = runDemoOnFake(script);
        EXPECT_EQ(run.status, 0) << c.name;
        EXPECT_EQ(progressOf(run.out), c.progress + "\n\nDone; close window to quit\n") << c.name;
        EXPECT_EQ(countCalls(run.calls, "renderFrame"), 1100) << c.name;
        EXPECT_EQ(countCalls(run.calls, "presentFrame"), 1100) << c.name;
        EXPECT_EQ(run.calls.back(), "closeWindow") << c.name;
    }
}
