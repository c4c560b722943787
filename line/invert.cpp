// From curves to ground along a line: the data an inversion fits, taken
// from one shot's pick or from a composite, the --combine table read back,
// and the inversion of every spread of a line run.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <stdexcept>

#include "base/base.h"
#include "line/line.h"

namespace sorvane {

namespace {

// Gathers frequencies, velocities and their errors into the data an inversion fits, and runs the
// inversions of a line. Points enter through addPoint, which keeps the three vectors equally long.
// invertLine groups the records by spread, combines the curves where a group has several, and
// stores the result both in a LineInversion and in the group's records; a failure becomes that
// group's error text and the other groups go on. readCompositeTable is another way in: it turns a
// table's text into the curve that compositeInversionData takes, and throws at the first bad row.
void addPoint(InversionData &data, double frequency, double velocity, double sigma) {
    data.frequency_hz.push_back(frequency);
    data.velocity_mps.push_back(velocity);
    data.sigma_mps.push_back(sigma);
}

// Empty lines are kept so that an index still gives the line number, but a line end at the close
// of the text adds none: "a", an empty line and "b" give three entries.
std::vector<std::string> lines(const std::string &text) {
    std::vector<std::string> out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(at, end - at);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        out.push_back(line);
        at = end + 1;
    }
    return out;
}

double tableNumber(const std::string &text, const std::string &where, const char *column) {
    char *end = nullptr;
    // strtod sets errno on a range error but does not clear it, so an old value would look like a
    // failure. A number such as 1e999 is caught this way.
    errno = 0;
    const double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || errno != 0 || !std::isfinite(value))
        throw std::runtime_error(where + column + " is not a finite number: \"" + oneLine(text) + "\"");
    return value;
}

// Takes the middle between the two outermost receivers, not the mean: x of 0, 2 and 10 gives 5,
// not 4. Without receivers the position is NaN.
double midpointX(const std::vector<Vec3> &receivers) {
    if (receivers.empty()) return std::nan("");
    double low = receivers.front().x, high = low;
    for (const Vec3 &r : receivers) {
        low = std::min(low, r.x);
        high = std::max(high, r.x);
    }
    return 0.5 * (low + high);
}

}  // namespace

// The result may hold few points or none when many are flagged; requireInversionPoints is the test
// to run before fitting it.
InversionData shotInversionData(const ShotCurve &shot, bool useFlagged) {
    InversionData data;
    for (const ShotPoint &p : shot.points)
        if (useFlagged || !p.flagged)
            addPoint(data, p.frequency, p.velocity,
                     shotSigma(p.velocity, p.velocityLow, p.velocityHigh));
    return data;
}

InversionData compositeInversionData(const CompositeCurve &composite, bool useFlagged) {
    InversionData data;
    for (const CompositePoint &p : composite.points) {
        // Four marks keep a point out. offBranch is not among them, so a point with that mark
        // alone is still used.
        const bool flagged = p.geometry.aliased || p.geometry.nearField || p.geometry.longWavelength ||
                             p.scatter;
        if (useFlagged || !flagged)
            addPoint(data, p.frequency, p.velocity, compositeSigma(p.velocity, p.velocityStd));
    }
    return data;
}

bool isCompositeTable(const std::string &text) {
    // The start of the text is enough to tell, so a large file of another kind is not split into
    // lines. The second line must equal the header exactly.
    const std::vector<std::string> start = lines(text.substr(0, 8192));
    return start.size() >= 2 && start[0].rfind("#", 0) == 0 && start[1] == compositeCsvHeader;
}

CompositeCurve readCompositeTable(const std::string &text, const std::string &name) {
    if (!isCompositeTable(text)) throw std::runtime_error(name + " is not a Sorvane composite table");
    CompositeCurve composite;
    const std::vector<std::string> rows = lines(text);
    // The rows start after the comment line and the header.
    for (std::size_t i = 2; i < rows.size(); ++i) {
        if (rows[i].empty()) continue;
        const std::string where = name + " line " + std::to_string(i + 1) + ": ";
        const std::vector<std::string> f = splitText(rows[i], ',');
        // splitText keeps an empty last part, so a row without flags, which ends in a comma, still
        // has 6 fields.
        if (f.size() != 6) throw std::runtime_error(where + "expected 6 fields");
        CompositePoint p;
        p.frequency = tableNumber(f[0], where, "frequency_hz");
        p.velocity = tableNumber(f[1], where, "velocity_mps");
        p.velocityStd = tableNumber(f[2], where, "velocity_std_mps");
        p.wavelength = tableNumber(f[3], where, "wavelength_m");
        // Negative counts become 0 before the cast, because converting a negative double to an
        // unsigned type is undefined. A fraction is dropped: 3.7 becomes 3.
        p.curves = static_cast<std::size_t>(std::max(0.0, tableNumber(f[4], where, "curves")));
        // A deviation of exactly 0 is accepted.
        if (!(p.frequency > 0.0) || !(p.velocity > 0.0) || p.velocityStd < 0.0)
            throw std::runtime_error(where +
                                     "frequency and velocity must be above 0, the deviation not below");
        if (!composite.points.empty() && !(p.frequency > composite.points.back().frequency))
            throw std::runtime_error(where + "frequencies must increase");
        for (const std::string &flag : splitText(f[5], ';')) {
            if (flag == "aliased")
                p.geometry.aliased = true;
            else if (flag == "near_field")
                p.geometry.nearField = true;
            else if (flag == "long_wavelength")
                p.geometry.longWavelength = true;
            else if (flag == "scatter")
                p.scatter = true;
            else if (flag == "off_branch")
                p.offBranch = true;
            else
                throw std::runtime_error(where + "unknown flag \"" + oneLine(flag) + "\"");
        }
        composite.points.push_back(p);
    }
    return composite;
}

