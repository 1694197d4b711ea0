// Output files: the up-front check, and writing through a temporary file in the
// target's directory that is flushed to disk and renamed over the target. The
// temporary's name is kept where a signal handler can remove it. POSIX only.
#include "output_file.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Symlinks followed before giving up, as the kernel does.
const int MAX_SYMLINKS = 40;
// Longest file name most file systems take; the temporary's name stays within it.
const size_t NAME_LIMIT = 255;
// The random part of a temporary's name.
const char* const TEMP_RANDOM = ".XXXXXX";

// The temporary file being written, for removeOutputTemporary.
char activeTemp[PATH_MAX + 1];
volatile sig_atomic_t tempActive = 0;

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// The directory part of a path ("." for a bare name) and the last component.
void splitPath(const std::string& path, std::string* dir, std::string* base) {
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        *dir = ".";
        *base = path;
    } else {
        *dir = slash == 0 ? "/" : path.substr(0, slash);
        *base = path.substr(slash + 1);
    }
}

// Whether the kernel's protection of links in sticky world-writable directories
// (fs.protected_symlinks) would let this process follow the link `link`, whose
// status is `st`: outside such a directory any link, inside one only a link of
// this user or of the directory's owner. Another user's link there may point
// at a file of ours that they want overwritten. Judged here whatever the
// setting, since following the link ourselves sidesteps the kernel's check.
bool mayFollowLink(const std::string& link, const struct stat& st, std::string* why) {
    std::string dir, base;
    splitPath(link, &dir, &base);
    struct stat parent;
    if (stat(dir.c_str(), &parent) != 0) {
        *why = "cannot follow the link " + quoted(link) + ": " + strerror(errno);
        return false;
    }
    const mode_t stickyWorldWritable = S_ISVTX | S_IWOTH;
    if ((parent.st_mode & stickyWorldWritable) != stickyWorldWritable || st.st_uid == geteuid() ||
        st.st_uid == parent.st_uid)
        return true;
    *why = "refusing to follow the symlink " + quoted(link) + ": it lies in the sticky world-writable directory " +
           quoted(dir) + " and belongs to neither you nor the directory's owner";
    return false;
}

// The file a path finally names: symlinks in the last component followed, even
// to a target that does not exist yet, as far as mayFollowLink allows.
// Directories along the way may be links.
bool followLinks(const std::string& path, std::string* target, std::string* why) {
    std::string current = path;
    for (int hop = 0; hop < MAX_SYMLINKS; ++hop) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *target = current;
            return true;
        }
        if (!mayFollowLink(current, st, why)) {
            if (current != path) *why += " (reached from " + quoted(path) + ")";
            return false;
        }
        char link[PATH_MAX];
        ssize_t length = readlink(current.c_str(), link, sizeof link - 1);
        if (length < 0) {
            *why = "cannot read the link " + quoted(current) + ": " + strerror(errno);
            return false;
        }
        link[length] = '\0';
        if (link[0] == '/') {
            current = link;
        } else {
            std::string dir, base;
            splitPath(current, &dir, &base);
            current = dir + "/" + link;
        }
    }
    *why = "cannot follow " + quoted(path) + ": " + strerror(ELOOP);
    return false;
}

