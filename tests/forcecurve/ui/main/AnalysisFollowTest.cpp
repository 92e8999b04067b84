// The Analysis window as the main window drives it: the menu item, following every open, fit,
// measurement and log, and the series of the run against the log file it wrote.
#include "WindowFixture.h"

#include "TestText.h"
#include "output/Series.h"
#include "ui/AnalysisForm.h"
#include "ui/AnalysisPlots.h"
#include "ui/IndentationForm.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <QTest>

#include <qcustomplot.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <utility>

namespace quorvex::ui::testing {
namespace {

class AnalysisFollowTest : public WindowTest {
  protected:
    AnalysisForm& Analysis() { return *Main().Analysis; }
    const CurveFigure& Shown() {
        QApplication::processEvents(); // the window follows once the handler has finished
        return Analysis().Curve();
    }
};

TEST_F(AnalysisFollowTest, OptionsMenuItemShowsANonModalResizableWindowAndNoNewMenu) {
    ASSERT_EQ(Main().menuBar()->actions().size(), 4);
    const QList<QAction*> options = Main().OptionsMenu->actions();
    ASSERT_EQ(options.size(), 4);
    EXPECT_EQ(options[0], Main().OptionsParameters);
    EXPECT_EQ(options[1]->text(), "&Analysis...");
    EXPECT_EQ(options[2], Main().OptionsCalibration);
    EXPECT_EQ(options[3], Main().OptionsIndentation);
    EXPECT_FALSE(Analysis().isVisible());
    Main().OptionsAnalysis->trigger();
    EXPECT_TRUE(Analysis().isVisible());
    EXPECT_TRUE(Analysis().isWindow());
    EXPECT_EQ(Analysis().windowModality(), Qt::NonModal);
    EXPECT_NE(Analysis().minimumSize(), Analysis().maximumSize());
    EXPECT_TRUE(Script().Shown.empty()) << "no modal dialog";
    // The main window keeps its own font; the Analysis window does not take it.
    EXPECT_NE(Analysis().font(), Main().font());
    Analysis().hide();
}

TEST_F(AnalysisFollowTest, FollowsOpenFitMeasurementAndAFailedRead) {
    Main().OptionsAnalysis->trigger();
    EXPECT_FALSE(Shown().Loaded);
    const std::string path = LoadGoodCurve();
    {
        const CurveFigure& v = Shown();
        ASSERT_TRUE(v.Loaded);
        EXPECT_EQ(v.File, path);
        EXPECT_EQ(v.Retract.X.size(), 100u);
        EXPECT_FLOAT_EQ(static_cast<float>(v.Fad), Main().Result().FsForce);
        EXPECT_EQ(v.Method,
                  Main().Result().ResultMethod == MethodGradient ? "gradient" : "simplex");
        EXPECT_TRUE(v.Scaled);
        EXPECT_TRUE(Analysis().CurveResults->text().contains("curve1.txt"));
        EXPECT_EQ(Analysis().CurvePlot->yAxis->label(), "force (nN)");
    }
    Main().SimplexButton->click();
    EXPECT_EQ(Shown().Method, "simplex");
    EXPECT_EQ(Shown().FitLine.X.size(), 4u);
    Main().GradButton->click();
    EXPECT_EQ(Shown().Method, "gradient");
    EXPECT_FLOAT_EQ(static_cast<float>(Shown().Fad), Main().Result().FsForce);

    // Measure FS with two picks on the plot window: the new force and both picks show.
    Main().ManualFsButton->click();
    ClickRetreatPoint(39);
    ClickRetreatPoint(45);
    ASSERT_EQ(Main().View().FsPickCount, 2);
    {
        const CurveFigure& v = Shown();
        EXPECT_FLOAT_EQ(static_cast<float>(v.Fad), Main().Result().FsForce);
        EXPECT_FLOAT_EQ(static_cast<float>(v.S), Main().Result().FsDisplacement);
        ASSERT_EQ(v.PickedPoints.X.size(), 2u);
        EXPECT_DOUBLE_EQ(v.PickedPoints.X[0], 0.1 * Main().Curve().Displacement[39]);
    }

    // A file that cannot be read leaves no curve: the window says so rather than keep the old one.
    const std::string bad = WriteFile("bad.txt", "h\nh\nh\nh\nh\n1,2\n");
    OpenThroughMenu(bad);
    ASSERT_FALSE(Main().Curve().Loaded);
    EXPECT_FALSE(Shown().Loaded);
    EXPECT_EQ(Analysis().CurveResults->text(), "No curve loaded.");
    Analysis().hide();
}

TEST_F(AnalysisFollowTest, SeriesOfTheRunMatchesTheLogItWrote) {
    const std::vector<std::string> names =
        testsupport::CopyExampleSeries(EXAMPLE_CURVES, dir_.Path());
    const std::string log = dir_.File("afmlog.txt");
    Main().LogSaveDialog.FileName = log;
    OpenThroughMenu(dir_.File(names.front()));
    ASSERT_TRUE(Main().Curve().Loaded);
    for (std::size_t i = 1; i < names.size(); ++i) Main().LoadAndLogButton->click();
    Main().LogButton->click();
    ASSERT_EQ(Analysis().SeriesShown().size(), names.size());

    const SeriesTable logged = ReadSeriesFile(log);
    ASSERT_TRUE(logged.Ok) << logged.Error;
    ASSERT_EQ(logged.Rows.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i) {
        const SeriesRow& run = Analysis().SeriesShown()[i];
        EXPECT_EQ(run.File, logged.Rows[i].File);
        EXPECT_NEAR(run.Fad, logged.Rows[i].Fad, 1e-5 * std::fabs(logged.Rows[i].Fad) + 1e-9);
        EXPECT_NEAR(run.S, logged.Rows[i].S, 1e-5 * std::fabs(logged.Rows[i].S) + 1e-9);
    }
    const SeriesStatistics fromLog = ComputeStatistics(logged.Rows);
    const SeriesStatistics shown = Analysis().Statistics();
    EXPECT_EQ(shown.Usable, fromLog.Usable);
    EXPECT_NEAR(shown.Fad.Mean, fromLog.Fad.Mean, 1e-4);
    EXPECT_NEAR(shown.Fad.Median, fromLog.Fad.Median, 1e-4);
    EXPECT_NEAR(shown.Fad.StandardDeviation, fromLog.Fad.StandardDeviation, 1e-4);
    EXPECT_NEAR(shown.S.UpperQuartile, fromLog.S.UpperQuartile, 1e-3);

    // The bars drawn hold exactly the values that fall in them: the run's (equal to the logged
    // ones to the log's six digits, above), then the log file's own.
    const auto barCounts = [this](const std::vector<SeriesRow>& rows) {
        auto* bars = qobject_cast<QCPBars*>(Analysis().HistogramPlot->plottable(0));
        EXPECT_NE(bars, nullptr);
        std::vector<int> drawn, expected;
        if (!bars) return std::make_pair(drawn, expected);
        const double half = bars->width() / 2;
        for (auto it = bars->data()->constBegin(); it != bars->data()->constEnd(); ++it) {
            drawn.push_back(static_cast<int>(it->value));
            int n = 0;
            for (const SeriesRow& r : rows) {
                const bool last = it + 1 == bars->data()->constEnd();
                const double fad = r.Fad;
                if (fad >= it->key - half - 1e-9 &&
                    (fad < it->key + half - 1e-9 || (last && fad <= it->key + half + 1e-9)))
                    ++n;
            }
            expected.push_back(n);
        }
        return std::make_pair(drawn, expected);
    };
    Analysis().SetBinCount(4);
    auto [drawn, expected] = barCounts(Analysis().SeriesShown());
    EXPECT_EQ(drawn.size(), 4u);
    EXPECT_EQ(drawn, expected);

    // The same log loaded by the button: its rows are shown, then the run again.
    Analysis().ChooseSeriesFile = [&log] { return log; };
    Analysis().LoadSeriesButton->click();
    EXPECT_EQ(Analysis().SeriesShown().size(), names.size());
    EXPECT_DOUBLE_EQ(Analysis().Statistics().Fad.Mean, fromLog.Fad.Mean);
    EXPECT_TRUE(Analysis().SeriesSource->text().contains("afmlog.txt"));
    std::tie(drawn, expected) = barCounts(logged.Rows);
    EXPECT_EQ(drawn, expected);
    Analysis().RunSeriesButton->click();
    EXPECT_TRUE(Analysis().SeriesSource->text().contains("this run"));
}

TEST_F(AnalysisFollowTest, AFailedLogAddsNothingToTheSeries) {
    LoadGoodCurve();
    Main().LogSaveDialog.FileName = dir_.File("no such folder/afmlog.txt");
    Main().LogButton->click();
    EXPECT_TRUE(Analysis().SeriesShown().empty());
}

const std::string Samples = QUORVEX_SAMPLES_DIR;
const std::string QiSample = Samples + "/fmt-jpk-fd_2020.02.07-16.29.05.036.jpk-qi-data";
const std::string MapSample = Samples + "/fmt-jpk-fd_map2x2_extracted.jpk-force-map";

// The force in nN of each point of a segment, formed from the columns as the file gave them.
std::vector<double> SegmentForce(const ForceCurve& curve, std::uint8_t segment) {
    const SourceCurve& s = *curve.Source;
    const double k = curve.Origin.Meta.SpringConstant.value_or(NAN);
    std::vector<double> force;
    for (std::size_t i = 0; i < s.Deflection.size(); ++i) {
        if (s.Segment[i] != segment) continue;
        double f = s.Deflection[i] * s.DeflectionScale;
        if (s.Unit == DeflectionUnit::Metre) f *= k;
        if (s.Unit == DeflectionUnit::Volt) f *= *curve.Origin.Meta.Sensitivity * k;
        force.push_back(f * 1e9);
    }
    return force;
}

TEST_F(AnalysisFollowTest, ACalibratedCurveInNanometresAndNanonewtonsThroughOpenAndFit) {
    const std::string sample = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no samples at " << Samples;
    Main().OptionsAnalysis->trigger();
    OpenThroughMenu(sample);
    ASSERT_TRUE(Main().Curve().Loaded);
    ASSERT_TRUE(Main().Curve().Source);
    const CurveFigure& v = Shown();
    ASSERT_TRUE(v.Loaded);
    EXPECT_TRUE(v.Scaled);
    EXPECT_TRUE(v.FileForce);
    QCustomPlot& plot = *Analysis().CurvePlot;
    EXPECT_EQ(plot.xAxis->label(), "displacement (nm)");
    EXPECT_EQ(plot.yAxis->label(), "force (nN)");

    // Each trace over its own heights, in nm, against the file's own force, in nN.
    const ForceCurve& curve = Main().Curve();
    const std::vector<double> retract = SegmentForce(curve, 1), approach = SegmentForce(curve, 0);
    ASSERT_EQ(v.Retract.Y.size(), retract.size());
    ASSERT_EQ(v.Approach.Y.size(), approach.size());
    const auto [rlow, rhigh] = std::minmax_element(retract.begin(), retract.end());
    const auto [vlow, vhigh] = std::minmax_element(v.Retract.Y.begin(), v.Retract.Y.end());
    EXPECT_NEAR(*vlow, *rlow, 1e-5 * std::abs(*rlow) + 1e-9);
    EXPECT_NEAR(*vhigh, *rhigh, 1e-5 * std::abs(*rhigh) + 1e-9);
    const std::vector<double>& height = curve.Source->HeightPiezo.empty()
                                            ? curve.Source->HeightMeasured
                                            : curve.Source->HeightPiezo;
    const auto [hlow, hhigh] = std::minmax_element(height.begin(), height.end());
    double xlow = INFINITY, xhigh = -INFINITY;
    for (const PlotPoints* p : {&v.Retract, &v.Approach})
        for (double x : p->X) {
            xlow = std::min(xlow, x);
            xhigh = std::max(xhigh, x);
        }
    EXPECT_NEAR(xlow, *hlow * 1e9, 1e-4 * std::abs(*hlow * 1e9));
    EXPECT_NEAR(xhigh, *hhigh * 1e9, 1e-4 * std::abs(*hhigh * 1e9));
    // The axes show all of it, in those units.
    EXPECT_LE(plot.xAxis->range().lower, xlow);
    EXPECT_GE(plot.xAxis->range().upper, xhigh);
    EXPECT_LE(plot.yAxis->range().lower,
              std::min(*rlow, *std::min_element(approach.begin(), approach.end())));
    EXPECT_GE(plot.yAxis->range().upper, *rhigh);
    EXPECT_LT(plot.xAxis->range().size(), 10 * (xhigh - xlow));

    // A fit shows at once, with the record's status and flags.
    Main().SimplexButton->click();
    const CurveFigure& fitted = Shown();
    EXPECT_EQ(fitted.Method, "simplex");
    const FitResult& r = Main().Result();
    const bool refused = r.FitFailed || r.Status == ResultStatus::Refused;
    EXPECT_EQ(fitted.Status, refused                                                   ? "refused"
                             : (r.Status == ResultStatus::Flagged || !r.Flags.empty()) ? "flagged"
                                                                                       : "ok");
    EXPECT_EQ(fitted.FitLine.X.empty(), refused);
    EXPECT_TRUE(Analysis().CurveResults->text().contains("status: " +
                                                         QString::fromStdString(fitted.Status)));
    EXPECT_EQ(plot.yAxis->label(), "force (nN)");
}

// Cell (x, y) of the Map tab's image, clicked at its centre.
void ClickMapCell(QCustomPlot& plot, int x, int y) {
    QCPColorMap* map = nullptr;
    for (int i = 0; i < plot.plottableCount() && !map; ++i)
        map = qobject_cast<QCPColorMap*>(plot.plottable(i));
    ASSERT_NE(map, nullptr);
    double key = 0, value = 0;
    map->data()->cellToCoord(x, y, &key, &value);
    const QPoint p(static_cast<int>(std::lround(plot.xAxis->coordToPixel(key))),
                   static_cast<int>(std::lround(plot.yAxis->coordToPixel(value))));
    for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
        QMouseEvent event(type, QPointF(p), plot.mapToGlobal(QPointF(p)), Qt::LeftButton,
                          type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                          Qt::NoModifier);
        QCoreApplication::sendEvent(&plot, &event);
    }
}

struct MapCase {
    std::string File;
    int Columns, Rows;
    std::vector<std::pair<std::size_t, std::pair<int, int>>> Cells; // curve, grid index
};

TEST_F(AnalysisFollowTest, MapTabOfAForceMapAndAQiFileOpensTheCurveOfAClickedPixel) {
    if (!std::filesystem::exists(QiSample) || !std::filesystem::exists(MapSample))
        GTEST_SKIP() << "no samples at " << Samples;
    // The grid indices of the samples' curves as their documentation lists them.
    const MapCase cases[] = {
        {QiSample, 128, 128, {{0, {0, 0}}, {1, {1, 0}}, {2, {2, 0}}, {3, {3, 0}}}},
        {MapSample, 10, 10, {{0, {0, 0}}, {1, {9, 0}}, {3, {0, 9}}}},
    };
    Main().OptionsAnalysis->trigger();
    Analysis().Tabs->setCurrentIndex(2);
    for (const MapCase& c : cases) {
        SCOPED_TRACE(c.File);
        OpenThroughMenu(c.File);
        ASSERT_TRUE(Main().Curve().Loaded);
        QApplication::processEvents();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !Analysis().MapBusy(); }, 60000));
        const MapGrid& grid = Analysis().Map();
        ASSERT_FALSE(grid.Empty()) << Analysis().MapInfo->text().toStdString();
        EXPECT_EQ(grid.File, c.File);
        EXPECT_EQ(grid.Columns, c.Columns);
        EXPECT_EQ(grid.Rows, c.Rows);
        // The physical size from the positions' pitch times the grid's shape.
        EXPECT_TRUE(std::isfinite(grid.Width) && grid.Width > 0);
        EXPECT_TRUE(std::isfinite(grid.Height) && grid.Height > 0);
        EXPECT_TRUE(Analysis().MapInfo->text().contains(
            QString("%1 %2 %3").arg(c.Columns).arg(QChar(0xD7)).arg(c.Rows)));
        Analysis().MapPlot->replot();
        for (const auto& [index, cell] : c.Cells) {
            SCOPED_TRACE(index);
            ClickMapCell(*Analysis().MapPlot, cell.first, cell.second);
            EXPECT_EQ(Main().Curve().Origin.Index, index);
            EXPECT_EQ(Main().Curve().Origin.Meta.GridIndexX, cell.first);
            EXPECT_EQ(Main().Curve().Origin.Meta.GridIndexY, cell.second);
            EXPECT_EQ(Plot().windowTitle(),
                      QString::fromStdString(c.File + "#" + std::to_string(index)));
            EXPECT_EQ(Main().OpenDialog.FileName, c.File);
            // The map of the file stays: no new analysis for a curve of the same file.
            QApplication::processEvents();
            EXPECT_FALSE(Analysis().MapBusy());
        }
    }
    EXPECT_EQ(FileMessages(), std::vector<QString>{});
    // An empty cell opens nothing.
    const std::size_t shown = Main().Curve().Origin.Index;
    ClickMapCell(*Analysis().MapPlot, 5, 5);
    EXPECT_EQ(Main().Curve().Origin.Index, shown);
}

