// The dispersion curve as a CSV table that inversion tools read as it is:
// comma-separated, one header line, frequency and phase velocity first. The
// comment line before the header says where the numbers came from.
#include <string>

#include "render/render.h"
#include "version.h"

namespace sorvane {

std::string encodeCurveCsv(const DispersionCurve &curve, const CurveSource &source) {
    const AnalysisParams &limits = source.limits;
    std::string out = "# " + oneLine(source.record) + ", " + formatShortest(limits.fmin) + "-" +
                      formatShortest(limits.fmax) + " Hz, " + formatShortest(limits.vmin) + "-" +
                      formatShortest(limits.vmax) + " m/s, geometry: " + oneLine(source.geometry) +
                      ", " + programVersion + "\n" + curveCsvHeader + "\n";
    for (const CurvePoint &p : curve.points)
        out += formatShortest(p.frequency) + "," + formatShortest(p.velocity) + "," +
               formatShortest(p.velocityLow) + "," + formatShortest(p.velocityHigh) + "," +
               formatShortest(p.wavelength) + "," + formatShortest(p.coherence) + "," +
               flagText(p.flags) + "\n";
    return out;
}

}  // namespace sorvane
