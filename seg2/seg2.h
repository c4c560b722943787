// SEG-2 input: the record model, the reader and the string-block utilities.
//
// Only little-endian SEG-2 files are read. Every multi-byte field is assembled
// from bytes, so the reader does not depend on the host's byte order.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "base/base.h"

namespace sorvane {

using KeywordMap = std::map<std::string, std::string>;

struct Trace {
    std::vector<double> samples;  // descaling already applied
    KeywordMap strings;
    Vec3 receiver;
    Vec3 source;
    double offset = 0.0;  // source-receiver distance, metres
    double descalingFactor = 1.0;
};

// The header counts traces in 16 bits.
constexpr std::size_t maxSeg2Traces = 65535;

struct Seg2Data {
    std::vector<Trace> traces;  // at most maxSeg2Traces
    KeywordMap strings;
    double sampleInterval = 0.001;  // seconds
    Vec3 source;
};

using Bytes = std::vector<unsigned char>;

// The file image the reader decodes, whoever holds its bytes: a Bytes, or the
// reader's own buffer, which the read fills without zeroing it first.
struct ByteView {
    ByteView(const unsigned char *first, std::uint64_t count) : data(first), size(count) {}
    ByteView(const Bytes &bytes) : data(bytes.data()), size(bytes.size()) {}
    const unsigned char *data;
    std::uint64_t size;
};

// --- reader

// How a trace whose data block is shorter than its samples is reported:
// "Unsupported SEG-2 sample format <code>", the words of --info, --pgm,
// --ppm and the interactive mode, which stay as first released; or "Trace
// <n>: its data block is shorter than its samples", which the newer modes
// use.
enum class ShortTrace { FormatMessage, OwnMessage };

// Reads a whole SEG-2 file; throws std::runtime_error with a one-line message.
Seg2Data readSeg2(const std::string &path, ShortTrace shortTrace = ShortTrace::FormatMessage);

// The same reader over a file image already in memory (the file path above
// goes through it too).
Seg2Data parseSeg2(ByteView bytes, ShortTrace shortTrace = ShortTrace::FormatMessage);

// True for a name ending in .sg2 or .dat in any letter case: the names
// that folders of records are searched for.
bool recordFileName(const std::string &name);

// The identifier a SEG-2 file begins with (file descriptor block ID).
constexpr std::uint32_t seg2BlockId = 0x3A55;

// True when path names a regular file that begins with seg2BlockId, whether
// or not the rest of it reads: the files no output may replace.
bool isSeg2File(const std::string &path);

// --- string blocks and keywords

// Adds the entries of the string block [start, end) to map.
void parseStrings(ByteView bytes, std::uint64_t start, std::uint64_t end, KeywordMap &map);

// Strips " \t\r\n" from both ends.
std::string trim(const std::string &text);

// The number that starts the value of key (strtod rules), or fallback.
double getDouble(const KeywordMap &map, const std::string &key, double fallback);

// Up to three numbers read from the value of key as a stream reads them.
Vec3 parseVec3(const KeywordMap &map, const std::string &key);

// --- geometry given on the command line

// Replaces the header geometry for one run; the file is not changed.
struct GeometryOptions {
    bool spread = false;        // --spread X1 DX
    double firstOffset = 0.0;   // X1, metres from the shot to receiver 1
    double spacing = 0.0;       // DX, metres; negative for a reverse shot
    std::string positionsFile;  // --positions FILE: receiver_x[,y[,z]] per trace
    bool source = false;        // --source X[,Y[,Z]]
    Vec3 sourcePosition;
};

// Applies the options and returns where the geometry came from ("headers",
// "--spread 5 1", "positions file p.csv", with ", --source x,y,z" when the
// shot was given). --spread puts the shot at x = 0 and receiver i (from 0) at
// x = X1 + i DX on a line through it; offsets are the straight-line distances.
std::string applyGeometry(Seg2Data &record, const GeometryOptions &options);

// "X[,Y[,Z]]": one to three finite numbers separated by commas.
bool parsePoint(const std::string &text, Vec3 &point);

// Throws when every receiver stands at one place or every offset is the
// same: no dispersion can be measured, and the message names the options
// that give the geometry.
void requireDistinctOffsets(const Seg2Data &record);

// Throws when a trace has no readable RECEIVER_LOCATION keyword: the
// reader's stand-in positions are no geometry to measure on.
void requireReceiverPositions(const Seg2Data &record);

// Both checks above, for a record measured with its header geometry.
void requireHeaderGeometry(const Seg2Data &record);

// Throws when an offset is not a finite number of metres: a coordinate
// difference past about 1.3e154 m overflows its square. Finite offsets are
// at most that, so their sum over 65535 traces is finite too.
void requireFiniteOffsets(const Seg2Data &record);

// applyGeometry, then the checks (finite offsets; receiver positions only
// when the headers give them): what every mode that measures dispersion
// uses; returns where the geometry came from.
std::string useGeometry(Seg2Data &record, const GeometryOptions &geometry);

// --- internals, declared for the tests

// Little-endian fields; throw "Unexpected end of file" past the end.
std::uint32_t u16(ByteView bytes, std::uint64_t position);
std::uint32_t u32(ByteView bytes, std::uint64_t position);

// Receiver rows of a positions file, one per trace in file order; blank and
// "#" lines and a first line starting "receiver_x" are skipped. The file is
// a regular one of at most maxPositionsFileBytes (65535 rows of three long
// numbers fit many times over).
constexpr std::uint64_t maxPositionsFileBytes = 16 * 1024 * 1024;
std::vector<Vec3> readPositions(const std::string &path);

}  // namespace sorvane
