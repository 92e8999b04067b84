// The pictures as a paper takes them: maps stored lossless in PDF and SVG.
#include "RunProgram.h"
#include "ui/AnalysisPlots.h"
#include "ui/BatchPlots.h"

#include <QFile>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <algorithm>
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

namespace {

struct TextBox {
    std::string What;
    QRectF Box;
};

// Where a text of the font lies when centred on a point.
QRectF Centred(const QFont& font, const QString& text, QPointF at) {
    const QSizeF size = QFontMetricsF(font).size(0, text);
    return QRectF(at.x() - size.width() / 2, at.y() - size.height() / 2, size.width(),
                  size.height());
}

// The tick labels and the label of an axis, placed as the axis lays them out beside its rect.
void AxisBoxes(QCPAxis* axis, const std::string& name, std::vector<TextBox>& boxes) {
    if (!axis->visible()) return;
    const QRect rect = axis->axisRect()->rect();
    const double gap =
        axis->offset() + std::max(0, axis->tickLengthOut()) + axis->tickLabelPadding();
    const QFontMetricsF metrics(axis->tickLabelFont());
    const QVector<double> ticks = axis->tickVector();
    const QVector<QString> labels = axis->tickVectorLabels();
    double reach = 0;
    for (int i = 0; i < ticks.size() && i < labels.size(); ++i) {
        if (!axis->range().contains(ticks[i]) || !axis->tickLabels()) continue;
        const QSizeF size = metrics.size(0, labels[i]);
        const double p = axis->coordToPixel(ticks[i]);
        QRectF box;
        switch (axis->axisType()) {
        case QCPAxis::atBottom:
            box =
                QRectF(p - size.width() / 2, rect.bottom() + 1 + gap, size.width(), size.height());
            reach = std::max(reach, size.height());
            break;
        case QCPAxis::atLeft:
            box = QRectF(rect.left() - gap - size.width(), p - size.height() / 2, size.width(),
                         size.height());
            reach = std::max(reach, size.width());
            break;
        case QCPAxis::atRight:
            box =
                QRectF(rect.right() + 1 + gap, p - size.height() / 2, size.width(), size.height());
            reach = std::max(reach, size.width());
            break;
        case QCPAxis::atTop:
            box = QRectF(p - size.width() / 2, rect.top() - gap - size.height(), size.width(),
                         size.height());
            reach = std::max(reach, size.height());
            break;
        }
        boxes.push_back({name + " tick " + labels[i].toStdString(), box});
    }
    if (axis->label().isEmpty()) return;
    const QSizeF size = QFontMetricsF(axis->labelFont()).size(0, axis->label());
    const double at = gap + reach + axis->labelPadding();
    QRectF box;
    switch (axis->axisType()) {
    case QCPAxis::atBottom:
        box = QRectF(rect.center().x() - size.width() / 2, rect.bottom() + 1 + at, size.width(),
                     size.height());
        break;
    case QCPAxis::atLeft: // turned a quarter
        box = QRectF(rect.left() - at - size.height(), rect.center().y() - size.width() / 2,
                     size.height(), size.width());
        break;
    case QCPAxis::atRight:
        box = QRectF(rect.right() + 1 + at, rect.center().y() - size.width() / 2, size.height(),
                     size.width());
        break;
    case QCPAxis::atTop:
        box = QRectF(rect.center().x() - size.width() / 2, rect.top() - at - size.height(),
                     size.width(), size.height());
        break;
    }
    boxes.push_back({name + " label", box});
}

// Every text of the picture laid out at width x height: title, legend, ticks and labels of the
// axes and the colour scale, the texts on the plot.
std::vector<TextBox> TextBoxes(QCustomPlot& plot, int width, int height) {
    (void)plot.toPixmap(width, height);
    std::vector<TextBox> boxes;
    for (int i = 0; i < plot.plotLayout()->elementCount(); ++i)
        if (auto* title = qobject_cast<QCPTextElement*>(plot.plotLayout()->elementAt(i)))
            boxes.push_back(
                {"title", Centred(title->font(), title->text(), QRectF(title->rect()).center())});
    if (plot.legend->visible() && plot.legend->layout() &&
        plot.legend->layout() != plot.axisRect()->insetLayout())
        for (int i = 0; i < plot.legend->itemCount(); ++i) {
            // An item as wide as its text needs, whatever room its cell gave it.
            QCPAbstractLegendItem* item = plot.legend->item(i);
            const QRect cell = item->outerRect();
            boxes.push_back({"legend item " + std::to_string(i),
                             QRectF(cell.left(), cell.top(),
                                    std::max(cell.width(), item->minimumOuterSizeHint().width()),
                                    cell.height())});
        }
    for (QCPAxis* axis : plot.axisRect()->axes())
        AxisBoxes(axis, axis->axisType() == QCPAxis::atBottom ? "x" : "y", boxes);
    if (QCPColorScale* scale = ColourScaleOf(plot)) AxisBoxes(scale->axis(), "colour scale", boxes);
    for (int i = 0; i < plot.itemCount(); ++i)
        if (auto* text = qobject_cast<QCPItemText*>(plot.item(i)); text && text->visible())
            boxes.push_back(
                {"text " + text->text().toStdString(),
                 QRectF(text->topLeft->pixelPosition(), text->bottomRight->pixelPosition())});
    return boxes;
}

bool Overlap(const QRectF& a, const QRectF& b) {
    const QRectF both = a.intersected(b);
    return both.width() > 0.5 && both.height() > 0.5;
}

// Nothing cut at the picture's edges, no two texts on each other, the texts on the plot inside
// its axis rect; the ticks' text of the size asked.
void ExpectLegible(QCustomPlot& plot, int width, int height, int pixels) {
    const std::vector<TextBox> boxes = TextBoxes(plot, width, height);
    const QRectF picture(-0.5, -0.5, width + 1, height + 1);
    const QRectF inner = QRectF(plot.axisRect()->rect()).adjusted(-1, -1, 1, 1);
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        EXPECT_TRUE(picture.contains(boxes[i].Box))
            << boxes[i].What << " is cut: " << boxes[i].Box.x() << "," << boxes[i].Box.y() << " "
            << boxes[i].Box.width() << "x" << boxes[i].Box.height();
        if (boxes[i].What.starts_with("text ")) {
            EXPECT_TRUE(inner.contains(boxes[i].Box)) << boxes[i].What << " leaves the plot";
        }
        for (std::size_t j = i + 1; j < boxes.size(); ++j)
            EXPECT_FALSE(Overlap(boxes[i].Box, boxes[j].Box))
                << boxes[i].What << " on " << boxes[j].What;
    }
    EXPECT_EQ(plot.xAxis->tickLabelFont().pixelSize(), pixels);
    EXPECT_EQ(plot.yAxis->labelFont().pixelSize(), pixels);
}

