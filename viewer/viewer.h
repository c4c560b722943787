// Viewer: the main window of the interactive mode, with the raw traces beside
// the dispersion image, its repaint and its key commands.
//
// Every repaint paints the whole window from the state; nothing is kept
// between repaints. The pixel work (layout, trace points, the image raster)
// is free of X so that it can be checked without a display.
#pragma once

#include <X11/Xlib.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "analysis/analysis.h"
#include "render/render.h"
#include "seg2/seg2.h"
#include "ui/ui.h"

namespace sorvane {

// Everything a repaint is drawn from; owned by one runViewer call.
struct ViewerState {
    SimpleWindow window;  // with its context and close atom
    std::string path;
    const Seg2Data *record = nullptr;
    Analysis analysis;  // the limits, grid, spectra and grid shown
    int windowWidth = 1100;
    int windowHeight = 720;
    PaletteType paletteType = PaletteType::Turbo;
    std::vector<unsigned long> palette;  // 64 X pixel values, lowest first
    ContrastType contrastType = ContrastType::Enhanced;
    bool curveShown = false;               // key K: the picked curve over the image
    std::optional<DispersionCurve> curve;  // picked on first use for the shown limits
};

// The window's two panels in pixels, each panelWidth x panelHeight inside
// its outline, side by side from the same top: the trace panel at
// (tracesLeft, panelTop), the dispersion panel at (dispersionLeft(),
// panelTop) and the image just inside the dispersion panel's outline. The
// margins are fixed; the panels share what the window has beyond them.
struct ViewerLayout {
    static constexpr int tracesLeft = 55;
    static constexpr int panelTop = 78;
    static constexpr int panelGap = 35;        // trace panel's left edge + width to the next
    static constexpr int marginsAcross = 145;  // left, gap and right
    static constexpr int marginsDown = 126;    // above and below the panels
    static constexpr int imageTop = panelTop + 1;

    int panelWidth = 100;
    int panelHeight = 100;

    int dispersionLeft() const { return tracesLeft + panelWidth + panelGap; }
    int imageLeft() const { return dispersionLeft() + 1; }
    int imageWidth() const { return panelWidth - 1; }
    int imageHeight() const { return panelHeight - 1; }
};

// A polyline point in window coordinates.
struct TracePoint {
    int x = 0;
    int y = 0;
};

// A picked curve point over the image, window coordinates: the marker's
// centre and the ends of its half-power bar (yHigh, the faster bound, above).
struct CurveMark {
    int x = 0;
    int y = 0;
    int yLow = 0;
    int yHigh = 0;
    bool flagged = false;
};

// --- screen palette

// levels X pixel values of the map, entry i for the value i / (levels - 1),
// by mask arithmetic on true-colour visuals or allocated colour cells.
std::vector<unsigned long> makePalette(Display *display, int screen, PaletteType palette, int levels);

// --- window

// Runs the viewer until the user quits; returns 0. The display stays open.
// The analysis is the one shown at the start; the grid stays fixed.
int runViewer(Display *display, const std::string &path, const Seg2Data &record, Analysis analysis);

// --- internals, declared for the tests

// Creates and maps the window and fills the state; draws nothing.
ViewerState openViewer(Display *display, const std::string &path, const Seg2Data &record,
                       Analysis analysis);

// Paints the whole window from the state and flushes.
void redrawViewer(const ViewerState &state);

// Frees the graphics context and destroys the window at once; a state left
// without this call (an error in the loop) frees them as it goes.
void closeViewer(ViewerState &state);

// The bits of one 8-bit channel value inside a visual's channel mask.
unsigned long componentToMask(unsigned value, unsigned long mask);

// Layout and pixels, free of X:

ViewerLayout viewerLayout(int windowWidth, int windowHeight);

// Polyline of trace index out of count, one point per panel row; empty for a
// trace of fewer than 2 samples.
std::vector<TracePoint> tracePoints(const std::vector<double> &samples, std::size_t index,
                                    std::size_t count, const ViewerLayout &layout);

// Palette index (0 .. levels - 1) of every grid cell, at cellIndex, from the
// column-scaled amplitude bent by the contrast curve.
std::vector<int> cellLevels(const Dispersion &dispersion, ContrastType contrast, int levels);

// Grid column shown by each image column, and grid row shown by each image
// row (row 0 at the top shows the highest velocity).
std::vector<int> imageColumnCells(int width, int frequencyCount);
std::vector<int> imageRowCells(int height, int velocityCount);

// The marks of the curve's points on the image of this dispersion, leaving
// out the ghosts (ghostFlag), at least 8 image columns apart (the first
// point of each such stretch): a point at a
// cell's frequency and velocity lands in the middle of the block of pixels
// that shows that cell.
std::vector<CurveMark> curveMarks(const DispersionCurve &curve, const Dispersion &dispersion,
                                  const ViewerLayout &layout);

// Writes the pixel value of every image pixel as a native 32-bit word, rows
// stride bytes apart; levels from cellLevels, nf x nv cells.
void fillPixels32(const std::vector<int> &levels, int frequencyCount, int velocityCount,
                  const std::vector<unsigned long> &palette, int width, int height, unsigned char *data,
                  std::size_t stride);

}  // namespace sorvane
