// The SEG-2 reader: one read of the whole file into memory, then every field
// decoded from that array. Positions are computed in 64 bits so that no
// crafted pointer or size can make a bounds check wrap around.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "seg2/seg2.h"

namespace sorvane {

std::uint32_t u16(const Bytes &bytes, std::uint64_t position) {
    if (position > bytes.size() || bytes.size() - position < 2)
        throw std::runtime_error("Unexpected end of file");
    return static_cast<std::uint32_t>(bytes[position]) |
           (static_cast<std::uint32_t>(bytes[position + 1]) << 8);
}

std::uint32_t u32(const Bytes &bytes, std::uint64_t position) {
    if (position > bytes.size() || bytes.size() - position < 4)
        throw std::runtime_error("Unexpected end of file");
    return static_cast<std::uint32_t>(bytes[position]) |
           (static_cast<std::uint32_t>(bytes[position + 1]) << 8) |
           (static_cast<std::uint32_t>(bytes[position + 2]) << 16) |
           (static_cast<std::uint32_t>(bytes[position + 3]) << 24);
}

namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

Bytes readWholeFile(const std::string &path) {
    // Opened without blocking so that a FIFO cannot hang the reader (its
    // size cannot be determined, so it is reported as empty below). A
    // directory opens on Linux and reports a size that depends on the file
    // system; it is no input file.
    const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    struct stat info;
    if (fd < 0) throw std::runtime_error("Cannot open input file: " + path);
    if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
        close(fd);
        throw std::runtime_error("Cannot open input file: " + path);
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    std::unique_ptr<std::FILE, FileCloser> file(fdopen(fd, "rb"));
    if (!file) {
        close(fd);
        throw std::runtime_error("Cannot open input file: " + path);
    }
    long size = -1;
    if (std::fseek(file.get(), 0, SEEK_END) == 0) size = std::ftell(file.get());
    if (size <= 0) throw std::runtime_error("Input file is empty");
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        throw std::runtime_error("Could not read complete input file");
    Bytes bytes(static_cast<std::size_t>(size));
    if (std::fread(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        throw std::runtime_error("Could not read complete input file");
    return bytes;
}

double sampleAt(const unsigned char *p, int format) {
    switch (format) {
    case 1: {
        std::uint16_t v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        return static_cast<double>(static_cast<std::int16_t>(v));
    }
    case 2: {
        std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) |
                          (static_cast<std::uint32_t>(p[3]) << 24);
        return static_cast<double>(static_cast<std::int32_t>(v));
    }
    case 4: {
        std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) |
                          (static_cast<std::uint32_t>(p[3]) << 24);
        float f;
        std::memcpy(&f, &v, sizeof f);
        return static_cast<double>(f);
    }
    default: {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    }
    }
}

unsigned sampleWidth(int format) {
    switch (format) {
    case 1: return 2;
    case 2: return 4;
    case 4: return 4;
    case 5: return 8;
    default: return 0;
    }
}

}  // namespace

Seg2Data readSeg2(const std::string &path) {
    return parseSeg2(readWholeFile(path));
}

bool recordFileName(const std::string &name) {
    if (name.size() < 4) return false;
    std::string extension = name.substr(name.size() - 4);
    for (char &c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return extension == ".sg2" || extension == ".dat";
}

Seg2Data parseSeg2(const Bytes &bytes) {
    const std::uint64_t size = bytes.size();
    if (size == 0) throw std::runtime_error("Input file is empty");
    if (size < 32 || u16(bytes, 0) != 0x3A55)
        throw std::runtime_error("Not a supported little-endian SEG-2 file");

    const std::uint64_t pointerBlockSize = u16(bytes, 4);
    const std::uint64_t traceCount = u16(bytes, 6);
    if (traceCount == 0 || size < 32 + 4 * traceCount)
        throw std::runtime_error("Invalid SEG-2 trace pointer block");

    std::vector<std::uint64_t> pointers(traceCount);
    for (std::uint64_t i = 0; i < traceCount; ++i) pointers[i] = u32(bytes, 32 + 4 * i);

    Seg2Data record;
    parseStrings(bytes, 32 + pointerBlockSize, pointers[0], record.strings);
    record.source = parseVec3(record.strings, "SOURCE_LOCATION");

    record.traces.reserve(traceCount);
    for (std::uint64_t i = 0; i < traceCount; ++i) {
        const std::string number = std::to_string(i + 1);
        const std::uint64_t p = pointers[i];
        if (p + 32 > size || u16(bytes, p) != 0x4422)
            throw std::runtime_error("Invalid trace descriptor at trace " + number);
        const std::uint64_t descriptorSize = u16(bytes, p + 2);
        const std::uint64_t dataSize = u32(bytes, p + 4);
        const std::uint64_t sampleCount = u32(bytes, p + 8);
        const int format = bytes[p + 12];
        if (descriptorSize < 32 || p + descriptorSize + dataSize > size)
            throw std::runtime_error("Invalid trace size at trace " + number);

        Trace trace;
        parseStrings(bytes, p + 32, p + descriptorSize, trace.strings);

        trace.receiver = parseVec3(trace.strings, "RECEIVER_LOCATION");
        if (!trace.receiver.valid) trace.receiver = Vec3{static_cast<double>(i), 0.0, 0.0, true};
        trace.source = parseVec3(trace.strings, "SOURCE_LOCATION");
        if (!trace.source.valid)
            trace.source = record.source.valid ? record.source : Vec3{0.0, 0.0, 0.0, true};
        if (!record.source.valid) record.source = trace.source;

        const double dx = trace.receiver.x - trace.source.x;
        const double dy = trace.receiver.y - trace.source.y;
        const double dz = trace.receiver.z - trace.source.z;
        trace.offset = std::sqrt(dx * dx + dy * dy + dz * dz);

        trace.descalingFactor = getDouble(trace.strings, "DESCALING_FACTOR", 1.0);
        const double interval = getDouble(trace.strings, "SAMPLE_INTERVAL", 0.0);
        if (interval > 0.0) record.sampleInterval = interval;

        const std::uint64_t width = sampleWidth(format);
        if (width == 0 || dataSize < sampleCount * width)
            throw std::runtime_error("Unsupported SEG-2 sample format " + std::to_string(format));

        trace.samples.resize(static_cast<std::size_t>(sampleCount));
        const unsigned char *data = bytes.data() + p + descriptorSize;
        for (std::uint64_t k = 0; k < sampleCount; ++k)
            trace.samples[k] = sampleAt(data + k * width, format) * trace.descalingFactor;

        record.traces.push_back(std::move(trace));
    }

    const double interval = getDouble(record.strings, "SAMPLE_INTERVAL", 0.0);
    if (interval > 0.0) record.sampleInterval = interval;
    return record;
}

}  // namespace sorvane
