// The windows on a 1600 x 900 screen at the scale factor of the run (the suite runs once at 1 and
// once at 2): they fit the screen whatever the names they show, their pictures keep their titles,
// legends and tick labels whole, and the plot window draws at the screen's pixel ratio.
#include "ui/AnalysisForm.h"
#include "ui/AnalysisPlots.h"
#include "ui/DataForm.h"
#include "ui/PlotHost.h"

#include "RunProgram.h"
#include "curve/Ranging.h"
#include "fits/Fits.h"
#include "formats/CurveReader.h"
#include "output/ResultsTable.h"
#include "session/CurveSession.h"

#include <QApplication>
#include <QComboBox>
#include <QFontMetricsF>
#include <QImage>
#include <QLabel>
#include <QScreen>

#include <qcustomplot.h>

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using namespace quorvex;
using namespace quorvex::ui;

const std::string LongName =
    "2024-05-17_cell-line-HeLa_dish3_region-north-east_force-map_setpoint-2nN_speed-5um-s_"
    "cantilever-MLCT-C_repeat-07_after-latrunculin-treatment-30min.jpk-force-map";

QRect Screen() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

CurveFigure FittedFigure(const std::string& file) {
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
    return MakeCurveFigure(curve, fits::Finish(curve, result, 0.06f), {{39, 45}, {}}, file);
}

// A 4 x 3 map of the file; (1, 1) flagged and (2, 0) refused, every cell with an F ad, only the
// top row with an E.
std::vector<SeriesRow> MapRows(const std::string& file) {
    std::vector<SeriesRow> rows;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) {
            SeriesRow r;
            r.File = file;
            r.Curve = static_cast<std::size_t>(y * 4 + x);
            r.Status = x == 1 && y == 1 ? "flagged" : x == 2 && y == 0 ? "refused" : "ok";
            r.Fad = 1 + x + 4 * y;
            r.S = 50 - x;
            r.GridX = x;
            r.GridY = y;
            if (y == 2) {
                r.IndentStatus = "ok";
                r.E = 1000 * (1 + x);
            }
            rows.push_back(r);
        }
    return rows;
}

// Whether the title is drawn whole inside the plot: its row lies inside the plot, holds the
// title's dark letters, and none of them at its two ends (a title cut off runs into them).
bool TitleFits(QCustomPlot& plot) {
    for (int i = 0; i < plot.plotLayout()->elementCount(); ++i)
        if (auto* title = qobject_cast<QCPTextElement*>(plot.plotLayout()->elementAt(i))) {
            const QRect row = title->outerRect();
            if (!plot.rect().contains(row) || row.width() < 10) return false;
            const QImage image = plot.toPixmap(plot.width(), plot.height(), 1.0).toImage();
            const auto dark = [&image](int x, int y) { return qGray(image.pixel(x, y)) < 100; };
            int letters = 0;
            for (int y = row.top(); y <= row.bottom(); ++y)
                for (int x = row.left(); x <= row.right(); ++x) {
                    if (!dark(x, y)) continue;
                    if (x < row.left() + 2 || x > row.right() - 2) return false;
                    ++letters;
                }
            return letters > 0;
        }
    return false;
}

// Whether every legend item's text is drawn whole inside the plot.
bool LegendFits(QCustomPlot& plot) {
    if (!plot.legend->visible()) return true;
    const QRect legend = plot.legend->outerRect();
    if (!plot.rect().contains(legend)) return false;
    for (int i = 0; i < plot.legend->itemCount(); ++i) {
        auto* item = qobject_cast<QCPPlottableLegendItem*>(plot.legend->item(i));
        if (!item) continue;
        const QRect r = item->rect();
        double need = 0;
        for (const QString& line : item->plottable()->name().split('\n'))
            need = std::max(need, QFontMetricsF(item->font()).horizontalAdvance(line));
        if (need + plot.legend->iconSize().width() > r.width() + 1) return false;
        if (!plot.rect().contains(r)) return false;
    }
    return true;
}

// The tick labels of the axis in the order drawn: none overlaps its neighbour.
bool TickLabelsApart(QCPAxis* axis) {
    const QVector<double> ticks = axis->tickVector();
    const QVector<QString> labels = axis->tickVectorLabels();
    const QFontMetricsF metrics(axis->tickLabelFont());
    for (int i = 0; i + 1 < ticks.size(); ++i) {
        const double gap =
            std::fabs(axis->coordToPixel(ticks[i + 1]) - axis->coordToPixel(ticks[i]));
        const double need =
            (metrics.horizontalAdvance(labels[i]) + metrics.horizontalAdvance(labels[i + 1])) / 2;
        if (gap < need + 2) return false;
    }
    return true;
}

