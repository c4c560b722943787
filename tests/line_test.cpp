// Line QC: generated gathers with planted faults (each check's table of
// cases), clean generated lines, the real records, and the summary files.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "line/line.h"
#include "support.h"

using namespace sorvane;

namespace {

GatherShape shapeOf(unsigned seed, double noise = 0.01) {
    GatherShape shape;
    shape.seed = seed;
    shape.noise = noise;
    return shape;
}

// Generated traces all peak at 1; field traces lose amplitude with offset
// (spreading and attenuation), which the source-position check relies on.
Seg2Data generated(const GatherShape &shape, bool spreading = true) {
    FileShape file = syntheticGather(shape);
    if (spreading)
        for (int t = 0; t < shape.traces; ++t) {
            const double x = shape.firstOffset + shape.spacing * t;
            for (double &s : file.traces[static_cast<std::size_t>(t)].samples)
                s *= shape.firstOffset / x;
        }
    return parseSeg2(buildSeg2(file));
}

std::vector<TraceQc> qcOf(const Seg2Data &record) {
    return traceQc(record, analyse(record, defaultParams(record.sampleInterval)));
}

// Unflagged points at every 0.5 Hz of the band: weak_curve stays off.
std::vector<CurvePoint> fullCurve(const AnalysisParams &limits) {
    std::vector<CurvePoint> curve;
    for (double f = limits.fmin; f <= limits.fmax; f += 0.5) {
        CurvePoint p;
        p.frequency = f;
        p.velocity = sampleVelocity(f);
        curve.push_back(p);
    }
    return curve;
}

std::string shotFlagsOf(const Seg2Data &record) {
    const AnalysisParams limits = defaultParams(record.sampleInterval);
    return shotFlagText(shotQc(record, qcOf(record), fullCurve(limits), limits));
}

// Moves receivers (x along the line, metres) and the shot, as a wrong or a
// corrected header would, with the offsets the reader derives from them.
void relocate(Seg2Data &record, const std::vector<double> &receivers, double source) {
    record.source.x = source;
    for (std::size_t t = 0; t < record.traces.size(); ++t) {
        Trace &trace = record.traces[t];
        trace.receiver = Vec3{receivers[t], 0.0, 0.0, true};
        trace.source = record.source;
        trace.offset = std::fabs(receivers[t] - source);
    }
}

std::vector<double> evenly(std::size_t count, double first, double spacing) {
    std::vector<double> x;
    for (std::size_t i = 0; i < count; ++i) x.push_back(first + spacing * static_cast<double>(i));
    return x;
}

}  // namespace

// --- traces

TEST(TraceQc, CleanGeneratedLinesHaveNoFlags) {
    struct Case {
        int traces, samples;
        double interval, spacing, firstOffset, noise;
    };
    const Case cases[] = {
        {24, 1000, 0.001, 1.0, 10.0, 0.01},   {24, 1000, 0.001, 1.0, 10.0, 0.0},
        {24, 1000, 0.001, 1.0, 10.0, 0.05},   {24, 1000, 0.001, 1.0, 10.0, 0.2},
        {48, 2000, 0.0005, 1.0, 10.0, 0.01},  {12, 1500, 0.001, 2.0, 5.0, 0.01},
        {24, 4000, 0.00025, 1.0, 10.0, 0.02},
    };
    for (const Case &c : cases)
        for (unsigned seed = 1; seed <= 4; ++seed) {
            GatherShape shape = shapeOf(seed, c.noise);
            shape.traces = c.traces;
            shape.samples = c.samples;
            shape.interval = c.interval;
            shape.spacing = c.spacing;
            shape.firstOffset = c.firstOffset;
            const Seg2Data record = generated(shape);
            SCOPED_TRACE(std::to_string(c.traces) + " traces at " + std::to_string(c.interval) +
                         " s, noise " + std::to_string(c.noise) + ", seed " + std::to_string(seed));
            EXPECT_EQ(traceFlagText(qcOf(record)), "");
            EXPECT_EQ(shotFlagsOf(record), "");
        }
}

