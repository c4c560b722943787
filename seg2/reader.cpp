// The SEG-2 reader: one read of the whole file into memory, then every field
// decoded from that array. Positions are computed in 64 bits so that no
// crafted pointer or size can make a bounds check wrap around.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <unordered_set>

#include "seg2/seg2.h"

namespace sorvane {

std::uint32_t u16(ByteView bytes, std::uint64_t position) {
    if (position > bytes.size || bytes.size - position < 2)
        throw std::runtime_error("Unexpected end of file");
    const unsigned char *p = bytes.data + position;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8);
}

std::uint32_t u32(ByteView bytes, std::uint64_t position) {
    if (position > bytes.size || bytes.size - position < 4)
        throw std::runtime_error("Unexpected end of file");
    const unsigned char *p = bytes.data + position;
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

namespace {

// The checks of the file descriptor block, from its first 32 bytes (or as
// many as the file has) and the file's size.
void checkFileHeader(ByteView head, std::uint64_t size) {
    if (size == 0) throw std::runtime_error("Input file is empty");
    if (size < 32 || head.size < 32 || u16(head, 0) != seg2BlockId)
        throw std::runtime_error("Not a supported little-endian SEG-2 file");
    const std::uint64_t traceCount = u16(head, 6);
    if (traceCount == 0 || size < 32 + 4 * traceCount)
        throw std::runtime_error("Invalid SEG-2 trace pointer block");
}

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};

// The whole file in one read, into a buffer the read fills (not zeroed
// first); count receives its size.
std::unique_ptr<unsigned char[]> readWholeFile(const std::string &path, std::size_t &count) {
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
    // The header first, so that a large file that is no record is not read whole.
    unsigned char head[32];
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        throw std::runtime_error("Could not read complete input file");
    const std::size_t headSize = std::fread(head, 1, sizeof head, file.get());
    if (headSize < std::min<std::uint64_t>(sizeof head, static_cast<std::uint64_t>(size)))
        throw std::runtime_error("Could not read complete input file");
    checkFileHeader(ByteView(head, headSize), static_cast<std::uint64_t>(size));
    if (std::fseek(file.get(), 0, SEEK_SET) != 0)
        throw std::runtime_error("Could not read complete input file");
    count = static_cast<std::size_t>(size);
    std::unique_ptr<unsigned char[]> bytes(new unsigned char[count]);
    if (std::fread(bytes.get(), 1, count, file.get()) != count)
        throw std::runtime_error("Could not read complete input file");
    return bytes;
}

// One sample of format Format (1, 2, 4 or 5) at p, little-endian.
template <int Format>
double sampleAt(const unsigned char *p) {
    if constexpr (Format == 1) {
        std::uint16_t v = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
        return static_cast<double>(static_cast<std::int16_t>(v));
    } else if constexpr (Format == 5) {
        std::uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
        double d;
        std::memcpy(&d, &v, sizeof d);
        return d;
    } else {
        std::uint32_t v = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                          (static_cast<std::uint32_t>(p[2]) << 16) |
                          (static_cast<std::uint32_t>(p[3]) << 24);
        if constexpr (Format == 2) return static_cast<double>(static_cast<std::int32_t>(v));
        float f;
        std::memcpy(&f, &v, sizeof f);
        return static_cast<double>(f);
    }
}

// Every sample of a data block, descaled; one loop per format, so that the
// format is decided once per trace rather than once per sample.
template <int Format>
void convertSamples(const unsigned char *data, double factor, std::vector<double> &samples) {
    constexpr std::size_t width = Format == 1 ? 2 : Format == 5 ? 8 : 4;
    for (std::size_t k = 0; k < samples.size(); ++k)
        samples[k] = sampleAt<Format>(data + k * width) * factor;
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

Seg2Data readSeg2(const std::string &path, ShortTrace shortTrace) {
    std::size_t size = 0;
    const std::unique_ptr<unsigned char[]> bytes = readWholeFile(path, size);
    return parseSeg2(ByteView(bytes.get(), size), shortTrace);
}

bool recordFileName(const std::string &name) {
    if (name.size() < 4) return false;
    const std::string extension = lowerCase(name.substr(name.size() - 4));
    return extension == ".sg2" || extension == ".dat";
}

bool isSeg2File(const std::string &path) {
    struct stat info;
    // Only a regular file is opened: opening a FIFO would wait for a writer.
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    unsigned char head[2];
    const bool whole = read(fd, head, 2) == 2;
    close(fd);
    return whole && u16(ByteView(head, 2), 0) == seg2BlockId;
}

Seg2Data parseSeg2(ByteView bytes, ShortTrace shortTrace) {
    const std::uint64_t size = bytes.size;
    checkFileHeader(bytes, size);
    const std::uint64_t pointerBlockSize = u16(bytes, 4);
    const std::uint64_t traceCount = u16(bytes, 6);

    std::vector<std::uint64_t> pointers(traceCount);
    for (std::uint64_t i = 0; i < traceCount; ++i) pointers[i] = u32(bytes, 32 + 4 * i);

    Seg2Data record;
    parseStrings(bytes, 32 + pointerBlockSize, pointers[0], record.strings);
    record.source = parseVec3(record.strings, "SOURCE_LOCATION");

    // Pointers may repeat. The distinct trace blocks must fit in the file:
    // their descriptor bytes together, and their sample bytes together, are
    // counted once against the file size (distinct pointers may overlap, so
    // each block fitting alone is not enough). A repeated block is counted
    // again, in a total of its own that may reach repeatAllowance times the
    // file size. This bounds the record's memory by a small multiple of the
    // file size, however often a few kilobytes name one big descriptor.
    const std::uint64_t repeatAllowance = 4;
    std::unordered_set<std::uint64_t> seen;
    std::uint64_t totals[2][2] = {};  // [repeat][0: descriptor bytes, 1: sample bytes]
    auto fits = [&](bool repeat, int kind, std::uint64_t count) {
        std::uint64_t &total = totals[repeat ? 1 : 0][kind];
        total += count;
        return total <= (repeat ? repeatAllowance * size : size);
    };
    record.traces.reserve(traceCount);
    for (std::uint64_t i = 0; i < traceCount; ++i) {
        const std::string number = std::to_string(i + 1);
        const std::uint64_t p = pointers[i];
        if (p + 32 > size || u16(bytes, p) != 0x4422)
            throw std::runtime_error("Invalid trace descriptor at trace " + number);
        const std::uint64_t descriptorSize = u16(bytes, p + 2);
        const std::uint64_t dataSize = u32(bytes, p + 4);
        const std::uint64_t sampleCount = u32(bytes, p + 8);
        const int format = bytes.data[p + 12];
        const bool repeat = !seen.insert(p).second;
        if (descriptorSize < 32 || p + descriptorSize + dataSize > size ||
            !fits(repeat, 0, descriptorSize))
            throw std::runtime_error("Invalid trace size at trace " + number);

        Trace trace;
        parseStrings(bytes, p + 32, p + descriptorSize, trace.strings);

        trace.receiver = parseVec3(trace.strings, "RECEIVER_LOCATION");
        if (!trace.receiver.valid) trace.receiver = Vec3{static_cast<double>(i), 0.0, 0.0, true};
        trace.source = parseVec3(trace.strings, "SOURCE_LOCATION");
        if (!trace.source.valid)
            trace.source = record.source.valid ? record.source : Vec3{0.0, 0.0, 0.0, true};
        if (!record.source.valid) record.source = trace.source;

        trace.offset = distance(trace.receiver, trace.source);

        trace.descalingFactor = getDouble(trace.strings, "DESCALING_FACTOR", 1.0);
        const double interval = getDouble(trace.strings, "SAMPLE_INTERVAL", 0.0);
        if (interval > 0.0) record.sampleInterval = interval;

        const std::uint64_t width = sampleWidth(format);
        if (width != 0 && dataSize < sampleCount * width && shortTrace == ShortTrace::OwnMessage)
            throw std::runtime_error("Trace " + number + ": its data block is shorter than its samples");
        if (width == 0 || dataSize < sampleCount * width)
            throw std::runtime_error("Unsupported SEG-2 sample format " + std::to_string(format));
        if (!fits(repeat, 1, sampleCount * width))
            throw std::runtime_error("Invalid trace size at trace " + number);

        trace.samples.resize(static_cast<std::size_t>(sampleCount));
        const unsigned char *data = bytes.data + p + descriptorSize;
        switch (format) {
        case 1: convertSamples<1>(data, trace.descalingFactor, trace.samples); break;
        case 2: convertSamples<2>(data, trace.descalingFactor, trace.samples); break;
        case 4: convertSamples<4>(data, trace.descalingFactor, trace.samples); break;
        default: convertSamples<5>(data, trace.descalingFactor, trace.samples); break;
        }

        record.traces.push_back(std::move(trace));
    }

    const double interval = getDouble(record.strings, "SAMPLE_INTERVAL", 0.0);
    if (interval > 0.0) record.sampleInterval = interval;
    return record;
}

}  // namespace sorvane
