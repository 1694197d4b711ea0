// The CPUs this process may use: its affinity mask, lowered by a cgroup CPU
// quota (cgroup v2 cpu.max, v1 cpu.cfs_quota_us over cpu.cfs_period_us) of
// its own cgroup or any above it. Linux.
#include <sched.h>
#include <stdlib.h>
#include <stdio.h>

#include <fstream>
#include <string>
#include <thread>

#include "engine.h"

namespace vitrea_cpu {
namespace {

// CPUs in the affinity mask; 0 if it cannot be read.
int affinityCpus() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return CPU_COUNT(&set);
}

// The whole CPUs a quota of `quota` per `period` gives, rounded up; 0 for none.
int quotaCpus(long long quota, long long period) {
    if (quota <= 0 || period <= 0) return 0;
    long long cpus = (quota + period - 1) / period;
    return cpus > 1 << 20 ? 1 << 20 : (int)cpus;
}

int lower(int limit, int cpus) { return cpus > 0 && (limit == 0 || cpus < limit) ? cpus : limit; }

// The lowest quota in `dir` and the directories above it, up to `root`, by `read`.
template <typename Read>
int quotaUpTo(const std::string& root, std::string dir, Read read) {
    int limit = 0;
    for (;;) {
        limit = lower(limit, read(root + dir));
        if (dir.empty() || dir == "/") break;
        size_t slash = dir.find_last_of('/');
        dir = slash == std::string::npos || slash == 0 ? "" : dir.substr(0, slash);
    }
    return limit;
}

int cpuMaxCpus(const std::string& dir) {
    std::ifstream in(dir + "/cpu.max");
    std::string quota;
    long long period = 0;
    if (!(in >> quota >> period) || quota == "max") return 0;
    return quotaCpus(atoll(quota.c_str()), period);
}

int cfsCpus(const std::string& dir) {
    std::ifstream quotaIn(dir + "/cpu.cfs_quota_us"), periodIn(dir + "/cpu.cfs_period_us");
    long long quota = 0, period = 0;
    if (!(quotaIn >> quota) || !(periodIn >> period)) return 0;
    return quotaCpus(quota, period);
}

// The quota of this process's cgroups; 0 when none is set or none can be read.
int cgroupCpus() {
    std::ifstream in("/proc/self/cgroup");
    std::string line;
    int limit = 0;
    while (std::getline(in, line)) {
        // "hierarchy-id:controllers:path"; v2 is "0::path".
        size_t first = line.find(':'), second = first == std::string::npos ? first : line.find(':', first + 1);
        if (second == std::string::npos) continue;
        std::string controllers = line.substr(first + 1, second - first - 1), path = line.substr(second + 1);
        if (path == "/") path = "";
        // Where the hierarchy is usually mounted: v2 alone or beside v1;
        // v1 under the name of its controllers, or of "cpu" as a link.
        if (controllers.empty()) {
            for (const char* root : {"/sys/fs/cgroup", "/sys/fs/cgroup/unified"})
                limit = lower(limit, quotaUpTo(root, path, cpuMaxCpus));
        } else if (("," + controllers + ",").find(",cpu,") != std::string::npos) {
            for (const std::string& root : {"/sys/fs/cgroup/" + controllers, std::string("/sys/fs/cgroup/cpu")})
                limit = lower(limit, quotaUpTo(root, path, cfsCpus));
        }
    }
    return limit;
}

}  // namespace

int availableCpus() {
    int cpus = affinityCpus();
    if (cpus <= 0) cpus = (int)std::thread::hardware_concurrency();
    cpus = lower(cpus, cgroupCpus());
    return cpus > 0 ? cpus : 1;
}

}  // namespace vitrea_cpu
