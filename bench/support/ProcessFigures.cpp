/*
 * Reads figures of the running process from Linux and glibc. Thread count and voluntary context
 * switches walk `/proc/self/task`, one entry per thread. CPU time comes from the process CPU clock
 * and heap from `mallinfo2`.
 */
#include "support/ProcessFigures.hpp"

#include <dirent.h>
#include <malloc.h>

#include <cstdio>
#include <ctime>

namespace qzble::bench {

namespace {

/// Calls `visit` with the name of every thread of the process.
template <class Visit>
void forEachThread(Visit&& visit) {
    DIR* dir = opendir("/proc/self/task");
    // If the directory cannot be opened nothing is visited, so `threadCount` and
    // `voluntarySwitches` both return 0.
    if (!dir) return;
    while (dirent* entry = readdir(dir)) {
        // Skips the `.` and `..` entries.
        if (entry->d_name[0] != '.') visit(entry->d_name);
    }
    closedir(dir);
}

}  // namespace

std::size_t threadCount() {
    std::size_t count = 0;
    forEachThread([&](const char*) { ++count; });
    return count;
}

std::uint64_t voluntarySwitches() {
    std::uint64_t total = 0;
    forEachThread([&](const char* thread) {
        char path[320];
        std::snprintf(path, sizeof path, "/proc/self/task/%s/status", thread);
        FILE* file = std::fopen(path, "r");
        // A thread that ended between listing and opening is skipped.
        if (!file) return;
        char line[128];
        unsigned long long value = 0;
        while (std::fgets(line, sizeof line, file)) {
            // Only the line that begins with this prefix matches, so the
            // `nonvoluntary_ctxt_switches` line is not added.
            if (std::sscanf(line, "voluntary_ctxt_switches: %llu", &value) == 1) total += value;
        }
        std::fclose(file);
    });
    return total;
}

double processCpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

std::size_t heapInUse() {
    return mallinfo2().uordblks;
}

}  // namespace qzble::bench
