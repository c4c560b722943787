// Stands in for the curve pick's flag texts until the pick is part of the
// analysis library: the texts of the flags that are set, joined by ';'.
#include "analysis/analysis.h"

namespace sorvane {

std::string flagText(const CurveFlags &flags) {
    std::string text;
    auto add = [&text](bool set, const char *name) {
        if (!set) return;
        if (!text.empty()) text += ';';
        text += name;
    };
    add(flags.aliased, "aliased");
    add(flags.nearField, "near_field");
    add(flags.longWavelength, "long_wavelength");
    add(flags.lowCoherence, "low_coherence");
    add(flags.edge, "edge");
    return text;
}

}  // namespace sorvane