namespace {

enum class Fault {
    Zero,         // a disconnected channel recorded as zeros
    Constant,     // a stuck converter
    NotFinite,    // a NaN in a float trace
    Clamp,        // the converter's rails at 60 % of the wave's peak
    JitteryRail,  // the same with a filter's ripple on the rails
    LeadSpike,    // one sample kicked before the arrival
    CodaSpike,    // one sample kicked after the wave has passed
    WaveSpike,    // one sample kicked amid the wave, ten times its size
    Noise,        // noise as strong as the wave
    Flip,         // polarity reversed
};

void plant(std::vector<double> &x, Fault fault) {
    double peak = 0.0;
    std::size_t top = 0;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::fabs(x[i]) > peak) peak = std::fabs(x[i]), top = i;
    unsigned state = 7u;
    auto uniform = [&state]() {
        state = state * 1664525u + 1013904223u;
        return static_cast<double>(state >> 8) / 16777216.0 * 2.0 - 1.0;
    };
    switch (fault) {
    case Fault::Zero: std::fill(x.begin(), x.end(), 0.0); break;
    case Fault::Constant: std::fill(x.begin(), x.end(), 0.37); break;
    case Fault::NotFinite: x[x.size() / 2] = std::numeric_limits<double>::quiet_NaN(); break;
    case Fault::Clamp:
    case Fault::JitteryRail:
        for (std::size_t i = 0; i < x.size(); ++i) {
            const double rail = 0.6 * peak;
            if (std::fabs(x[i]) < rail) continue;
            x[i] = std::copysign(rail, x[i]);
            if (fault == Fault::JitteryRail) x[i] += (i % 2 ? 0.001 : -0.001) * peak;
        }
        break;
    case Fault::LeadSpike: x[20] += 0.5 * peak; break;
    case Fault::CodaSpike: x[900] += 0.3 * peak; break;
    case Fault::WaveSpike: x[top + 3] += 10.0 * peak; break;
    case Fault::Noise:
        for (double &s : x) s += peak * uniform();
        break;
    case Fault::Flip:
        for (double &s : x) s = -s;
        break;
    }
}

}  // namespace

TEST(TraceQc, PlantedFaultsAreFoundOnTheirChannelOnly) {
    struct Case {
        Fault fault;
        std::vector<std::size_t> channels;  // from 1
        const char *flags;
    };
    const Case cases[] = {
        {Fault::Zero, {5}, "5:dead"},           {Fault::Constant, {5}, "5:dead"},
        {Fault::NotFinite, {5}, "5:dead"},      {Fault::Zero, {1, 2, 3}, "1:dead;2:dead;3:dead"},
        {Fault::Clamp, {8}, "8:clipped"},       {Fault::Clamp, {1}, "1:clipped"},
        {Fault::JitteryRail, {8}, "8:clipped"}, {Fault::LeadSpike, {3}, "3:spiky"},
        {Fault::CodaSpike, {15}, "15:spiky"},   {Fault::WaveSpike, {15}, "15:spiky"},
        {Fault::Noise, {12}, "12:noisy"},       {Fault::Noise, {24}, "24:noisy"},
        {Fault::Flip, {10}, "10:reversed"},     {Fault::Flip, {1}, "1:reversed"},
        {Fault::Flip, {24}, "24:reversed"},     {Fault::Flip, {10, 11}, "10:reversed;11:reversed"},
    };
    for (const Case &c : cases)
        for (unsigned seed = 1; seed <= 3; ++seed) {
            Seg2Data record = generated(shapeOf(seed));
            for (std::size_t channel : c.channels) plant(record.traces[channel - 1].samples, c.fault);
            SCOPED_TRACE(std::string(c.flags) + ", seed " + std::to_string(seed));
            EXPECT_EQ(traceFlagText(qcOf(record)), c.flags);
        }
}

