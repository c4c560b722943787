// The reader accepts repeated trace pointers, so a few kilobytes can name one
// descriptor thousands of times and ask for gigabytes of samples and keyword
// maps. Such inputs are well-defined but only measure the allocator; the fuzz
// targets skip them so that a run explores parsing instead of running out of
// memory or time on a known cost.
#pragma once

#include <cstddef>
#include <cstdint>

// Rough bytes the reader would allocate for the record in data: 8 per sample
// plus a generous 64 per string-block byte, for every pointer.
inline std::uint64_t recordCost(const std::uint8_t *data, std::size_t size) {
    auto u16 = [&](std::size_t p) { return static_cast<std::uint64_t>(data[p] | (data[p + 1] << 8)); };
    auto u32 = [&](std::size_t p) { return u16(p) | (u16(p + 2) << 16); };
    if (size < 32) return 0;
    const std::uint64_t count = u16(6);
    std::uint64_t cost = 0;
    for (std::uint64_t i = 0; i < count && 32 + 4 * i + 4 <= size; ++i) {
        const std::uint64_t p = u32(32 + 4 * i);
        if (p + 12 > size) continue;
        cost += 8 * u32(p + 8) + 64 * u16(p + 2);
    }
    return cost;
}

// Number of trace pointers the file claims.
inline std::uint64_t traceCountField(const std::uint8_t *data, std::size_t size) {
    return size < 8 ? 0 : static_cast<std::uint64_t>(data[6] | (data[7] << 8));
}
