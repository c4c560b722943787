// Number texts, path and string helpers, and the distance of two positions.
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "base/base.h"

namespace sorvane {

double distance(const Vec3 &a, const Vec3 &b) {
    const double dx = a.x - b.x;
    const double dy = a.y - b.y;
    const double dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

std::string formatGeneral(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

std::string formatEightDigits(double value) {
    char text[64];
    std::snprintf(text, sizeof text, "%.8g", value);
    return text;
}

std::string formatShortest(double value) {
    char text[32];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

std::string formatShortestFinite(double value) {
    return std::isfinite(value) ? formatShortest(value) : std::string();
}

std::string baseName(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string parentFolder(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string joinPath(const std::string &dir, const std::string &name) {
    return dir.empty() || dir.back() == '/' ? dir + name : dir + "/" + name;
}

std::string lowerCase(std::string text) {
    for (char &c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string oneLine(const std::string &text) {
    std::string line = text;
    for (char &c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
    return line;
}

namespace {

bool formulaStart(const std::string &text) {
    std::size_t i = text.find_first_not_of('\'');
    return i != std::string::npos && std::string("=+-@\t\r").find(text[i]) != std::string::npos;
}

}  // namespace

std::string spreadsheetSafe(const std::string &text) {
    return formulaStart(text) ? "'" + text : text;
}

std::string spreadsheetText(const std::string &cell) {
    return !cell.empty() && cell[0] == '\'' && formulaStart(cell) ? cell.substr(1) : cell;
}

std::string terminalSafe(const std::string &text) {
    std::string safe;
    safe.reserve(text.size());
    for (char c : text) {
        const unsigned char byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            safe += c;
            continue;
        }
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", byte);
        safe += escape;
    }
    return safe;
}

std::string cutLine(const std::string &text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) return text;
    std::size_t end = maxBytes < 3 ? 0 : maxBytes - 3;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xc0) == 0x80) --end;
    // A \xNN escape that the cut would split goes whole.
    for (std::size_t back = 1; back <= 3 && back <= end; ++back)
        if (text[end - back] == '\\' && text[end - back + 1] == 'x') {
            end -= back;
            break;
        }
    return text.substr(0, end) + "...";
}

std::string terminalLine(const std::string &text) {
    return cutLine(terminalSafe(text));
}

}  // namespace sorvane