TEST(TraceQc, FlatTopsThatAreNotClipping) {
    // A coarsely quantised trace has flat tops by the dozen; so does a slow
    // wave sampled finely. Neither is a rail.
    Seg2Data record = generated(shapeOf(1));
    for (double &s : record.traces[4].samples) s = std::round(s * 20.0) / 20.0;
    for (std::size_t i = 0; i < record.traces[9].samples.size(); ++i)
        record.traces[9].samples[i] += 0.8 * std::sin(2.0 * pi * 2.0 * 0.001 * static_cast<double>(i));
    const std::vector<TraceQc> qc = qcOf(record);
    EXPECT_FALSE(qc[4].clipped);
    EXPECT_FALSE(qc[9].clipped);
}

TEST(TraceQc, ArrivalIsWhereTheVarianceChanges) {
    struct Case {
        std::size_t lead;  // quiet samples before the wave
        double noise;      // of the lead, relative to the wave
        std::size_t expected;
        std::size_t tolerance;
    };
    const Case cases[] = {
        {300, 0.0, 301, 0},
        {400, 0.01, 400, 5},
        {150, 0.05, 150, 10},
        {2, 0.01, 0, 0},  // too short a lead to judge
    };
    for (const Case &c : cases) {
        std::vector<double> x(c.lead + 400, 0.0);
        unsigned state = 3u;
        for (std::size_t i = 0; i < x.size(); ++i) {
            state = state * 1664525u + 1013904223u;
            x[i] = c.noise * (static_cast<double>(state >> 8) / 16777216.0 - 0.5);
            if (i >= c.lead) {
                const double t = static_cast<double>(i - c.lead);
                x[i] += std::exp(-t / 80.0) * std::sin(t / 4.0) * (1.0 - std::exp(-t / 3.0));
            }
        }
        SCOPED_TRACE("lead " + std::to_string(c.lead));
        const std::size_t pick = arrivalIndex(x);
        EXPECT_LE(pick, c.expected + c.tolerance);
        EXPECT_GE(pick + c.tolerance, c.expected);
    }
}

// --- shots

TEST(ShotQc, LayoutAndSourceChecks) {
    enum class Layout {
        AsRecorded,
        RepeatedReceiver,  // channel 4 says it stands where channel 2 does
        AllAtOneSpot,      // geometry never entered: every receiver at 100 m
        MistypedStation,   // channel 7 half a spacing off
        SwappedStations,   // channels 9 and 10 given each other's place
        StepSpacing,       // 1 m, then 2 m, then 5 m, on purpose
        DescendingChannels,
        SourceAtFarEnd,  // the shot fired at 0 labelled beyond the far end
        ReverseShot,     // the shot really fired beyond the far end
        SplitSpread,     // the shot between channels 12 and 13
        SplitLabelledAtEnd,
        FiveTraces,
        SixTraces,
        ThreeOfEightDead,
    };
    struct Case {
        Layout layout;
        const char *flags;
    };
    const Case cases[] = {
        {Layout::AsRecorded, ""},
        {Layout::RepeatedReceiver, "geometry"},
        {Layout::AllAtOneSpot, "geometry"},
        {Layout::MistypedStation, "geometry"},
        {Layout::SwappedStations, "geometry"},
        {Layout::StepSpacing, ""},
        {Layout::DescendingChannels, ""},
        {Layout::SourceAtFarEnd, "geometry"},
        {Layout::ReverseShot, ""},
        {Layout::SplitSpread, ""},
        {Layout::SplitLabelledAtEnd, "geometry"},
        {Layout::FiveTraces, "few_traces"},
        {Layout::SixTraces, ""},
        {Layout::ThreeOfEightDead, "few_traces"},
    };
    for (const Case &c : cases) {
        Seg2Data record = generated(shapeOf(2));  // receivers 10..33 m, shot at 0
        std::vector<double> x = evenly(24, 10.0, 1.0);
        switch (c.layout) {
        case Layout::AsRecorded: break;
        case Layout::RepeatedReceiver:
            x[3] = x[1];
            relocate(record, x, 0.0);
            break;
        case Layout::AllAtOneSpot: relocate(record, std::vector<double>(24, 100.0), 0.0); break;
        case Layout::MistypedStation:
            x[6] += 0.5;
            relocate(record, x, 0.0);
            break;
        case Layout::SwappedStations:
            std::swap(x[8], x[9]);
            relocate(record, x, 0.0);
            break;
        case Layout::StepSpacing:
            x = evenly(8, 10.0, 1.0);
            for (double v : evenly(8, 19.0, 2.0)) x.push_back(v);
            for (double v : evenly(8, 38.0, 5.0)) x.push_back(v);
            relocate(record, x, 0.0);
            break;
        case Layout::DescendingChannels: std::reverse(record.traces.begin(), record.traces.end()); break;
        case Layout::SourceAtFarEnd: relocate(record, x, 43.0); break;
        case Layout::ReverseShot:
            std::reverse(record.traces.begin(), record.traces.end());
            relocate(record, evenly(24, 0.0, 1.0), 33.0);
            break;
        case Layout::SplitSpread:
        case Layout::SplitLabelledAtEnd: {
            GatherShape half = shapeOf(2);
            half.traces = 12;
            half.firstOffset = 0.5;
            const Seg2Data right = generated(half);
            record.traces.assign(right.traces.rbegin(), right.traces.rend());
            record.traces.insert(record.traces.end(), right.traces.begin(), right.traces.end());
            relocate(record, evenly(24, 0.0, 1.0), c.layout == Layout::SplitSpread ? 11.5 : -0.5);
            break;
        }
        case Layout::FiveTraces: record.traces.resize(5); break;
        case Layout::SixTraces: record.traces.resize(6); break;
        case Layout::ThreeOfEightDead:
            record.traces.resize(8);
            for (std::size_t t : {2, 4, 6}) plant(record.traces[t].samples, Fault::Zero);
            break;
        }
        SCOPED_TRACE(c.flags);
        EXPECT_EQ(shotFlagsOf(record), c.flags);
    }
}

