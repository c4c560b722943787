// The composite of several shots' curves. Every shot gives at most one value
// per point of a logarithmic frequency grid (the median of its unflagged
// points in the grid cell), so a shot with finer bins does not outvote the
// others. Velocities are combined as logarithms: phase velocities of repeated
// shots are closer to log-normal than to normal, and a mean and standard
// deviation of ln v read the same in velocity and in slowness.
#include <algorithm>
#include <cmath>
#include <map>

#include "analysis/analysis.h"
#include "composite/composite.h"

namespace sorvane {

namespace {

// A shot's resolution, the standard deviation of ln v it cannot pick
// better than: one sixteenth of the interval ln(high / low) of its
// half-power bounds, a quarter of its half-width. The half-power interval is
// the array's resolution, far wider than the scatter of repeated picks; this
// fraction holds the true curve about as often as one standard deviation
// should (docs/combine.md).
const double boundsToStd = 1.0 / 16.0;

// One shot's value in one grid cell.
struct CellValue {
    std::size_t shot = 0;
    double logVelocity = 0.0;
    double logLow = 0.0;
    double logHigh = 0.0;
};

// Everything the shots put into one grid cell.
struct Cell {
    std::vector<CellValue> values;  // shots with unflagged points, in shot order
    std::size_t shotsPresent = 0;   // shots with any point, flagged or not
    std::size_t aliased = 0, nearField = 0, longWavelength = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

long gridIndex(double frequency) {
    return std::lround(static_cast<double>(compositeGridPerDecade) * portableLog10(frequency));
}

bool usablePoint(const ShotPoint &p) {
    return p.frequency > 0.0 && p.velocity > 0.0 && p.velocityLow > 0.0 &&
           p.velocityHigh >= p.velocityLow && std::isfinite(p.frequency) &&
           std::isfinite(p.velocityHigh);
}

// The shot's value in each cell it has points in, and its geometry flags
// there: those of its point nearest the grid frequency.
void addShot(const ShotCurve &shot, std::size_t index, std::map<long, Cell> &cells) {
    std::map<long, std::vector<const ShotPoint *>> byCell;
    for (const ShotPoint &p : shot.points)
        if (usablePoint(p)) byCell[gridIndex(p.frequency)].push_back(&p);
    for (const auto &entry : byCell) {
        Cell &cell = cells[entry.first];
        const double centre = compositeFrequency(entry.first);
        const ShotPoint *nearest = entry.second.front();
        std::vector<double> v, low, high;
        for (const ShotPoint *p : entry.second) {
            if (std::fabs(portableLog(p->frequency / centre)) <
                std::fabs(portableLog(nearest->frequency / centre)))
                nearest = p;
            if (p->flagged) continue;
            v.push_back(portableLog(p->velocity));
            low.push_back(portableLog(p->velocityLow));
            high.push_back(portableLog(p->velocityHigh));
        }
        ++cell.shotsPresent;
        cell.aliased += nearest->geometry.aliased;
        cell.nearField += nearest->geometry.nearField;
        cell.longWavelength += nearest->geometry.longWavelength;
        if (!v.empty()) cell.values.push_back({index, median(v), median(low), median(high)});
    }
}

// The shots of a cell that sit on the majority's branch. A shot is on it
// when its peak lies inside the majority's half-power interval or the
// majority's centre inside its own: two peaks further apart than that are
// resolved from each other, so they are two events, not one measured twice.
// Needs three shots and a strict majority; otherwise every shot stays.
std::vector<CellValue> majorityBranch(const std::vector<CellValue> &values) {
    if (values.size() < 3) return values;
    std::vector<double> v, low, high;
    for (const CellValue &c : values) {
        v.push_back(c.logVelocity);
        low.push_back(c.logLow);
        high.push_back(c.logHigh);
    }
    const double centre = median(v), centreLow = median(low), centreHigh = median(high);
    std::vector<CellValue> kept;
    for (const CellValue &c : values)
        if ((c.logVelocity >= centreLow && c.logVelocity <= centreHigh) ||
            (centre >= c.logLow && centre <= c.logHigh))
            kept.push_back(c);
    return 2 * kept.size() > values.size() ? kept : values;
}

CompositePoint combineCell(long k, const Cell &cell, const std::vector<CellValue> &kept) {
    const double m = static_cast<double>(kept.size());
    double mean = 0.0;
    for (const CellValue &c : kept) mean += c.logVelocity;
    mean /= m;
    double spread = 0.0, resolution = 0.0;  // sums of squares
    double highestLow = kept.front().logLow, lowestHigh = kept.front().logHigh;
    for (const CellValue &c : kept) {
        spread += (c.logVelocity - mean) * (c.logVelocity - mean);
        const double r = boundsToStd * (c.logHigh - c.logLow);
        resolution += r * r;
        highestLow = std::max(highestLow, c.logLow);
        lowestHigh = std::min(lowestHigh, c.logHigh);
    }
    // Sample variance of ln v; below three shots it is pooled with the
    // resolution variance as if the missing shots had scattered by that.
    // From three shots on, half the resolution variance is added: shots of
    // one site share the bias of the method (resolution, near field), which
    // their scatter cannot show.
    double variance = kept.size() > 1 ? spread / (m - 1.0) : 0.0;
    if (kept.size() < 3)
        variance = ((m - 1.0) * variance + (3.0 - m) * resolution / m) / 2.0;
    else
        variance += 0.5 * resolution / m;

    CompositePoint point;
    point.frequency = compositeFrequency(k);
    point.velocity = portableExp(mean);
    point.velocityStd = point.velocity * std::sqrt(variance);
    point.wavelength = point.velocity / point.frequency;
    point.curves = kept.size();
    const auto majority = [&cell](std::size_t count) { return 2 * count > cell.shotsPresent; };
    point.geometry.aliased = majority(cell.aliased);
    point.geometry.nearField = majority(cell.nearField);
    point.geometry.longWavelength = majority(cell.longWavelength);
    point.scatter = highestLow > lowestHigh;
    point.offBranch = kept.size() < cell.values.size();
    return point;
}

// Each shot's left-out cells joined into ranges of neighbouring grid points.
void addOffBranch(std::vector<OffBranchRange> &ranges, std::vector<long> &lastCell, long k,
                  const std::vector<CellValue> &values, const std::vector<CellValue> &kept) {
    for (const CellValue &c : values) {
        const bool left = std::none_of(kept.begin(), kept.end(),
                                       [&c](const CellValue &x) { return x.shot == c.shot; });
        if (!left) continue;
        const double f = compositeFrequency(k);
        bool joined = false;
        if (lastCell[c.shot] == k - 1)
            for (OffBranchRange &range : ranges)
                if (range.shot == c.shot && range.toFrequency == compositeFrequency(k - 1)) {
                    range.toFrequency = f;
                    joined = true;
                }
        if (!joined) ranges.push_back({c.shot, f, f});
        lastCell[c.shot] = k;
    }
}

double medianKnown(const std::vector<ShotCurve> &shots, double ArrayLimits::*field) {
    std::vector<double> known;
    for (const ShotCurve &shot : shots)
        if (shot.array.*field > 0.0 && std::isfinite(shot.array.*field))
            known.push_back(shot.array.*field);
    return known.empty() ? 0.0 : median(known);
}

}  // namespace

double compositeFrequency(long k) {
    return portablePow(10.0, static_cast<double>(k) / static_cast<double>(compositeGridPerDecade));
}

CompositeCurve combineCurves(const std::vector<ShotCurve> &shots) {
    std::map<long, Cell> cells;
    for (std::size_t i = 0; i < shots.size(); ++i) addShot(shots[i], i, cells);

    CompositeCurve composite;
    std::vector<long> lastCell(shots.size(), 0);
    for (const auto &entry : cells) {
        const Cell &cell = entry.second;
        if (cell.values.empty()) continue;
        const std::vector<CellValue> kept = majorityBranch(cell.values);
        composite.points.push_back(combineCell(entry.first, cell, kept));
        addOffBranch(composite.offBranch, lastCell, entry.first, cell.values, kept);
    }
    composite.array.minSpacing = medianKnown(shots, &ArrayLimits::minSpacing);
    composite.array.meanOffset = medianKnown(shots, &ArrayLimits::meanOffset);
    composite.array.length = medianKnown(shots, &ArrayLimits::length);
    return composite;
}

std::string compositeFlagText(const CompositePoint &point) {
    std::string text;
    const std::pair<bool, const char *> names[] = {{point.geometry.aliased, "aliased"},
                                                   {point.geometry.nearField, "near_field"},
                                                   {point.geometry.longWavelength, "long_wavelength"},
                                                   {point.scatter, "scatter"},
                                                   {point.offBranch, "off_branch"}};
    for (const auto &name : names)
        if (name.first) text += (text.empty() ? "" : ";") + std::string(name.second);
    return text;
}

ShotCurve shotCurve(const DispersionCurve &curve, const std::string &name, const AnalysisParams &limits,
                    const std::string &geometry) {
    ShotCurve shot;
    shot.name = name;
    shot.array = curve.array;
    shot.limits = limits;
    shot.geometry = geometry;
    for (const CurvePoint &p : curve.points) {
        ShotPoint point;
        point.frequency = p.frequency;
        point.velocity = p.velocity;
        point.velocityLow = p.velocityLow;
        point.velocityHigh = p.velocityHigh;
        point.flagged = anyFlag(p.flags);
        point.geometry = {p.flags.aliased, p.flags.nearField, p.flags.longWavelength};
        shot.points.push_back(point);
    }
    return shot;
}

}  // namespace sorvane
