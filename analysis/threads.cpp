// How many threads the analysis may use, and the loop that shares its
// independent pieces (traces, frequency columns) among them. A piece always
// computes the same values whichever thread runs it, so the results do not
// depend on the thread count.
#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cmath>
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
    const std::function<void(std::size_t, std::size_t)> *piece = nullptr;
    // Indices are handed out one at a time, so that pieces of unequal cost
    // (skipped columns, traces of other lengths) still share out evenly.
    std::atomic<std::size_t> next{0};
    std::vector<std::exception_ptr> failures;  // one per worker, the caller's first
    // Guarded by the pool's lock:
    std::size_t seats = 0;   // helpers that may join
    std::size_t joined = 0;  // helpers that did
    // Helpers still at work on it; changed under the lock, read also without.
    std::atomic<std::size_t> active{0};
};

// The helper threads of the process: started when a call first needs
// them, one after another, each by the one before, so that the caller
// starts only the first and is at work meanwhile; then kept waiting for the
// calls after, so that no later stage pays for creating threads. Calls may
// run at once and inside one another's pieces (a record's analysis inside a
// line or a combination): each caller works through its own pieces too, so
// every call ends even when all helpers are busy elsewhere. The pool is
// never destroyed; at exit its helpers are idle and end with the process.
struct Pool {
    std::mutex lock;
    std::condition_variable arrived;  // a job has a seat free
    std::condition_variable left;     // a helper left its job
    std::deque<Job *> open;           // jobs with seats free
    std::size_t helpers = 0;          // started or being started
    std::size_t wanted = 0;           // the most seats a call has asked for
    cpu_set_t allowed;                // the processors of the process
    bool looked = false;              // allowed was asked for
    bool restore = false;             // allowed is known
};

Pool &pool() {
    static Pool *const shared = new Pool;
    return *shared;
}

// Runs pieces until none is left; a failure stops the hand-out for all.
void takePieces(Job &job, std::size_t worker) {
    try {
        for (std::size_t i = job.next++; i < job.count; i = job.next++) (*job.piece)(i, worker);
    } catch (...) {
        job.failures[worker] = std::current_exception();
        job.next = job.count;
    }
}

void startNextHelper(Pool &shared);

void *helperMain(void *argument) {
    Pool &shared = *static_cast<Pool *>(argument);
    // allowed was set before the first helper started and is not written again.
    if (shared.restore) pthread_setaffinity_np(pthread_self(), sizeof shared.allowed, &shared.allowed);
    startNextHelper(shared);
    std::unique_lock<std::mutex> hold(shared.lock);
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

// Raises the helpers the pool wants to `seats`. Called with the pool's lock
// held.
void wantHelpers(Pool &shared, std::size_t seats) {
    if (!shared.looked) {
        shared.restore = sched_getaffinity(0, sizeof shared.allowed, &shared.allowed) == 0;
        shared.looked = true;
    }
    shared.wanted = std::max(shared.wanted, seats);
}

// Starts one more helper when the pool has fewer than it wants; the new
// helper starts the next. When the system refuses a thread, the pool stays
// as it is. Called without the pool's lock: making a thread takes tens of
// microseconds, in which the helpers must be free to join their jobs.
void startNextHelper(Pool &shared) {
    cpu_set_t others;
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        if (shared.helpers >= shared.wanted) return;
        ++shared.helpers;
        others = shared.allowed;
    }
    // A new thread may wait on its creator's processor, behind the creator,
    // until the scheduler next balances the load: milliseconds on some
    // virtual machines, as long as a whole transform. Helpers therefore start
    // on the other processors, and set themselves free once running.
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    if (shared.restore) {
        const int current = sched_getcpu();
        if (current >= 0) CPU_CLR(current, &others);
        if (CPU_COUNT(&others) > 0) pthread_attr_setaffinity_np(&attributes, sizeof others, &others);
    }
    pthread_t thread;
    const bool started = pthread_create(&thread, &attributes, helperMain, &shared) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) {
        std::lock_guard<std::mutex> hold(shared.lock);
        --shared.helpers;
        shared.wanted = shared.helpers;
    }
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

int usefulThreads(std::size_t work, std::size_t workPerThread, std::size_t pieces, int threads) {
    const double best = std::sqrt(static_cast<double>(work) /
                                  static_cast<double>(std::max<std::size_t>(workPerThread, 1)));
    const std::size_t wanted = std::max<std::size_t>(static_cast<std::size_t>(best + 0.5), 1);
    return static_cast<int>(std::min(
        {wanted, std::max<std::size_t>(pieces, 1), static_cast<std::size_t>(std::max(threads, 1))}));
}

void forEachIndex(std::size_t count, int threads, const std::function<void(std::size_t)> &piece) {
    forEachIndexOnWorkers(count, threads, [&](std::size_t i, std::size_t) { piece(i); });
}

void startHelpers(int helpers) {
    if (helpers <= 0) return;  // a line's records, one thread each
    Pool &shared = pool();
    {
        std::lock_guard<std::mutex> hold(shared.lock);
        wantHelpers(shared, static_cast<std::size_t>(std::max(helpers, 0)));
    }
    startNextHelper(shared);
}

void forEachIndexOnWorkers(std::size_t count, int threads,
                           const std::function<void(std::size_t, std::size_t)> &piece) {
    const std::size_t workers = std::min<std::size_t>(count, threads > 1 ? std::size_t(threads) : 1);
    if (workers <= 1) {
        for (std::size_t i = 0; i < count; ++i) piece(i, 0);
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
        wantHelpers(shared, job.seats);
        // Without helpers (none could be started) the caller does it all alone.
        shared.open.push_back(&job);
        for (std::size_t seat = 0; seat < job.seats; ++seat) shared.arrived.notify_one();
    }
    startNextHelper(shared);
    takePieces(job, 0);
    {
        // Seats not taken by now are withdrawn; the caller waits for the
        // helpers that took one.
        std::lock_guard<std::mutex> hold(shared.lock);
        shared.open.erase(std::remove(shared.open.begin(), shared.open.end(), &job), shared.open.end());
    }
    // The helpers end within about a piece of the caller. A sleeping thread
    // can take a hundred microseconds to wake (an idle processor of a virtual
    // machine), longer than a short stage's tail, so the caller watches for
    // a while before it sleeps.
    const auto watchUntil = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
    while (job.active.load() != 0 && std::chrono::steady_clock::now() < watchUntil)
        std::this_thread::yield();
    if (job.active.load() != 0) {
        std::unique_lock<std::mutex> hold(shared.lock);
        shared.left.wait(hold, [&] { return job.active.load() == 0; });
    }
    for (const std::exception_ptr &failure : job.failures)
        if (failure) std::rethrow_exception(failure);
}

}  // namespace sorvane