TEST(ShotQc, WeakCurveWhenTrustedPointsCoverLittleOfTheResolvedBand) {
    // One point per hertz from 10 to 29 Hz, analysed over 10-29 Hz.
    auto curve = [](std::size_t usable, bool gap) {
        std::vector<CurvePoint> points;
        for (int f = 10; f < 30; ++f) {
            if (gap && f >= 15 && f < 25) continue;  // columns the pick left out
            CurvePoint p;
            p.frequency = f;
            p.velocity = sampleVelocity(f);
            p.flags.lowCoherence = points.size() >= usable;
            points.push_back(p);
        }
        return points;
    };
    struct Case {
        std::vector<CurvePoint> points;
        double share;
        const char *flags;
    };
    // 24 receivers 2.5 m apart resolve 5 to 57.5 m: every wavelength here.
    const Case cases[] = {
        {curve(20, false), 1.0, ""},
        {curve(10, false), 9.5 / 19.0, ""},  // first ten: 10 to 19.5 Hz
        {curve(9, false), 8.5 / 19.0, "partial_curve"},
        {curve(4, false), 3.5 / 19.0, "weak_curve"},
        {curve(0, false), 0.0, "weak_curve"},
        {curve(10, true), 9.0 / 19.0, "partial_curve"},  // a gap is not covered by its ends
        {{}, 0.0, "weak_curve"},
    };
    AnalysisParams limits;
    limits.fmin = 10.0;
    limits.fmax = 29.0;
    GatherShape wide = shapeOf(1);
    wide.spacing = 2.5;
    const Seg2Data record = generated(wide);
    const std::vector<TraceQc> traces(record.traces.size());
    for (const Case &c : cases) {
        EXPECT_NEAR(coveredShare(c.points, limits.fmin, limits.fmax), c.share, 1e-12);
        const ShotQc shot = shotQc(record, traces, c.points, limits);
        EXPECT_EQ(shotFlagText(shot), c.flags);
        EXPECT_NEAR(shot.covered, c.share, 1e-12);
    }
    // The flag texts other than weak_curve do not count against a point.
    std::vector<CurvePoint> flagged = curve(20, false);
    flagged[3].flags.nearField = true;
    flagged[4].flags.aliased = true;
    flagged[5].flags.longWavelength = true;
    flagged[6].flags.edge = true;
    EXPECT_NEAR(coveredShare(flagged, 10.0, 29.0), 15.0 / 19.0, 1e-12);
    // The array's own limits are judged from the wavelengths, not from the
    // flags: only the edge point is lost.
    EXPECT_NEAR(shotQc(record, traces, flagged, limits).covered, 18.0 / 19.0, 1e-12);

    // 1 m apart the array is 23 m long: below 17 Hz the wavelengths are
    // longer, so the band is 17-29 Hz, and points below it cover none of it.
    const Seg2Data narrow = generated(shapeOf(1));
    const ShotQc shot = shotQc(narrow, traces, curve(10, false), limits);
    EXPECT_EQ(shot.bandFmin, 17.0);
    EXPECT_EQ(shot.bandFmax, 29.0);
    EXPECT_NEAR(shot.covered, 2.5 / 12.0, 1e-12);  // 17 to 19.5 Hz
    EXPECT_TRUE(shot.weakCurve);
    EXPECT_EQ(verdictReason(traces, shot),
              "trusted curve points cover 21 % of the resolved 17-29 Hz, 25 % needed");
}

