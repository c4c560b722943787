// curve_accuracy [gather]: the picked curve of every benchmark gather, with
// the default limits, against its true fundamental mode, one row per gather
// and the totals. With a gather's name it lists that gather's points beside
// the true modes as well; with "off" after it, only the unflagged points more
// than 5 % from the fundamental.
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "accuracy.h"

using namespace sorvane;

namespace {

void listPoints(const BenchmarkGather &gather, const DispersionCurve &curve, bool offOnly) {
    const std::string folder = dataDir() + "/masw-benchmarks/";
    const std::string name = gather.name;
    const std::string truthFile = name.rfind("oysand", 0) == 0
                                      ? "oysand_dc.csv"
                                      : name.substr(0, name.find('_', name.find('_') + 1)) + "_dc.csv";
    std::vector<TruthCurve> modes;
    for (int mode = 0;; ++mode) {
        std::vector<std::pair<double, double>> points;
        for (const std::vector<std::string> &row : readCsv(folder + truthFile))
            if (row.size() == 3 && std::stoi(row[0]) == mode)
                points.emplace_back(std::stod(row[1]), std::stod(row[2]));
        if (points.size() < 2) break;
        modes.push_back(truthCurve(points));
    }
    for (const CurvePoint &p : curve.points) {
        const double error = p.velocity / truthAt(modes[0], p.frequency) - 1;
        if (offOnly &&
            (anyFlag(p.flags) || std::fabs(error) <= offLimit ||
             p.frequency < std::exp(modes[0].x.front()) || p.frequency > std::exp(modes[0].x.back())))
            continue;
        std::printf("%7.3f %8.2f [%7.2f %7.2f] coh %.3f", p.frequency, p.velocity, p.velocityLow,
                    p.velocityHigh, p.coherence);
        for (const TruthCurve &mode : modes) {
            if (p.frequency >= std::exp(mode.x.front()) && p.frequency <= std::exp(mode.x.back()))
                std::printf(" %+7.1f%%", 100 * (p.velocity / truthAt(mode, p.frequency) - 1));
            else
                std::printf(" %8s", "");
        }
        std::printf("  lambda/L %.2f  %s\n", p.wavelength / curve.array.length,
                    flagText(p.flags).c_str());
    }
}

}  // namespace

int main(int argc, char **argv) {
    if (!haveData("masw-benchmarks")) {
        std::fprintf(stderr, "curve_accuracy: no benchmark gathers in %s\n", dataDir().c_str());
        return 77;
    }
    const std::string only = argc > 1 ? argv[1] : "";
    std::printf(
        "| gather | band Hz | median %% | p90 %% | coverage %% | unflagged coverage %% | "
        "unflagged | > 5 %% off |\n|---|---|---|---|---|---|---|---|\n");
    int unflagged = 0, off = 0, covered = 0, gathers = 0;
    for (const BenchmarkGather &gather : benchmarkGathers("fine", "1500")) {
        if (!only.empty() && gather.name != only) continue;
        const Seg2Data record = readSeg2(dataDir() + "/masw-benchmarks/" + gather.name + ".sg2");
        const AnalysisParams limits = defaultParams(record.sampleInterval);
        const PreparedData prepared = preparePadded(record, limits.fmax, 0.5);
        const DispersionCurve curve = pickCurve(prepared, limits);
        if (!only.empty()) listPoints(gather, curve, argc > 2 && std::string(argv[2]) == "off");
        const CurveAccuracy a = curveAccuracy(gather, curve, prepared.frequencyStep);
        std::printf("| %s | %.4g-%.4g | %.2f | %.2f | %.0f | %.0f | %d | %d (%.1f %%) |\n",
                    gather.name.c_str(), gather.low, gather.high, 100 * a.median, 100 * a.p90,
                    100 * a.coverage(), 100 * a.unflaggedCoverage(), a.unflagged, a.unflaggedOff,
                    a.unflagged > 0 ? 100.0 * a.unflaggedOff / a.unflagged : 0.0);
        unflagged += a.unflagged;
        off += a.unflaggedOff;
        covered += a.unflaggedCoverage() >= 0.8;
        ++gathers;
    }
    std::printf(
        "\n%d gathers: %d unflagged points, %d (%.1f %%) more than 5 %% off; unflagged "
        "coverage >= 80 %% on %d\n",
        gathers, unflagged, off, unflagged > 0 ? 100.0 * off / unflagged : 0.0, covered);
    return 0;
}
