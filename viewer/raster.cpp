// The viewer's pixel work, free of X: panel layout, the polyline of each
// trace and the dispersion image raster.
//
// A pixel of the image depends only on the grid cell it shows, so the
// contrast curve and the palette look-up run once per cell, not per pixel;
// the result is the same as applying them to every pixel.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "viewer/viewer.h"

namespace sorvane {

ViewerLayout viewerLayout(int windowWidth, int windowHeight) {
    ViewerLayout layout;
    layout.panelWidth = std::max(100, (windowWidth - ViewerLayout::marginsAcross) / 2);
    layout.panelHeight = std::max(100, windowHeight - ViewerLayout::marginsDown);
    return layout;
}

std::vector<TracePoint> tracePoints(const std::vector<double> &samples, std::size_t index,
                                    std::size_t count, const ViewerLayout &layout) {
    const std::size_t m = samples.size();
    if (m < 2) return {};
    double sum = 0.0;
    for (double s : samples) sum += s;
    const double mean = sum / static_cast<double>(m);
    double dev = 0.0;
    for (double s : samples) {
        const double d = std::fabs(s - mean);
        if (d > dev) dev = d;
    }
    const double scale = dev > 0.0 ? dev : 1.0;
    const double width = layout.panelWidth;
    const double n = static_cast<double>(count);
    const double centre = ViewerLayout::tracesLeft + (static_cast<double>(index) + 0.5) * width / n;
    const double gain = 0.42 * width / n / scale;

    const int points = std::max(2, layout.panelHeight);
    std::vector<TracePoint> line(static_cast<std::size_t>(points));
    for (int r = 0; r < points; ++r) {
        const double position = static_cast<double>(r) / (points - 1) * static_cast<double>(m - 1);
        const std::size_t k = std::min(static_cast<std::size_t>(position), m - 1);
        const double x = (samples[k] - mean) * gain + centre;
        // Truncate, then clamp to the 16-bit coordinate space; NaN counts as below.
        int xi;
        if (!(x > -32760.0))
            xi = -32760;
        else if (x > 32760.0)
            xi = 32760;
        else
            xi = static_cast<int>(x);
        line[static_cast<std::size_t>(r)] = {xi, std::min(ViewerLayout::panelTop + r, 32760)};
    }
    return line;
}

std::vector<int> cellLevels(const Dispersion &dispersion, ContrastType contrast, int levels) {
    const int nf = dispersion.frequencyCount;
    const int nv = dispersion.velocityCount;
    const std::vector<double> peaks = columnPeaks(dispersion);
    std::vector<int> result(static_cast<std::size_t>(nf) * static_cast<std::size_t>(nv), 0);
    const double top = levels - 1;
    for (int v = 0; v < nv; ++v)
        for (int f = 0; f < nf; ++f) {
            const std::size_t cell = cellIndex(nf, v, f);
            const double c = applyContrast(dispersion.amplitude[cell] / columnScale(peaks[f]), contrast);
            // trunc(c * top + 0.5) limited to 0 .. top, decided in double so
            // that NaN or a huge value never reaches the integer conversion.
            const double k = c * top + 0.5;
            if (!(k >= 1.0))
                result[cell] = 0;
            else if (k >= top)
                result[cell] = levels - 1;
            else
                result[cell] = static_cast<int>(k);
        }
    return result;
}

std::vector<CurveMark> curveMarks(const DispersionCurve &curve, const Dispersion &dispersion,
                                  const ViewerLayout &layout) {
    const double nf = dispersion.frequencyCount, nv = dispersion.velocityCount;
    const double width = layout.imageWidth(), height = layout.imageHeight();
    const double fspan = dispersion.fmax - dispersion.fmin, vspan = dispersion.vmax - dispersion.vmin;
    if (nf < 1 || nv < 1 || !(fspan > 0) || !(vspan > 0)) return {};
    // Cell c fills image columns [c, c + 1) x width / nf, so its frequency
    // sits at (c + 0.5) x width / nf; rows count from the top down.
    auto column = [&](double f) {
        const double c = (f - dispersion.fmin) / fspan * std::max(nf - 1, 1.0);
        return layout.imageLeft() + static_cast<int>(std::floor((c + 0.5) * width / nf));
    };
    auto row = [&](double v) {
        const double r = (v - dispersion.vmin) / vspan * std::max(nv - 1, 1.0);
        return ViewerLayout::imageTop + static_cast<int>(std::floor((nv - 0.5 - r) * height / nv));
    };
    // Bins lie a few pixels apart; a mark every markSpacing columns keeps the
    // markers and bars apart and the image between them visible.
    constexpr int markSpacing = 8;
    std::vector<CurveMark> marks;
    for (const CurvePoint &p : curve.points) {
        if (ghostFlag(p.flags)) continue;  // a chain of ghosts along an axis is no curve
        const int x = column(p.frequency);
        if (!marks.empty() && x < marks.back().x + markSpacing) continue;
        marks.push_back({x, row(p.velocity), row(p.velocityLow), row(p.velocityHigh), anyFlag(p.flags)});
    }
    return marks;
}

std::vector<int> imageColumnCells(int width, int frequencyCount) {
    std::vector<int> cells(static_cast<std::size_t>(std::max(width, 0)));
    for (int x = 0; x < width; ++x)
        cells[static_cast<std::size_t>(x)] = std::min(frequencyCount - 1, (x * frequencyCount) / width);
    return cells;
}

std::vector<int> imageRowCells(int height, int velocityCount) {
    std::vector<int> cells(static_cast<std::size_t>(std::max(height, 0)));
    for (int y = 0; y < height; ++y)
        cells[static_cast<std::size_t>(y)] = (velocityCount - 1) -
                                             std::min(velocityCount - 1, (velocityCount * y) / height);
    return cells;
}

void fillPixels32(const std::vector<int> &levels, int frequencyCount, int velocityCount,
                  const std::vector<unsigned long> &palette, int width, int height, unsigned char *data,
                  std::size_t stride) {
    std::vector<std::uint32_t> cellPixel(levels.size());
    for (std::size_t i = 0; i < levels.size(); ++i)
        cellPixel[i] = static_cast<std::uint32_t>(palette[static_cast<std::size_t>(levels[i])]);
    const std::vector<int> columns = imageColumnCells(width, frequencyCount);
    const std::vector<int> rows = imageRowCells(height, velocityCount);
    const std::size_t rowBytes = static_cast<std::size_t>(width) * 4;
    for (int y = 0; y < height; ++y) {
        unsigned char *row = data + static_cast<std::size_t>(y) * stride;
        if (y > 0 && rows[static_cast<std::size_t>(y)] == rows[static_cast<std::size_t>(y) - 1]) {
            std::memcpy(row, row - stride, rowBytes);
            continue;
        }
        const std::uint32_t *cells = cellPixel.data() + static_cast<std::size_t>(frequencyCount) *
                                                            rows[static_cast<std::size_t>(y)];
        std::uint32_t *out = reinterpret_cast<std::uint32_t *>(row);
        for (int x = 0; x < width; ++x) out[x] = cells[columns[static_cast<std::size_t>(x)]];
    }
}

}  // namespace sorvane