TEST(Verdict, FromTheFlags) {
    auto traces = [](std::size_t dead, std::size_t reversed, std::size_t clipped) {
        std::vector<TraceQc> t(24);
        for (std::size_t i = 0; i < dead; ++i) t[i].dead = true;
        for (std::size_t i = 0; i < reversed; ++i) t[10 + i].reversed = true;
        for (std::size_t i = 0; i < clipped; ++i) t[20 + i].clipped = true;
        return t;
    };
    ShotQc none, geometry, few, weak;
    geometry.geometry = true;
    few.fewTraces = true;
    weak.weakCurve = true;
    struct Case {
        std::vector<TraceQc> traces;
        ShotQc shot;
        Verdict verdict;
    };
    const Case cases[] = {
        {traces(0, 0, 0), none, Verdict::Good},      {traces(0, 0, 1), none, Verdict::Check},
        {traces(0, 0, 0), geometry, Verdict::Check}, {traces(0, 0, 0), few, Verdict::Bad},
        {traces(0, 0, 0), weak, Verdict::Bad},       {traces(3, 2, 0), none, Verdict::Check},
        {traces(3, 3, 0), none, Verdict::Bad},       {traces(6, 0, 4), none, Verdict::Bad},
    };
    for (const Case &c : cases) EXPECT_EQ(verdictFor(c.traces, c.shot), c.verdict);
    EXPECT_STREQ(verdictName(Verdict::Good), "good");
    EXPECT_STREQ(verdictName(Verdict::Check), "check");
    EXPECT_STREQ(verdictName(Verdict::Bad), "bad");
}

// --- real records

namespace {

struct RealCase {
    const char *file;  // under the data folder
    const char *traceFlags;
    const char *shotFlags;
};

void expectFlags(const RealCase &c, int flip = 0) {
    SCOPED_TRACE(c.file);
    Seg2Data record = readSeg2(dataDir() + "/" + c.file);
    if (flip > 0)
        for (double &s : record.traces[static_cast<std::size_t>(flip - 1)].samples) s = -s;
    const AnalysisParams limits = defaultParams(record.sampleInterval);
    const std::vector<TraceQc> traces = traceQc(record, analyse(record, limits));
    EXPECT_EQ(traceFlagText(traces), c.traceFlags);
    EXPECT_EQ(shotFlagText(shotQc(record, traces, fullCurve(limits), limits)), c.shotFlags);
}

}  // namespace