TEST_F(AnalysisFollowTest, SeriesOfTheRunNamesTheCurvesOfAMapFileByIndex) {
    if (!std::filesystem::exists(QiSample)) GTEST_SKIP() << "no samples at " << Samples;
    const std::string qi = dir_.File("qi.jpk-qi-data");
    std::filesystem::copy_file(QiSample, qi);
    Main().LogSaveDialog.FileName = dir_.File("afmlog.txt");
    OpenThroughMenu(qi);
    for (int k = 0; k < 3; ++k) Main().LoadAndLogButton->click();
    Main().LogButton->click();
    const std::vector<SeriesRow>& rows = Analysis().SeriesShown();
    ASSERT_EQ(rows.size(), 4u);
    const SeriesTable logged = ReadSeriesFile(dir_.File("afmlog.txt"));
    ASSERT_EQ(logged.Rows.size(), 4u);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].File, qi);
        EXPECT_EQ(rows[i].Curve, i);
        EXPECT_EQ(rows[i].GridX, static_cast<std::int64_t>(i));
        EXPECT_EQ(rows[i].GridY, 0);
        EXPECT_EQ(logged.Rows[i].File, qi + "#" + std::to_string(i));
        // The log writes six significant digits.
        EXPECT_NEAR(rows[i].Fad, logged.Rows[i].Fad, 1e-5 * std::abs(logged.Rows[i].Fad));
    }
    EXPECT_EQ(Analysis().Statistics().Total, 4u);
}

