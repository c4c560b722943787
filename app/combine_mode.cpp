// The --combine mode: records and curve tables of one site in, one composite
// curve out, with its figure and an inversion target when asked. Records are
// picked side by side, one per worker; every file is written only once all
// of them are in memory, so a failure leaves none behind.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "app/app.h"
#include "composite/composite.h"
#include "figure/figure.h"
#include "render/render.h"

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
std::runtime_error naming(const std::string &input, const std::exception &e) {
    const std::string message = e.what();
    return std::runtime_error(message.find(input) == std::string::npos ? input + ": " + message
                                                                       : message);
}

struct CombineJob {
    std::vector<std::string> inputs;
    std::vector<std::string> limitTexts;  // empty: each record's defaults
    GeometryOptions geometry;
};

ShotCurve readShot(const std::string &input, const CombineJob &job) {
    const std::string start = fileStart(input, 4096);
    // A SEG-2 file starts with its block id 0x3a55 in either byte order.
    const bool record = start.size() >= 2 && ((start[0] == '\x55' && start[1] == '\x3a') ||
                                              (start[0] == '\x3a' && start[1] == '\x55'));
    if (!record && !start.empty()) {
        if (!isCurveTable(start))
            throw std::runtime_error(input + " is neither a SEG-2 record nor a Sorvane curve table");
        return readCurveTable(wholeFile(input), input);
    }
    Seg2Data data = readSeg2(input);
    const AnalysisParams limits = batchLimits(data, job.limitTexts);
    requireTwoTraces(data);
    const std::string geometry = useGeometry(data, job.geometry);
    return shotCurve(pickCurve(data, limits, 1), input, limits, geometry);
}

}  // namespace

ModeForm combineForm() {
    ModeForm form{
        "sorvane --combine out.csv INPUT... [--limits fmin fmax vmin vmax] [geometry options] "
        "[--figure out.png|svg|pdf] [--target out.txt]",
        {},
        geometryOptionForms()};
    form.options.insert(form.options.end(), {{"--limits", 4}, {"--figure", 1}, {"--target", 1}});
    form.atLeast = 2;
    return form;
}

int runCombine(const ModeArguments &arguments, std::ostream &out, std::ostream &err) {
    const std::string &output = arguments.positional.front();
    CombineJob job;
    job.inputs.assign(arguments.positional.begin() + 1, arguments.positional.end());
    if (job.inputs.size() < 2) {
        modeUsage(combineForm(), "A composite needs at least two inputs", err);
        return 1;
    }
    const auto &given = arguments.options;
    if (const auto limits = given.find("--limits"); limits != given.end())
        job.limitTexts = limits->second;
    job.geometry = geometryOptions(arguments);
    FigureOptions figure;
    std::string figurePath, targetPath;
    if (const auto f = given.find("--figure"); f != given.end()) {
        figurePath = f->second[0];
        figure.format = figureFormat(figurePath);
    }
    if (const auto t = given.find("--target"); t != given.end()) targetPath = t->second[0];

    std::vector<ShotCurve> shots(job.inputs.size());
    std::vector<std::string> failures(job.inputs.size());
    forEachIndex(job.inputs.size(), transformThreads(), [&](std::size_t i) {
        try {
            shots[i] = readShot(job.inputs[i], job);
        } catch (const std::exception &e) {
            failures[i] = naming(job.inputs[i], e).what();
        }
    });
    // The first input in command-line order that failed, whichever worker saw it first.
    for (const std::string &failure : failures)
        if (!failure.empty()) throw std::runtime_error(failure);

    const CompositeCurve composite = combineCurves(shots);
    const std::string table = encodeCompositeCsv(composite, shots);
    const std::string target = targetPath.empty() ? "" : encodeTarget(composite, shots);
    const std::string picture = figurePath.empty() ? ""
                                                   : renderCompositeFigure({composite, shots}, figure);
    writeOutputFile(table, output);
    std::string line = "Wrote " + output + ": " + std::to_string(composite.points.size()) +
                       " points from " + std::to_string(shots.size()) + " curves";
    if (!composite.points.empty()) {
        std::ostringstream span;  // default stream format is %g
        span << ", " << composite.points.front().frequency << "-" << composite.points.back().frequency
             << " Hz";
        line += span.str();
    }
    out << line << "\n";
    if (!figurePath.empty()) {
        writeOutputFile(picture, figurePath);
        out << "Wrote " << figurePath << " (" << figureSizeText(figure) << ")\n";
    }
    if (!targetPath.empty()) {
        writeOutputFile(target, targetPath);
        out << "Wrote " << targetPath << ": " << composite.points.size() << " points\n";
    }
    return 0;
}

}  // namespace sorvane
