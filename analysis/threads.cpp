// How many threads the analysis may use, and the loop that shares its
// independent pieces (traces, frequency columns) among them. A piece always
// computes the same values whichever thread runs it, so the results do not
// depend on the thread count.
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <exception>
#include <thread>
#include <vector>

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

void forEachIndex(std::size_t count, int threads, const std::function<void(std::size_t)> &piece) {
    const std::size_t workers = std::min<std::size_t>(count, threads > 1 ? std::size_t(threads) : 1);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) piece(i);
        return;
    }
    // Indices are handed out one at a time, so that pieces of unequal cost
    // (skipped columns, traces of other lengths) still share out evenly. The
    // first failure stops the hand-out and is rethrown on the caller's thread.
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures(workers);
    auto work = [&](std::size_t worker) {
        try {
            for (std::size_t i = next++; i < count; i = next++) piece(i);
        } catch (...) {
            failures[worker] = std::current_exception();
            next = count;
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(workers - 1);
    try {
        for (std::size_t w = 1; w < workers; ++w) helpers.emplace_back(work, w);
    } catch (...) {
        // No thread to be had: the caller's thread does the rest alone.
    }
    work(0);
    for (std::thread &helper : helpers) helper.join();
    for (const std::exception_ptr &failure : failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace sorvane
