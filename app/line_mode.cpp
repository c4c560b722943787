// The --line and --report modes: the command line of a whole line run and
// of the merge of several; the work itself is in line/. Failures of single
// records are rows of summary.csv and the report, not messages here: when
// standard error is not a terminal the one summary line is all the output.
#include <malloc.h>
#include <unistd.h>

#include <stdexcept>

#include "app/app.h"
#include "line/line.h"

namespace sorvane {

namespace {

// "24 records", what, then ": 20 good, 2 check, 1 bad, 1 failed".
std::string countsText(const std::vector<RecordResult> &records, const std::string &what) {
    std::size_t good = 0, check = 0, bad = 0, failed = 0;
    for (const RecordResult &r : records) {
        if (!r.ok)
            ++failed;
        else if (r.verdict == Verdict::Good)
            ++good;
        else if (r.verdict == Verdict::Check)
            ++check;
        else
            ++bad;
    }
    return std::to_string(records.size()) + (records.size() == 1 ? " record" : " records") + what +
           ": " + std::to_string(good) + " good, " + std::to_string(check) + " check, " +
           std::to_string(bad) + " bad, " + std::to_string(failed) + " failed";
}

}  // namespace

LineArguments lineArguments(const ModeArguments &arguments) {
    LineArguments line;
    line.outputDir = arguments.positional.front();
    line.inputs.assign(arguments.positional.begin() + 1, arguments.positional.end());
    if (const std::vector<std::string> *limits = givenOption(arguments, OptionId::Limits))
        line.limits = limitOptions(*limits);
    line.geometry = geometryOptions(arguments);
    line.invert = givenOption(arguments, OptionId::Invert) != nullptr;
    return line;
}

int runLineMode(const LineArguments &arguments, std::ostream &out, std::ostream &err) {
    // Every large buffer (a figure's pixels, a record's samples and spectra)
    // is mapped and given back when freed. Left to itself, glibc raises this
    // threshold after the first such buffers and serves the later ones from
    // its heaps, whose fragments then grow with the length of the line.
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    LineJob job;
    job.outputDir = arguments.outputDir;
    job.inputs = arguments.inputs;
    job.limits = arguments.limits;
    job.geometry = arguments.geometry;
    job.invert = arguments.invert;
    // Each worker analyses one record on its own thread.
    job.threads = transformThreads();

    removeTemporariesOnSignals();
    const LineOutcome outcome = runLine(job, isatty(STDERR_FILENO) ? &err : nullptr);
    const std::vector<RecordResult> &records = outcome.records;
    out << "Line of " << countsText(records, "") << "; report "
        << terminalSafe(joinPath(job.outputDir, "report.html")) << "\n";
    if (outcome.summariesKept)
        err << terminalLine("Every record failed: the previous summaries in " + job.outputDir +
                            " are kept (first: " + records.front().file + ": " +
                            records.front().message + ")")
            << "\n";
    std::size_t failed = 0;
    for (const RecordResult &r : records) failed += r.ok ? 0 : 1;
    return failed == 0 ? 0 : failed < records.size() ? 3 : 2;
}

int runReportMode(const ReportArguments &arguments, std::ostream &out, std::ostream &err) {
    const std::string &outputDir = arguments.outputDir;
    const std::vector<std::string> &dirs = arguments.dirs;
    std::vector<std::string> warnings;
    removeTemporariesOnSignals();
    const std::vector<RecordResult> records = mergeLines(outputDir, dirs, &warnings);
    for (const std::string &warning : warnings) err << terminalLine("Warning: " + warning) << "\n";
    const std::string from = " from " + std::to_string(dirs.size()) +
                             (dirs.size() == 1 ? " folder" : " folders");
    out << "Report of " << countsText(records, from) << "; report "
        << terminalSafe(joinPath(outputDir, "report.html")) << "\n";
    return 0;
}

}  // namespace sorvane
