// PNG files: the container written here, the deflate stream by ISA-L's
// igzip. cairo's own writer always compresses at zlib level 6 with libpng's
// choice of filter per row (58 ms for a 1600 x 1000 figure); libpng at zlib
// level 1 with the Up filter took 14 ms, zlib itself being the floor. igzip
// at its level 1 compresses the same filtered rows in about 2 ms for a file
// about 5 % larger. libpng cannot take a deflate stream made elsewhere, and
// the container is four fixed chunks (signature, IHDR, one IDAT, IEND) with
// zlib's CRC-32 on each; the zlib header and Adler-32 trailer are igzip's.
#include <immintrin.h>
#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "figure/figure.h"

namespace sorvane {

namespace {

// igzip's fastest level with a history buffer, and Up, the filter that turns
// a row repeating the one above (margins, the image's cells) into zeros for
// one subtraction per byte. With libpng and zlib, no filter saved 5 % of the
// time for 20 % more bytes, and Paeth took half as long again.
constexpr unsigned igzipLevel = 1;
constexpr unsigned char upFilter = 2;
// Rows are filtered into a band of about this many bytes and fed to igzip
// band by band, so that the filtered image never exists whole in memory.
constexpr std::size_t bandBytes = std::size_t{64} << 10;
// The bytes that open the stream, compressed on their own and flushed. The
// level-1 body of ISA-L 2.30 (isal_deflate_icf_body_hash_hist_*) starts a
// stream without history by hashing a register that still holds the
// stream's address instead of input bytes 2 to 5, so that where the stream
// happens to lie in memory changed the compressed bytes (of a 320 x 320
// figure, for one 64 KiB window of addresses in 8 192). A short first
// call with a sync flush is compressed by igzip's finishing code instead,
// which hashes the input itself and leaves the history that lets the body
// skip that path. The body does not run on at most this many bytes when a
// flush is asked for, and the finishing code starts a history from 4.
constexpr std::uint32_t openingBytes = 16;

void putBigEndian(std::string &out, std::size_t at, std::uint32_t value) {
    out[at] = static_cast<char>(value >> 24);
    out[at + 1] = static_cast<char>(value >> 16);
    out[at + 2] = static_cast<char>(value >> 8);
    out[at + 3] = static_cast<char>(value);
}

// Opens a chunk: a length to be filled by closeChunk, then its type.
std::size_t openChunk(std::string &out, const char *type) {
    const std::size_t at = out.size();
    out.append(4, '\0');
    out.append(type, 4);
    return at;
}

// The chunk's length and its CRC-32 over type and data.
void closeChunk(std::string &out, std::size_t at) {
    const std::size_t length = out.size() - at - 8;
    if (length > 0x7fffffffu) throw std::runtime_error("Cannot write the PNG: image too large");
    putBigEndian(out, at, static_cast<std::uint32_t>(length));
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(out.data()) + at + 4;
    uLong crc = crc32(0L, Z_NULL, 0);
    std::size_t left = length + 4;
    while (left > 0) {
        const uInt part = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
        crc = crc32(crc, bytes, part);
        bytes += part;
        left -= part;
    }
    out.append(4, '\0');
    putBigEndian(out, out.size() - 4, static_cast<std::uint32_t>(crc));
}

// The red, green and blue bytes of a pixel (cairo's native-endian 0xAARRGGBB)
// as the first three bytes of a word in memory.
inline std::uint32_t rgbBytes(std::uint32_t pixel) {
#if __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
    return pixel << 8;
#else
    return __builtin_bswap32(pixel) >> 8;
#endif
}

// Each byte of a minus the same byte of b, modulo 256, all four at once.
inline std::uint32_t byteDifferences(std::uint32_t a, std::uint32_t b) {
    constexpr std::uint32_t high = 0x80808080u;
    return ((a | high) - (b & ~high)) ^ ((a ^ ~b) & high);
}

// The filtered bytes of pixels 0 .. x - 1 of a row (above: the row above,
// or null), eight pixels at a time, for the x it returns: a byte-wise
// subtraction, then a shuffle that keeps red, green and blue of each
// pixel's word in that order and a permutation that closes the gap between
// the two halves. Each group stores 32 bytes for its 24, so the groups stop
// where the spare 8 bytes would pass the end of the row; the pixels after
// are left for the caller, which writes over the spare bytes.
#if defined(__x86_64__)
__attribute__((target("avx2"))) int filterPixelsAvx2(const std::uint32_t *source,
                                                     const std::uint32_t *above, int width,
                                                     unsigned char *bytes) {
    const __m256i keepRgb = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, 2,
                                             1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    const __m256i closeGap = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 7, 7);
    int x = 0;
    for (; x + 11 <= width; x += 8) {
        __m256i words = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(source + x));
        if (above)
            words = _mm256_sub_epi8(words,
                                    _mm256_loadu_si256(reinterpret_cast<const __m256i *>(above + x)));
        words = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(words, keepRgb), closeGap);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(bytes + 3 * static_cast<std::size_t>(x)), words);
    }
    return x;
}
#endif

