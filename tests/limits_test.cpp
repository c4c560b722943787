// The analysis-limits dialog against a real X server, and its number
// parsing.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <cmath>

#include "ui/ui.h"
#include "xsupport.h"

using namespace sorvane;

namespace {

TEST(ParsePositive, WholeFinitePositiveNumbersOnly) {
    const std::pair<const char *, double> accepted[] = {
        {"5", 5},  {"+5", 5},        {".5", 0.5},
        {"5.", 5}, {"1e3", 1000},    {"1E-3", 0.001},
        {" 7", 7}, {"499.9", 499.9}, {"1.2345679e+08", 123456790},
    };
    for (const auto &c : accepted) {
        double value = -1;
        EXPECT_TRUE(parsePositive(c.first, value)) << c.first;
        EXPECT_EQ(value, c.second) << c.first;
    }
    const char *rejected[] = {"",    "0",   "-5",  "5e",  ".", "1e-400", "1e400", "5 ",
                              "5,5", "abc", "inf", "nan", "+", "-0",     "1e-310"};
    for (const char *text : rejected) {
        double value = 42;
        EXPECT_FALSE(parsePositive(text, value)) << '"' << text << '"';
        EXPECT_EQ(value, 42) << "output changed for " << text;
    }
}

const char *const kTitle = "Sorvane 1.01 - Analysis limits";
const char *const kHelp = "Tab/Up/Down: change field | Enter: calculate | Esc: cancel";

struct Outcome {
    bool accepted = false;
    AnalysisParams limits;
};

Seg2Data recordOf(std::size_t traces, double sampleInterval) {
    Seg2Data record;
    record.traces.resize(traces);
    record.sampleInterval = sampleInterval;
    return record;
}

int fieldBaseline(int field) {
    return 145 + 50 * field;
}

// One dialog on its own thread, driven and read from the test's connection.
class LimitsDialogTest : public ::testing::Test {
  protected:
    void open(const AnalysisParams &limits, const Seg2Data &record = recordOf(24, 0.001),
              const std::string &path = "/data/shot.sg2", GridSize grid = GridSize{110, 130}) {
        result = runModal([=](Display *own) {
            Outcome outcome;
            outcome.limits = limits;
            outcome.accepted = askParameters(own, record, path, outcome.limits, grid);
            return outcome;
        });
        window = waitForWindow(display, kTitle);
        ASSERT_NE(window, None);
        ASSERT_TRUE(waitUntil([&] { return shows(18, 340, kHelp); }));
    }

    void TearDown() override {
        if (window != None && result.valid() && !finished(result, 0)) {
            sendKey(display, window, XK_Escape);
            finished(result);
        }
    }

    bool shows(int x, int baseline, const std::string &text, int width = 590) {
        Pixels shot = grabWindow(display, window);
        return shot.width > 0 && showsText(display, shot, x, baseline, text, width);
    }

    // The field shows this text (with "_" when active) and its box the line
    // width of an active or inactive field.
    bool fieldShows(int field, const std::string &text, bool active) {
        Pixels shot = grabWindow(display, window);
        if (shot.width == 0) return false;
        int top = fieldBaseline(field) - 20;
        unsigned long black = BlackPixel(display.display, DefaultScreen(display.display));
        bool thick = shot.pixel(400, top - 1) == black && shot.pixel(400, top) == black &&
                     shot.pixel(400, top + 31) == black;
        bool thin = shot.pixel(400, top - 1) != black && shot.pixel(400, top) == black &&
                    shot.pixel(400, top + 1) != black && shot.pixel(400, top + 31) == black;
        return (active ? thick : thin) &&
               showsText(display, shot, 310, fieldBaseline(field) + 1, text + (active ? "_" : ""), 200);
    }

    bool activeIs(int field, const std::string &text) {
        return waitUntil([&] { return fieldShows(field, text, true); });
    }

    void type(const std::string &text) {
        for (char c : text) sendKey(display, window, KeySym(static_cast<unsigned char>(c)));
    }

    void erase(int count) {
        for (int i = 0; i < count; ++i) sendKey(display, window, XK_BackSpace);
    }

    void press(std::initializer_list<unsigned long> keysyms) {
        for (unsigned long keysym : keysyms) sendKey(display, window, keysym);
    }

    // Erases count bytes of the active field, types text, then presses keys.
    void edit(int count, const std::string &text, std::initializer_list<unsigned long> keysyms) {
        erase(count);
        type(text);
        press(keysyms);
    }