// What tells this process's temporaries from others': ".PID-HOST" (the host
// name's letters, digits and dashes, at most 32), so that a later run can
// remove those whose writer died without a chance to (SIGKILL, a power cut).
std::string writerTag() {
    char host[256] = "";
    gethostname(host, sizeof host - 1);
    std::string tag = "." + std::to_string((long)getpid()) + "-";
    for (const char* c = host; *c && tag.size() < 48; ++c)
        if ((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '-') tag += *c;
    return tag;
}

// The start of the names of temporaries beside `target` ("." and its name,
// shortened so that a temporary fits wherever the target's own name does);
// sets *dir to their directory.
std::string tempPrefix(const std::string& target, const std::string& tag, std::string* dir) {
    std::string base;
    splitPath(target, dir, &base);
    size_t extra = 1 + tag.size() + strlen(TEMP_RANDOM);
    if (base.size() + extra > NAME_LIMIT) base.resize(NAME_LIMIT - extra);
    return "." + base;
}

// mkstemp's template for a temporary beside `target`: ".NAME.PID-HOST.XXXXXX".
std::string tempTemplate(const std::string& target) {
    std::string dir, tag = writerTag();
    std::string prefix = tempPrefix(target, tag, &dir);
    return (dir == "/" ? "" : dir) + "/" + prefix + tag + TEMP_RANDOM;
}

// Removes the temporaries beside `target` that a process of this host left
// when it was killed: their writer's process id is in the name and no longer
// runs. Those of live processes and of other hosts stay.
void removeStaleTemporaries(const std::string& target) {
    std::string dir, tag = writerTag();
    std::string prefix = tempPrefix(target, tag, &dir);
    std::string host = tag.substr(tag.find('-'));  // "-HOST"
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (struct dirent* entry = readdir(d)) {
        std::string name = entry->d_name;
        // PREFIX "." PID "-HOST" ".XXXXXX"
        size_t randomLength = strlen(TEMP_RANDOM);
        if (name.size() <= prefix.size() + 1 + host.size() + randomLength || name.compare(0, prefix.size(), prefix) != 0 ||
            name[prefix.size()] != '.')
            continue;
        std::string rest = name.substr(prefix.size() + 1, name.size() - prefix.size() - 1 - randomLength);
        if (name[name.size() - randomLength] != '.' || rest.size() <= host.size() ||
            rest.compare(rest.size() - host.size(), host.size(), host) != 0)
            continue;
        std::string pid = rest.substr(0, rest.size() - host.size());
        if (pid.empty() || pid.size() > 9 || pid.find_first_not_of("0123456789") != std::string::npos) continue;
        long writer = atol(pid.c_str());
        if (writer <= 0 || writer == (long)getpid() || kill((pid_t)writer, 0) == 0 || errno != ESRCH) continue;
        struct stat info;
        if (fstatat(dirfd(d), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            unlinkat(dirfd(d), name.c_str(), 0);
    }
    closedir(d);
}

mode_t currentUmask() {
    mode_t mask = umask(0);
    umask(mask);
    return mask;
}

// In pieces, so that a signal is handled soon after it comes: a regular file's
// write runs to its end before a handler does.
bool writeAll(int fd, const void* bytes, size_t size) {
    const size_t PIECE = (size_t)1 << 20;
    const char* at = (const char*)bytes;
    while (size > 0) {
        ssize_t done = write(fd, at, size < PIECE ? size : PIECE);
        if (done < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += done;
        size -= (size_t)done;
    }
    return true;
}

// Flushes a directory entry change (the rename) to disk. File systems that
// cannot sync a directory say so with EINVAL; that is not a failure.
bool syncDirectory(const std::string& dir) {
    int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    bool ok = fsync(fd) == 0 || errno == EINVAL || errno == EROFS;
    close(fd);
    return ok;
}

// Signals held off while the record of the temporary changes, so that a handler
// never sees a file without its name or a name without its file.
struct HeldSignals {
    sigset_t previous;
    HeldSignals() {
        sigset_t all;
        sigfillset(&all);
        sigprocmask(SIG_BLOCK, &all, &previous);
    }
    ~HeldSignals() { sigprocmask(SIG_SETMASK, &previous, nullptr); }
};

// Signals whose default action ends the process. While a temporary exists, those
// still at their default remove it first; SIGXFSZ is ignored so that a file
// size limit fails the write instead of killing the process.
const int ENDING_SIGNALS[] = {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGALRM, SIGUSR1, SIGUSR2, SIGPIPE, SIGVTALRM, SIGPROF};

void removeTemporaryAndDie(int signal) {
    removeOutputTemporary();
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigaction(signal, &action, nullptr);
    raise(signal);  // delivered with the default action once this handler returns
}

struct TemporaryGuard {
    struct sigaction previous[sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]];
    bool replaced[sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]] = {};
    struct sigaction previousXfsz;
    bool replacedXfsz = false;

    TemporaryGuard() {
        struct sigaction action = {};
        action.sa_handler = removeTemporaryAndDie;
        sigfillset(&action.sa_mask);
        for (size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; ++i) {
            sigaction(ENDING_SIGNALS[i], nullptr, &previous[i]);
            if (!(previous[i].sa_flags & SA_SIGINFO) && previous[i].sa_handler == SIG_DFL)
                replaced[i] = sigaction(ENDING_SIGNALS[i], &action, nullptr) == 0;
        }
        sigaction(SIGXFSZ, nullptr, &previousXfsz);
        if (!(previousXfsz.sa_flags & SA_SIGINFO) && previousXfsz.sa_handler == SIG_DFL) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            replacedXfsz = sigaction(SIGXFSZ, &ignore, nullptr) == 0;
        }
    }
    ~TemporaryGuard() {
        for (size_t i = 0; i < sizeof ENDING_SIGNALS / sizeof ENDING_SIGNALS[0]; ++i)
            if (replaced[i]) sigaction(ENDING_SIGNALS[i], &previous[i], nullptr);
        if (replacedXfsz) sigaction(SIGXFSZ, &previousXfsz, nullptr);
    }
};

bool writeThroughTemporary(const std::string& target, const struct stat* existing, const void* bytes,
                           size_t size, std::string* why) {
    removeStaleTemporaries(target);
    std::string temp = tempTemplate(target);
    if (temp.size() > PATH_MAX) {
        *why = strerror(ENAMETOOLONG);
        return false;
    }
    TemporaryGuard guard;
    int fd;
    {
        HeldSignals held;
        memcpy(activeTemp, temp.c_str(), temp.size() + 1);
        fd = mkostemp(activeTemp, O_CLOEXEC);
        if (fd < 0) {
            *why = strerror(errno);
            return false;
        }
        tempActive = 1;
    }
    // mkstemp makes the file private; give it the old file's bits or a new file's.
    mode_t mode = existing ? existing->st_mode & 07777 : 0666 & ~currentUmask();
    bool ok = fchmod(fd, mode) == 0 && writeAll(fd, bytes, size) && fsync(fd) == 0;
    if (!ok) *why = strerror(errno);
    if (close(fd) != 0 && ok) {
        *why = strerror(errno);
        ok = false;
    }
    {
        HeldSignals held;
        if (ok && rename(activeTemp, target.c_str()) != 0) {
            *why = strerror(errno);
            ok = false;
        }
        if (!ok) unlink(activeTemp);
        tempActive = 0;
    }
    if (ok) {
        std::string dir, base;
        splitPath(target, &dir, &base);
        if (!syncDirectory(dir)) {
            *why = strerror(errno);
            ok = false;
        }
    }
    return ok;
}

}  // namespace

