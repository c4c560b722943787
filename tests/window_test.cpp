// Window helpers against a real X server: the window owner, the close
// request, the message box, the busy window and path shortening.

#include <X11/keysym.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <stdexcept>
#include <utility>
#include <vector>

#include "ui/ui.h"
#include "xsupport.h"

using namespace sorvane;

namespace {

const char *const kHint = "Press Enter or Esc to close";

struct ShortenCase {
    std::string path;
    unsigned maximum;
    std::string expected;
};

TEST(ShortenPath, KeepsShortPathsAndCutsLongOnesFromTheFront) {
    std::string hundred(100, 'a');
    hundred[0] = '/';
    std::string longer = "/x" + std::string(99, 'b');  // 101 bytes
    const ShortenCase cases[] = {
        {"", 80, ""},
        {"/data/shot.sg2", 80, "/data/shot.sg2"},
        {hundred, 100, hundred},
        {longer, 100, "..." + longer.substr(4)},
        {"/home/user/records/line1/shot01.sg2", 12, "...hot01.sg2"},
        {"abcd", 3, "..."},
    };
    for (const ShortenCase &c : cases) {
        std::string result = shortenPath(c.path, c.maximum);
        EXPECT_EQ(result, c.expected) << c.path << " / " << c.maximum;
        if (c.path.size() > c.maximum) {
            EXPECT_EQ(result.size(), c.maximum);
        }
    }
}

// Rows of the shot, within columns [x0, x1), that hold anything but white.
std::vector<int> inkRows(const Pixels &shot, int x0, int x1, unsigned long white) {
    std::vector<int> rows;
    for (int y = 0; y < shot.height; ++y)
        if (shot.countOther(x0, y, x1, y + 1, white) > 0) rows.push_back(y);
    return rows;
}

struct OpenBox {
    std::future<void> done;
    Window window = None;
};

OpenBox openBox(Display *display, const std::string &title, const std::vector<std::string> &lines) {
    OpenBox box;
    box.done = runModal([title, lines](Display *own) { messageBox(own, title, lines); });
    box.window = waitForWindow(display, title);
    return box;
}

// Waits until the hint line is on screen, that is until the box has drawn.
Pixels drawnBox(Display *display, Window window, int lineCount) {
    Pixels shot;
    waitUntil([&] {
        shot = grabWindow(display, window);
        return shot.width > 0 && showsText(display, shot, 18, 22 * lineCount + 65, kHint, 300);
    });
    return shot;
}

// Records every X error, with its connection, while it lives; probing a
// freed resource is then an answer rather than an abort.
struct ErrorLog {
    ErrorLog() : previous(XSetErrorHandler(record)) { errors().clear(); }
    ~ErrorLog() { XSetErrorHandler(previous); }
    ErrorLog(const ErrorLog &) = delete;
    ErrorLog &operator=(const ErrorLog &) = delete;

    static std::vector<Display *> &errors() {
        static std::vector<Display *> failed;  // the handler takes no context
        return failed;
    }
    static int record(Display *display, XErrorEvent *) {
        errors().push_back(display);
        return 0;
    }
    static long on(Display *display) { return std::count(errors().begin(), errors().end(), display); }