// A force curve in nN with a pull-off dip, a fit line, an indentation result and a flagged
// status: every text a curve's picture has.
CurveFigure FlaggedCurve() {
    CurveFigure v;
    v.Loaded = true;
    v.Scaled = true;
    v.File = "/data/cells/2024-05-17 spot 12 of the second dish.jpk-force";
    v.Curve = 3;
    v.XLabel = "tip position";
    v.XUnit = "nm";
    v.YLabel = "force";
    v.YUnit = "nN";
    for (int i = 0; i <= 200; ++i) {
        const double x = 31250 + 10 * i;
        const double y = i < 50 ? 10 - 0.24 * i : i < 60 ? -2 : 0;
        v.Retract.X.push_back(x);
        v.Retract.Y.push_back(y);
        v.Approach.X.push_back(x);
        v.Approach.Y.push_back(i < 40 ? 12 - 0.3 * i : 0.5);
    }
    v.FitLine = {{31250, 31750, 31850, 33250}, {10, -2, 0, 0}};
    v.ModelLine = {{31250, 31500}, {10, 4}};
    v.ContactPoint = {{31500}, {0}};
    v.Method = "global";
    v.Fad = 2.0417;
    v.S = 39680;
    v.Indentation = "E 1.474e+04 Pa, flagged";
    v.Status = "flagged";
    v.Flags = "noisy-baseline";
    v.PullOff = PullOffStepOf(v.Retract.Y);
    return v;
}

} // namespace

