// The pictures a scientist publishes, by their pixels: a curve's picture file, maps in their
// physical shape with flagged cells marked, the histogram's whole-number counts, the scatter's
// S-axis labels, and the Series tab's map results.
#include "RunProgram.h"
#include "ui/AnalysisForm.h"
#include "ui/AnalysisPlots.h"
#include "ui/EDepthPicture.h"

#include "formats/CurveFile.h"
#include "output/ResultsRows.h"
#include "session/Analysis.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QImage>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace {

using namespace quorvex;
using namespace quorvex::ui;

bool Near(QRgb pixel, QColor colour, int tolerance) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

int CountNear(const QImage& image, QRect area, QColor colour, int tolerance = 10) {
    int n = 0;
    area = area.intersected(image.rect());
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            n += Near(image.pixel(x, y), colour, tolerance);
    return n;
}

QPoint PixelOf(QCustomPlot& plot, double x, double y) {
    return QPoint(static_cast<int>(std::lround(plot.xAxis->coordToPixel(x))),
                  static_cast<int>(std::lround(plot.yAxis->coordToPixel(y))));
}

// A force curve in nN: contact line, a pull-off dip to -2 nN, a free baseline at 0; the fit line
// through its corners, away from the traces.
CurveFigure ForceFigure(const std::string& status) {
    CurveFigure v;
    v.Loaded = true;
    v.Scaled = true;
    v.File = "/data/cells/spot.jpk-force";
    v.Curve = 3;
    v.XLabel = "tip position";
    v.XUnit = "nm";
    v.YLabel = "force";
    v.YUnit = "nN";
    for (int i = 0; i <= 200; ++i) {
        const double x = i;
        const double y = x < 50 ? 10 - 0.24 * x : x < 60 ? -2 : 0;
        v.Retract.X.push_back(x);
        v.Retract.Y.push_back(y);
        v.Approach.X.push_back(x);
        v.Approach.Y.push_back(x < 40 ? 12 - 0.3 * x : 0.5);
    }
    v.FitLine = {{0, 50, 60, 200}, {10, -2, 5, 5}};
    v.Method = "global";
    v.Fad = 2;
    v.S = 100;
    v.Status = status;
    if (status != "refused") v.PullOff = PullOffStepOf(v.Retract.Y);
    return v;
}

// E against depth: the E line through its points in ApproachPen, the interval's bounds dashed in
// ModelPen, the axes holding every bound, the title naming the curve; a figure without the
// points draws nothing and says so.
TEST(EDepthPicture, DrawsEAndItsIntervalAgainstIndentation) {
    QCustomPlot plot;
    plot.resize(800, 600);
    CurveFigure figure = ForceFigure("ok");
    DrawCurvePicture(plot, figure);
    EXPECT_FALSE(DrawEDepthPicture(plot, figure));
    EXPECT_EQ(TitleOf(plot), "spot.jpk-force, curve 3");
    for (int k = 0; k < 20; ++k) {
        const double d = 20 + 5.0 * k, e = 3000 - 50.0 * k;
        figure.EDepth.X.push_back(d);
        figure.EDepth.Y.push_back(e);
        figure.EDepthLow.X.push_back(d);
        figure.EDepthLow.Y.push_back(e * 0.7);
        figure.EDepthHigh.X.push_back(d);
        figure.EDepthHigh.Y.push_back(e * 1.3);
    }
    ASSERT_TRUE(DrawEDepthPicture(plot, figure));
    EXPECT_EQ(TitleOf(plot), "E against indentation, spot.jpk-force, curve 3");
    EXPECT_LE(plot.yAxis->range().lower, 2050 * 0.7);
    EXPECT_GE(plot.yAxis->range().upper, 3000 * 1.3);
    EXPECT_LE(plot.xAxis->range().lower, 20);
    EXPECT_GE(plot.xAxis->range().upper, 115);
    const QImage image = plot.toPixmap(800, 600).toImage();
    for (int k : {0, 10, 19}) {
        const QPoint e = PixelOf(plot, figure.EDepth.X[k], figure.EDepth.Y[k]);
        EXPECT_GT(CountNear(image, QRect(e - QPoint(3, 3), QSize(7, 7)), ApproachPen, 30), 5) << k;
        // (Dashed: a box along the line that a gap cannot fill, short of the line's ends.)
        for (const PlotPoints* bound : {&figure.EDepthLow, &figure.EDepthHigh}) {
            const std::size_t inner = std::clamp(k, 2, 17);
            const QPoint b = PixelOf(plot, bound->X[inner], bound->Y[inner]);
            EXPECT_GT(CountNear(image, QRect(b - QPoint(10, 4), QSize(21, 9)), ModelPen, 40), 0)
                << k;
        }
    }
    // The curve's traces are gone: no retract colour anywhere in the axis rect.
    EXPECT_EQ(CountNear(image, plot.axisRect()->rect(), RetractPen, 10), 0);
}

