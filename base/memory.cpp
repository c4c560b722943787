// The heap of a run that analyses one record.
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/base.h"

namespace sorvane {

void useHugePageHeap() {
    constexpr std::size_t mib = std::size_t{1} << 20;
    constexpr std::uintptr_t hugePage = 2 * mib;
    constexpr std::size_t reserve = 64 * mib;
    // Buffers up to the largest threshold glibc allows come from the heap,
    // and what is freed stays there for the next buffer of the run. The
    // helper threads keep arenas of their own: one arena for all of them
    // spares a figure on two processors some page faults (4 %), but its lock
    // costs more than that from three threads on, and a long pick's many
    // small buffers queue on it even on two (docs/performance.md).
    if (mallopt(M_MMAP_THRESHOLD, static_cast<int>(32 * mib)) != 1) return;
    mallopt(M_TRIM_THRESHOLD, static_cast<int>(2 * reserve));
    mallopt(M_TOP_PAD, static_cast<int>(reserve));
    // Grow the heap by the reserve now and ask for huge pages over it.
    void *const start = sbrk(0);
    void *volatile probe = std::malloc(256 * 1024);
    std::free(probe);
    void *const end = sbrk(0);
    if (start == reinterpret_cast<void *>(-1) || end == reinterpret_cast<void *>(-1)) return;
    const auto before = reinterpret_cast<std::uintptr_t>(start);
    const auto after = reinterpret_cast<std::uintptr_t>(end);
    const std::uintptr_t first = (before + hugePage - 1) / hugePage * hugePage;
    const std::uintptr_t last = after / hugePage * hugePage;
    // Small pages when the heap is not grown by brk (another allocator, or
    // no room for it) or huge pages are refused.
    if (last > first) madvise(reinterpret_cast<void *>(first), last - first, MADV_HUGEPAGE);
}

}  // namespace sorvane
