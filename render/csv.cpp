// The dispersion curve as a CSV table that inversion tools read as it is:
// comma-separated, one header line, frequency and phase velocity first. The
// comment line before the header says where the numbers came from.
#include <charconv>
#include <string>

#include "render/render.h"
#include "version.h"

namespace sorvane {

namespace {

// The shortest text that reads back as the same double; the "C" notation
// whatever the locale.
std::string number(double value) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

// A file name could hold a line break, which would end the comment line.
std::string oneLine(const std::string &text) {
    std::string line = text;
    for (char &c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return line;
}

}  // namespace

std::string encodeCurveCsv(const DispersionCurve &curve, const CurveSource &source) {
    const AnalysisParams &limits = source.limits;
    std::string out = "# " + oneLine(source.record) + ", " + number(limits.fmin) + "-" +
                      number(limits.fmax) + " Hz, " + number(limits.vmin) + "-" + number(limits.vmax) +
                      " m/s, geometry: " + oneLine(source.geometry) + ", " + programVersion + "\n" +
                      curveCsvHeader + "\n";
    for (const CurvePoint &p : curve.points)
        out += number(p.frequency) + "," + number(p.velocity) + "," + number(p.velocityLow) + "," +
               number(p.velocityHigh) + "," + number(p.wavelength) + "," + number(p.coherence) + "," +
               flagText(p.flags) + "\n";
    return out;
}

}  // namespace sorvane