// Whether rows are filtered eight pixels at a time: the processor runs AVX2
// and the instruction set chosen for the analysis (SORVANE_SIMD) is AVX or
// wider. Either way the bytes are the same.
bool wideFilter(PhaseIsa isa) {
    return (isa == PhaseIsa::Avx || isa == PhaseIsa::Avx512) && avx2Supported();
}

// Row y of the image as PNG's filtered bytes: the filter type, then each
// RGB byte minus the one above it (modulo 256; the row above row 0 is zero).
// Past the wide groups, each pixel's three bytes are stored as one word
// whose fourth byte the next pixel overwrites; the last pixel is stored
// byte by byte.
void filterRow(const std::uint32_t *pixels, std::size_t rowPixels, int width, int y, bool wide,
               unsigned char *row) {
    const std::uint32_t *source = pixels + static_cast<std::size_t>(y) * rowPixels;
    const std::uint32_t *above = y == 0 ? nullptr : source - rowPixels;
    row[0] = upFilter;
    unsigned char *bytes = row + 1;
    const auto filtered = [&](int x) {
        return rgbBytes(above ? byteDifferences(source[x], above[x]) : source[x]);
    };
    int first = 0;
#if defined(__x86_64__)
    if (wide) first = filterPixelsAvx2(source, above, width, bytes);
#else
    (void)wide;
#endif
    for (int x = first; x + 1 < width; ++x) {
        const std::uint32_t word = filtered(x);
        std::memcpy(bytes + 3 * x, &word, sizeof word);
    }
    const int last = width - 1;
    const std::uint32_t word = filtered(last);
    bytes[3 * last] = static_cast<unsigned char>(word);
    bytes[3 * last + 1] = static_cast<unsigned char>(word >> 8);
    bytes[3 * last + 2] = static_cast<unsigned char>(word >> 16);
}

// Room for igzip to write at the end of out, from its current end: grown
// when little is left, or when igzip made no progress with what there was.
void makeRoom(std::string &out, isal_zstream &stream, bool grow) {
    const std::size_t used = static_cast<std::size_t>(stream.next_out -
                                                      reinterpret_cast<unsigned char *>(&out[0]));
    if (grow || out.size() - used < 65536)
        out.resize(std::max<std::size_t>(2 * out.size(), used + 65536));
    stream.next_out = reinterpret_cast<unsigned char *>(&out[0]) + used;
    stream.avail_out = static_cast<std::uint32_t>(
        std::min<std::size_t>(out.size() - used, std::numeric_limits<std::uint32_t>::max()));
}

