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

namespace {

// The labels of the map's colour scale as last drawn, with their values.
struct ScaleLabels {
    QString Label;
    std::vector<double> Ticks;
    std::vector<QString> Texts;
};

ScaleLabels ColourScaleLabels(QCustomPlot& plot, int width, int height) {
    (void)plot.toPixmap(width, height); // lays the plot out at the picture's size
    ScaleLabels out;
    QCPColorScale* scale = ColourScaleOf(plot);
    if (!scale) return out;
    out.Label = scale->axis()->label();
    const QCPRange range = scale->axis()->range();
    const QVector<double> ticks = scale->axis()->tickVector();
    const QVector<QString> texts = scale->axis()->tickVectorLabels();
    for (int i = 0; i < ticks.size() && i < texts.size(); ++i)
        if (range.contains(ticks[i])) {
            out.Ticks.push_back(ticks[i]);
            out.Texts.push_back(texts[i]);
        }
    return out;
}

// A map whose cells hold the quantity's values low..high (a geometric run for E, even for the
// rest), every fit ok.
std::vector<SeriesRow> QuantityRows(MapQuantity quantity, double low, double high) {
    std::vector<SeriesRow> rows = MapRows(4, 4);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const double t = static_cast<double>(i) / (rows.size() - 1);
        const double v =
            quantity == MapQuantity::E ? low * std::pow(high / low, t) : low + (high - low) * t;
        rows[i].IndentStatus = "ok";
        if (quantity == MapQuantity::E) rows[i].E = v;
        if (quantity == MapQuantity::ContactPoint) rows[i].ContactPoint = v;
        if (quantity == MapQuantity::S) rows[i].S = v;
    }
    return rows;
}

} // namespace

TEST(PrintPictures, ColourScalesReadInPlainUnitsAndNumbers) {
    // Each label reads back as its tick's value in the unit the scale names: no 9e-05 m, no
    // 4e+04 Angstrom, no powers of ten where a plain number reads.
    struct Case {
        MapQuantity Quantity;
        double Low, High;
        QString Label;
        double Least, Most; // the labels' values lie within, in the shown unit
    };
    const Case cases[] = {
        {MapQuantity::ContactPoint, 2e-5, 9e-5, QString::fromUtf8("contact point (\xC2\xB5m)"), 20,
         90},
        {MapQuantity::ContactPoint, 2e-7, 9e-7, "contact point (nm)", 200, 900},
        {MapQuantity::S, 10, 4e4, QString::fromUtf8("S (\xC2\xB5m)"), 0, 4},
        {MapQuantity::S, 10, 4e3, "S (nm)", 0, 400},
        {MapQuantity::E, 91, 2e4, "E (Pa)", 91, 2e4},
    };
    QCustomPlot plot;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label.toStdString());
        ASSERT_NE(DrawMapPicture(plot,
                                 BuildMapGrid(QuantityRows(c.Quantity, c.Low, c.High),
                                              "/maps/m.jpk-force-map", {}),
                                 c.Quantity),
                  nullptr);
        const ScaleLabels l = ColourScaleLabels(plot, 800, 600);
        EXPECT_EQ(l.Label, c.Label);
        ASSERT_GE(l.Ticks.size(), 3u);
        for (std::size_t i = 0; i < l.Ticks.size(); ++i) {
            bool number = false;
            const double read = l.Texts[i].toDouble(&number);
            EXPECT_TRUE(number) << l.Texts[i].toStdString();
            EXPECT_NEAR(read, l.Ticks[i], 1e-9 * std::fabs(l.Ticks[i]));
            EXPECT_GE(l.Ticks[i], c.Least * (1 - 1e-9));
            EXPECT_LE(l.Ticks[i], c.Most * (1 + 1e-9));
        }
    }
}

TEST(PrintPictures, ALogColourScaleLabelsItsDecadesAndStepsBetween) {
    // E from 91 Pa to 20 kPa: 100, 1000 and 10000 with steps between them, several labels below
    // 500; over eight decades the decades alone. At the smallest picture no two labels touch.
    struct Case {
        double Low, High;
        int Width, Height;
        bool Steps;
    };
    const Case cases[] = {
        {91, 2e4, 800, 600, true},
        {91, 2e4, 2400, 1800, true},
        {91, 2e4, 320, 240, false},
        {1, 1e8, 800, 600, false},
    };
    QCustomPlot plot;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Low << ".." << c.High << " at " << c.Width << "x" << c.Height);
        DrawMapPicture(
            plot,
            BuildMapGrid(QuantityRows(MapQuantity::E, c.Low, c.High), "/maps/m.jpk-force-map", {}),
            MapQuantity::E);
        plot.resize(c.Width, c.Height);
        const ScaleLabels l = ColourScaleLabels(plot, c.Width, c.Height);
        ASSERT_GE(l.Ticks.size(), 2u);
        int decades = 0, between = 0, below500 = 0;
        for (double t : l.Ticks) {
            const double mantissa = t / std::pow(10.0, std::floor(std::log10(t) + 1e-9));
            (std::fabs(mantissa - 1) < 1e-6 ? decades : between) += 1;
            below500 += t < 500;
        }
        EXPECT_GE(decades, 2);
        if (c.Steps) {
            EXPECT_GE(between, 2);
            EXPECT_GE(below500, 2);
        }
        // Neighbouring labels on the scale are a line of text apart at least.
        QCPColorScale* scale = ColourScaleOf(plot);
        const double line = QFontMetricsF(scale->axis()->tickLabelFont()).height();
        for (std::size_t i = 0; i + 1 < l.Ticks.size(); ++i)
            EXPECT_GE(std::fabs(scale->axis()->coordToPixel(l.Ticks[i + 1]) -
                                scale->axis()->coordToPixel(l.Ticks[i])),
                      line)
                << l.Texts[i].toStdString() << " and " << l.Texts[i + 1].toStdString();
    }
}