TEST(PrintPictures, TextScalesWithThePictureAndNothingOverlapsOrIsCut) {
    // 12 px at 800 x 600, scaled by the smaller side's ratio, never below 8 px; a size asked
    // for wins. Each picture at each size: the curve, the histogram, a map with its legend.
    struct Size {
        int Width, Height, FontSize, Pixels;
    };
    const Size sizes[] = {{320, 240, 0, 8},   {800, 600, 0, 12}, {2400, 1800, 0, 36},
                          {1600, 600, 0, 12}, {400, 1200, 0, 8}, {800, 600, 20, 20},
                          {320, 240, 10, 10}};
    std::vector<SeriesRow> rows = MapRows(12, 8, "/maps/2024-05-17 dish 2 region 4.jpk-force-map");
    rows[5].Status = "flagged";
    rows[6].Status = "refused";
    const MapGrid grid = BuildMapGrid(rows, rows.front().File, {{}, {}, 30e-6, 20e-6});
    QCustomPlot plot;
    for (const Size& size : sizes)
        for (const char* picture : {"curve", "histogram", "map"}) {
            SCOPED_TRACE(testing::Message() << picture << " at " << size.Width << "x" << size.Height
                                            << ", font " << size.FontSize);
            plot.resize(size.Width, size.Height);
            if (std::string(picture) == "curve")
                DrawCurvePicture(plot, FlaggedCurve());
            else if (std::string(picture) == "histogram")
                DrawHistogram(plot, rows, 12);
            else
                DrawMapPicture(plot, grid, MapQuantity::Fad);
            FitPictureText(plot, size.Width, size.Height, size.FontSize);
            EXPECT_EQ(PictureTextSize(size.Width, size.Height, size.FontSize), size.Pixels);
            ExpectLegible(plot, size.Width, size.Height, size.Pixels);
            EXPECT_FALSE(TitleOf(plot).isEmpty());
            EXPECT_EQ(plot.legend->visible(), std::string(picture) != "histogram");
        }
}

TEST(PrintPictures, BelowTheSmallestSizeTheLegendAndThenTheTitleAreLeftOut) {
    struct Case {
        int Width, Height;
        bool Legend, Title;
    };
    const Case cases[] = {{320, 240, true, true},   {319, 240, false, true},
                          {320, 239, false, true},  {240, 180, false, true},
                          {239, 180, false, false}, {100, 75, false, false}};
    QCustomPlot plot;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Width << "x" << c.Height);
        plot.resize(c.Width, c.Height);
        DrawCurvePicture(plot, FlaggedCurve());
        FitPictureText(plot, c.Width, c.Height);
        (void)plot.toPixmap(c.Width, c.Height);
        EXPECT_EQ(plot.legend->visible(), c.Legend);
        EXPECT_EQ(!TitleOf(plot).isEmpty(), c.Title);
        if (!c.Legend) {
            EXPECT_GE(plot.axisRect()->rect().right(), c.Width - 20)
                << "the plot takes the legend's room";
        }
    }
    // Drawn again at a large size, the picture has both once more.
    plot.resize(800, 600);
    DrawCurvePicture(plot, FlaggedCurve());
    FitPictureText(plot, 800, 600);
    EXPECT_TRUE(plot.legend->visible());
    EXPECT_FALSE(TitleOf(plot).isEmpty());
}

