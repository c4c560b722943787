// How many threads the analysis may use.
#include <sched.h>

#include <climits>
#include <cstdlib>
#include <thread>

#include "analysis/analysis.h"

namespace sorvane {

int transformThreads() {
    // A positive integer in SORVANE_THREADS wins; anything else is ignored.
    if (const char *text = std::getenv("SORVANE_THREADS")) {
        char *end = nullptr;
        const long value = std::strtol(text, &end, 10);
        const bool digitsOnly = *text >= '0' && *text <= '9' && *end == '\0';
        if (digitsOnly && value > 0 && value <= INT_MAX) return static_cast<int>(value);
    }
    // The processors this process may run on (taskset, a container's cpuset),
    // which can be fewer than the machine has.
    cpu_set_t allowed;
    if (sched_getaffinity(0, sizeof allowed, &allowed) == 0) {
        const int count = CPU_COUNT(&allowed);
        if (count > 0) return count;
    }
    const unsigned hardware = std::thread::hardware_concurrency();
    return hardware > 0 ? static_cast<int>(hardware) : 1;
}

}  // namespace sorvane
