// The Analysis window as the main window drives it: the menu item, following every open, fit,
// measurement and log, and the series of the run against the log file it wrote.
#include "WindowFixture.h"

#include "AnalysisForm.h"
#include "TestText.h"
#include "output/Series.h"

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

#include <qcustomplot.h>

#include <cmath>

namespace quorvex::ui::testing {
namespace {

class AnalysisFollowTest : public WindowTest {
  protected:
    AnalysisForm& Analysis() { return *Main().Analysis; }
    const CurveView& Shown() {
        QApplication::processEvents(); // the window follows once the handler has finished
        return Analysis().Curve();
    }
    void ClickRetreatPoint(int i) {
        const QPoint p =
            Plot().MapToPixel(Main().Curve().Displacement[i], Main().Curve().Retreat[i]);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, QPointF(p), Plot().mapToGlobal(QPointF(p)), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(&Plot(), &event);
        }
    }
};

TEST_F(AnalysisFollowTest, OptionsMenuItemShowsANonModalResizableWindowAndNoNewMenu) {
    ASSERT_EQ(Main().menuBar()->actions().size(), 4);
    const QList<QAction*> options = Main().OptionsMenu->actions();
    ASSERT_EQ(options.size(), 2);
    EXPECT_EQ(options[0], Main().OptionsParameters);
    EXPECT_EQ(options[1]->text(), "&Analysis...");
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
        const CurveView& v = Shown();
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
    ASSERT_EQ(Plot().FsPickCount, 2);
    {
        const CurveView& v = Shown();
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

} // namespace
} // namespace quorvex::ui::testing