TEST(PrintPictures, TheCurvePictureShowsSInNanometresOrMicrometres) {
    // The figure holds S in Angstrom, as the table and the log write it.
    struct Case {
        double S;
        std::string Status;
        QString Line;
    };
    const Case cases[] = {
        {39680, "flagged", QString::fromUtf8("S 3.968 \xC2\xB5m")},
        {10000, "ok", QString::fromUtf8("S 1 \xC2\xB5m")},
        {9999, "ok", "S 999.9 nm"},
        {100, "ok", "S 10 nm"},
        {0.5, "ok", "S 0.05 nm"},
        {100, "refused", QString::fromUtf8("S \xE2\x80\x93 nm")},
    };
    QCustomPlot plot;
    for (const Case& c : cases) {
        CurveFigure figure = FlaggedCurve();
        figure.S = c.S;
        figure.Status = c.Status;
        DrawCurvePicture(plot, figure);
        QString text;
        for (int i = 0; i < plot.itemCount(); ++i)
            if (auto* item = qobject_cast<QCPItemText*>(plot.item(i));
                item && item->objectName() == "result")
                text = item->text();
        EXPECT_TRUE(text.split('\n').contains(c.Line)) << text.toStdString();
        EXPECT_FALSE(text.contains(QString::fromUtf8("\xC3\x85"))) << text.toStdString();
    }
}

TEST(PrintPictures, AnEHistogramPerFileOfSeveralCurvesWithAnIndentationFit) {
    // A map fitted with --indent: E over three decades, one fit refused; a single curve fitted
    // too (no histogram of one value); a file of several curves without --indent (none).
    std::vector<SeriesRow> rows = QuantityRows(MapQuantity::E, 91, 2e4);
    rows[3].IndentStatus = "refused: no approach segment";
    rows[3].E = NotANumber;
    SeriesRow single;
    single.File = "/cells/one.jpk-force";
    single.Fad = 1;
    single.Status = "ok";
    single.IndentStatus = "ok";
    single.E = 3e3;
    rows.push_back(single);
    for (int i = 0; i < 3; ++i) {
        SeriesRow plain = single;
        plain.File = "/cells/series.txt";
        plain.Curve = static_cast<std::size_t>(i);
        plain.IndentStatus.clear();
        plain.E = NotANumber;
        rows.push_back(plain);
    }
    testsupport::TempDir dir;
    PlotOptions options;
    options.Maps = {};
    const PlotReport report = WriteSeriesPlots(rows, dir.Path(), options);
    ASSERT_TRUE(report.Ok()) << report.Errors.front();
    EXPECT_EQ(report.Written,
              (std::vector<std::string>{dir.File("m-histogram.png"), dir.File("m-histogram-e.png"),
                                        dir.File("one-histogram.png"),
                                        dir.File("series-histogram.png")}));
    // Its bars in the bar colour, on a log axis labelled in Pa.
    const QImage image(QString::fromStdString(dir.File("m-histogram-e.png")));
    ASSERT_EQ(image.size(), QSize(800, 600));
    int bar = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) bar += image.pixel(x, y) == BarFill.rgb();
    EXPECT_GT(bar, 1000);
    QCustomPlot plot;
    plot.resize(800, 600);
    DrawEHistogram(plot, std::span(rows).first(16));
    FitPictureText(plot, 800, 600);
    (void)plot.toPixmap(800, 600);
    EXPECT_EQ(plot.xAxis->scaleType(), QCPAxis::stLogarithmic);
    EXPECT_EQ(plot.xAxis->label(), "E (Pa)");
    EXPECT_TRUE(TitleOf(plot).startsWith("E of 15 ok indentation fits"))
        << TitleOf(plot).toStdString();
    ExpectLegible(plot, 800, 600, 12);
    // Bars of equal width in log E: 15 values in bins that hold them all.
    double counted = 0;
    auto* bars = qobject_cast<QCPGraph*>(plot.plottable(0));
    ASSERT_NE(bars, nullptr);
    for (int i = 0; i + 1 < bars->dataCount(); ++i) counted += bars->data()->at(i)->value;
    EXPECT_EQ(counted, 15);
}

