// The small shared facts: number texts, path and string helpers, distance.

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <string>
#include <utility>

#include "base/base.h"

using namespace sorvane;

namespace {

const double notNumber = std::numeric_limits<double>::quiet_NaN();
const double infinity = std::numeric_limits<double>::infinity();

// Every text that shows a number with six digits was once written by a
// default standard stream; the two must never part.
TEST(FormatGeneral, MatchesADefaultStream) {
    for (double v : {0.0, -0.0, 1.0, 0.1 + 0.2, 1e-5, 1e-4, 123456.0, 1234567.0, 2.0 / 3.0, -2.5, 1e300,
                     5e-324, notNumber, infinity, -infinity}) {
        std::ostringstream stream;
        stream << v;
        EXPECT_EQ(formatGeneral(v), stream.str());
    }
}

TEST(FormatEightDigits, EightSignificantDigits) {
    const std::pair<double, const char *> cases[] = {
        {5, "5"},
        {1500, "1500"},
        {56.25, "56.25"},
        {0.00001, "1e-05"},
        {0.0001, "0.0001"},
        {1e8, "1e+08"},
        {12345678, "12345678"},
        {123456789, "1.2345679e+08"},
        {0.1 + 0.2, "0.3"},
        {2.0 / 3.0, "0.66666667"},
        {-2.5, "-2.5"},
    };
    for (const auto &c : cases) EXPECT_EQ(formatEightDigits(c.first), c.second) << c.second;
}

TEST(FormatShortest, ReadsBackExactly) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> exponent(-300.0, 300.0);
    std::vector<double> values = {0.001,         0.1 + 0.2, 1e-300,
                                  123456789.123, -2.5,      0.0,
                                  6.25e-05,      5e-324,    std::numeric_limits<double>::max()};
    for (int i = 0; i < 1000; ++i) values.push_back(std::pow(10.0, exponent(random)));
    for (double v : values) {
        const std::string text = formatShortest(v);
        EXPECT_EQ(std::strtod(text.c_str(), nullptr), v) << text;
        EXPECT_EQ(formatShortestFinite(v), text);
    }
    EXPECT_EQ(formatShortest(0.001), "0.001");
    EXPECT_EQ(formatShortest(notNumber), "nan");
    EXPECT_EQ(formatShortest(-infinity), "-inf");
    EXPECT_EQ(formatShortestFinite(notNumber), "");
    EXPECT_EQ(formatShortestFinite(infinity), "");
}

TEST(Paths, NamesFoldersAndJoins) {
    struct Case {
        const char *path, *base, *parent;
    };
    const Case cases[] = {
        {"a/b/shot.sg2", "shot.sg2", "a/b"},
        {"shot.sg2", "shot.sg2", "."},
        {"/shot.sg2", "shot.sg2", "/"},
        {"/data/", "", "/data"},
        {"", "", "."},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(baseName(c.path), c.base) << c.path;
        EXPECT_EQ(parentFolder(c.path), c.parent) << c.path;
    }
    EXPECT_EQ(joinPath("", "f"), "f");
    EXPECT_EQ(joinPath("out", "f"), "out/f");
    EXPECT_EQ(joinPath("out/", "f"), "out/f");
    EXPECT_EQ(joinPath("/", "f"), "/f");
}

TEST(Strings, LowerCaseTouchesOnlyAsciiLetters) {
    EXPECT_EQ(lowerCase("AbC.SG2 \xc3\x84\xff"), "abc.sg2 \xc3\x84\xff");
}

TEST(Distance, StraightLineInThreeDimensions) {
    EXPECT_EQ(distance(Vec3{1, 2, 3, true}, Vec3{4, 6, 15, true}), 13.0);
    EXPECT_EQ(distance(Vec3{-2, 0, 0, false}, Vec3{}), 2.0);
}

