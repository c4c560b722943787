// The --curve flow: read, limits, the picked curve, one CSV file, one report
// line. The file is written only once the whole table is in memory, so a
// failure leaves no file behind.
#include <algorithm>
#include <limits>
#include <sstream>

#include "app/app.h"
#include "render/render.h"

namespace sorvane {

ModeForm curveForm() {
    return ModeForm{"sorvane --curve out.csv file.sg2 [fmin fmax vmin vmax] [geometry options]",
                    {2, 6},
                    geometryOptionForms()};
}

int runCurve(const ModeArguments &arguments, std::ostream &out) {
    const std::vector<std::string> &positional = arguments.positional;
    const std::string &output = positional[0];
    CurveSource source;
    source.record = positional[1];
    const GeometryOptions geometry = geometryOptions(arguments);
    Seg2Data record = readSeg2(source.record);
    source.limits = batchLimits(record,
                                std::vector<std::string>(positional.begin() + 2, positional.end()));
    requireTwoTraces(record);
    source.geometry = useGeometry(record, geometry);
    const DispersionCurve curve = pickCurve(record, source.limits);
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
    line << "Wrote " << output << ": " << curve.points.size() << " points";
    if (unflagged > 0)
        line << " (" << unflagged << " unflagged), " << low << "-" << high << " Hz";
    else if (!curve.points.empty())
        line << ", no unflagged point";
    out << line.str() << "\n";
    return 0;
}

}  // namespace sorvane