namespace {

// FlaggedCurve with a viscoelastic fit: its model over the approach (x 31250 to 31650, 12 to 0
// nN) and the retract (31650 to 31250, 0 to 10 nN) in the figure's frame, and against time.
CurveFigure ViscoelasticCurve() {
    CurveFigure v = FlaggedCurve();
    v.Viscoelastic = "E0 1000 Pa, beta 0.25, ok";
    for (int i = 0; i <= 40; ++i) {
        v.ViscoApproach.X.push_back(31250 + 10 * i);
        v.ViscoApproach.Y.push_back(12 - 0.3 * i);
        v.ViscoRetract.X.push_back(31650 - 10 * i);
        v.ViscoRetract.Y.push_back(0.25 * i);
    }
    for (int i = 0; i <= 100; ++i) {
        const double t = 0.01 * i;
        v.ViscoTimeModel.X.push_back(t);
        v.ViscoTimeModel.Y.push_back(t < 0.5 ? 20 * t : 10 - 20 * (t - 0.5));
        v.ViscoTimeForce.X.push_back(t);
        v.ViscoTimeForce.Y.push_back(v.ViscoTimeModel.Y.back() + 0.5);
    }
    return v;
}

QCPAxisRect* TimePanelOf(QCustomPlot& plot) {
    for (QCPAxisRect* rect : plot.axisRects())
        if (rect->objectName() == "time panel") return rect;
    return nullptr;
}

// How many of the points of a line, mapped by the axes x and y, have a pixel of the colour
// within 2 px (the line is dash-dotted).
int PointsDrawn(const QImage& image, QCPAxis* x, QCPAxis* y, const PlotPoints& line,
                const QColor& colour) {
    int drawn = 0;
    for (std::size_t i = 0; i < line.X.size(); ++i) {
        const int px = static_cast<int>(std::lround(x->coordToPixel(line.X[i])));
        const int py = static_cast<int>(std::lround(y->coordToPixel(line.Y[i])));
        bool found = false;
        for (int dx = -2; dx <= 2 && !found; ++dx)
            for (int dy = -2; dy <= 2 && !found; ++dy) {
                if (!image.rect().contains(px + dx, py + dy)) continue;
                const QColor c = image.pixelColor(px + dx, py + dy);
                found = std::abs(c.red() - colour.red()) <= 30 &&
                        std::abs(c.green() - colour.green()) <= 30 &&
                        std::abs(c.blue() - colour.blue()) <= 30;
            }
        drawn += found;
    }
    return drawn;
}

int ColourPixels(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixelColor(x, y) == colour;
    return n;
}

} // namespace

