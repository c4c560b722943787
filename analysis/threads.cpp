// How many threads the analysis may use, and the loop that shares its
// independent pieces (traces, frequency columns) among them. A piece always
// computes the same values whichever thread runs it, so the results do not
// depend on the thread count.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <deque>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "analysis/analysis.h"

namespace sorvane {

namespace {

// One forEachIndex call: its pieces, and the helpers that join it.
struct Job {
    std::size_t count = 0;
    const std::function<void(std::size_t)> *piece = nullptr;
    // Indices are handed out one at a time, so that pieces of unequal cost
    // (skipped columns, traces of other lengths) still share out evenly.
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures;  // one per worker, the caller's first
    // Guarded by the pool's lock:
    std::size_t seats = 0;   // helpers that may join
    std::size_t joined = 0;  // helpers that did
    std::size_t active = 0;  // helpers still at work on it
};

// The helper threads of the process: started when a call first needs
// them, then kept waiting for the calls after, so that no stage pays for
// creating threads. Calls may run at once and inside one another's pieces
// (a record's analysis inside a line or a combination): each caller works
// through its own pieces too, so every call ends even when all helpers are
// busy elsewhere. The pool is never destroyed; at exit its helpers are
// idle and end with the process.
struct Pool {
    std::mutex lock;
    std::condition_variable arrived;  // a job has a seat free
    std::condition_variable left;     // a helper left its job
    std::deque<Job *> open;           // jobs with seats free
    std::size_t helpers = 0;
    cpu_set_t allowed;     // the processors of the process
    bool restore = false;  // allowed is known
};

Pool &pool() {
    static Pool *const shared = new Pool;
    return *shared;
}

// Runs pieces until none is left; a failure stops the hand-out for all.
void takePieces(Job &job, std::size_t worker) {
    try {
        for (std::size_t i = job.next++; i < job.count; i = job.next++) (*job.piece)(i);
    } catch (...) {
        job.failures[worker] = std::current_exception();
        job.next = job.count;
    }
}

void *helperMain(void *argument) {
    Pool &shared = *static_cast<Pool *>(argument);
    std::unique_lock<std::mutex> hold(shared.lock);
    if (shared.restore) pthread_setaffinity_np(pthread_self(), sizeof shared.allowed, &shared.allowed);
    for (;;) {
        shared.arrived.wait(hold, [&] { return !shared.open.empty(); });
        Job &job = *shared.open.front();
        const std::size_t worker = ++job.joined;
        if (job.joined == job.seats) shared.open.pop_front();
        ++job.active;
        hold.unlock();
        takePieces(job, worker);
        hold.lock();
        if (--job.active == 0) shared.left.notify_all();
    }
}

// Starts helpers until the pool has `wanted`; fewer if the system refuses.
// Called with the pool's lock held.
void growPool(Pool &shared, std::size_t wanted) {
    if (shared.helpers >= wanted) return;
    // A new thread may wait on its creator's processor, behind the creator,
    // until the scheduler next balances the load: milliseconds on some
    // virtual machines, as long as a whole transform. Helpers therefore start
    // on the other processors, and set themselves free once running.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    shared.restore = sched_getaffinity(0, sizeof shared.allowed, &shared.allowed) == 0;
    if (shared.restore) {
        cpu_set_t others = shared.allowed;
        const int current = sched_getcpu();
        if (current >= 0) CPU_CLR(current, &others);
        if (CPU_COUNT(&others) > 0) pthread_attr_setaffinity_np(&attributes, sizeof others, &others);
    }
    for (; shared.helpers < wanted; ++shared.helpers) {
        pthread_t thread;
        if (pthread_create(&thread, &attributes, helperMain, &shared) != 0) break;
    }
    pthread_attr_destroy(&attributes);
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
    Job job;
    job.count = count;
    job.piece = &piece;
    job.failures.resize(workers);
    job.seats = workers - 1;
    Pool &shared = pool();
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        growPool(shared, job.seats);
        // Without helpers the caller does it all alone.
        if (shared.helpers > 0) {
            shared.open.push_back(&job);
            shared.arrived.notify_all();
        }
    }
    takePieces(job, 0);
    {
        // Seats not taken by now are withdrawn; the caller waits for the
        // helpers that took one.
        std::unique_lock<std::mutex> hold(shared.lock);
        shared.open.erase(std::remove(shared.open.begin(), shared.open.end(), &job), shared.open.end());
        shared.left.wait(hold, [&] { return job.active == 0; });
    }
    for (const std::exception_ptr &failure : job.failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace sorvane
