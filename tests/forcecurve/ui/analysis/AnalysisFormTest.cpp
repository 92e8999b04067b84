// The Analysis window on its own: what its pictures show (by their pixels), mouse navigation,
// the map's click, loading a results table, and the exports.
#include "ui/AnalysisForm.h"
#include "ui/AnalysisPlots.h"

#include "RunProgram.h"
#include "TestText.h"
#include "curve/Ranging.h"
#include "fits/Fits.h"
#include "formats/CurveReader.h"
#include "output/ResultsTable.h"

#include <QApplication>
#include <QComboBox>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QWheelEvent>
#include <QXmlStreamReader>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>

namespace {

using namespace quorvex;
using namespace quorvex::ui;

bool Near(QRgb pixel, QColor colour, int tolerance = 40) {
    return std::abs(qRed(pixel) - colour.red()) <= tolerance &&
           std::abs(qGreen(pixel) - colour.green()) <= tolerance &&
           std::abs(qBlue(pixel) - colour.blue()) <= tolerance;
}

QImage Render(QCustomPlot* plot) {
    return plot->toPixmap(plot->width(), plot->height()).toImage();
}

QPoint PixelOf(QCustomPlot* plot, double x, double y) {
    return QPoint(static_cast<int>(std::lround(plot->xAxis->coordToPixel(x))),
                  static_cast<int>(std::lround(plot->yAxis->coordToPixel(y))));
}

void Mouse(QWidget* widget, QEvent::Type type, QPoint p, Qt::MouseButtons held) {
    QMouseEvent event(type, QPointF(p), widget->mapToGlobal(QPointF(p)),
                      type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// A fitted example curve: a contact line, a pull-off minimum, a flat baseline.
CurveFigure FittedFigure() {
    std::string text = "h1\nh2\nh3\nh4\nh5\n";
    for (int i = 0; i < 100; ++i) {
        const int r = i < 40 ? 200 - 10 * i : i < 45 ? -190 + 38 * (i - 39) : 0;
        text += std::to_string(10 * i) + "," + std::to_string(r) + "," +
                std::to_string(i < 30 ? 200 - 10 * i : 0) + "\n";
    }
    ForceCurve curve;
    EXPECT_EQ(ReadCurveData(text, curve).Outcome, ReadOutcome::Read);
    RangeCurve(curve);
    curve.Loaded = true;
    FitResult result;
    EXPECT_FALSE(SimplexFit(curve, 0.06f, result));
    return MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {{39, 45}, {}},
                           "/data/curve.txt");
}

// A 4 x 3 map, 2 x 1.5 micrometres. Curves are numbered from the top row down (not as the grid
// index would suggest), cell (1, 1) is refused and (3, 2) has no curve.
std::vector<SeriesRow> MapRows() {
    std::vector<SeriesRow> rows;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            if (x == 3 && y == 2) continue;
            SeriesRow r;
            r.File = "/maps/grid.jpk-qi-data";
            r.Curve = static_cast<std::size_t>(100 + (2 - y) * 4 + x);
            r.Status = x == 1 && y == 1 ? "refused" : "ok";
            r.Fad = 1 + x + 4 * y;
            r.S = 50 - x;
            r.Sensitivity = -0.001 * (1 + y);
            r.GridX = x;
            r.GridY = y;
            rows.push_back(r);
        }
    return rows;
}

MapGrid SyntheticMap() {
    return BuildMapGrid(MapRows(), "/maps/grid.jpk-qi-data", MapGeometry{{}, {}, 2e-6, 1.5e-6});
}

class AnalysisFormTest : public ::testing::Test {
  protected:
    AnalysisFormTest() {
        form.ShowMessage = [this](const QString& text) { messages.push_back(text); };
        form.resize(1000, 700);
        form.show();
        QApplication::processEvents();
    }
    void ShowTab(int tab) {
        form.Tabs->setCurrentIndex(tab);
        QApplication::processEvents();
    }
    AnalysisForm form;
    std::vector<QString> messages;
    testsupport::TempDir dir;
};

TEST_F(AnalysisFormTest, CurvePictureHasItsLegendOutsideTheDataAndTheDataOverTheFit) {
    const CurveFigure figure = FittedFigure();
    form.ShowCurve(figure);
    ShowTab(0);
    QCustomPlot* plot = form.CurvePlot;
    plot->replot();
    EXPECT_EQ(plot->xAxis->label(), "displacement (nm)");
    EXPECT_EQ(plot->yAxis->label(), "force (nN)");
    ASSERT_TRUE(plot->legend->visible());
    EXPECT_EQ(plot->legend->itemCount(), 5); // approach, retract, fit, break points, picked points
    EXPECT_FALSE(plot->legend->outerRect().intersects(plot->axisRect()->rect()));
    EXPECT_TRUE(form.CurveResults->text().contains("F ad: "));
    EXPECT_TRUE(form.CurveResults->text().contains("method: simplex"));

    const QImage image = Render(plot);
    // On the contact line the fit and the retract trace coincide: the trace is drawn on top in
    // its own colour, the translucent fit shows beside it.
    int onTop = 0, fitBeside = 0;
    for (int i = 5; i < 30; i += 3) {
        const QPoint p = PixelOf(plot, figure.Retract.X[i], figure.Retract.Y[i]);
        if (Near(image.pixel(p), RetractPen, 60)) ++onTop;
        for (int dy = -4; dy <= 4; ++dy) {
            const QRgb q = image.pixel(p + QPoint(0, dy));
            if (qGreen(q) > qRed(q) + 30 && qGreen(q) > qBlue(q) + 30) {
                ++fitBeside;
                break;
            }
        }
    }
    EXPECT_GE(onTop, 8);
    EXPECT_GE(fitBeside, 8);
    // The approach trace in its own colour on its contact line.
    const QPoint a = PixelOf(plot, figure.Approach.X[35], figure.Approach.Y[35]);
    bool approachSeen = false;
    for (int dy = -2; dy <= 2; ++dy)
        approachSeen = approachSeen || Near(image.pixel(a + QPoint(0, dy)), ApproachPen, 60);
    EXPECT_TRUE(approachSeen);
}

TEST_F(AnalysisFormTest, WheelZoomsDragPansAndResetRestores) {
    form.ShowCurve(FittedFigure());
    ShowTab(0);
    QCustomPlot* plot = form.CurvePlot;
    const QCPRange x0 = plot->xAxis->range(), y0 = plot->yAxis->range();
    const QPoint centre = plot->axisRect()->rect().center();
    QWheelEvent wheel(QPointF(centre), plot->mapToGlobal(QPointF(centre)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(plot, &wheel);
    EXPECT_LT(plot->xAxis->range().size(), x0.size());
    const QCPRange zoomed = plot->xAxis->range();
    Mouse(plot, QEvent::MouseButtonPress, centre, Qt::LeftButton);
    Mouse(plot, QEvent::MouseMove, centre + QPoint(60, 0), Qt::LeftButton);
    Mouse(plot, QEvent::MouseButtonRelease, centre + QPoint(60, 0), Qt::NoButton);
    EXPECT_LT(plot->xAxis->range().lower, zoomed.lower); // dragged right: the view moves left
    EXPECT_NEAR(plot->xAxis->range().size(), zoomed.size(), 1e-9 * zoomed.size());
    form.ResetViewButton->click();
    EXPECT_DOUBLE_EQ(plot->xAxis->range().lower, x0.lower);
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, x0.upper);
    EXPECT_DOUBLE_EQ(plot->yAxis->range().lower, y0.lower);
}

TEST_F(AnalysisFormTest, HistogramBarsStatisticsAndBinCount) {
    const double values[] = {1.0, 1.2, 1.4, 2.0, 2.1, 2.2, 2.3, 3.0};
    for (double v : values) {
        SeriesRow r;
        r.File = "f.txt";
        r.Fad = v;
        r.S = 10 * v;
        form.AddRunRow(r);
    }
    SeriesRow flagged;
    flagged.File = "f.txt";
    flagged.Fad = 50; // would move every statistic if it were averaged in
    flagged.S = 1;
    flagged.Status = "flagged";
    form.AddRunRow(flagged);
    SeriesRow refused = flagged;
    refused.Status = "refused";
    form.AddRunRow(refused);
    ShowTab(1);

    const SeriesStatistics s = form.Statistics();
    EXPECT_EQ(s.Usable, 8u);
    EXPECT_NEAR(s.Fad.Mean, 1.9, 1e-12);
    EXPECT_TRUE(form.SeriesStatisticsText->text().contains("usable 8, flagged 1, refused 1"));
    EXPECT_TRUE(form.SeriesStatisticsText->text().contains("<td align=right>1.9</td>"));
    EXPECT_TRUE(form.SeriesSource->text().contains("10"));

    form.SetBinCount(4); // 1..3 in four bins of 0.5
    auto* bars = qobject_cast<QCPBars*>(form.HistogramPlot->plottable(0));
    ASSERT_NE(bars, nullptr);
    std::vector<double> counts;
    for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it)
        counts.push_back(it->value);
    EXPECT_EQ(counts, (std::vector<double>{3, 0, 4, 1}));
    EXPECT_DOUBLE_EQ(bars->width(), 0.5);
    // The tallest bar is drawn in the bar colour.
    form.HistogramPlot->replot();
    const QImage image = Render(form.HistogramPlot);
    EXPECT_TRUE(Near(image.pixel(PixelOf(form.HistogramPlot, 2.25, 2)), BarFill, 10));
    EXPECT_FALSE(Near(image.pixel(PixelOf(form.HistogramPlot, 2.25, 4.3)), BarFill, 10));

    form.SetBinCount(0);
    EXPECT_EQ(form.BinCount(), SuggestedBinCount(UsableFad(form.SeriesShown())));
    EXPECT_EQ(form.BinCountBox->text(), "auto");
    // The flagged row is in the scatter apart from the usable ones; the refused one is not.
    ASSERT_EQ(form.ScatterPlot->plottableCount(), 2);
    EXPECT_EQ(qobject_cast<QCPCurve*>(form.ScatterPlot->plottable(0))->dataCount(), 8);
    EXPECT_EQ(qobject_cast<QCPCurve*>(form.ScatterPlot->plottable(1))->dataCount(), 1);
}

TEST_F(AnalysisFormTest, MapClickOpensTheCurveOfThatCell) {
    std::vector<std::pair<std::string, std::size_t>> opened;
    form.SetOpenCurveCallback([&opened](const std::string& path, std::size_t index) {
        opened.emplace_back(path, index);
    });
    form.ShowMap(SyntheticMap());
    ShowTab(2);
    QCustomPlot* plot = form.MapPlot;
    plot->replot();
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            opened.clear();
            // Near a corner of the cell as well as at its centre.
            for (double fx : {0.5, 0.15}) {
                const QPoint p = PixelOf(plot, (x + fx) * 0.5, (y + 0.85) * 0.5);
                Mouse(plot, QEvent::MouseButtonPress, p, Qt::LeftButton);
                Mouse(plot, QEvent::MouseButtonRelease, p, Qt::NoButton);
            }
            if (x == 3 && y == 2) {
                EXPECT_TRUE(opened.empty()) << "a cell without a curve opens nothing";
                continue;
            }
            const std::size_t expected = 100 + (2 - y) * 4 + x;
            ASSERT_EQ(opened.size(), 2u) << x << "," << y;
            for (const auto& [path, index] : opened) {
                EXPECT_EQ(path, "/maps/grid.jpk-qi-data");
                EXPECT_EQ(index, expected) << x << "," << y;
            }
        }
    // Outside the image (on the axis labels): nothing.
    opened.clear();
    Mouse(plot, QEvent::MouseButtonPress, QPoint(2, 2), Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
}

TEST_F(AnalysisFormTest, MapImageShowsUnusableCellsItsScaleAndThePhysicalSize) {
    form.ShowMap(SyntheticMap());
    ShowTab(2);
    QCustomPlot* plot = form.MapPlot;
    plot->replot();
    EXPECT_EQ(plot->xAxis->label(), QString::fromUtf8("x (\xC2\xB5m)"));
    EXPECT_EQ(plot->yAxis->label(), QString::fromUtf8("y (\xC2\xB5m)"));
    // The whole map and nothing more in view, with square pixels (to a pixel over the map): a
    // micrometre as many pixels across as up.
    EXPECT_DOUBLE_EQ(plot->xAxis->range().upper, 2);
    EXPECT_DOUBLE_EQ(plot->yAxis->range().upper, 1.5);
    const double across = plot->xAxis->coordToPixel(1) - plot->xAxis->coordToPixel(0);
    EXPECT_NEAR(across, plot->yAxis->coordToPixel(0) - plot->yAxis->coordToPixel(1), 0.5);
    QCPColorScale* scale = ColourScaleOf(*plot);
    ASSERT_NE(scale, nullptr);
    EXPECT_EQ(scale->axis()->label(), "F ad (nN)");
    EXPECT_TRUE(form.MapInfo->text().contains("grey: no usable result (2)"));

    const auto cellColour = [plot](int x, int y) {
        return Render(plot).pixel(PixelOf(plot, (x + 0.5) * 0.5, (y + 0.5) * 0.5));
    };
    EXPECT_TRUE(Near(cellColour(1, 1), UnusableCell, 2)) << "refused";
    EXPECT_TRUE(Near(cellColour(3, 2), UnusableCell, 2)) << "no curve";
    for (auto [x, y] : {std::pair{0, 0}, {2, 2}, {3, 1}, {0, 1}})
        EXPECT_FALSE(Near(cellColour(x, y), UnusableCell, 2)) << x << "," << y;
    EXPECT_NE(cellColour(0, 0), cellColour(2, 2)); // lowest against highest F ad
    const QRgb before = cellColour(0, 0);

    form.SetMapQuantity(MapQuantity::S);
    const auto scaleLabel = [plot] {
        QCPColorScale* shown = ColourScaleOf(*plot);
        return shown ? shown->axis()->label() : QString("no colour scale");
    };
    EXPECT_EQ(scaleLabel(), QString::fromUtf8("S (\xC3\x85)"));
    // S falls along x only: the two cells of one column now share a colour.
    EXPECT_EQ(cellColour(0, 0), cellColour(0, 2));
    EXPECT_NE(cellColour(0, 0), before);
    form.MapQuantityBox->setCurrentIndex(2);
    EXPECT_EQ(scaleLabel(), QString::fromUtf8("sensitivity (deflection/\xC3\x85)"));
}

TEST_F(AnalysisFormTest, MapsOfEOnALogScaleAndOfTheContactPointFromAResultsTable) {
    // A 3 x 2 map whose E spans three decades, written as the batch mode writes its table.
    std::vector<output::ResultsRow> rows;
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            output::ResultsRow r;
            r.File = "/m/map.jpk-force-map";
            r.Curve = y * 3 + x;
            r.Method = "gradient";
            r.Status = "ok";
            r.ForceAdhesion = 1;
            r.StepWidth = 10;
            r.GridX = x;
            r.GridY = y;
            r.Indentation.Model = "paraboloid";
            r.Indentation.Status = "ok";
            r.Indentation.E = std::pow(10.0, 2 + x + y);
            r.Indentation.ContactPoint = 1e-6 * (x + 1);
            rows.push_back(r);
        }
    const std::string path = dir.File("indent.csv");
    testsupport::WriteWholeFile(path, output::FormatResultsTable(rows));
    form.ChooseSeriesFile = [&path] { return path; };
    form.LoadSeriesButton->click();
    ASSERT_EQ(form.Map().Columns, 3);
    EXPECT_EQ(form.Map().Value(2, 1, MapQuantity::E), 1e5);
    QCustomPlot* plot = form.MapPlot;
    const auto scale = [plot] { return ColourScaleOf(*plot); };
    form.SetMapQuantity(MapQuantity::E);
    ASSERT_NE(scale(), nullptr);
    EXPECT_EQ(scale()->axis()->label(), "E (Pa)");
    EXPECT_EQ(scale()->dataScaleType(), QCPAxis::stLogarithmic);
    EXPECT_DOUBLE_EQ(scale()->dataRange().lower, 100);
    EXPECT_DOUBLE_EQ(scale()->dataRange().upper, 1e5);
    form.SetMapQuantity(MapQuantity::ContactPoint);
    EXPECT_EQ(scale()->axis()->label(), "contact point (m)");
    EXPECT_EQ(scale()->dataScaleType(), QCPAxis::stLinear);
    EXPECT_TRUE(form.SeriesStatisticsText->text().contains("E (Pa)"));
}