TEST(PrintPictures, TheViscoelasticModelIsDrawnOverTheTracesAndAgainstTimeBeneath) {
    QCustomPlot plot;
    plot.resize(800, 600);
    DrawCurvePicture(plot, ViscoelasticCurve());
    const QImage image = plot.toPixmap(800, 600).toImage();
    const CurveFigure figure = ViscoelasticCurve();
    // Over the approach and the retract in the plot's own axes: most points of each line (the
    // gaps of the dashes aside).
    EXPECT_GE(PointsDrawn(image, plot.xAxis, plot.yAxis, figure.ViscoApproach, ViscoPen), 25);
    EXPECT_GE(PointsDrawn(image, plot.xAxis, plot.yAxis, figure.ViscoRetract, ViscoPen), 25);
    // The panel beneath: its own axes, below the plot's and aligned with them, the model and the
    // measured force against time.
    QCPAxisRect* panel = TimePanelOf(plot);
    ASSERT_NE(panel, nullptr);
    EXPECT_GT(panel->top(), plot.axisRect()->bottom());
    EXPECT_EQ(panel->left(), plot.axisRect()->left());
    EXPECT_EQ(panel->right(), plot.axisRect()->right());
    EXPECT_LT(panel->height(), plot.axisRect()->height());
    EXPECT_EQ(panel->axis(QCPAxis::atBottom)->label(), "time (s)");
    EXPECT_GE(PointsDrawn(image, panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft),
                          figure.ViscoTimeModel, ViscoPen),
              60);
    EXPECT_GE(PointsDrawn(image, panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft),
                          figure.ViscoTimeForce, QColor(120, 120, 120)),
              75);
    // One legend entry for both lines, and the result in the corner.
    int entries = 0;
    for (int i = 0; i < plot.legend->itemCount(); ++i)
        if (auto* item = qobject_cast<QCPPlottableLegendItem*>(plot.legend->item(i)))
            entries += item->plottable()->name() == "viscoelastic model";
    EXPECT_EQ(entries, 1);
    QString text;
    for (int i = 0; i < plot.itemCount(); ++i)
        if (auto* item = qobject_cast<QCPItemText*>(plot.item(i));
            item && item->objectName() == "result")
            text = item->text();
    EXPECT_TRUE(text.split('\n').contains("E0 1000 Pa, beta 0.25, ok")) << text.toStdString();

    // The same plot drawn again without the fit: no panel, no line of the model's colour, the
    // plot's axes as a curve without it has them.
    QCustomPlot fresh;
    fresh.resize(800, 600);
    DrawCurvePicture(fresh, FlaggedCurve());
    DrawCurvePicture(plot, FlaggedCurve());
    EXPECT_EQ(TimePanelOf(plot), nullptr);
    EXPECT_EQ(plot.axisRectCount(), 1);
    const QImage again = plot.toPixmap(800, 600).toImage();
    EXPECT_EQ(ColourPixels(again, ViscoPen), 0);
    EXPECT_EQ(again, fresh.toPixmap(800, 600).toImage());
}

TEST(PrintPictures, AViscoelasticPictureScalesItsTextLegibly) {
    // The time panel's text scales with the plot's; a picture below 400 px high leaves the
    // panel out.
    struct Size {
        int Width, Height;
        bool Panel;
    };
    QCustomPlot plot;
    for (const Size& size : {Size{800, 600, true}, Size{2400, 1800, true}, Size{320, 240, false},
                             Size{800, 399, false}}) {
        SCOPED_TRACE(testing::Message() << size.Width << "x" << size.Height);
        plot.resize(size.Width, size.Height);
        DrawCurvePicture(plot, ViscoelasticCurve());
        FitPictureText(plot, size.Width, size.Height, 0);
        const int pixels = PictureTextSize(size.Width, size.Height, 0);
        ExpectLegible(plot, size.Width, size.Height, pixels);
        QCPAxisRect* panel = TimePanelOf(plot);
        ASSERT_EQ(panel != nullptr, size.Panel);
        if (panel) {
            EXPECT_EQ(panel->axis(QCPAxis::atBottom)->tickLabelFont().pixelSize(), pixels);
            EXPECT_EQ(panel->axis(QCPAxis::atLeft)->labelFont().pixelSize(), pixels);
            EXPECT_GT(panel->top(), plot.axisRect()->bottom());
            EXPECT_LE(panel->bottom(), size.Height);
        }
    }
}

