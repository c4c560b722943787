// What a shear-wave profile says about a site: Vs30, the depth the data
// reach, and the site classes of the building codes.
//
// The US codes state their class limits in ft/s; they are converted here
// with the exact 1 ft = 0.3048 m, and a value on a limit goes to the side
// the code's wording puts it ("> 1200 to 2500" holds 2500 but not 1200).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "inversion/inversion.h"

namespace sorvane {

namespace {

constexpr double depth30 = 30.0;
constexpr double metresPerFoot = 0.3048;

double feet(double fts) {
    return fts * metresPerFoot;
}

std::string wholeNumber(double value) {
    return std::to_string(std::lround(value));
}

}  // namespace

double vs30(const LayeredModel &model) {
    double top = 0.0, time = 0.0;
    for (std::size_t i = 0; i < model.layers.size() && top < depth30; ++i) {
        const Layer &layer = model.layers[i];
        const bool halfSpace = i + 1 == model.layers.size();
        const double h = halfSpace ? depth30 - top : std::min(layer.thickness_m, depth30 - top);
        time += h / layer.vs_mps;
        top += h;
    }
    return depth30 / time;
}

double investigationDepth(const InversionData &data) {
    double longest = 0.0;
    for (std::size_t i = 0; i < data.frequency_hz.size() && i < data.velocity_mps.size(); ++i)
        longest = std::max(longest, data.velocity_mps[i] / data.frequency_hz[i]);
    return 0.5 * longest;
}

// ASCE 7-16 Table 20.3-1: A > 5000 ft/s, B > 2500 to 5000, C > 1200 to 2500,
// D 600 to 1200, E < 600.
std::string siteClassAsce716(double vs30_mps) {
    if (vs30_mps > feet(5000.0)) return "A";
    if (vs30_mps > feet(2500.0)) return "B";
    if (vs30_mps > feet(1200.0)) return "C";
    if (vs30_mps >= feet(600.0)) return "D";
    return "E";
}

// ASCE 7-22 Table 20.2-1: every class but E is "> lower to upper".
std::string siteClassAsce722(double vs30_mps) {
    if (vs30_mps > feet(5000.0)) return "A";
    if (vs30_mps > feet(3000.0)) return "B";
    if (vs30_mps > feet(2100.0)) return "BC";
    if (vs30_mps > feet(1450.0)) return "C";
    if (vs30_mps > feet(1000.0)) return "CD";
    if (vs30_mps > feet(700.0)) return "D";
    if (vs30_mps > feet(500.0)) return "DE";
    return "E";
}

// EN 1998-1:2004 Table 3.1: A > 800 m/s, B 360-800, C 180-360, D < 180.
// "D < 180" puts 180 in C, so each range holds its lower figure: 360 is B.
std::string siteClassEc8(double vs30_mps) {
    if (vs30_mps > 800.0) return "A";
    if (vs30_mps >= 360.0) return "B";
    if (vs30_mps >= 180.0) return "C";
    return "D";
}

std::vector<ClassProbabilities> classProbabilities(const std::vector<double> &vs30_mps) {
    std::vector<ClassProbabilities> codes{
        {"ASCE 7-16", {"A", "B", "C", "D", "E"}, {}},
        {"ASCE 7-22", {"A", "B", "BC", "C", "CD", "D", "DE", "E"}, {}},
        {"EC8", {"A", "B", "C", "D"}, {}},
    };
    for (ClassProbabilities &code : codes) code.probability.assign(code.names.size(), 0.0);
    const auto count = [](ClassProbabilities &code, const std::string &name) {
        code.probability[static_cast<std::size_t>(std::find(code.names.begin(), code.names.end(), name) -
                                                  code.names.begin())] += 1.0;
    };
    for (double v : vs30_mps) {
        count(codes[0], siteClassAsce716(v));
        count(codes[1], siteClassAsce722(v));
        count(codes[2], siteClassEc8(v));
    }
    if (!vs30_mps.empty())
        for (ClassProbabilities &code : codes)
            for (double &p : code.probability) p /= static_cast<double>(vs30_mps.size());
    return codes;
}

namespace {

std::string oneDecimal(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

}  // namespace

std::string unreliableReason(const InversionResult &result) {
    std::string reasons;
    if (result.misfitAboveError) reasons = "no model fits within the data error";
    if (result.rising.found)
        reasons += std::string(reasons.empty() ? "" : ", and ") +
                   "the curve rises with frequency from " + oneDecimal(result.rising.from_hz) + " to " +
                   oneDecimal(result.rising.to_hz) + " Hz, which needs --reversals";
    return reasons;
}

std::string vs30Line(const InversionResult &result) {
    const double v = result.vs30Median;
    std::string line = "Vs30 = " + wholeNumber(v) + " m/s (5-95 %: " + wholeNumber(result.vs30P05) +
                       "-" + wholeNumber(result.vs30P95) + "), site class " + siteClassAsce716(v) +
                       " (ASCE 7-16), " + siteClassAsce722(v) + " (ASCE 7-22), " + siteClassEc8(v) +
                       " (EC8); investigated to " + wholeNumber(result.investigationDepth_m) + " m";
    if (result.vs30Extrapolated)
        line += ", Vs30 extrapolated below " + wholeNumber(result.investigationDepth_m) + " m";
    // Without a model inside the error the range is the spread of the best
    // misfits, not an uncertainty: say so where the figures are read.
    const std::string reasons = unreliableReason(result);
    if (!reasons.empty()) line += "; unreliable: " + reasons;
    return line;
}

CurveRise risingStretch(const InversionData &data) {
    const std::size_t n = data.frequency_hz.size();
    std::vector<double> smooth(n);
    for (std::size_t i = 0; i < n; ++i) {
        const std::size_t first = i >= 2 ? i - 2 : 0, last = std::min(n, i + 3);
        std::vector<double> window(data.velocity_mps.begin() + static_cast<std::ptrdiff_t>(first),
                                   data.velocity_mps.begin() + static_cast<std::ptrdiff_t>(last));
        std::sort(window.begin(), window.end());
        const std::size_t k = window.size();
        smooth[i] = k % 2 ? window[k / 2] : 0.5 * (window[k / 2 - 1] + window[k / 2]);
    }
    CurveRise best;
    for (std::size_t a = 0; a < n; ++a)
        for (std::size_t b = 0; b < n; ++b) {
            if (!(data.frequency_hz[b] >= std::sqrt(2.0) * data.frequency_hz[a])) continue;
            const double rise = smooth[b] - smooth[a];
            const double share = rise / smooth[a];
            if (share >= 0.03 && rise >= 0.25 * (data.sigma_mps[a] + data.sigma_mps[b]) &&
                share > best.rise) {
                best.found = true;
                best.from_hz = data.frequency_hz[a];
                best.to_hz = data.frequency_hz[b];
                best.rise = share;
            }
        }
    return best;
}

}  // namespace sorvane
