// A small SEG-2 writer for tests, benchmarks and the sample generator. It
// builds exactly the bytes a case needs, odd layouts included.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "seg2/seg2.h"

namespace sorvane {

struct TraceShape {
    int format = 4;                       // 1, 2, 4 or 5 (others write no samples)
    std::vector<double> samples;          // encoded in the format, before descaling
    std::vector<std::string> strings;     // keyword lines, e.g. "SAMPLE_INTERVAL 0.001"
    std::int64_t sampleCountField = -1;   // NS as written; -1: samples.size()
    std::int64_t dataSizeField = -1;      // Y as written; -1: the encoded size
    std::uint32_t descriptorPadding = 0;  // zero bytes after the string block
    std::uint32_t dataPadding = 0;        // zero bytes after the samples
};

struct FileShape {
    std::vector<std::string> strings;  // file string block
    std::vector<TraceShape> traces;
    std::int64_t pointerBlockSize = -1;     // M as written; -1: 4 x pointer count
    std::uint32_t pointerBlockPadding = 0;  // zero bytes between pointers and strings
    std::vector<int> pointerTraces;         // trace index named by each pointer; empty: 0..N-1
    std::int64_t traceCountField = -1;      // N as written; -1: pointer count
};

// One string-block entry per line: length, text, NUL, padded to an even size.
Bytes stringBlock(const std::vector<std::string> &lines);

// The whole file.
Bytes buildSeg2(const FileShape &shape);

// Little-endian stores into an existing image, for crafted cases.
void put16(Bytes &bytes, std::size_t position, std::uint32_t value);
void put32(Bytes &bytes, std::size_t position, std::uint32_t value);

// Writes bytes to path; throws std::runtime_error on failure.
void writeBytes(const std::string &path, const Bytes &bytes);

// --- synthetic shot gather

// Phase velocity (m/s) of the generator's surface wave at frequency f (Hz).
double sampleVelocity(double f);

// One surface-wave mode: phase velocity (m/s) at the given frequencies (Hz,
// ascending), linear in between and constant beyond the ends.
struct WaveMode {
    std::vector<double> frequencies;
    std::vector<double> velocities;
    double amplitude = 1.0;  // relative to the one mode of sampleVelocity
    // The band the mode carries energy in, Hz; outside it the mode is absent.
    double fromFrequency = 0.0;
    double toFrequency = 1e9;
};

struct GatherShape {
    int traces = 24;
    int samples = 1000;
    double interval = 0.001;  // seconds
    double spacing = 1.0;     // metres between geophones
    double firstOffset = 10.0;
    double noise = 0.01;  // relative to the peak amplitude
    unsigned seed = 1;
    std::vector<WaveMode> modes;  // empty: one mode of sampleVelocity
    // true: every trace peaks at 1; false: the gather's largest trace does,
    // and amplitude falls with offset as in the field (spreading).
    bool samePeak = true;
};

// The phase velocity of a mode at frequency f (Hz).
double modeVelocity(const WaveMode &mode, double f);

// A gather of dispersive surface waves (by default one), as float samples with the usual
// keywords (SAMPLE_INTERVAL, RECEIVER_LOCATION, SOURCE_LOCATION, ...).
FileShape syntheticGather(const GatherShape &shape);

// The gather's known curve as a pick would give it, for figures: a point
// every 2 Hz from 8 to 60 Hz on sampleVelocity, bounds at -6 % and +6 %,
// flagged near-field where the wavelength passes array.meanOffset.
DispersionCurve sampleCurve(const ArrayLimits &array);

}  // namespace sorvane
