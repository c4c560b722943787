// The dispersion curve as a CSV table that inversion tools read as it is:
// comma-separated, one header line, frequency and phase velocity first. The
// comment line before the header says where the numbers came from.
#include <algorithm>
#include <string>
#include <vector>

#include "render/render.h"
#include "version.h"

namespace sorvane {

namespace {

// Points a block of rows holds. Their shortest round-trip texts (six numbers
// a row, about 60 ns each) are most of the cost of writing a long curve:
// 6 000 points take 2 ms on one thread.
constexpr std::size_t rowsPerBlock = 256;

std::string curveRows(const std::vector<CurvePoint> &points, std::size_t first, std::size_t last) {
    std::string rows;
    for (std::size_t k = first; k < last; ++k) {
        const CurvePoint &p = points[k];
        rows += formatShortest(p.frequency) + "," + formatShortest(p.velocity) + "," +
                formatShortest(p.velocityLow) + "," + formatShortest(p.velocityHigh) + "," +
                formatShortest(p.wavelength) + "," + formatShortest(p.coherence) + "," +
                flagText(p.flags) + "\n";
    }
    return rows;
}

}  // namespace

std::string encodeCurveCsv(const DispersionCurve &curve, const CurveSource &source, int threads) {
    const AnalysisParams &limits = source.limits;
    std::string out = "# " + oneLine(source.record) + ", " + formatShortest(limits.fmin) + "-" +
                      formatShortest(limits.fmax) + " Hz, " + formatShortest(limits.vmin) + "-" +
                      formatShortest(limits.vmax) + " m/s, geometry: " + oneLine(source.geometry) +
                      ", " + programVersion + "\n" + curveCsvHeader + "\n";
    const std::size_t count = curve.points.size();
    std::vector<std::string> blocks((count + rowsPerBlock - 1) / rowsPerBlock);
    // One more thread costs about as much as a block.
    forEachIndex(blocks.size(), usefulThreads(blocks.size(), 1, blocks.size(), threads),
                 [&](std::size_t b) {
                     blocks[b] = curveRows(curve.points, b * rowsPerBlock,
                                           std::min(count, (b + 1) * rowsPerBlock));
                 });
    for (const std::string &block : blocks) out += block;
    return out;
}

}  // namespace sorvane
