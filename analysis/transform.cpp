// The phase-shift transform, its limits and grid, and the column peaks.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace sorvane {

namespace {

// Waking, feeding and joining one more thread costs about as much as this
// many sine and cosine pairs with their stack (some 50 microseconds on AVX).
constexpr std::size_t pairsPerThread = 16384;

// One worker's buffers, kept from column to column.
struct ColumnScratch {
    std::vector<std::complex<double>> unit;
    std::vector<double> offsets, phases, cosines, sines;
};

// Column c of the grid into amplitude (row stride nf). Nothing is shared with
// another column but the read-only inputs, so columns may run on any thread.
void stackColumn(const PreparedData &prepared, const AnalysisParams &limits, int nf, int nv, int c,
                 PhaseIsa isa, ColumnScratch &scratch, std::vector<double> &amplitude) {
    const double f = axisValue(limits.fmin, limits.fmax, nf, c);
    // Nearest bin, halves away from zero. A bin outside 1 .. fftSize/2 - 1
    // (the zero-frequency and Nyquist bins, or a negative or undefined
    // frequency) leaves the column empty.
    const double bin = std::round(f / prepared.frequencyStep);
    const double halfSize = static_cast<double>(prepared.fftSize / 2);
    if (!(bin >= 1.0) || !(bin < halfSize)) return;
    const std::size_t b = static_cast<std::size_t>(bin);

    // Unit phasors once per column; a silent trace takes no part.
    const std::size_t traces = prepared.spectra.size();
    std::vector<std::complex<double>> &unit = scratch.unit;
    std::vector<double> &offsets = scratch.offsets;
    unit.resize(traces);
    offsets.resize(traces);
    std::size_t usable = 0;
    for (std::size_t t = 0; t < traces; ++t) {
        const std::complex<double> x = prepared.spectra[t][b];
        const double m = std::abs(x);
        if (m > 1e-30) {
            unit[usable] = x / m;
            offsets[usable] = prepared.offsets[t];
            ++usable;
        }
    }
    if (usable <= 1) return;

    // The sines and cosines of the whole column first (one call keeps the
    // vectors full), then the stack of each row: the product
    // unit x (cos + i sin) written out as the complex product computes it.
    // No operand is infinite (|unit| <= 1, or NaN), where alone the complex
    // product would take another path, so the bits are the same.
    const std::size_t rows = static_cast<std::size_t>(nv);
    std::vector<double> &phases = scratch.phases, &cosines = scratch.cosines, &sines = scratch.sines;
    phases.resize(rows * usable);
    cosines.resize(rows * usable);
    sines.resize(rows * usable);
    const double omega = 2.0 * pi * f;
    for (std::size_t r = 0; r < rows; ++r) {
        const double k = omega / axisValue(limits.vmin, limits.vmax, nv, static_cast<int>(r));
        for (std::size_t t = 0; t < usable; ++t) phases[r * usable + t] = k * offsets[t];
    }
    sinCos(phases.data(), phases.size(), cosines.data(), sines.data(), isa);
    for (std::size_t r = 0; r < rows; ++r) {
        const double *cs = cosines.data() + r * usable, *sn = sines.data() + r * usable;
        double re = 0.0, im = 0.0;
        for (std::size_t t = 0; t < usable; ++t) {
            const double ur = unit[t].real(), ui = unit[t].imag();
            re = re + (ur * cs[t] - ui * sn[t]);
            im = im + (ur * sn[t] + ui * cs[t]);
        }
        amplitude[cellIndex(nf, r, c)] = std::abs(std::complex<double>(re, im)) /
                                         static_cast<double>(usable);
    }
}

// std::stod is strtod with its failures raised; both carry the text "stod".
double toLimit(const std::string &text) {
    try {
        return std::stod(text);
    } catch (const std::logic_error &) {
        throw std::runtime_error("stod");
    }
}

}  // namespace

AnalysisParams defaultParams(double sampleInterval) {
    AnalysisParams limits;
    limits.fmax = std::min(100.0, 0.45 / sampleInterval);
    return limits;
}

