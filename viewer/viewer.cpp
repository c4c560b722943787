// The viewer window: raw traces beside the dispersion image, repainted in
// full from the state after every event that asks for it, and the key
// commands that change the colour map, the contrast, the limits and the grid.
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <utility>

#include "ui/ui.h"
#include "viewer/viewer.h"
#include "version.h"

namespace sorvane {

namespace {

constexpr int paletteLevels = 64;

void drawTraces(const ViewerState &state, const ViewerLayout &layout) {
    const SimpleWindow &w = state.window;
    const std::vector<Trace> &traces = state.record->traces;
    std::vector<XPoint> points;
    for (std::size_t i = 0; i < traces.size(); ++i) {
        const std::vector<TracePoint> line = tracePoints(traces[i].samples, i, traces.size(), layout);
        if (line.empty()) continue;
        points.resize(line.size());
        for (std::size_t p = 0; p < line.size(); ++p)
            points[p] = {static_cast<short>(line[p].x), static_cast<short>(line[p].y)};
        XDrawLines(w.display, w.id, w.gc, points.data(), static_cast<int>(points.size()),
                   CoordModeOrigin);
    }
}

bool nativeWords(const XImage *image) {
    const std::uint32_t one = 1;
    const bool hostLsbFirst = *reinterpret_cast<const unsigned char *>(&one) == 1;
    return image->bits_per_pixel == 32 && image->byte_order == (hostLsbFirst ? LSBFirst : MSBFirst);
}

// The image's XImage with an uninitialised pixel buffer, or nullptr when
// either cannot be had; the dispersion panel then shows only its outline.
XImage *createImage(const ViewerState &state, const ViewerLayout &layout) {
    const Dispersion &grid = state.analysis.dispersion;
    if (state.palette.empty() || grid.frequencyCount <= 0 || grid.velocityCount <= 0) return nullptr;
    Display *display = state.window.display;
    const int screen = DefaultScreen(display);
    XImage *image = XCreateImage(display, DefaultVisual(display, screen),
                                 static_cast<unsigned>(DefaultDepth(display, screen)), ZPixmap, 0,
                                 nullptr, static_cast<unsigned>(layout.imageWidth()),
                                 static_cast<unsigned>(layout.imageHeight()), 32, 0);
    if (!image) return nullptr;
    image->data = static_cast<char *>(std::malloc(static_cast<std::size_t>(image->bytes_per_line) *
                                                  static_cast<std::size_t>(image->height)));
    if (!image->data) {
        XDestroyImage(image);
        return nullptr;
    }
    return image;
}

void drawImage(const ViewerState &state, const ViewerLayout &layout, XImage *image) {
    const Dispersion &grid = state.analysis.dispersion;
    const int width = image->width;
    const int height = image->height;
    const std::vector<int> levels = cellLevels(grid, state.contrastType,
                                               static_cast<int>(state.palette.size()));
    if (nativeWords(image)) {
        fillPixels32(levels, grid.frequencyCount, grid.velocityCount, state.palette, width, height,
                     reinterpret_cast<unsigned char *>(image->data),
                     static_cast<std::size_t>(image->bytes_per_line));
    } else {
        const std::vector<int> columns = imageColumnCells(width, grid.frequencyCount);
        const std::vector<int> rows = imageRowCells(height, grid.velocityCount);
        for (int y = 0; y < height; ++y) {
            const std::size_t rowStart = static_cast<std::size_t>(grid.frequencyCount) * rows[y];
            for (int x = 0; x < width; ++x)
                XPutPixel(image, x, y, state.palette[levels[rowStart + columns[x]]]);
        }
    }
    const SimpleWindow &w = state.window;
    XPutImage(w.display, w.id, w.gc, image, 0, 0, layout.imageLeft(), ViewerLayout::imageTop,
              static_cast<unsigned>(width), static_cast<unsigned>(height));
    XDestroyImage(image);
}

// The white background. Where the image will be put, every pixel is
// overwritten anyway, so that area is left out of the fill: the window ends
// up the same, with a third less for the server to paint at large sizes.
void fillBackground(const ViewerState &state, const ViewerLayout &layout, bool imageFollows) {
    const SimpleWindow &w = state.window;
    const unsigned short width = static_cast<unsigned short>(state.windowWidth);
    const unsigned short height = static_cast<unsigned short>(state.windowHeight);
    if (!imageFollows) {
        XFillRectangle(w.display, w.id, w.gc, 0, 0, width, height);
        return;
    }
    const short top = ViewerLayout::imageTop;
    const short left = static_cast<short>(layout.imageLeft());
    const short right = static_cast<short>(left + layout.imageWidth());
    const short bottom = static_cast<short>(top + layout.imageHeight());
    XRectangle around[] = {
        {0, 0, width, static_cast<unsigned short>(top)},
        {0, top, static_cast<unsigned short>(left), static_cast<unsigned short>(bottom - top)},
        {right, top, static_cast<unsigned short>(std::max(0, width - right)),
         static_cast<unsigned short>(bottom - top)},
        {0, bottom, width, static_cast<unsigned short>(std::max(0, height - bottom))},
    };
    XFillRectangles(w.display, w.id, w.gc, around, 4);
}

// The picked curve over the image: each half-power bar and marker drawn
// white, then black inside it, so that it reads on every colour map. Drawing
// is clipped to the image and the context is left as it was.
void drawCurve(const ViewerState &state, const ViewerLayout &layout) {
    const SimpleWindow &w = state.window;
    Display *display = w.display;
    const int screen = DefaultScreen(display);
    const unsigned long white = WhitePixel(display, screen), black = BlackPixel(display, screen);
    XRectangle image = {static_cast<short>(layout.imageLeft()), ViewerLayout::imageTop,
                        static_cast<unsigned short>(layout.imageWidth()),
                        static_cast<unsigned short>(layout.imageHeight())};
    XSetClipRectangles(display, w.gc, 0, 0, &image, 1, Unsorted);
    const std::vector<CurveMark> marks = curveMarks(*state.curve, state.analysis.dispersion, layout);
    for (int pass = 0; pass < 2; ++pass) {
        XSetForeground(display, w.gc, pass == 0 ? white : black);
        XSetLineAttributes(display, w.gc, pass == 0 ? 3 : 1, LineSolid, CapButt, JoinMiter);
        for (const CurveMark &m : marks) {
            // The bar stops at the marker, so that a hollow one stays open.
            if (m.yHigh < m.y - 4) XDrawLine(display, w.id, w.gc, m.x, m.yHigh, m.x, m.y - 4);
            if (m.yLow > m.y + 4) XDrawLine(display, w.id, w.gc, m.x, m.y + 4, m.x, m.yLow);
            if (pass == 0)
                XFillArc(display, w.id, w.gc, m.x - 4, m.y - 4, 9, 9, 0, 360 * 64);
            else if (m.flagged)  // hollow: the white disc shows through
                XDrawArc(display, w.id, w.gc, m.x - 3, m.y - 3, 6, 6, 0, 360 * 64);
            else
                XFillArc(display, w.id, w.gc, m.x - 3, m.y - 3, 7, 7, 0, 360 * 64);
        }
    }
    XSetLineAttributes(display, w.gc, 0, LineSolid, CapButt, JoinMiter);
    XSetClipMask(display, w.gc, None);
}

// Key commands; the result says what the event loop does next.
enum class KeyResult { Quit, Repaint, Nothing };

void choosePalette(ViewerState &state, PaletteType palette) {
    Display *display = state.window.display;
    state.palette = makePalette(display, DefaultScreen(display), palette, paletteLevels);
    state.paletteType = palette;
}

bool newLimits(ViewerState &state) {
    AnalysisParams candidate = state.analysis.limits;
    if (!askParameters(state.window.display, *state.record, state.path, candidate, state.analysis.grid))
        return false;
    // Fixed text: kept exactly as first released.
    Window busy = showBusy(state.window.display, "Applying new limits...",
                           "Preprocessing and calculating dispersion");
    applyLimits(state.analysis, *state.record, candidate);
    state.curve.reset();  // picked again for the new limits when asked for
    if (state.curveShown) state.curve = pickCurve(*state.record, state.analysis.limits);
    XDestroyWindow(state.window.display, busy);
    return true;
}

void recalculateShown(ViewerState &state) {
    // Fixed text: kept exactly as first released.
    Window busy = showBusy(state.window.display, "Recalculating dispersion...",
                           "Using cached trace spectra");
    recalculate(state.analysis);
    XDestroyWindow(state.window.display, busy);
}

void saveImage(const ViewerState &state) {
    const std::string output = state.path + ".dispersion.ppm";
    try {
        writePpm(state.analysis.dispersion, output, state.paletteType, state.contrastType);
        // Fixed text: kept exactly as first released.
        messageBox(state.window.display, programVersion, {"Saved: " + output});
    } catch (const std::exception &e) {
        // Fixed text: kept exactly as first released.
        messageBox(state.window.display, "Sorvane error", {e.what()});
    }
}

// The curve of the shown limits, picked on first use; a failure is shown in
// an error box and leaves no curve.
bool haveCurve(ViewerState &state) {
    if (state.curve) return true;
    try {
        requireHeaderGeometry(*state.record);
        state.curve = pickCurve(*state.record, state.analysis.limits);
    } catch (const std::exception &e) {
        // Fixed text: kept exactly as first released.
        messageBox(state.window.display, "Sorvane error", {e.what()});
    }
    return state.curve.has_value();
}

void toggleCurve(ViewerState &state) {
    state.curveShown = !state.curveShown && haveCurve(state);
}

void saveCurve(ViewerState &state) {
    if (!haveCurve(state)) return;
    const std::string output = state.path + ".curve.csv";
    try {
        writeOutputFile(encodeCurveCsv(*state.curve, CurveSource{state.path, state.analysis.limits}),
                        output);
        // Fixed text: kept exactly as first released.
        messageBox(state.window.display, programVersion, {"Saved: " + output});
    } catch (const std::exception &e) {
        // Fixed text: kept exactly as first released.
        messageBox(state.window.display, "Sorvane error", {e.what()});
    }
}

KeyResult handleKey(ViewerState &state, XKeyEvent &event) {
    switch (XLookupKeysym(&event, 0)) {
    case XK_q:
    case XK_Escape: return KeyResult::Quit;
    case XK_1:
    case XK_KP_1: choosePalette(state, PaletteType::Turbo); return KeyResult::Repaint;
    case XK_2:
    case XK_KP_2: choosePalette(state, PaletteType::Viridis); return KeyResult::Repaint;
    case XK_3:
    case XK_KP_3: choosePalette(state, PaletteType::Inferno); return KeyResult::Repaint;
    case XK_4:
    case XK_KP_4: choosePalette(state, PaletteType::Greyscale); return KeyResult::Repaint;
    case XK_c: state.contrastType = nextContrast(state.contrastType); return KeyResult::Repaint;
    case XK_p: return newLimits(state) ? KeyResult::Repaint : KeyResult::Nothing;
    case XK_r: recalculateShown(state); return KeyResult::Repaint;
    case XK_s: saveImage(state); return KeyResult::Repaint;
    case XK_k: toggleCurve(state); return KeyResult::Repaint;
    case XK_e: saveCurve(state); return KeyResult::Repaint;
    default: return KeyResult::Nothing;
    }
}

}  // namespace

ViewerState openViewer(Display *display, const std::string &path, const Seg2Data &record,
                       Analysis analysis) {
    ViewerState state;
    // Fixed text: kept exactly as first released.
    state.window = openWindow(display, 30, 30, 1100, 720,
                              std::string(programVersion) + " - SEG-2 Phase Shift Viewer",
                              KeyPressMask | ExposureMask | StructureNotifyMask, true);
    state.path = path;
    state.record = &record;
    state.analysis = std::move(analysis);
    choosePalette(state, PaletteType::Turbo);
    state.contrastType = ContrastType::Enhanced;
    state.windowWidth = 1100;
    state.windowHeight = 720;
    return state;
}

void redrawViewer(const ViewerState &state) {
    const SimpleWindow &w = state.window;
    Display *display = w.display;
    const int screen = DefaultScreen(display);
    const ViewerLayout layout = viewerLayout(state.windowWidth, state.windowHeight);
    XImage *image = createImage(state, layout);
    XSetForeground(display, w.gc, WhitePixel(display, screen));
    fillBackground(state, layout, image != nullptr);
    XSetForeground(display, w.gc, BlackPixel(display, screen));

    const Seg2Data &record = *state.record;
    const std::size_t samples = record.traces.empty() ? 0 : record.traces[0].samples.size();
    const std::string shownNames = std::string(paletteName(state.paletteType)) + " / " +
                                   contrastName(state.contrastType);
    // Fixed text: kept exactly as first released.
    drawText(w, 15, 20,
             "SEG-2: " + baseName(state.path) + " | " + std::to_string(record.traces.size()) +
                 " traces, " + std::to_string(samples) +
                 " samples, dt=" + formatGeneral(1000.0 * record.sampleInterval) + " ms");
    // Fixed text: kept exactly as first released.
    drawText(w, 15, 39,
             "DC removed | header offsets | decimation " +
                 std::to_string(state.analysis.prepared.decimation) + "x | grid " +
                 std::to_string(state.analysis.grid.frequencyCount) + "x" +
                 std::to_string(state.analysis.grid.velocityCount) + " | display " + shownNames);
    // Fixed text: kept exactly as first released. It leaves out K (curve) and
    // E (export curve) on purpose: the newer keys are listed in --help and the
    // man page, and this line stays as it was.
    drawText(w, 15, 57,
             "Keys: 1 Turbo | 2 Viridis | 3 Inferno | 4 Greyscale | C contrast | P limits | "
             "R recalc | S save | Esc/Q quit");

    const int pw = layout.panelWidth;
    const unsigned width = static_cast<unsigned>(pw);
    const unsigned height = static_cast<unsigned>(layout.panelHeight);
    const int tracesLeft = ViewerLayout::tracesLeft, top = ViewerLayout::panelTop;
    const int dispersionLeft = layout.dispersionLeft();
    XDrawRectangle(display, w.id, w.gc, tracesLeft, top, width, height);
    XDrawRectangle(display, w.id, w.gc, dispersionLeft, top, width, height);
    // Fixed text: kept exactly as first released.
    drawText(w, tracesLeft + 5, 70, "Seismic traces (DC removed for display)");
    // Fixed text: kept exactly as first released.
    drawText(w, dispersionLeft + 5, 70, "Phase-shift dispersion - " + shownNames);

    drawTraces(state, layout);
    if (image) {
        // The server paints the rest while the raster is computed.
        XFlush(display);
        drawImage(state, layout, image);
    }
    XDrawRectangle(display, w.id, w.gc, dispersionLeft, top, width, height);
    if (state.curveShown && state.curve) {
        drawCurve(state, layout);
        XSetForeground(display, w.gc, BlackPixel(display, screen));
    }

    // Fixed text: kept exactly as first released.
    drawText(w, dispersionLeft + pw / 2 - 30, state.windowHeight - 17,
             formatGeneral(state.analysis.limits.fmin) + "-" +
                 formatGeneral(state.analysis.limits.fmax) + " Hz");
    // Fixed text: kept exactly as first released.
    drawText(w, dispersionLeft + 5, 94,
             formatGeneral(state.analysis.limits.vmin) + " to " +
                 formatGeneral(state.analysis.limits.vmax) + " m/s");
    XFlush(display);
}

void closeViewer(ViewerState &state) {
    state.window = SimpleWindow();
    state.palette.clear();
}

int runViewer(Display *display, const std::string &path, const Seg2Data &record, Analysis analysis) {
    ViewerState state = openViewer(display, path, record, std::move(analysis));
    bool redrawPending = true;
    for (bool running = true; running;) {
        XEvent event;
        XNextEvent(display, &event);
        bool repaint = false;
        switch (event.type) {
        case Expose:
            running = true;
            repaint = true;
            break;
        case ConfigureNotify:
            state.windowWidth = event.xconfigure.width;
            state.windowHeight = event.xconfigure.height;
            running = true;
            repaint = true;
            break;
        case ClientMessage: running = !isCloseRequest(state.window, event.xclient); break;
        case KeyPress:
            switch (handleKey(state, event.xkey)) {
            case KeyResult::Quit: running = false; break;
            case KeyResult::Repaint:
                running = true;
                repaint = true;
                break;
            case KeyResult::Nothing: running = true; break;
            }
            break;
        default: running = true; break;
        }
        if (repaint || redrawPending) redrawViewer(state);
        redrawPending = false;
    }
    closeViewer(state);
    return 0;
}

}  // namespace sorvane