TEST(CurvePicture, ShowsBothTracesTheFitLineTheTitleAndARedStatusWhenNotOk) {
    QCustomPlot plot;
    plot.resize(800, 600);
    for (const char* status : {"ok", "flagged", "refused"}) {
        const CurveFigure figure = ForceFigure(status);
        DrawCurvePicture(plot, figure);
        const QImage image = plot.toPixmap(800, 600).toImage();
        const QRect area = plot.axisRect()->rect();
        // Approach and retract, each in its colour, where their points are.
        EXPECT_GT(CountNear(image, area, ApproachPen), 100) << status;
        EXPECT_GT(CountNear(image, area, RetractPen), 100) << status;
        const QPoint approach = PixelOf(plot, figure.Approach.X[10], figure.Approach.Y[10]);
        EXPECT_GT(CountNear(image, QRect(approach - QPoint(2, 2), QSize(5, 5)), ApproachPen), 0);
        // The fit line on its own stretch (y = 5, away from the data): its translucent green.
        const QPoint fit = PixelOf(plot, 130, 5);
        const QRgb on = image.pixel(fit);
        EXPECT_GT(qGreen(on), qRed(on) + 40) << status;
        EXPECT_GT(qGreen(on), qBlue(on) + 40) << status;
        // The title, with the file's name and the index, above the axis rect: dark text pixels.
        EXPECT_EQ(TitleOf(plot), "spot.jpk-force, curve 3");
        int text = 0;
        for (int y = 0; y < area.top() - 2; ++y)
            for (int x = 0; x < area.right(); ++x) text += qGray(image.pixel(x, y)) < 100;
        EXPECT_GT(text, 50) << status;
        // The pull-off step spans the dip (a refused result has none), and the status is red
        // unless the result is ok.
        QCPItemLine* step = nullptr;
        for (int i = 0; i < plot.itemCount(); ++i)
            if (plot.item(i)->objectName() == "pull-off step")
                step = qobject_cast<QCPItemLine*>(plot.item(i));
        if (std::string(status) == "refused") {
            EXPECT_EQ(step, nullptr);
        } else {
            ASSERT_NE(step, nullptr) << status;
            EXPECT_DOUBLE_EQ(step->start->coords().y(), 0);
            EXPECT_DOUBLE_EQ(step->end->coords().y(), -2);
        }
        // In the top right corner, where the result is and no trace comes.
        const QRect corner(area.center().x(), area.top(), area.width() / 2, area.height() / 5);
        const int red = CountNear(image, corner, StatusAlarm, 30);
        if (std::string(status) == "ok")
            EXPECT_EQ(red, 0);
        else
            EXPECT_GT(red, 20) << status;
    }
}

// The bounding box of the cells' colours (not white, grey or black) inside the axis rect.
QRect CellsDrawn(QCustomPlot& plot, const QImage& image) {
    QRect box;
    const QRect area = plot.axisRect()->rect();
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb p = image.pixel(x, y);
            const int spread =
                std::max({qRed(p), qGreen(p), qBlue(p)}) - std::min({qRed(p), qGreen(p), qBlue(p)});
            if (spread > 40) box |= QRect(x, y, 1, 1);
        }
    return box;
}

