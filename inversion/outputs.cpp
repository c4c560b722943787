// The files an inversion leaves for people and scripts: the Vs percentiles
// against depth, every accepted model, the fit and a short summary. Each is
// returned whole, for the caller to write through a temporary file.
#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "base/base.h"
#include "inversion/inversion.h"

namespace sorvane {

double shotSigma(double velocity_mps, double low_mps, double high_mps) {
    return std::max((high_mps - low_mps) / 2.0, minSigmaShare * velocity_mps);
}

double compositeSigma(double velocity_mps, double std_mps) {
    return std::max(std_mps, minSigmaShare * velocity_mps);
}

std::vector<std::vector<double>> acceptedCurves(const InversionResult &result,
                                                const std::vector<double> &frequencies_hz,
                                                std::size_t count, int threads) {
    std::vector<std::vector<double>> curves;
    const std::size_t accepted = result.accepted.size();
    const std::size_t drawn = std::min(count, accepted);
    for (std::size_t i = 0; i < drawn; ++i) {
        // Evenly over the misfit order, the best and the worst included.
        const std::size_t at = drawn == 1 ? 0 : i * (accepted - 1) / (drawn - 1);
        try {
            curves.push_back(rayleighDispersion(result.accepted[at].model, frequencies_hz, 1, threads)
                                 .velocity_mps.front());
        } catch (const std::runtime_error &) {
            // A model whose roots cannot be told apart somewhere is left out
            // of the picture; it is still in models.csv.
        }
    }
    return curves;
}

std::string profileCsv(const InversionResult &result) {
    const VsProfile &p = result.profile;
    std::string text = std::string(profileCsvHeader) + "\n";
    for (std::size_t i = 0; i < p.depth_m.size(); ++i)
        text += formatShortest(p.depth_m[i]) + "," + formatShortest(p.p05[i]) + "," +
                formatShortest(p.p16[i]) + "," + formatShortest(p.p50[i]) + "," +
                formatShortest(p.p84[i]) + "," + formatShortest(p.p95[i]) + "\n";
    return text;
}

std::string modelsCsv(const InversionResult &result) {
    std::string text = "model,misfit,vs30_mps,layer,thickness_m,vp_mps,vs_mps,density_kgm3\n";
    for (std::size_t m = 0; m < result.accepted.size(); ++m) {
        const InvertedModel &model = result.accepted[m];
        const std::string lead = std::to_string(m + 1) + "," + formatShortest(model.misfit) + "," +
                                 formatShortest(model.vs30_mps) + ",";
        for (std::size_t l = 0; l < model.model.layers.size(); ++l) {
            const Layer &layer = model.model.layers[l];
            text += lead + std::to_string(l + 1) + "," + formatShortest(layer.thickness_m) + "," +
                    formatShortest(layer.vp_mps) + "," + formatShortest(layer.vs_mps) + "," +
                    formatShortest(layer.density_kgm3) + "\n";
        }
    }
    return text;
}

std::string fitCsv(const InversionResult &result) {
    const InversionData &d = result.data;
    std::string text = "frequency_hz,velocity_mps,sigma_mps,model_velocity_mps\n";
    for (std::size_t i = 0; i < d.frequency_hz.size(); ++i) {
        const double model = i < result.medianCurve_mps.size() ? result.medianCurve_mps[i]
                                                               : std::nan("");
        text += formatShortest(d.frequency_hz[i]) + "," + formatShortest(d.velocity_mps[i]) + "," +
                formatShortest(d.sigma_mps[i]) + "," + formatShortestFinite(model) + "\n";
    }
    return text;
}

std::string inversionSummary(const InversionResult &result, const std::string &input) {
    std::string text = vs30Line(result) + "\n\n";
    text += "Input: " + oneLine(input) + "\n";
    const InversionData &d = result.data;
    text += "Data: " + std::to_string(d.frequency_hz.size()) + " points";
    if (!d.frequency_hz.empty())
        text += ", " + formatGeneral(d.frequency_hz.front()) + "-" +
                formatGeneral(d.frequency_hz.back()) + " Hz";
    text += "\n";
    text += "Models: " + std::to_string(result.evaluated) + " evaluated, " +
            std::to_string(result.accepted.size()) + " accepted";
    if (!result.accepted.empty())
        text += " (misfit " + formatGeneral(result.accepted.front().misfit) + " to " +
                formatGeneral(result.accepted.back().misfit) + ")";
    text += "\n";
    if (result.misfitAboveError)
        text +=
            "No model fits within the error (misfit <= 1): the accepted models are the best of "
            "those evaluated\n";
    if (result.rising.found)
        text += "The curve rises with frequency from " + formatGeneral(result.rising.from_hz) + " to " +
                formatGeneral(result.rising.to_hz) + " Hz (" +
                formatGeneral(std::round(1000.0 * result.rising.rise) / 10.0) +
                " %), which no profile without reversals follows: try --reversals\n";
    text += "Parameterisations:";
    for (std::size_t i = 0; i < result.parameterisations.size(); ++i) {
        std::size_t kept = 0;
        for (const InvertedModel &m : result.accepted)
            if (m.parameterisation == static_cast<int>(i)) ++kept;
        text += (i == 0 ? " " : ", ") + result.parameterisations[i] + " (" + std::to_string(kept) +
                " accepted)";
    }
    text += "\n";
    text += "Vs30 (m/s): median " + formatGeneral(result.vs30Median) + ", 5 % " +
            formatGeneral(result.vs30P05) + ", 95 % " + formatGeneral(result.vs30P95) + "\n";
    text += "Depth of investigation: " + formatGeneral(result.investigationDepth_m) + " m" +
            (result.vs30Extrapolated ? " (Vs30 extrapolated below it)" : "") + "\n";
    text += "Site class probabilities:\n";
    for (const ClassProbabilities &code : result.classes) {
        text += "  " + code.code + ":";
        for (std::size_t i = 0; i < code.names.size() && i < code.probability.size(); ++i)
            text += (i == 0 ? " " : ", ") + code.names[i] + " " + formatGeneral(code.probability[i]);
        text += "\n";
    }
    return text;
}

}  // namespace sorvane
