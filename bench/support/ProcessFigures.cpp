/*
 * Reads processor time and resident memory from the kernel: for the calling process through system
 * calls and /proc/self, for another process through its own /proc entries. No state is kept
 * between calls, so the cost of a piece of work is the difference between two readings. The
 * versions that take a process id return -1 when the figure cannot be read, so check for that
 * before subtracting.
 */
#include "ProcessFigures.h"

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

namespace Bench {

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1e3 + double(now.tv_nsec) / 1e6;
}

double residentBytes()
{
    long pages = 0;
    long resident = 0;
    // The second field counts resident pages. A failed read gives 0 here, not -1.
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return double(resident) * double(sysconf(_SC_PAGESIZE));
}

double processCpuSeconds(long long processId)
{
    const std::string path = "/proc/" + std::to_string(processId) + "/stat";
    FILE* stat = std::fopen(path.c_str(), "r");
    if (!stat)
        return -1;
    char line[1024] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    // The command name in parentheses may hold spaces: the fields are counted after its end.
    const char* fields = read ? std::strrchr(line, ')') : nullptr;
    unsigned long user = 0;
    unsigned long system = 0;
    // After the name: state, then fields 4 to 13, then utime (14) and stime (15).
    if (!fields || std::sscanf(fields + 1, " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system) != 2)
        return -1;
    // With 100 ticks a second, 150 user and 50 system ticks give 2.0 seconds.
    return double(user + system) / double(sysconf(_SC_CLK_TCK));
}

double residentBytes(long long processId)
{
    const std::string path = "/proc/" + std::to_string(processId) + "/status";
    FILE* status = std::fopen(path.c_str(), "r");
    if (!status)
        return -1;
    // Stays -1 when there is no VmRSS line, as for a process that has ended but was not yet
    // reaped.
    double bytes = -1;
    char line[256];
    while (std::fgets(line, sizeof line, status)) {
        long kilobytes = 0;
        if (std::sscanf(line, "VmRSS: %ld kB", &kilobytes) == 1) {
            bytes = double(kilobytes) * 1024;
            break;
        }
    }
    std::fclose(status);
    return bytes;
}

}  // namespace Bench
