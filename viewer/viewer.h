// Viewer: the main window of the interactive mode, with the raw traces beside
// the dispersion image, its repaint and its key commands.
#pragma once

#include <X11/Xlib.h>

#include <string>

#include "analysis/analysis.h"
#include "seg2/seg2.h"

// Runs the viewer until the user quits; returns 0. The display stays open.
int runViewer(Display *display, const std::string &path, const Seg2Data &record,
              AnalysisParams limits, GridSize grid, PreparedData prepared, Dispersion dispersion);