TEST_F(AnalysisFollowTest, MapTabOfAMapFileWithTheIndentationFitShowsE) {
    if (!std::filesystem::exists(MapSample)) GTEST_SKIP() << "no samples at " << Samples;
    Script().OnModal([](QDialog& form) {
        auto& f = static_cast<IndentationForm&>(form);
        f.ModelBox->setCurrentIndex(f.ModelBox->findData(QString("paraboloid")));
        f.accept();
    });
    Main().OptionsIndentation->trigger();
    Main().OptionsAnalysis->trigger();
    Analysis().Tabs->setCurrentIndex(2);
    OpenThroughMenu(MapSample);
    QApplication::processEvents();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !Analysis().MapBusy(); }, 60000));
    const MapGrid& grid = Analysis().Map();
    ASSERT_FALSE(grid.Empty()) << Analysis().MapInfo->text().toStdString();
    // Curve 0 at (0, 0): the value the batch mode gives for it.
    EXPECT_NEAR(grid.Value(0, 0, MapQuantity::E), 1664.2268, 0.01);
    EXPECT_TRUE(std::isfinite(grid.Value(9, 0, MapQuantity::ContactPoint)));
    EXPECT_TRUE(std::isnan(grid.Value(5, 5, MapQuantity::E))); // no curve there
    Analysis().SetMapQuantity(MapQuantity::E);
    Analysis().hide();
}

