// Composite dispersion curves: the shots of one site combined into one
// curve with a standard deviation, for an inversion. The shots come from
// records picked here or from curve tables written earlier; the composite is
// written as a CSV table and as a frequency-slowness target.
//
// Numbers only: nothing here reads or writes a file or draws.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "analysis/analysis.h"

namespace sorvane {

// The geometry flags of a pick, the ones a composite point carries over.
struct GeometryFlags {
    bool aliased = false;
    bool nearField = false;
    bool longWavelength = false;
};

struct ShotPoint {
    double frequency = 0.0;     // Hz
    double velocity = 0.0;      // m/s
    double velocityLow = 0.0;   // m/s, half-power bound below the peak
    double velocityHigh = 0.0;  // m/s, half-power bound above the peak
    bool flagged = false;       // any flag of the pick: the point stays out of the composite
    GeometryFlags geometry;
};

// One shot's curve as the composite sees it.
struct ShotCurve {
    std::string name;               // the input as given
    std::vector<ShotPoint> points;  // increasing frequency
    // The array's limits; a field is 0 where unknown (a curve table whose
    // flags do not tell it).
    ArrayLimits array;
    AnalysisParams limits;  // the limits the curve was picked with
    std::string geometry;   // where its offsets came from: "headers", "--spread 5 1", ...
};

struct CompositePoint {
    double frequency = 0.0;    // Hz, a point of the common grid (compositeFrequency)
    double velocity = 0.0;     // m/s, exp of the mean ln v of the shots that take part
    double velocityStd = 0.0;  // m/s, velocity times the standard deviation of ln v
    double wavelength = 0.0;   // m, velocity / frequency
    std::size_t curves = 0;    // shots that take part
    GeometryFlags geometry;    // set where more than half the shots with a point here set it
    bool scatter = false;      // the shots' half-power intervals have no velocity in common
    bool offBranch = false;    // a shot was left out here: its peak is on another branch
};

// A stretch of the grid where one shot was left out as being on another
// branch than the majority (a higher mode, an alias ghost).
struct OffBranchRange {
    std::size_t shot = 0;        // index into the shots
    double fromFrequency = 0.0;  // Hz, grid points, both included
    double toFrequency = 0.0;    // Hz
};

struct CompositeCurve {
    std::vector<CompositePoint> points;  // increasing frequency
    std::vector<OffBranchRange> offBranch;
    // The wavelength limits the shots share: the median over the shots
    // whose limits are known, field by field (0: none known).
    ArrayLimits array;
};

// --- the common grid

// Grid points per decade of frequency: f = 10^(k / compositeGridPerDecade) Hz.
constexpr int compositeGridPerDecade = 50;

// The grid frequency k, Hz.
double compositeFrequency(long k);

// --- shots

// A pick as a shot of the composite; name, limits and geometry as given.
ShotCurve shotCurve(const DispersionCurve &curve, const std::string &name, const AnalysisParams &limits,
                    const std::string &geometry);

// True when text starts like a curve table of --curve: a "#" comment line,
// then exactly curveCsvHeader.
bool isCurveTable(const std::string &text);

// A curve table written by --curve. Throws a one-line error naming the
// file for anything else ("<name> is not a Sorvane curve table") and for a
// row that cannot be read ("<name> line 7: ...").
ShotCurve readCurveTable(const std::string &text, const std::string &name);

// --- the composite

// The shots combined on the common grid; see docs/combine.md for the rules.
// Shots with no unflagged point simply take no part.
CompositeCurve combineCurves(const std::vector<ShotCurve> &shots);

// "aliased;near_field;long_wavelength;scatter;off_branch", the set ones in
// this order, "" when none.
std::string compositeFlagText(const CompositePoint &point);

// --- spreads

// Receivers closer than this, m, stand at the same place.
constexpr double spreadTolerance = 0.01;

// Which inputs share one receiver spread: the same number of receivers at
// the same positions within spreadTolerance, in any order (a reverse shot
// lists them the other way round). Returns each input's group, numbered in
// the order of the groups' first inputs.
std::vector<std::size_t> spreadGroups(const std::vector<std::vector<Vec3>> &receivers);

// --- files (whole files in memory)

constexpr char compositeCsvHeader[] =
    "frequency_hz,velocity_mps,velocity_std_mps,wavelength_m,curves,flags";

// A "#" comment line naming the inputs, the limits, the geometry, the shots
// left out and the version; the header line; one line per point.
std::string encodeCompositeCsv(const CompositeCurve &composite, const std::vector<ShotCurve> &shots);

// The target of a layered inversion as Geopsy's dinver reads a text
// target: "#" comment lines, then one line per point of frequency (Hz),
// slowness (s/m) and slowness standard deviation (s/m), tab-separated.
std::string encodeTarget(const CompositeCurve &composite, const std::vector<ShotCurve> &shots);

// The slowness standard deviation of a velocity v +- std: half the
// slowness interval 1 / (v - std) .. 1 / (v + std); std / v^2 when std >= v.
double slownessStd(double velocity, double velocityStd);

}  // namespace sorvane
