// The batch mode's picture files: per file of a series, the histogram of F ad, and for a force
// map the map of F ad, as PNG. Drawn offscreen by the Analysis window's plot functions.
#pragma once

#include "output/Series.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace quorvex::ui {

struct PlotOptions {
    int Width = 800, Height = 600; // pixels
    // The shape and physical size of a map file, when the caller knows them (from the file's
    // metadata); by default the shape comes from the grid indices and the size is unknown.
    std::function<MapGeometry(const std::string& file)> Geometry;
};

struct PlotReport {
    std::vector<std::string> Written; // paths, in the order of the files
    std::vector<std::string> Errors;  // one line per picture that could not be written
    bool Ok() const { return Errors.empty(); }
};

// Writes into directory (made when missing) NAME-histogram.png per file, and NAME-map-fad.png for
// a file whose rows carry grid indices; NAME is the file's name without its folder and last
// extension, with "-2", "-3", ... added when two files share one. Works without a display: when
// no Qt application runs, one is made for the call on the offscreen platform unless a desktop
// or a platform is named in the environment.
PlotReport WriteSeriesPlots(std::span<const SeriesRow> rows, const std::string& directory,
                            const PlotOptions& options = {});

} // namespace quorvex::ui