TEST(RealRecords, FieldRecordsGiveTheirKnownFaults) {
    SKIP_WITHOUT_DATA("seg2");
    const RealCase cases[] = {
        // Receivers all at 100 m; the noisy channels show no arrival at all.
        {"seg2/PH5__15001.dat",
         "6:noisy;7:noisy;9:noisy;18:noisy;19:noisy;21:noisy;22:noisy;24:noisy;25:noisy;26:noisy;"
         "27:noisy;29:noisy;30:noisy;31:noisy;36:noisy;37:noisy;38:noisy;40:noisy;41:noisy",
         "geometry"},
        // The channels next to the shot sit on the recorder's rails.
        {"seg2/PyRefra__Rec_00001.seg2", "1:clipped;2:clipped;3:clipped;4:clipped;5:clipped;6:clipped",
         ""},
        // Channel 4 is all zeros and claims channel 2's position.
        {"seg2/PyRefra__Rec_00002.seg2",
         "1:clipped;2:clipped;3:clipped;4:dead;5:clipped;6:clipped;7:clipped", "geometry"},
        {"seg2/Refrapy__field_example_02_1.dat", "1:clipped", ""},
        // Split spread: the shot between channels 12 and 13.
        {"seg2/Refrapy__field_example_02_4.dat", "11:clipped;13:clipped", ""},
        {"seg2/graphSEG2__102.dat", "", ""},
        {"seg2/graphSEG2__206.dat", "1:clipped;2:clipped;3:clipped", ""},
        // A three-component vibration monitor: no shot, three traces.
        // No wavelength of the curve fits its short spread either.
        {"seg2/obspy__20130107_103041000.CET.3c.cont.0.seg2", "1:noisy;2:noisy;3:noisy",
         "few_traces;weak_curve"},
        {"seg2/swprocess__wghs_11.dat", "", ""},
        // Reverse shot: the far channels are near the noise.
        {"seg2/swprocess__wghs_26.dat", "4:noisy", ""},
    };
    for (const RealCase &c : cases) expectFlags(c);
}

TEST(RealRecords, BenchmarkGathersAreClean) {
    SKIP_WITHOUT_DATA("masw-benchmarks");
    std::vector<std::string> files;
    for (const char *x : {"10", "15", "20", "30"})
        files.push_back(std::string("masw-benchmarks/oysand_x") + x + "m.sg2");
    for (int model = 0; model <= 3; ++model)
        for (const char *layout :
             {"46m-2m_src-5m", "46m-2m_src-10m", "46m-2m_src-20m", "60m-var_src-5m", "60m-var_src-10m"})
            files.push_back("masw-benchmarks/swprocess_model" + std::to_string(model) + "_" + layout +
                            ".sg2");
    for (const std::string &file : files) expectFlags({file.c_str(), "", ""});
}

TEST(RealRecords, AFlippedChannelIsFound) {
    SKIP_WITHOUT_DATA("seg2");
    SKIP_WITHOUT_DATA("masw-benchmarks");
    expectFlags({"seg2/swprocess__wghs_11.dat", "10:reversed", ""}, 10);
    expectFlags({"seg2/Refrapy__field_example_02_1.dat", "1:clipped;10:reversed", ""}, 10);
    expectFlags({"masw-benchmarks/oysand_x20m.sg2", "10:reversed", ""}, 10);
    expectFlags({"seg2/PyRefra__Rec_00001.seg2",
                 "1:clipped;2:clipped;3:clipped;4:clipped;5:clipped;6:clipped;30:reversed", ""},
                30);
}

TEST(RealRecords, AMislabelledShotIsFound) {
    SKIP_WITHOUT_DATA("seg2");
    SKIP_WITHOUT_DATA("masw-benchmarks");
    const std::pair<const char *, double> cases[] = {
        {"seg2/swprocess__wghs_11.dat", 56.0},     {"seg2/Refrapy__field_example_02_1.dat", 125.0},
        {"masw-benchmarks/oysand_x20m.sg2", 76.0}, {"seg2/PyRefra__Rec_00001.seg2", 69.0},
        {"seg2/PyRefra__Rec_00001.seg2", 29.5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first);
        Seg2Data record = readSeg2(dataDir() + "/" + c.first);
        std::vector<double> x;
        for (const Trace &t : record.traces) x.push_back(t.receiver.x);
        relocate(record, x, c.second);
        EXPECT_EQ(shotFlagsOf(record), "geometry");
    }
}