void removeOutputTemporary() {
    if (tempActive) {
        unlink(activeTemp);
        tempActive = 0;
    }
}

bool checkOutputPath(const char* path, std::string* why) {
    if (strcmp(path, "-") == 0) return true;
    if (path[0] == '\0') {
        *why = "the output path is empty";
        return false;
    }
    std::string target;
    if (!followLinks(path, &target, why)) return false;
    struct stat st;
    if (stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            *why = quoted(path) + " is a directory";
            return false;
        }
        if (S_ISFIFO(st.st_mode)) return true;  // opening it here would end its reader's input
        if (!S_ISREG(st.st_mode)) {
            // Written directly; only a terminal is refused, as binary data
            // would garble it.
            int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) {
                *why = "cannot write " + quoted(path) + ": " + strerror(errno);
                return false;
            }
            bool terminal = fd >= 0 && isatty(fd);
            if (fd >= 0) close(fd);
            if (terminal) {
                *why = "refusing to write binary data to the terminal " + quoted(path);
                return false;
            }
            return true;
        }
        if (access(target.c_str(), W_OK) != 0) {
            *why = "cannot write " + quoted(path) + ": " + strerror(errno);
            return false;
        }
    } else if (errno != ENOENT) {
        *why = "cannot write " + quoted(path) + ": " + strerror(errno);
        return false;
    }
    std::string dir, base;
    splitPath(target, &dir, &base);
    if (base.empty()) {
        *why = quoted(path) + " names a directory";
        return false;
    }
    // Creating the temporary is the only reliable test: permissions, read-only
    // mounts, special file systems and name lengths all show up here.
    std::string probe = tempTemplate(target);
    int fd = probe.size() <= PATH_MAX ? mkostemp(&probe[0], O_CLOEXEC) : (errno = ENAMETOOLONG, -1);
    if (fd < 0) {
        *why = "cannot create a file in " + quoted(dir) + ": " + strerror(errno);
        return false;
    }
    close(fd);
    unlink(probe.c_str());
    return true;
}

bool writeOutputFile(const char* path, int stdoutFd, const void* bytes, size_t size, std::string* why) {
    if (strcmp(path, "-") == 0) {
        if (writeAll(stdoutFd, bytes, size)) return true;
        *why = std::string("cannot write to standard output: ") + strerror(errno);
        return false;
    }
    std::string target, reason;
    bool ok = followLinks(path, &target, &reason);
    struct stat st;
    bool exists = ok && stat(target.c_str(), &st) == 0;
    if (ok && exists && !S_ISREG(st.st_mode)) {
        int fd = open(target.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        ok = fd >= 0 && writeAll(fd, bytes, size);
        if (!ok) reason = strerror(errno);
        if (fd >= 0 && close(fd) != 0 && ok) {
            reason = strerror(errno);
            ok = false;
        }
    } else if (ok) {
        ok = writeThroughTemporary(target, exists ? &st : nullptr, bytes, size, &reason);
    }
    if (!ok) *why = "cannot write " + quoted(path) + ": " + reason;
    return ok;
}

bool sameOutputFile(const char* a, const char* b) {
    if (strcmp(a, b) == 0) return true;
    if (strcmp(a, "-") == 0 || strcmp(b, "-") == 0) return false;
    std::string targetA, targetB, why;
    if (!followLinks(a, &targetA, &why) || !followLinks(b, &targetB, &why)) return false;
    struct stat stA, stB;
    if (stat(targetA.c_str(), &stA) == 0 && stat(targetB.c_str(), &stB) == 0)
        return stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
    // Not both there yet: the same name in the same directory.
    std::string dirA, baseA, dirB, baseB;
    splitPath(targetA, &dirA, &baseA);
    splitPath(targetB, &dirB, &baseB);
    return baseA == baseB && stat(dirA.c_str(), &stA) == 0 && stat(dirB.c_str(), &stB) == 0 &&
           stA.st_dev == stB.st_dev && stA.st_ino == stB.st_ino;
}

PictureKind pictureKind(const char* path) {
    size_t length = strlen(path);
    if (length > 4 && strcasecmp(path + length - 4, ".exr") == 0) return PICTURE_EXR;
    if (length > 4 && strcasecmp(path + length - 4, ".png") == 0) return PICTURE_PNG;
    if (strcmp(path, "-") == 0) return PICTURE_PNG;
    struct stat st;
    if (stat(path, &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) return PICTURE_PNG;
    return PICTURE_NONE;
}

std::string unknownPictureName(const char* path) {
    return "output " + quoted(path) + " must end in .png or .exr";
}
