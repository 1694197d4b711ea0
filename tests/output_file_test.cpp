// Output files: the writability check and careful writing, over the kinds of
// path users give (symlinks, long names, devices, FIFOs), and no temporary
// left behind when a signal ends the process in the middle of a write.
#include <errno.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "output_file.h"

namespace fs = std::filesystem;

namespace {

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> filesIn(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

mode_t modeOf(const fs::path& path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class OutputFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vitrea-output-test.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// Each case prepares the directory, then the path must pass the check and take
// the bytes, and afterwards the directory holds exactly the expected names.
TEST_F(OutputFileTest, WritesEveryKindOfPath) {
    const std::string bytes = "new picture bytes";
    const std::string longName = std::string(246, 'n') + ".png";  // 250 bytes
    mode_t mask = umask(0);
    umask(mask);
    // Temporaries named after their writer: one of a process that has ended
    // (killed before it could remove it) goes; a live writer's, and one of
    // another host, stay.
    pid_t ended = fork();
    if (ended == 0) _exit(0);
    waitpid(ended, nullptr, 0);
    char hostName[256] = "";
    gethostname(hostName, sizeof hostName - 1);
    std::string host;
    for (const char* c = hostName; *c; ++c)
        if (isalnum((unsigned char)*c) || *c == '-') host += *c;
    const std::string stale = ".a.png." + std::to_string(ended) + "-" + host + ".Ab12Cd";
    const std::string live = ".a.png.1-" + host + ".Ab12Cd";
    const std::string elsewhere = ".a.png." + std::to_string(ended) + "-x" + host + ".Ab12Cd";
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> prepare;
        std::string path;  // relative to the directory unless absolute
        std::vector<std::string> names;
        std::string file;  // where the bytes must land ("" for none to check)
        mode_t mode;       // its permission bits, 0 for not checked
    };
    const Case cases[] = {
        {"new file", [](const fs::path&) {}, "a.png", {"a.png"}, "a.png", (mode_t)(0666 & ~mask)},
        {"existing file keeps its bits",
         [](const fs::path& d) {
             std::ofstream(d / "a.png") << "old";
             fs::permissions(d / "a.png", fs::perms(0640));
         },
         "a.png", {"a.png"}, "a.png", 0640},
        {"symlink to a file",
         [](const fs::path& d) {
             std::ofstream(d / "target.png") << "old";
             fs::permissions(d / "target.png", fs::perms(0600));
             fs::create_symlink("target.png", d / "link.png");
         },
         "link.png", {"link.png", "target.png"}, "target.png", 0600},
        {"symlink chain into another directory",
         [](const fs::path& d) {
             fs::create_directory(d / "sub");
             std::ofstream(d / "sub" / "target.png") << "old";
             fs::create_symlink("sub/target.png", d / "hop.png");
             fs::create_symlink(d / "hop.png", d / "link.png");
         },
         "link.png", {"hop.png", "link.png", "sub"}, "sub/target.png", 0},
        {"dangling symlink", [](const fs::path& d) { fs::create_symlink("later.png", d / "link.png"); },
         "link.png", {"later.png", "link.png"}, "later.png", 0},
        {"250-byte name", [](const fs::path&) {}, longName, {longName}, longName, 0},
        {"/dev/null", [](const fs::path&) {}, "/dev/null", {}, "", 0},
        {"temporaries left by a killed writer",
         [&](const fs::path& d) {
             for (const std::string& name : {stale, live, elsewhere}) std::ofstream(d / name) << "partial";
         },
         "a.png", {live, elsewhere, "a.png"}, "a.png", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        c.prepare(dir);
        std::string path = c.path[0] == '/' ? c.path : (dir / c.path).string();
        std::string why;
        EXPECT_TRUE(checkOutputPath(path.c_str(), &why)) << why;
        EXPECT_TRUE(writeOutputFile(path.c_str(), -1, bytes.data(), bytes.size(), &why)) << why;
        EXPECT_EQ(filesIn(dir), c.names);
        if (!c.file.empty()) {
            EXPECT_EQ(readFile(dir / c.file), bytes);
        }
        if (c.mode) {
            EXPECT_EQ(modeOf(dir / c.file), c.mode);
        }
        if (fs::exists(dir / "link.png")) {
            EXPECT_TRUE(fs::is_symlink(dir / "link.png"));
        }
    }
}

// A symlink in a sticky world-writable directory (/tmp) is followed only
// where the kernel's fs.protected_symlinks would follow it: a link of this
// user or of the directory's owner. Another user's link there is refused
// with one line naming it, and the file it points at keeps its bytes.
TEST_F(OutputFileTest, FollowsLinksInStickyDirectoriesOnlyWhereTheKernelWould) {
    const uid_t me = geteuid(), other = me == 65534 ? 65533 : 65534;
    struct Case {
        const char* name;
        mode_t dirMode;
        uid_t dirOwner, linkOwner;
        bool chained;  // reached through a link of our own in an ordinary directory
        bool followed;
    };
    const Case cases[] = {
        {"another user's link in a sticky world-writable directory", 01777, me, other, false, false},
        {"the same reached through a link of ours", 01777, me, other, true, false},
        {"our own link there", 01777, other, me, false, true},
        {"a link of the directory's owner", 01777, other, other, false, true},
        {"another user's link in a world-writable directory that is not sticky", 0777, me, other, false, true},
        {"another user's link in a sticky directory only its owner writes", 01755, me, other, false, true},
    };
    const std::string bytes = "new picture bytes";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir);
        fs::create_directory(dir);
        fs::create_directory(dir / "mine");
        fs::create_directory(dir / "shared");
        std::ofstream(dir / "mine" / "target.png") << "old";
        fs::path link = dir / "shared" / "link.png";
        fs::create_symlink(dir / "mine" / "target.png", link);
        if (lchown(link.c_str(), c.linkOwner, (gid_t)-1) != 0 || chown((dir / "shared").c_str(), c.dirOwner, (gid_t)-1) != 0)
            GTEST_SKIP() << "cannot give files to another user here: " << strerror(errno);
        ASSERT_EQ(chmod((dir / "shared").c_str(), c.dirMode), 0);
        fs::path path = link;
        if (c.chained) {
            path = dir / "mine" / "hop.png";
            fs::create_symlink(link, path);
        }
        std::string checked, wrote;
        bool checkOk = checkOutputPath(path.c_str(), &checked);
        bool writeOk = writeOutputFile(path.c_str(), -1, bytes.data(), bytes.size(), &wrote);
        EXPECT_EQ(checkOk, c.followed) << checked;
        EXPECT_EQ(writeOk, c.followed) << wrote;
        EXPECT_EQ(readFile(dir / "mine" / "target.png"), c.followed ? bytes : "old");
        EXPECT_TRUE(fs::is_symlink(link));
        EXPECT_EQ(filesIn(dir / "shared"), std::vector<std::string>{"link.png"});
        if (!c.followed) {
            for (const std::string& why : {checked, wrote}) {
                EXPECT_NE(why.find("refusing to follow the symlink '" + link.string() + "'"), std::string::npos) << why;
                EXPECT_NE(why.find("sticky world-writable directory"), std::string::npos) << why;
                EXPECT_EQ(why.find(path.string() + "'") != std::string::npos, true) << why;
                EXPECT_EQ(why.find('\n'), std::string::npos) << why;
            }
        }
    }
}

// A FIFO is written directly; the check must not open it, which would end the
// reader's input before the bytes come.
TEST_F(OutputFileTest, WritesIntoAFifoItsReaderGetsEverything) {
    fs::path fifo = dir / "pipe";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string received;
    std::thread reader([&] { received = readFile(fifo); });
    const std::string bytes(100000, 'p');
    std::string why;
    EXPECT_TRUE(checkOutputPath(fifo.c_str(), &why)) << why;
    EXPECT_TRUE(writeOutputFile(fifo.c_str(), -1, bytes.data(), bytes.size(), &why)) << why;
    reader.join();
    EXPECT_EQ(received, bytes);
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"pipe"});
}

