// The file chooser driven by real events on a private X server: chooseFile
// runs on its own thread and connection, the test reads its pixels.
#include <gtest/gtest.h>
#include <X11/keysym.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "support.h"
#include "ui/ui.h"
#include "xsupport.h"

using namespace sorvane;

namespace {

const char *const kTitle = "Sorvane 1.01 - Select SEG-2 file";

void touch(const std::string &path) {
    std::ofstream(path, std::ios::binary) << "x";
}

// Top of row band i (band i spans 23 lines) and a y inside it.
int bandTop(int band) {
    return 66 + 23 * band;
}
int rowY(int band) {
    return 64 + 23 * band + 11;
}

class Chooser : public ::testing::Test {
  protected:
    void SetUp() override {
        if (const char *old = std::getenv("HOME")) savedHome = old;
        setenv("HOME", home.path.c_str(), 1);
        // rows: [alpha] [beta] [empty] [gamma] c1.sg2 c2.DAT
        for (const char *name : {"alpha", "beta", "empty", "gamma"})
            mkdir(tree.file(name).c_str(), 0755);
        for (const char *name : {"alpha/a1.sg2", "alpha/a2.sg2", "alpha/a3.sg2", "beta/b.sg2",
                                 "gamma/g1.sg2", "gamma/g2.sg2", "c1.sg2", "c2.DAT", "notes.txt"})
            touch(tree.file(name));
    }

    void TearDown() override {
        if (result.valid() && !finished(result, 0)) {
            sendClose(display, window);
            finished(result);
        }
        if (savedHome)
            setenv("HOME", savedHome->c_str(), 1);
        else
            unsetenv("HOME");
    }

    std::string lastDirFile() const { return home.file(".sorvane_lastdir"); }

    void start(const std::string &folder) {
        std::ofstream(lastDirFile(), std::ios::binary) << folder << "\n";
        result = runModal([](Display *d) { return chooseFile(d); });
        window = waitForWindow(display, kTitle);
        ASSERT_NE(window, None) << "no chooser window";
        ASSERT_TRUE(waitViewable(display, window));
        ASSERT_TRUE(waitUntil([&] {
            Pixels p = grabWindow(display, window);
            return p.width > 0 && p.pixel(735, 70) == black();
        })) << "scrollbar never drawn";
    }

    std::string chosen() {
        if (!finished(result)) {
            ADD_FAILURE() << "the chooser did not end";
            return "<still open>";
        }
        return result.get();
    }

    unsigned long black() const { return BlackPixel(display.display, DefaultScreen(display.display)); }
    unsigned long white() const { return WhitePixel(display.display, DefaultScreen(display.display)); }

    void key(unsigned long keysym, int times = 1) {
        for (int i = 0; i < times; ++i) sendKey(display, window, keysym);
    }
    void press(int x, int y, Time time = 0, unsigned button = 1) {
        sendButton(display, window, x, y, button, time, true);
    }
    void release(int x, int y) { sendButton(display, window, x, y, 1, 0, false); }
    void movePointer(int x, int y) {
        XWarpPointer(display, None, window, 0, 0, 0, 0, x, y);
        XFlush(display);
    }

    // The row bands whose left edge is filled black, as text ("3" or "").
    std::string highlighted(const Pixels &p, int bands = 18) const {
        std::string found;
        for (int band = 0; band < bands && bandTop(band) + 23 < p.height; ++band) {
            bool filled = true;
            for (int y = bandTop(band); y < bandTop(band) + 23; ++y)
                filled = filled && p.pixel(11, y) == black();
            if (filled) found += (found.empty() ? "" : ",") + std::to_string(band);
        }
        return found;
    }

    // Exactly this rectangle filled black, with white just around it.
    bool filledExactly(const Pixels &p, int x, int y, int w, int h) const {
        for (int j = y - 1; j <= y + h; ++j)
            for (int i = x - 1; i <= x + w; ++i) {
                const bool inside = i >= x && i < x + w && j >= y && j < y + h;
                if (p.pixel(i, j) != (inside ? black() : white())) return false;
            }
        return true;
    }

    // Waits until row band `band` alone is highlighted and, when thumbTop is
    // given, the 11 x 71 thumb of a 100-entry listing is filled from there.
    void expectShown(const std::string &band, int thumbTop = -1) {
        Pixels p;
        const bool ok = waitUntil([&] {
            p = grabWindow(display, window);
            return p.width > 0 && highlighted(p) == band &&
                   (thumbTop < 0 || filledExactly(p, 737, thumbTop, 11, 71));
        });
        EXPECT_TRUE(ok) << "expected band " << band << " thumb " << thumbTop << ", shown band "
                        << (p.width ? highlighted(p) : "<no window>");
    }