std::vector<SeriesRow> Grid(int columns, int rows) {
    std::vector<SeriesRow> out;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < columns; ++x) {
            SeriesRow r;
            r.File = "/maps/m.jpk-force-map";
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

TEST(MapPicture, KeepsThePhysicalShapeWithSquarePixelsAtAnySize) {
    QCustomPlot plot;
    struct Case {
        int Columns, Rows;
        MapGeometry Geometry;
        double Ratio; // width / height as drawn
        const char* XLabel;
    };
    const Case cases[] = {
        // 2 x 2 cells over 200 x 100 µm: twice as wide as high, with rectangular cells.
        {2, 2, MapGeometry{{}, {}, 200e-6, 100e-6}, 2.0, "x (\xC2\xB5m)"},
        // 600 x 600 µm: square, whatever the picture's shape.
        {10, 10, MapGeometry{{}, {}, 600e-6, 600e-6}, 1.0, "x (\xC2\xB5m)"},
        // No physical size (a results table's map): square cells, on grid indices.
        {4, 2, MapGeometry{}, 2.0, "x index"},
    };
    for (const Case& c : cases)
        for (const QSize size : {QSize(800, 600), QSize(500, 700)}) {
            const MapGrid grid =
                BuildMapGrid(Grid(c.Columns, c.Rows), "/maps/m.jpk-force-map", c.Geometry);
            plot.resize(size);
            DrawMap(plot, grid, MapQuantity::Fad);
            const QImage image = plot.toPixmap(size.width(), size.height()).toImage();
            const QRect box = CellsDrawn(plot, image);
            ASSERT_FALSE(box.isEmpty());
            EXPECT_NEAR(static_cast<double>(box.width()) / box.height(), c.Ratio, 0.03)
                << c.Columns << "x" << c.Rows << " at " << size.width() << "x" << size.height();
            EXPECT_EQ(plot.xAxis->label(), QString::fromUtf8(c.XLabel));
            EXPECT_EQ(TitleOf(plot), "Map of F ad: m.jpk-force-map");
            if (c.Geometry.Width) continue;
            EXPECT_EQ(plot.yAxis->label(), "y index");
            for (double tick : plot.xAxis->tickVector()) EXPECT_EQ(tick, std::round(tick));
        }
}

TEST(MapPicture, FlaggedCellsAreDrawnInTheirColourWithAMarkAndOnlyRefusedOnesGrey) {
    std::vector<SeriesRow> rows = Grid(3, 1);
    rows[0].Status = "flagged";
    rows[0].Flags = "residual";
    rows[1].Status = "refused";
    rows[1].Fad = NotANumber;
    const MapGrid grid = BuildMapGrid(rows, "/maps/m.jpk-force-map", {{}, {}, 3e-6, 1e-6});
    QCustomPlot plot;
    plot.resize(800, 400);
    DrawMap(plot, grid, MapQuantity::Fad);
    const QImage image = plot.toPixmap(800, 400).toImage();
    if (qEnvironmentVariableIsSet("KEEP_PICTURE")) image.save("/tmp/flagged.png");
    const auto cell = [&](int x, double fx, double fy) {
        return image.pixel(PixelOf(plot, x + fx, fy));
    };
    // The flagged cell: its white dot at the centre, its colour (not grey) around it.
    EXPECT_TRUE(Near(cell(0, 0.5, 0.5), FlagMark, 10));
    EXPECT_FALSE(Near(cell(0, 0.15, 0.15), UnusableCell, 10));
    EXPECT_FALSE(Near(cell(0, 0.15, 0.15), FlagMark, 10));
    // The refused cell grey, the usable one in its colour without a dot.
    EXPECT_TRUE(Near(cell(1, 0.5, 0.5), UnusableCell, 2));
    EXPECT_FALSE(Near(cell(2, 0.5, 0.5), FlagMark, 30));
    EXPECT_FALSE(Near(cell(2, 0.5, 0.5), UnusableCell, 10));
    // The legend tells both, and the colour bar names the quantity and starts at no negative
    // force where every value is positive.
    bool flaggedEntry = false, greyEntry = false;
    for (int i = 0; i < plot.legend->itemCount(); ++i) {
        auto* item = qobject_cast<QCPPlottableLegendItem*>(plot.legend->item(i));
        if (!item) continue;
        flaggedEntry |= item->plottable()->name().startsWith("flagged (1)");
        greyEntry |= item->plottable()->name().startsWith("no result (1)");
    }
    EXPECT_TRUE(flaggedEntry);
    EXPECT_TRUE(greyEntry);
    QCPColorScale* scale = ColourScaleOf(plot);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->axis()->label(), "F ad (nN)");
    EXPECT_GE(scale->dataRange().lower, 0);

    // One positive value alone: the bar still starts at zero or above.
    std::vector<SeriesRow> one = Grid(1, 1);
    one[0].Fad = 0.2;
    DrawMap(plot, BuildMapGrid(one, "/maps/m.jpk-force-map"), MapQuantity::Fad);
    plot.replot();
    EXPECT_GE(ColourScaleOf(plot)->dataRange().lower, 0);
}

// The legend's count of flagged cells of the map drawn last.
int FlaggedInLegend(QCustomPlot& plot) {
    for (int i = 0; i < plot.legend->itemCount(); ++i) {
        auto* item = qobject_cast<QCPPlottableLegendItem*>(plot.legend->item(i));
        if (!item) continue;
        const QString name = item->plottable()->name();
        if (name.startsWith("flagged (")) return name.mid(9, name.indexOf(')') - 9).toInt();
    }
    return -1;
}

