// How many threads the analysis may use, and the loop that shares its
// independent pieces (traces, frequency columns) among them. A piece always
// computes the same values whichever thread runs it, so the results do not
// depend on the thread count.
#include <pthread.h>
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

namespace {

// What the threads of one forEachIndex call share.
struct SharedWork {
    std::size_t count = 0;
    const std::function<void(std::size_t)> *piece = nullptr;
    // Indices are handed out one at a time, so that pieces of unequal cost
    // (skipped columns, traces of other lengths) still share out evenly.
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures;  // one per worker, the caller's first
    cpu_set_t allowed;                         // the processors of the process
    bool restore = false;                      // allowed is known
};

struct Helper {
    SharedWork *work = nullptr;
    std::size_t worker = 0;
    pthread_t thread;
};

// Runs pieces until none is left; a failure stops the hand-out for all.
void takePieces(SharedWork &work, std::size_t worker) {
    try {
        for (std::size_t i = work.next++; i < work.count; i = work.next++) (*work.piece)(i);
    } catch (...) {
        work.failures[worker] = std::current_exception();
        work.next = work.count;
    }
}

void *helperMain(void *argument) {
    Helper &helper = *static_cast<Helper *>(argument);
    if (helper.work->restore)
        pthread_setaffinity_np(pthread_self(), sizeof helper.work->allowed, &helper.work->allowed);
    takePieces(*helper.work, helper.worker);
    return nullptr;
}

}  // namespace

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
    SharedWork work;
    work.count = count;
    work.piece = &piece;
    work.failures.resize(workers);

    // A new thread may wait on its creator's processor, behind the creator,
    // until the scheduler next balances the load: milliseconds on some
    // virtual machines, as long as a whole transform. Helpers therefore start
    // on the other processors, and set themselves free once running.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    work.restore = sched_getaffinity(0, sizeof work.allowed, &work.allowed) == 0;
    if (work.restore) {
        cpu_set_t others = work.allowed;
        const int current = sched_getcpu();
        if (current >= 0) CPU_CLR(current, &others);
        if (CPU_COUNT(&others) > 0) pthread_attr_setaffinity_np(&attributes, sizeof others, &others);
    }
    std::vector<Helper> helpers(workers - 1);
    std::size_t started = 0;
    for (; started < helpers.size(); ++started) {
        helpers[started].work = &work;
        helpers[started].worker = started + 1;
        // Without another thread the caller's does the rest alone.
        if (pthread_create(&helpers[started].thread, &attributes, helperMain, &helpers[started]) != 0)
            break;
    }
    pthread_attr_destroy(&attributes);

    takePieces(work, 0);
    for (std::size_t h = 0; h < started; ++h) pthread_join(helpers[h].thread, nullptr);
    for (const std::exception_ptr &failure : work.failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace sorvane
