// Geometry given on the command line. Crews often leave the geometry out of
// the recorder, so the new modes let the user state the spread or a file of
// receiver positions; these replace the header positions for one run and the
// file on disk is not touched.
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "seg2/seg2.h"

namespace sorvane {

namespace {

const char *const geometryHint = "give the geometry with --spread X1 DX or --positions FILE";

void placeTrace(Trace &trace, const Vec3 &receiver, const Vec3 &source) {
    trace.receiver = receiver;
    trace.source = source;
    trace.offset = distance(receiver, source);
}

// A whole field as one finite number, or false.
bool parseNumber(const std::string &field, double &value) {
    const std::string text = trim(field);
    if (text.empty()) return false;
    char *end = nullptr;
    errno = 0;
    const double parsed = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || errno == ERANGE || !std::isfinite(parsed)) return false;
    value = parsed;
    return true;
}

std::vector<std::string> splitFields(const std::string &line) {
    std::vector<std::string> fields;
    std::string field;
    std::istringstream in(line);
    while (std::getline(in, field, ',')) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    return fields;
}

}  // namespace

bool parsePoint(const std::string &text, Vec3 &point) {
    const std::vector<std::string> fields = splitFields(text);
    if (fields.empty() || fields.size() > 3) return false;
    double values[3] = {0.0, 0.0, 0.0};
    for (std::size_t i = 0; i < fields.size(); ++i)
        if (!parseNumber(fields[i], values[i])) return false;
    point = Vec3{values[0], values[1], values[2], true};
    return true;
}

std::vector<Vec3> readPositions(const std::string &path) {
    std::string bytes;
    switch (readRegularFile(path, maxPositionsFileBytes, bytes)) {
    case ReadFault::NoFault: break;
    case ReadFault::Open: throw std::runtime_error("Cannot open positions file: " + path);
    case ReadFault::NotRegular:
        throw std::runtime_error("Positions file " + path + " is not a regular file");
    case ReadFault::TooLarge:
        throw std::runtime_error("Positions file " + path + " is larger than " +
                                 std::to_string(maxPositionsFileBytes) + " bytes");
    case ReadFault::Read: throw std::runtime_error("Cannot read positions file: " + path);
    }
    std::istringstream in(bytes);
    std::vector<Vec3> receivers;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        const std::string text = trim(line);
        if (text.empty() || text[0] == '#') continue;
        // A header naming the columns may stand before the first row.
        if (receivers.empty() && text.compare(0, 10, "receiver_x") == 0) continue;
        Vec3 receiver;
        if (!parsePoint(text, receiver))
            throw std::runtime_error("Positions file " + path + ", line " + std::to_string(number) +
                                     ": expected receiver_x[,receiver_y[,receiver_z]] as finite "
                                     "numbers, found \"" +
                                     text + "\"");
        receivers.push_back(receiver);
    }
    return receivers;
}

namespace {

void applySpread(Seg2Data &record, double firstOffset, double spacing) {
    if (!std::isfinite(firstOffset) || !std::isfinite(spacing))
        throw std::runtime_error("--spread needs two finite numbers: X1 DX");
    if (spacing == 0.0) throw std::runtime_error("--spread DX must not be 0");
    const Vec3 shot{0.0, 0.0, 0.0, true};
    record.source = shot;
    for (std::size_t i = 0; i < record.traces.size(); ++i) {
        const double x = firstOffset + static_cast<double>(i) * spacing;
        placeTrace(record.traces[i], Vec3{x, 0.0, 0.0, true}, shot);
    }
}

void applyPositions(Seg2Data &record, const std::vector<Vec3> &receivers, const std::string &path) {
    if (receivers.size() != record.traces.size())
        throw std::runtime_error("Positions file " + path + " has " + std::to_string(receivers.size()) +
                                 " rows, the record has " + std::to_string(record.traces.size()) +
                                 " traces");
    for (std::size_t i = 0; i < receivers.size(); ++i)
        placeTrace(record.traces[i], receivers[i], record.source);
}

void applySource(Seg2Data &record, const Vec3 &source) {
    record.source = source;
    for (Trace &trace : record.traces) placeTrace(trace, trace.receiver, source);
}

}  // namespace

