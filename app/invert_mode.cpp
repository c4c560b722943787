// The --invert flow: a dispersion curve in (a --curve table, a --combine
// table, or a record picked as --curve picks it), layered Vs models out. All
// the files are encoded in memory before the first is written, and each is
// written through a temporary renamed over it, so a failure leaves no
// partial file; the folder is held against a second run meanwhile.
#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <thread>

#include "app/app.h"
#include "base/base.h"
#include "line/line.h"

namespace sorvane {

namespace {

// Accepted models drawn faint in the figure, and the frequencies of their
// curves between the data's ends.
constexpr std::size_t figureModels = 60;
constexpr std::size_t figureFrequencies = 120;
constexpr std::uint64_t maxTableBytes = std::uint64_t{256} << 20;

std::string tableText(const std::string &path) {
    std::string text;
    switch (readRegularFile(path, maxTableBytes, text)) {
    case ReadFault::NoFault: return text;
    case ReadFault::TooLarge: throw std::runtime_error("Input file too large (over 256 MiB): " + path);
    case ReadFault::NotRegular: throw std::runtime_error("Input is not a regular file: " + path);
    default: throw std::runtime_error("Cannot open input file: " + path);
    }
}

// The observed curve of the input and what it was.
InversionData inputData(const InvertArguments &arguments) {
    const std::string &input = arguments.input;
    if (isSeg2File(input)) {
        Seg2Data record = readSeg2(input);
        const AnalysisParams limits = recordLimits(record, std::nullopt);
        requireTwoTraces(record);
        const std::string geometry = useGeometry(record, GeometryOptions{});
        return shotInversionData(shotCurve(pickCurve(record, limits), input, limits, geometry),
                                 arguments.useFlagged);
    }
    const std::string text = tableText(input);
    if (isCompositeTable(text))
        return compositeInversionData(readCompositeTable(text, input), arguments.useFlagged);
    if (isCurveTable(text)) return shotInversionData(readCurveTable(text, input), arguments.useFlagged);
    throw std::runtime_error(input +
                             " is neither a SEG-2 record nor a Sorvane curve or composite table");
}

std::vector<double> curveFrequencies(const InversionData &data) {
    std::vector<double> frequencies;
    const double low = data.frequency_hz.front(), high = data.frequency_hz.back();
    for (std::size_t i = 0; i < figureFrequencies; ++i)
        frequencies.push_back(
            low *
            std::pow(high / low, static_cast<double>(i) / static_cast<double>(figureFrequencies - 1)));
    return frequencies;
}

}  // namespace

InvertArguments invertArguments(const ModeArguments &arguments) {
    InvertArguments invert;
    invert.outputDir = arguments.positional[0];
    invert.input = arguments.positional[1];
    if (const std::vector<std::string> *figure = givenOption(arguments, OptionId::FigureType)) {
        const std::string format = lowerCase(figure->front());
        if (format != "png" && format != "svg" && format != "pdf")
            throw std::runtime_error("--figure must be png, svg or pdf: \"" + figure->front() + "\"");
        invert.figure = figureFormat("inversion." + format);
    }
    invert.useFlagged = givenOption(arguments, OptionId::UseFlagged) != nullptr;
    invert.options.reversals = givenOption(arguments, OptionId::Reversals) != nullptr;
    if (const std::vector<std::string> *depth = givenOption(arguments, OptionId::WaterTable)) {
        invert.options.waterTable_m = numberOption(depth->front(), "--water-table");
        if (!(invert.options.waterTable_m >= 0.0))
            throw std::runtime_error("--water-table must be a depth of 0 m or more: \"" +
                                     depth->front() + "\"");
    }
    if (const std::vector<std::string> *threads = givenOption(arguments, OptionId::Threads))
        invert.options.threads = static_cast<int>(wholeOption(threads->front(), "--threads", 1, 1024));
    if (const std::vector<std::string> *seed = givenOption(arguments, OptionId::Seed))
        invert.options.seed = static_cast<unsigned>(
            wholeOption(seed->front(), "--seed", 0, 4294967295LL));
    if (isSeg2File(invert.outputDir))
        throw std::runtime_error(invert.outputDir + " is a SEG-2 record: give the output folder first");
    return invert;
}

int runInvert(const InvertArguments &arguments, std::ostream &out) {
    const InversionData data = inputData(arguments);
    requireInversionPoints(data, arguments.input, arguments.useFlagged);
    // The folder is made before the long search, so that a folder that
    // cannot be written costs no wait.
    createOutputFolder(arguments.outputDir);
    OutputLock lock;
    lockOutputFolder(arguments.outputDir, lock);

    InversionOptions options = arguments.options;
    if (options.threads == 0)
        options.threads = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
    const InversionResult result = invertCurve(data, options);

    InversionFigureInput figure{result, baseName(arguments.input), curveFrequencies(result.data), {}};
    figure.sampleCurves_mps = acceptedCurves(result, figure.curveFrequencies_hz, figureModels,
                                             options.threads);
    FigureOptions figureOptions;
    figureOptions.format = arguments.figure;
    const std::string extension = arguments.figure == FigureFormat::Png   ? "png"
                                  : arguments.figure == FigureFormat::Svg ? "svg"
                                                                          : "pdf";
    const std::pair<std::string, std::string> files[] = {
        {"profile.csv", profileCsv(result)},
        {"models.csv", modelsCsv(result)},
        {"fit.csv", fitCsv(result)},
        {"summary.txt", inversionSummary(result, arguments.input)},
        {"inversion." + extension, renderInversionFigure(figure, figureOptions)},
    };
    for (const auto &file : files)
        refuseRecordOutput(joinPath(arguments.outputDir, file.first), arguments.input);
    for (const auto &file : files) replaceFile(file.second, joinPath(arguments.outputDir, file.first));
    out << vs30Line(result) << "\n";
    return 0;
}

}  // namespace sorvane
