// The pictures as a paper takes them: maps stored lossless in PDF and SVG.
#include "RunProgram.h"
#include "ui/AnalysisPlots.h"
#include "ui/BatchPlots.h"

#include <QFile>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using namespace quorvex;
using namespace quorvex::ui;

// A map of columns x rows cells of F ad 1 + x + y, one file.
std::vector<SeriesRow> MapRows(int columns, int rows,
                               const std::string& file = "/maps/m.jpk-force-map") {
    std::vector<SeriesRow> out;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            SeriesRow r;
            r.File = file;
            r.Curve = static_cast<std::size_t>(y * columns + x);
            r.Fad = 1 + x + y;
            r.S = 10;
            r.Status = "ok";
            r.GridX = x;
            r.GridY = y;
            out.push_back(r);
        }
    return out;
}

QByteArray Bytes(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return {};
    return file.readAll();
}

TEST(PrintPictures, AMapInPdfOrSvgKeepsItsCellsLossless) {
    // A JPEG's block artefacts blur the edges of a map's cells: PDF stores the cells deflated,
    // SVG as PNG.
    testsupport::TempDir dir;
    QCustomPlot plot;
    const MapGrid grid = BuildMapGrid(MapRows(11, 11), "/maps/m.jpk-force-map", {});
    ASSERT_NE(DrawMap(plot, grid, MapQuantity::Fad), nullptr);
    QString why;
    const std::string pdf = dir.File("map.pdf"), svg = dir.File("map.svg");
    ASSERT_TRUE(ExportPlot(plot, QString::fromStdString(pdf), 800, 600, why)) << why.toStdString();
    ASSERT_TRUE(ExportPlot(plot, QString::fromStdString(svg), 800, 600, why)) << why.toStdString();
    const QByteArray p = Bytes(pdf), s = Bytes(svg);
    ASSERT_TRUE(p.startsWith("%PDF"));
    EXPECT_TRUE(p.contains("/Subtype /Image")) << "the cells are an image";
    EXPECT_FALSE(p.contains("/DCTDecode")) << "no JPEG in the PDF";
    EXPECT_TRUE(s.contains("data:image/png;base64,")) << "the SVG holds the cells as PNG";
    EXPECT_FALSE(s.contains("image/jpeg"));
}

} // namespace
