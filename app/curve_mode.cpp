// The --curve flow: read, limits, the picked curve, one CSV file, one report
// line. The file is written only once the whole table is in memory, so a
// failure leaves no file behind.
#include <algorithm>
#include <limits>
#include <sstream>
#include <utility>

#include "app/app.h"
#include "render/render.h"

namespace sorvane {

CurveArguments curveArguments(const ModeArguments &arguments) {
    const std::vector<std::string> &positional = arguments.positional;
    CurveArguments curve;
    curve.output = positional[0];
    curve.input = positional[1];
    curve.geometry = geometryOptions(arguments);
    curve.limits = limitOptions({positional.begin() + 2, positional.end()});
    refuseRecordOutput(curve.output, curve.input);
    return curve;
}

int runCurve(const CurveArguments &arguments, std::ostream &out) {
    const std::string &output = arguments.output;
    CurveSource source;
    source.record = arguments.input;
    Seg2Data record = readSeg2(source.record, ShortTrace::OwnMessage);
    source.limits = recordLimits(record, arguments.limits);
    requireTwoTraces(record);
    source.geometry = useGeometry(record, arguments.geometry);
    // The record is not needed past its spectra: the pick reuses its memory.
    const DispersionCurve curve = pickCurve(std::move(record), source.limits);
    writeOutputFile(encodeCurveCsv(curve, source), output);

    // The span of the points no flag calls into doubt.
    double low = std::numeric_limits<double>::infinity(), high = -low;
    std::size_t unflagged = 0;
    for (const CurvePoint &p : curve.points)
        if (!anyFlag(p.flags)) {
            ++unflagged;
            low = std::min(low, p.frequency);
            high = std::max(high, p.frequency);
        }
    std::ostringstream line;  // default stream format is %g
    line << "Wrote " << terminalSafe(output) << ": " << curve.points.size() << " points";
    if (unflagged > 0)
        line << " (" << unflagged << " unflagged), " << low << "-" << high << " Hz";
    else if (!curve.points.empty())
        line << ", no unflagged point";
    out << line.str() << "\n";
    return 0;
}

}  // namespace sorvane