// Hands igzip the stream's input until it has taken all of it, has written
// out a flush that was asked for, and at the end of the stream has written
// the trailer.
void compressInput(std::string &out, isal_zstream &stream) {
    bool stalled = false;
    do {
        makeRoom(out, stream, stalled);
        const std::uint32_t read = stream.total_in, written = stream.total_out;
        if (isal_deflate(&stream) != COMP_OK)
            throw std::runtime_error("Cannot write the PNG: igzip failed");
        stalled = stream.total_in == read && stream.total_out == written;
    } while (stream.avail_in > 0 ||
             (stream.end_of_stream && stream.internal_state.state != ZSTATE_END) ||
             (stream.flush != NO_FLUSH && stream.internal_state.state != ZSTATE_NEW_HDR));
}

}  // namespace

std::size_t pngStreamStateBytes() {
    return sizeof(isal_zstream);
}

std::string encodePng(const std::uint32_t *pixels, int width, int height, std::size_t rowPixels,
                      PhaseIsa isa) {
    // igzip's history and hash tables, too large for a worker's stack.
    const std::unique_ptr<unsigned char[]> state(new unsigned char[pngStreamStateBytes()]);
    return encodePngWithState(state.get(), pixels, width, height, rowPixels, isa);
}

std::string encodePngWithState(void *state, const std::uint32_t *pixels, int width, int height,
                               std::size_t rowPixels, PhaseIsa isa) {
    if (width <= 0 || height <= 0 || rowPixels < static_cast<std::size_t>(width))
        throw std::runtime_error("Cannot write a PNG of " + std::to_string(width) + " x " +
                                 std::to_string(height) + " pixels");
    const std::size_t rowBytes = 1 + 3 * static_cast<std::size_t>(width);
    const std::size_t bandRows = std::max<std::size_t>(1, bandBytes / rowBytes);
    std::vector<unsigned char> band(bandRows * rowBytes);
    const bool wide = wideFilter(isa);

    std::string out("\x89PNG\r\n\x1a\n", 8);
    std::size_t chunk = openChunk(out, "IHDR");
    out.append(8, '\0');
    putBigEndian(out, chunk + 8, static_cast<std::uint32_t>(width));
    putBigEndian(out, chunk + 12, static_cast<std::uint32_t>(height));
    // 8 bits per channel, colour type 2 (RGB), deflate, adaptive filtering,
    // no interlace.
    out.append("\x08\x02\x00\x00\x00", 5);
    closeChunk(out, chunk);

    chunk = openChunk(out, "IDAT");
    isal_zstream *const stream = new (state) isal_zstream;
    std::vector<unsigned char> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
    isal_deflate_init(stream);
    stream->level = igzipLevel;
    stream->level_buf = levelBuffer.data();
    stream->level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
    stream->gzip_flag = IGZIP_ZLIB;
    const std::size_t start = out.size();
    out.resize(start + rowBytes * static_cast<std::size_t>(height) / 16 + 65536);
    stream->next_out = reinterpret_cast<unsigned char *>(&out[0]) + start;
    stream->avail_out = 0;
    for (int first = 0; first < height; first += static_cast<int>(bandRows)) {
        const int rows = std::min(height - first, static_cast<int>(bandRows));
        for (int r = 0; r < rows; ++r)
            filterRow(pixels, rowPixels, width, first + r, wide,
                      band.data() + static_cast<std::size_t>(r) * rowBytes);
        const std::uint32_t bandLength = static_cast<std::uint32_t>(static_cast<std::size_t>(rows) *
                                                                    rowBytes);
        const bool last = first + rows == height;
        stream->next_in = band.data();
        if (first == 0 && !(last && bandLength <= openingBytes)) {
            stream->avail_in = std::min(bandLength, openingBytes);
            stream->flush = SYNC_FLUSH;
            compressInput(out, *stream);
            stream->flush = NO_FLUSH;
        }
        stream->avail_in = static_cast<std::uint32_t>(band.data() + bandLength - stream->next_in);
        stream->end_of_stream = last;
        compressInput(out, *stream);
    }
    out.resize(static_cast<std::size_t>(stream->next_out - reinterpret_cast<unsigned char *>(&out[0])));
    closeChunk(out, chunk);

    closeChunk(out, openChunk(out, "IEND"));
    return out;
}

}  // namespace sorvane
