// The batch target's input budget. The transform costs traces x grid cells
// sine and cosine pairs by design, so a record claiming thousands of traces
// only measures that cost; the batch target skips such records so that a run
// explores parsing and preprocessing instead. (The reader needs no budget:
// what all traces declare must fit in the file, repeated pointers included.)
#pragma once

#include <cstddef>
#include <cstdint>

// Number of trace pointers the file claims.
inline std::uint64_t traceCountField(const std::uint8_t *data, std::size_t size) {
    return size < 8 ? 0 : static_cast<std::uint64_t>(data[6] | (data[7] << 8));
}