TEST_F(AnalysisFormTest, AResultsTableWithGridIndicesShowsItsMapAndBrokenFilesAreReported) {
    std::string text = std::string(output::ResultsTableHeader) + "\r\n";
    for (const SeriesRow& r : MapRows())
        text += r.File + "," + std::to_string(r.Curve) + ",simplex," + r.Status + ",," +
                std::to_string(r.Fad) + "," + std::to_string(r.S) + ",-0.001,0.06,,,,,,,,,,," +
                std::to_string(*r.GridX) + "," + std::to_string(*r.GridY) + "," +
                std::string(16 + 11, ',') + "\r\n";
    text += "broken line\r\n";
    const std::string path = dir.File("results.csv");
    testsupport::WriteWholeFile(path, text);
    form.ChooseSeriesFile = [&path] { return path; };
    form.LoadSeriesButton->click();
    EXPECT_EQ(form.SeriesShown().size(), 11u);
    EXPECT_EQ(form.Map().Columns, 4);
    EXPECT_EQ(form.Map().Rows, 3);
    EXPECT_EQ(form.Map().At(0, 2).CurveIndex, 100u);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].contains("line 13: 1 fields where the header has 49"))
        << messages[0].toStdString();

    messages.clear();
    EXPECT_FALSE(form.LoadSeriesFile(dir.File("missing.csv")));
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith("Cannot load")) << messages[0].toStdString();
    EXPECT_EQ(form.SeriesShown().size(), 11u) << "a failed load keeps what is shown";
}