    // The dialog has ended with this answer and these limits, its window gone.
    void expectOutcome(bool accepted, const AnalysisParams &expected) {
        ASSERT_TRUE(finished(result));
        Outcome outcome = result.get();
        EXPECT_EQ(outcome.accepted, accepted);
        EXPECT_EQ(outcome.limits.fmin, expected.fmin);
        EXPECT_EQ(outcome.limits.fmax, expected.fmax);
        EXPECT_EQ(outcome.limits.vmin, expected.vmin);
        EXPECT_EQ(outcome.limits.vmax, expected.vmax);
        EXPECT_TRUE(waitGone(display, window));
    }

    void errorShown(const std::string &message) {
        EXPECT_TRUE(waitUntil([&] { return shows(18, 365, message); })) << message;
        EXPECT_FALSE(finished(result, 0));
    }

    TestDisplay display;
    std::future<Outcome> result;
    Window window = None;
};

TEST_F(LimitsDialogTest, ShowsWindowTextsAndTheFirstFieldActive) {
    open(AnalysisParams{5, 100, 50, 1500});
    WindowGeometry geometry = windowGeometry(display, window);
    EXPECT_EQ(geometry.x, 90);
    EXPECT_EQ(geometry.y, 90);
    EXPECT_EQ(geometry.width, 620);
    EXPECT_EQ(geometry.height, 390);
    EXPECT_TRUE(shows(18, 25, "Choose the phase-shift analysis limits"));
    EXPECT_TRUE(shows(18, 48, "File: /data/shot.sg2"));
    EXPECT_TRUE(shows(18, 70, "24 channels, Nyquist 500 Hz, fast grid 110 x 130"));
    EXPECT_TRUE(
        shows(18, 91, "DC removal, cosine taper and adaptive anti-alias decimation are applied."));
    const char *labels[] = {"Minimum frequency (Hz)", "Maximum frequency (Hz)", "Minimum velocity (m/s)",
                            "Maximum velocity (m/s)"};
    const char *texts[] = {"5", "100", "50", "1500"};
    for (int i = 0; i < 4; ++i) {
        EXPECT_TRUE(shows(28, fieldBaseline(i), labels[i], 260)) << labels[i];
        EXPECT_TRUE(fieldShows(i, texts[i], i == 0)) << texts[i];
    }
    EXPECT_TRUE(shows(18, 365, "", 590)) << "no error text yet";
}

TEST_F(LimitsDialogTest, LongPathOddIntervalAndEightDigitValues) {
    std::string path = "/very/long/folder/name/" + std::string(80, 'd') + "/shot.sg2";
    open(AnalysisParams{0.00001, 123.456789, 1e8, 56.25}, recordOf(60, 0.003), path, GridSize{76, 92});
    EXPECT_TRUE(shows(18, 48, "File: ..." + std::string(68, 'd') + "/shot.sg2"));
    EXPECT_TRUE(shows(18, 70, "60 channels, Nyquist 166.667 Hz, fast grid 76 x 92"));
    EXPECT_TRUE(fieldShows(0, "1e-05", true));
    EXPECT_TRUE(fieldShows(1, "123.45679", false));
    EXPECT_TRUE(fieldShows(2, "1e+08", false));
    EXPECT_TRUE(fieldShows(3, "56.25", false));
}

TEST_F(LimitsDialogTest, EditingKeepsToAllowedBytesAndEighteenOfThem) {
    open(AnalysisParams{5, 100, 50, 1500});
    type("a, xE");
    EXPECT_TRUE(activeIs(0, "5E"));
    erase(3);  // one more than the field holds
    EXPECT_TRUE(activeIs(0, ""));
    type("+-.e0123456789");
    EXPECT_TRUE(activeIs(0, "+-.e0123456789"));

    press({XK_Tab, XK_Tab, XK_Tab});
    EXPECT_TRUE(activeIs(3, "1500"));
    type("00000000000000");  // 18 bytes
    EXPECT_TRUE(activeIs(3, "150000000000000000"));
    type("9");
    EXPECT_TRUE(activeIs(3, "150000000000000000"));
    press({XK_Tab});
    EXPECT_TRUE(activeIs(0, "+-.e0123456789"));
    edit(20, "5", {XK_Return});
    expectOutcome(true, AnalysisParams{5, 100, 50, 1.5e17});
}

TEST_F(LimitsDialogTest, FieldChangesByKeysAndClicks) {
    open(AnalysisParams{5, 100, 50, 1500});
    const char *texts[] = {"5", "100", "50", "1500"};
    struct Step {
        const char *what;
        unsigned long keysym;  // 0: click
        unsigned state;
        int x, y;
        unsigned button;
        int expected;
    };
    const Step steps[] = {
        {"Up from the first", XK_Up, 0, 0, 0, 0, 3},
        {"Tab from the fourth", XK_Tab, 0, 0, 0, 0, 0},
        {"Down", XK_Down, 0, 0, 0, 0, 1},
        {"Shift+Tab", XK_Tab, ShiftMask, 0, 0, 0, 0},
        {"click on the third label", 0, 0, 40, 240, 1, 2},
        {"click on the top edge of the second band", 0, 0, 560, 175, 1, 1},
        {"click on the bottom edge of the fourth band", 0, 0, 400, 306, 1, 3},
        {"click on the top edge of the first band", 0, 0, 10, 125, 1, 0},
        {"click between bands", 0, 0, 400, 157, 1, 0},
        {"click above the fields", 0, 0, 400, 124, 1, 0},
        {"right click on a band", 0, 0, 400, 290, 3, 0},
    };
    Time time = 1000;
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (s.keysym != 0)
            sendKey(display, window, s.keysym, s.state);
        else
            sendClick(display, window, s.x, s.y, time += 500, s.button);
        // Down then Up: seeing the field after the expected one proves the
        // step was handled, also when it must change nothing.
        int next = (s.expected + 1) % 4;
        sendKey(display, window, XK_Down);
        ASSERT_TRUE(activeIs(next, texts[next]));
        sendKey(display, window, XK_Up);
        ASSERT_TRUE(activeIs(s.expected, texts[s.expected]));
        for (int i = 0; i < 4; ++i) {
            if (i != s.expected) {
                EXPECT_TRUE(fieldShows(i, texts[i], false)) << i;
            }
        }
    }
}

