// The composite's files and the curve tables it reads back: text in memory,
// written by the caller through the program's write policy.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "base/base.h"
#include "composite/composite.h"
#include "render/render.h"
#include "version.h"

namespace sorvane {

namespace {

std::vector<std::string> splitLines(const std::string &text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return lines;
}

std::vector<std::string> splitFields(const std::string &line, char separator) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = line.find(separator, start);
        fields.push_back(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) return fields;
        start = end + 1;
    }
}

// The whole field as a finite double, or false.
bool parseNumber(const std::string &field, double &value) {
    const char *first = field.data(), *last = field.data() + field.size();
    const std::from_chars_result result = std::from_chars(first, last, value);
    return result.ec == std::errc() && result.ptr == last && std::isfinite(value);
}

// "fmin-fmax" with numbers that may carry exponents; false when it is not.
bool parseRange(const std::string &text, double &low, double &high) {
    for (std::size_t dash = text.find('-', 1); dash != std::string::npos;
         dash = text.find('-', dash + 1))
        if (text[dash - 1] != 'e' && text[dash - 1] != 'E')
            return parseNumber(text.substr(0, dash), low) && parseNumber(text.substr(dash + 1), high);
    return false;
}

// The limits and the geometry source from a curve table's comment line,
// "# <record>, 5-100 Hz, 50-1500 m/s, geometry: headers, Sorvane 1.01";
// left as they are when the line does not read that way.
void readComment(const std::string &line, ShotCurve &shot) {
    const std::string geometryMark = " m/s, geometry: ";
    const std::size_t geometryAt = line.rfind(geometryMark);
    const std::size_t versionAt = line.rfind(", ");
    if (geometryAt == std::string::npos || versionAt < geometryAt) return;
    shot.geometry = line.substr(geometryAt + geometryMark.size(),
                                versionAt - geometryAt - geometryMark.size());
    const std::size_t hzAt = line.rfind(" Hz, ", geometryAt);
    if (hzAt == std::string::npos) return;
    const std::size_t hzStart = line.rfind(", ", hzAt);
    if (hzStart == std::string::npos) return;
    AnalysisParams limits;
    if (parseRange(line.substr(hzStart + 2, hzAt - hzStart - 2), limits.fmin, limits.fmax) &&
        parseRange(line.substr(hzAt + 5, geometryAt - hzAt - 5), limits.vmin, limits.vmax))
        shot.limits = limits;
}

// A limit of the array from where a flag switches along the curve: between
// the largest wavelength without the flag and the smallest with it (or the
// other way round), 0 when the flag does not split the points there.
double limitFromFlags(const std::vector<ShotPoint> &points, bool GeometryFlags::*flag, bool setBelow) {
    const double far = std::numeric_limits<double>::infinity();
    double lastSet = setBelow ? 0.0 : far, lastClear = setBelow ? far : 0.0;
    bool anySet = false, anyClear = false;
    for (const ShotPoint &p : points) {
        const double wavelength = p.velocity / p.frequency;
        if (p.geometry.*flag) {
            anySet = true;
            lastSet = setBelow ? std::max(lastSet, wavelength) : std::min(lastSet, wavelength);
        } else {
            anyClear = true;
            lastClear = setBelow ? std::min(lastClear, wavelength) : std::max(lastClear, wavelength);
        }
    }
    if (!anySet || !anyClear) return 0.0;
    if (setBelow ? lastSet > lastClear : lastSet < lastClear) return 0.0;
    return 0.5 * (lastSet + lastClear);
}

// A name in a comment line, which a spreadsheet splits at its commas: no
// part of the name starts a cell that reads as a formula.
std::string commentName(const std::string &name) {
    const std::vector<std::string> parts = splitFields(oneLine(name), ',');
    std::string text;
    for (std::size_t i = 0; i < parts.size(); ++i)
        text += (i == 0 ? "" : ",") + spreadsheetSafe(parts[i]);
    return text;
}

std::string joinedNames(const std::vector<ShotCurve> &shots) {
    std::string text;
    for (const ShotCurve &shot : shots) text += (text.empty() ? "" : ", ") + commentName(shot.name);
    return text;
}

// One text when the shots agree, else each distinct one in order of first use.
std::string distinctTexts(const std::vector<std::string> &texts) {
    std::vector<std::string> seen;
    for (const std::string &t : texts)
        if (std::find(seen.begin(), seen.end(), t) == seen.end()) seen.push_back(t);
    std::string text;
    for (const std::string &t : seen) text += (text.empty() ? "" : " / ") + t;
    return text;
}

std::string limitsText(const AnalysisParams &limits) {
    if (!(limits.fmax > 0.0)) return "unknown";
    return formatShortest(limits.fmin) + "-" + formatShortest(limits.fmax) + " Hz, " +
           formatShortest(limits.vmin) + "-" + formatShortest(limits.vmax) + " m/s";
}

