// Fuzz target: the whole batch engine (limits, validity, grid, preprocessing,
// transform, both encodings, the dispersion curve and its table) on an
// arbitrary record and arbitrary limit texts.
//
// Input layout: one byte whose value modulo 5 is the number of limit texts;
// that many texts, each one length byte (modulo 32) and its characters; then
// the SEG-2 file image. Four texts replace the defaults, fewer keep them.
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/app.h"
#include "render/render.h"
#include "fuzz/budget.h"

using namespace sorvane;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    std::size_t at = 0;
    if (size == 0) return 0;
    const int textCount = data[at++] % 5;
    std::vector<std::string> limits;
    for (int i = 0; i < textCount && at < size; ++i) {
        const std::size_t length = data[at++] % 32;
        const std::size_t take = length < size - at ? length : size - at;
        limits.emplace_back(reinterpret_cast<const char *>(data + at), take);
        at += take;
    }
    const std::uint8_t *record = data + at;
    const std::size_t recordSize = size - at;
    // The transform costs traces x grid cells by design; keep one input short.
    if (traceCountField(record, recordSize) > 256) return -1;
    try {
        const Seg2Data seg2 = parseSeg2(Bytes(record, record + recordSize));
        batchImage(seg2, false, limits);
        batchImage(seg2, true, limits);
        const AnalysisParams checked = batchLimits(seg2, limits);
        encodeCurveCsv(pickCurve(seg2, checked), CurveSource{"fuzz.sg2", checked, "headers"});
    } catch (const std::runtime_error &) {
    }
    return 0;
}