TEST(MapPicture, TheEMapMarksTheIndentationFitsFlagsNotTheAdhesionFits) {
    // The shared QI map: every curve's adhesion fit is flagged (ripple), every cone indentation
    // fit ok. The E map marks none of its cells and counts none flagged; the F ad map all four.
    const std::string path =
        std::string(QUORVEX_SAMPLES_DIR) + "/fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data";
    fits::IndentSettings cone;
    cone.Model = numeric::FindIndentModel("cone");
    AnalysisChoice choice;
    choice.Indentation = &cone;
    CurveFile file;
    std::string reason;
    ASSERT_EQ(file.Open(path, reason), OpenStatus::Opened) << reason;
    std::vector<SeriesRow> rows;
    ForceCurve curve;
    while (file.Next(curve, reason) == SourceStep::Curve) {
        const AnalysedCurve analysed = AnalyseCurve(curve, choice);
        rows.push_back(output::SeriesRowOf(analysed.Finished, path));
        EXPECT_EQ(rows.back().Status, "flagged") << rows.size();
        EXPECT_EQ(rows.back().IndentStatus, "ok") << rows.size();
    }
    ASSERT_EQ(rows.size(), 4u);
    const MapGrid grid = BuildMapGrid(rows, path);
    ASSERT_FALSE(grid.Empty());
    QCustomPlot plot;
    plot.resize(600, 400);
    DrawMap(plot, grid, MapQuantity::E);
    EXPECT_EQ(FlaggedInLegend(plot), 0);
    DrawMap(plot, grid, MapQuantity::ContactPoint);
    EXPECT_EQ(FlaggedInLegend(plot), 0);
    DrawMap(plot, grid, MapQuantity::Fad);
    EXPECT_EQ(FlaggedInLegend(plot), 4);
}

TEST(MapPicture, ALogScaleSpreadsDecadesEvenlyAndHasNoPlaceForZero) {
    std::vector<SeriesRow> rows = Grid(4, 1);
    const double values[] = {1, 10, 100, 0};
    for (std::size_t i = 0; i < rows.size(); ++i) rows[i].Fad = values[i];
    const MapGrid grid = BuildMapGrid(rows, "/maps/m.jpk-force-map", {{}, {}, 4e-6, 1e-6});
    QCustomPlot plot;
    plot.resize(800, 400);
    for (const bool log : {false, true}) {
        DrawMap(plot, grid, MapQuantity::Fad, log);
        const QImage image = plot.toPixmap(800, 400).toImage();
        QCPColorScale* scale = ColourScaleOf(plot);
        ASSERT_NE(scale, nullptr);
        EXPECT_EQ(scale->dataScaleType(), log ? QCPAxis::stLogarithmic : QCPAxis::stLinear);
        const QRgb ten = image.pixel(PixelOf(plot, 1.5, 0.5));
        const QRgb zero = image.pixel(PixelOf(plot, 3.5, 0.5));
        if (log) {
            // 10 halfway between 1 and 100: the middle of the gradient; 0 grey.
            EXPECT_TRUE(Near(ten, QColor(38, 130, 142), 12)) << std::hex << ten;
            EXPECT_TRUE(Near(zero, UnusableCell, 2));
            EXPECT_GT(scale->dataRange().lower, 0);
        } else {
            // 10 near the bottom of 0..100, and 0 a value like any other.
            EXPECT_FALSE(Near(ten, QColor(38, 130, 142), 30));
            EXPECT_FALSE(Near(zero, UnusableCell, 10));
        }
    }
}

TEST(HistogramPicture, CountsHaveWholeNumberTicksAtEveryHeight) {
    std::vector<SeriesRow> rows = Grid(3, 1);
    rows[0].Fad = 0; // F ad 0, 2 and 1: counts 1 and 2, no negative force on the axis
    rows[2].Fad = 1;
    QCustomPlot plot;
    for (const int height : {200, 600, 1400}) {
        plot.resize(800, height);
        DrawHistogram(plot, rows, 2);
        plot.toPixmap(800, height);
        const QVector<double> ticks = plot.yAxis->tickVector();
        ASSERT_GE(ticks.size(), 2) << height;
        for (double tick : ticks) {
            EXPECT_EQ(tick, std::round(tick)) << height;
            EXPECT_GE(tick, 0) << height;
        }
        for (const QString& label : plot.yAxis->tickVectorLabels())
            EXPECT_FALSE(label.contains('.')) << label.toStdString();
        EXPECT_FALSE(TitleOf(plot).isEmpty());
        EXPECT_GE(plot.xAxis->range().lower, 0);
        EXPECT_GE(plot.yAxis->range().lower, 0);
    }
}

