// SEG-2 writer and synthetic gather, for tests, benchmarks and the demo.
#include "tools/seg2write.h"

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <stdexcept>

namespace sorvane {

void put16(Bytes &bytes, std::size_t position, std::uint32_t value) {
    bytes[position] = static_cast<unsigned char>(value & 0xff);
    bytes[position + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
}

void put32(Bytes &bytes, std::size_t position, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        bytes[position + i] = static_cast<unsigned char>((value >> (8 * i)) & 0xff);
}

Bytes stringBlock(const std::vector<std::string> &lines) {
    Bytes block;
    for (const std::string &line : lines) {
        std::size_t length = 2 + line.size() + 1;
        if (length % 2) ++length;
        std::size_t at = block.size();
        block.resize(at + length, 0);
        put16(block, at, static_cast<std::uint32_t>(length));
        std::memcpy(block.data() + at + 2, line.data(), line.size());
    }
    return block;
}

namespace {

void append(Bytes &out, const Bytes &more) {
    out.insert(out.end(), more.begin(), more.end());
}

Bytes encodeSamples(const TraceShape &trace) {
    Bytes data;
    for (double s : trace.samples) {
        std::size_t at = data.size();
        switch (trace.format) {
        case 1:
            data.resize(at + 2);
            put16(data, at, static_cast<std::uint16_t>(static_cast<std::int16_t>(s)));
            break;
        case 2:
            data.resize(at + 4);
            put32(data, at, static_cast<std::uint32_t>(static_cast<std::int32_t>(s)));
            break;
        case 4: {
            float f = static_cast<float>(s);
            std::uint32_t v;
            std::memcpy(&v, &f, 4);
            data.resize(at + 4);
            put32(data, at, v);
            break;
        }
        case 5: {
            std::uint64_t v;
            std::memcpy(&v, &s, 8);
            data.resize(at + 8);
            put32(data, at, static_cast<std::uint32_t>(v));
            put32(data, at + 4, static_cast<std::uint32_t>(v >> 32));
            break;
        }
        default: break;
        }
    }
    return data;
}

}  // namespace

Bytes buildSeg2(const FileShape &shape) {
    std::vector<int> order = shape.pointerTraces;
    if (order.empty())
        for (std::size_t i = 0; i < shape.traces.size(); ++i) order.push_back(static_cast<int>(i));
    const std::size_t pointerCount = order.size();

    Bytes out(32, 0);
    put16(out, 0, 0x3A55);
    put16(out, 2, 1);
    const std::int64_t m = shape.pointerBlockSize >= 0 ? shape.pointerBlockSize
                                                       : static_cast<std::int64_t>(4 * pointerCount);
    put16(out, 4, static_cast<std::uint32_t>(m));
    const std::int64_t n = shape.traceCountField >= 0 ? shape.traceCountField
                                                      : static_cast<std::int64_t>(pointerCount);
    put16(out, 6, static_cast<std::uint32_t>(n));
    out.resize(32 + 4 * pointerCount + shape.pointerBlockPadding, 0);
    append(out, stringBlock(shape.strings));

    std::vector<std::uint32_t> positions;
    for (const TraceShape &trace : shape.traces) {
        positions.push_back(static_cast<std::uint32_t>(out.size()));
        Bytes strings = stringBlock(trace.strings);
        Bytes data = encodeSamples(trace);
        std::size_t descriptorSize = 32 + strings.size() + trace.descriptorPadding;
        std::size_t at = out.size();
        out.resize(at + 32, 0);
        put16(out, at, 0x4422);
        put16(out, at + 2, static_cast<std::uint32_t>(descriptorSize));
        const std::int64_t y = trace.dataSizeField >= 0
                                   ? trace.dataSizeField
                                   : static_cast<std::int64_t>(data.size() + trace.dataPadding);
        put32(out, at + 4, static_cast<std::uint32_t>(y));
        const std::int64_t ns = trace.sampleCountField >= 0
                                    ? trace.sampleCountField
                                    : static_cast<std::int64_t>(trace.samples.size());
        put32(out, at + 8, static_cast<std::uint32_t>(ns));
        out[at + 12] = static_cast<unsigned char>(trace.format);
        append(out, strings);
        out.resize(out.size() + trace.descriptorPadding, 0);
        append(out, data);
        out.resize(out.size() + trace.dataPadding, 0);
    }
    for (std::size_t i = 0; i < pointerCount; ++i) {
        std::size_t index = static_cast<std::size_t>(order[i]);
        put32(out, 32 + 4 * i, index < positions.size() ? positions[index] : 0xFFFFFFF0u);
    }
    return out;
}

void writeBytes(const std::string &path, const Bytes &bytes) {
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("Cannot create " + path);
    bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    ok = (std::fclose(file) == 0) && ok;
    if (!ok) throw std::runtime_error("Cannot write " + path);
}

double sampleVelocity(double f) {
    // A normally dispersive fundamental mode: slow at high frequencies.
    return 200.0 + 400.0 * std::exp(-(f - 5.0) / 15.0);
}

double modeVelocity(const WaveMode &mode, double f) {
    const std::vector<double> &fs = mode.frequencies, &vs = mode.velocities;
    if (fs.empty()) return sampleVelocity(f);
    if (f <= fs.front()) return vs.front();
    for (std::size_t i = 1; i < fs.size(); ++i)
        if (f <= fs[i]) return vs[i - 1] + (vs[i] - vs[i - 1]) * (f - fs[i - 1]) / (fs[i] - fs[i - 1]);
    return vs.back();
}

FileShape syntheticGather(const GatherShape &shape) {
    const double duration = shape.samples * shape.interval;
    const double df = 1.0 / duration;
    const double t0 = 0.05 * duration;
    FileShape file;
    char line[160];
    std::snprintf(line, sizeof line, "SAMPLE_INTERVAL %.9g", shape.interval);
    file.strings = {"ACQUISITION_DATE 16/DEC/2026", "INSTRUMENT SORVANE SYNTHETIC", line,
                    "SOURCE_LOCATION 0 0 0", "NOTE synthetic single-mode surface wave"};
    unsigned state = shape.seed * 2654435761u + 12345u;
    auto noise = [&state]() {
        state = state * 1664525u + 1013904223u;
        return (static_cast<double>(state >> 8) / 16777216.0) * 2.0 - 1.0;
    };
    const std::vector<WaveMode> modes = shape.modes.empty() ? std::vector<WaveMode>(1) : shape.modes;
    std::vector<std::vector<double>> traces;
    for (int t = 0; t < shape.traces; ++t) {
        const double x = shape.firstOffset + shape.spacing * t;
        std::vector<double> &trace = traces.emplace_back(static_cast<std::size_t>(shape.samples), 0.0);
        // Sum of bin-exact sinusoids from 3 Hz to 90 Hz with a smooth band.
        for (int k = static_cast<int>(std::ceil(3.0 / df)); k * df <= 90.0; ++k) {
            const double f = k * df;
            const double a = std::exp(-std::pow((f - 30.0) / 30.0, 2.0));
            const std::complex<double> step = std::polar(1.0, 2.0 * pi * f * shape.interval);
            for (const WaveMode &mode : modes) {
                if (f < mode.fromFrequency || f > mode.toFrequency) continue;
                const double phase0 = -2.0 * pi * f * (t0 + x / modeVelocity(mode, f));
                std::complex<double> w = std::polar(a * mode.amplitude * std::sqrt(10.0 / x), phase0);
                for (int n = 0; n < shape.samples; ++n) {
                    trace[static_cast<std::size_t>(n)] += w.real();
                    w *= step;
                }
            }
        }
    }
    double gatherPeak = 0.0;
    for (const std::vector<double> &trace : traces)
        for (double s : trace) gatherPeak = std::fmax(gatherPeak, std::fabs(s));
    for (int t = 0; t < shape.traces; ++t) {
        const double x = shape.firstOffset + shape.spacing * t;
        const std::vector<double> &trace = traces[static_cast<std::size_t>(t)];
        double peak = gatherPeak;
        if (shape.samePeak) {
            peak = 0.0;
            for (double s : trace) peak = std::fmax(peak, std::fabs(s));
        }
        TraceShape out;
        out.format = 4;
        for (double s : trace)
            out.samples.push_back(s / (peak > 0 ? peak : 1.0) + shape.noise * noise());
        char receiver[80];
        std::snprintf(receiver, sizeof receiver, "RECEIVER_LOCATION %.6g", x);
        out.strings = {"CHANNEL_NUMBER " + std::to_string(t + 1), receiver, line, "DESCALING_FACTOR 1",
                       "SOURCE_LOCATION 0 0 0"};
        file.traces.push_back(out);
    }
    return file;
}

DispersionCurve sampleCurve(const ArrayLimits &array) {
    DispersionCurve curve;
    curve.array = array;
    for (double f = 8.0; f <= 60.0; f += 2.0) {
        CurvePoint point;
        point.frequency = f;
        point.velocity = sampleVelocity(f);
        point.velocityLow = 0.94 * point.velocity;
        point.velocityHigh = 1.06 * point.velocity;
        point.wavelength = point.velocity / f;
        point.coherence = 0.9;
        point.flags.nearField = point.wavelength > array.meanOffset;
        curve.points.push_back(point);
    }
    return curve;
}

}  // namespace sorvane