class LayoutTest : public ::testing::Test {
  protected:
    LayoutTest() {
        form.ShowMessage = [this](const QString& text) { messages.push_back(text); };
    }
    void ShowTab(int tab) {
        form.Tabs->setCurrentIndex(tab);
        QApplication::processEvents();
    }
    AnalysisForm form;
    std::vector<QString> messages;
    testsupport::TempDir dir;
};

TEST_F(LayoutTest, WithLongFileNamesTheAnalysisWindowFitsTheScreenAndNarrows) {
    const std::string path = "/data/" + LongName;
    form.ShowCurve(FittedFigure(path));
    std::vector<SeriesRow> rows = MapRows(path);
    for (SeriesRow row : MapRows(path + "-second")) rows.push_back(row);
    for (const SeriesRow& r : rows) form.AddRunRow(r);
    form.ShowMap(BuildMapGrid(rows, path));
    form.show();
    QApplication::processEvents();
    for (int tab = 0; tab < 3; ++tab) ShowTab(tab);
    const QRect screen = Screen();
    EXPECT_LE(form.minimumSizeHint().width(), screen.width());
    EXPECT_LE(form.minimumSizeHint().height(), screen.height());
    EXPECT_TRUE(screen.contains(form.frameGeometry()))
        << form.frameGeometry().width() << " x " << form.frameGeometry().height();
    // The user can narrow it to well under the screen's width.
    const int narrow = std::min(700, screen.width() - 60);
    form.resize(narrow, std::min(440, screen.height() - 10));
    QApplication::processEvents();
    EXPECT_EQ(form.width(), narrow);
    // The long names are elided where they are shown, whole in the tooltip.
    ShowTab(2);
    EXPECT_LE(form.MapInfo->minimumSizeHint().width(), form.MapInfo->width());
    EXPECT_TRUE(form.MapInfo->toolTip().contains(QString::fromStdString(LongName)));
    form.MapPlot->replot();
    EXPECT_TRUE(TitleFits(*form.MapPlot));
    EXPECT_TRUE(LegendFits(*form.MapPlot));
    ShowTab(0);
    form.CurvePlot->replot();
    EXPECT_TRUE(TitleFits(*form.CurvePlot));
    EXPECT_TRUE(LegendFits(*form.CurvePlot));
}

TEST_F(LayoutTest, TheAnalysisWindowOpensInsideTheScreen) {
    form.ShowCurve(FittedFigure("/data/curve.txt"));
    form.show();
    QApplication::processEvents();
    const QRect screen = Screen();
    EXPECT_TRUE(screen.contains(form.frameGeometry()))
        << form.frameGeometry().width() << " x " << form.frameGeometry().height() << " on "
        << screen.width() << " x " << screen.height();
}

TEST_F(LayoutTest, SeriesTitlesLegendsAndTickLabelsStayWhole) {
    const std::string path = "/data/" + LongName;
    for (SeriesRow r : MapRows(path)) {
        r.S = 123.456789 + r.Fad * 1.11111;
        form.AddRunRow(r);
    }
    form.show();
    QApplication::processEvents();
    ShowTab(1);
    for (QCustomPlot* plot : {form.HistogramPlot, form.ScatterPlot}) {
        plot->replot();
        EXPECT_TRUE(TitleFits(*plot)) << plot->objectName().toStdString();
        EXPECT_TRUE(LegendFits(*plot)) << plot->objectName().toStdString();
    }
    EXPECT_TRUE(TickLabelsApart(form.ScatterPlot->xAxis));
}

TEST_F(LayoutTest, AfterLoadResultsTheScatterLabelsStayApart) {
    // The Series tab shows a few logged curves with short labels on both axes; then a results
    // table is loaded whose forces and widths have long labels and whose flagged rows widen the
    // legend: both axes are spaced for the plots as they are laid out now.
    const struct {
        int Width;
        double S0, Step;
    } cases[] = {{960, 12345.678, 371.23}, {960, 1.23456, 0.0371}, {960, 123.456, 3.71},
                 {720, 12345.678, 371.23}, {720, 1.23456, 0.0371}, {720, 123.456, 3.71}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.Width) + " px, S from " + std::to_string(c.S0));
        AnalysisForm window;
        for (SeriesRow r : MapRows("/data/few.txt")) {
            r.Status = "ok";
            window.AddRunRow(r);
        }
        std::vector<output::ResultsRow> rows;
        for (int i = 0; i < 40; ++i) {
            output::ResultsRow r;
            r.File = "/data/curves.txt";
            r.Curve = i;
            r.Method = "gradient";
            r.Status = i % 5 == 0 ? "flagged" : "ok";
            r.ForceAdhesion = 0.000123456 + 0.00000123 * i;
            r.StepWidth = c.S0 + c.Step * i;
            rows.push_back(r);
        }
        const std::string path = dir.File("results.csv");
        testsupport::WriteWholeFile(path, output::FormatResultsTable(rows));
        window.show();
        window.resize(std::min(window.width(), c.Width), window.height());
        window.Tabs->setCurrentIndex(1);
        QApplication::processEvents();
        window.ScatterPlot->replot();
        window.ChooseSeriesFile = [&path] { return path; };
        window.LoadSeriesButton->click();
        QApplication::processEvents();
        EXPECT_TRUE(TickLabelsApart(window.ScatterPlot->xAxis));
        EXPECT_TRUE(TickLabelsApart(window.HistogramPlot->xAxis));
        EXPECT_TRUE(LegendFits(*window.ScatterPlot));
    }
}

