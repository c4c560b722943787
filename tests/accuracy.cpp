#include "accuracy.h"

#include <cmath>

using namespace sorvane;

double CurveAccuracy::coverage() const {
    return bandBins > 0 ? static_cast<double>(bandPoints) / bandBins : 0.0;
}

double CurveAccuracy::unflaggedCoverage() const {
    return bandBins > 0 ? static_cast<double>(bandUnflagged) / bandBins : 0.0;
}

CurveAccuracy curveAccuracy(const BenchmarkGather &gather, const DispersionCurve &curve,
                            double frequencyStep) {
    CurveAccuracy accuracy;
    accuracy.bandBins = static_cast<int>(std::floor(gather.high / frequencyStep) -
                                         std::ceil(gather.low / frequencyStep)) +
                        1;
    const double first = std::exp(gather.truth.x.front()), last = std::exp(gather.truth.x.back());
    std::vector<double> errors;
    for (const CurvePoint &p : curve.points) {
        const double error = std::fabs(p.velocity - truthAt(gather.truth, p.frequency)) /
                             truthAt(gather.truth, p.frequency);
        const bool unflagged = !anyFlag(p.flags);
        if (p.frequency >= gather.low && p.frequency <= gather.high) {
            errors.push_back(error);
            accuracy.bandUnflagged += unflagged;
        }
        if (unflagged && p.frequency >= first && p.frequency <= last) {
            ++accuracy.unflagged;
            accuracy.unflaggedOff += error > offLimit;
            accuracy.bandUnflaggedOff += error > offLimit && p.frequency >= gather.low &&
                                         p.frequency <= gather.high;
        }
    }
    accuracy.bandPoints = static_cast<int>(errors.size());
    if (!errors.empty()) {
        accuracy.median = percentile(errors, 0.5);
        accuracy.p90 = percentile(errors, 0.9);
    }
    return accuracy;
}