std::string applyGeometry(Seg2Data &record, const GeometryOptions &options) {
    if (options.spread && !options.positionsFile.empty())
        throw std::runtime_error("Give the geometry with --spread or with --positions, not both");
    if (options.spread && options.source)
        throw std::runtime_error("--spread puts the shot at offset 0; --source goes with --positions");
    if (options.spread) {
        applySpread(record, options.firstOffset, options.spacing);
        return "--spread " + formatGeneral(options.firstOffset) + " " + formatGeneral(options.spacing);
    }
    std::string origin = "headers";
    if (options.source) applySource(record, options.sourcePosition);
    if (!options.positionsFile.empty()) {
        applyPositions(record, readPositions(options.positionsFile), options.positionsFile);
        origin = "positions file " + baseName(options.positionsFile);
    } else if (options.source) {
        origin = "header receivers";
    }
    if (options.source) {
        const Vec3 &s = options.sourcePosition;
        origin += ", --source " + formatGeneral(s.x) + "," + formatGeneral(s.y) + "," +
                  formatGeneral(s.z);
    }
    return origin;
}

void requireDistinctOffsets(const Seg2Data &record) {
    const std::vector<Trace> &traces = record.traces;
    if (traces.size() < 2) return;
    bool oneReceiver = true;
    bool oneOffset = true;
    for (const Trace &trace : traces) {
        const Vec3 &r = trace.receiver;
        const Vec3 &first = traces.front().receiver;
        if (r.x != first.x || r.y != first.y || r.z != first.z) oneReceiver = false;
        if (trace.offset != traces.front().offset) oneOffset = false;
    }
    const Vec3 &r = traces.front().receiver;
    if (oneReceiver)
        throw std::runtime_error("Every receiver stands at " + formatGeneral(r.x) + " " +
                                 formatGeneral(r.y) + " " + formatGeneral(r.z) + ": " + geometryHint);
    if (oneOffset)
        throw std::runtime_error("Every source-receiver offset is " +
                                 formatGeneral(traces.front().offset) + " m: " + geometryHint);
}

void requireReceiverPositions(const Seg2Data &record) {
    std::size_t missing = 0, first = 0;
    for (std::size_t i = record.traces.size(); i-- > 0;)
        if (!parseVec3(record.traces[i].strings, "RECEIVER_LOCATION").valid) ++missing, first = i;
    if (missing == 0) return;
    if (missing == record.traces.size())
        throw std::runtime_error(std::string("The record gives no receiver positions: ") + geometryHint);
    throw std::runtime_error("The record gives no receiver position for trace " +
                             std::to_string(first + 1) + ": " + geometryHint);
}

void requireHeaderGeometry(const Seg2Data &record) {
    requireReceiverPositions(record);
    requireDistinctOffsets(record);
}

void requireFiniteOffsets(const Seg2Data &record) {
    for (std::size_t i = 0; i < record.traces.size(); ++i)
        if (!std::isfinite(record.traces[i].offset))
            throw std::runtime_error("Trace " + std::to_string(i + 1) +
                                     ": the source-receiver offset is not a finite number of metres");
}

std::string useGeometry(Seg2Data &record, const GeometryOptions &geometry) {
    const std::string origin = applyGeometry(record, geometry);
    requireFiniteOffsets(record);
    // The reader stands a trace without a location keyword i metres along
    // x; that is no survey's geometry, so it is not measured on.
    if (!geometry.spread && geometry.positionsFile.empty()) requireReceiverPositions(record);
    requireDistinctOffsets(record);
    return origin;
}

}  // namespace sorvane