TEST_F(OutputFileTest, RefusesWhatCannotTakeAFile) {
    fs::create_directory(dir / "sub");
    fs::create_symlink("sub", dir / "dirlink");
    struct Case {
        std::string path;
        std::string reason;
    };
    const Case cases[] = {
        {"", "empty"},
        {(dir / "sub").string(), "is a directory"},
        {(dir / "dirlink").string(), "is a directory"},
        {(dir / "sub" / "").string(), "is a directory"},
        {(dir / "missing" / "a.png").string(), "No such file or directory"},
        {(dir / std::string(256, 'n')).string(), "File name too long"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::string why;
        EXPECT_FALSE(checkOutputPath(c.path.c_str(), &why));
        EXPECT_NE(why.find(c.reason), std::string::npos) << why;
        EXPECT_EQ(why.find('\n'), std::string::npos) << why;
    }
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"dirlink", "sub"}));
}

// A failed write (here a missing directory) reports the path and leaves nothing.
TEST_F(OutputFileTest, FailedWriteLeavesTheOldFile) {
    std::ofstream(dir / "a.png") << "old";
    fs::create_symlink("missing/a.png", dir / "broken.png");
    std::string why;
    const std::string path = (dir / "broken.png").string();
    EXPECT_FALSE(writeOutputFile(path.c_str(), -1, "x", 1, &why));
    EXPECT_NE(why.find("broken.png"), std::string::npos) << why;
    EXPECT_EQ(filesIn(dir), (std::vector<std::string>{"a.png", "broken.png"}));
    EXPECT_EQ(readFile(dir / "a.png"), "old");
}