    TestDisplay display;
    TempDir home, tree;
    std::optional<std::string> savedHome;
    std::future<std::string> result;
    Window window = None;
};

TEST_F(Chooser, EnterOpensFoldersAndFilesAndRemembersTheFolder) {
    start(tree.path);
    expectShown("0");
    key(XK_Down, 3);  // [gamma]
    expectShown("3");
    key(XK_Return);
    // The selection carries over, clamped to gamma's two files.
    expectShown("1");
    key(XK_KP_Enter);
    EXPECT_EQ(chosen(), tree.path + "/gamma/g2.sg2");
    EXPECT_EQ(readFile(lastDirFile()), tree.path + "/gamma\n");
}

TEST_F(Chooser, EmptyFolderIgnoresMovesAndTheSelectionStaysEmptyAfterBackspace) {
    start(tree.path);
    key(XK_Down, 2);  // [empty]
    expectShown("2");
    key(XK_Return);
    expectShown("");
    for (unsigned long k : {XK_Down, XK_Home, XK_End, XK_Next, XK_Prior, XK_Return}) key(k);
    press(300, rowY(0), 0, 5);
    press(300, rowY(0), 1000);
    key(XK_BackSpace);
    expectShown("");  // back in the tree, nothing selected
    key(XK_Return);
    key(XK_Down);
    expectShown("0");
    key(XK_Return);  // [alpha]
    key(XK_End);
    expectShown("2");
    key(XK_Return);
    EXPECT_EQ(chosen(), tree.path + "/alpha/a3.sg2");
}

TEST_F(Chooser, BackspaceGoesToTheParentFolder) {
    // A trailing slash is removed; without Backspace it doubles in the path.
    start(tree.path + "/alpha/");
    key(XK_Return);
    EXPECT_EQ(chosen(), tree.path + "/alpha//a1.sg2");
    EXPECT_EQ(readFile(lastDirFile()), tree.path + "/alpha/\n");

    start(tree.path + "/alpha/");
    key(XK_BackSpace);
    key(XK_Return);
    EXPECT_EQ(chosen(), tree.path + "/alpha/a1.sg2");

    start(tree.path + "/gamma");
    key(XK_BackSpace);  // the tree itself
    key(XK_End);
    key(XK_Return);
    EXPECT_EQ(chosen(), tree.path + "/c2.DAT");
}

TEST_F(Chooser, BackspaceStaysInTheRootAndInARelativeDot) {
    char old[4096];
    ASSERT_NE(getcwd(old, sizeof old), nullptr);
    ASSERT_EQ(chdir(tree.path.c_str()), 0);
    start(".");
    key(XK_BackSpace);
    key(XK_End);
    key(XK_Return);
    EXPECT_EQ(chosen(), "./c2.DAT");
    EXPECT_EQ(readFile(lastDirFile()), ".\n");
    EXPECT_EQ(chdir(old), 0);

    // "/" lists "/" again: the drawing is the same before and after.
    start("/");
    Pixels before;
    ASSERT_TRUE(waitUntil([&] { return highlighted(before = grabWindow(display, window)) == "0"; }));
    key(XK_BackSpace);
    key(XK_Down);
    expectShown("1");
    key(XK_Up);
    expectShown("0");
    EXPECT_TRUE(waitUntil([&] { return grabWindow(display, window).pixels == before.pixels; }));
    key(XK_Escape);
    EXPECT_EQ(chosen(), "");
}

TEST_F(Chooser, EscapeAndCloseCancelWithoutTouchingTheLastFolderFile) {
    for (bool escape : {true, false}) {
        start(tree.path);
        key(XK_Down);
        if (escape)
            key(XK_Escape);
        else
            sendClose(display, window);
        EXPECT_EQ(chosen(), "");
        EXPECT_EQ(readFile(lastDirFile()), tree.path + "\n");
        EXPECT_TRUE(waitGone(display, window));
    }
}

TEST_F(Chooser, AFolderThatVanishedSendsTheUserHome) {
    touch(home.file("h.sg2"));
    start(tree.path);
    key(XK_Down, 2);
    expectShown("2");
    ASSERT_EQ(rmdir(tree.file("empty").c_str()), 0);
    key(XK_Return);
    expectShown("0");  // home holds one record
    key(XK_Return);
    EXPECT_EQ(chosen(), home.path + "/h.sg2");
}

TEST_F(Chooser, AnUnlistableHomeIsAnErrorForTheCaller) {
    const std::string missing = home.file("gone");
    setenv("HOME", missing.c_str(), 1);
    auto failed = runModal([](Display *d) { return chooseFile(d); });
    ASSERT_TRUE(finished(failed));
    try {
        failed.get();
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), ("Cannot open folder: " + missing).c_str());
    }
}

