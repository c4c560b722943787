// The flag texts and the two CSV files of a line: summary.csv (one row per
// input) and curves.csv (every curve point). RFC 4180 quoting, since paths
// and messages may hold commas; numbers in the shortest form that reads back
// as the same double.
#include <algorithm>
#include <cmath>

#include "line/line.h"

namespace sorvane {

namespace {

void addFlag(std::string &text, const std::string &flag) {
    if (!text.empty()) text += ';';
    text += flag;
}

}  // namespace

CurveBand usableBand(const std::vector<CurvePoint> &curve) {
    CurveBand band;
    for (const CurvePoint &p : curve) {
        if (!usablePoint(p) || !std::isfinite(p.frequency)) continue;
        band.fmin = band.points == 0 ? p.frequency : std::min(band.fmin, p.frequency);
        band.fmax = band.points == 0 ? p.frequency : std::max(band.fmax, p.frequency);
        ++band.points;
    }
    return band;
}

const char *verdictName(Verdict verdict) {
    switch (verdict) {
    case Verdict::Good: return "good";
    case Verdict::Check: return "check";
    case Verdict::Bad: return "bad";
    }
    return "bad";
}

std::string traceFlagText(const std::vector<TraceQc> &traces) {
    std::string text;
    for (std::size_t t = 0; t < traces.size(); ++t) {
        const std::string channel = std::to_string(t + 1) + ':';
        const TraceQc &q = traces[t];
        if (q.dead) addFlag(text, channel + "dead");
        if (q.clipped) addFlag(text, channel + "clipped");
        if (q.spiky) addFlag(text, channel + "spiky");
        if (q.noisy) addFlag(text, channel + "noisy");
        if (q.reversed) addFlag(text, channel + "reversed");
    }
    return text;
}

std::string shotFlagText(const ShotQc &shot) {
    std::string text;
    if (shot.geometry) addFlag(text, "geometry");
    if (shot.fewTraces) addFlag(text, "few_traces");
    if (shot.weakCurve) addFlag(text, "weak_curve");
    return text;
}

std::string csvField(const std::string &text) {
    if (text.find_first_of(",\"\r\n") == std::string::npos) return text;
    std::string quoted = "\"";
    for (char c : text) {
        if (c == '"') quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

std::string summaryCsv(const std::vector<RecordResult> &records) {
    std::string out = std::string(summaryCsvHeader) + "\n";
    for (const RecordResult &r : records) {
        const bool read = r.traces > 0;
        const CurveBand band = usableBand(r.curve);
        const bool some = r.ok && band.points > 0;
        out += csvField(r.file) + ',' + (r.ok ? "ok" : "error") + ',' + csvField(r.message) + ',';
        out += (read ? std::to_string(r.traces) : "") + ',';
        out += (read ? std::to_string(r.samples) : "") + ',';
        out += (read ? formatShortestFinite(r.interval) : "") + ',';
        out += std::string(verdictName(r.ok ? r.verdict : Verdict::Bad)) + ',';
        out += csvField(r.ok ? traceFlagText(r.traceQc) : "") + ',';
        out += csvField(r.ok ? shotFlagText(r.shotQc) : "") + ',';
        out += (r.ok ? std::to_string(band.points) : "") + ',';
        out += (some ? formatShortestFinite(band.fmin) : "") + ',' +
               (some ? formatShortestFinite(band.fmax) : "") + "\n";
    }
    return out;
}

std::string curvesCsv(const std::vector<RecordResult> &records) {
    std::string out = std::string(curvesCsvHeader) + "\n";
    for (const RecordResult &r : records) {
        if (!r.ok) continue;
        const std::string file = csvField(r.file);
        for (const CurvePoint &p : r.curve) {
            out += file + ',' + formatShortestFinite(p.frequency) + ',' +
                   formatShortestFinite(p.velocity) + ',' + formatShortestFinite(p.velocityLow) + ',' +
                   formatShortestFinite(p.velocityHigh) + ',' + formatShortestFinite(p.wavelength) +
                   ',' + formatShortestFinite(p.coherence) + ',' + csvField(flagText(p.flags)) + "\n";
        }
    }
    return out;
}

}  // namespace sorvane
