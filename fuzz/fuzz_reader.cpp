// Fuzz target: the SEG-2 reader on arbitrary bytes. A one-line runtime error
// is the reader's answer to a bad file; anything else (another exception, a
// crash, a sanitizer report) is a fault.
#include <cstddef>
#include <cstdint>
#include <stdexcept>

#include "seg2/seg2.h"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    try {
        parseSeg2(Bytes(data, data + size));
    } catch (const std::runtime_error &) {
    }
    return 0;
}