namespace {

// An ok paraboloid fit (E 2 kPa, contact point at 1 um, baseline 0.1 nN) whose segment is the
// true model point for point: 200 approach points from 0 to 1.5 um, the fit's range the points
// deeper than 0.1 um; flagged with flags where given.
struct TrueModel {
    fits::IndentSettings Settings;
    fits::IndentOutcome Outcome;
};

TrueModel TrueModelFit(std::vector<std::string> flags = {}) {
    TrueModel t;
    t.Settings.Model = numeric::FindIndentModel("paraboloid");
    t.Settings.Geometry.TipRadius = 10e-6;
    t.Settings.Geometry.Poisson = 0.5;
    fits::IndentOutcome& o = t.Outcome;
    o.Status = flags.empty() ? ResultStatus::Ok : ResultStatus::Flagged;
    o.Flags = std::move(flags);
    o.Fit.Found = true;
    o.Fit.Best.E = 2000;
    o.Fit.Best.ContactPoint = 1e-6;
    o.Fit.Best.Baseline = 0.1e-9;
    for (int i = 0; i < 200; ++i) {
        // The tip moves into the sample: tip position 1.5 um down to 0.
        o.TipPosition.push_back(1.5e-6 * (1 - i / 199.0));
        o.Force.push_back(0);
        o.Force.back() = fits::IndentModelForce(t.Settings, o, o.TipPosition.back());
        o.Used.push_back(o.Fit.Best.ContactPoint - o.TipPosition.back() > 0.1e-6);
    }
    return t;
}

CurveFigure WithIndentation(const TrueModel& t) {
    CurveFigure figure = FlaggedCurve();
    figure.ModelLine = figure.ContactPoint = {};
    AddIndentationToPicture(t.Settings, t.Outcome, ForceCurve{}, figure);
    return figure;
}

QCPAxisRect* RectNamed(QCustomPlot& plot, const QString& name) {
    for (QCPAxisRect* rect : plot.axisRects())
        if (rect->objectName() == name) return rect;
    return nullptr;
}

// The pixels of the colour inside a rect.
int ColourPixelsIn(const QImage& image, const QRect& rect, const QColor& colour) {
    int n = 0;
    for (int y = rect.top(); y <= rect.bottom(); ++y)
        for (int x = rect.left(); x <= rect.right(); ++x)
            n += image.rect().contains(x, y) && image.pixelColor(x, y) == colour;
    return n;
}

} // namespace

