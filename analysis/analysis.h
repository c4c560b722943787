// Dispersion analysis: trace preprocessing into spectra, the phase-shift
// transform with its limits and grid, and the per-frequency column peaks.
//
// The order of every floating-point operation is part of the result: two
// builds must produce byte-identical images, so nothing here is reassociated.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "seg2/seg2.h"

struct PreparedData {
    std::vector<std::vector<std::complex<double>>> spectra;  // fftSize bins each
    std::vector<double> offsets;                             // metres, one per spectrum
    double decimatedInterval = 0.0;                          // seconds
    double frequencyStep = 0.0;                              // Hz between bins
    std::uint64_t fftSize = 0;
    std::uint64_t sampleCount = 0;  // samples per trace after decimation
    int decimation = 1;
};

struct AnalysisParams {
    double fmin = 5.0;     // Hz
    double fmax = 100.0;   // Hz
    double vmin = 50.0;    // m/s
    double vmax = 1500.0;  // m/s
};

struct GridSize {
    int frequencyCount = 110;
    int velocityCount = 130;
};

struct Dispersion {
    int frequencyCount = 0;
    int velocityCount = 0;
    double fmin = 0.0;
    double fmax = 0.0;
    double vmin = 0.0;
    double vmax = 0.0;
    // velocityCount rows of frequencyCount values; row 0 is vmin, column 0 fmin
    std::vector<double> amplitude;
};

// --- limits and grid

// fmin 5, fmax min(100, 0.45 / sampleInterval), vmin 50, vmax 1500.
AnalysisParams defaultParams(double sampleInterval);

// Strict comparisons; a NaN anywhere fails.
bool validParams(const AnalysisParams &limits, double sampleInterval);

// 110 x 130 up to 24 traces, 88 x 104 up to 48, 76 x 92 above.
GridSize gridSizeFor(std::size_t traceCount);

// --- preprocessing

// One pass of the one-pole low-pass, in place; reverse runs last to first.
void onePolePass(std::vector<double> &series, double alpha, bool reverse);

// In-place iterative radix-2 transform, unscaled; size must be a power of two.
void fftRadix2(std::vector<std::complex<double>> &a);

// DC removal, anti-alias filter, decimation, taper and spectrum of every trace.
PreparedData prepareData(const Seg2Data &record, double fmax);

// --- transform

// nf x nv phase-shift stack amplitudes in [0, 1].
Dispersion phaseShift(const PreparedData &prepared, const AnalysisParams &limits, int frequencyCount,
                      int velocityCount);

// Largest amplitude of each frequency column, starting from 0.
std::vector<double> columnPeaks(const Dispersion &dispersion);