TEST_F(LayoutTest, TheNtMdtCurveKeepsItsLegendAndTitleWhole) {
    const std::string path =
        std::string(QUORVEX_SAMPLES_DIR) +
        "/fmt-ntmdt-txt-fd_2015_01_17_gel4-0,1_mQ_adh_6B_Curve_DFL_Height_51.txt";
    CurveSession session;
    ASSERT_TRUE(session.Open(path).Read());
    form.ShowCurve(session.Picture(path));
    form.show();
    ShowTab(0);
    form.CurvePlot->replot();
    EXPECT_TRUE(TitleFits(*form.CurvePlot));
    EXPECT_TRUE(LegendFits(*form.CurvePlot));
    EXPECT_TRUE(Screen().contains(form.frameGeometry()));
}

TEST_F(LayoutTest, TheMapHeaderCountsTheQuantityShown) {
    const std::string path = "/data/grid.jpk-force-map";
    form.ShowMap(BuildMapGrid(MapRows(path), path));
    form.show();
    ShowTab(2);
    EXPECT_TRUE(form.MapInfo->text().contains("no usable result (1)"))
        << form.MapInfo->text().toStdString();
    EXPECT_TRUE(form.MapInfo->text().contains("flagged (1)"));
    form.MapQuantityBox->setCurrentIndex(form.MapQuantityBox->findText("E"));
    QApplication::processEvents();
    EXPECT_TRUE(form.MapInfo->text().contains("no usable result (8)"))
        << form.MapInfo->text().toStdString();
    EXPECT_TRUE(form.MapInfo->text().contains("flagged (0)"));
}

// The plot window's host: a session with a loaded sample curve, commands that do nothing.
class PlotOnly : public PlotHost {
  public:
    CurveSession session;
    CurveSession& Session() override { return session; }
    void SetToolPanel(const QString&) override {}
    void ShowResults() override {}
    void PlotClosed() override {}
    void ZoomButtonClick() override {}
    void ViewAllButtonClick() override {}
    void ManualSensitivityButtonClick() override {}
    void ManualFsButtonClick() override {}
    void EditMenuCopyClick() override {}
};

// Whether any aligned square of factor x factor device pixels holds two colours: an image drawn
// at a lower ratio and scaled up has none.
bool FinerThanScaledUp(const QImage& image, int factor) {
    for (int y = 0; y + factor <= image.height(); y += factor)
        for (int x = 0; x + factor <= image.width(); x += factor)
            for (int dy = 0; dy < factor; ++dy)
                for (int dx = 0; dx < factor; ++dx)
                    if (image.pixel(x + dx, y + dy) != image.pixel(x, y)) return true;
    return false;
}

TEST(PlotWindowScale, ThePlotIsDrawnAtTheScreensPixelRatio) {
    PlotOnly host;
    ASSERT_TRUE(
        host.session.Open(std::string(QUORVEX_SAMPLES_DIR) + "/fmt-jpk-fd_spot3-0192.jpk-force")
            .Read());
    TDataForm plot(host);
    plot.show();
    QApplication::processEvents();
    plot.Repaint();
    const qreal ratio = plot.devicePixelRatioF();
    EXPECT_EQ(plot.Canvas().devicePixelRatio(), ratio);
    EXPECT_EQ(plot.Canvas().size(), plot.size() * ratio);
    // The pixels shown: at a ratio of 2 the traces and the legend's letters have edges finer
    // than two device pixels.
    const QImage shown = plot.grab().toImage();
    EXPECT_EQ(shown.size(), plot.size() * ratio);
    if (ratio >= 2) {
        EXPECT_TRUE(FinerThanScaledUp(shown, 2));
    }
    // The bitmap copied and saved is the plot shown, at the same ratio.
    const QImage bitmap = plot.PlotBitmap();
    EXPECT_EQ(bitmap.devicePixelRatio(), ratio);
    EXPECT_EQ(bitmap.size(), (plot.size() - QSize(30, 30)) * ratio);
}

} // namespace