// A cell a spreadsheet would evaluate gets a single quote in front, and
// only such a cell; the quote comes off again on reading.
TEST(Strings, SpreadsheetCellsRoundTrip) {
    const std::pair<const char *, const char *> cases[] = {
        {"=1+2.sg2", "'=1+2.sg2"},
        {"+b", "'+b"},
        {"-x", "'-x"},
        {"@a", "'@a"},
        {"\tt", "'\tt"},
        {"\rr", "'\rr"},
        {"'=x", "''=x"},
        {"''-x", "'''-x"},
        {"plain.sg2", "plain.sg2"},
        {"'quoted", "'quoted"},
        {"a=b", "a=b"},
        {"", ""},
        {" =x", " =x"},
        {"'", "'"},
    };
    for (const auto &[text, cell] : cases) {
        EXPECT_EQ(spreadsheetSafe(text), cell) << text;
        EXPECT_EQ(spreadsheetText(cell), text) << cell;
    }
}

TEST(Strings, TerminalLinesEscapeControlsAndStopNearTheLimit) {
    EXPECT_EQ(terminalSafe("a\x1b[2Jb\n\x7f\t\xc3\xa9\\"), "a\\x1b[2Jb\\x0a\\x7f\\x09\xc3\xa9\\");
    const std::string longLine(1000, 'x');
    EXPECT_EQ(cutLine(longLine), std::string(297, 'x') + "...");
    EXPECT_EQ(cutLine(std::string(300, 'x')), std::string(300, 'x'));
    // Neither a UTF-8 character nor an escape is split.
    EXPECT_EQ(cutLine(std::string(296, 'x') + "\xc3\xa9" + longLine), std::string(296, 'x') + "...");
    EXPECT_EQ(cutLine(std::string(295, 'x') + "\\x1b" + longLine), std::string(295, 'x') + "...");
    EXPECT_EQ(cutLine(std::string(293, 'x') + "\\x1b" + longLine), std::string(293, 'x') + "\\x1b...");
    EXPECT_EQ(terminalLine("\x1b" + longLine).size(), 300u);
}

}  // namespace

// The heap of a one-record run: large buffers come from the heap, a freed
// one is handed out again, and the heap's pages are asked to be huge.
// Returns 0 when all holds, 3 when the heap is not glibc's (a sanitizer's
// allocator), 1 otherwise.
int hugePageHeapHolds() {
    void *volatile small = std::malloc(64);
    const bool glibcHeap = reinterpret_cast<std::uintptr_t>(small) <
                           reinterpret_cast<std::uintptr_t>(sbrk(0));
    std::free(small);
    if (!glibcHeap) return 3;
    sorvane::useHugePageHeap();
    const auto brk = reinterpret_cast<std::uintptr_t>(sbrk(0));
    const std::size_t size = std::size_t{8} << 20;
    void *volatile first = std::malloc(size);
    const auto at = reinterpret_cast<std::uintptr_t>(first);
    std::free(first);
    void *volatile again = std::malloc(size);
    const bool reused = again == first;
    std::free(again);
    if (at >= brk) return 1;  // mapped on its own
    // The mapping that holds the buffer carries the huge-page advice.
    std::ifstream maps("/proc/self/smaps");
    std::string line;
    bool inside = false, advised = false;
    while (std::getline(maps, line)) {
        std::uintptr_t low = 0, high = 0;
        char dash = 0;
        std::istringstream range(line);
        if (range >> std::hex >> low >> dash >> high && dash == '-')
            inside = low <= at + size / 2 && at + size / 2 < high;
        else if (inside && line.rfind("VmFlags:", 0) == 0)
            advised = advised || line.find(" hg") != std::string::npos;
    }
    return reused && advised ? 0 : 1;
}

// In a child, since the settings last for the process.
TEST(HugePageHeap, LargeBuffersComeFromTheHugePageHeapAndAreReused) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) _exit(hugePageHeapHolds());
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 3) GTEST_SKIP() << "the heap is not glibc's here";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}