// The exported files, checked by their own headers.
struct Size {
    int Width, Height;
};

Size PngSize(const std::string& path) {
    const QImage image(QString::fromStdString(path), "PNG");
    return {image.width(), image.height()};
}

std::string SvgRoot(const std::string& path) {
    QFile file(QString::fromStdString(path));
    if (!file.open(QIODevice::ReadOnly)) return "";
    QXmlStreamReader xml(&file);
    while (!xml.atEnd() && !xml.isStartElement()) xml.readNext();
    if (xml.name() != QString("svg")) return "not svg";
    const auto a = xml.attributes();
    return (a.value("width").toString() + " " + a.value("height").toString() + " " +
            a.value("viewBox").toString())
        .toStdString();
}

TEST_F(AnalysisFormTest, EveryPictureExportsAsPngSvgAndPdfOfTheChosenSize) {
    form.ShowCurve(FittedFigure());
    form.ShowMap(SyntheticMap());
    for (const SeriesRow& r : MapRows()) form.AddRunRow(r);
    const struct {
        AnalysisForm::Picture Picture;
        const char* Name;
    } pictures[] = {{AnalysisForm::CurvePicture, "curve"},
                    {AnalysisForm::HistogramPicture, "histogram"},
                    {AnalysisForm::ScatterPicture, "scatter"},
                    {AnalysisForm::MapPicture, "map"}};
    for (const Size size : {Size{320, 240}, Size{1200, 500}})
        for (const auto& p : pictures) {
            const std::string stem =
                dir.File(std::string(p.Name) + "-" + std::to_string(size.Width));
            QString error;
            for (const char* extension : {".png", ".SVG", ".pdf"}) {
                ASSERT_TRUE(form.ExportPicture(p.Picture, QString::fromStdString(stem + extension),
                                               size.Width, size.Height, error))
                    << error.toStdString();
            }
            const Size png = PngSize(stem + ".png");
            EXPECT_EQ(png.Width, size.Width) << p.Name;
            EXPECT_EQ(png.Height, size.Height) << p.Name;
            const std::string w = std::to_string(size.Width), h = std::to_string(size.Height);
            const std::string root = SvgRoot(stem + ".SVG");
            const std::regex svg("([0-9.]+)mm ([0-9.]+)mm 0 0 " + w + " " + h);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(root, m, svg)) << root;
            EXPECT_NEAR(std::stod(m[1]), size.Width * 25.4 / 96, 0.1); // 96 units per inch
            EXPECT_NEAR(std::stod(m[2]), size.Height * 25.4 / 96, 0.1);
            const std::string pdf = testsupport::ReadWholeFile(stem + ".pdf");
            EXPECT_EQ(pdf.substr(0, 5), "%PDF-");
            EXPECT_NE(pdf.find("/MediaBox [0 0 " + w + ".000000 " + h + ".000000]"),
                      std::string::npos)
                << p.Name;
            EXPECT_NE(pdf.find("%%EOF"), std::string::npos);
        }
    // The map's PNG shows the grey of its unusable cells; the histogram's its bars.
    const QImage map(QString::fromStdString(dir.File("map-1200.png")));
    bool grey = false;
    for (int y = 0; y < map.height() && !grey; y += 2)
        for (int x = 0; x < map.width() && !grey; x += 2)
            grey = map.pixel(x, y) == UnusableCell.rgb();
    EXPECT_TRUE(grey);
}