TEST_F(AnalysisFollowTest, IndentationDialogFitsTheApproachInTheCurveTab) {
    const std::string sample = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no samples at " << Samples;
    Main().OptionsAnalysis->trigger();
    OpenThroughMenu(sample);
    // No model: the panel is hidden.
    QWidget* panel = Analysis().findChild<QLabel*>("IndentResults")->parentWidget();
    EXPECT_FALSE(panel->isVisible());
    // The dialog lists "none" and the model table; paraboloid, R = 10 um, nu = 0.5.
    Script().OnModal([](QDialog& form) {
        auto& f = static_cast<IndentationForm&>(form);
        EXPECT_EQ(f.ModelBox->count(), 6);
        EXPECT_EQ(f.ModelBox->itemText(0), "none");
        // An angle at the previous model's default follows the model's own (pyramid4 35 deg,
        // the cone 25); one typed in stays.
        EXPECT_EQ(f.AngleEdit->text(), "25");
        f.ModelBox->setCurrentIndex(f.ModelBox->findData(QString("pyramid4")));
        EXPECT_EQ(f.AngleEdit->text(), "35");
        f.ModelBox->setCurrentIndex(f.ModelBox->findData(QString("cone")));
        EXPECT_EQ(f.AngleEdit->text(), "25");
        f.AngleEdit->setText("30");
        f.ModelBox->setCurrentIndex(f.ModelBox->findData(QString("pyramid4")));
        EXPECT_EQ(f.AngleEdit->text(), "30");
        f.AngleEdit->setText("25");
        f.ModelBox->setCurrentIndex(f.ModelBox->findData(QString("paraboloid")));
        f.RadiusEdit->setText("10e-6");
        f.PoissonEdit->setText("0.5");
        f.accept();
    });
    Main().OptionsIndentation->trigger();
    ASSERT_NE(Main().Indentation().Model, nullptr);
    EXPECT_EQ(Main().Indentation().Model->Key, "paraboloid");
    EXPECT_TRUE(panel->isVisible());
    const QString text = Analysis().IndentResults->text();
    EXPECT_TRUE(text.contains("E: 14741.9 Pa")) << text.toStdString();
    EXPECT_TRUE(text.contains("status: ok")) << text.toStdString();
    EXPECT_EQ(Analysis().IndentPlot->graphCount(), 3); // points, model line, contact point
    EXPECT_EQ(Analysis().IndentPlot->graph(0)->dataCount(), 2000);
    // Logged, the run's series row carries the fit: the Series tab shows E.
    Main().LogSaveDialog.FileName = dir_.File("afmlog.txt");
    Main().LogButton->click();
    ASSERT_FALSE(Analysis().SeriesShown().empty());
    EXPECT_EQ(Analysis().SeriesShown().back().IndentStatus, "ok");
    EXPECT_NEAR(Analysis().SeriesShown().back().E, 14741.9, 0.1);
    EXPECT_TRUE(Analysis().SeriesStatisticsText->text().contains("E (Pa)"));
    // Cancel keeps the settings.
    Script().OnModal([](QDialog& form) {
        static_cast<IndentationForm&>(form).ModelBox->setCurrentIndex(0);
        form.reject();
    });
    Main().OptionsIndentation->trigger();
    EXPECT_NE(Main().Indentation().Model, nullptr);
    // "none" hides the panel again.
    Script().OnModal([](QDialog& form) {
        static_cast<IndentationForm&>(form).ModelBox->setCurrentIndex(0);
        form.accept();
    });
    Main().OptionsIndentation->trigger();
    EXPECT_EQ(Main().Indentation().Model, nullptr);
    EXPECT_FALSE(panel->isVisible());
    Analysis().hide();
}