    XErrorHandler previous;
};

// A window and its context as the server knows them.
struct ServerIds {
    Window window = None;
    GContext context = 0;
};

ServerIds serverIds(const SimpleWindow &window) {
    return {window.id, XGContextFromGC(window.gc)};
}

// How many of the two the server still knows once the owner's requests are
// done; asked on another connection, so that its errors are told apart.
// QueryFont accepts a context's id in place of a font's and fails once the
// context is freed.
int knownCount(Display *owner, Display *observer, const ServerIds &ids) {
    XSync(owner, False);
    int count = windowGeometry(observer, ids.window).exists ? 1 : 0;
    if (XFontStruct *font = XQueryFont(observer, ids.context)) {
        XFreeFontInfo(nullptr, font, 1);
        ++count;
    }
    return count;
}

TEST(SimpleWindow, MappedOnTheRootWithTheGivenTitleMaskAndCloseProtocol) {
    TestDisplay display;
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    unsigned long white = WhitePixel(display.display, DefaultScreen(display.display));
    struct Case {
        long mask;
        bool closeButton;
    };
    const Case cases[] = {{KeyPressMask | ExposureMask | StructureNotifyMask, true},
                          {ExposureMask, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.closeButton);
        SimpleWindow window = openWindow(display, 70, 80, 300, 120, "Owned", c.mask, c.closeButton);
        XSync(display, False);
        XWindowAttributes attributes;
        ASSERT_TRUE(XGetWindowAttributes(display, window.id, &attributes));
        EXPECT_EQ(attributes.root, DefaultRootWindow(display.display));
        EXPECT_EQ(attributes.x, 70);
        EXPECT_EQ(attributes.y, 80);
        EXPECT_EQ(attributes.width, 300);
        EXPECT_EQ(attributes.height, 120);
        EXPECT_EQ(attributes.border_width, 1);
        EXPECT_EQ(attributes.your_event_mask, c.mask);
        EXPECT_EQ(attributes.map_state, IsViewable);
        EXPECT_EQ(windowTitle(display, window.id), "Owned");
        EXPECT_EQ(grabWindow(display, window.id).countOther(0, 0, 300, 120, white), 0);

        Atom *protocols = nullptr;
        int count = 0;
        XGetWMProtocols(display, window.id, &protocols, &count);
        std::vector<Atom> set(protocols, protocols + count);
        if (protocols) XFree(protocols);
        EXPECT_EQ(set, c.closeButton ? std::vector<Atom>{deleteWindow} : std::vector<Atom>{});
        EXPECT_EQ(window.closeAtom, c.closeButton ? deleteWindow : Atom(None));
    }
}

TEST(SimpleWindow, WindowAndContextGoWithTheirLastOwner) {
    TestDisplay display;
    TestDisplay observer;
    ErrorLog log;
    ServerIds first, second, thrown;
    {
        SimpleWindow kept;
        {
            SimpleWindow made = openWindow(display, 10, 10, 100, 50, "First", ExposureMask, true);
            first = serverIds(made);
            kept = std::move(made);
            EXPECT_EQ(made.id, Window(None));
            EXPECT_EQ(made.gc, nullptr);
        }
        EXPECT_EQ(knownCount(display, observer, first), 2) << "the emptied owner freed them";

        kept = openWindow(display, 20, 20, 100, 50, "Second", ExposureMask, false);
        second = serverIds(kept);
        EXPECT_EQ(knownCount(display, observer, first), 0)
            << "assigning over an owner keeps its old ones";
        EXPECT_EQ(knownCount(display, observer, second), 2);

        SimpleWindow last(std::move(kept));
        kept = SimpleWindow();
        EXPECT_EQ(knownCount(display, observer, second), 2);
    }
    EXPECT_EQ(knownCount(display, observer, second), 0);

    EXPECT_THROW(
        {
            SimpleWindow window = openWindow(display, 30, 30, 100, 50, "Thrown", ExposureMask, true);
            thrown = serverIds(window);
            throw std::runtime_error("leaves the window function");
        },
        std::runtime_error);
    EXPECT_EQ(knownCount(display, observer, thrown), 0);

    XSync(display, False);
    EXPECT_EQ(ErrorLog::on(display), 0) << "a resource was freed twice or never existed";
}

struct CloseCase {
    const char *type;
    Atom closeAtom;  // None: a window without a close button
    long firstWord;
    bool closes;
};

TEST(CloseRequest, IsTheFirstDataWordWhateverTheMessageType) {
    TestDisplay display;
    Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    long word = long(deleteWindow);
    const CloseCase cases[] = {
        {"WM_PROTOCOLS", deleteWindow, word, true},
        {"SORVANE_OTHER", deleteWindow, word, true},
        {"WM_PROTOCOLS", deleteWindow, word + 1, false},
        {"WM_PROTOCOLS", None, 0, false},
    };
    for (const CloseCase &c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + std::to_string(c.firstWord));
        SimpleWindow window;
        window.closeAtom = c.closeAtom;
        XClientMessageEvent message = {};
        message.type = ClientMessage;
        message.message_type = XInternAtom(display, c.type, False);
        message.format = 32;
        message.data.l[0] = c.firstWord;
        EXPECT_EQ(isCloseRequest(window, message), c.closes);
    }
}

TEST(MessageBox, SizeTitleAndTextAtTheirBaselines) {
    TestDisplay display;
    unsigned long white = WhitePixel(display.display, DefaultScreen(display.display));
    FontBand band = defaultFontBand(display);
    const std::vector<std::vector<std::string>> contents = {
        {}, {"Cannot open /tmp/x.sg2"}, {"Saved", "/data/line 1/shot.sg2.dispersion.ppm", "third"}};
    for (const auto &lines : contents) {
        SCOPED_TRACE(lines.size());
        int n = int(lines.size());
        std::string title = "Box of " + std::to_string(n);
        OpenBox box = openBox(display, title, lines);
        ASSERT_NE(box.window, None);
        ASSERT_TRUE(waitViewable(display, box.window));
        WindowGeometry geometry = windowGeometry(display, box.window);
        EXPECT_EQ(geometry.x, 100);
        EXPECT_EQ(geometry.y, 100);
        EXPECT_EQ(geometry.width, 620);
        EXPECT_EQ(geometry.height, 22 * n + 100);
        EXPECT_EQ(windowTitle(display, box.window), title);

        Pixels shot = drawnBox(display, box.window, n);
        ASSERT_TRUE(showsText(display, shot, 18, 22 * n + 65, kHint, 600));
        std::vector<int> expectedRows;
        for (int i = 0; i <= n; ++i) {
            int baseline = i < n ? 30 + 22 * i : 22 * n + 65;
            if (i < n) {
                EXPECT_TRUE(showsText(display, shot, 18, baseline, lines[i], 600)) << i;
            }
            for (int y = baseline - band.ascent; y < baseline + band.descent; ++y)
                expectedRows.push_back(y);
        }
        // Nothing is drawn outside the text bands, nor left of x = 18.
        for (int y : inkRows(shot, 0, shot.width, white)) {
            bool inBand = std::find(expectedRows.begin(), expectedRows.end(), y) != expectedRows.end();
            EXPECT_TRUE(inBand) << "ink on row " << y;
        }
        EXPECT_EQ(shot.countOther(0, 0, 18, shot.height, white), 0);

        sendKey(display, box.window, XK_Escape);
        ASSERT_TRUE(finished(box.done));
        EXPECT_TRUE(waitGone(display, box.window));
    }
}

