// SEG-2 string blocks: length-prefixed keyword lines turned into a keyword
// map, and the numbers and positions read back out of such a map. Nothing
// here fails: malformed text ends a block early or falls back to a default.
#include <sstream>
#include <stdexcept>

#include "seg2/seg2.h"

namespace sorvane {

std::string trim(const std::string &text) {
    const char *blank = " \t\r\n";
    std::size_t first = text.find_first_not_of(blank);
    if (first == std::string::npos) return std::string();
    std::size_t last = text.find_last_not_of(blank);
    return text.substr(first, last - first + 1);
}

void parseStrings(ByteView bytes, std::uint64_t start, std::uint64_t end, KeywordMap &map) {
    const std::uint64_t size = bytes.size;
    std::uint64_t p = start;
    while (p + 2 <= end && p + 2 <= size) {
        std::uint64_t length = u16(bytes, p);
        if (length < 3) break;
        if (p + length > end || p + length > size) break;
        std::string text(reinterpret_cast<const char *>(bytes.data + p + 2),
                         static_cast<std::size_t>(length - 2));
        std::size_t nul = text.find('\0');
        if (nul != std::string::npos) text.resize(nul);
        text = trim(text);
        std::size_t space = text.find(' ');
        if (space == std::string::npos) {
            if (!text.empty()) map[text] = std::string();
        } else {
            map[trim(text.substr(0, space))] = trim(text.substr(space + 1));
        }
        p += length;
    }
}

double getDouble(const KeywordMap &map, const std::string &key, double fallback) {
    auto it = map.find(key);
    if (it == map.end()) return fallback;
    // std::stod is strtod with its failures (no number, out of range) raised.
    try {
        return std::stod(it->second);
    } catch (const std::invalid_argument &) {
        return fallback;
    } catch (const std::out_of_range &) {
        return fallback;
    }
}

Vec3 parseVec3(const KeywordMap &map, const std::string &key) {
    Vec3 position;
    auto it = map.find(key);
    if (it == map.end()) return position;
    // Formatted stream input: a minus sign right after a number starts the
    // next one, and no hexadecimal, infinity or NaN forms are taken.
    std::istringstream in(it->second);
    double x = 0.0;
    if (!(in >> x)) return position;
    double y = 0.0;
    double z = 0.0;
    if (!(in >> y)) {
        y = 0.0;
    } else if (!(in >> z)) {
        z = 0.0;
    }
    position.x = x;
    position.y = y;
    position.z = z;
    position.valid = true;
    return position;
}

}  // namespace sorvane
