// X test helpers: a test connection, finding and waiting on windows, reading
// their pixels and driving them with synthetic events, and running a modal
// window function on its own thread with its own connection.
//
// Every wait is bounded: it polls with short pauses up to a deadline and
// reports failure instead of hanging.
#pragma once

// GoogleTest first: Xlib's macros (None, Bool) break its headers otherwise.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <chrono>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "tools/xwindow.h"

// Every wait polls for the state it expects and ends as soon as it holds;
// the bound only ends a wait that would never succeed, so it is generous
// enough for a loaded machine and a sanitizer build.
constexpr double kXWaitSeconds = 60.0;

// Opens DISPLAY (throws when it is unset or cannot be opened). Also installs
// an error handler that ignores the BadWindow/BadDrawable/BadMatch errors
// that polling a window that is going away provokes; any other X error aborts.
Display *openTestDisplay();

// Closes the connection at scope exit.
struct TestDisplay {
    TestDisplay() : display(openTestDisplay()) {}
    ~TestDisplay() { XCloseDisplay(display); }
    TestDisplay(const TestDisplay &) = delete;
    TestDisplay &operator=(const TestDisplay &) = delete;
    operator Display *() const { return display; }
    Display *display;
};

// Polls the condition every 10 ms until it holds or the time is up.
bool waitUntil(const std::function<bool()> &condition, double seconds = kXWaitSeconds);

// --- windows

// windowTitle and findWindow come from tools/xwindow.h.
Window waitForWindow(Display *display, const std::string &title, double seconds = kXWaitSeconds);

struct WindowGeometry {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool exists = false;
    bool viewable = false;
};

WindowGeometry windowGeometry(Display *display, Window window);
bool waitViewable(Display *display, Window window, double seconds = kXWaitSeconds);
// True once the window is destroyed or unmapped.
bool waitGone(Display *display, Window window, double seconds = kXWaitSeconds);

// --- pixels

struct Pixels {
    int width = 0;
    int height = 0;
    std::vector<unsigned long> pixels;  // row by row from the top
    unsigned long pixel(int x, int y) const { return pixels[std::size_t(y) * width + x]; }
    // Pixels in [x0, x1) x [y0, y1) that differ from the given background.
    int countOther(int x0, int y0, int x1, int y1, unsigned long background) const;
};

// The window's whole contents; empty when the window is not viewable.
Pixels grabWindow(Display *display, Window window);

// Rows the server's default font covers above and below a baseline.
struct FontBand {
    int ascent = 0;
    int descent = 0;
};
FontBand defaultFontBand(Display *display);

// True when the shot shows exactly this text, black on white in the default
// font, drawn at (x, baseline), over width pixels of its band.
bool showsText(Display *display, const Pixels &shot, int x, int baseline, const std::string &text,
               int width);

// --- events

// KeyPress and KeyRelease sent straight to the window; Shift is added when
// the keysym sits at the shifted position of its key.
void sendKey(Display *display, Window window, unsigned long keysym, unsigned state = 0);

// A real key stroke through XTest, after moving the pointer onto the window.
void typeKey(Display *display, Window window, unsigned long keysym, bool shift = false);

void sendButton(Display *display, Window window, int x, int y, unsigned button, Time time, bool press);
// Press and release at (x, y), the release 50 ms after the press.
void sendClick(Display *display, Window window, int x, int y, Time time, unsigned button = 1);

// The window manager's close request (WM_PROTOCOLS / WM_DELETE_WINDOW).
void sendClose(Display *display, Window window);

// --- modal functions on their own thread

// Runs fn(display) on a detached thread with its own connection, closed
// before the result is published (so a window destroyed by fn is gone on
// the server). Exceptions from fn come out of future.get(). When finished()
// times out the thread is left blocked in its loop and the test fails; fn
// should therefore own copies of what it uses, not references into the test.
template <typename F>
auto runModal(F fn) -> std::future<decltype(fn(static_cast<Display *>(nullptr)))> {
    using R = decltype(fn(static_cast<Display *>(nullptr)));
    auto promise = std::make_shared<std::promise<R>>();
    auto result = promise->get_future();
    std::thread([promise, fn]() mutable {
        Display *display = XOpenDisplay(nullptr);
        std::exception_ptr failure;
        using Stored = std::conditional_t<std::is_void_v<R>, bool, R>;
        std::optional<Stored> value;
        try {
            if (!display) throw std::runtime_error("runModal: cannot open the display");
            if constexpr (std::is_void_v<R>) {
                fn(display);
                value = true;
            } else {
                value = fn(display);
            }
        } catch (...) {
            failure = std::current_exception();
        }
        if (display) XCloseDisplay(display);
        if (failure) {
            promise->set_exception(failure);
        } else if constexpr (std::is_void_v<R>) {
            promise->set_value();
        } else {
            promise->set_value(std::move(*value));
        }
    }).detach();
    return result;
}

// True when the modal function has returned (or thrown) within the time.
template <typename R>
bool finished(std::future<R> &result, double seconds = kXWaitSeconds) {
    return result.wait_for(std::chrono::duration<double>(seconds)) == std::future_status::ready;
}