TEST(MessageBox, ClosesOnEnterKeypadEnterEscapeAndCloseButton) {
    TestDisplay display;
    struct Case {
        const char *name;
        unsigned long keysym;  // 0: close request
        bool realKey;
    };
    const Case cases[] = {{"Return", XK_Return, false},
                          {"KP_Enter", XK_KP_Enter, false},
                          {"Escape", XK_Escape, false},
                          {"Return through XTest", XK_Return, true},
                          {"close request", 0, false}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        OpenBox box = openBox(display, std::string("Close by ") + c.name, {"one line"});
        ASSERT_NE(box.window, None);
        drawnBox(display, box.window, 1);
        if (c.keysym == 0)
            sendClose(display, box.window);
        else if (c.realKey)
            typeKey(display, box.window, c.keysym);
        else
            sendKey(display, box.window, c.keysym);
        ASSERT_TRUE(finished(box.done));
        box.done.get();
        EXPECT_TRUE(waitGone(display, box.window));
        EXPECT_EQ(findWindow(display, std::string("Close by ") + c.name), None);
    }
}

TEST(MessageBox, StaysOpenOnLettersSpaceAndClicks) {
    TestDisplay display;
    OpenBox box = openBox(display, "Stays open", {"line"});
    ASSERT_NE(box.window, None);
    drawnBox(display, box.window, 1);

    sendKey(display, box.window, XK_a);
    sendKey(display, box.window, XK_space);
    sendKey(display, box.window, XK_q, ControlMask);
    typeKey(display, box.window, XK_x);
    sendClick(display, box.window, 300, 30, 1000);
    // Wipe the box and ask it to repaint: text coming back proves the box
    // handled every event above and is still open.
    XClearArea(display, box.window, 0, 0, 0, 0, False);
    XEvent expose = {};
    expose.xexpose.type = Expose;
    expose.xexpose.window = box.window;
    expose.xexpose.width = 620;
    expose.xexpose.height = 122;
    XSendEvent(display, box.window, False, ExposureMask, &expose);
    XFlush(display);
    Pixels shot = drawnBox(display, box.window, 1);
    EXPECT_TRUE(showsText(display, shot, 18, 30, "line", 300));
    EXPECT_FALSE(finished(box.done, 0));
    EXPECT_TRUE(windowGeometry(display, box.window).viewable);

    sendKey(display, box.window, XK_KP_Enter);
    ASSERT_TRUE(finished(box.done));
}

TEST(ShowBusy, ReturnsMappedWithAllThreeLinesDrawn) {
    // The caller computes right after the return without touching its
    // connection again, so the text must be visible from another one.
    TestDisplay caller;
    TestDisplay observer;
    unsigned long white = WhitePixel(observer.display, DefaultScreen(observer.display));
    Window window = showBusy(caller, "Preprocessing 24 traces", "/data/shot.sg2");
    Pixels shot;
    auto drawn = [&] {
        shot = grabWindow(observer, window);
        return shot.width > 0 && showsText(observer, shot, 20, 104, "Please wait...", 480);
    };
    ASSERT_TRUE(waitUntil(drawn));
    EXPECT_TRUE(showsText(observer, shot, 20, 42, "Preprocessing 24 traces", 480));
    EXPECT_TRUE(showsText(observer, shot, 20, 72, "/data/shot.sg2", 480));
    EXPECT_EQ(shot.countOther(0, 0, 20, 135, white), 0);
    WindowGeometry geometry = windowGeometry(observer, window);
    EXPECT_EQ(geometry.x, 130);
    EXPECT_EQ(geometry.y, 130);
    EXPECT_EQ(geometry.width, 520);
    EXPECT_EQ(geometry.height, 135);
    EXPECT_EQ(windowTitle(observer, window), "Sorvane 1.01 - Calculating");

    // The caller owns the window and destroys it.
    XDestroyWindow(caller, window);
    XFlush(caller);
    EXPECT_TRUE(waitGone(observer, window));
}

}  // namespace
