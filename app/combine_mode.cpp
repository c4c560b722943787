// The --combine flow: records and curve tables of one site in, one composite
// curve out, with its figure and an inversion target when asked. Records are
// picked side by side, one per worker; every file is written only once all
// of them are in memory, so a failure leaves none behind.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

#include "app/app.h"
#include "base/base.h"
#include "composite/composite.h"
#include "figure/figure.h"

namespace sorvane {

namespace {

// The first bytes of a file, "" when it cannot be opened (the reader then
// says so in its own words).
std::string fileStart(const std::string &path, std::size_t count) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(count, '\0');
    in.read(&bytes[0], static_cast<std::streamsize>(count));
    bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
    return bytes;
}

std::string wholeFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("Cannot open input file: " + path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A message that does not name the input gets its name in front.
std::string naming(const std::string &input, const std::exception &e) {
    const std::string message = e.what();
    return message.find(input) == std::string::npos ? input + ": " + message : message;
}

ShotCurve readShot(const std::string &input, const CombineArguments &arguments) {
    const std::string start = fileStart(input, 4096);
    // A SEG-2 file starts with its block id 0x3a55 in either byte order.
    const bool record = start.size() >= 2 && ((start[0] == '\x55' && start[1] == '\x3a') ||
                                              (start[0] == '\x3a' && start[1] == '\x55'));
    if (!record && !start.empty()) {
        if (!isCurveTable(start))
            throw std::runtime_error(input + " is neither a SEG-2 record nor a Sorvane curve table");
        return readCurveTable(wholeFile(input), input);
    }
    Seg2Data data = readSeg2(input, ShortTrace::OwnMessage);
    const AnalysisParams limits = recordLimits(data, arguments.limits);
    requireTwoTraces(data);
    const std::string geometry = useGeometry(data, arguments.geometry);
    return shotCurve(pickCurve(data, limits, 1), input, limits, geometry);
}

}  // namespace

CombineArguments combineArguments(const ModeArguments &arguments) {
    CombineArguments combine;
    combine.output = arguments.positional.front();
    combine.inputs.assign(arguments.positional.begin() + 1, arguments.positional.end());
    if (const std::vector<std::string> *limits = givenOption(arguments, OptionId::Limits))
        combine.limits = limitOptions(*limits);
    combine.geometry = geometryOptions(arguments);
    if (const std::vector<std::string> *figure = givenOption(arguments, OptionId::FigureFile)) {
        combine.figureOutput = figure->front();
        combine.figure.format = figureFormat(combine.figureOutput);
    }
    if (const std::vector<std::string> *target = givenOption(arguments, OptionId::Target))
        combine.targetOutput = target->front();
    for (const std::string &input : combine.inputs)
        for (const std::string *output : {&combine.output, &combine.figureOutput, &combine.targetOutput})
            if (!output->empty()) refuseRecordOutput(*output, input);
    return combine;
}

int runCombine(const CombineArguments &arguments, std::ostream &out) {
    std::vector<ShotCurve> shots(arguments.inputs.size());
    std::vector<std::string> failures(arguments.inputs.size());
    forEachIndex(arguments.inputs.size(), transformThreads(), [&](std::size_t i) {
        try {
            shots[i] = readShot(arguments.inputs[i], arguments);
        } catch (const std::exception &e) {
            failures[i] = naming(arguments.inputs[i], e);
        }
    });
    // The first input in command-line order that failed, whichever worker saw it first.
    for (const std::string &failure : failures)
        if (!failure.empty()) throw std::runtime_error(failure);

    const CompositeCurve composite = combineCurves(shots);
    const std::string table = encodeCompositeCsv(composite, shots);
    const std::string target = arguments.targetOutput.empty() ? "" : encodeTarget(composite, shots);
    const std::string picture = arguments.figureOutput.empty()
                                    ? ""
                                    : renderCompositeFigure({composite, shots}, arguments.figure);
    writeOutputFile(table, arguments.output);
    std::string line = "Wrote " + terminalSafe(arguments.output) + ": " +
                       std::to_string(composite.points.size()) + " points from " +
                       std::to_string(shots.size()) + " curves";
    if (!composite.points.empty())
        line += ", " + formatGeneral(composite.points.front().frequency) + "-" +
                formatGeneral(composite.points.back().frequency) + " Hz";
    out << line << "\n";
    if (!arguments.figureOutput.empty()) {
        writeOutputFile(picture, arguments.figureOutput);
        out << "Wrote " << terminalSafe(arguments.figureOutput) << " ("
            << figureSizeText(arguments.figure) << ")\n";
    }
    if (!arguments.targetOutput.empty()) {
        writeOutputFile(target, arguments.targetOutput);
        out << "Wrote " << terminalSafe(arguments.targetOutput) << ": " << composite.points.size()
            << " points\n";
    }
    return 0;
}

}  // namespace sorvane
