// The batch mode's picture files: per curve its force curve, per file of a series the histogram
// of F ad, and for a force map a map per chosen quantity, as PNG, SVG or PDF. Drawn offscreen by
// the Analysis window's plot functions.
#pragma once

#include "output/CurveFigure.h"
#include "output/Series.h"

#include <QtGlobal>

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <span>
#include <string>
#include <vector>

class QApplication;
class QCustomPlot;

namespace quorvex::ui {

struct PlotOptions {
    int Width = 800, Height = 600; // pixels (SVG: user units, PDF: points)
    int FontSize = 0;              // the text's pixels; 0: PictureTextSize of the size
    std::string Format = "png";    // png, svg or pdf: the files' extension
    std::vector<MapQuantity> Maps = {MapQuantity::Fad}; // the maps of a map file, in this order
    // The shape and physical size of a map file, when the caller knows them (from the file's
    // metadata); by default the shape comes from the grid indices and the size is unknown.
    std::function<MapGeometry(const std::string& file)> Geometry;
};

struct PlotReport {
    std::vector<std::string> Written; // paths, in the order they were written
    std::vector<std::string> Errors;  // one line per picture that could not be written
    bool Ok() const { return Errors.empty(); }
};

// Writes the pictures of one run into one folder (made when missing), one after another. NAME is
// a file's name without its folder and last extension, escaped as the results table escapes it
// (a byte that is not UTF-8 as \xHH, a backslash doubled), with "-2", "-3", ... added when two
// files of the run share one; a file keeps its NAME for all its pictures. Works without a display:
// when no Qt application runs, one is made for the writer's life on the offscreen platform unless a
// desktop or a platform is named in the environment, with a private runtime folder (removed with
// it) when the environment names none.
class PlotWriter {
  public:
    PlotWriter(std::string directory, PlotOptions options);
    ~PlotWriter();
    PlotWriter(const PlotWriter&) = delete;
    PlotWriter& operator=(const PlotWriter&) = delete;

    // NAME-curve.EXT, or NAME.INDEX-curve.EXT for a curve of a file of several: the curve's
    // picture (DrawCurvePicture). False with a line in the report when it could not be written.
    bool WriteCurve(const CurveFigure& figure, bool oneOfSeveral);
    // NAME-histogram.EXT per file of the rows, NAME-histogram-e.EXT (DrawEHistogram) for a file
    // of several curves whose rows have an indentation fit (--indent), and NAME-map-KEY.EXT per
    // chosen quantity for a file whose rows carry grid indices.
    void WriteSeries(std::span<const SeriesRow> rows);

    const PlotReport& Report() const { return report_; }
    // Takes the lines of the report's errors written since the last call.
    std::vector<std::string> TakeErrors();
    // Starts the Qt application and the plot the pictures are drawn on, if not yet. Qt sets
    // environment variables as it starts, which other threads must not be reading then: a
    // caller that runs threads starts the writer before them.
    void Start();

  private:
    bool Ready();
    std::string NameOf(const std::string& file);
    void Write(const std::string& path);

    std::string directory_;
    PlotOptions options_;
    std::string runtimeFolder_; // the application's private runtime folder, when it needed one
    std::unique_ptr<QApplication> application_;
    std::unique_ptr<QCustomPlot> plot_;
    bool folderTried_ = false, folderMade_ = false;
    std::map<std::string, std::string> names_;
    std::set<std::string> taken_;
    PlotReport report_;
    std::size_t errorsTaken_ = 0;
};

// The series' pictures of WriteSeries in one call, without curve pictures: what a results table
// (ReadSeriesFile) gives is enough.
PlotReport WriteSeriesPlots(std::span<const SeriesRow> rows, const std::string& directory,
                            const PlotOptions& options = {});

} // namespace quorvex::ui