// What the comment line of either file says about the inputs.
std::string provenance(const CompositeCurve &composite, const std::vector<ShotCurve> &shots) {
    std::vector<std::string> limits, geometry;
    for (const ShotCurve &shot : shots) {
        limits.push_back(limitsText(shot.limits));
        geometry.push_back(oneLine(shot.geometry.empty() ? "unknown" : shot.geometry));
    }
    std::string text = std::to_string(shots.size()) + " curves: " + joinedNames(shots) + "; limits " +
                       distinctTexts(limits) + "; geometry: " + distinctTexts(geometry) +
                       "; grid f = 10^(k/" + std::to_string(compositeGridPerDecade) + ") Hz";
    if (!composite.offBranch.empty()) {
        text += "; left out on another branch:";
        for (const OffBranchRange &range : composite.offBranch)
            text += " " + commentName(shots[range.shot].name) + " " +
                    formatGeneral(range.fromFrequency) + "-" + formatGeneral(range.toFrequency) + " Hz";
    }
    return text + "; " + programVersion;
}

}  // namespace

bool isCurveTable(const std::string &text) {
    const std::vector<std::string> lines = splitLines(text.substr(0, 4096));
    return lines.size() >= 2 && lines[0].rfind("#", 0) == 0 && lines[1] == curveCsvHeader;
}

ShotCurve readCurveTable(const std::string &text, const std::string &name) {
    if (!isCurveTable(text)) throw std::runtime_error(name + " is not a Sorvane curve table");
    ShotCurve shot;
    shot.name = name;
    const std::vector<std::string> lines = splitLines(text);
    readComment(lines[0], shot);
    for (std::size_t i = 2; i < lines.size(); ++i) {
        if (lines[i].empty()) continue;
        const std::string where = name + " line " + std::to_string(i + 1) + ": ";
        const std::vector<std::string> fields = splitFields(lines[i], ',');
        if (fields.size() != 7) throw std::runtime_error(where + "expected 7 fields");
        double numbers[6];
        for (std::size_t f = 0; f < 6; ++f)
            if (!parseNumber(fields[f], numbers[f]))
                throw std::runtime_error(where + "not a number: " + oneLine(fields[f]));
        ShotPoint p;
        p.frequency = numbers[0];
        p.velocity = numbers[1];
        p.velocityLow = numbers[2];
        p.velocityHigh = numbers[3];
        if (!(p.frequency > 0.0 && p.velocity > 0.0 && p.velocityLow > 0.0 &&
              p.velocityLow <= p.velocity && p.velocity <= p.velocityHigh))
            throw std::runtime_error(where + "frequency and velocities out of order");
        if (!shot.points.empty() && !(p.frequency > shot.points.back().frequency))
            throw std::runtime_error(where + "frequencies not increasing");
        // Every flag the pick may set keeps the point out, names unknown here included.
        p.flagged = !fields[6].empty();
        for (const std::string &flag : splitFields(fields[6], ';')) {
            p.geometry.aliased = p.geometry.aliased || flag == "aliased";
            p.geometry.nearField = p.geometry.nearField || flag == "near_field";
            p.geometry.longWavelength = p.geometry.longWavelength || flag == "long_wavelength";
        }
        shot.points.push_back(p);
    }
    shot.array.minSpacing = 0.5 * limitFromFlags(shot.points, &GeometryFlags::aliased, true);
    shot.array.meanOffset = limitFromFlags(shot.points, &GeometryFlags::nearField, false);
    shot.array.length = limitFromFlags(shot.points, &GeometryFlags::longWavelength, false);
    return shot;
}

std::string encodeCompositeCsv(const CompositeCurve &composite, const std::vector<ShotCurve> &shots) {
    std::string out = "# " + provenance(composite, shots) + "\n" + compositeCsvHeader + "\n";
    for (const CompositePoint &p : composite.points)
        out += formatShortest(p.frequency) + "," + formatShortest(p.velocity) + "," +
               formatShortest(p.velocityStd) + "," + formatShortest(p.wavelength) + "," +
               std::to_string(p.curves) + "," + compositeFlagText(p) + "\n";
    return out;
}

double slownessStd(double velocity, double velocityStd) {
    if (velocityStd >= velocity) return velocityStd / (velocity * velocity);
    return 0.5 * (1.0 / (velocity - velocityStd) - 1.0 / (velocity + velocityStd));
}

std::string encodeTarget(const CompositeCurve &composite, const std::vector<ShotCurve> &shots) {
    std::string out = "# " + provenance(composite, shots) + "\n" +
                      "# frequency_hz\tslowness_s_per_m\tslowness_std_s_per_m\n";
    for (const CompositePoint &p : composite.points)
        out += formatShortest(p.frequency) + "\t" + formatShortest(1.0 / p.velocity) + "\t" +
               formatShortest(slownessStd(p.velocity, p.velocityStd)) + "\n";
    return out;
}

}  // namespace sorvane
