// The --info report: nine lines written only after every value is known.
#include <limits>
#include <sstream>
#include <stdexcept>

#include "analysis/analysis.h"
#include "app/app.h"
#include "seg2/seg2.h"

namespace sorvane {

int runInfo(const std::string &path, std::ostream &out) {
    const Seg2Data record = readSeg2(path);
    requireTwoTraces(record);

    double smallest = std::numeric_limits<double>::infinity();
    double largest = 0.0;
    for (const Trace &trace : record.traces) {
        if (trace.offset < smallest) smallest = trace.offset;
        if (trace.offset > largest) largest = trace.offset;
    }

    std::ostringstream report;  // default stream format is %g
    report << "File: " << path;
    report << "\nTraces: " << record.traces.size();
    report << "\nSamples/trace: " << record.traces.front().samples.size();
    report << "\nSample interval: " << record.sampleInterval << " s";
    report << "\nNyquist frequency: " << 0.5 / record.sampleInterval << " Hz";
    if (record.source.valid)
        report << "\nShot position: " << record.source.x << " " << record.source.y << " "
               << record.source.z;
    report << "\nReceiver position range X: " << record.traces.front().receiver.x << " to "
           << record.traces.back().receiver.x;
    report << "\nSource-receiver offset range: " << smallest << " to " << largest << " m";
    report << "\nPreprocessing: per-trace DC removal, 5% cosine taper, adaptive anti-alias "
              "decimation\n";
    out << report.str();
    return 0;
}

}  // namespace sorvane