// The viscoelastic choice of the Indentation dialog: on, the Curve tab draws the power-law model
// over the approach and the retract (its own colour) and names E0 and beta; off, it is gone.
TEST_F(AnalysisFollowTest, IndentationDialogViscoelasticDrawsTheModelInTheCurveTab) {
    const std::string sample = Samples + "/fmt-jpk-fd_spot3-0192.jpk-force";
    if (!std::filesystem::exists(sample)) GTEST_SKIP() << "no samples at " << Samples;
    Main().OptionsAnalysis->trigger();
    OpenThroughMenu(sample);
    auto viscoPixels = [&] {
        QApplication::processEvents();
        QCustomPlot* plot = Analysis().CurvePlot;
        const QImage image = plot->toPixmap(600, 450).toImage();
        int count = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = image.pixel(x, y);
                if (std::abs(qRed(p) - ViscoPen.red()) < 12 &&
                    std::abs(qGreen(p) - ViscoPen.green()) < 12 &&
                    std::abs(qBlue(p) - ViscoPen.blue()) < 12)
                    ++count;
            }
        return count;
    };
    ASSERT_TRUE(Shown().Loaded);
    const QString before = Analysis().CurveResults->text();
    EXPECT_EQ(viscoPixels(), 0);
    // Switched on with the keyboard, t0 typed in: the paraboloid of the batch's test, t0 2 s.
    struct Step {
        bool On;
        const char* T0;
    };
    for (const Step step : {Step{true, "2"}, Step{false, "1"}}) {
        SCOPED_TRACE(step.On);
        Script().OnModal([step](QDialog& form) {
            auto& f = static_cast<IndentationForm&>(form);
            f.ModelBox->setCurrentIndex(f.ModelBox->findData(QString("paraboloid")));
            f.RadiusEdit->setText("10e-6");
            f.PoissonEdit->setText("0.5");
            EXPECT_EQ(f.ViscoBox->isChecked(), !step.On);
            QTest::keyClick(f.ViscoBox, Qt::Key_Space);
            QTest::keyClick(f.ViscoT0Edit, Qt::Key_A, Qt::ControlModifier);
            QTest::keyClicks(f.ViscoT0Edit, step.T0);
            f.accept();
        });
        Main().OptionsIndentation->trigger();
        const QString text = Analysis().CurveResults->text();
        if (step.On) {
            EXPECT_GT(viscoPixels(), 200);
            EXPECT_TRUE(text.contains("viscoelastic: E0 ")) << text.toStdString();
            EXPECT_TRUE(text.contains("beta")) << text.toStdString();
            EXPECT_NE(text, before);
        } else {
            EXPECT_EQ(viscoPixels(), 0);
            EXPECT_EQ(text, before);
        }
    }
    Analysis().hide();
}

} // namespace
// Once the Map tab has fitted a map, the Series tab shows its results on request; the logged
// rows stay what the log and File > Save Results Table hold.
TEST_F(AnalysisFollowTest, MapResultsInTheSeriesTabLeaveTheSavedTableToTheLoggedCurves) {
    if (!std::filesystem::exists(MapSample)) GTEST_SKIP() << "no samples at " << Samples;
    Main().OptionsAnalysis->trigger();
    Analysis().Tabs->setCurrentIndex(2);
    Main().LogSaveDialog.FileName = dir_.File("afmlog.txt");
    OpenThroughMenu(MapSample);
    Main().LogButton->click();
    // The window follows once the handlers are done: the map's analysis starts, then ends.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !Analysis().MapBusy() && !Analysis().Map().Empty(); }, 60000))
        << Analysis().MapInfo->text().toStdString();
    ASSERT_TRUE(Analysis().ShowMapSeries());
    EXPECT_EQ(Analysis().SeriesShown().size(), 4u);
    EXPECT_EQ(Analysis().SeriesChoice->currentText(), "map results");

    const std::string table = dir_.File("table.csv");
    Script().AnswerFile(table);
    Main().FileSaveTable->trigger();
    const std::vector<std::string> lines =
        testsupport::Split(testsupport::ReadWholeFile(table), "\n");
    ASSERT_EQ(lines.size(), 2u) << "the header and the one logged curve";
    EXPECT_EQ(lines[1].rfind(MapSample + ",0,", 0), 0u) << lines[1];
    Analysis().ShowRunSeries();
    EXPECT_EQ(Analysis().SeriesShown().size(), 1u);
    Analysis().hide();
}