LimitsFault limitsFault(const AnalysisParams &limits, double nyquist) {
    if (!(limits.fmin > 0.0) || !(limits.fmax > 0.0) || !(limits.vmin > 0.0) || !(limits.vmax > 0.0))
        return LimitsFault::NotPositive;
    if (!(limits.fmin < limits.fmax) || !(limits.vmin < limits.vmax)) return LimitsFault::MinNotBelowMax;
    if (!(limits.fmax < nyquist)) return LimitsFault::AboveNyquist;
    return LimitsFault::NoFault;
}

bool validParams(const AnalysisParams &limits, double sampleInterval) {
    return limitsFault(limits, 0.5 / sampleInterval) == LimitsFault::NoFault;
}

AnalysisParams batchLimits(const Seg2Data &record, const std::vector<std::string> &limitTexts) {
    std::optional<AnalysisParams> given;
    if (limitTexts.size() == 4) {
        const double fmin = toLimit(limitTexts[0]);
        const double fmax = toLimit(limitTexts[1]);
        const double vmin = toLimit(limitTexts[2]);
        const double vmax = toLimit(limitTexts[3]);
        given = AnalysisParams{fmin, fmax, vmin, vmax};
    }
    return recordLimits(record, given);
}

AnalysisParams recordLimits(const Seg2Data &record, const std::optional<AnalysisParams> &given) {
    const AnalysisParams limits = given ? *given : defaultParams(record.sampleInterval);
    if (!validParams(limits, record.sampleInterval))
        throw std::runtime_error("Invalid frequency or velocity limits");
    return limits;
}

GridSize gridSizeFor(std::size_t traceCount) {
    if (traceCount <= fullGridTraces) return GridSize{110, 130};
    if (traceCount <= 48) return GridSize{88, 104};
    return GridSize{76, 92};
}

Dispersion phaseShift(const PreparedData &prepared, const AnalysisParams &limits, int frequencyCount,
                      int velocityCount, int threads) {
    if (prepared.spectra.empty()) throw std::runtime_error("No prepared traces");
    const int nf = frequencyCount;
    const int nv = velocityCount;
    Dispersion result;
    result.frequencyCount = nf;
    result.velocityCount = nv;
    result.fmin = limits.fmin;
    result.fmax = limits.fmax;
    result.vmin = limits.vmin;
    result.vmax = limits.vmax;
    if (nf <= 0 || nv <= 0) return result;
    result.amplitude.assign(static_cast<std::size_t>(nf) * static_cast<std::size_t>(nv), 0.0);

    const PhaseIsa isa = phaseIsa();
    const int workers = phaseShiftThreads(prepared.spectra.size(), nf, nv, threads);
    std::vector<ColumnScratch> scratch(static_cast<std::size_t>(workers));
    forEachIndexOnWorkers(static_cast<std::size_t>(nf), workers, [&](std::size_t c, std::size_t worker) {
        stackColumn(prepared, limits, nf, nv, static_cast<int>(c), isa, scratch[worker],
                    result.amplitude);
    });
    return result;
}

int phaseShiftThreads(std::size_t traces, int frequencyCount, int velocityCount, int threads) {
    const std::size_t columns = static_cast<std::size_t>(std::max(frequencyCount, 0));
    const std::size_t pairs = columns * static_cast<std::size_t>(std::max(velocityCount, 0)) * traces;
    return usefulThreads(pairs, pairsPerThread, columns, threads);
}

std::vector<double> columnPeaks(const Dispersion &dispersion) {
    const int nf = std::max(dispersion.frequencyCount, 0);
    std::vector<double> peaks(static_cast<std::size_t>(nf), 0.0);
    for (int c = 0; c < nf; ++c)
        for (int r = 0; r < dispersion.velocityCount; ++r) {
            const double value = dispersion.amplitude[cellIndex(nf, r, c)];
            if (value > peaks[c]) peaks[c] = value;
        }
    return peaks;
}

}  // namespace sorvane