TEST_F(AnalysisFormTest, ExportRefusalsWriteNothingAndSayWhy) {
    QString error;
    const struct {
        std::string Path;
        int Width, Height;
        const char* Says;
    } cases[] = {
        {dir.File("a.bmp"), 100, 100, ".png, .svg or .pdf"},
        {dir.File("a"), 100, 100, ".png, .svg or .pdf"},
        {dir.File("b.png"), 0, 100, "outside"},
        {dir.File("c.pdf"), 100, 20000, "outside"},
        {dir.File("no such folder/d.png"), 100, 100, "d.png"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(form.ExportPicture(AnalysisForm::CurvePicture, QString::fromStdString(c.Path),
                                        c.Width, c.Height, error))
            << c.Path;
        EXPECT_TRUE(error.contains(c.Says)) << error.toStdString();
        EXPECT_FALSE(QFile::exists(QString::fromStdString(c.Path)));
    }
    EXPECT_EQ(testsupport::Entries(dir.Path()).size(), 0u);

    // Through the button: a name without an extension becomes PNG at the size in the bar; a
    // failure is told in a message.
    form.ExportChoice->setCurrentIndex(AnalysisForm::HistogramPicture);
    form.ExportWidth->setValue(333);
    form.ExportHeight->setValue(222);
    const std::string chosen = dir.File("picture");
    form.ChooseExportFile = [&chosen](const QString&) { return QString::fromStdString(chosen); };
    form.ExportButton->click();
    EXPECT_EQ(PngSize(chosen + ".png").Width, 333);
    EXPECT_TRUE(messages.empty());
    form.ChooseExportFile = [this](const QString&) {
        return QString::fromStdString(dir.File("x/y.svg"));
    };
    form.ExportButton->click();
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_TRUE(messages[0].startsWith("Cannot export")) << messages[0].toStdString();
}

} // namespace