TEST_F(OutputFileTest, SamePathsAreRecognisedThroughLinks) {
    std::ofstream(dir / "a.png") << "old";
    fs::create_symlink("a.png", dir / "link.png");
    fs::create_symlink("b.png", dir / "later.png");
    auto same = [&](const std::string& a, const std::string& b) {
        return sameOutputFile((dir / a).c_str(), (dir / b).c_str());
    };
    EXPECT_TRUE(same("a.png", "a.png"));
    EXPECT_TRUE(same("a.png", "link.png"));
    EXPECT_TRUE(same("b.png", "later.png"));  // neither there yet
    EXPECT_TRUE(same("a.png", "./a.png"));
    EXPECT_FALSE(same("a.png", "b.png"));
    EXPECT_FALSE(sameOutputFile("-", (dir / "a.png").c_str()));
}

// A signal that ends the process while the temporary is being written removes
// it first: the old file stays and no temporary survives. SIGXFSZ (a file size
// limit) fails the write instead of killing the process.
TEST_F(OutputFileTest, SignalsAndSizeLimitsLeaveNoTemporary) {
    const fs::path target = dir / "a.png";
    // Big enough that the write is still going on when the signal comes; zero
    // pages of an anonymous mapping cost no memory until written.
    const size_t size = (size_t)1 << 28;
    void* bytes = mmap(nullptr, size, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    ASSERT_NE(bytes, MAP_FAILED);
    for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
        SCOPED_TRACE(strsignal(signal));
        std::ofstream(target) << "old";
        pid_t pid = fork();
        if (pid == 0) {
            struct rlimit noCore = {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            std::string why;
            writeOutputFile(target.c_str(), -1, bytes, size, &why);
            _exit(0);
        }
        bool seen = false;
        for (int i = 0; i < 20000 && !seen; ++i) {
            seen = filesIn(dir).size() > 1;
            if (!seen) usleep(500);
        }
        EXPECT_TRUE(seen) << "no temporary file appeared";
        kill(pid, signal);
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
        EXPECT_EQ(filesIn(dir), std::vector<std::string>{"a.png"});
        EXPECT_EQ(readFile(target), "old");
    }

    pid_t pid = fork();
    if (pid == 0) {
        struct rlimit limit = {4096, 4096};
        setrlimit(RLIMIT_FSIZE, &limit);
        std::string why;
        bool ok = writeOutputFile(target.c_str(), -1, bytes, 100000, &why);
        _exit(!ok && why.find("File too large") != std::string::npos ? 0 : 1);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    EXPECT_EQ(filesIn(dir), std::vector<std::string>{"a.png"});
    EXPECT_EQ(readFile(target), "old");
    munmap(bytes, size);
}

}  // namespace