TEST(PrintPictures, TheIndentationPanelShowsTheFitAgainstDepthWithItsResiduals) {
    const TrueModel t = TrueModelFit();
    const CurveFigure figure = WithIndentation(t);
    // The panel's points: from a tenth of the deepest indentation (1 um) before the contact
    // point to the deepest; the fitted range from 0.1 um on.
    ASSERT_FALSE(figure.IndentForce.X.empty());
    const auto [low, high] =
        std::minmax_element(figure.IndentForce.X.begin(), figure.IndentForce.X.end());
    EXPECT_GE(*low, -100 - 1e-9);
    EXPECT_LT(*low, -90);
    EXPECT_NEAR(*high, 1000, 1e-6);
    EXPECT_GT(figure.IndentFitLow, 100);
    EXPECT_LT(figure.IndentFitLow, 110);
    EXPECT_NEAR(figure.IndentFitHigh, 1000, 1e-6);
    for (double r : figure.IndentResidual.Y) EXPECT_NEAR(r, 0, 1e-9);

    QCustomPlot plot;
    plot.resize(800, 600);
    DrawCurvePicture(plot, figure);
    FitPictureText(plot, 800, 600, 0);
    const QImage image = plot.toPixmap(800, 600).toImage();
    QCPAxisRect* panel = RectNamed(plot, "indentation panel");
    QCPAxisRect* strip = RectNamed(plot, "residual strip");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(strip, nullptr);
    // Beneath the plot, the strip beneath the panel, the edges aligned with the plot's.
    EXPECT_GT(panel->top(), plot.axisRect()->bottom());
    EXPECT_GE(strip->top(), panel->bottom());
    EXPECT_LE(strip->bottom(), 600);
    EXPECT_LT(strip->height(), panel->height());
    for (QCPAxisRect* rect : {panel, strip}) {
        EXPECT_EQ(rect->left(), plot.axisRect()->left());
        EXPECT_EQ(rect->right(), plot.axisRect()->right());
    }
    EXPECT_EQ(strip->axis(QCPAxis::atBottom)->label(), "indentation (nm)");
    // The model over the data: most of its points drawn in the model's colour (the dashes'
    // gaps aside), where the data are.
    EXPECT_GE(PointsDrawn(image, panel->axis(QCPAxis::atBottom), panel->axis(QCPAxis::atLeft),
                          figure.IndentModel, ModelPen),
              static_cast<int>(figure.IndentModel.X.size()) / 2);
    // The residuals of the true model on the strip's middle row, zero in the middle of its
    // range.
    QCPAxis* ry = strip->axis(QCPAxis::atLeft);
    EXPECT_NEAR(ry->range().center(), 0, 1e-12);
    const int zero = static_cast<int>(std::lround(ry->coordToPixel(0)));
    EXPECT_NEAR(zero, strip->center().y(), 1);
    EXPECT_GE(PointsDrawn(image, strip->axis(QCPAxis::atBottom), ry, figure.IndentResidual,
                          IndentDataPen),
              static_cast<int>(figure.IndentResidual.X.size()) * 9 / 10);
    // The fitted range shaded in both, from its start to the deepest point and nowhere before
    // it.
    for (QCPAxisRect* rect : {panel, strip}) {
        QCPAxis* x = rect->axis(QCPAxis::atBottom);
        const int start = static_cast<int>(std::ceil(x->coordToPixel(figure.IndentFitLow))) + 1;
        const int end = static_cast<int>(std::floor(x->coordToPixel(figure.IndentFitHigh))) - 1;
        const QRect inside(start, rect->top(), end - start, rect->height());
        const QRect before(rect->left(), rect->top(),
                           static_cast<int>(x->coordToPixel(figure.IndentFitLow)) - 2 -
                               rect->left(),
                           rect->height());
        EXPECT_GT(ColourPixelsIn(image, inside, FitRangeFill), inside.width() * inside.height() / 2)
            << rect->objectName().toStdString();
        EXPECT_EQ(ColourPixelsIn(image, before, FitRangeFill), 0)
            << rect->objectName().toStdString();
    }
    // An ok fit names no indentation flags; the plot above keeps its own axes.
    for (int i = 0; i < plot.itemCount(); ++i)
        EXPECT_NE(plot.item(i)->objectName(), "indentation flags");
}

TEST(PrintPictures, TheIndentationFlagsAreNamedOnThePicture) {
    // Named beneath the status, in the alarm colour; a picture too low for the panel keeps the
    // names and leaves the panel out.
    struct Case {
        std::vector<std::string> Flags;
        int Height;
        QString Named;
        bool Panel;
    };
    const Case cases[] = {
        {{"indentation-residual"}, 600, "indentation (indentation-residual)", true},
        {{"indentation-residual", "shallow"},
         600,
         "indentation (indentation-residual;shallow)",
         true},
        {{"shallow"}, 399, "indentation (shallow)", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Named.toStdString());
        const CurveFigure figure = WithIndentation(TrueModelFit(c.Flags));
        QCustomPlot plot;
        plot.resize(800, c.Height);
        DrawCurvePicture(plot, figure);
        FitPictureText(plot, 800, c.Height, 0);
        ExpectLegible(plot, 800, c.Height, PictureTextSize(800, c.Height, 0));
        EXPECT_EQ(RectNamed(plot, "indentation panel") != nullptr, c.Panel);
        EXPECT_EQ(RectNamed(plot, "residual strip") != nullptr, c.Panel);
        QCPItemText* named = nullptr;
        for (int i = 0; i < plot.itemCount(); ++i)
            if (auto* text = qobject_cast<QCPItemText*>(plot.item(i));
                text && text->objectName() == "indentation flags")
                named = text;
        ASSERT_NE(named, nullptr);
        EXPECT_EQ(named->text(), c.Named);
        EXPECT_EQ(named->color(), StatusAlarm);
        const QImage image = plot.toPixmap(800, c.Height).toImage();
        EXPECT_GT(ColourPixels(image, StatusAlarm), 20);
    }
}
