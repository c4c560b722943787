// The pipeline every flow shares: spectra from the record, then the
// phase-shift grid. The batch modes, the interactive start and the viewer's
// keys differ only in what they do with the result.
#include <stdexcept>
#include <utility>

#include "analysis/analysis.h"

namespace sorvane {

void requireTwoTraces(const Seg2Data &record) {
    if (record.traces.size() < 2) throw std::runtime_error("At least two traces are required");
}

Analysis analyse(const Seg2Data &record, const AnalysisParams &limits, int threads) {
    Analysis analysis;
    analysis.limits = limits;
    analysis.grid = gridSizeFor(record.traces.size());
    // The transform's helpers start while the traces are prepared.
    startHelpers(phaseShiftThreads(record.traces.size(), analysis.grid.frequencyCount,
                                   analysis.grid.velocityCount, threads) -
                 1);
    analysis.prepared = prepareData(record, limits.fmax, threads);
    recalculate(analysis, threads);
    return analysis;
}

void applyLimits(Analysis &analysis, const Seg2Data &record, const AnalysisParams &limits, int threads) {
    PreparedData prepared = prepareData(record, limits.fmax, threads);
    Dispersion dispersion = phaseShift(prepared, limits, analysis.grid.frequencyCount,
                                       analysis.grid.velocityCount, threads);
    analysis.prepared = std::move(prepared);
    analysis.dispersion = std::move(dispersion);
    analysis.limits = limits;
}

void recalculate(Analysis &analysis, int threads) {
    analysis.dispersion = phaseShift(analysis.prepared, analysis.limits, analysis.grid.frequencyCount,
                                     analysis.grid.velocityCount, threads);
}

}  // namespace sorvane