// The Map tab makes the map with the input the session holds: a method picked in the Parameters,
// then an indentation model, make the map of the same file anew, every curve fitted with them.
TEST_F(AnalysisFollowTest, TheMapFollowsTheParametersAndTheIndentationSettings) {
    if (!std::filesystem::exists(MapSample)) GTEST_SKIP() << "no samples at " << Samples;
    Main().OptionsAnalysis->trigger();
    Analysis().Tabs->setCurrentIndex(2);
    OpenThroughMenu(MapSample);
    const auto mapped = [this](auto&& rowIsDone) {
        return QTest::qWaitFor(
            [&] {
                if (Analysis().MapBusy() || Analysis().MapRows().size() != 4) return false;
                for (const SeriesRow& row : Analysis().MapRows())
                    if (!rowIsDone(row)) return false;
                return true;
            },
            60000);
    };
    ASSERT_TRUE(mapped([](const SeriesRow& row) { return row.IndentStatus.empty(); }))
        << Analysis().MapInfo->text().toStdString();
    ASSERT_NE(Analysis().MapRows().front().Method, "simplex");

    Script().OnModal([](QDialog& form) {
        auto& options = static_cast<TOptionsForm&>(form);
        options.SimplexItem->click();
        options.OkButton->click();
    });
    Main().OptionsParameters->trigger();
    EXPECT_TRUE(mapped([](const SeriesRow& row) { return row.Method == "simplex"; }))
        << Analysis().MapRows().front().Method;

    Script().OnModal([](QDialog& form) {
        auto& f = static_cast<IndentationForm&>(form);
        f.ModelBox->setCurrentIndex(f.ModelBox->findData(QString("paraboloid")));
        f.accept();
    });
    Main().OptionsIndentation->trigger();
    EXPECT_TRUE(mapped([](const SeriesRow& row) {
        return row.Method == "simplex" && !row.IndentStatus.empty();
    })) << Analysis().MapInfo->text().toStdString();
    EXPECT_EQ(FileMessages(), std::vector<QString>{});
    Analysis().hide();
}

} // namespace quorvex::ui::testing