// When flagged points were left out, the message also names the option that would bring them in.
void requireInversionPoints(const InversionData &data, const std::string &name, bool useFlagged) {
    if (data.frequency_hz.size() >= minInversionPoints) return;
    throw std::runtime_error(name + ": " + std::to_string(data.frequency_hz.size()) +
                             (useFlagged ? " points" : " unflagged points") +
                             ", the inversion needs at least " + std::to_string(minInversionPoints) +
                             (useFlagged ? "" : " (--use-flagged takes the flagged ones too)"));
}

// stems and store go by the same index as records, so the three must be in the same order. Within
// the function units and names run in parallel.
std::vector<LineInversion> invertLine(std::vector<RecordResult> &records,
                                      const std::vector<std::string> &stems, const CurveStore &store,
                                      int threads) {
    // Every record is marked, also those that are not inverted, so that the summary has the Vs30
    // columns even if no inversion succeeds.
    for (RecordResult &record : records) record.vs30Columns = true;
    // Each spread once, at its first record; a good record without a spread
    // on its own.
    std::vector<std::vector<std::size_t>> units;
    std::vector<std::string> names;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const RecordResult &record = records[i];
        if (!record.ok) continue;
        if (record.spread.empty()) {
            // The verdict counts only for a record without a spread; members of a spread take part
            // whatever theirs is.
            if (record.verdict != Verdict::Good) continue;
            units.push_back({i});
            names.push_back(stems[i]);
            continue;
        }
        if (std::find(names.begin(), names.end(), record.spread) != names.end()) continue;
        std::vector<std::size_t> members;
        // The search can start at i because an earlier ok member would have put the spread into
        // names already. Members need not be neighbours: spreads A, B, A give the units {0, 2} and
        // {1}.
        for (std::size_t k = i; k < records.size(); ++k)
            if (records[k].ok && records[k].spread == record.spread) members.push_back(k);
        units.push_back(members);
        names.push_back(record.spread);
    }

    InversionOptions options;
    options.threads = std::max(threads, 1);
    std::vector<LineInversion> inversions;
    for (std::size_t u = 0; u < units.size(); ++u) {
        LineInversion inversion;
        inversion.name = names[u];
        // The first member's receivers stand for the whole spread. This is done before the try
        // block, so an inversion that fails still has its place on the line.
        inversion.position_m = midpointX(records[units[u].front()].receivers);
        try {
            InversionData data;
            // A single shot has no scatter between shots, so its errors come from the velocity
            // bounds of its own pick. Several shots are combined first, and the errors then come
            // from the deviation of the composite.
            if (units[u].size() == 1) {
                data = shotInversionData(
                    lineShot(records[units[u].front()], storedCurve(store, units[u].front())), false);
            } else {
                std::vector<ShotCurve> shots;
                for (std::size_t i : units[u])
                    shots.push_back(lineShot(records[i], storedCurve(store, i)));
                data = compositeInversionData(combineCurves(shots), false);
            }
            // Throws inside the try block, so too few points end only this spread.
            requireInversionPoints(data, inversion.name, false);
            const InversionResult result = invertCurve(data, options);
            inversion.profile = result.profile;
            inversion.vs30Median = result.vs30Median;
            inversion.vs30P05 = result.vs30P05;
            inversion.vs30P95 = result.vs30P95;
            inversion.siteClass = siteClassAsce722(result.vs30Median);
            inversion.investigationDepth_m = result.investigationDepth_m;
            inversion.vs30Extrapolated = result.vs30Extrapolated;
            inversion.unreliable = unreliableReason(result);
            inversion.profileTable = profileCsv(result);
            inversion.profileFile = inversion.name + ".profile.csv";
            // Each member gets the same values, so the summary repeats them in every row of the
            // spread.
            for (std::size_t i : units[u]) {
                records[i].vs30_mps = result.vs30Median;
                records[i].vs30P05 = result.vs30P05;
                records[i].vs30P95 = result.vs30P95;
                records[i].siteClass = inversion.siteClass;
            }
        } catch (const std::exception &e) {
            // The records of a failed spread keep the Vs30 values they came with.
            inversion.error = e.what();
        }
        // Added whether it failed or not, so there is one entry for each unit, in the order of
        // their first records.
        inversions.push_back(std::move(inversion));
    }
    return inversions;
}

}  // namespace sorvane
