// The batch mode's picture files, written in a process that has no Qt application and no
// display.
#include "ui/BatchPlots.h"

#include "RunProgram.h"
#include "TestText.h"
#include "ui/AnalysisPlots.h"

#include <QCoreApplication>
#include <QImage>

#include <gtest/gtest.h>

#include <cmath>

namespace {

using namespace quorvex;
using namespace quorvex::ui;

SeriesRow Row(const std::string& file, double fad, std::optional<std::int64_t> x = {},
              std::optional<std::int64_t> y = {}) {
    SeriesRow r;
    r.File = file;
    r.Fad = fad;
    r.S = 10;
    r.GridX = x;
    r.GridY = y;
    r.Curve = x ? static_cast<std::size_t>(*y * 3 + *x) : 0;
    return r;
}

TEST(BatchPlots, AHistogramPerFileAndAMapForAMapFileWithoutADisplay) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    std::vector<SeriesRow> rows = {Row("/a/fs1.txt", 1), Row("/a/fs1.txt", 2),
                                   Row("/b/fs1.txt", 3)};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) rows.push_back(Row("/m/map.jpk-qi-data", x + y, x, y));
    testsupport::TempDir dir;
    const std::string out = dir.File("plots/deeper");
    PlotOptions options;
    options.Width = 640;
    options.Height = 360;
    options.Geometry = [](const std::string&) { return MapGeometry{{}, {}, 3e-6, 2e-6}; };
    const PlotReport report = WriteSeriesPlots(rows, out, options);
    EXPECT_TRUE(report.Ok()) << report.Errors.front();
    EXPECT_EQ(report.Written,
              (std::vector<std::string>{out + "/fs1-histogram.png", out + "/fs1-2-histogram.png",
                                        out + "/map-histogram.png", out + "/map-map-fad.png"}));
    EXPECT_EQ(testsupport::Entries(out),
              (std::vector<std::string>{"fs1-2-histogram.png", "fs1-histogram.png",
                                        "map-histogram.png", "map-map-fad.png"}));
    EXPECT_EQ(QCoreApplication::instance(), nullptr) << "the application made for the call is gone";
    for (const std::string& path : report.Written) {
        const QImage image(QString::fromStdString(path));
        EXPECT_EQ(image.size(), QSize(640, 360)) << path;
        // Every histogram shows its bars in the bar colour.
        if (path.find("histogram") == std::string::npos) continue;
        int bar = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) bar += image.pixel(x, y) == BarFill.rgb();
        EXPECT_GT(bar, 100) << path;
    }
}

TEST(BatchPlots, AnEMapBesideTheAdhesionMapWhenTheRowsHaveAnIndentationFit) {
    // E over three decades on a log colour scale; a refused fit's cell is left blank.
    std::vector<SeriesRow> rows;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            SeriesRow r = Row("/m/map.jpk-force-map", 1, x, y);
            r.IndentStatus = x == 2 && y == 1 ? "refused: no approach segment" : "ok";
            r.E = std::pow(10.0, 2 + x + y);
            r.ContactPoint = 1e-6 * x;
            rows.push_back(r);
        }
    const MapGrid grid = BuildMapGrid(rows, "/m/map.jpk-force-map", {});
    EXPECT_EQ(grid.Value(1, 1, MapQuantity::E), 1e4);
    EXPECT_EQ(grid.Value(2, 0, MapQuantity::ContactPoint), 2e-6);
    EXPECT_TRUE(std::isnan(grid.Value(2, 1, MapQuantity::E)));
    testsupport::TempDir dir;
    PlotOptions options;
    options.Width = 320;
    options.Height = 240;
    const PlotReport report = WriteSeriesPlots(rows, dir.Path(), options);
    EXPECT_TRUE(report.Ok()) << report.Errors.front();
    EXPECT_EQ(testsupport::Entries(dir.Path()),
              (std::vector<std::string>{"map-histogram-e.png", "map-histogram.png", "map-map-e.png",
                                        "map-map-fad.png"}));
    // Every fit flagged, or refused: the E map and its histogram all the same (its cells marked or
    // grey, no bar of an ok fit).
    for (const char* status : {"flagged: indentation-residual", "refused: no approach segment"}) {
        for (SeriesRow& r : rows) r.IndentStatus = status;
        testsupport::TempDir flagged;
        EXPECT_TRUE(WriteSeriesPlots(rows, flagged.Path(), options).Ok()) << status;
        EXPECT_EQ(testsupport::Entries(flagged.Path()),
                  (std::vector<std::string>{"map-histogram-e.png", "map-histogram.png",
                                            "map-map-e.png", "map-map-fad.png"}))
            << status;
    }
    // Without an indentation fit, no E map.
    for (SeriesRow& r : rows) r.IndentStatus.clear();
    testsupport::TempDir plain;
    EXPECT_TRUE(WriteSeriesPlots(rows, plain.Path(), options).Ok());
    EXPECT_EQ(testsupport::Entries(plain.Path()),
              (std::vector<std::string>{"map-histogram.png", "map-map-fad.png"}));
}

TEST(BatchPlots, AFolderThatCannotBeMadeIsReported) {
    testsupport::TempDir dir;
    const std::string file = dir.File("plain");
    testsupport::WriteWholeFile(file, "x");
    const std::vector<SeriesRow> rows = {Row("f.txt", 1)};
    const PlotReport report = WriteSeriesPlots(rows, file + "/plots");
    EXPECT_FALSE(report.Ok());
    EXPECT_TRUE(report.Written.empty());
    ASSERT_EQ(report.Errors.size(), 1u);
    EXPECT_NE(report.Errors[0].find("cannot make the folder"), std::string::npos);
}

} // namespace