// The S axis's tick labels keep a gap between them.
void ExpectSpacedLabels(QCustomPlot& plot, const std::string& where) {
    const QVector<double> ticks = plot.xAxis->tickVector();
    const QVector<QString> labels = plot.xAxis->tickVectorLabels();
    ASSERT_GE(ticks.size(), 2) << where;
    const QFontMetricsF metrics(plot.xAxis->tickLabelFont());
    for (int i = 0; i + 1 < ticks.size(); ++i) {
        const double gap =
            std::fabs(plot.xAxis->coordToPixel(ticks[i + 1]) - plot.xAxis->coordToPixel(ticks[i]));
        const double need =
            (metrics.horizontalAdvance(labels[i]) + metrics.horizontalAdvance(labels[i + 1])) / 2;
        EXPECT_GT(gap, need + 2) << where << ": " << labels[i].toStdString() << " and "
                                 << labels[i + 1].toStdString();
    }
}

TEST(ScatterPicture, SAxisLabelsNeverOverlapAt800x600NorAtTheWindowsMinimumSize) {
    std::vector<SeriesRow> rows;
    for (int i = 0; i < 40; ++i) {
        SeriesRow r;
        r.File = "/s/run.jpk-force";
        r.Curve = static_cast<std::size_t>(i);
        r.S = 1000.123456 + 37.77 * i; // wide labels
        r.Fad = 0.1 * i;
        rows.push_back(r);
    }
    QCustomPlot plot;
    for (const QSize size : {QSize(800, 600), QSize(240, 180)}) {
        plot.resize(size);
        DrawScatter(plot, rows);
        plot.toPixmap(size.width(), size.height());
        ExpectSpacedLabels(plot,
                           std::to_string(size.width()) + " x " + std::to_string(size.height()));
    }

    AnalysisForm form;
    for (const int run : {0, 1}) {
        if (run == 0) form.resize(form.minimumSizeHint());
        form.show();
        form.Tabs->setCurrentIndex(1);
        for (const SeriesRow& r : rows) form.AddRunRow(r);
        QApplication::processEvents();
        form.ScatterPlot->replot();
        form.ScatterPlot->replot();
        ExpectSpacedLabels(*form.ScatterPlot,
                           run == 0 ? "the window at its minimum size" : "the window again");
        form.resize(800, 600);
    }
}

TEST(SeriesTab, OffersTheMapResultsOnceAMapIsFittedAndKeepsTheLoggedCurves) {
    const std::string map =
        std::string(QUORVEX_SAMPLES_DIR) + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";
    AnalysisForm form;
    SeriesRow logged;
    logged.File = "/l/one.jpk-force";
    logged.Fad = 1;
    logged.S = 2;
    form.AddRunRow(logged);
    EXPECT_FALSE(form.ShowMapSeries()) << "no map fitted yet";
    EXPECT_EQ(form.SeriesSourceShown(), AnalysisForm::LoggedCurves);
    MapRequest request;
    request.Path = map;
    request.Method = 0;
    request.Spring = 0.06f;
    form.MapFile(request);
    for (int i = 0; i < 3000 && form.MapBusy(); ++i) { // up to a minute
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QApplication::processEvents();
    }
    QApplication::processEvents();
    ASSERT_FALSE(form.Map().Empty()) << form.MapInfo->text().toStdString();
    ASSERT_EQ(form.MapRows().size(), 4u);
    const int choice = form.SeriesChoice->findText("map results");
    ASSERT_GE(choice, 0);
    form.SeriesChoice->setCurrentIndex(choice);
    emit form.SeriesChoice->activated(choice);
    EXPECT_EQ(form.SeriesSourceShown(), AnalysisForm::MapResults);
    EXPECT_EQ(form.SeriesShown().size(), 4u);
    EXPECT_EQ(form.Statistics().Total, 4u);
    EXPECT_TRUE(form.SeriesSource->text().contains("map"));
    // The map's rows carry the results table's columns too: every column a map can show.
    EXPECT_TRUE(std::isfinite(ColumnValue(form.MapRows()[0], MapQuantity::Fad)));
    MapQuantity calibrated{};
    ASSERT_TRUE(MapQuantityByKey("calibrated-fad", calibrated));
    EXPECT_TRUE(std::isfinite(ColumnValue(form.MapRows()[0], calibrated)));
    // Back to the logged curves, which were never replaced.
    form.ShowRunSeries();
    ASSERT_EQ(form.SeriesShown().size(), 1u);
    EXPECT_EQ(form.SeriesShown()[0].File, "/l/one.jpk-force");
}

} // namespace