// --- summary files

TEST(Summary, FieldsAreQuotedOnlyWhenTheyMustBe) {
    const std::pair<const char *, const char *> cases[] = {
        {"plain.sg2", "plain.sg2"},           {"line 1, shot 3.sg2", "\"line 1, shot 3.sg2\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""}, {"two\nlines", "\"two\nlines\""},
        {"cr\rhere", "\"cr\rhere\""},         {"", ""},
    };
    for (const auto &c : cases) EXPECT_EQ(csvField(c.first), c.second);
}

namespace {

CurvePoint point(double f, double v, bool flagged) {
    CurvePoint p;
    p.frequency = f;
    p.velocity = v;
    p.velocityLow = v - 5;
    p.velocityHigh = v + 5;
    p.wavelength = v / f;
    p.coherence = 0.75;
    p.flags.lowCoherence = flagged;
    p.flags.aliased = flagged;
    return p;
}

std::vector<RecordResult> lineOfThree() {
    RecordResult good;
    good.file = "day 1/shot,1.sg2";
    good.ok = true;
    good.traces = 24;
    good.samples = 1000;
    good.interval = 0.001;
    good.traceQc.resize(24);
    good.traceQc[3].dead = true;
    good.traceQc[6].clipped = true;
    good.traceQc[6].spiky = true;
    good.shotQc.geometry = true;
    good.verdict = Verdict::Check;
    good.curve = {point(10, 300, false), point(12.5, 280, false), point(15, 270, true)};

    RecordResult unreadable;
    unreadable.file = "bad.sg2";
    unreadable.message = "Not a supported little-endian SEG-2 file";

    RecordResult failed;
    failed.file = "short.sg2";
    failed.message = "Too few samples per trace";
    failed.traces = 24;
    failed.samples = 7;
    failed.interval = 0.1 + 0.2;
    failed.curve = {point(20, 200, false)};  // not reported: the record failed
    return {good, unreadable, failed};
}

}  // namespace

TEST(Summary, OneRowPerRecordInOrder) {
    EXPECT_EQ(
        summaryCsv(lineOfThree()),
        "file,status,message,traces,samples,interval_s,verdict,trace_flags,shot_flags,"
        "curve_points,curve_fmin_hz,curve_fmax_hz,reason,spread,composite_points\n"
        "\"day 1/shot,1.sg2\",ok,,24,1000,0.001,check,4:dead;7:clipped;7:spiky,geometry,2,10,12.5,,,\n"
        "bad.sg2,error,Not a supported little-endian SEG-2 file,,,,bad,,,,,,,,\n"
        "short.sg2,error,Too few samples per trace,24,7,0.30000000000000004,bad,,,,,,,,\n");
    EXPECT_EQ(summaryCsv({}),
              "file,status,message,traces,samples,interval_s,verdict,trace_flags,shot_flags,"
              "curve_points,curve_fmin_hz,curve_fmax_hz,reason,spread,composite_points\n");
}

TEST(Summary, CurvesOfEveryRecordWithItsFile) {
    std::vector<RecordResult> records = lineOfThree();
    records.push_back(records[0]);
    records[3].file = "shot2.sg2";
    records[3].curve = {point(8, 320, false)};
    const std::string flags = csvField(flagText(point(15, 270, true).flags));
    EXPECT_EQ(curvesCsv(records),
              "file,frequency_hz,velocity_mps,velocity_low_mps,velocity_high_mps,wavelength_m,"
              "coherence,flags\n"
              "\"day 1/shot,1.sg2\",10,300,295,305,30,0.75,\n"
              "\"day 1/shot,1.sg2\",12.5,280,275,285,22.4,0.75,\n"
              "\"day 1/shot,1.sg2\",15,270,265,275,18,0.75," +
                  flags +
                  "\n"
                  "shot2.sg2,8,320,315,325,40,0.75,\n");
}
