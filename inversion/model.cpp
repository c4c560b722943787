// Layered models: the checks every model passes and the CSV reader.
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "inversion/inversion.h"

namespace sorvane {

namespace {

const char *const modelHeader = "thickness_m,vp_mps,vs_mps,density_kgm3";
const char *const columnNames[4] = {"thickness_m", "vp_mps", "vs_mps", "density_kgm3"};

// Why this layer cannot be used, or "" when it can.
std::string layerProblem(const Layer &layer, bool last) {
    const double values[4] = {layer.thickness_m, layer.vp_mps, layer.vs_mps, layer.density_kgm3};
    for (int i = 0; i < 4; ++i) {
        if (!std::isfinite(values[i])) return std::string(columnNames[i]) + " is not finite";
        if (values[i] < 0.0 || (i > 0 && values[i] == 0.0))
            return std::string(columnNames[i]) + " must be positive";
    }
    if (last && layer.thickness_m != 0.0)
        return "the last layer is the half-space and must have thickness_m 0";
    if (!last && layer.thickness_m == 0.0)
        return "thickness_m is 0 above the last layer (only the half-space has thickness 0)";
    // Poisson's ratio in (-1, 0.5) is vp^2 / vs^2 > 4/3; squared, no root rounds.
    if (!(3.0 * layer.vp_mps * layer.vp_mps > 4.0 * layer.vs_mps * layer.vs_mps))
        return "vp_mps must exceed vs_mps * sqrt(4/3) (Poisson's ratio in (-1, 0.5))";
    return "";
}

std::vector<std::string> splitCommas(const std::string &line) {
    std::vector<std::string> fields(1);
    for (char c : line) {
        if (c == ',')
            fields.emplace_back();
        else
            fields.back() += c;
    }
    return fields;
}

std::string trimmed(const std::string &text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

double poissonRatio(const Layer &layer) {
    const double p2 = layer.vp_mps * layer.vp_mps;
    const double s2 = layer.vs_mps * layer.vs_mps;
    return (p2 - 2.0 * s2) / (2.0 * (p2 - s2));
}

void checkModel(const LayeredModel &model) {
    if (model.layers.empty()) throw std::runtime_error("the model has no layers");
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const std::string problem = layerProblem(model.layers[i], i + 1 == model.layers.size());
        if (!problem.empty())
            throw std::runtime_error("layer " + std::to_string(i + 1) + ": " + problem);
    }
}

LayeredModel readModelCsv(const std::string &path) {
    std::ifstream in(path);
    if (!in) throw std::runtime_error("cannot open file " + path);
    const auto fail = [&](std::size_t row, const std::string &what) {
        throw std::runtime_error(path + ": row " + std::to_string(row) + ": " + what);
    };
    std::string line;
    if (!std::getline(in, line) || trimmed(line) != modelHeader)
        fail(1, std::string("the header must be \"") + modelHeader + "\"");

    LayeredModel model;
    std::vector<std::size_t> rows;
    for (std::size_t row = 2; std::getline(in, line); ++row) {
        if (trimmed(line).empty()) continue;
        const std::vector<std::string> fields = splitCommas(line);
        if (fields.size() != 4) fail(row, "expected 4 values, found " + std::to_string(fields.size()));
        double values[4];
        for (int i = 0; i < 4; ++i) {
            const std::string text = trimmed(fields[static_cast<std::size_t>(i)]);
            char *end = nullptr;
            values[i] = std::strtod(text.c_str(), &end);
            if (text.empty() || *end != '\0')
                fail(row, std::string(columnNames[i]) + " is not a number: \"" + text + "\"");
        }
        model.layers.push_back(Layer{values[0], values[1], values[2], values[3]});
        rows.push_back(row);
    }
    if (model.layers.empty()) throw std::runtime_error(path + ": no layers after the header");
    for (std::size_t i = 0; i < model.layers.size(); ++i) {
        const std::string problem = layerProblem(model.layers[i], i + 1 == model.layers.size());
        if (!problem.empty()) fail(rows[i], problem);
    }
    return model;
}

}  // namespace sorvane