TEST_F(LimitsDialogTest, ValidationMessagesInOrderThenAcceptance) {
    open(AnalysisParams{5, 100, 50, 1500});
    const std::string notNumbers = "All values must be positive numbers.";
    const std::string notOrdered = "Each minimum must be less than its maximum.";
    const std::string nyquist = "Maximum frequency must be below Nyquist (500 Hz).";

    // First field empty, the others invalid as well: only the first message.
    edit(1, "", {XK_Tab});
    edit(3, "20", {XK_Tab});
    edit(2, "800", {XK_Tab});
    edit(4, "600", {XK_Return});
    errorShown(notNumbers);

    // The message stays while editing.
    press({XK_Tab});
    type("20");
    EXPECT_TRUE(activeIs(0, "20"));
    EXPECT_TRUE(shows(18, 365, notNumbers));

    // 20..500 Hz is fine, 800..600 m/s is not.
    press({XK_Down});
    edit(2, "500", {XK_KP_Enter});
    errorShown(notOrdered);
    press({XK_Down, XK_Down});
    edit(3, "1e3", {XK_Return});
    errorShown(nyquist);
    // fmin equal to fmax.
    press({XK_Up, XK_Up});
    edit(3, "20", {XK_Return});
    errorShown(notOrdered);

    for (const char *bad : {"0", "-5", "5e", ".", "1e-400"}) {
        SCOPED_TRACE(bad);
        edit(10, bad, {});
        EXPECT_TRUE(activeIs(1, bad));
        press({XK_Return});
        errorShown(notNumbers);
        // A different message in between, so the next check sees a fresh one.
        edit(10, "500", {XK_Return});
        errorShown(nyquist);
    }

    edit(10, "499.9", {XK_Return});
    expectOutcome(true, AnalysisParams{20, 499.9, 800, 1000});
}

TEST_F(LimitsDialogTest, CancelLeavesTheLimitsUntouched) {
    const AnalysisParams start{5, 100, 50, 1500};
    struct Case {
        const char *name;
        bool closeButton;
    };
    for (const Case &c : {Case{"Escape", false}, Case{"close button", true}}) {
        SCOPED_TRACE(c.name);
        open(start);
        edit(1, "7", {XK_Tab});
        type("5");
        EXPECT_TRUE(activeIs(1, "1005"));
        if (c.closeButton)
            sendClose(display, window);
        else
            typeKey(display, window, XK_Escape);
        expectOutcome(false, start);
    }
}

TEST_F(LimitsDialogTest, EnterWithValidValuesOverwritesTheLimits) {
    open(AnalysisParams{5, 100, 50, 1500});
    const char *typed[] = {".5", "5.", "+5", "1e3"};
    for (int i = 0; i < 4; ++i) {
        edit(4, typed[i], {});
        EXPECT_TRUE(activeIs(i, typed[i]));
        press({XK_Tab});
    }
    press({XK_Return});
    expectOutcome(true, AnalysisParams{0.5, 5, 5, 1000});
}

}  // namespace
