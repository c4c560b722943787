// How far a picked curve lies from the true fundamental mode of a benchmark
// gather: the figures the curve tests pin and the curve_accuracy tool prints.
#pragma once

#include "analysis/analysis.h"
#include "support.h"

// The truth is read by truthAt (monotone cubic in log frequency). The band
// is the gather's, where the fundamental mode dominates; a point is off when
// it lies more than offLimit from the truth.
struct CurveAccuracy {
    int bandBins = 0;                  // spectrum bins inside the band
    int bandPoints = 0;                // points inside the band, flagged or not
    int bandUnflagged = 0;             // of them, without a flag
    double median = 0, p90 = 0;        // |relative error| of the band's points, fractions
    int unflagged = 0;                 // unflagged points within the truth's frequency range
    int unflaggedOff = 0;              // of them, more than offLimit from the truth
    int bandUnflaggedOff = 0;          // of those, the ones inside the band
    double coverage() const;           // bandPoints / bandBins
    double unflaggedCoverage() const;  // bandUnflagged / bandBins
};

constexpr double offLimit = 0.05;

// frequencyStep: Hz between the bins the curve was picked on.
CurveAccuracy curveAccuracy(const BenchmarkGather &gather, const sorvane::DispersionCurve &curve,
                            double frequencyStep);
