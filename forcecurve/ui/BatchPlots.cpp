#include "BatchPlots.h"

#include "AnalysisPlots.h"

#include <QApplication>
#include <QFile>

#include <qcustomplot.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <set>

namespace quorvex::ui {

namespace {

// A Qt application for the length of the call when none runs yet.
std::unique_ptr<QApplication> ApplicationForPlots() {
    if (QCoreApplication::instance()) return nullptr;
    const bool desktop =
        !qEnvironmentVariableIsEmpty("DISPLAY") || !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (!desktop && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "quorvex";
    static char* argv[] = {name, nullptr};
    return std::make_unique<QApplication>(argc, argv);
}

std::string BaseName(const std::string& file, std::set<std::string>& taken) {
    std::string stem = std::filesystem::path(file).stem().string();
    if (stem.empty() || stem == "." || stem == "..") stem = "series";
    std::string name = stem;
    for (int k = 2; taken.count(name); ++k) name = stem + "-" + std::to_string(k);
    taken.insert(name);
    return name;
}

} // namespace

PlotReport WriteSeriesPlots(std::span<const SeriesRow> rows, const std::string& directory,
                            const PlotOptions& options) {
    PlotReport report;
    std::error_code error;
    std::filesystem::create_directories(directory, error);
    if (error || !std::filesystem::is_directory(directory)) {
        report.Errors.push_back("cannot make the folder " + directory + ": " +
                                (error ? error.message() : std::string("not a folder")));
        return report;
    }
    const std::unique_ptr<QApplication> application = ApplicationForPlots();
    QCustomPlot plot;
    plot.resize(options.Width, options.Height);
    std::set<std::string> taken;
    const auto write = [&](const std::string& path) {
        QString why;
        if (ExportPlot(plot, QFile::decodeName(path.c_str()), options.Width, options.Height, why))
            report.Written.push_back(path);
        else
            report.Errors.push_back("cannot write " + path + ": " + why.toStdString());
    };
    for (const std::string& file : FilesOf(rows)) {
        std::vector<SeriesRow> own;
        bool gridded = false;
        for (const SeriesRow& row : rows)
            if (row.File == file) {
                own.push_back(row);
                gridded = gridded || (row.GridX && row.GridY);
            }
        const std::string base =
            (std::filesystem::path(directory) / BaseName(file, taken)).string();
        DrawHistogram(plot, own, SuggestedBinCount(UsableFad(own)));
        write(base + "-histogram.png");
        if (gridded) {
            const MapGeometry geometry = options.Geometry ? options.Geometry(file) : MapGeometry{};
            const MapGrid grid = BuildMapGrid(own, file, geometry);
            if (grid.Empty()) {
                report.Errors.push_back(
                    "no map of " + file + ": " +
                    (grid.Problems.empty() ? std::string("no cells") : grid.Problems.front()));
                continue;
            }
            DrawMap(plot, grid, MapQuantity::Fad);
            write(base + "-map-fad.png");
            // With an indentation fit (--indent), the map of E as well.
            if (std::any_of(own.begin(), own.end(),
                            [](const SeriesRow& r) { return r.IndentStatus == "ok"; })) {
                DrawMap(plot, grid, MapQuantity::E);
                write(base + "-map-e.png");
            }
        }
    }
    return report;
}

} // namespace quorvex::ui