// The chooser made its window before the error: the error takes it away
// at once, not when the connection closes.
TEST_F(Chooser, AnErrorTakesTheWindowWithIt) {
    setenv("HOME", home.file("gone").c_str(), 1);
    TestDisplay observer;
    XSelectInput(observer, DefaultRootWindow(observer.display), SubstructureNotifyMask);
    XSync(observer, False);
    EXPECT_THROW(chooseFile(display), std::runtime_error);
    XSync(display, False);
    XSync(observer, False);
    Window created = None;
    bool destroyed = false;
    while (XPending(observer) > 0) {
        XEvent event;
        XNextEvent(observer, &event);
        if (event.type == CreateNotify) created = event.xcreatewindow.window;
        if (event.type == DestroyNotify) destroyed = event.xdestroywindow.window == created;
    }
    EXPECT_NE(created, Window(None));
    EXPECT_TRUE(destroyed);
}

TEST_F(Chooser, DoubleClickIsTwoPressesOnOneRowWithin449Milliseconds) {
    struct Case {
        Time first, second;
        bool opens;
    };
    // The server clock is 32 bits wide and wraps.
    const Case cases[] = {{1000, 1449, true}, {1000, 1450, false}, {4294967000UL, 152, true}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.second);
        start(tree.path);
        press(300, rowY(4), c.first);
        press(300, rowY(4), c.second);
        if (!c.opens) {
            // Still browsing: the press only selected, and it starts a new pair.
            key(XK_Down);
            expectShown("5");
            key(XK_Up);
            press(300, rowY(4), c.second + 449);
        }
        EXPECT_EQ(chosen(), tree.path + "/c1.sg2");
    }

    // A folder opens the same way; presses on different rows do not pair.
    start(tree.path);
    press(300, rowY(4), 5000);
    press(300, rowY(3), 5100);
    expectShown("3");
    press(300, rowY(3), 5200);
    expectShown("1");  // gamma, the selection clamped to its last row
    key(XK_Return);
    EXPECT_EQ(chosen(), tree.path + "/gamma/g2.sg2");
}

TEST_F(Chooser, PressesOutsideTheRowsDoNothing) {
    start(tree.path);
    press(300, rowY(2), 100);
    expectShown("2");
    press(732, rowY(4), 200);  // between the list and the scrollbar
    press(300, 63, 300);       // above the list
    press(300, rowY(6), 400);  // below the last entry
    press(740, rowY(4), 500);  // a scrollbar without a thumb
    key(XK_Down);
    expectShown("3");
    key(XK_Escape);
    EXPECT_EQ(chosen(), "");
}

TEST_F(Chooser, ScrollbarOfAHundredEntries) {
    TempDir many;
    for (int i = 0; i < 100; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "f%03d.sg2", i);
        touch(many.file(name));
    }
    start(many.path);
    expectShown("0", 66);
    key(XK_Next, 3);
    key(XK_Down, 4);  // selection 58, top 41: thumb y 234
    expectShown("17", 236);

    press(740, 100, 10);  // page up: top 23, selection 40
    expectShown("17", 161);
    press(740, 470, 20);  // page down: top 41, selection 58
    expectShown("17", 236);
    press(740, 63, 30);   // above the track
    press(740, 479, 40);  // below the track
    key(XK_Up);
    expectShown("16", 236);

    // Dragging the thumb, grabbed 10 pixels below its top.
    movePointer(740, 244);
    press(740, 244, 50);
    movePointer(740, 74);  // top 0: the selection moves up to the last shown row
    expectShown("17", 66);
    movePointer(740, 244);  // top 41: the selection moves down to the first row
    expectShown("0", 236);
    release(740, 244);
    movePointer(740, 74);  // no longer dragging
    key(XK_Down);
    expectShown("1", 236);

    key(XK_End);
    expectShown("17", 406);
    press(300, 300, 60, 4);  // wheel up
    expectShown("14", 406);
    key(XK_Home);
    expectShown("0", 66);
    press(300, 300, 70, 5);  // wheel down
    expectShown("3", 66);
    key(XK_Prior);
    expectShown("0", 66);

    // 162 pixels high: one row shown, the scrollbar moves with the width and
    // its thumb fills the one-row track (the help line overlaps its top).
    XResizeWindow(display, window, 400, 162);
    XFlush(display);
    EXPECT_TRUE(waitUntil([&] {
        Pixels p = grabWindow(display, window);
        if (p.width != 400 || highlighted(p, 1) != "0" || p.pixel(11, bandTop(1)) != white())
            return false;
        auto column = [&](int x, int y0, int y1, unsigned long colour) {
            for (int y = y0; y < y1; ++y)
                if (p.pixel(x, y) != colour) return false;
            return true;
        };
        return column(375, 70, 88, black()) && column(376, 70, 87, white()) &&
               column(377, 70, 86, black()) && column(387, 70, 86, black()) &&
               column(388, 70, 87, white()) && p.pixel(380, 86) == white() &&
               p.pixel(380, 87) == black();
    }));
    key(XK_Escape);
    EXPECT_EQ(chosen(), "");
}

}  // namespace
