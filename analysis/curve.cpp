// The array geometry that bounds the wavelengths a record can resolve.
#include <algorithm>

#include "analysis/analysis.h"

namespace sorvane {

ArrayLimits arrayLimits(const std::vector<double> &offsets) {
    ArrayLimits limits;
    if (offsets.empty()) return limits;
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    double sum = 0.0;
    for (std::size_t i = 0; i < sorted.size(); ++i) {
        sum += sorted[i];
        const double step = i > 0 ? sorted[i] - sorted[i - 1] : 0.0;
        if (step > 0.0 && (limits.minSpacing == 0.0 || step < limits.minSpacing))
            limits.minSpacing = step;
    }
    limits.meanOffset = sum / static_cast<double>(sorted.size());
    limits.length = sorted.back() - sorted.front();
    return limits;
}

}  // namespace sorvane
